// pages_test.cpp -- whole pages: the fixtures in pages/, the HTML documentation installed on the
// machine and the fuzzing corpus parse without failure, yield their links, and survive a round trip
// through the writer.
#include "parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using portico::parser::dump_tree;
using portico::parser::outline;
using portico::parser::parse;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

void links_of_element(const HTMLBlock* b, std::vector<std::string>& out);

// The links the site viewer takes from a page, in page order.
void links_of(const HTMLBlock* b, std::vector<std::string>& out) {
    for (; b; b = b->next_sibling) {
        links_of_element(b, out);
        links_of(b->first_child, out);
    }
}

void links_of_element(const HTMLBlock* b, std::vector<std::string>& out) {
    {
        if (b->kind != HTML_BLOCK_ELEMENT) return;
        const char* type = HTMLGetAttr(b, "type");
        bool image_input = b->element == HTML_INPUT && type && std::string_view(type) == "image";
        if (const char* href = HTMLGetAttr(b, "href"))
            out.push_back(href);
        else if (b->element == HTML_FORM && HTMLGetAttr(b, "action"))
            out.push_back(HTMLGetAttr(b, "action"));
        else if ((b->element == HTML_IMG || b->element == HTML_IMAGE || image_input) && HTMLGetAttr(b, "src"))
            out.push_back(HTMLGetAttr(b, "src"));
    }
}

int anchors_with_href(const HTMLBlock* b) {
    int n = 0;
    for (; b; b = b->next_sibling) {
        if (b->kind == HTML_BLOCK_ELEMENT && b->element == HTML_A && HTMLGetAttr(b, "href")) ++n;
        n += anchors_with_href(b->first_child);
    }
    return n;
}

// A plain scan for "<a ... href" outside comments, scripts and styles, to check the tree against.
int scan_anchors(std::string page) {
    std::transform(page.begin(), page.end(), page.begin(), [](unsigned char c) { return std::tolower(c); });
    int n = 0;
    size_t p = 0;
    auto skip_to = [&](const char* end) {
        size_t e = page.find(end, p);
        p = e == std::string::npos ? page.size() : e;
    };
    while ((p = page.find('<', p)) != std::string::npos) {
        if (page.compare(p, 4, "<!--") == 0) {
            skip_to("-->");
        } else if (page.compare(p, 7, "<script") == 0) {
            skip_to("</script");
        } else if (page.compare(p, 6, "<style") == 0) {
            skip_to("</style");
        } else if (page.compare(p, 2, "<a") == 0 && p + 2 < page.size() && std::isspace(page[p + 2])) {
            size_t close = page.find('>', p);
            std::string tag = page.substr(p, close == std::string::npos ? std::string::npos : close - p);
            for (char& c : tag)
                if (std::isspace(static_cast<unsigned char>(c))) c = ' ';
            if (tag.find(" href") != std::string::npos) ++n;
        }
        ++p;
    }
    return n;
}

// A page written back from its tree parses to the same tree, and writing that again changes nothing.
void expect_round_trip(const std::string& page, const std::string& what) {
    portico::parser::Tree tree = parse(page);
    std::string written = dump_tree(tree.get());
    portico::parser::Tree again = parse(written);
    EXPECT_EQ(outline(again.get()), outline(tree.get())) << what;
    EXPECT_EQ(dump_tree(again.get()), written) << what;
}

HTMLBlock* parse_file(const fs::path& p, std::vector<std::string>* errors = nullptr) {
    static thread_local std::vector<std::string>* sink;
    sink = errors;
    HTMLSetErrorHand([](const HTMLError* e) {
        if (sink) sink->push_back(std::to_string(e->line) + " " + e->type + " " + e->message);
        return 1;
    });
    FILE* f = std::fopen(p.c_str(), "r");
    EXPECT_NE(f, nullptr) << p;
    HTMLParseBegin();
    if (f) HTMLParseDo(f);
    HTMLBlock* root = HTMLParseEnd();
    if (f) std::fclose(f);
    HTMLSetErrorHand(nullptr);
    return root;
}

