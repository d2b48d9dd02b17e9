// parser.h -- Parser: a tolerant HTML parser that reads a page into a block tree and writes it back.
//
// The site viewer and the What's New wizard are written against these calls, always in this order for
// one document: HTMLSetErrorHand, HTMLParseBegin, HTMLParseDo (one or more open streams), HTMLParseEnd
// (the root of the tree), then HTMLGetAttr and a walk over first_child / next_sibling / parent, and
// finally HTMLFreeTree. The parser state of these calls is per thread.
//
// The tree keeps the page as written: no element is invented, end tags that may be left out (P, LI,
// DT, DD, OPTION, table cells and rows, HEAD, ...) are closed where the next tag shows they end, stray end
// tags are dropped, elements left open at the end are closed there. Text and attribute values keep their
// character references as written. Every problem goes to the error handler; none stops the parse.
//
// Invariants of a tree:
//  - The root has kind HTML_ROOT and no siblings; it owns every block of the tree (HTMLFreeTree on it
//    releases them all at once).
//  - Only elements and the root have children; text, comments and declarations are leaves.
//  - Text runs have element number HTML_TEXT (47), comments HTML_COMMENT (46), declarations HTML_DECL.
//  - Parsed text runs hold the page's own bytes (verbatim) and are written back unchanged; text runs
//    made by a program hold plain text and are escaped when written.
//  - An element whose name the parser does not know has number HTML_UNKNOWN and keeps its name.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Element numbers. 0 to 45 are the elements of HTML 2.0 in alphabetical order (29 is IMAGE, the old
// spelling of IMG that browsers still accept); later elements follow from 49.
enum HTMLElement : int {
    HTML_UNKNOWN = -1, // an element the parser does not know; its name is kept in the block
    HTML_A = 0,
    HTML_ADDRESS,
    HTML_B,
    HTML_BASE,
    HTML_BLOCKQUOTE,
    HTML_BODY,
    HTML_BR,
    HTML_CITE,
    HTML_CODE,
    HTML_DD,
    HTML_DIR,
    HTML_DL,
    HTML_DT,
    HTML_EM,
    HTML_FORM,
    HTML_H1,
    HTML_H2,
    HTML_H3,
    HTML_H4,
    HTML_H5,
    HTML_H6,
    HTML_HEAD,
    HTML_HR,
    HTML_HTML,
    HTML_I,
    HTML_IMG,
    HTML_INPUT,
    HTML_ISINDEX,
    HTML_KBD,
    HTML_IMAGE, // 29: an image element without end tag, read like IMG
    HTML_LI,
    HTML_LINK,
    HTML_MENU,
    HTML_META,
    HTML_NEXTID,
    HTML_OL,
    HTML_P,
    HTML_PRE,
    HTML_SAMP,
    HTML_SELECT,
    HTML_STRONG,
    HTML_TEXTAREA,
    HTML_TITLE,
    HTML_TT,
    HTML_UL,
    HTML_VAR,
    HTML_COMMENT = 46, // element number of a comment block
    HTML_TEXT = 47,    // element number of a text run
    HTML_DECL = 48,    // element number of a document type declaration
    HTML_OPTION = 49,
    HTML_ABBR,
    HTML_ACRONYM,
    HTML_APPLET,
    HTML_AREA,
    HTML_ARTICLE,
    HTML_ASIDE,
    HTML_AUDIO,
    HTML_BASEFONT,
    HTML_BDI,
    HTML_BDO,
    HTML_BIG,
    HTML_BLINK,
    HTML_BUTTON,
    HTML_CANVAS,
    HTML_CAPTION,
    HTML_CENTER,
    HTML_COL,
    HTML_COLGROUP,
    HTML_DATA,
    HTML_DATALIST,
    HTML_DEL,
    HTML_DETAILS,
    HTML_DFN,
    HTML_DIALOG,
    HTML_DIV,
    HTML_EMBED,
    HTML_FIELDSET,
    HTML_FIGCAPTION,
    HTML_FIGURE,
    HTML_FONT,
    HTML_FOOTER,
    HTML_FRAME,
    HTML_FRAMESET,
    HTML_HEADER,
    HTML_HGROUP,
    HTML_IFRAME,
    HTML_INS,
    HTML_KEYGEN,
    HTML_LABEL,
    HTML_LEGEND,
    HTML_LISTING,
    HTML_MAIN,
    HTML_MAP,
    HTML_MARK,
    HTML_MARQUEE,
    HTML_MENUITEM,
    HTML_NAV,
    HTML_NOBR,
    HTML_NOEMBED,
    HTML_NOFRAMES,
    HTML_NOSCRIPT,
    HTML_OBJECT,
    HTML_OPTGROUP,
    HTML_OUTPUT,
    HTML_PARAM,
    HTML_PICTURE,
    HTML_PLAINTEXT,
    HTML_PROGRESS,
    HTML_Q,
    HTML_RP,
    HTML_RT,
    HTML_RUBY,
    HTML_S,
    HTML_SCRIPT,
    HTML_SEARCH,
    HTML_SECTION,
    HTML_SMALL,
    HTML_SOURCE,
    HTML_SPAN,
    HTML_STRIKE,
    HTML_STYLE,
    HTML_SUB,
    HTML_SUMMARY,
    HTML_SUP,
    HTML_TABLE,
    HTML_TBODY,
    HTML_TD,
    HTML_TEMPLATE,
    HTML_TFOOT,
    HTML_TH,
    HTML_THEAD,
    HTML_TIME,
    HTML_TR,
    HTML_TRACK,
    HTML_U,
    HTML_VIDEO,
    HTML_WBR,
    HTML_XMP,
    HTML_ELEMENT_COUNT // one past the last element number
};

