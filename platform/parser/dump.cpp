// dump.cpp -- writes a block tree back as HTML, and the one-line outline of a tree used in tests.
//
// The page written from a parsed tree parses to the same tree again: parsed text goes back unchanged,
// line breaks go back where the layout marks say, and an end tag that the page left out is written
// wherever leaving it out would change the tree (P).
#include "elements.h"
#include "parser.h"

#include <cctype>
#include <cstring>

namespace portico::parser {
namespace {

std::string_view name_of(const HTMLBlock* b) {
    return b->element == HTML_UNKNOWN ? std::string_view(b->name)
                                      : std::string_view(_ElementToName(b->element));
}

bool starts_reference(std::string_view t, size_t amp) {
    size_t i = amp + 1;
    if (i < t.size() && t[i] == '#') {
        ++i;
        bool hex = i < t.size() && (t[i] == 'x' || t[i] == 'X');
        if (hex) ++i;
        size_t digits = i;
        while (i < t.size() && (hex ? std::isxdigit(static_cast<unsigned char>(t[i]))
                                    : std::isdigit(static_cast<unsigned char>(t[i]))))
            ++i;
        return i > digits && i < t.size() && t[i] == ';';
    }
    size_t letters = i;
    while (i < t.size() && std::isalnum(static_cast<unsigned char>(t[i])))
        ++i;
    return i > letters && std::isalpha(static_cast<unsigned char>(t[letters])) && i < t.size() && t[i] == ';';
}

// Plain text made by a program: markup characters escaped; a character reference it already holds
// (say, a title read back from the page) stays one.
void put_plain_text(std::string& out, std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '&' && !starts_reference(t, i))
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
}

// Writes an attribute value; true when it went out bare.
bool put_value(std::string& out, const HTMLAttr& a, bool last, bool closing_slash) {
    const std::string& v = a.value;
    HTMLQuote q = a.quote;
    // A bare value that would not read back the same is written in double quotes.
    if (q == HTML_QUOTE_BARE) {
        bool unsafe = v.empty() ? (!last || closing_slash) : (v[0] == '"' || v[0] == '\'');
        for (char c : v)
            if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r' || c == '>') unsafe = true;
        if (unsafe) q = HTML_QUOTE_DOUBLE;
    }
    if (q == HTML_QUOTE_BARE) {
        out += v;
        return true;
    }
    char quote = q == HTML_QUOTE_DOUBLE ? '"' : '\'';
    out += quote;
    for (char c : v) {
        if (c == quote)
            out += q == HTML_QUOTE_DOUBLE ? "&quot;" : "&#39;";
        else
            out += c;
    }
    out += quote;
    return false;
}

void put_start_tag(std::string& out, const HTMLBlock* b) {
    out += '<';
    out += name_of(b);
    bool ends_bare = false; // the tag so far ends with a bare value
    for (size_t i = 0; i < b->attrs.size(); ++i) {
        const HTMLAttr& a = b->attrs[i];
        // A name that begins with "=" after a name without value would read back as that value;
        // "/" separates the two as well as a space and keeps them apart.
        bool glued = !a.name.empty() && a.name[0] == '=' && i > 0 && !b->attrs[i - 1].has_value;
        out += glued ? '/' : ' ';
        out += a.name;
        ends_bare = false;
        if (!a.has_value) continue;
        out += '=';
        ends_bare = put_value(out, a, i + 1 == b->attrs.size(), b->self_closed);
    }
    if (b->self_closed) {
        // After a bare value the slash would join the value.
        out += ends_bare ? " /" : "/";
    }
    out += '>';
    if (b->break_after_start) out += '\n';
}

// P's end tag is left out, as pages usually do, unless the page wrote it or what follows would
// otherwise land inside the paragraph.
bool writes_end_tag(const HTMLBlock* b) {
    if (b->self_closed || element_has(b->element, EL_VOID) || b->element == HTML_PLAINTEXT) return false;
    if (b->element != HTML_P || b->end_tag_seen) return true;
    const HTMLBlock* next = b->next_sibling;
    return next && !(next->kind == HTML_BLOCK_ELEMENT && start_closes(next->element, HTML_P));
}

void open_block(std::string& out, const HTMLBlock* b) {
    switch (b->kind) {
    case HTML_BLOCK_ELEMENT:
        put_start_tag(out, b);
        break;
    case HTML_BLOCK_TEXT:
        if (b->verbatim)
            out += b->text;
        else
            put_plain_text(out, b->text);
        break;
    case HTML_BLOCK_COMMENT: {
        out += "<!--";
        // A comment ends at the first "-->"; one made by a program must not end early.
        std::string_view t = b->text;
        for (size_t p; (p = t.find("-->")) != std::string_view::npos; t.remove_prefix(p + 3)) {
            out.append(t.substr(0, p));
            out += "-- >";
        }
        out.append(t);
        out += " -->\n";
        break;
    }
    case HTML_BLOCK_DOCTYPE:
        out += "<!DOCTYPE ";
        out += b->text;
        out += ">\n";
        break;
    case HTML_BLOCK_ROOT:
        break;
    }
}

void close_block(std::string& out, const HTMLBlock* b, int pre_around) {
    if (b->kind != HTML_BLOCK_ELEMENT || !writes_end_tag(b)) return;
    out += "</";
    out += name_of(b);
    out += '>';
    if (b->break_after_end && pre_around == 0) out += '\n';
}

// Visits a block and everything below it in page order without recursion (a page may nest elements
// thousands deep): open(b) before its children, close(b) after them.
template <class Open, class Close>
void walk(const HTMLBlock* top, Open open, Close close) {
    const HTMLBlock* b = top;
    for (;;) {
        open(b);
        bool container = b->kind == HTML_BLOCK_ELEMENT || b->kind == HTML_BLOCK_ROOT;
        if (container && b->first_child) {
            b = b->first_child;
            continue;
        }
        for (;;) {
            close(b);
            if (b == top) return;
            if (b->next_sibling) {
                b = b->next_sibling;
                break;
            }
            b = b->parent;
            if (!b) return;
        }
    }
}

bool is_pre(const HTMLBlock* b) {
    return b->kind == HTML_BLOCK_ELEMENT && b->element == HTML_PRE;
}

void put_quoted(std::string& out, std::string_view t) {
    out += '"';
    for (char c : t) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

std::string escape_text(std::string_view text) {
    std::string out;
    put_plain_text(out, text);
    return out;
}

std::string escape_double_quoted(std::string_view value) {
    std::string out;
    HTMLAttr a;
    a.value = value;
    a.has_value = true;
    a.quote = HTML_QUOTE_DOUBLE;
    put_value(out, a, true, false);
    return out.substr(1, out.size() - 2);
}

std::string dump_tree(const HTMLBlock* top) {
    std::string out;
    if (!top) return out;
    int pre = 0; // PRE elements around the block being written
    for (const HTMLBlock* p = top->parent; p; p = p->parent)
        if (is_pre(p)) ++pre;
    // PLAINTEXT and an unfinished tag run to the end of the page: nothing written after them, end
    // tags included, could read back as anything but their text.
    bool in_plaintext = false;
    walk(
        top,
        [&](const HTMLBlock* b) {
            if (in_plaintext && b->kind != HTML_BLOCK_TEXT) return;
            open_block(out, b);
            if (is_pre(b)) ++pre;
            if ((b->kind == HTML_BLOCK_ELEMENT && b->element == HTML_PLAINTEXT) || b->runs_to_end)
                in_plaintext = true;
        },
        [&](const HTMLBlock* b) {
            if (is_pre(b)) --pre;
            if (!in_plaintext) close_block(out, b, pre);
        });
    return out;
}

std::string outline(const HTMLBlock* top) {
    std::string out;
    if (!top) return out;
    auto open = [&](const HTMLBlock* b) {
        if (b->kind == HTML_BLOCK_ROOT) return;
        if (!out.empty()) out += ' ';
        switch (b->kind) {
        case HTML_BLOCK_TEXT:
            put_quoted(out, b->text);
            return;
        case HTML_BLOCK_COMMENT:
            out += '#';
            put_quoted(out, b->text);
            return;
        case HTML_BLOCK_DOCTYPE:
            out += '!';
            put_quoted(out, b->text);
            return;
        default:
            break;
        }
        out += '(';
        out += name_of(b);
        if (b->self_closed) out += '/';
        if (b->break_after_start) out += '+';
        for (const HTMLAttr& a : b->attrs) {
            out += ' ';
            out += a.name;
            if (!a.has_value) continue;
            out += '=';
            if (a.quote == HTML_QUOTE_DOUBLE) {
                put_quoted(out, a.value);
            } else if (a.quote == HTML_QUOTE_SINGLE) {
                out += '\'';
                out += a.value;
                out += '\'';
            } else {
                out += a.value;
            }
        }
    };
    auto close = [&](const HTMLBlock* b) {
        if (b->kind != HTML_BLOCK_ELEMENT) return;
        out += ')';
        if (b->break_after_end) out += '+';
    };
    walk(top, open, close);
    return out;
}

} // namespace portico::parser

int HTMLDumpTree(FILE* file, const HTMLBlock* block) {
    if (!file) return -1;
    std::string out = portico::parser::dump_tree(block);
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) return -1;
    return std::fflush(file) == 0 ? 0 : -1;
}
