// listing_server_test.cpp -- directory requests through a real kestrel32: index documents, plain and
// fancy listings compared byte for byte under a table of settings, HEAD, refusals and the counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using kestrel::test::HttpResponse;
using kestrel::test::TestServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry gets this modification time, so the date column of each expected listing stays
// fixed.
constexpr time_t FIXED_TIME = 1772719620; // 05-Mar-26 09:07 UTC
// The end of every listing page, with the webmaster's mail link.
const char* const FOOTER =
    "\n<HR><A HREF=\"mailto:webmaster@localhost\"><ADDRESS>webmaster@localhost</ADDRESS></A></BODY></HTML>\n";

// Listings show local time: the server's zone is five hours behind UTC, without daylight saving.
void use_fixed_zone(TestServer& server) {
    const char* key = "HKLM\\System\\CurrentControlSet\\Control\\TimeZoneInformation";
    // Bias is in minutes and stored as a 4-byte number. The daylight start is sixteen zero bytes
    // of value type 3, so no change of offset ever applies.
    server.set_number(key, "Bias", 300, 4);
    server.set_value(key, "DaylightStart", 3, std::string(16, '\0'));
}

// Sets every entry below `dir` (and `dir` and its parent) to the fixed modification time.
void pin_times(const fs::path& dir) {
    // The first timespec sets the access time and the second the modification time.
    timespec times[2] = {{FIXED_TIME, 0}, {FIXED_TIME, 0}};
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
    utimensat(AT_FDCWD, dir.c_str(), times, 0);
    // The parent's time is set as well, because the listing's "Parent Directory" row shows it.
    utimensat(AT_FDCWD, dir.parent_path().c_str(), times, 0);
}

// htdocs/list: every kind of entry a listing shows or leaves out.
void write_list_fixture(TestServer& server) {
    // Sizes are shown in whole K, rounded: 1536 bytes is 1.5 K and shows as "2K". Files under 1024
    // bytes show "<1K", and the empty file shows "0K".
    server.write_file("htdocs/list/B.txt", std::string(1536, 'b'));
    server.write_file("htdocs/list/Makefile", "all:\n");
    // With ExtractHTML on, the title becomes the description, and its line break and indent
    // collapse to one blank: "Alpha page".
    server.write_file("htdocs/list/a.html", "<HTML><HEAD><TITLE>Alpha\r\n  page</TITLE></HEAD></HTML>\n");
    // A description file line is "name|text". The text is used as HTML, unescaped.
    server.write_file("htdocs/list/descript.ion", "B.txt|Big <B>B</B> file\n");
    server.write_file("htdocs/list/empty.gif", "");
    server.write_file("htdocs/list/sub/inner.txt", "inner\n");
    // The name column is 23 characters wide, so this 30-character name is cut to 21 characters
    // followed by ">".
    server.write_file("htdocs/list/thirty_character_file_name.txt", "30");
    // In NAME and HREF, "<", '"' and ">" become entities while "&" and "#" become %26 and %23. The
    // shown name is fully HTML-escaped.
    server.write_file("htdocs/list/x<&\">#.txt", "odd");
    // Matches the "*~" pattern SetUp writes, so it is never listed.
    server.write_file("htdocs/list/notes.txt~", "backup, ignored");
    // Names starting with a dot are left out of every listing.
    server.write_file("htdocs/list/.hidden", "hidden");
    mkfifo((server.root() / "htdocs/list/pipe").c_str(), 0600); // neither file nor directory
    pin_times(server.root() / "htdocs/list");
}

struct ListingCase {
    const char* name;
    // The four DirIndex numbers written before the server starts for this case.
    uint32_t fancy, icons_are_links, extract_html, display_content_type;
    std::string body;
};

const std::string HEAD_LINES = "<HTML><HEAD><TITLE>Index of /list/</TITLE></HEAD>\n"
                               "<BODY><H1>Index of /list/</H1>\n";
