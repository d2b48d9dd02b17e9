// tree_test.cpp -- the trees the parser builds from small pages, and the problems it reports.
#include "parser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using portico::parser::outline;
using portico::parser::parse;

namespace {

// One page and the outline the parser must make of it. A case passes only if `outline()` gives
// this exact string, so spaces, quotes and "+" marks must match byte for byte.
struct TreeCase {
    const char* page;
    const char* tree; // outline(): (NAME attrs children), "+" marks a line break after a tag
};

// clang-format off
const TreeCase kTrees[] = {
    // End tags that may be left out end where the next tag shows they must.
    {"<p>one<p>two", R"((P "one") (P "two"))"},
    {"<P>One</P><p>two</p>", R"((P "One") (P "two"))"},
    {"<p>a<div>b</div>c", R"((P "a") (DIV "b") "c")"},
    {"<p>a<b>b<p>c", R"((P "a" (B "b" (P "c"))))"},
    {"<ul><li>a<li>b</ul>", R"((UL (LI "a") (LI "b")))"},
    {"<ul><li>a<ul><li>b</ul><li>c</ul>", R"((UL (LI "a" (UL (LI "b"))) (LI "c")))"},
    {"<li>loose<li>two", R"((LI "loose") (LI "two"))"},
    {"<dl><dt>t1<dd>d1<p>more<dt>t2<dd>d2</dl>", R"((DL (DT "t1") (DD "d1" (P "more")) (DT "t2") (DD "d2")))"},
    {"<select><option>a<option>b<optgroup label=g><option>c</select>",
     R"((SELECT (OPTION "a") (OPTION "b") (OPTGROUP label=g (OPTION "c"))))"},
    {"<table><tr><td>1<td>2<tr><th>3</table>x", R"((TABLE (TR (TD "1") (TD "2")) (TR (TH "3"))) "x")"},
    {"<table><tr><td><table><tr><td>in</table>out</table>",
     R"((TABLE (TR (TD (TABLE (TR (TD "in"))) "out"))))"},
    {"<html><head><title>x</title><body>b</html>", R"((HTML (HEAD (TITLE "x")) (BODY "b")))"},
    {"<a href=one>1<a href=two>2</a>", R"((A href=one "1") (A href=two "2"))"},
    // Stray end tags are dropped; elements left open end where their parent or the page ends.
    {"<div>a</span>b</div></p>", R"((DIV "ab"))"},
    {"<div><b>bold</div>after", R"((DIV (B "bold")) "after")"},
    {"<b>x<i>y", R"((B "x" (I "y")))"},
    {"<td>a</b>c</td>", R"((TD "ac"))"},
    {"a</>b", R"("ab")"},
    {"<p>a</br>b", R"((P "a" (BR) "b"))"},
    // Tags in any letter case; attributes double-quoted, single-quoted, bare or without value.
    {"<IMG SRC=\"a.gif\" ISMAP Alt='A b' width=10 checked data-x = \"y\">",
     R"((IMG SRC="a.gif" ISMAP Alt='A b' width=10 checked data-x="y"))"},
    {"<a href=x/>t</A>", R"((A href=x/ "t"))"},
    {"<a\nhref=\"multi\nline\">t</a>", R"((A href="multi\nline" "t"))"},
    {"<a href=>t</a><a href= title=x>u</a>", R"((A href= "t") (A href=title=x "u"))"},
    {"<div/>in", R"((DIV "in"))"},
    // Elements the parser does not know keep their names; <name/> closes them.
    {"<foo-bar x=1>kept</FOO-bar><Baz/>z", R"((foo-bar x=1 "kept") (Baz/) "z")"},
    {"<svg><path d=\"M0 0\"/></svg>", R"((svg (path/ d="M0 0")))"},
    // Comments, declarations and what the tree has no block for.
    {"<!-- a -- b -->text", R"(#" a -- b" "text")"},
    {"<!-->x<!--->y<!---->z", R"(#"" "x" #"" "y" #"" "z")"},
    {"<!-- never ends", R"(#" never ends")"},
    {"<!doctype html><p>x", R"(!"html" (P "x"))"},
    {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\n<p>",
     R"(!"HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\"" (P))"},
    {"<?xml version=\"1.0\"?><p>x", R"("<?xml version=\"1.0\"?>" (P "x"))"},
    {"<![CDATA[x]]>y", R"("<![CDATA[x]]>y")"},
    {"<a href=\"x", R"("<a href=\"x")"},
    {"<p>a < b and <3", R"((P "a < b and <3"))"},
    // Text keeps its character references; SCRIPT, STYLE, TITLE keep their content as text.
    {"<p>a &amp; b &lt; c &copy; &#169; &bogus", R"((P "a &amp; b &lt; c &copy; &#169; &bogus"))"},
    {"<script>if (a < b && c > d) document.write(\"<p>x</p>\")</script >after",
     R"~((SCRIPT "if (a < b && c > d) document.write(\"<p>x</p>\")") "after")~"},
    {"<style>p > a { color: red }</STYLE>", R"((STYLE "p > a { color: red }"))"},
    {"<title>A <b>bold</b> &amp; title</title>", R"((TITLE "A <b>bold</b> &amp; title"))"},
    {"<script>never closed <p>", R"((SCRIPT "never closed <p>"))"},
    {"<plaintext><p>all</plaintext>", R"((PLAINTEXT "<p>all</plaintext>"))"},
    // Layout marks: a line break right after a tag belongs to the tag, except after end tags in PRE.
    {"<body>\n<p>a\nb</p>\nafter</body>\n", R"((BODY+ (P "a\nb")+ "after")+)"},
    {"<pre>\n<b>x</b>\ny\n</pre>\nline", R"((PRE+ (B "x") "\ny\n")+ "line")"},
    {"<br>\n<br>\n\nx", R"((BR+) (BR+) "\nx")"},
    {"<!-- c -->\n<p>", R"(#" c" (P))"},
    // Text-mode reading: CR LF is a line break, and so is a CR alone.
    {"<p>\r\na\r\nb</p>\r\n", R"((P+ "a\nb")+)"},
    {"<p>\ra\r\r\nb", R"((P+ "a\n\nb"))"},
};
// clang-format on

TEST(ParserTree, SmallPages) {
    // Each page is parsed on its own with no problem callback, so only the shape of the tree is
    // checked here. The page is printed with any mismatch.
    for (const TreeCase& c : kTrees) {
        portico::parser::Tree tree = parse(c.page);
        // The root itself is not printed; its children follow one another separated by spaces. For
        // example, "<p>one<p>two" gives two P entries side by side.
        EXPECT_EQ(outline(tree.get()), c.tree) << "page: " << c.page;
    }
}

// Zero bytes, control bytes and bytes above 127 stay in the text and the parse goes on past them.
// Only NUL and 0x01 are reported: the expected list has no entry for 0xff or 0xfe.
TEST(ParserTree, BytesThatAreNotTextNeverStopTheParse) {
    // The literal holds an embedded zero byte and ends with the usual terminating one.
    const char bytes[] = "<p>a\0b\x01\xff\xfe<b>c</b>d";
    // Subtracting one drops only the terminator. The length-taking constructor keeps the embedded
    // zero, which a `const char*` constructor would treat as the end.
    std::string page(bytes, sizeof bytes - 1);
    std::vector<std::string> seen;
    // The lambda captures nothing, so it reaches the vector through this static pointer. The
    // pointer is set just before the parse.
    static std::vector<std::string>* sink;
    sink = &seen;
    portico::parser::Tree tree = parse(page, [](const HTMLError* e) {
        sink->push_back(e->message);
        // The checks below show the parse carries on after each report.
        return 1;
    });
    // The root's first child is the P element; its first child is the text run.
    const HTMLBlock* p = tree->first_child;
    ASSERT_NE(p, nullptr);
    // All six bytes must survive, so the expected string is built with an explicit length.
    EXPECT_EQ(p->first_child->text, std::string("a\0b\x01\xff\xfe", 6));
    EXPECT_EQ(outline(p->first_child->next_sibling), R"((B "c"))");
    EXPECT_EQ(p->first_child->next_sibling->next_sibling->text, "d");
    // Reports arrive in page order, one per offending byte that is reported.
    EXPECT_EQ(seen, (std::vector<std::string>{"NUL character in text", "Control character 0x01 in text"}));
}

// Element numbers are fixed. A tag name in any case maps to its number, and `_ElementToName` gives
// the name back in upper case.
TEST(ParserTree, KnownElementNumbers) {
    // The names are in mixed case on purpose, so the lookup is checked for case blindness.
    const std::pair<const char*, int> numbers[] = {
        {"a", 0},      {"BASE", 3},   {"body", 5}, {"br", 6},   {"dd", 9},      {"DL", 11},
        {"dt", 12},    {"form", 14},  {"h2", 16},  {"hr", 22},  {"html", 23},   {"img", 25},
        {"INPUT", 26}, {"image", 29}, {"p", 36},   {"pre", 37}, {"strong", 40}, {"title", 42},
    };
    for (auto [name, number] : numbers) {
        // The page is just a start tag, for example "<image>".
        std::string page = std::string("<") + name + ">";
        portico::parser::Tree tree = parse(page);
        // ASSERT ends the test here, so a missing element never leads to a null dereference below.
        ASSERT_NE(tree->first_child, nullptr) << name;
        EXPECT_EQ(tree->first_child->element, number) << name;
        std::string upper = name;
        // `toupper` is given an `unsigned char` value, since a negative `char` is outside its
        // allowed range.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // For example, `{"DL", 11}` checks that 11 maps back to "DL".
        EXPECT_STREQ(_ElementToName(number), upper.c_str());
    }
    // Three children: a text run, a comment, and an element the parser does not know.
    portico::parser::Tree tree = parse("text<!--c--><blink>");
    EXPECT_EQ(tree->first_child->element, HTML_TEXT);
    EXPECT_EQ(HTML_TEXT, 47);
    EXPECT_EQ(tree->first_child->next_sibling->element, HTML_COMMENT);
    EXPECT_EQ(HTML_COMMENT, 46);
    // Every element number names an element that parses back to that number.
    for (int e = 0; e < HTML_ELEMENT_COUNT; ++e) {
        // Comment, text and declaration are block kinds with no tag name of their own, so they
        // cannot be parsed back from a name.
        if (e == HTML_COMMENT || e == HTML_TEXT || e == HTML_DECL) continue;
        // `element_number` must invert `_ElementToName` for every real element.
        EXPECT_EQ(portico::parser::element_number(_ElementToName(e)), e) << e;
    }
    // Out-of-range numbers give an empty string, not a null pointer; `EXPECT_STREQ` would fail on
    // null.
    EXPECT_STREQ(_ElementToName(-1), "");
    EXPECT_STREQ(_ElementToName(HTML_ELEMENT_COUNT), "");
}

// The first image has an uppercase `SRC`, a bare `ismap` and an empty quoted `alt`. The second has
// only `src`.
TEST(ParserTree, GetAttrIgnoresCaseAndTellsBareNamesFromAbsentOnes) {
    portico::parser::Tree tree = parse("<img SRC=map.gif ismap alt=''><img src=b.gif>");
    const HTMLBlock* mapped = tree->first_child;
    const HTMLBlock* plain = mapped->next_sibling;
    EXPECT_STREQ(HTMLGetAttr(mapped, "src"), "map.gif");
    // A bare attribute and an empty value both give "", while an absent one gives null. Callers
    // must test for null, not for emptiness.
    EXPECT_STREQ(HTMLGetAttr(mapped, "ISMAP"), "");
    EXPECT_STREQ(HTMLGetAttr(mapped, "alt"), "");
    EXPECT_EQ(HTMLGetAttr(plain, "ISMAP"), nullptr);
    EXPECT_EQ(HTMLGetAttr(plain, "alt"), nullptr);
    // A null block, and the root block, which has no attributes, both give null.
    EXPECT_EQ(HTMLGetAttr(nullptr, "src"), nullptr);
    EXPECT_EQ(HTMLGetAttr(tree.get(), "src"), nullptr);
    // The first of two equal names wins, as in browsers.
    portico::parser::Tree twice = parse("<a href=first HREF=second>");
    // When a name is given twice, the first value is kept.
    EXPECT_STREQ(HTMLGetAttr(twice->first_child, "href"), "first");
}

// Every child's `parent` must point back to the block whose child list holds it.
TEST(ParserTree, ParentLinksMatchChildLinks) {
    portico::parser::Tree tree =
        parse("<html><body><dl><dt><strong>d</strong><a href=x><strong>t</strong></a><dd>x<br><p></dl>");
    // A depth-first walk with an explicit stack, starting at the root.
    std::vector<const HTMLBlock*> todo{tree.get()};
    int blocks = 0;
    while (!todo.empty()) {
        const HTMLBlock* b = todo.back();
        todo.pop_back();
        ++blocks;
        for (const HTMLBlock* c = b->first_child; c; c = c->next_sibling) {
            EXPECT_EQ(c->parent, b);
            todo.push_back(c);
        }
    }
    // The count includes the root. Root, HTML, BODY, DL, DT, STRONG, "d", A, STRONG, "t", DD, "x",
    // BR and P make 14.
    EXPECT_EQ(blocks, 14);
}

// One reported problem. The defaulted `==` compares line, type and message, so comparing vectors
// also checks the order of reports.
struct Complaint {
    int line;
    char type;
    std::string message;
    bool operator==(const Complaint&) const = default;
};

// Parses the page only to collect its reports; the tree is dropped. The static sink is pointed at
// the local vector, which is used only while `parse` runs.
std::vector<Complaint> complaints_of(const std::string& page) {
    static std::vector<Complaint>* sink;
    std::vector<Complaint> found;
    sink = &found;
    parse(page, [](const HTMLError* e) {
        sink->push_back({e->line, e->type, e->message});
        return 1;
    });
    return found;
}

TEST(ParserErrors, EachProblemIsReportedWithItsLine) {
    struct Case {
        const char* page;
        std::vector<Complaint> expected;
    };
    const Case cases[] = {
        {"<p>fine</p>\n<ul><li>ok</ul>", {}},
        {"<div>\n\n</span></div>", {{3, 'E', "Unexpected end tag </span> ignored"}}},
        {"<div><b>x\n</div>", {{2, 'E', "Missing end tag </B>"}}},
        {"<b>x\n<i>y", {{2, 'E', "Missing end tag </I>"}, {2, 'E', "Missing end tag </B>"}}},
        {"\n<!-- open", {{2, 'E', "Comment not ended by \"-->\""}}},
        {"<a href=1>a\n<a href=2>b</a>", {{2, 'W', "<a> inside an open anchor ends that anchor"}}},
        {"<img src=a SRC=b>", {{1, 'W', "Attribute SRC given twice in <img>"}}},
        {"x\n<a href=\"y", {{2, 'E', "Tag <a> not ended by '>'; kept as text"}}},
        {"<script>\nx", {{2, 'E', "Content of <SCRIPT> not ended by </SCRIPT>"}}},
        {"1 < 2", {{1, 'W', "Unescaped '<' in text"}}},
        {"<?php x ?>", {{1, 'W', "Processing instruction kept as text"}}},
        {"</p x=1>",
         {{1, 'W', "Attributes in end tag </p> ignored"}, {1, 'E', "Unexpected end tag </p> ignored"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(complaints_of(c.page), c.expected) << "page: " << c.page;
}

// Reports stop at a fixed number, however bad the page is.
TEST(ParserErrors, AHostilePageGetsABoundedNumberOfComplaints) {
    std::string page;
    // Gives 5000 stray end tags, each of which alone would be a report.
    for (int i = 0; i < 5000; ++i)
        page += "</x>";
    std::vector<Complaint> found = complaints_of(page);
    // 500 reports and then the single closing notice make 501.
    ASSERT_EQ(found.size(), 501u);
    EXPECT_EQ(found.back().message, "Too many problems; the rest of the page is not checked");
}

TEST(ParserTree, DeepNestingIsKeptAtABoundedDepth) {
    std::string page;
    // 100,000 start tags, 500,000 bytes, and none of them closed.
    for (int i = 0; i < 100000; ++i)
        page += "<div>";
    page += "deep";
    std::vector<Complaint> found = complaints_of(page);
    ASSERT_FALSE(found.empty());
    // The first report is the depth notice.
    EXPECT_EQ(found.front().message, "Elements nested deeper than 512 levels are kept at that depth");

    portico::parser::Tree tree = parse(page);
    int depth = 0;
    const HTMLBlock* b = tree.get();
    // Follows first children for as long as they are elements. The count is the depth below the
    // root, and the "deep" text is not counted.
    while (b->first_child && b->first_child->kind == HTML_BLOCK_ELEMENT) {
        b = b->first_child;
        ++depth;
    }
    // Nesting stops at 512 levels even though far more DIVs were opened.
    EXPECT_EQ(depth, 512);
    // Expected size 500,004 + 600,000 = 1,100,004. That is six extra bytes per opened DIV, the
    // length of "</div>", so all 100,000 DIVs are still in the tree beyond the depth limit.
    EXPECT_EQ(portico::parser::dump_tree(tree.get()).size(), page.size() + 100000 * 6);
}

} // namespace

namespace {

TEST(ParserText, ReferencesDecodeToCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"Fish &amp; Chips", "Fish & Chips"},
        {"&lt;b&gt; &quot;x&quot; &apos;", "<b> \"x\" '"},
        {"&copy; 1996 &eacute;t&eacute; &nbsp;", "\u00a9 1996 \u00e9t\u00e9 \u00a0"},
        {"&#65;&#x42;&#X43; &#8212; &#x1F600;", "ABC \u2014 \U0001F600"},
        {"&amp &copy x &#169 y", "& \u00a9 x \u00a9 y"}, // semicolons left out
        {"&bogus; & &; &#; &#x; AT&T", "&bogus; & &; &#; &#x; AT&T"},
        {"&#0; &#xD800; &#99999999999;", "\ufffd \ufffd \ufffd"},
        {"&Auml;&auml;", "\u00c4\u00e4"}, // letter case matters
    };
    // The cases cover the standard names, decimal and hex numbers in either case of x, and missing
    // semicolons. Unknown or empty references are left as written. Zero, a surrogate and a number
    // too large all become U+FFFD.
    for (auto [text, plain] : cases)
        EXPECT_EQ(portico::parser::decode_references(text), plain) << text;
}

} // namespace
