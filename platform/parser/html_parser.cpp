// html_parser.cpp -- reads a page into a block tree: the tag scanner and the tree builder in one pass.
//
// The page is scanned once from left to right. Text between tags becomes text runs holding the page's
// own bytes; tags open and close elements on a stack whose bottom is the root. The builder never
// invents elements: it only closes open ones, where an end tag or a start tag shows they have ended.
// A line break right after a start tag, an end tag, a comment or a declaration is taken as that
// block's layout mark instead of text, so that the writer puts it back where it stood.
#include "html_parser.h"

#include "elements.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace portico::parser {
namespace {

// Deeper elements are kept at this depth, so that recursive walks of the tree stay bounded.
constexpr size_t kMaxDepth = 512;
// Searches down the stack for an element to close look at most this many open elements, so that a
// hostile page cannot make each tag cost a walk over thousands.
constexpr size_t kSearchLimit = 256;
// A hostile page could make millions of complaints; the handler hears this many.
constexpr int kMaxReports = 500;

inline bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
}
inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Tag {
    std::string_view name;
    int element = HTML_UNKNOWN;
    std::vector<HTMLAttr> attrs;
    bool self_closing = false;
    size_t end = 0; // position after ">"
};

class Builder {
  public:
    Builder(std::string_view page, HTMLErrorHandler handler) : s_(page), handler_(handler) {
        doc_ = std::make_unique<Document>();
        stack_.push_back(doc_->root());
        last_.push_back(nullptr);
    }

    std::unique_ptr<Document> run();

  private:
    // Scanning.
    size_t markup(size_t at);
    size_t start_tag(size_t at);
    size_t end_tag(size_t at);
    size_t comment(size_t at);
    size_t declaration(size_t at);
    size_t as_text_to(size_t at, char terminator, const char* what);
    bool scan_tag(size_t at, size_t name_start, Tag& tag);
    size_t raw_content(size_t from, const Tag& tag);
    size_t take_line_break(size_t at, bool& mark);
    size_t after_dropped_tag(size_t at);
    size_t skip_line_break(size_t at);
    size_t unfinished_to_end(size_t at);

    // Tree building.
    void text(size_t from, size_t to);
    HTMLBlock* append(HTMLBlockKind kind, int element);
    HTMLBlock* open_element(Tag& tag, size_t at);
    void close_to(size_t index, size_t at, bool quiet_target);
    HTMLBlock* close_by_end_tag(int element, std::string_view name, size_t at);
    size_t insertion_level() const { return std::min(stack_.size(), kMaxDepth) - 1; }
    size_t search_floor() const { return stack_.size() > kSearchLimit ? stack_.size() - kSearchLimit : 0; }
    int& open_count(int element) { return open_count_[element < 0 ? HTML_ELEMENT_COUNT : element]; }
    void push(HTMLBlock* b);
    void pop();

