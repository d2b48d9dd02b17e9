// siteconfig.h -- what the index builder knows of the site: server root, name, port and document map.
//
// Everything is read once through a registry root (the local one or a remote machine's). Missing keys
// or values leave their strings empty; a missing DocMap gives no mappings.
#pragma once

#include "registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portico::wordsift {

inline constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

// One DocMap value and the local directory it stands for.
struct DocMapping {
    std::string url_path;       // the value name, such as "/" or "/docs"
    std::string directory;      // the value data as stored
    std::string full_directory; // where the URL path lives on the local disk
};

struct SiteConfig {
    std::string server_root;          // ServerRoot, ending in "/" unless empty
    std::string server_name;          // ServerName; the local host name when empty or missing
    uint16_t port = 80;               // TCP Port; 80 when the value is missing
    std::vector<DocMapping> mappings; // DocMap in registry order
};

// Reads ServerRoot, ServerName, TCP Port and DocMap below `root`.
SiteConfig read_site_config(const registry::Key& root);

// The full directory of a DocMap value, given the data of the "/" value (`doc_root`) and the server
// root ending in "/". Backslashes become "/"; a mapping whose URL path ends in "/" gets a directory
// ending in "/" and any other a directory without one, so that URL path and directory can be joined
// and swapped for each other without doubling or losing a separator.
std::string full_directory(std::string_view url_path, std::string_view directory, std::string_view doc_root,
                           std::string_view server_root);

// The local directory of a URL directory path: the longest DocMap name that begins it (up to a "/"
// or its end), the rest
// appended to that mapping's full directory, one trailing separator removed. Nothing when no mapping
// name begins the path.
std::optional<std::string> resolve_url_directory(const SiteConfig& site, std::string_view url);

// Joins a URL path and a relative path with exactly one "/" between them.
std::string join_url_path(std::string_view url_path, std::string_view rest);

} // namespace portico::wordsift
