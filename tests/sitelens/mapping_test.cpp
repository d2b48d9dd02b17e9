// mapping_test.cpp -- what each kind of link points to: local or external, the file behind a local
// URL (special functions, redirects, program maps, document map, index documents, listings), and the
// kind and flags it is shown with. One page of links in a real server root and registry file is
// scanned; each child is compared with its row of the table.
#include "fixture.h"
#include "linkurl.h"
#include "mapping.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace sitelens_test;

// One row per link: the text in HREF, its expected full URL, kind name, flag names and local file.
struct MapCase {
    const char* link;
    const char* full; // "/..." a URL of this server; "" when not checked; else a full URL
    const char* kind;
    const char* flags;
    const char* local; // below the server root ("" none); "@" the absolute directory of the fixture
};

class Mapping : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = site_.server();
        s.set_string("", "ServerName", "www.example.org");
        s.set_number(VIEWER_KEY, "OutBound", 0);
        s.set_string("TypeMap", ".cgi", "wwwserver/shellcgi");
        s.set_string("TypeMap", "ps", "application/postscript"); // the leading "." is optional
        s.set_string("TypeMap", ".wav", "audio/wav");
        s.set_string("TypeMap", ".mpg", "video/mpeg");
        s.set_string("TypeMap", ".url", "wwwserver/redirection");
        s.set_string("DocMap", "/docs", "manual");
        absolute_ = (s.root() / "elsewhere").string();
        // An absolute DocMap target, so its rows use the "@" form for paths outside the server
        // root.
        s.set_string("DocMap", "/docs/deep", absolute_);
        s.set_string("DocMap", "/cgi-dos", "shadow"); // the program maps come first
        s.set_string("RedirMap", "/old.html", "/index.html");
        s.set_string("RedirMap", "/gone.html", "http://elsewhere.example/new.html");
        // Two redirects that point at each other; the row expects Broken with no URL to compare.
        s.set_string("RedirMap", "/loop1.html", "/loop2.html");
        s.set_string("RedirMap", "loop2.html", "/loop1.html");
        s.set_string("ImageMaps\\portico", "Default", "/index.html");

        // Every file gets the same content, since only names and places matter here. missing.html,
        // nodir/, docsfoo/ and none.gif are left absent for the Broken rows.
        for (const char* f : {"htdocs/index.html", "htdocs/manual/a.html", "htdocs/files/readme.txt",
                              "htdocs/doc.ps", "htdocs/song.wav", "htdocs/clip.mpg", "htdocs/pic.gif",
                              "htdocs/notes.txt", "htdocs/data.bin2", "htdocs/go.url", "cgi-bin/hello.cgi",
                              "cgi-bin/run", "cgi-dos/tool", "icons/back.gif", "elsewhere/b.html"})
            site_.write(f, "<TITLE>x</TITLE>");
    }

    // Scans a page holding one anchor per case and returns its children.
    std::vector<const sl::SiteNode*> scan(const std::vector<MapCase>& cases) {
        // Each anchor's text is its link, so the node's label can be checked against the row.
        std::string page = "<TITLE>Links</TITLE>\n";
        for (const MapCase& c : cases)
            page += std::string("<A HREF=\"") + c.link + "\">" + c.link + "</A>\n";
        site_.write("htdocs/links.html", page);
        tree_ = site_.tree();
        RecordingControl control;
        std::string message;
        // If the root cannot be created, message shows why in the test output and the child list
        // stays empty, so check then fails on its size.
        root_ = tree_->create(site_.url("/links.html"), control, &message);
        EXPECT_NE(root_, nullptr) << message;
        std::vector<const sl::SiteNode*> children;
        if (root_) {
            for (auto& c : root_->children)
                children.push_back(c.get());
        }
        return children;
    }

    void check(const std::vector<MapCase>& cases) {
        auto children = scan(cases);
        ASSERT_EQ(children.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const MapCase& c = cases[i];
            const sl::SiteNode& node = *children[i];
            SCOPED_TRACE(std::string("link ") + c.link);
            std::string full = c.full;
            // Rows starting with "/" become URLs on localhost with the site's port; an empty full
            // skips the URL comparison.
            if (full.starts_with("/")) full = "http://localhost:" + std::to_string(site_.port()) + full;
            if (!full.empty()) {
                EXPECT_EQ(node.full_url, full);
            }
            EXPECT_EQ(sl::kind_name(node.kind), c.kind);
            EXPECT_EQ(sl::flag_names(node.flags), c.flags);
            std::string local = c.local;
            // "@" stands for absolute_, any other non-empty path is under the server root, and
            // empty expects no local path at all.
            if (local.starts_with("@"))
                local = absolute_ + local.substr(1);
            else if (!local.empty())
                local = (site_.server().root() / local).string();
            EXPECT_EQ(node.local_path, local);
            EXPECT_EQ(node.label, c.link);
            EXPECT_EQ(node.depth, 2);
        }
    }

    Site site_;
    std::string absolute_;
    std::unique_ptr<sl::SiteTree> tree_;
    sl::SiteNode* root_ = nullptr;
};

