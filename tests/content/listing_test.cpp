// listing_test.cpp -- the pieces of a listing that stand alone: the size column, titles of HTML
// documents, description files, and the icon and ignore tables loaded from a real registry file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "content/dirindex.h"
#include "content/listing.h"
#include "failure.h"
#include "registry.h"
#include "serverlog.h"

namespace {

namespace fs = std::filesystem;
namespace reg = portico::registry;
using namespace kestrel::listing;

// The cases fix the column's rules. Negative sizes show "-", zero shows "0K", and 1 to 1023 bytes
// show "<1K" escaped as "&lt;". Kilobytes round to nearest, so 1535/1024 ≈ 1.499 gives 1K and
// 1536/1024 = 1.5 gives 2K. Megabytes begin at 1048064 = 1023.5 × 1024, the first size whose
// kilobytes would round to 1024. Texts are right-aligned to five characters, but "10240M" shows
// that wider values are not cut.
TEST(ListingSizes, Column) {
    struct Case {
        int64_t size;
        const char* text;
    } cases[] = {
        {-1, "    -"},      {0, "   0K"},       {1, "  &lt;1K"},    {1023, "  &lt;1K"},
        {1024, "   1K"},    {1535, "   1K"},    {1536, "   2K"},    {1048063, "1023K"},
        {1048064, "   1M"}, {1572863, "   1M"}, {1572864, "   2M"}, {10737418240, "10240M"},
    };
    for (const Case& c : cases) {
        // Sixteen bytes hold the widest expected text, "10240M", with its terminator.
        char text[16];
        format_size(c.size, text);
        EXPECT_STREQ(text, c.text) << c.size;
    }
}

// Only the exact upper-case "<TITLE>" with no space is found, and only the first one. A line break
// with the white space after it becomes one space ("Two\r\n   lines" gives "Two lines") while a
// tab is kept. Entities are not decoded, and a missing "</TITLE>" lets the title run to the end of
// the head.
TEST(ListingTitles, FromTheFirstTitleTag) {
    struct Case {
        std::string head;
        bool found;
        std::string title;
    } cases[] = {
        {"<HTML><HEAD><TITLE>Release notes</TITLE>", true, "Release notes"},
        {"<TITLE>Two\r\n   lines\nand\tmore</TITLE>", true, "Two lines and\tmore"},
        {"<TITLE>Runs to the end", true, "Runs to the end"},
        {"<TITLE></TITLE>", true, ""},
        {"<title>lower case is not looked for</title>", false, ""},
        {"<TITLE >spaced</TITLE>", false, ""},
        {"no title at all", false, ""},
        {"<TITLE>A &amp; B > C</TITLE><TITLE>second</TITLE>", true, "A &amp; B > C"},
    };
    for (const Case& c : cases) {
        // The sentinel makes the empty-title case prove that the title was really set to "", not
        // left alone.
        std::string title = "unchanged";
        EXPECT_EQ(title_from_head(c.head, title), c.found) << c.head;
        if (c.found) {
            EXPECT_EQ(title, c.title) << c.head;
        }
    }
}

// Names match without regard to case, and the first entry for a name wins over a later duplicate.
// A line starting with white space is skipped, and an empty line is skipped without ending the
// reading. The text after the first "|" is kept whole, with markup and further bars. A trailing
// "\r" is dropped, and a last line with no line end is still read.
TEST(ListingDescriptions, LinesNamesAndTheEnd) {
    Descriptions d;
    d.parse("README.txt|Read <B>me</B> first\n"
            " indented.txt|skipped: begins with white space\n"
            "\n"
            "Notes.HTML|notes|with a bar\r\n"
            "readme.txt|a second entry for the same name\n"
            "last|no line end");
    // "readme.TXT" finds the entry stored as "README.txt", not the later "readme.txt" line.
    ASSERT_NE(d.find("readme.TXT"), nullptr);
    EXPECT_EQ(*d.find("readme.TXT"), "Read <B>me</B> first");
    EXPECT_EQ(d.find("indented.txt"), nullptr);
    ASSERT_NE(d.find("notes.html"), nullptr);
    // Only the first bar splits the line; the "\r" of the CRLF ending is gone.
    EXPECT_EQ(*d.find("notes.html"), "notes|with a bar");
    ASSERT_NE(d.find("last"), nullptr);
    EXPECT_EQ(*d.find("last"), "no line end");

    // A line without "|" ends the reading; the first line having none gives no descriptions at all.
    Descriptions stops;
    stops.parse("a|first\nno bar here\nb|never read\n");
    EXPECT_NE(stops.find("a"), nullptr);
    EXPECT_EQ(stops.find("b"), nullptr);
    Descriptions none;
    // The heading line has no bar, so reading stops before "a|x".
    none.parse("Descriptions of this directory\na|x\n");
    EXPECT_EQ(none.size(), 0u);
}

// Each test gets its own temporary directory holding a registry file and a server log.
// PORTICO_REGISTRY points at that file. The log is opened before any table load, because the tests
// read the load's messages from it.
class ListingTables : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so afterwards the array holds the created directory's
        // name.
        char pattern[] = "/tmp/listing-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        registry_ = (dir_ / "registry.db").string();
        setenv("PORTICO_REGISTRY", registry_.c_str(), 1);
        ASSERT_TRUE(kestrel::open_server_log((dir_ / "server.log").c_str(), false));
        // Every test's subkeys go under dir_index_, which is created beneath the file's root key.
        ASSERT_EQ(reg::open_registry_file(registry_, root_), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root_, KEY, dir_index_), reg::ERROR_SUCCESS);
    }
    void TearDown() override {
        // The tables, log and keys are released before the directory holding their files is
        // removed.
        kestrel::free_listing_tables();
        kestrel::close_server_log();
        dir_index_.close();
        root_.close();
        unsetenv("PORTICO_REGISTRY");
        fs::remove_all(dir_);
    }
    // Repeated calls with the same sub_key add values to one subkey. The icon test relies on this
    // when it writes four IconMap values.
    void set(const char* sub_key, const char* name, const char* data) {
        reg::Key key;
        ASSERT_EQ(reg::create_key(dir_index_, sub_key, key), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(key, name, data), reg::ERROR_SUCCESS);
    }
    // Callers close the log first so that everything written is in the file when it is read.
    std::string server_log() const {
        std::ifstream in(dir_ / "server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The same path appears in the "Missing key" message checked by the last test.
    static constexpr const char* KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\DirIndex";
    fs::path dir_;
    std::string registry_;
    reg::Key root_, dir_index_;
};

TEST_F(ListingTables, IconsByFullTypeThenMajorType) {
    set("IconMap", "text/html", "html.gif");
    set("IconMap", "Image/*", "image.gif");
    set("IconMap", "text/*", "text.gif");
    set("IconMap", "application/x-tar", "tar.gif");
    set("Ignore", "0001", "*~");
    kestrel::load_listing_tables(dir_index_);

    struct Case {
        const char* type;
        const char* icon; // nullptr: none
    } cases[] = {
        {"text/html", "html.gif"},
        {"TEXT/HTML", "html.gif"},
        {"text/plain", "text.gif"},
        {"image/gif", "image.gif"},
        {"image/x-xbitmap", "image.gif"},
        {"application/x-tar", "tar.gif"},
        {"application/zip", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::string* icon = lookup_icon(c.type);
        if (!c.icon) {
            EXPECT_EQ(icon, nullptr) << (c.type ? c.type : "(none)");
            continue;
        }
        ASSERT_NE(icon, nullptr) << c.type;
        EXPECT_EQ(*icon, c.icon) << c.type;
    }

    // A type without "/" finds no icon and writes a message to the server log.
    EXPECT_EQ(lookup_icon("nonsense"), nullptr);
    kestrel::close_server_log();
    EXPECT_NE(server_log().find("Illegal MIME type \"nonsense\" found in icon map. Must contain a \"/\" "
                                "character.\n"),
              std::string::npos);
}

TEST_F(ListingTables, IgnorePatternsAreWholeNameWildcards) {
    set("IconMap", "text/*", "text.gif");
    set("Ignore", "0001", "*~");
    set("Ignore", "anything", "RCS");
    set("Ignore", "0003", "#*#");
    set("Ignore", "0004", "core.????");
    kestrel::load_listing_tables(dir_index_);
    for (const char* name : {"notes.txt~", "RCS", "#draft#", "core.1234"})
        EXPECT_TRUE(is_ignored(name)) << name;
    for (const char* name : {"notes.txt", "rcs", "RCS.old", "#draft", "core.12345", "core.123"})
        EXPECT_FALSE(is_ignored(name)) << name;

    // A re-load replaces the tables.
    reg::delete_tree(dir_index_, "Ignore");
    set("Ignore", "0001", "*.bak");
    // After freeing and loading again, only the new "*.bak" pattern applies, so "RCS" is no longer
    // ignored.
    kestrel::free_listing_tables();
    kestrel::load_listing_tables(dir_index_);
    EXPECT_FALSE(is_ignored("RCS"));
    EXPECT_TRUE(is_ignored("a.bak"));
}

// Only IconMap exists, so the load throws. It logs both the corruption notice and the full path of
// the missing Ignore key.
TEST_F(ListingTables, MissingSubKeyFailsTheLoad) {
    set("IconMap", "text/*", "text.gif");
    EXPECT_THROW(kestrel::load_listing_tables(dir_index_), kestrel::Failure);
    kestrel::close_server_log();
    std::string log = server_log();
    EXPECT_NE(log.find("Registry data corrupted. Run setup utility.\n"), std::string::npos);
    EXPECT_NE(log.find("Missing key: SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\DirIndex\\Ignore"),
              std::string::npos);
}

} // namespace
