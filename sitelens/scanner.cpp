// scanner.cpp -- walking a parsed document for its links; reading an image map's URLs.
#include "scanner.h"

#include "linkurl.h"
#include "parser.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace portico::sitelens {

namespace reg = portico::registry;

namespace {

// The label length limit that display_text applies.
constexpr size_t MAX_LABEL = 1024; // characters of a label kept

// The parser calls its error handler without a context; the scan in progress on this thread
// collects the complaints.
thread_local std::vector<Diagnostic>* current_diagnostics = nullptr;

// Appends each complaint to the current scan's list, turning a null message into "". With no scan
// in progress the complaint is dropped.
int collect_error(const HTMLError* error) {
    if (current_diagnostics && error)
        current_diagnostics->push_back({error->line, error->type, error->message ? error->message : ""});
    return 1;
}

// Lets File close its stream on every return path of scan_document.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Missing and empty attributes both give "". has_attribute tells them apart, so an empty href
// still yields a link.
std::string attribute(const HTMLBlock* block, const char* name) {
    const char* value = HTMLGetAttr(block, name);
    return value ? portico::parser::decode_references(value) : std::string();
}

bool has_attribute(const HTMLBlock* block, const char* name) {
    return HTMLGetAttr(block, name) != nullptr;
}

// All text below a block, joined; iterative, and no longer than a label is kept.
std::string text_below(const HTMLBlock* top) {
    std::string out;
    const HTMLBlock* b = top->first_child;
    // Raw text is gathered up to four labels' worth, because decoding and collapsing blanks in
    // display_text shorten it. The check runs before each block, so one text block may go past the
    // limit.
    while (b && out.size() < MAX_LABEL * 4) {
        if (b->kind == HTML_BLOCK_TEXT) out += b->text;
        if (b->first_child) {
            b = b->first_child;
            continue;
        }
        // A block with no children climbs until an ancestor below top has a next sibling; reaching
        // top ends the walk.
        while (b && b != top && !b->next_sibling)
            b = b->parent;
        if (!b || b == top) break;
        b = b->next_sibling;
    }
    return out;
}

// Only elements produce links. visit never stops the walk from descending, so nested elements are
// each visited too.
void visit(const HTMLBlock* b, DocumentScan& scan) {
    if (b->kind != HTML_BLOCK_ELEMENT) return;
    switch (b->element) {
    case HTML_A:
        if (has_attribute(b, "href"))
            scan.links.push_back({attribute(b, "href"), display_text(text_below(b)), {}, 0});
        return;
    case HTML_BASE:
        // A base element is recorded as a link with no label and its last member set to true.
        if (has_attribute(b, "href")) scan.links.push_back({attribute(b, "href"), {}, {}, 0, true});
        return;
    case HTML_FORM: {
        if (!has_attribute(b, "action")) return;
        // The label is the value of the first submit input that is a direct child of the form;
        // submit inputs nested deeper are not looked for. The method attribute is stored with the
        // link.
        std::string label;
        for (const HTMLBlock* c = b->first_child; c; c = c->next_sibling)
            if (c->kind == HTML_BLOCK_ELEMENT && c->element == HTML_INPUT &&
                equals_nocase(attribute(c, "type"), "submit")) {
                label = display_text(attribute(c, "value"));
                break;
            }
        scan.links.push_back({attribute(b, "action"), label, attribute(b, "method"), 0});
        return;
    }
    case HTML_IMG:
    case HTML_IMAGE:
        // An image is always Inlined, and ISMAP adds Mapped.
        if (has_attribute(b, "src"))
            scan.links.push_back({attribute(b, "src"),
                                  display_text(attribute(b, "alt")),
                                  {},
                                  has_attribute(b, "ISMAP") ? FLAG_MAPPED | FLAG_INLINED : FLAG_INLINED});
        return;
    case HTML_INPUT:
        // An image input is Mapped but not Inlined, and is labelled by its value.
        if (equals_nocase(attribute(b, "type"), "image") && has_attribute(b, "src"))
            scan.links.push_back({attribute(b, "src"), display_text(attribute(b, "value")), {}, FLAG_MAPPED});
        return;
    case HTML_TITLE:
        // A later title element replaces an earlier one.
        scan.title = display_text(text_below(b));
        return;
    default:
        // Any other element with an href, such as link or area, becomes a link labelled by its
        // role attribute.
        if (has_attribute(b, "href"))
            scan.links.push_back({attribute(b, "href"), display_text(attribute(b, "role")), {}, 0});
        return;
    }
}

// Depth first, parents before children, without recursion.
void walk(const HTMLBlock* root, DocumentScan& scan) {
    // The root itself is not visited. The traversal is the same as text_below's but has no length
    // limit.
    const HTMLBlock* b = root->first_child;
    while (b) {
        visit(b, scan);
        if (b->first_child) {
            b = b->first_child;
            continue;
        }
        while (b && b != root && !b->next_sibling)
            b = b->parent;
        if (!b || b == root) break;
        b = b->next_sibling;
    }
}

} // namespace

