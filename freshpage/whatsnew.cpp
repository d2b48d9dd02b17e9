// whatsnew.cpp -- reading, writing and rebuilding the What's New page.
#include "whatsnew.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace portico::freshpage {

namespace {

bool is_element(const HTMLBlock* b, int element) {
    return b && b->kind == HTML_BLOCK_ELEMENT && b->element == element;
}

// Only direct children are checked, and a null parent yields nullptr, which locate_section relies
// on when a page has no HTML element.
HTMLBlock* first_child_element(HTMLBlock* parent, int element) {
    for (HTMLBlock* b = parent ? parent->first_child : nullptr; b; b = b->next_sibling)
        if (is_element(b, element)) return b;
    return nullptr;
}

// The first element of that number below `top` (depth first), not counting `top` itself.
HTMLBlock* find_below(HTMLBlock* top, int element) {
    // top must not be null; the search is preorder, so a child's whole subtree is searched before
    // its next sibling.
    for (HTMLBlock* b = top->first_child; b; b = b->next_sibling) {
        if (is_element(b, element)) return b;
        if (HTMLBlock* found = find_below(b, element)) return found;
    }
    return nullptr;
}

// All text below a block, joined.
void collect_text(const HTMLBlock* top, std::string& out) {
    // Text blocks are appended as stored and every other block is descended into, so markup is
    // dropped and its text kept.
    for (const HTMLBlock* b = top->first_child; b; b = b->next_sibling) {
        if (b->kind == HTML_BLOCK_TEXT)
            out += b->text;
        else
            collect_text(b, out);
    }
}

std::string text_of(const HTMLBlock* top) {
    std::string out;
    if (top) collect_text(top, out);
    return out;
}

// The first text run below a block that holds more than white space.
const HTMLBlock* first_text(const HTMLBlock* top) {
    for (const HTMLBlock* b = top->first_child; b; b = b->next_sibling) {
        if (b->kind == HTML_BLOCK_TEXT) {
            // Runs of white space only, such as the line breaks between tags, are skipped.
            if (b->text.find_first_not_of(" \t\r\n\f") != std::string::npos) return b;
        } else if (const HTMLBlock* found = first_text(b)) {
            return found;
        }
    }
    return nullptr;
}

bool is_marker_dl(const HTMLBlock* b) {
    if (!is_element(b, HTML_DL)) return false;
    const HTMLBlock* first = b->first_child;
    // The comment must be the DL's very first child: anything before it, even a white-space text
    // run, makes the DL an ordinary one.
    return first && first->kind == HTML_BLOCK_COMMENT &&
           std::string_view(first->text).starts_with(MARKER_PREFIX);
}

// Date, hyperlink and title of one DT.
void read_dt(HTMLBlock* dt, WhatsNewItem& item) {
    // The first STRONG in document order, which in the layout make_section writes is the date
    // before the BR.
    if (HTMLBlock* strong = find_below(dt, HTML_STRONG)) item.date = text_of(strong);
    // The anchor that carries the link; its STRONG holds the title (its own text when it has none).
    if (HTMLBlock* a = find_below(dt, HTML_A)) {
        if (const char* href = HTMLGetAttr(a, "href")) item.hyperlink = href;
        HTMLBlock* strong = find_below(a, HTML_STRONG);
        // Without an inner STRONG, the anchor's whole text becomes the title.
        item.title = text_of(strong ? strong : a);
    }
}

// Each DT opens an item, and the first DD after it supplies the description; further DDs before
// the next DT are ignored because in_item is cleared. Text and comments standing directly in the
// DL are skipped. For example, DT, DD, DD, DT gives two items, the second with an empty
// description.
std::vector<WhatsNewItem> read_items(HTMLBlock* dl) {
    std::vector<WhatsNewItem> items;
    bool in_item = false;
    for (HTMLBlock* b = dl->first_child; b; b = b->next_sibling) {
        if (is_element(b, HTML_DT)) {
            items.emplace_back();
            read_dt(b, items.back());
            in_item = true;
        } else if (is_element(b, HTML_DD)) {
            // A DD before any DT: the section is not ours to read.
            if (items.empty()) return {};
            if (in_item) {
                // Only the first non-blank text run is kept, white space and all: for "<BR>Fresh
                // <b>news</b>" the description is "Fresh ".
                if (const HTMLBlock* t = first_text(b)) items.back().description = t->text;
                in_item = false;
            }
        }
    }
    return items;
}

// The children of every anchor without HREF follow it instead, so that no named anchor wraps content.
void lift_anchor_children(HTMLBlock* top) {
    for (HTMLBlock* b = top->first_child; b; b = b->next_sibling) {
        if (b->kind != HTML_BLOCK_ELEMENT) continue;
        // Recursing first means anchors deeper down are emptied before b itself is handled.
        lift_anchor_children(b);
        if (b->element != HTML_A || HTMLGetAttr(b, "href")) continue;
        HTMLBlock* after = b;
        // Each child goes after the one moved before it, so order is kept: a(x, y) becomes a, x,
        // y.
        while (HTMLBlock* child = b->first_child) {
            HTMLInsertAfter(top, after, child);
            after = child;
        }
        // The lifted children were already walked; go on after the last of them.
        b = after;
    }
}

HTMLBlock* new_element(HTMLBlock* root, int element, bool break_after_start, bool break_after_end) {
    HTMLBlock* e = HTMLNewElement(root, element);
    e->break_after_start = break_after_start;
    e->break_after_end = break_after_end;
    return e;
}

HTMLBlock* append(HTMLBlock* parent, HTMLBlock* child) {
    HTMLAppendChild(parent, child);
    return child;
}

HTMLBlock* strong_with(HTMLBlock* root, const std::string& text) {
    HTMLBlock* strong = new_element(root, HTML_STRONG, false, true);
    append(strong, HTMLNewText(root, text.c_str()));
    return strong;
}

// The generated DL for a list of items.
HTMLBlock* make_section(HTMLBlock* root, const std::vector<WhatsNewItem>& items) {
    HTMLBlock* dl = new_element(root, HTML_DL, true, true);
    // The MARKER comment goes first, the one place is_marker_dl checks on a later load.
    append(dl, HTMLNewComment(root, MARKER));
    for (const WhatsNewItem& item : items) {
        // Each DT and DD has the shape read_dt and read_items read back: a STRONG date, a BR and
        // an anchor around a STRONG title, then description text, BR and P.
        HTMLBlock* dt = append(dl, new_element(root, HTML_DT, false, false));
        append(dt, strong_with(root, item.date));
        append(dt, new_element(root, HTML_BR, true, false));
        HTMLBlock* a = append(dt, new_element(root, HTML_A, false, true));
        HTMLSetAttr(a, "HREF", item.hyperlink.c_str(), HTML_QUOTE_DOUBLE);
        append(a, strong_with(root, item.title));
        HTMLBlock* dd = append(dl, new_element(root, HTML_DD, false, false));
        append(dd, HTMLNewText(root, item.description.c_str()));
        append(dd, new_element(root, HTML_BR, false, false));
        append(dd, new_element(root, HTML_P, false, false));
    }
    return dl;
}

std::string read_whole_file(const std::string& path, bool& missing) {
    missing = false;
    // Only a missing file counts as missing, and load turns that into a new page; any other
    // failure throws PageError.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return {};
        }
        throw PageError(path + ": " + std::strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // fstat is called again to get its errno. When it succeeded, the file is not regular, and
        // EISDIR marks that case whatever the type.
        int err = fstat(fd, &st) != 0 ? errno : EISDIR;
        ::close(fd);
        throw PageError(path + ": " +
                        (err == EISDIR ? std::string("not a regular file") : std::strerror(err)));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw PageError(path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

} // namespace

std::string date_text(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    std::ostringstream out;
    // The classic locale keeps day and month names in English whatever the user's locale; %d pads
    // the day to two digits.
    out.imbue(std::locale::classic());
    out << std::put_time(&local, "%A, %B %d, %Y");
    return out.str();
}

// A suffix test that ignores ASCII case: "a.HTM" and "a.Html" match, while "a.shtml" and "a.htmlx"
// do not.
bool is_html_path(std::string_view path) {
    auto ends = [&](std::string_view suffix) {
        if (path.size() < suffix.size()) return false;
        for (size_t i = 0; i < suffix.size(); ++i) {
            char c = path[path.size() - suffix.size() + i];
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
            if (c != suffix[i]) return false;
        }
        return true;
    };
    return ends(".htm") || ends(".html");
}

WhatsNewPage WhatsNewPage::new_page() {
    return WhatsNewPage();
}

WhatsNewPage WhatsNewPage::load(const std::string& path) {
    bool missing = false;
    std::string text = read_whole_file(path, missing);
    // A missing file is not an error: the wizard starts a new page that build later writes at this
    // path.
    if (missing) return new_page();
    return from_text(text);
}

// Where a parsed page keeps its generated section.
namespace {

struct SectionPlace {
    HTMLBlock* container = nullptr; // BODY, else HTML, else the root
    HTMLBlock* section = nullptr;   // the generated DL, when there is one
    HTMLBlock* before = nullptr;    // the block before it (nullptr: it stands first)
};

SectionPlace locate_section(HTMLBlock* root) {
    SectionPlace place;
    // BODY inside HTML; on a page without that, a BODY standing alone, then HTML itself, then the
    // page as a whole: the section goes where a reader would look for it, and nothing else moves.
    HTMLBlock* html = first_child_element(root, HTML_HTML);
    place.container = first_child_element(html, HTML_BODY);
    if (!place.container) place.container = first_child_element(root, HTML_BODY);
    if (!place.container) place.container = html;
    if (!place.container) place.container = root;
    HTMLBlock* previous = nullptr;
    // Only direct children of the container are searched, and the first marker DL wins; one nested
    // deeper, say in a DIV, is not found, so rebuild adds a fresh section.
    for (HTMLBlock* b = place.container->first_child; b; previous = b, b = b->next_sibling) {
        if (is_marker_dl(b)) {
            place.section = b;
            place.before = previous;
            break;
        }
    }
    return place;
}

} // namespace

WhatsNewPage WhatsNewPage::from_text(std::string_view text) {
    WhatsNewPage page;
    page.is_new_ = false;
    // The text is kept because rebuild parses it again; the tree parsed here serves only to read
    // the items.
    page.source_ = text;
    parser::Tree tree = parser::parse(text);
    SectionPlace place = locate_section(tree.get());
    if (place.section) {
        // has_section_ is set even when the section holds no items.
        page.has_section_ = true;
        page.items_ = read_items(place.section);
    }
    return page;
}

std::string WhatsNewPage::build(const std::vector<WhatsNewItem>& items, std::string_view server_admin) const {
    if (is_new()) return to_crlf(new_page_text(items, server_admin));
    return to_crlf(rebuild(items));
}

std::string WhatsNewPage::rebuild(const std::vector<WhatsNewItem>& items) const {
    // Parsing source_ anew means every build starts from the page as loaded, not from an earlier
    // build.
    parser::Tree tree = parser::parse(source_);
    HTMLBlock* root = tree.get();
    SectionPlace place = locate_section(root);
    HTMLBlock* before = place.before;
    if (place.section) {
        // The old section is taken out, and the new one goes back after the same block, or first
        // when before is nullptr.
        HTMLUnlink(place.section);
    } else {
        // A page without a section gets it after everything else in its container.
        before = place.container->first_child;
        // before ends as the container's last child, or nullptr for an empty container, in which
        // case heading and section go first.
        while (before && before->next_sibling)
            before = before->next_sibling;
    }
    // With no items, an existing section is removed and nothing replaces it, while a page without
    // one gets nothing added.
    if (!items.empty()) {
        HTMLBlock* dl = make_section(root, items);
        // The heading comes only with a section new to the page, so a page that had one keeps its
        // own heading.
        if (!place.section) {
            HTMLBlock* h2 = new_element(root, HTML_H2, false, true);
            append(h2, HTMLNewText(root, "What's New"));
            HTMLInsertAfter(place.container, before, h2);
            before = h2;
        }
        HTMLInsertAfter(place.container, before, dl);
    }
    lift_anchor_children(root);
    return parser::dump_tree(root);
}

std::string new_page_text(const std::vector<WhatsNewItem>& items, std::string_view server_admin) {
    using parser::escape_double_quoted;
    using parser::escape_text;
    std::string out = "<html>\n<head>\n<title>What's New Page</title>\n</head>\n<body>\n"
                      "<H1>What's New</H1>\n<dl>\n"
                      "<!-- Automatically generated by FreshPageMaker. Do Not Delete. -->\n";
    for (const WhatsNewItem& item : items) {
        out += "<dt>\n";
        out += "<strong>" + escape_text(item.date) + "</strong>\n";
        out += "<br>\n";
        out += "<A HREF =\"" + escape_double_quoted(item.hyperlink) + "\">\n";
        out += "<STRONG>" + escape_text(item.title) + "</STRONG></A>\n";
        out += "<dd>\n";
        out += "<BR>" + escape_text(item.description) + "<BR><p>\n";
    }
    out += "</dl>";
    out += "<HR>\n";
    // The mailto footer appears only when a ServerAdmin value was found; otherwise the page ends
    // after the rule.
    if (!server_admin.empty()) {
        out += "<A HREF=\"mailto:" + escape_double_quoted(server_admin) + "\">\n";
        out += "<address>" + escape_text(server_admin) + "</address>\n";
        out += "</a>";
    }
    out += "</body>\n</html>\n";
    return out;
}

std::string to_crlf(std::string_view text) {
    std::string out;
    // The extra sixteenth guesses one line break per sixteen bytes, so 1600 bytes reserve 1700.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void replace_file(const std::string& path, std::string_view bytes) {
    // A link stays a link: its target is what gets replaced.
    std::string target = path;
    struct stat st;
    // lstat sees the link itself; the write then goes to the target realpath resolves, so the
    // rename replaces that file and leaves the link in place.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) throw PageError(CANNOT_WRITE);
        target = resolved;
    }
    bool existed = stat(target.c_str(), &st) == 0;
    // A target that exists but is not a regular file, such as a directory, is refused before
    // anything is written.
    if (existed && !S_ISREG(st.st_mode)) throw PageError(CANNOT_WRITE);

    size_t slash = target.rfind('/');
    // The directory is kept for the fsync after the rename: "/a.html" gives "/", "page.html" gives
    // ".".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    // The temporary file sits next to the target, so the rename stays on one file system and swaps
    // the page in one step.
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) throw PageError(CANNOT_WRITE);
    auto fail = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
        throw PageError(CANNOT_WRITE);
    };
    // The page keeps its permissions; a new page gets the usual ones for a new file.
    mode_t mode = existed ? (st.st_mode & 07777) : [] {
        // umask can only be read by setting it, so it is set to 0 and at once restored; a mask of
        // 022 gives 0644.
        mode_t mask = umask(0);
        umask(mask);
        return mode_t(0666 & ~mask);
    }();
    if (fchmod(fd, mode) != 0) fail();
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure so the loop cannot spin.
        if (n <= 0) fail();
        done += size_t(n);
    }
    // The data reaches the disk before the rename, so a crash leaves either the old page or the
    // new one whole.
    if (fsync(fd) != 0) fail();
    // The descriptor is gone after close, so only the temporary file is removed here instead of
    // going through fail.
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw PageError(CANNOT_WRITE);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw PageError(CANNOT_WRITE);
    }
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // Failures here are not reported, since the new page is already in place.
        fsync(dfd);
        ::close(dfd);
    }
}

} // namespace portico::freshpage
