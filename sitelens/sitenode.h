// sitenode.h -- one node of a site tree: a hyperlink, what it points to and what is wrong with it.
//
// The tree owns its nodes: a parent owns its children (in document order), the root is owned by the
// SiteTree. Pointers to nodes stay valid until their parent drops its children (Refresh) or the tree
// is destroyed. A node is created unscanned; its children exist only once it has been expanded.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace portico::sitelens {

// What a link points to. The numbers are those of the icon table; the classification never produces
// Postscript or Special.
enum class Kind : int {
    HTML = 0,
    Image = 1,
    Program = 2,
    Audio = 3,
    Video = 4,
    Postscript = 5,
    Text = 6,
    MailTo = 7,
    Telnet = 8,
    Special = 9,
    ImageMap = 10,
    Stats = 11,
    ZeroStats = 12,
    CycleAccess = 13,
    CycleErrors = 14,
    CycleAll = 15,
    HtmlDir = 16,
    FTP = 17,
    Gopher = 18,
    News = 19,
    Unknown = 20,
};

// The name shown for a kind ("HTML", "Image", ..., "Unknown").
std::string_view kind_name(Kind kind);

// The icon resource drawn for a kind ("HTML_ICON", ...).
std::string_view kind_icon(Kind kind);

// State flags, in the order their icons are drawn and their names are listed.
enum StateFlag : uint32_t {
    FLAG_EXTERNAL = 1u << 0,     // not served by this server
    FLAG_VIRTUAL = 1u << 1,      // the server generates the reply
    FLAG_MAPPED = 1u << 2,       // a server-side image map image
    FLAG_NOT_VERIFIED = 1u << 3, // an external link that was not or could not be checked
    FLAG_BROKEN = 1u << 4,       // cannot be interpreted, missing, error status, undefined map
    FLAG_INLINED = 1u << 5,      // an inline image
};

struct FlagInfo {
    StateFlag flag;
    std::string_view name; // legend text
    std::string_view icon; // icon resource
};
inline constexpr FlagInfo FLAG_TABLE[] = {
    {FLAG_EXTERNAL, "External", "EXTERNAL_ICON"}, {FLAG_VIRTUAL, "Virtual", "VIRTUAL_ICON"},
    {FLAG_MAPPED, "Mapped", "ISMAP_ICON"},        {FLAG_NOT_VERIFIED, "Not Verified", "NOTVER_ICON"},
    {FLAG_BROKEN, "Broken", "BROKEN_ICON"},       {FLAG_INLINED, "Inlined", "INLINED_ICON"},
};

// The names of the flags that are set, joined by "," in table order ("" when none).
std::string flag_names(uint32_t flags);

// The flag icons drawn before a node's own icon, in order; at most one of Not Verified and Broken,
// Not Verified winning.
std::vector<std::string_view> flag_icons(uint32_t flags);

// A complaint of the HTML parser about a scanned document.
struct Diagnostic {
    int line = 0;
    char type = 'E';
    std::string message;
};

// The parts of an interpreted link.
struct UrlParts {
    std::string scheme;    // lower case: "http", "https", "mailto", ...
    std::string host;      // as written
    uint16_t port = 80;    // 80 when absent (443 for https)
    std::string directory; // from the first "/" up to and including the last "/"
    std::string file;      // after the last "/", up to "#" or "?"
    std::string query;     // after "?" (has_query tells an empty query from none)
    std::string fragment;  // after "#"
    std::string address;   // the rest of an address scheme's text (mailto:, news:, ...)
    bool has_query = false;
    bool has_fragment = false;
    bool opaque = false; // an address scheme: only `scheme` and `address` are meaningful
};

struct SiteNode {
    // The link as found.
    std::string link_text; // the URL as written, up to its first white-space character
    std::string label;     // anchor text or alternative text
    std::string method;    // form method of a link taken from a FORM ("" otherwise)

    // The link as interpreted.
    std::string full_url; // empty for a Broken node that could not be interpreted
    UrlParts url;

    int depth = 1; // 1 for the root

    // What it points to.
    std::string local_path; // file behind a local URL, or the temporary copy of an external document
    Kind kind = Kind::Unknown;
    uint32_t flags = 0;
    std::string mime_type;

    // Set when the document is scanned or its status read.
    std::string title;
    int64_t size = -1;    // bytes, -1 when unknown
    time_t modified = 0;  // 0 when unknown
    bool scanned = false; // expanded once (children and diagnostics are valid)
    bool is_copy = false; // the scan was taken over from another node with the same full URL
    std::string scan_key; // the full URL under which the tree finds this scanned node ("" if none)
    std::vector<Diagnostic> diagnostics;

    SiteNode* parent = nullptr;
    std::vector<std::unique_ptr<SiteNode>> children;

    size_t row = 0; // position among the parent's children (0 for the root)

    SiteNode() = default;
    ~SiteNode(); // iterative: a chain of pages a hundred thousand deep must not exhaust the stack
    SiteNode(const SiteNode&) = delete;
    SiteNode& operator=(const SiteNode&) = delete;

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    // The text shown for the node in the report: its full URL, or the link text when that is empty.
    const std::string& shown_url() const { return full_url.empty() ? link_text : full_url; }
};

} // namespace portico::sitelens