// The column heading row used by fancy listings only.
const std::string COLUMNS = "<PRE><IMG SRC=\"/~icons/blank.gif\" ALT=\"\"> "
                            "Name                   Last modified     Size  Description</PRE><HR>\n<PRE>";

// With DisplayContentType on, an entry without another description shows its type in italics.
// Makefile has no known type, so it gets the unknown icon and no description. In "icons as links",
// only the description file's text remains.
const std::vector<ListingCase> LISTING_CASES = {
    {"fancy", 1, 0, 1, 1,
     HEAD_LINES + COLUMNS +
         R"(<IMG SRC="/~icons/back.gif" ALIGN=MIDDLE ALT=""> <A HREF="/">Parent Directory</A>       05-Mar-26 09:07      -  
<IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""> <A NAME="B.txt" HREF="/list/B.txt">B.txt</A>                  05-Mar-26 09:07     2K  Big <B>B</B> file
<IMG SRC="/~icons/unknown.gif" ALIGN=MIDDLE ALT=""> <A NAME="Makefile" HREF="/list/Makefile">Makefile</A>               05-Mar-26 09:07    &lt;1K  
<IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""> <A NAME="a.html" HREF="/list/a.html">a.html</A>                 05-Mar-26 09:07    &lt;1K  Alpha page
<IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""> <A NAME="descript.ion" HREF="/list/descript.ion">descript.ion</A>           05-Mar-26 09:07    &lt;1K  <I>text/plain</I>
<IMG SRC="/~icons/image.gif" ALIGN=MIDDLE ALT=""> <A NAME="empty.gif" HREF="/list/empty.gif">empty.gif</A>              05-Mar-26 09:07     0K  <I>image/gif</I>
<IMG SRC="/~icons/folder.gif" ALIGN=MIDDLE ALT=""> <A NAME="sub/" HREF="/list/sub/">sub</A>                    05-Mar-26 09:07      -  <I>sub-directory</I>
<IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""> <A NAME="thirty_character_file_name.txt" HREF="/list/thirty_character_file_name.txt">thirty_character_file></A> 05-Mar-26 09:07    &lt;1K  <I>text/plain</I>
<IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""> <A NAME="x&lt;%26&quot;&gt;%23.txt" HREF="/list/x&lt;%26&quot;&gt;%23.txt">x&lt;&amp;&quot;&gt;#.txt</A>             05-Mar-26 09:07    &lt;1K  <I>text/plain</I>
</PRE>)" +
         FOOTER},
    // Icons as links; descriptions only from the description file.
    {"icons as links", 1, 1, 0, 0,
     HEAD_LINES + COLUMNS +
         R"(<A HREF="/"><IMG SRC="/~icons/back.gif" ALIGN=MIDDLE ALT=""></A> <A HREF="/">Parent Directory</A>       05-Mar-26 09:07      -  
<A NAME="B.txt" HREF="/list/B.txt"><IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="B.txt" HREF="/list/B.txt">B.txt</A>                  05-Mar-26 09:07     2K  Big <B>B</B> file
<A NAME="Makefile" HREF="/list/Makefile"><IMG SRC="/~icons/unknown.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="Makefile" HREF="/list/Makefile">Makefile</A>               05-Mar-26 09:07    &lt;1K  
<A NAME="a.html" HREF="/list/a.html"><IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="a.html" HREF="/list/a.html">a.html</A>                 05-Mar-26 09:07    &lt;1K  
<A NAME="descript.ion" HREF="/list/descript.ion"><IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="descript.ion" HREF="/list/descript.ion">descript.ion</A>           05-Mar-26 09:07    &lt;1K  
<A NAME="empty.gif" HREF="/list/empty.gif"><IMG SRC="/~icons/image.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="empty.gif" HREF="/list/empty.gif">empty.gif</A>              05-Mar-26 09:07     0K  
<A NAME="sub/" HREF="/list/sub/"><IMG SRC="/~icons/folder.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="sub/" HREF="/list/sub/">sub</A>                    05-Mar-26 09:07      -  
<A NAME="thirty_character_file_name.txt" HREF="/list/thirty_character_file_name.txt"><IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="thirty_character_file_name.txt" HREF="/list/thirty_character_file_name.txt">thirty_character_file></A> 05-Mar-26 09:07    &lt;1K  
<A NAME="x&lt;%26&quot;&gt;%23.txt" HREF="/list/x&lt;%26&quot;&gt;%23.txt"><IMG SRC="/~icons/text.gif" ALIGN=MIDDLE ALT=""></A> <A NAME="x&lt;%26&quot;&gt;%23.txt" HREF="/list/x&lt;%26&quot;&gt;%23.txt">x&lt;&amp;&quot;&gt;#.txt</A>             05-Mar-26 09:07    &lt;1K  
</PRE>)" +
         FOOTER},
    {"plain", 0, 1, 1, 1, HEAD_LINES + R"(<UL><LI> <A HREF="/"> Parent Directory</A>
<LI> <A NAME="B.txt" HREF="/list/B.txt"> B.txt</A>
<LI> <A NAME="Makefile" HREF="/list/Makefile"> Makefile</A>
<LI> <A NAME="a.html" HREF="/list/a.html"> a.html</A>
<LI> <A NAME="descript.ion" HREF="/list/descript.ion"> descript.ion</A>
<LI> <A NAME="empty.gif" HREF="/list/empty.gif"> empty.gif</A>
<LI> <A NAME="sub/" HREF="/list/sub/"> sub</A>
<LI> <A NAME="thirty_character_file_name.txt" HREF="/list/thirty_character_file_name.txt"> thirty_character_file></A>
<LI> <A NAME="x&lt;%26&quot;&gt;%23.txt" HREF="/list/x&lt;%26&quot;&gt;%23.txt"> x&lt;&amp;&quot;&gt;#.txt</A>
</UL>)" + FOOTER},
};

