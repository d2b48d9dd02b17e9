// siteconfig.cpp -- reading the server's configuration and the viewer's settings from the registry.
#include "siteconfig.h"

#include <algorithm>

namespace portico::sitelens {

namespace reg = portico::registry;

namespace {

// Enumerates values at index 0, 1, ... until enum_value fails; the value type is ignored, and a
// sub key that cannot be opened gives an empty list.
std::vector<MapEntry> read_map(const reg::Key& server, std::string_view sub_key) {
    std::vector<MapEntry> entries;
    reg::Key key;
    if (reg::open_key(server, sub_key, key) != reg::ERROR_SUCCESS) return entries;
    std::string name, data;
    uint32_t type = 0;
    for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        entries.push_back({name, registry_text(data)});
    return entries;
}

// Answers nullopt when the value cannot be read, so callers can tell a value that is not there
// from an empty one.
std::optional<std::string> read_string(const reg::Key& key, std::string_view name) {
    std::string value;
    if (reg::query_string(key, name, value) != reg::ERROR_SUCCESS) return std::nullopt;
    return registry_text(value);
}

} // namespace

std::string registry_text(std::string data) {
    // Cuts at the first zero byte, even one in the middle: "abc\0" becomes "abc".
    if (auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
    return data;
}

std::string forward_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool is_absolute_path(std::string_view path) {
    // Only the second character is checked for ":", so "C:" and "C:icons" both count as absolute.
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() >= 2 && path[1] == ':');
}

std::string join_path(std::string_view head, std::string_view tail) {
    std::string out(head);
    if (out.empty()) return std::string(tail);
    if (tail.empty()) return out;
    bool head_sep = out.back() == '/';
    bool tail_sep = tail.front() == '/';
    // Only one separator is dropped or added: "a/" + "/b" and "a" + "b" both give "a/b", while
    // "a//" + "b" keeps "a//b".
    if (head_sep && tail_sep)
        tail.remove_prefix(1);
    else if (!head_sep && !tail_sep)
        out += '/';
    out += tail;
    return out;
}

bool read_server_settings(const reg::Key& root, ServerSettings& s) {
    // Resets to defaults first, so a key that cannot be opened leaves a fully default result.
    s = ServerSettings{};
    reg::Key server;
    if (reg::open_key(root, SERVER_KEY, server) != reg::ERROR_SUCCESS) return false;

    if (auto text = read_string(server, "ServerRoot")) {
        s.server_root = forward_slashes(*text);
        if (!s.server_root.empty() && s.server_root.back() != '/') s.server_root += '/';
    }
    if (auto text = read_string(server, "ServerName")) s.server_name = *text;
    uint32_t number = 0;
    if (reg::query_number(server, "TCP Port", number) == reg::ERROR_SUCCESS)
        s.port = static_cast<uint16_t>(number & 0xFFFF);

    s.doc_map = read_map(server, "DocMap");
    s.redir_map = read_map(server, "RedirMap");
    s.cons_exe_map = read_map(server, "ConsExeMap");
    s.shell_exe_map = read_map(server, "ShellExeMap");
    s.win_exe_map = read_map(server, "WinExeMap");
    s.type_map = read_map(server, "TypeMap");

    reg::Key dir_index;
    std::string icon_dir = "icons";
    if (reg::open_key(server, "DirIndex", dir_index) == reg::ERROR_SUCCESS) {
        s.index_doc = read_string(dir_index, "IndexDoc");
        uint32_t type = 0;
        std::string data;
        if (reg::query_value(dir_index, "EnableIndexing", type, data) == reg::ERROR_SUCCESS &&
            (type == reg::REG_BINARY || type == reg::REG_DWORD))
            s.enable_indexing = std::any_of(data.begin(), data.end(), [](char c) { return c != 0; });
        // An IconDir that is empty keeps the default "icons".
        if (auto text = read_string(dir_index, "IconDir"); text && !text->empty()) icon_dir = *text;
    }
    icon_dir = forward_slashes(icon_dir);
    // With ServerRoot "C:/web/", "icons" becomes "C:/web/icons/"; with an empty root, join_path
    // answers "icons" alone, which becomes "icons/".
    s.icon_dir = is_absolute_path(icon_dir) ? icon_dir : join_path(s.server_root, icon_dir);
    if (!s.icon_dir.empty() && s.icon_dir.back() != '/') s.icon_dir += '/';
    return true;
}

bool read_viewer_settings(const reg::Key& local_root, ViewerSettings& settings) {
    settings = ViewerSettings{};
    reg::Key viewer;
    if (reg::open_key(local_root, VIEWER_KEY, viewer) != reg::ERROR_SUCCESS) return false;
    uint32_t number = 0;
    if (reg::query_number(viewer, "OutBound", number) == reg::ERROR_SUCCESS)
        settings.check_external = number != 0;
    if (reg::query_number(viewer, "ParallelChecks", number) == reg::ERROR_SUCCESS)
        settings.parallel_checks = std::clamp<uint32_t>(number, 1, MAX_PARALLEL_CHECKS);
    return true;
}

} // namespace portico::sitelens
