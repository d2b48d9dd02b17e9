// url_test.cpp -- interpreting link texts against their parents, and the full URLs built from them.
#include "linkurl.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace sl = portico::sitelens;

// Checks interpret_link, which turns a link text and an optional parent URL into an
// Interpretation. That result holds the parsed URL parts, a normalized full URL and a broken flag.
// The table test first interprets each parent alone as a root, then resolves the link against that
// parent's parsed URL. Parts checks the separate fields, and DotSegments calls remove_dot_segments
// directly.
struct LinkCase {
    const char* text;
    const char* parent; // nullptr: the root of a tree
    const char* full;   // "" when the link cannot be interpreted (Broken)
};

// Each row expects either a full URL or, with "", a Broken link. Schemes are lower-cased while
// hosts and mailto addresses keep their case. A default port is dropped only for its own scheme
// (:80 for http, :443 for https), so https on :80 keeps it. An empty path becomes "/", and a
// relative text with no parent cannot be interpreted.
const LinkCase LINK_CASES[] = {
    // Relative to a document.
    {"b.html", "http://localhost/docs/a.html", "http://localhost/docs/b.html"},
    {"#top", "http://localhost/docs/a.html", "http://localhost/docs/a.html#top"},
    {"?q=1", "http://localhost/docs/a.html", "http://localhost/docs/a.html?q=1"},
    {"#frag", "http://localhost/search?q=1", "http://localhost/search?q=1#frag"},
    {"sub/c.html?x=1#y", "http://localhost/docs/a.html", "http://localhost/docs/sub/c.html?x=1#y"},
    {"/top.html", "http://localhost:8080/docs/a.html", "http://localhost:8080/top.html"},
    {"http:b.html", "http://localhost/docs/a.html", "http://localhost/docs/b.html"},
    {"//other.example/x.html", "http://localhost:8080/docs/a.html", "http://other.example/x.html"},
    // Dot segments; "./" names the document's own directory and a single space its own document.
    {"../b.html", "http://localhost/docs/a.html", "http://localhost/b.html"},
    {"sub/../c.html", "http://localhost/docs/a.html", "http://localhost/docs/c.html"},
    {"/x/../../../y.html", "http://localhost/docs/a.html", "http://localhost/y.html"},
    {"./c.html", "http://localhost/docs/a.html", "http://localhost/docs/c.html"},
    {"./", "http://localhost/docs/a.html", "http://localhost/docs/"},
    {"..", "http://localhost/docs/sub/a.html", "http://localhost/docs/"},
    {" ", "http://localhost/docs/a.html", "http://localhost/docs/a.html"},
    // Cut at the first white space.
    {"b.html extra words", "http://localhost/docs/a.html", "http://localhost/docs/b.html"},
    {"  b.html", "http://localhost/docs/a.html", "http://localhost/docs/b.html"},
    // Address schemes and other schemes without a host.
    {"MAILTO:Webmaster@Example.com", "http://localhost/a.html", "mailto:Webmaster@Example.com"},
    {"news:comp.infosystems.www", "http://localhost/a.html", "news:comp.infosystems.www"},
    {"NNTP:alt.test", "http://localhost/a.html", "nntp:alt.test"},
    {"telnet://bbs.example:23", "http://localhost/a.html", "telnet://bbs.example:23"},
    {"javascript:void(0)", "http://localhost/a.html", "javascript:void(0)"},
    // Hosts and ports.
    {"http://Example.com", nullptr, "http://Example.com/"},
    {"HTTP://example.com:80/a", nullptr, "http://example.com/a"},
    {"http://example.com:8080/p/q.html?x#f", nullptr, "http://example.com:8080/p/q.html?x#f"},
    {"https://example.com/a", nullptr, "https://example.com/a"},
    {"https://example.com:443/", nullptr, "https://example.com/"},
    {"https://example.com:80/", nullptr, "https://example.com:80/"},
    {"http://example.com?x=1", nullptr, "http://example.com/?x=1"},
    {"http://[::1]:8080/v6.html", nullptr, "http://[::1]:8080/v6.html"},
    {"ftp://ftp.example/pub/", nullptr, "ftp://ftp.example/pub/"},
    // What cannot be interpreted.
    {"http://example.com:99999/", nullptr, ""},
    {"http://example.com:12ab/", nullptr, ""},
    {"/index.html", nullptr, ""},
    {"index.html", nullptr, ""},
    {"http:///x.html", nullptr, ""},
};

TEST(LinkInterpretation, Table) {
    for (const LinkCase& c : LINK_CASES) {
        // The trace names the link and its parent, so a failing row can be found in the table.
        SCOPED_TRACE(std::string("link \"") + c.text + "\" in " + (c.parent ? c.parent : "(root)"));
        std::optional<sl::Interpretation> parent;
        if (c.parent) {
            parent = sl::interpret_link(c.parent, nullptr);
            // A parent that fails to parse would make the row meaningless, so the case stops
            // there.
            ASSERT_FALSE(parent->broken);
        }
        // The link is resolved against the parent's parsed url rather than its text; a root passes
        // null.
        sl::Interpretation in = sl::interpret_link(c.text, parent ? &parent->url : nullptr);
        EXPECT_EQ(in.full_url, c.full);
        // broken must be set exactly when the row expects no full URL.
        EXPECT_EQ(in.broken, std::string(c.full).empty());
    }
}

TEST(LinkInterpretation, Parts) {
    // Fields are stored split: directory keeps both its slashes, file is the last segment, and
    // query and fragment lose their ? and #. has_query and has_fragment record that each part was
    // present.
    sl::Interpretation in = sl::interpret_link("http://Host.example:8080/a/b/c.html?q=1&r#sec", nullptr);
    EXPECT_EQ(in.url.scheme, "http");
    EXPECT_EQ(in.url.host, "Host.example");
    EXPECT_EQ(in.url.port, 8080);
    EXPECT_EQ(in.url.directory, "/a/b/");
    EXPECT_EQ(in.url.file, "c.html");
    EXPECT_TRUE(in.url.has_query);
    EXPECT_EQ(in.url.query, "q=1&r");
    EXPECT_TRUE(in.url.has_fragment);
    EXPECT_EQ(in.url.fragment, "sec");

    sl::Interpretation mail = sl::interpret_link("mailto:someone@example.com", nullptr);
    // Address schemes are opaque: everything after the colon is the address, with no host or path.
    EXPECT_TRUE(mail.url.opaque);
    EXPECT_EQ(mail.url.scheme, "mailto");
    EXPECT_EQ(mail.url.address, "someone@example.com");

    // A Broken link keeps the defaults the tree shows for it.
    sl::Interpretation broken = sl::interpret_link("page.html", nullptr);
    EXPECT_EQ(broken.url.directory, "/");
    EXPECT_EQ(broken.url.host, "");
    EXPECT_EQ(broken.url.port, 80);
}

TEST(LinkInterpretation, DotSegments) {
    // Each ".." drops one segment and is itself dropped at the root, so /a/b/../../../ ends as /.
    // "." segments vanish, and the trailing slash stays.
    EXPECT_EQ(sl::remove_dot_segments("/a/b/../c/"), "/a/c/");
    EXPECT_EQ(sl::remove_dot_segments("/../../a/"), "/a/");
    EXPECT_EQ(sl::remove_dot_segments("/a/./b/./"), "/a/b/");
    EXPECT_EQ(sl::remove_dot_segments("/a/b/../../../"), "/");
}

} // namespace