class ListingServer : public ::testing::Test {
  protected:
    void SetUp() override {
        use_fixed_zone(server_);
        // Deleting first leaves the ignore list holding only the patterns the tests write.
        server_.delete_key("DirIndex\\Ignore");
        server_.set_string("DirIndex\\Ignore", "0001", "*~");
    }
    uint32_t listing_count() const {
        // Reads the four bytes at offset 48 of the counter file, in host byte order, as the
        // listing count. A file shorter than 52 bytes counts as zero.
        std::string block = server_.read_file("wwwctrs.dat");
        uint32_t value = 0;
        if (block.size() >= 52) std::memcpy(&value, block.data() + 48, 4);
        return value;
    }
    TestServer server_;
};

TEST_F(ListingServer, ListingsByteForByte) {
    write_list_fixture(server_);
    for (const ListingCase& c : LISTING_CASES) {
        SCOPED_TRACE(c.name);
        // Settings are written before each start and the server is stopped at the end of the loop,
        // so every case runs on a fresh start with its own values.
        server_.set_number("DirIndex", "FancyIndexing", c.fancy);
        server_.set_number("DirIndex", "IconsAreLinks", c.icons_are_links);
        server_.set_number("DirIndex", "ExtractHTML", c.extract_html);
        server_.set_number("DirIndex", "DisplayContentType", c.display_content_type);
        ASSERT_TRUE(server_.start());
        HttpResponse reply = server_.get("/list/");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-type"), "text/html");
        // The page is generated as it is sent, so it carries no length; the access log line below
        // is where its size is checked.
        EXPECT_FALSE(reply.has_header("Content-length"));
        EXPECT_EQ(reply.body, c.body);
        // The access log counts every byte of the page.
        EXPECT_TRUE(server_.wait_for_text("logs/access.log",
                                          "/list/ HTTP/1.0\" 200 " + std::to_string(c.body.size())))
            << server_.access_log();
        server_.stop();
    }
}