// Decodes references, then turns each run of white space and control characters into one space and
// drops leading and trailing ones, so "  Hello\n\t world " gives "Hello world". Copying stops once
// the result reaches MAX_LABEL characters.
std::string display_text(std::string_view text) {
    std::string decoded = portico::parser::decode_references(text);
    std::string out;
    bool blank = false;
    for (char c : decoded) {
        auto u = static_cast<unsigned char>(c);
        if (std::isspace(u) || u < 0x20 || u == 0x7F) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
        if (out.size() >= MAX_LABEL) break;
    }
    return out;
}

DocumentScan scan_document(const std::string& path) {
    DocumentScan scan;
    struct stat st {};
    // A missing path or a non-regular file leaves opened false and returns no links.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return scan;
    File file(std::fopen(path.c_str(), "r"));
    if (!file) return scan;
    scan.opened = true;

    // A document beyond the limit is parsed from a copy of its first part.
    std::string head;
    // Declared after head so it is closed before the buffer it reads from is freed.
    File source;
    if (st.st_size > MAX_DOCUMENT_BYTES) {
        head.resize(size_t(MAX_DOCUMENT_BYTES));
        // Shrinks the buffer to what was actually read, in case the file became shorter after
        // stat.
        head.resize(std::fread(head.data(), 1, head.size(), file.get()));
        source.reset(fmemopen(head.data(), head.size(), "r"));
        scan.diagnostics.push_back(
            {0, 'W', "The document is larger than 32 MB; only its beginning was read"});
        // If the memory stream cannot be opened, the scan returns as opened with only the size
        // warning.
        if (!source) return scan;
    }

    // The collector pointer is set before the handler is installed and cleared after the previous
    // handler is restored, so no complaint reaches this scan's list after it is returned.
    current_diagnostics = &scan.diagnostics;
    HTMLErrorHandler previous = HTMLSetErrorHand(collect_error);
    HTMLParseBegin();
    HTMLParseDo(source ? source.get() : file.get());
    portico::parser::Tree tree(HTMLParseEnd());
    HTMLSetErrorHand(previous);
    current_diagnostics = nullptr;
    // A parse that yields no tree leaves the scan with its diagnostics but with no links or title.
    if (tree) walk(tree.get(), scan);
    return scan;
}

ImageMapScan read_image_map(const reg::Key& server_key, std::string_view name) {
    ImageMapScan map;
    reg::Key key;
    // A name containing "\" would reach a deeper key, so it is refused. A key that cannot be
    // opened leaves defined false.
    if (name.empty() || name.find('\\') != std::string_view::npos) return map;
    if (reg::open_key(server_key, std::string("ImageMaps\\") + std::string(name), key) != reg::ERROR_SUCCESS)
        return map;
    map.defined = true;

    auto text = [&](std::string_view value) -> std::optional<std::string> {
        std::string data;
        if (reg::query_string(key, value, data) != reg::ERROR_SUCCESS) return std::nullopt;
        // Data is cut at its first NUL so a terminator stored with a registry string is not kept
        // in the text.
        if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
        return data;
    };
    // The default URL, when present and non-empty, becomes the first link, described by
    // DefaultDesc.
    if (auto def = text("Default"); def && !def->empty())
        map.links.push_back({*def, display_text(text("DefaultDesc").value_or("")), {}, 0});
    std::string value_name, data;
    uint32_t type = 0;
    // Enumeration stops at the first index that fails. Only values whose name starts with a digit
    // are shapes, and each shape's description is the value "D" followed by its name.
    for (uint32_t i = 0; reg::enum_value(key, i, value_name, type, data) == reg::ERROR_SUCCESS; ++i) {
        if (value_name.empty() || !std::isdigit(static_cast<unsigned char>(value_name[0]))) continue;
        if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
        // The shape's URL is the second white-space-separated field of its text.
        std::string_view shape = data;
        auto skip_blanks = [&] {
            while (!shape.empty() && std::isspace(static_cast<unsigned char>(shape.front())))
                shape.remove_prefix(1);
        };
        auto skip_word = [&] {
            while (!shape.empty() && !std::isspace(static_cast<unsigned char>(shape.front())))
                shape.remove_prefix(1);
        };
        skip_blanks();
        skip_word();
        skip_blanks();
        std::string_view url = shape;
        skip_word();
        url = url.substr(0, url.size() - shape.size());
        if (url.empty()) continue;
        map.links.push_back({std::string(url), display_text(text("D" + value_name).value_or("")), {}, 0});
    }
    // The map's image URL is read last and is "" when the value is absent.
    map.image = text("Image").value_or("");
    return map;
}

} // namespace portico::sitelens
