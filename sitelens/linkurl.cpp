// linkurl.cpp -- interpreting link texts, building full URLs, removing dot segments.
#include "linkurl.h"

#include <cctype>
#include <vector>

namespace portico::sitelens {

namespace {

// Uses the C library's white-space test, so tabs and line breaks count as blanks along with
// spaces.
bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first character of a scheme must be a letter; later ones may also be digits, "+", "-" or
// ".".
bool is_scheme_char(char c, bool first) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) return true;
    if (first) return false;
    return std::isdigit(u) || c == '+' || c == '-' || c == '.';
}

// Schemes whose text after ":" is an address, not a host and a path.
bool is_address_scheme(std::string_view scheme) {
    return scheme == "mailto" || scheme == "news" || scheme == "nntp" || scheme == "telnet";
}

// Schemes with a host and a path that may also be written relative ("http:page.html").
bool is_hierarchical(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// What the link text itself says, before the parent fills the gaps.
struct Written {
    bool has_scheme = false, has_host = false, has_port = false, has_path = false;
    bool bad_port = false;
    UrlParts url;
};

// Splits the link into parts without consulting any parent; the `has_*` flags record which parts
// were written, so the caller can tell an empty part from a missing one.
Written split_link(std::string_view text) {
    Written w;
    // Scheme: a run of letters (and digits, "+", "-", ".") followed by ":".
    size_t i = 0;
    while (i < text.size() && is_scheme_char(text[i], i == 0))
        ++i;
    // Requires a non-empty run ending exactly at ":", so "page.html" (no colon) and "a/b:c" (run
    // stops at "/") have no scheme.
    if (i > 0 && i < text.size() && text[i] == ':') {
        w.has_scheme = true;
        w.url.scheme = lower_case(text.substr(0, i));
        text.remove_prefix(i + 1);
        // A scheme other than http or https becomes opaque unless "//" follows, so "ftp:x" keeps
        // "x" as its address, while "http:page.html" goes on as a relative path that has a scheme.
        if (is_address_scheme(w.url.scheme) || (!is_hierarchical(w.url.scheme) && !text.starts_with("//"))) {
            w.url.opaque = true;
            w.url.address = std::string(text);
            return w;
        }
    }

    if (text.starts_with("//")) {
        text.remove_prefix(2);
        size_t end = 0;
        // The search for ":/?#" starts after "]", so "[::1]:8080" gives host "[::1]"; with no "]"
        // the rest of the text is the host.
        if (!text.empty() && text[0] == '[') { // an IPv6 address keeps its colons
            end = text.find(']');
            end = end == std::string_view::npos ? text.size() : end + 1;
        }
        end = text.find_first_of(":/?#", end);
        if (end == std::string_view::npos) end = text.size();
        w.url.host = std::string(text.substr(0, end));
        w.has_host = !w.url.host.empty();
        text.remove_prefix(end);
        // An empty number ("//h:/") is ignored: no port is set and it is not marked bad.
        if (!text.empty() && text[0] == ':') {
            text.remove_prefix(1);
            size_t digits = text.find_first_of("/?#");
            if (digits == std::string_view::npos) digits = text.size();
            std::string_view number = text.substr(0, digits);
            text.remove_prefix(digits);
            if (!number.empty()) {
                unsigned long value = 0;
                for (char c : number) {
                    // Checking `value > 65535` before the next digit is added stops the
                    // accumulator from overflowing on long digit runs.
                    if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
                        w.bad_port = true;
                        break;
                    }
                    value = value * 10 + unsigned(c - '0');
                }
                // "0" and "99999" are both bad ports; a bad port leaves `url.port` untouched and
                // later makes the link Broken.
                if (value == 0 || value > 65535) w.bad_port = true;
                w.has_port = !w.bad_port;
                if (w.has_port) w.url.port = static_cast<uint16_t>(value);
            }
        }
    }

    size_t path_end = text.find_first_of("?#");
    if (path_end == std::string_view::npos) path_end = text.size();
    std::string_view path = text.substr(0, path_end);
    text.remove_prefix(path_end);
    if (!text.empty() && text[0] == '?') {
        size_t end = text.find('#');
        if (end == std::string_view::npos) end = text.size();
        w.url.has_query = true;
        // The stored query and fragment exclude their "?" and "#" markers.
        w.url.query = std::string(text.substr(1, end - 1));
        text.remove_prefix(end);
    }
    if (!text.empty() && text[0] == '#') {
        w.url.has_fragment = true;
        w.url.fragment = std::string(text.substr(1));
    }
    w.has_path = !path.empty();
    // The directory keeps its trailing slash: "/a/b.html" gives "/a/" and "b.html", while "b.html"
    // gives an empty directory.
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        w.url.directory = std::string(path.substr(0, slash + 1));
        w.url.file = std::string(path.substr(slash + 1));
    } else {
        w.url.file = std::string(path);
    }
    // "." and ".." as the last segment name directories, not files.
    if (w.url.file == "." || w.url.file == "..") {
        w.url.directory += w.url.file + "/";
        w.url.file.clear();
    }
    return w;
}

} // namespace