const HTMLBlock* find_element(const HTMLBlock* b, int element) {
    for (; b; b = b->next_sibling) {
        if (b->kind == HTML_BLOCK_ELEMENT && b->element == element) return b;
        if (const HTMLBlock* inner = find_element(b->first_child, element)) return inner;
    }
    return nullptr;
}

TEST(ParserPages, AnOldStylePageYieldsItsLinks) {
    fs::path page = fs::path(PARSER_PAGES) / "old_home.html";
    std::vector<std::string> errors;
    HTMLBlock* root = parse_file(page, &errors);
    std::vector<std::string> links;
    links_of(root, links);
    EXPECT_EQ(links,
              (std::vector<std::string>{"http://www.arvel.example/garden/", "/images/banner.gif",
                                        "catalog.html", "news/whatsnew.htm", "roses.html", "bulbs.html",
                                        "ftp://ftp.arvel.example/pub/list.txt", "mailto:info@arvel.example",
                                        "/cgi-win/order.exe", "order.gif", "/~imagemap/nav", "nav.gif",
                                        "old-style.gif", "mailto:webmaster@arvel.example"}));
    const HTMLBlock* title = find_element(root, HTML_TITLE);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->first_child->text, "Arvel Gardens &amp; Nursery");
    EXPECT_EQ(errors, (std::vector<std::string>{"14 W <A> inside an open anchor ends that anchor"}));
    HTMLFreeTree(root);
    expect_round_trip(read_file(page), page.string());
}

TEST(ParserPages, AModernPageYieldsItsLinksAndNotThoseInScripts) {
    fs::path page = fs::path(PARSER_PAGES) / "modern.html";
    std::vector<std::string> errors;
    HTMLBlock* root = parse_file(page, &errors);
    std::vector<std::string> links;
    links_of(root, links);
    EXPECT_EQ(links, (std::vector<std::string>{
                         "/css/site.css", "/", "/docs/", "/blog/", "#details", "chart.png", "svg-link.html",
                         "tpl.html", "https://example.org/more?a=1&amp;b=2", "mailto:docs@example.org"}));
    EXPECT_EQ(find_element(root, HTML_TITLE)->first_child->text, "Release notes — 2.4");
    EXPECT_EQ(errors, std::vector<std::string>{});
    HTMLFreeTree(root);
    expect_round_trip(read_file(page), page.string());
}

TEST(ParserPages, InstalledDocumentationParsesWithItsLinks) {
    std::vector<fs::path> pages;
    std::error_code ec;
    for (const char* top : {"/usr/share/doc", "/usr/share/gtk-doc", "/usr/share/gtk-doc/html"}) {
        for (auto it =
                 fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator() && pages.size() < 80; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            if ((ext == ".html" || ext == ".htm") && it->is_regular_file(ec) && it->file_size(ec) < 4000000)
                pages.push_back(it->path());
        }
    }
    if (pages.empty()) GTEST_SKIP() << "no HTML documentation installed";
    int with_links = 0;
    for (const fs::path& p : pages) {
        std::string text = read_file(p);
        portico::parser::Tree tree = parse(text);
        int found = anchors_with_href(tree.get());
        EXPECT_EQ(found, scan_anchors(text)) << p;
        if (found > 0) ++with_links;
        expect_round_trip(text, p.string());
    }
    EXPECT_GT(with_links, 0);
}

// Inputs that once broke the parser, and the fuzzing seeds, keep parsing and round-tripping.
TEST(ParserPages, FuzzCorpusAndFormerCrashes) {
    int seen = 0;
    for (const char* dir : {PARSER_CORPUS, PARSER_PAGES "/crashes"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (!entry.is_regular_file()) continue;
            expect_round_trip(read_file(entry.path()), entry.path().string());
            ++seen;
        }
    }
    EXPECT_GT(seen, 0);
}

} // namespace