// Heading and readme files, each in its HTML and its text form.
TEST_F(ListingServer, HeadingAndReadmeFiles) {
    // HEADER and README files are hidden from the entry list. ".." also hides the Parent Directory
    // row, so the expected pages below have none.
    server_.set_string("DirIndex\\Ignore", "0002", "HEADER*");
    server_.set_string("DirIndex\\Ignore", "0003", "README*");
    server_.set_string("DirIndex\\Ignore", "0004", "..");
    server_.set_number("DirIndex", "DisplayContentType", 0);
    // HEADER.html replaces the whole standard opening, title and heading included. README.html
    // follows the entry list, after the rule.
    server_.write_file("htdocs/html/HEADER.html", "<HTML><BODY><H1>Our files</H1>\n");
    server_.write_file("htdocs/html/README.html", "<P>Read <EM>me</EM>.</P>\n");
    server_.write_file("htdocs/html/HEADER.txt", "not used: the HTML form wins");
    server_.write_file("htdocs/html/one.txt", "1");
    // Text forms keep the standard title, are HTML-escaped, and are wrapped in PRE.
    server_.write_file("htdocs/text/HEADER.txt", "Files <& more>\n");
    server_.write_file("htdocs/text/README.txt", "Plain readme: a<b & c>d\n");
    server_.write_file("htdocs/text/one.txt", "1");
    pin_times(server_.root() / "htdocs/html");
    pin_times(server_.root() / "htdocs/text");
    const std::string one_line =
        "<IMG SRC=\"/~icons/text.gif\" ALIGN=MIDDLE ALT=\"\"> <A NAME=\"one.txt\" "
        "HREF=\"/%s/one.txt\">one.txt</A>                05-Mar-26 09:07    &lt;1K  \n";
    // Fills the directory name into the one entry line the two directories share.
    auto one = [&](const char* dir) {
        std::string line = one_line;
        line.replace(line.find("%s"), 2, dir);
        return line;
    };

    ASSERT_TRUE(server_.start());
    EXPECT_EQ(server_.get("/html/").body, "<HTML><BODY><H1>Our files</H1>\n" + COLUMNS + one("html") +
                                              "</PRE><HR><P>Read <EM>me</EM>.</P>\n" + FOOTER);
    EXPECT_EQ(server_.get("/text/").body,
              "<HTML><HEAD><TITLE>Index of /text/</TITLE></HEAD>\n<BODY><H1>Index of /text/</H1>\n"
              "<PRE>Files &lt;&amp; more&gt;\n</PRE>\n" +
                  COLUMNS + one("text") + "</PRE><HR><PRE>Plain readme: a&lt;b &amp; c&gt;d\n</PRE>\n" +
                  FOOTER);
    server_.stop();

    // Plain listings show neither heading nor readme files.
    server_.set_number("DirIndex", "FancyIndexing", 0);
    ASSERT_TRUE(server_.start());
    EXPECT_EQ(server_.get("/html/").body,
              "<HTML><HEAD><TITLE>Index of /html/</TITLE></HEAD>\n<BODY><H1>Index of /html/</H1>\n"
              "<UL><LI> <A NAME=\"one.txt\" HREF=\"/html/one.txt\"> one.txt</A>\n</UL>" +
                  std::string(FOOTER));
}

