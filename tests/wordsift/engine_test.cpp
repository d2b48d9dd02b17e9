// engine_test.cpp -- the index builder's rules one by one: numbers, weights, directories, URLs,
// words and titles.
#include "indexer.h"
#include "siteconfig.h"
#include "title.h"
#include "wordtable.h"

#include "sitefixture.h"

namespace wordsift_test {
namespace {

namespace ws = portico::wordsift;

// Values are cut into 7-bit groups, most significant first. Every group but the last carries the
// 0x80 bit, and a 0x80 byte ends the number. 200 = 1*128 + 72 gives 0x81 0x48 0x80, and 16385 =
// 1*16384 + 0*128 + 1 gives 0x81 0x80 0x01 0x80.
TEST(Engine, CompressedNumbers) {
    struct Case {
        uint32_t value;
        std::string bytes;
    } cases[] = {
        {1, std::string("\x01\x80", 2)},
        {127, std::string("\x7f\x80", 2)},
        {129, std::string("\x81\x01\x80", 3)},
        {200, std::string("\x81\x48\x80", 3)},
        {16385, std::string("\x81\x80\x01\x80", 4)},
    };
    for (const auto& c : cases) {
        std::string out;
        ws::append_compressed(out, c.value);
        EXPECT_EQ(printable(out), printable(c.bytes)) << c.value;
    }
}

// Numbering starts at 1 and steps over 128, 256 and 384. The last group of a file number, written
// without the 0x80 bit, is therefore never zero.
TEST(Engine, FileNumbersSkipMultiplesOf128) {
    std::pair<uint32_t, uint32_t> cases[] = {{0, 1},     {126, 127}, {127, 129},
                                             {254, 255}, {255, 257}, {383, 385}};
    for (auto [previous, next] : cases)
        EXPECT_EQ(ws::file_number_after(previous), next) << previous;
}

// The weight is (ln max(f, 5) + 10) * 10000 / (t * w), truncated, raised to 1 if zero, and
// multiplied by 5 with emphasis. It is then bumped by 1 when the result is a multiple of 128, so
// 128 * 5 = 640 = 5 * 128 becomes 641.
TEST(Engine, Weights) {
    struct Case {
        uint32_t f, t, w;
        bool emphasis;
        uint32_t weight;
    } cases[] = {
        {1, 1, 100, false, 1160},  // (ln 5 + 10) * 10000 / 100 = 1160.94
        {4, 1, 100, false, 1160},  // fewer than 5 occurrences count as 5
        {10, 1, 1, false, 123025}, // (ln 10 + 10) * 10000 = 123025.85
        {1, 2, 4, false, 14511},   // 116094.379 / 8
        {1, 1, 3, true, 193490},   // 38698 * 5
        {1, 1, 452, false, 257},   // 256.85 -> 256, a multiple of 128
        {1, 1, 906, false, 129},   // 128.14 -> 128
        {1, 1, 906, true, 641},    // 128 * 5 = 640
        {1, 1, 1000000, false, 1}, // 0.116 is raised to 1
        {1, 1, 1000000, true, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws::location_weight(c.f, c.t, c.w, c.emphasis), c.weight)
            << c.f << " " << c.t << " " << c.w;
}

// A relative directory is joined under the document root, which itself goes under the server root
// when relative, while absolute or drive-letter paths stand alone. Backslashes become slashes and
// the directory's trailing slash is dropped. A URL ending in a slash adds one, as for / and
// /docs/.
TEST(Engine, FullDirectories) {
    struct Case {
        const char *url, *directory, *doc_root, *server_root, *full;
    } cases[] = {
        {"/", "htdocs", "htdocs", "/srv/www/", "/srv/www/htdocs/"},
        {"/", "/abs/docs", "/abs/docs", "/srv/www/", "/abs/docs/"},
        {"/docs", "manual", "htdocs", "/srv/www/", "/srv/www/htdocs/manual"},
        {"/docs", "manual", "htdocs/", "/srv/www/", "/srv/www/htdocs/manual"},
        {"/docs", "manual", "/abs/root", "/srv/www/", "/abs/root/manual"},
        {"/docs", "manual/", "C:\\www", "/srv/www/", "C:/www/manual"},
        {"/docs", "\\manual\\", "htdocs", "/srv/www/", "/srv/www/manual"},
        {"/docs/", "manual", "htdocs", "/srv/www/", "/srv/www/htdocs/manual/"},
        {"/img", "D:\\pics", "htdocs", "/srv/www/", "D:/pics"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws::full_directory(c.url, c.directory, c.doc_root, c.server_root), c.full)
            << c.url << " " << c.directory << " " << c.doc_root;
}

// The mapping with the longest prefix ending on a segment boundary wins, so /docs/old/x takes
// /srv/old rather than /srv/man. The result has no trailing slash, and nomap, matched by no
// prefix, gives none.
TEST(Engine, ResolvingUrlDirectoryPaths) {
    ws::SiteConfig site;
    site.mappings = {
        {"/", "", "/srv/www/htdocs/"}, {"/docs", "", "/srv/man"}, {"/docs/old/", "", "/srv/old/"}};
    std::pair<const char*, const char*> cases[] = {
        {"/", "/srv/www/htdocs"},
        {"/sub", "/srv/www/htdocs/sub"},
        {"/docs", "/srv/man"},
        {"/docs/ch1", "/srv/man/ch1"},
        {"/docsfoo", "/srv/www/htdocs/docsfoo"}, // /docs is not a whole segment of it
        {"/docs/old/x", "/srv/old/x"},
        {"/docs/old/", "/srv/old"},
    };
    for (auto [url, dir] : cases)
        EXPECT_EQ(ws::resolve_url_directory(site, url).value_or("(none)"), dir) << url;
    EXPECT_FALSE(ws::resolve_url_directory(site, "nomap").has_value());
}

TEST(Engine, FileUrls) {
    ws::SiteConfig site;
    site.server_name = "h";
    site.port = 80;
    site.mappings = {{"/docs", "", "/srv/www/manual"}, {"/", "", "/srv/www/htdocs/"}};
    auto rules = ws::replace_rules(site);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].url_prefix, "http://h/docs");
    site.port = 8080;
    EXPECT_EQ(ws::replace_rules(site)[1].url_prefix, "http://h:8080/");

    // Backslashes are turned into slashes and .. segments are removed before a rule's directory is
    // matched. A path under no rule comes back unchanged.
    std::pair<const char*, const char*> cases[] = {
        {"/srv/www/htdocs/a.html", "http://h/a.html"},
        {"/srv/www/manual/x/y.txt", "http://h/docs/x/y.txt"},
        {"\\srv\\www\\htdocs\\b.txt", "http://h/b.txt"},
        {"/srv/www/htdocs/../manual/c.txt", "http://h/docs/c.txt"},
        {"/elsewhere/z.txt", "/elsewhere/z.txt"},
    };
    for (auto [path, url] : cases)
        EXPECT_EQ(ws::file_url(path, rules), url) << path;

    // A prefix that holds its own directory is not replaced again.
    EXPECT_EQ(ws::file_url("/d/e", {{"/d", "http://h/d"}}), "http://h/d/e");
    // Only absolute paths are collapsed: /a/b/../../c/../d goes to /d, while the relative a/../b
    // is kept as it is.
    EXPECT_EQ(ws::remove_parent_segments("/a/b/../../c/../d"), "/d");
    EXPECT_EQ(ws::remove_parent_segments("a/../b"), "a/../b");
}

// A listed suffix counts in any case and in any path component, even in the middle as in
// setup.exe.html. gif without a dot does not count, and .png is not in the list.
TEST(Engine, NoContentsSuffixes) {
    EXPECT_TRUE(ws::has_no_contents_suffix("/srv/a/Pic.GiF"));
    EXPECT_TRUE(ws::has_no_contents_suffix("/srv/a.ZIP/readme.txt"));
    EXPECT_TRUE(ws::has_no_contents_suffix("/srv/setup.exe.html"));
    EXPECT_FALSE(ws::has_no_contents_suffix("/srv/gif/jpg.png"));
}

// Matching is exact and case-sensitive against 324 entries, so The and abouts miss, and the empty
// string is not a stop word.
TEST(Engine, StopWords) {
    EXPECT_EQ(ws::stop_word_count(), 324u);
    for (const char* w : {"a", "about", "the", "yourselves", "whereupon", "caption", "ll"})
        EXPECT_TRUE(ws::is_stop_word(w)) << w;
    for (const char* w : {"zebra", "The", "abouts", "", "mail"})
        EXPECT_FALSE(ws::is_stop_word(w)) << w;
}

// Words with "+" for emphasis on, "-" for off.
std::string tokens(std::string_view text) {
    // The callback receives each finished word, and finish() delivers a word still open at the end
    // of the text.
    std::string out;
    ws::Tokenizer words([&](std::string_view w, bool e) { out += std::string(w) + (e ? "+ " : "- "); });
    words.feed(text);
    words.finish();
    return out;
}

TEST(Engine, Tokeniser) {
    // Words are lowercased before stop words are dropped. A word over 30 letters is dropped whole,
    // and a byte above 127 ends a word, so cafés gives caf.
    std::pair<const char*, const char*> cases[] = {
        {"<html><body>zebra yak</body>", "zebra+ yak- "},
        {"<H1>wolf </H1>", "wolf- "},
        {"<title>otter</title> seal", "otter- seal- "},
        {"<h2>kelp</h2><p>seal", "kelp- seal- "},
        {"<tt>walrus<b>cod", "walrus+ cod+ "}, // <b> leaves emphasis and ends the word at its ">"
        {"wal<i>rus", "wal- rus- "},           // "<" keeps the word going until ">" ends it
        {"don't e-mail", "mail- "},
        {"abcdefghijklmnopqrstuvwxyzabcde abcdefghijklmnopqrstuvwxyzabcd",
         "abcdefghijklmnopqrstuvwxyzabcd- "},
        {"The AND about Zebra", "zebra- "},
        {"caf\xc3\xa9s na\xefve", "caf- "},
        {"seal<", "seal- "}, // a word open at the end of the text still counts
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(tokens(text), expected) << text;
}

TEST(Engine, WordTableKeepsLocationsAndFileCounts) {
    // Each word keeps a chain of locations linked through next and ending at NONE, in the order
    // its files were added.
    ws::WordTable table;
    table.add("kelp", 1, true);
    table.add("kelp", 1, false); // same file: occurrences grow, emphasis stays
    table.add("kelp", 2, true);  // new file with emphasis: file count stays
    table.add("kelp", 3, false);
    table.add("beta", 3, false);
    ASSERT_EQ(table.size(), 2u);
    // sorted() returns entry indices in word order, so beta comes before kelp.
    auto order = table.sorted();
    EXPECT_EQ(table.word(table.entry(order[0])), "beta");
    const auto& kelp = table.entry(order[1]);
    // The file count starts at 1 with the first file and rises only for later files first seen
    // without emphasis. Files 1, 2 (with emphasis) and 3 therefore give 2.
    EXPECT_EQ(kelp.file_count, 2u);
    std::string locations;
    for (uint32_t at = kelp.first; at != ws::WordTable::NONE; at = table.location(at).next) {
        const auto& l = table.location(at);
        locations +=
            std::to_string(l.file) + "x" + std::to_string(l.occurrences) + (l.emphasis ? "+ " : "- ");
    }
    EXPECT_EQ(locations, "1x2+ 2x1+ 3x1- ");
}

class ConfigTest : public SiteFixture {};

TEST_F(ConfigTest, ReadsTheServerKey) {
    reg::Key server, docmap;
    ASSERT_EQ(reg::create_key(root_, SERVER_KEY, server), reg::ERROR_SUCCESS);
    reg::set_string(server, "ServerRoot", "/srv/www");
    reg::set_number(server, "TCP Port", 0x10000 + 8080, reg::REG_DWORD); // the low 16 bits count
    reg::create_key(server, "DocMap", docmap);
    reg::set_string(docmap, "/docs", "manual");
    reg::set_string(docmap, "/", "htdocs"); // the document root need not come first

    // ServerRoot gains a trailing slash, the server name is the host name, and mappings keep
    // registry order. The relative manual is placed under the document root, which is itself under
    // ServerRoot.
    ws::SiteConfig site = ws::read_site_config(root_);
    EXPECT_EQ(site.server_root, "/srv/www/");
    char host[256] = {};
    // gethostname is given one byte less than the buffer, so the zeroed array always keeps its
    // terminator.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(site.server_name, host);
    EXPECT_EQ(site.port, 8080);
    ASSERT_EQ(site.mappings.size(), 2u);
    EXPECT_EQ(site.mappings[0].url_path, "/docs");
    EXPECT_EQ(site.mappings[0].full_directory, "/srv/www/htdocs/manual");
    EXPECT_EQ(site.mappings[1].full_directory, "/srv/www/htdocs/");

    // Without the server key: empty strings, port 80, no mappings.
    reg::delete_tree(root_, "SOFTWARE");
    site = ws::read_site_config(root_);
    EXPECT_EQ(site.server_root, "");
    EXPECT_EQ(site.port, 80);
    EXPECT_TRUE(site.mappings.empty());
}

class TitleTest : public SiteFixture {};

// The title tag is found in any case and must close within the first twelve lines. CR LF becomes
// one space, the text ends at the next <, and at most 199 characters are kept. An unclosed title
// falls back to the file name, while an empty title stays empty.
TEST_F(TitleTest, HtmlTitles) {
    std::pair<std::string, std::string> cases[] = {
        {"<title>Plain</title>", "Plain"},
        {"<HEAD><TITLE>Upper</TITLE>", "Upper"},
        {"<title>Two\r\nLines</title>", "Two Lines"},
        {std::string(11, '\n') + "<title>Twelfth line</title>", "Twelfth line"},
        {std::string(11, '\n') + "<title>A\nB</title>", "t.html"}, // the twelfth newline comes first
        {"<title>Cut <b>bold</b> end</title>", "Cut "},
        {"<title>Say \"hi\"</title>", "Say \"hi\""},
        {"<title></title>", ""},
        {"<title>No end", "t.html"},
        {"<title>Open <tag", "t.html"},
        {"<title>" + std::string(250, 'x') + "</title>", std::string(199, 'x')},
    };
    for (const auto& [content, title] : cases) {
        write("t.html", content);
        EXPECT_EQ(ws::html_title(path("t.html")), title) << content;
    }
    // A file that cannot be read also gives its file name.
    EXPECT_EQ(ws::html_title(path("missing.html")), "missing.html");
    // file_name_title keeps the last path component, cut to 199 characters.
    EXPECT_EQ(ws::file_name_title("/a/b/" + std::string(300, 'n')), std::string(199, 'n'));
}

} // namespace
} // namespace wordsift_test