// What a block is.
enum HTMLBlockKind : int {
    HTML_BLOCK_ELEMENT,
    HTML_BLOCK_TEXT,
    HTML_BLOCK_COMMENT,
    HTML_BLOCK_DOCTYPE,
    HTML_BLOCK_ROOT, // the root of a tree: holds the top-level blocks, writes nothing itself
};

// How an attribute value was written.
enum HTMLQuote : int {
    HTML_QUOTE_BARE,   // name=value, or a name without value
    HTML_QUOTE_DOUBLE, // name="value"
    HTML_QUOTE_SINGLE, // name='value'
};

struct HTMLAttr {
    std::string name;       // as written (letter case kept)
    std::string value;      // as written, character references kept; empty without a value
    bool has_value = false; // false for a name alone, such as ISMAP
    HTMLQuote quote = HTML_QUOTE_BARE;
};

namespace portico::parser {
class Document;
}

// One block of the tree. Blocks belong to their tree's root and are never freed one by one.
struct HTMLBlock {
    HTMLBlockKind kind = HTML_BLOCK_TEXT;
    int element = HTML_TEXT;        // element number; HTML_TEXT, HTML_COMMENT, HTML_DECL for the leaves
    std::string text;               // text run, comment text, declaration content
    std::string name;               // element name as written, kept for HTML_UNKNOWN elements
    std::vector<HTMLAttr> attrs;    // element attributes in page order
    bool break_after_start = false; // a line break follows the start tag
    bool break_after_end = false;   // a line break follows the end tag
    bool verbatim = false;          // text taken from a page: written back unchanged
    bool end_tag_seen = false;      // the page closed this element with its own end tag
    bool self_closed = false;       // an unknown element written <name/>
    bool runs_to_end = false;       // text of an unfinished tag at the end of the page
    HTMLBlock* first_child = nullptr;
    HTMLBlock* next_sibling = nullptr;
    HTMLBlock* parent = nullptr;
    portico::parser::Document* doc = nullptr; // the tree that owns this block
};