TEST_F(Mapping, LocalDocumentsAndDirectories) {
    // "files" without its slash ends as /files/, like the server's redirect. /DOCS matches the
    // /docs map whatever its case, /docsfoo does not match /docs as a prefix, and ".." above the
    // root stops at the root.
    check({
        {"index.html", "/index.html", "HTML", "", "htdocs/index.html"},
        {"/", "/", "HTML", "", "htdocs/index.html"},
        {"missing.html", "/missing.html", "HTML", "Broken", "htdocs/missing.html"},
        {"files/", "/files/", "HTML Dir", "", "htdocs/files/"},
        {"nodir/", "/nodir/", "HTML Dir", "Broken", "htdocs/nodir/"},
        {"files", "/files/", "HTML Dir", "", "htdocs/files/"}, // as the server's redirect to the directory
        {"/docs/a.html", "/docs/a.html", "HTML", "", "htdocs/manual/a.html"},
        {"/DOCS/a.html", "/DOCS/a.html", "HTML", "", "htdocs/manual/a.html"},
        {"/docs/deep/b.html", "/docs/deep/b.html", "HTML", "", "@/b.html"},
        {"/docsfoo/a.html", "/docsfoo/a.html", "HTML", "Broken", "htdocs/docsfoo/a.html"},
        {"/a/../../index.html", "/index.html", "HTML", "", "htdocs/index.html"},
    });
}

TEST_F(Mapping, SpecialFunctionsRedirectsAndPrograms) {
    // Special functions are Virtual with no file, and an image map with no registry entry is
    // Broken. /~icons reads from icons/, the redirect to another host makes /gone.html external,
    // and hello.cgi's extra path still maps to the program file.
    check({
        {"/~stats", "/~stats", "Stats", "Virtual", ""},
        {"/~ZERO-CTRS", "/~ZERO-CTRS", "Zero Stats", "Virtual", ""},
        {"/~cycle-acc", "/~cycle-acc", "Cycle Access", "Virtual", ""},
        {"/~cycle-err", "/~cycle-err", "Cycle Errors", "Virtual", ""},
        {"/~cycle-both", "/~cycle-both", "Cycle All", "Virtual", ""},
        {"/~imagemap/nav", "/~imagemap/nav", "ImageMap", "Virtual,Broken", ""},
        {"/~ImageMap/portico", "/~ImageMap/portico", "ImageMap", "Virtual", ""},
        {"/~icons/back.gif", "/~icons/back.gif", "Image", "", "icons/back.gif"},
        {"/~icons/none.gif", "/~icons/none.gif", "Image", "Broken", "icons/none.gif"},
        {"/old.html", "/index.html", "HTML", "", "htdocs/index.html"},
        {"/gone.html", "http://elsewhere.example/new.html", "HTML", "External,Not Verified", ""},
        {"/loop1.html", "", "HTML", "Broken", ""},
        {"/cgi-bin/hello.cgi", "/cgi-bin/hello.cgi", "Program", "Virtual", "cgi-bin/hello.cgi"},
        {"/cgi-bin/run", "/cgi-bin/run", "Program", "Virtual", "cgi-bin/run"},
        {"/cgi-bin/hello.cgi/extra/path", "/cgi-bin/hello.cgi/extra/path", "Program", "Virtual",
         "cgi-bin/hello.cgi"},
        {"/cgi-dos/tool", "/cgi-dos/tool", "Program", "Virtual", "cgi-dos/tool"},
        {"/cgi-bin/", "/cgi-bin/", "HTML Dir", "Virtual", "cgi-bin/"},
    });
}

TEST_F(Mapping, ClassificationByType) {
    // Kinds come from the TypeMap: .ps maps to application/postscript yet shows as Text. A
    // fragment leaves pic.gif an Image, while notes.txt#part is shown as HTML.
    check({
        {"/doc.ps", "/doc.ps", "Text", "", "htdocs/doc.ps"},
        {"/song.wav", "/song.wav", "Audio", "", "htdocs/song.wav"},
        {"/clip.mpg", "/clip.mpg", "Video", "", "htdocs/clip.mpg"},
        {"/pic.gif", "/pic.gif", "Image", "", "htdocs/pic.gif"},
        {"/notes.txt", "/notes.txt", "Text", "", "htdocs/notes.txt"},
        {"/data.bin2", "/data.bin2", "Unknown", "", "htdocs/data.bin2"},
        {"/pic.gif#part", "/pic.gif#part", "Image", "", "htdocs/pic.gif"},
        {"/notes.txt#part", "/notes.txt#part", "HTML", "", "htdocs/notes.txt"},
        // Classified before the type makes it Virtual: a redirection file is not a program.
        {"/go.url", "/go.url", "Unknown", "Virtual", "htdocs/go.url"},
    });
}