TEST_F(ListingServer, IndexDocumentsHeadRefusalsAndCounter) {
    server_.write_file("htdocs/wild/index.htm", "wild index\n");
    server_.write_file("htdocs/wild/index.html.bak", "not this\n");
    server_.write_file("htdocs/wild/.index.html", "hidden\n");
    server_.write_file("htdocs/hidden/.index.html", "hidden\n");
    server_.write_file("htdocs/hidden/visible.txt", "v\n");
    // A directory named index.htm matches the pattern but is listed as an entry, not served.
    std::filesystem::create_directories(server_.root() / "htdocs/dironly/index.htm");
    // The wild directory has index.htm, which is served. index.html.bak does not match the
    // pattern.
    server_.set_string("DirIndex", "IndexDoc", "*index.htm");
    server_.set_number("DirIndex", "FancyIndexing", 0);
    ASSERT_TRUE(server_.start());

    HttpResponse wild = server_.get("/wild/");
    EXPECT_EQ(wild.status, 200);
    EXPECT_EQ(wild.body, "wild index\n");
    // A hidden match and a directory that matches are not index documents: the directory is listed.
    HttpResponse hidden = server_.get("/hidden/");
    EXPECT_NE(hidden.body.find("<LI> <A NAME=\"visible.txt\""), std::string::npos) << hidden.body;
    EXPECT_EQ(hidden.body.find(".index.html"), std::string::npos) << hidden.body;
    HttpResponse dironly = server_.get("/dironly/");
    EXPECT_NE(dironly.body.find("HREF=\"/dironly/index.htm/\""), std::string::npos) << dironly.body;
    uint32_t before = listing_count();
    // The two listings are /hidden/ and /dironly/; serving /wild/'s index document does not add to
    // the count.
    EXPECT_EQ(before, 2u);

    std::string head = server_.exchange("HEAD /hidden/ HTTP/1.0\r\n\r\n");
    HttpResponse head_reply = kestrel::test::parse_response(head);
    EXPECT_EQ(head_reply.status, 200);
    EXPECT_EQ(head_reply.header("Content-type"), "text/html");
    EXPECT_EQ(head_reply.body, "");
    // A HEAD reply sends no body, so the log shows "-" for the size, yet the counter still goes up
    // by one.
    EXPECT_TRUE(server_.wait_for_text("logs/access.log", "\"HEAD /hidden/ HTTP/1.0\" 200 -"))
        << server_.access_log();
    EXPECT_EQ(listing_count(), before + 1);
    server_.stop();

    // With indexing off, a directory without an index document is refused, index documents are
    // still served, and the counter does not move.
    server_.set_number("DirIndex", "EnableIndexing", 0);
    ASSERT_TRUE(server_.start());
    HttpResponse refused = server_.get("/hidden/");
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("/hidden/"), std::string::npos) << refused.body;
    EXPECT_EQ(server_.get("/wild/").body, "wild index\n");
    EXPECT_EQ(listing_count(), before + 1);
}

// A listing may be reused for up to a second, but never after an entry was added or removed, and a
// changed entry shows once that second is over.
TEST_F(ListingServer, ListingsFollowChangesToTheDirectory) {
    server_.set_number("DirIndex", "FancyIndexing", 1);
    server_.write_file("htdocs/live/a.txt", "a");
    ASSERT_TRUE(server_.start());
    HttpResponse first = server_.get("/live/");
    EXPECT_NE(first.body.find("HREF=\"/live/a.txt\""), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("  &lt;1K  "), std::string::npos) << first.body;

    server_.write_file("htdocs/live/b.txt", "b");
    HttpResponse added = server_.get("/live/");
    EXPECT_NE(added.body.find("HREF=\"/live/b.txt\""), std::string::npos) << added.body;
    std::filesystem::remove(server_.root() / "htdocs/live/a.txt");
    HttpResponse removed = server_.get("/live/");
    EXPECT_EQ(removed.body.find("HREF=\"/live/a.txt\""), std::string::npos) << removed.body;

    // Rewriting b.txt changes its size but not the set of entries. Only after the 1100 ms wait,
    // longer than the one-second reuse, must the new "2K" size appear.
    server_.write_file("htdocs/live/b.txt", std::string(2048, 'b'));
    std::this_thread::sleep_for(1100ms);
    HttpResponse grown = server_.get("/live/");
    EXPECT_NE(grown.body.find("     2K  "), std::string::npos) << grown.body;
}

} // namespace
