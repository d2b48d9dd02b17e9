// scan_test.cpp -- expanding nodes: the links a document yields (anchors, BASE, FORM, images, image
// inputs, any element with href), titles, parser complaints, image map children, scans taken over from
// a node with the same URL, Stop, and pages built to hurt (junk, deep nesting, a hundred thousand links).
#include "fixture.h"
#include "scanner.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace sitelens_test;

// Builds small sites, creates SiteTree roots on them and checks the nodes that expanding yields:
// their URLs, kinds, flags, labels, form methods, rows and parents. The Scanning fixture writes a
// cycle from index to a to b and back to a, plus an image shown on a. create swaps in a new tree
// from the Site for each root. ChildCase rows give one expected child each, and expect_children
// widens their site paths to full URLs. Further tests cover titles, parser complaints, image maps
// defined in the registry, a second node taking over a scanned node's children, refresh, Stop
// through RecordingControl, hostile pages and freeing a very deep tree.
struct ChildCase {
    const char* full; // path on this server, or a full URL
    const char* kind;
    const char* flags;
    const char* label;
    // Form method as METHOD gives it, "post" here; empty for links that are not forms.
    const char* method;
};

class Scanning : public ::testing::Test {
  protected:
    // Every test starts from index.html → a.html → b.html → a.html, with a.html also showing
    // p.gif.
    void SetUp() override {
        site_.server().set_number(VIEWER_KEY, "OutBound", 0);
        site_.write("htdocs/index.html", "<TITLE>Home</TITLE><A HREF=\"a.html\">A</A>");
        site_.write("htdocs/a.html", "<TITLE>Page A</TITLE><A HREF=\"b.html\">B</A><IMG SRC=\"p.gif\">");
        site_.write("htdocs/b.html", "<TITLE>Page B</TITLE><A HREF=\"a.html\">back</A>");
        site_.write("htdocs/p.gif", "GIF89a");
    }
    // Assigning tree_ destroys the previous tree, so a root returned by an earlier call no longer
    // points to a live node. On failure the null result is reported together with the message
    // create wrote.
    sl::SiteNode* create(std::string_view path) {
        tree_ = site_.tree();
        std::string message;
        sl::SiteNode* root = tree_->create(site_.url(path), control_, &message);
        EXPECT_NE(root, nullptr) << message;
        return root;
    }
    // The ASSERT on the count returns before the loop when the counts differ, so indexing children
    // by the expected rows stays in range. Each child must also carry its position as row and
    // point back to node as its parent.
    void expect_children(const sl::SiteNode& node, const std::vector<ChildCase>& cases) {
        ASSERT_EQ(node.children.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const sl::SiteNode& child = *node.children[i];
            const ChildCase& c = cases[i];
            SCOPED_TRACE("child " + std::to_string(i) + " " + child.full_url);
            // A leading slash marks a path on the fixture server; anything else, such as a mailto
            // or external URL, is compared as written.
            std::string full = c.full[0] == '/' ? site_.url(c.full) : c.full;
            EXPECT_EQ(child.full_url, full);
            EXPECT_EQ(sl::kind_name(child.kind), c.kind);
            EXPECT_EQ(sl::flag_names(child.flags), c.flags);
            EXPECT_EQ(child.label, c.label);
            EXPECT_EQ(child.method, c.method);
            EXPECT_EQ(child.row, i);
            EXPECT_EQ(child.parent, &node);
        }
    }

    Site site_;
    RecordingControl control_;
    std::unique_ptr<sl::SiteTree> tree_;
};