TEST_F(Mapping, LocalOrExternalAndSchemes) {
    std::string port = std::to_string(site_.port());
    std::string local = "http://127.0.0.1:" + port + "/index.html";
    std::string named = "http://WWW.EXAMPLE.ORG:" + port + "/index.html";
    std::string shouting = "http://LOCALHOST:" + port + "/index.html";
    std::string secure = "https://localhost:" + port + "/index.html";
    check({
        {local.c_str(), local.c_str(), "HTML", "", "htdocs/index.html"},
        {named.c_str(), named.c_str(), "HTML", "", "htdocs/index.html"},
        {shouting.c_str(), shouting.c_str(), "HTML", "External,Not Verified", ""},
        {"http://localhost/pic.gif", "http://localhost/pic.gif", "Image", "External,Not Verified", ""},
        {secure.c_str(), secure.c_str(), "HTML", "External,Not Verified", ""},
        {"http://elsewhere.example/", "http://elsewhere.example/", "HTML", "External,Not Verified", ""},
        {"http://elsewhere.example/run", "http://elsewhere.example/run", "Unknown", "External,Not Verified",
         ""},
        {"mailto:webmaster@example.org", "mailto:webmaster@example.org", "MailTo", "External,Not Verified",
         ""},
        {"telnet://bbs.example", "telnet://bbs.example", "Telnet", "External,Not Verified", ""},
        {"gopher://gopher.example/", "gopher://gopher.example/", "Gopher", "External,Not Verified", ""},
        {"news:comp.infosystems", "news:comp.infosystems", "News", "External,Not Verified", ""},
        {"ftp://ftp.example/pub/a.zip", "ftp://ftp.example/pub/a.zip", "FTP", "External,Not Verified", ""},
        {"http://localhost:99999/", "", "HTML", "Broken", ""},
    });
}

TEST_F(Mapping, ListingsDisabled) {
    site_.server().set_number("DirIndex", "EnableIndexing", 0);
    check({
        {"files/", "/files/", "HTML Dir", "Broken", "htdocs/files/"},
        {"/", "/", "HTML", "", "htdocs/index.html"},
    });
}

TEST_F(Mapping, MissingPortOrNameMakesLinksExternal) {
    // With the TCP Port value deleted, a URL without a port is not local; once port is 80, the
    // http default, it is.
    site_.server().delete_value("", "TCP Port");
    sl::ServerSettings s = site_.settings();
    auto url = [](const char* text) { return sl::interpret_link(text, nullptr).url; };
    EXPECT_FALSE(sl::is_local(url("http://localhost/"), s, "host"));
    s.port = 80;
    EXPECT_TRUE(sl::is_local(url("http://localhost/"), s, "host"));
    EXPECT_TRUE(sl::is_local(url("http://www.Example.ORG/"), s, "host"));
    s.server_name.clear(); // the server answers as the machine
    EXPECT_TRUE(sl::is_local(url("http://Machine/"), s, "machine"));
    EXPECT_FALSE(sl::is_local(url("http://www.example.org/"), s, "machine"));
}

TEST(Types, TypeMapLookups) {
    // The entry with an empty key never types a path with no extension or a trailing dot, and
    // lookups ignore case. For a type with two entries, the first one's spelling is returned,
    // without a dot.
    sl::ServerSettings s;
    s.type_map = {
        {"", "text/plain"}, {".HTML", "text/html"}, {"html", "text/x-second"}, {"gif", "image/gif"}};
    EXPECT_EQ(sl::type_for_path("/a/b.html", s), "text/html");
    EXPECT_EQ(sl::type_for_path("/a/B.GIF", s), "image/gif");
    EXPECT_EQ(sl::type_for_path("/a.dir/file", s), "");
    EXPECT_EQ(sl::type_for_path("/a/file.", s), "");
    EXPECT_EQ(sl::extension_for_type("image/gif", s), "gif");
    EXPECT_EQ(sl::extension_for_type("text/html", s), "HTML");
    EXPECT_EQ(sl::extension_for_type("text/plain", s), "");
}

} // namespace
