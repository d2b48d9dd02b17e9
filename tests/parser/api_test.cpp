// api_test.cpp -- the calls in the order the site viewer makes them, over real files.
#include "parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "parser_test.XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path write(const std::string& name, const std::string& content) const {
        fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct Complaint {
    int line;
    char type;
    std::string message;
};
thread_local std::vector<Complaint> complaints;

int collect(const HTMLError* e) {
    complaints.push_back({e->line, e->type, e->message});
    return 1;
}

// The links a viewer takes from a page: href of anchors and any element, src of images.
void links_of(const HTMLBlock* b, std::vector<std::string>& out) {
    for (; b; b = b->next_sibling) {
        if (const char* href = HTMLGetAttr(b, "href")) out.push_back(href);
        if ((b->element == HTML_IMG || b->element == HTML_IMAGE) && HTMLGetAttr(b, "src"))
            out.push_back(HTMLGetAttr(b, "src"));
        links_of(b->first_child, out);
    }
}

TEST(ParserCalls, ParseAFileInTheViewersOrder) {
    TempDir dir;
    fs::path page = dir.write("a.html", "<HTML>\r\n<HEAD><TITLE>Home</TITLE></HEAD>\r\n<BODY>\r\n"
                                        "<A HREF=\"b.html\">B</A> <IMG SRC=map.gif ISMAP>\r\n"
                                        "</UL>\r\n</BODY>\r\n</HTML>\r\n");
    complaints.clear();
    HTMLSetErrorHand(collect);
    FILE* f = std::fopen(page.c_str(), "r");
    ASSERT_NE(f, nullptr);
    HTMLParseBegin();
    EXPECT_EQ(HTMLParseDo(f), 0);
    HTMLBlock* root = HTMLParseEnd();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, HTML_BLOCK_ROOT);

    const HTMLBlock* html = root->first_child;
    ASSERT_EQ(html->element, HTML_HTML);
    EXPECT_TRUE(html->break_after_start);
    EXPECT_TRUE(html->break_after_end);
    const HTMLBlock* title = html->first_child->first_child;
    EXPECT_EQ(title->element, HTML_TITLE);
    EXPECT_EQ(title->first_child->text, "Home");
    std::vector<std::string> links;
    links_of(root, links);
    EXPECT_EQ(links, (std::vector<std::string>{"b.html", "map.gif"}));

    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0].line, 5);
    EXPECT_EQ(complaints[0].type, 'E');
    EXPECT_EQ(complaints[0].message, "Unexpected end tag </UL> ignored");

    HTMLFreeTree(root);
    std::fclose(f);
    HTMLSetErrorHand(nullptr);
}

TEST(ParserCalls, StreamsBetweenBeginAndEndMakeOnePage) {
    TempDir dir;
    FILE* a = std::fopen(dir.write("a", "<p>one").c_str(), "r");
    FILE* b = std::fopen(dir.write("b", " two</p>").c_str(), "r");
    HTMLParseBegin();
    EXPECT_EQ(HTMLParseDo(a), 0);
    EXPECT_EQ(HTMLParseDo(b), 0);
    HTMLBlock* root = HTMLParseEnd();
    EXPECT_EQ(portico::parser::outline(root), R"((P "one two"))");
    HTMLFreeTree(root);
    std::fclose(a);
    std::fclose(b);

    // A new Begin forgets what an abandoned parse had read.
    FILE* c = std::fopen(dir.write("c", "<b>stale").c_str(), "r");
    HTMLParseBegin();
    HTMLParseDo(c);
    std::fclose(c);
    HTMLParseBegin();
    root = HTMLParseEnd();
    EXPECT_EQ(root->first_child, nullptr);
    HTMLFreeTree(root);
}

TEST(ParserCalls, AnUnreadableStreamIsReportedNotFatal) {
    TempDir dir;
    complaints.clear();
    HTMLSetErrorHand(collect);
    HTMLParseBegin();
    // A directory opens but cannot be read.
    FILE* d = std::fopen(dir.path().c_str(), "r");
    if (d) {
        EXPECT_EQ(HTMLParseDo(d), -1);
        std::fclose(d);
    }
    EXPECT_EQ(HTMLParseDo(nullptr), -1);
    HTMLBlock* root = HTMLParseEnd();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->first_child, nullptr);
    HTMLFreeTree(root);
    ASSERT_FALSE(complaints.empty());
    EXPECT_EQ(complaints.back().message.rfind("Cannot read the page: ", 0), 0u);
    HTMLSetErrorHand(nullptr);
}

TEST(ParserCalls, ThreadsParseTheirOwnPages) {
    TempDir dir;
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (int t = 0; t < 4; ++t) {
        fs::path p =
            dir.write("p" + std::to_string(t), std::string(2000, 'x') + "<b id=" + std::to_string(t) + ">");
        threads.emplace_back([p, t, &results] {
            for (int round = 0; round < 50; ++round) {
                FILE* f = std::fopen(p.c_str(), "r");
                HTMLParseBegin();
                HTMLParseDo(f);
                HTMLBlock* root = HTMLParseEnd();
                std::fclose(f);
                results[t] = HTMLGetAttr(root->first_child->next_sibling, "id");
                HTMLFreeTree(root);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(results, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(ParserCalls, FreeingABlockInsideATreeTakesItOut) {
    HTMLBlock* root = HTMLNewTree();
    portico::parser::Tree parsed = portico::parser::parse("<body><h2>x</h2><dl><dt>a</dl><hr></body>");
    HTMLFreeTree(root);
    HTMLBlock* body = parsed->first_child;
    HTMLBlock* dl = body->first_child->next_sibling;
    ASSERT_EQ(dl->element, HTML_DL);
    HTMLFreeTree(dl);
    EXPECT_EQ(portico::parser::outline(parsed.get()), R"((BODY (H2 "x") (HR)))");
    EXPECT_EQ(dl->parent, nullptr);
}

} // namespace