TEST_F(Scanning, LinksOfEveryKindInDocumentOrder) {
    site_.server().set_string("ImageMaps\\nav", "Default", "/index.html");
    // Children come from LINK, A, IMG, IMAGE, FORM, INPUT TYPE=Image and AREA, while BASE only
    // changes how later links resolve. The anchor with only NAME and the text input add no child.
    site_.write("htdocs/doc/page.html", R"(<HTML><HEAD><TITLE>First</TITLE>
<LINK REL=stylesheet HREF="style.css" ROLE="Style sheet">
<TITLE>The  page
 &amp; more</TITLE></HEAD>
<BODY>
<A HREF="../index.html">Back <B>home</B>
 again</A>
<A NAME="here">no link</A>
<A HREF="/~imagemap/nav"><IMG SRC="/p.gif" ISMAP ALT="Map &lt;1&gt;"></A>
<IMAGE SRC="/p.gif" ALT="old image">
<FORM ACTION="/cgi-bin/find" METHOD=post>
<INPUT TYPE=text NAME=q><INPUT TYPE=SUBMIT VALUE="Search now"><INPUT TYPE=submit VALUE="Second">
<INPUT TYPE=Image SRC="/p.gif" VALUE="Go">
</FORM>
<FORM ACTION="other.html"><P><INPUT TYPE=submit VALUE="Nested, not a direct child"></FORM>
<A HREF="page.html#end">End</A>
<A HREF="mailto:webmaster@example.org">Mail</A>
<BASE HREF="/elsewhere/base.html">
<A HREF="rel.html">after base</A>
<AREA HREF="/index.html" ROLE="Area">
</BODY></HTML>
)");
    sl::SiteNode* root = create("/doc/page.html");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->title, "The page & more"); // the last TITLE, references decoded, blanks joined
    // Labels come from ROLE, from anchor text with its blanks joined, from ALT with references
    // decoded, or from a form's first submit VALUE. The second form's submit sits inside P rather
    // than directly in the FORM, so its label stays empty. Links after BASE resolve against
    // /elsewhere/.
    expect_children(*root,
                    {
                        {"/doc/style.css", "Unknown", "Broken", "Style sheet", ""},
                        {"/index.html", "HTML", "", "Back home again", ""},
                        {"/~imagemap/nav", "ImageMap", "Virtual", "", ""},
                        {"/p.gif", "Image", "Mapped,Inlined", "Map <1>", ""},
                        {"/p.gif", "Image", "Inlined", "old image", ""},
                        {"/cgi-bin/find", "Program", "Virtual,Broken", "Search now", "post"},
                        {"/p.gif", "Image", "Mapped", "Go", ""},
                        {"/doc/other.html", "HTML", "Broken", "", ""},
                        {"/doc/page.html#end", "HTML", "", "End", ""},
                        {"mailto:webmaster@example.org", "MailTo", "External,Not Verified", "Mail", ""},
                        {"/elsewhere/rel.html", "HTML", "Broken", "after base", ""},
                        {"/index.html", "HTML", "", "Area", ""},
                    });
    // BASE gives the document its URL from there on; the file it was read from stays.
    EXPECT_EQ(root->full_url, site_.url("/elsewhere/base.html"));
    // local_path still names the file on disk even though full_url now follows BASE.
    EXPECT_EQ(root->local_path, (site_.server().root() / "htdocs/doc/page.html").string());
    EXPECT_TRUE(root->scanned);
    // Expanding the root reads only its own document; its children are listed without being read
    // as documents.
    EXPECT_EQ(tree_->documents_read(), 1u);
    // The status line names the URL the page was fetched by, not the BASE URL.
    EXPECT_NE(std::find(control_.statuses.begin(), control_.statuses.end(),
                        "Parsing " + site_.url("/doc/page.html") + "..."),
              control_.statuses.end());
}

TEST_F(Scanning, ParserComplaintsAreKeptPerNode) {
    site_.write("htdocs/bad.html", "<TITLE>Bad</TITLE>\n<P>text</B>\n<A HREF=\"index.html\">unclosed\n");
    sl::SiteNode* root = create("/bad.html");
    ASSERT_NE(root, nullptr);
    ASSERT_FALSE(root->diagnostics.empty());
    EXPECT_EQ(root->diagnostics[0].line, 2);
    EXPECT_EQ(root->diagnostics[0].type, 'E');
    EXPECT_FALSE(root->diagnostics[0].message.empty());
    ASSERT_EQ(root->children.size(), 1u); // complaints never stop a scan
    EXPECT_EQ(root->children[0]->full_url, site_.url("/index.html"));
}

TEST_F(Scanning, ImageMapChildren) {
    auto& s = site_.server();
    // Image names the map's picture relative to the server root and becomes the map's local_path.
    // Numbered entries hold a shape, a URL and coordinates, and a D-prefixed entry gives that
    // shape's label. Default and DefaultDesc give the first child. "Note" and the bare "Circle"
    // yield no child, and runs of blanks between fields are accepted.
    s.set_string("ImageMaps\\nav", "Image", "htdocs/p.gif");
    s.set_string("ImageMaps\\nav", "0001", "Rectangle /a.html 0,0 10,10");
    s.set_string("ImageMaps\\nav", "D0001", "Page A");
    s.set_string("ImageMaps\\nav", "Default", "/index.html");
    s.set_string("ImageMaps\\nav", "DefaultDesc", "Home");
    s.set_string("ImageMaps\\nav", "0002", "Polygon   http://elsewhere.example/x.html 1,1 5,5 1,5");
    s.set_string("ImageMaps\\nav", "Note", "not a shape");
    s.set_string("ImageMaps\\nav", "0003", "Circle");
    sl::SiteNode* root = create("/~imagemap/nav");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sl::kind_name(root->kind), "ImageMap");
    EXPECT_EQ(sl::flag_names(root->flags), "Virtual");
    EXPECT_EQ(root->local_path, (s.root() / "htdocs/p.gif").string());
    expect_children(*root, {
                               {"/index.html", "HTML", "", "Home", ""},
                               {"/a.html", "HTML", "", "Page A", ""},
                               {"http://elsewhere.example/x.html", "HTML", "External,Not Verified", "", ""},
                           });
    // Only the map itself counts as a read document.
    EXPECT_EQ(tree_->documents_read(), 1u);
}

TEST_F(Scanning, UndefinedImageMapIsBroken) {
    tree_ = site_.tree();
    std::string message;
    // A map with no registry entries makes create fail. Its message has no trailing newline,
    // unlike the program's start error.
    EXPECT_EQ(tree_->create(site_.url("/~imagemap/nowhere"), control_, &message), nullptr);
    EXPECT_EQ(message, "Can't interpret URL\n'" + site_.url("/~imagemap/nowhere") + "'");
}