// What the error handler receives for each problem.
struct HTMLError {
    int line;            // line of the page where the problem was found, from 1
    char type;           // 'E' an error in the markup, 'W' a doubtful but understood construct
    const char* message; // one line of English, valid during the call
};

typedef int (*HTMLErrorHandler)(const HTMLError* error);

// The calls of the library.
HTMLErrorHandler HTMLSetErrorHand(HTMLErrorHandler handler); // returns the previous handler
void HTMLParseBegin();
int HTMLParseDo(FILE* file); // reads the stream to its end; 0, or -1 on a read error (reported too)
HTMLBlock* HTMLParseEnd();   // the root of the tree; the caller frees it with HTMLFreeTree
const char* HTMLGetAttr(const HTMLBlock* block, const char* name); // nullptr when absent, "" without value
void HTMLFreeTree(HTMLBlock* block);     // the root: frees the tree; another block: unlinks it from its tree
const char* _ElementToName(int element); // "A", "BODY", ...; "" for a number the parser does not know

// Building and rearranging a tree (the What's New wizard rebuilds its section with these).
HTMLBlock* HTMLNewTree(); // an empty tree, freed with HTMLFreeTree
HTMLBlock* HTMLNewElement(HTMLBlock* in_tree, int element);
HTMLBlock* HTMLNewText(HTMLBlock* in_tree, const char* text); // plain text, escaped when written
HTMLBlock* HTMLNewComment(HTMLBlock* in_tree, const char* text);
void HTMLSetAttr(HTMLBlock* element, const char* name, const char* value, HTMLQuote quote); // appends
void HTMLAppendChild(HTMLBlock* parent, HTMLBlock* child);
void HTMLInsertAfter(HTMLBlock* parent, HTMLBlock* after, HTMLBlock* block); // after == nullptr: first
void HTMLUnlink(HTMLBlock* block); // takes a block (and its children) out of its parent

// Writing a tree back as HTML: a block and, one level deeper, its children; the root writes only its
// children. Returns 0, or -1 when the stream reports an error.
int HTMLDumpTree(FILE* file, const HTMLBlock* block);

namespace portico::parser {

// The blocks of one tree. HTMLParseEnd hands its root out; HTMLFreeTree on the root deletes it.
class Document {
  public:
    Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    HTMLBlock* root() { return root_; }
    HTMLBlock* make(HTMLBlockKind kind, int element);

  private:
    // Each chunk is reserved once and never grows past that, so blocks never move.
    std::vector<std::vector<HTMLBlock>> chunks_;
    HTMLBlock* root_ = nullptr;
};

// Frees a whole tree given its root.
struct TreeDeleter {
    void operator()(HTMLBlock* root) const { HTMLFreeTree(root); }
};
using Tree = std::unique_ptr<HTMLBlock, TreeDeleter>;

// One parse of a page held in memory; problems go to handler (may be null).
Tree parse(std::string_view page, HTMLErrorHandler handler = nullptr);

// The page written back from a block (the root: the whole tree).
std::string dump_tree(const HTMLBlock* block);

// The tree in one line, for tests and diagnostics: (NAME attr=value ... children) for an element, "+"
// after the name or ")" for a line break after the start or end tag, "text", #"comment", !"declaration".
std::string outline(const HTMLBlock* top);

// Page text with its character references turned into characters (UTF-8): numeric ones, and the named
// ones of HTML 3.2 (Latin-1) plus the common typographic ones. Anything else stays as written.
std::string decode_references(std::string_view text);

// Plain text as the tree writer writes a program's text run: "&" (unless it already begins a
// character reference), "<" and ">" escaped.
std::string escape_text(std::string_view text);

// An attribute value as the tree writer puts it between double quotes: a double quote becomes &quot;.
std::string escape_double_quoted(std::string_view value);

// Element number of a tag name (any letter case), HTML_UNKNOWN when the parser does not know it.
int element_number(std::string_view name);

} // namespace portico::parser
