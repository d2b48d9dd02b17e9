// siteconfig.h -- what the viewer reads of the server's configuration and of its own settings.
//
// The server's values are read once, when a tree is made, through the registry root chosen at start
// (local, or a remote machine's). Missing keys leave their lists empty and their values unset; the
// viewer never writes the server's key.
#pragma once

#include "registry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portico::sitelens {

inline constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
inline constexpr const char* VIEWER_KEY = "SOFTWARE\\Qor\\Sitelens\\CurrentVersion";

// One value of a map key (DocMap, RedirMap, the CGI maps, TypeMap), in registry order.
struct MapEntry {
    std::string name;
    std::string data;
};

struct ServerSettings {
    std::string server_root;            // ServerRoot with "/" separators, ending in "/" ("" when missing)
    std::string server_name;            // ServerName ("" when missing or empty)
    std::optional<uint16_t> port;       // TCP Port
    std::vector<MapEntry> doc_map;      // URL path -> directory
    std::vector<MapEntry> redir_map;    // URL -> URL
    std::vector<MapEntry> cons_exe_map; // URL path -> directory of programs, looked at first
    std::vector<MapEntry> shell_exe_map;
    std::vector<MapEntry> win_exe_map;
    std::vector<MapEntry> type_map;       // extension -> content type ("" names the default type)
    std::optional<std::string> index_doc; // DirIndex IndexDoc
    bool enable_indexing = false;         // DirIndex EnableIndexing is a non-zero number
    std::string icon_dir;                 // DirIndex IconDir resolved against the server root
};

// Reads the server key below `root`; false when the key cannot be opened.
bool read_server_settings(const registry::Key& root, ServerSettings& settings);

// The viewer's own settings, from its key on the local machine.
struct ViewerSettings {
    bool check_external = true;   // OutBound: check external links over the network
    unsigned parallel_checks = 8; // ParallelChecks: external checks running at once (1 to 64)
};
inline constexpr unsigned MAX_PARALLEL_CHECKS = 64;

// Reads the viewer's key below `local_root`; false when the key cannot be opened.
bool read_viewer_settings(const registry::Key& local_root, ViewerSettings& settings);

// A registry string as stored, cut at any terminating zero a writer included.
std::string registry_text(std::string data);

// Backslashes become "/".
std::string forward_slashes(std::string_view path);

// A path the platform takes as it is: "/" or "\" first, or a drive letter and ":".
bool is_absolute_path(std::string_view path);

// Joins two path pieces with exactly one "/" between them (none added to an empty head).
std::string join_path(std::string_view head, std::string_view tail);

} // namespace portico::sitelens