// Compares byte by byte after `tolower`, so strings of different lengths are never equal.
bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

uint16_t default_port(std::string_view scheme) {
    return scheme == "https" ? 443 : 80;
}

// Example: "  a b" yields "a"; text that is empty or all blanks yields "".
std::string link_text_of(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && is_blank(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !is_blank(text[end]))
        ++end;
    return std::string(text.substr(start, end - start));
}

// Example: "/a/b/../c/./" gives "/a/c/". Empty segments from "//" are kept, a final segment gains
// a slash, and input without a leading "/" stays relative.
std::string remove_dot_segments(std::string_view directory) {
    std::vector<std::string_view> segments;
    size_t pos = 0;
    bool leading = !directory.empty() && directory[0] == '/';
    if (leading) pos = 1;
    while (pos < directory.size()) {
        size_t end = directory.find('/', pos);
        if (end == std::string_view::npos) end = directory.size();
        std::string_view segment = directory.substr(pos, end - pos);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    std::string out = leading ? "/" : "";
    for (std::string_view segment : segments) {
        out += segment;
        out += '/';
    }
    return out;
}

std::string build_full_url(const UrlParts& url) {
    std::string out = url.scheme;
    if (url.opaque) {
        out += ':';
        out += url.address;
        return out;
    }
    out += "://";
    out += url.host;
    // The port is written only when it differs from the scheme's default, so "http" on 80 and
    // "https" on 443 omit it.
    if (url.port != default_port(url.scheme)) {
        out += ':';
        out += std::to_string(url.port);
    }
    out += url.directory;
    out += url.file;
    if (url.has_query) {
        out += '?';
        out += url.query;
    }
    if (url.has_fragment) {
        out += '#';
        out += url.fragment;
    }
    return out;
}

Interpretation interpret_link(std::string_view text, const UrlParts* parent) {
    Interpretation result;
    Written w = split_link(link_text_of(text));
    UrlParts& url = w.url;
    // An opaque parent is treated as no parent, so a relative link under it ends Broken.
    if (parent && parent->opaque) parent = nullptr; // an address has nothing to lend

    // Opaque links return at once; they are never Broken and take nothing from the parent.
    if (url.opaque) {
        result.url = std::move(url);
        result.full_url = build_full_url(result.url);
        return result;
    }

    bool broken = w.bad_port;
    if (!w.has_scheme) {
        if (parent)
            url.scheme = parent->scheme;
        else
            broken = true;
    }
    if (w.has_host) {
        // The default follows the scheme, which by now may have come from the parent.
        if (!w.has_port) url.port = default_port(url.scheme);
        // A host without a path names its top directory.
        if (!w.has_path) url.directory = "/";
    } else if (parent) {
        // Host and port are taken together, so a link can never pair the parent's host with some
        // other port.
        url.host = parent->host;
        url.port = parent->port;
    } else {
        broken = true;
    }
    // With neither host nor path, the parent's directory and file are reused: "#top" under
    // "/a/b.html?x=1" gives "/a/b.html?x=1#top", and "?y" keeps its own query.
    if (!w.has_host && !w.has_path) {
        if (parent) {
            url.directory = parent->directory;
            url.file = parent->file;
            // A link made only of a fragment stays within the parent's query, as browsers read it.
            if (!url.has_query && parent->has_query) {
                url.has_query = true;
                url.query = parent->query;
            }
        }
    } else if (url.directory.empty() || url.directory[0] != '/') {
        // A relative directory is joined to the parent's: "../c/" under "/a/b/" becomes
        // "/a/b/../c/", which dot removal below turns into "/a/c/".
        if (parent && !w.has_host)
            url.directory = parent->directory + url.directory;
        else if (w.has_host)
            url.directory = "/" + url.directory;
    }
    // Example: "page.html" with no parent has no scheme and no host, so it is Broken.
    if (url.directory.empty() || url.host.empty() || url.scheme.empty()) broken = true;

    // A Broken result keeps the written scheme, file, query and fragment, but its directory, host
    // and port are reset and `full_url` stays empty.
    if (broken) {
        url.directory = "/";
        url.host.clear();
        url.port = 80;
        result.url = std::move(url);
        result.broken = true;
        return result;
    }
    // Dot segments are removed only once the directory is absolute and the link is not Broken.
    url.directory = remove_dot_segments(url.directory);
    result.url = std::move(url);
    result.full_url = build_full_url(result.url);
    return result;
}

} // namespace portico::sitelens
