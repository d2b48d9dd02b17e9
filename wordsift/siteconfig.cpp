// siteconfig.cpp -- reading the server's configuration and mapping URL directory paths to directories.
#include "siteconfig.h"

#include <unistd.h>

#include <algorithm>

namespace portico::wordsift {

namespace reg = portico::registry;

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// A path the platform takes as it is: a POSIX absolute path, or a drive path written on Windows.
bool is_absolute(std::string_view path) {
    return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
}

std::string slashes_forward(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Appends `tail` to `head` so that exactly one "/" separates them when both are non-empty.
std::string join_directory(std::string_view head, std::string_view tail) {
    std::string out(head);
    if (out.empty()) return std::string(tail);
    if (tail.empty()) return out;
    bool head_sep = is_separator(out.back());
    bool tail_sep = is_separator(tail.front());
    if (head_sep && tail_sep)
        tail.remove_prefix(1);
    else if (!head_sep && !tail_sep)
        out += '/';
    out += tail;
    return out;
}

// A REG_SZ as stored, without any terminating zero a writer may have included.
std::string data_text(std::string data) {
    if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
    return data;
}

// True when `prefix` is `url` itself or a whole-segment beginning of it: "/docs" begins "/docs/a"
// but not "/docsfoo", which belongs to whatever maps "/" (the server decides the same way).
bool begins_url_path(std::string_view url, std::string_view prefix) {
    if (prefix.empty() || !url.starts_with(prefix)) return false;
    return url.size() == prefix.size() || prefix.back() == '/' || url[prefix.size()] == '/';
}

// The values of the server key; the full directories are worked out afterwards.
void read_server_key(const reg::Key& root, SiteConfig& site) {
    reg::Key server;
    if (reg::open_key(root, SERVER_KEY, server) != reg::ERROR_SUCCESS) return;

    std::string text;
    if (reg::query_string(server, "ServerRoot", text) == reg::ERROR_SUCCESS)
        site.server_root = data_text(text);
    if (!site.server_root.empty() && !is_separator(site.server_root.back())) site.server_root += '/';
    site.server_root = slashes_forward(site.server_root);
    if (reg::query_string(server, "ServerName", text) == reg::ERROR_SUCCESS)
        site.server_name = data_text(text);
    uint32_t port = 0;
    if (reg::query_number(server, "TCP Port", port) == reg::ERROR_SUCCESS)
        site.port = uint16_t(port & 0xFFFF);

    reg::Key docmap;
    if (reg::open_key(server, "DocMap", docmap) != reg::ERROR_SUCCESS) return;
    std::string name, data;
    uint32_t type = 0;
    for (uint32_t i = 0; reg::enum_value(docmap, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        site.mappings.push_back({name, data_text(data), {}});
}

std::string local_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace

std::string full_directory(std::string_view url_path, std::string_view directory, std::string_view doc_root,
                           std::string_view server_root) {
    std::string dir;
    if (is_absolute(directory))
        dir = directory;
    else if ((!directory.empty() && is_separator(directory[0])) || url_path == "/")
        dir = join_directory(server_root, directory);
    else if (is_absolute(doc_root))
        dir = join_directory(doc_root, directory);
    else
        dir = join_directory(join_directory(server_root, doc_root), directory);
    dir = slashes_forward(dir);

    bool url_ends_in_slash = !url_path.empty() && url_path.back() == '/';
    if (url_ends_in_slash) {
        if (!dir.empty() && dir.back() != '/') dir += '/';
    } else {
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
    }
    return dir;
}

SiteConfig read_site_config(const reg::Key& root) {
    SiteConfig site;
    read_server_key(root, site);
    // The server answers as the machine's own name when none is configured; so do the index's URLs.
    if (site.server_name.empty()) site.server_name = local_host_name();

    // The document root may stand anywhere in the enumeration order.
    std::string doc_root;
    for (const auto& m : site.mappings)
        if (m.url_path == "/") doc_root = m.directory;
    for (auto& m : site.mappings)
        m.full_directory = full_directory(m.url_path, m.directory, doc_root, site.server_root);
    return site;
}

std::string join_url_path(std::string_view url_path, std::string_view rest) {
    while (!rest.empty() && is_separator(rest.front()))
        rest.remove_prefix(1);
    std::string out(url_path);
    if (rest.empty()) return out;
    if (out.empty() || out.back() != '/') out += '/';
    out += rest;
    return out;
}

std::optional<std::string> resolve_url_directory(const SiteConfig& site, std::string_view url) {
    const DocMapping* best = nullptr;
    for (const auto& m : site.mappings) {
        if (!begins_url_path(url, m.url_path)) continue;
        if (!best || m.url_path.size() > best->url_path.size()) best = &m;
    }
    if (!best) return std::nullopt;
    std::string dir = join_directory(best->full_directory, url.substr(best->url_path.size()));
    // A root directory keeps its separator.
    bool drive_root = dir.size() == 3 && dir.compare(1, 2, ":\\") == 0;
    if (dir.size() > 1 && is_separator(dir.back()) && !drive_root) dir.pop_back();
    return dir;
}

} // namespace portico::wordsift