TEST_F(Scanning, SecondLinkToAScannedPageTakesItsScanOver) {
    sl::SiteNode* root = create("/index.html");
    ASSERT_NE(root, nullptr);
    // The chain a → b → a makes the third node repeat the first one's URL.
    sl::SiteNode& a = *root->children[0];
    ASSERT_TRUE(tree_->expand(a, control_));
    sl::SiteNode& b = *a.children[0];
    ASSERT_TRUE(tree_->expand(b, control_));
    sl::SiteNode& a_again = *b.children[0];
    EXPECT_EQ(a_again.full_url, a.full_url);
    size_t read = tree_->documents_read();
    // Expanding the repeat copies a's title and children instead of reading the file and marks the
    // node is_copy. The copied children are unscanned and get depths under the new node.
    ASSERT_TRUE(tree_->expand(a_again, control_));
    EXPECT_EQ(tree_->documents_read(), read); // nothing read again
    EXPECT_TRUE(a_again.is_copy);
    EXPECT_EQ(a_again.title, "Page A");
    ASSERT_EQ(a_again.children.size(), 2u);
    EXPECT_EQ(a_again.children[0]->full_url, site_.url("/b.html"));
    EXPECT_EQ(a_again.children[0]->depth, a_again.depth + 1);
    EXPECT_FALSE(a_again.children[0]->scanned);
    // Lookups by URL still find the original node, not the copy.
    EXPECT_EQ(tree_->find_scanned(a.full_url), &a);

    // Refresh reads the document again and drops what was below.
    site_.write("htdocs/a.html", "<TITLE>Page A2</TITLE>");
    ASSERT_TRUE(tree_->refresh(a, control_));
    EXPECT_EQ(a.title, "Page A2");
    EXPECT_TRUE(a.children.empty());
    EXPECT_EQ(tree_->documents_read(), read + 1);
}

TEST_F(Scanning, StopEndsAScanAtOnce) {
    std::string page = "<TITLE>Many</TITLE>";
    for (int i = 0; i < 2000; ++i)
        page += "<A HREF=\"p" + std::to_string(i) + ".html\">x</A>";
    site_.write("htdocs/many.html", page);
    tree_ = site_.tree();
    // RecordingControl asks for Stop after two yields; -1 below turns that off.
    control_.stop_after_yields = 2;
    sl::SiteNode* root = tree_->create(site_.url("/many.html"), control_);
    // A stopped scan still leaves a root, unscanned and holding only the children found before
    // Stop.
    EXPECT_EQ(root, tree_->root());
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->scanned);
    EXPECT_GT(root->children.size(), 0u);
    EXPECT_LT(root->children.size(), 2000u);
    // Expanding again starts afresh and, without Stop, reads it all.
    control_.stop_after_yields = -1;
    // The second expansion replaces the partial list rather than adding to it, ending with exactly
    // 2000 children.
    ASSERT_TRUE(tree_->expand(*root, control_));
    EXPECT_EQ(root->children.size(), 2000u);
}

TEST_F(Scanning, PagesBuiltToHurt) {
    // Binary junk served as HTML.
    std::mt19937 random(20);
    std::string junk(300000, '\0');
    for (char& c : junk)
        c = char(random());
    site_.write("htdocs/junk.html", junk);
    // Nesting far deeper than any page needs.
    std::string deep;
    // Neither DIV nor A is ever closed, so 50000 of each are still open at the end of the page.
    for (int i = 0; i < 50000; ++i)
        deep += "<DIV><A HREF=\"a.html\">";
    site_.write("htdocs/deep.html", deep);
    // A hundred thousand links on one page.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "<A HREF=\"p" + std::to_string(i % 7) + ".html\">" + std::to_string(i) + "</A>\n";
    site_.write("htdocs/many.html", many);
    // A chain of pages deeper than the stack could recurse over.
    for (const char* page : {"/junk.html", "/deep.html", "/many.html"}) {
        SCOPED_TRACE(page);
        // Each create replaces the tree, so after the loop tree_ holds the tree of many.html, the
        // last page.
        sl::SiteNode* root = create(page);
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->scanned);
    }
    // Repeated URLs are not merged: all 100000 links are children, in document order.
    EXPECT_EQ(tree_->root()->children.size(), 100000u);
    EXPECT_EQ(tree_->root()->children[99999]->label, "99999");
}

TEST_F(Scanning, DeepTreesAreFreedWithoutRecursion) {
    // A chain of default nodes 200000 levels deep, each owning the next through its children
    // vector.
    auto node = std::make_unique<sl::SiteNode>();
    sl::SiteNode* at = node.get();
    for (int i = 0; i < 200000; ++i) {
        at->children.push_back(std::make_unique<sl::SiteNode>());
        at = at->children.back().get();
    }
    node.reset(); // would overflow the stack if children were destroyed recursively
    SUCCEED();
}

} // namespace