    // Complaints.
    int line_at(size_t pos);
    void report(size_t pos, char type, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    bool listening() const { return handler_ && reports_ <= kMaxReports; }
    static std::string shown(std::string_view name);

    std::string_view s_;
    HTMLErrorHandler handler_;
    std::unique_ptr<Document> doc_;
    std::vector<HTMLBlock*> stack_; // open elements; [0] is the root
    std::vector<HTMLBlock*> last_;  // last child of each open element
    int pre_open_ = 0;              // PRE elements on the stack
    std::vector<int> open_count_ = std::vector<int>(HTML_ELEMENT_COUNT + 1); // per number; [last] unknown
    // The mark of the tag just read when no line break followed it. A dropped end tag passes a line
    // break after it on to that tag: the page written back will have the two side by side.
    bool* open_mark_ = nullptr;
    bool depth_reported_ = false;
    int reports_ = 0;
    int line_ = 1;
    size_t line_pos_ = 0; // line_ counts the line breaks before this position
};

std::unique_ptr<Document> Builder::run() {
    const size_t n = s_.size();
    size_t p = 0;
    while (p < n) {
        const void* lt = std::memchr(s_.data() + p, '<', n - p);
        size_t q = lt ? static_cast<size_t>(static_cast<const char*>(lt) - s_.data()) : n;
        if (q > p) text(p, q);
        if (q == n) break;
        p = markup(q);
    }
    if (stack_.size() > 1) close_to(1, n, false);
    return std::move(doc_);
}

// ---- complaints ---------------------------------------------------------------------------------

int Builder::line_at(size_t pos) {
    if (pos > s_.size()) pos = s_.size();
    if (pos > line_pos_) {
        line_ += static_cast<int>(std::count(s_.begin() + line_pos_, s_.begin() + pos, '\n'));
        line_pos_ = pos;
    }
    return line_;
}

void Builder::report(size_t pos, char type, const char* fmt, ...) {
    if (!handler_ || reports_ > kMaxReports) return;
    char message[256];
    if (++reports_ > kMaxReports) {
        std::snprintf(message, sizeof message, "Too many problems; the rest of the page is not checked");
    } else {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(message, sizeof message, fmt, ap);
        va_end(ap);
    }
    HTMLError e{line_at(pos), type, message};
    handler_(&e);
}

// A tag name as shown in a message: at most 40 bytes, control characters as '?'.
std::string Builder::shown(std::string_view name) {
    std::string out(name.substr(0, 40));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// ---- tree building ------------------------------------------------------------------------------

HTMLBlock* Builder::append(HTMLBlockKind kind, int element) {
    open_mark_ = nullptr;
    size_t level = insertion_level();
    HTMLBlock* parent = stack_[level];
    HTMLBlock* b = doc_->make(kind, element);
    b->parent = parent;
    if (last_[level])
        last_[level]->next_sibling = b;
    else
        parent->first_child = b;
    last_[level] = b;
    return b;
}

void Builder::text(size_t from, size_t to) {
    std::string_view run = s_.substr(from, to - from);
    for (size_t i = 0; i < run.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(run[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r' && c != '\f') || c == 0x7f)
            report(from + i, 'W', c == 0 ? "NUL character in text" : "Control character 0x%02X in text", c);
    }
    open_mark_ = nullptr;
    HTMLBlock* last = last_[insertion_level()];
    if (last && last->kind == HTML_BLOCK_TEXT && last->verbatim) {
        // A dropped tag between two runs leaves one run. A "<" that ended the first run was text;
        // next to the second run it would start a tag, so it becomes the reference it stands for.
        char next = run.empty() ? '\0' : run[0];
        if (!last->text.empty() && last->text.back() == '<' &&
            (is_alpha(next) || next == '/' || next == '!' || next == '?')) {
            last->text.pop_back();
            last->text += "&lt;";
        }
        last->text.append(run);
        return;
    }
    HTMLBlock* b = append(HTML_BLOCK_TEXT, HTML_TEXT);
    b->text.assign(run);
    b->verbatim = true;
}

// Closes the open elements above stack_[index] and that one; complains about those whose end tag
// may not be left out (but not about the target itself when quiet_target).
void Builder::close_to(size_t index, size_t at, bool quiet_target) {
    while (stack_.size() > index) {
        HTMLBlock* b = stack_.back();
        bool is_target = stack_.size() - 1 == index;
        if (listening() && !element_has(b->element, EL_OPTIONAL_END) && !(is_target && quiet_target))
            report(at, 'E', "Missing end tag </%s>",
                   shown(b->element == HTML_UNKNOWN ? b->name : _ElementToName(b->element)).c_str());
        pop();
    }
}

void Builder::push(HTMLBlock* b) {
    stack_.push_back(b);
    last_.push_back(nullptr);
    ++open_count(b->element);
    if (b->element == HTML_PRE) ++pre_open_;
}

void Builder::pop() {
    HTMLBlock* b = stack_.back();
    --open_count(b->element);
    if (b->element == HTML_PRE) --pre_open_;
    stack_.pop_back();
    last_.pop_back();
}

HTMLBlock* Builder::open_element(Tag& tag, size_t at) {
    const int el = tag.element;

    // An anchor never holds another: the open one ends where the next begins.
    if (el == HTML_A && open_count(HTML_A) > 0) {
        for (size_t k = stack_.size() - 1; k > search_floor() && k > 0; --k) {
            int open = stack_[k]->element;
            if (open == HTML_A) {
                report(at, 'W', "<%s> inside an open anchor ends that anchor", shown(tag.name).c_str());
                close_to(k, at, true);
                break;
            }
            if (element_has(open, EL_SCOPE)) break;
        }
    }

    // Elements whose end tag may be left out end where a start tag shows they must.
    size_t target = 0;
    for (size_t k = stack_.size() - 1; k > search_floor() && k > 0; --k) {
        int open = stack_[k]->element;
        bool closes = start_closes(el, open);
        if (closes) target = k;
        if (!element_has(open, EL_OPTIONAL_END) || (element_has(open, EL_SCOPE) && !closes)) break;
    }
    if (target) close_to(target, at, true);

    HTMLBlock* b = append(HTML_BLOCK_ELEMENT, el);
    if (el == HTML_UNKNOWN) b->name.assign(tag.name);
    b->attrs = std::move(tag.attrs);

    bool unknown_closed = el == HTML_UNKNOWN && tag.self_closing;
    if (unknown_closed) b->self_closed = true;
    if (element_has(el, EL_VOID) || unknown_closed) return b;

    if (stack_.size() >= kMaxDepth && !depth_reported_) {
        depth_reported_ = true;
        report(at, 'E', "Elements nested deeper than %zu levels are kept at that depth", kMaxDepth);
    }
    push(b);
    return b;
}

// Closes the innermost open element of that number (or name, for unknown ones) and returns it; nullptr
// when none is open within reach: such an end tag is stray.
HTMLBlock* Builder::close_by_end_tag(int element, std::string_view name, size_t at) {
    const bool reaches_all = element == HTML_HTML || element == HTML_BODY;
    // The end of a table, a row or a row group also ends the cells inside it.
    const bool table_part = element == HTML_TABLE || element == HTML_TR || element == HTML_TBODY ||
                            element == HTML_THEAD || element == HTML_TFOOT;
    if (open_count(element) == 0) return nullptr;
    const size_t floor = reaches_all ? 0 : search_floor();
    for (size_t k = stack_.size() - 1; k > floor && k > 0; --k) {
        HTMLBlock* b = stack_[k];
        bool match = element == HTML_UNKNOWN ? (b->element == HTML_UNKNOWN && equal_nocase(b->name, name))
                                             : b->element == element;
        if (match) {
            close_to(k + 1, at, false);
            b->end_tag_seen = true;
            pop();
            return b;
        }
        bool cell = b->element == HTML_TD || b->element == HTML_TH || b->element == HTML_CAPTION;
        if (!reaches_all && !(table_part && cell) && element_has(b->element, EL_SCOPE)) return nullptr;
    }
    return nullptr;
}

// ---- scanning -----------------------------------------------------------------------------------

size_t Builder::take_line_break(size_t at, bool& mark) {
    if (at < s_.size() && s_[at] == '\n') {
        mark = true;
        open_mark_ = nullptr;
        return at + 1;
    }
    open_mark_ = &mark;
    return at;
}

// The writer ends every comment and declaration with a line break; one after them is theirs.
size_t Builder::skip_line_break(size_t at) {
    open_mark_ = nullptr;
    return at < s_.size() && s_[at] == '\n' ? at + 1 : at;
}

// After a dropped tag: a line break that now follows the previous tag is that tag's.
size_t Builder::after_dropped_tag(size_t at) {
    if (open_mark_ && at < s_.size() && s_[at] == '\n') {
        *open_mark_ = true;
        open_mark_ = nullptr;
        return at + 1;
    }
    return at;
}

size_t Builder::markup(size_t at) {
    const size_t n = s_.size();
    char c = at + 1 < n ? s_[at + 1] : '\0';
    if (is_alpha(c)) return start_tag(at);
    if (c == '/') {
        char d = at + 2 < n ? s_[at + 2] : '\0';
        if (is_alpha(d)) return end_tag(at);
        if (d == '>') {
            report(at, 'E', "Empty end tag </> ignored");
            return after_dropped_tag(at + 3);
        }
        return as_text_to(at, '>', "Malformed end tag kept as text");
    }
    if (c == '!') {
        if (s_.compare(at, 4, "<!--") == 0) return comment(at);
        if (n - at >= 9 && equal_nocase(s_.substr(at + 2, 7), "DOCTYPE")) return declaration(at);
        return as_text_to(at, '>', "Markup declaration kept as text");
    }
    if (c == '?') return as_text_to(at, '>', "Processing instruction kept as text");
    report(at, 'W', "Unescaped '<' in text");
    text(at, at + 1);
    return at + 1;
}

// Keeps a construct the tree has no block for as text, up to and including the terminator.
size_t Builder::as_text_to(size_t at, char terminator, const char* what) {
    report(at, 'W', "%s", what);
    size_t e = s_.find(terminator, at + 1);
    if (e == std::string_view::npos) return unfinished_to_end(at);
    text(at, e + 1);
    return e + 1;
}

// An unfinished tag runs to the end of the page. It is kept as text, marked so that the writer puts
// nothing (no end tag) after it: written back, the page ends the same way.
size_t Builder::unfinished_to_end(size_t at) {
    text(at, s_.size());
    last_[insertion_level()]->runs_to_end = true;
    return s_.size();
}

// Reads a tag's name and attributes from `name_start`; false when the page ends inside the tag.
bool Builder::scan_tag(size_t at, size_t name_start, Tag& tag) {
    const size_t n = s_.size();
    size_t i = name_start;
    while (i < n && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>')
        ++i;
    tag.name = s_.substr(name_start, i - name_start);
    for (;;) {
        while (i < n && (is_space(s_[i]) || s_[i] == '/')) {
            if (s_[i] == '/' && i + 1 < n && s_[i + 1] == '>') tag.self_closing = true;
            ++i;
        }
        if (i >= n) return false;
        if (s_[i] == '>') {
            tag.end = i + 1;
            return true;
        }
        tag.self_closing = false;
        size_t a = i++; // the first character may be anything, '=' included
        while (i < n && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=')
            ++i;
        HTMLAttr attr;
        attr.name.assign(s_.substr(a, i - a));
        size_t j = i;
        while (j < n && is_space(s_[j]))
            ++j;
        if (j < n && s_[j] == '=') {
            i = j + 1;
            while (i < n && is_space(s_[i]))
                ++i;
            if (i >= n) return false;
            attr.has_value = true;
            char q = s_[i];
            if (q == '"' || q == '\'') {
                size_t close = s_.find(q, i + 1);
                if (close == std::string_view::npos) return false;
                attr.value.assign(s_.substr(i + 1, close - i - 1));
                attr.quote = q == '"' ? HTML_QUOTE_DOUBLE : HTML_QUOTE_SINGLE;
                i = close + 1;
            } else {
                size_t v = i;
                while (i < n && !is_space(s_[i]) && s_[i] != '>')
                    ++i;
                attr.value.assign(s_.substr(v, i - v));
            }
        }
        if (listening() && tag.attrs.size() < 32) {
            for (const HTMLAttr& other : tag.attrs)
                if (equal_nocase(other.name, attr.name)) {
                    report(at, 'W', "Attribute %s given twice in <%s>", shown(attr.name).c_str(),
                           shown(tag.name).c_str());
                    break;
                }
        }
        tag.attrs.push_back(std::move(attr));
    }
}

size_t Builder::start_tag(size_t at) {
    Tag tag;
    if (!scan_tag(at, at + 1, tag)) {
        report(at, 'E', "Tag <%s> not ended by '>'; kept as text", shown(tag.name).c_str());
        return unfinished_to_end(at);
    }
    tag.element = element_number(tag.name);
    HTMLBlock* b = open_element(tag, at);
    size_t p = take_line_break(tag.end, b->break_after_start);
    if (element_has(tag.element, EL_RAWTEXT)) return raw_content(p, tag);
    return p;
}

// The content of SCRIPT, STYLE, TITLE, TEXTAREA, XMP and PLAINTEXT is text up to the matching end tag.
size_t Builder::raw_content(size_t from, const Tag& tag) {
    const size_t n = s_.size();
    size_t end = n;
    if (!element_has(tag.element, EL_TO_EOF)) {
        const size_t len = tag.name.size();
        for (size_t i = s_.find("</", from); i != std::string_view::npos; i = s_.find("</", i + 2)) {
            if (i + 2 + len > n || !equal_nocase(s_.substr(i + 2, len), tag.name)) continue;
            if (i + 2 + len == n || is_space(s_[i + 2 + len]) || s_[i + 2 + len] == '/' ||
                s_[i + 2 + len] == '>') {
                end = i;
                break;
            }
        }
        if (end == n)
            report(from, 'E', "Content of <%s> not ended by </%s>", _ElementToName(tag.element),
                   _ElementToName(tag.element));
    }
    if (end > from) text(from, end);
    if (end == n) {
        close_to(stack_.size() - 1, n, true); // already reported
        return n;
    }
    return end_tag(end);
}

size_t Builder::end_tag(size_t at) {
    const size_t n = s_.size();
    size_t i = at + 2;
    while (i < n && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>')
        ++i;
    std::string_view name = s_.substr(at + 2, i - at - 2);
    // Attributes on an end tag mean nothing; skip to '>' (honouring quotes like a start tag does).
    Tag ignored;
    if (!scan_tag(at, i, ignored)) {
        report(at, 'E', "End tag </%s> not ended by '>'; kept as text", shown(name).c_str());
        return unfinished_to_end(at);
    }
    if (!ignored.attrs.empty()) report(at, 'W', "Attributes in end tag </%s> ignored", shown(name).c_str());
    size_t p = ignored.end;
    int el = element_number(name);
    if (el == HTML_BR) {
        // Browsers read </br> as <br>; so does the tree.
        report(at, 'E', "End tag </%s> read as <BR>", shown(name).c_str());
        Tag br;
        br.name = name;
        br.element = HTML_BR;
        HTMLBlock* b = open_element(br, at);
        return take_line_break(p, b->break_after_start);
    }
    HTMLBlock* closed = element_has(el, EL_VOID) ? nullptr : close_by_end_tag(el, name, at);
    if (!closed) {
        report(at, 'E', "Unexpected end tag </%s> ignored", shown(name).c_str());
        return after_dropped_tag(p);
    }
    // Inside PRE a line break is the text's own, not layout.
    if (pre_open_ == 0) return take_line_break(p, closed->break_after_end);
    open_mark_ = nullptr;
    return p;
}

size_t Builder::comment(size_t at) {
    const size_t n = s_.size();
    size_t body = at + 4, end, next;
    if (body < n && s_[body] == '>') { // <!--> is an empty comment
        end = body;
        next = body + 1;
    } else if (s_.compare(body, 2, "->") == 0) { // and so is <!--->
        end = body;
        next = body + 2;
    } else {
        size_t e = s_.find("-->", body);
        if (e == std::string_view::npos) {
            report(at, 'E', "Comment not ended by \"-->\"");
            end = next = n;
        } else {
            end = e;
            next = e + 3;
        }
    }
    HTMLBlock* b = append(HTML_BLOCK_COMMENT, HTML_COMMENT);
    std::string_view t = s_.substr(body, end - body);
    if (!t.empty() && t.back() == ' ') t.remove_suffix(1); // the writer puts it back before "-->"
    b->text.assign(t);
    return skip_line_break(next);
}

size_t Builder::declaration(size_t at) {
    const size_t n = s_.size();
    size_t i = at + 9;
    while (i < n && is_space(s_[i]))
        ++i;
    size_t e = s_.find('>', i);
    HTMLBlock* b = append(HTML_BLOCK_DOCTYPE, HTML_DECL);
    if (e == std::string_view::npos) {
        report(at, 'E', "Document type declaration not ended by '>'");
        b->text.assign(s_.substr(i));
        return n;
    }
    b->text.assign(s_.substr(i, e - i));
    return skip_line_break(e + 1);
}

} // namespace

std::unique_ptr<Document> build_tree(std::string_view page, HTMLErrorHandler handler) {
    return Builder(page, handler).run();
}

std::string normalize_line_ends(std::string_view page) {
    std::string out;
    out.reserve(page.size());
    size_t p = 0;
    for (size_t cr; (cr = page.find('\r', p)) != std::string_view::npos; p = cr + 1) {
        out.append(page.substr(p, cr - p));
        out += '\n';
        if (cr + 1 < page.size() && page[cr + 1] == '\n') ++cr;
    }
    out.append(page.substr(p));
    return out;
}

Tree parse(std::string_view page, HTMLErrorHandler handler) {
    std::string text = normalize_line_ends(page);
    return Tree(build_tree(text, handler).release()->root());
}

} // namespace portico::parser
