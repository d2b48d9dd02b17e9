// config.cpp -- loading and unloading the server's configuration from the registry.
//
// The load reads the server key and its sub-keys in a fixed order and fails at the first missing key,
// missing value, wrong type or missing directory: the message goes to the server log, the event to
// the event log, and Failure to the caller. A failed load leaves the configuration partly built; the
// caller never serves requests with it.
#include "config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "access/access.h"
#include "content/dirindex.h"
#include "events.h"
#include "failure.h"
#include "process.h"
#include "serverlog.h"
#include "util.h"

namespace kestrel {

namespace reg = portico::registry;

// The one configuration object: load_configuration fills it field by field, and
// unload_configuration resets it to a default-built value. Every loader below writes straight into
// it rather than into a copy.
Configuration config;

namespace {

// load_time_zone reads Bias and DaylightStart from this key below HKEY_LOCAL_MACHINE, not from the
// server key.
constexpr const char* TIME_ZONE_KEY = "System\\CurrentControlSet\\Control\\TimeZoneInformation";
// enumerate_values compares these to the value name and to its data cut at the first zero byte; a
// longer value ends the enumeration.
constexpr size_t ENUM_NAME_MAX = 1023; // value names and data of map keys
constexpr size_t ENUM_DATA_MAX = 1023;

// Set once the configured server log is open and never reset, not even by unload_configuration. A
// later load sees it as true and treats itself as a reload.
bool loaded_once = false;

// Replaces the first "%s" with `a` and the next one with `b`; other text, including "\n", is kept
// as it is. For example, format("Missing key: %s", "Logs") gives "Missing key: Logs".
std::string format(const char* pattern, std::string_view a, std::string_view b = {}) {
    std::string text(pattern);
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, a);
    // The second search starts after the inserted `a`, so a "%s" inside `a` itself is never
    // replaced by `b`.
    at = text.find("%s", at == std::string::npos ? 0 : at + a.size());
    if (at != std::string::npos) text.replace(at, 2, b);
    return text;
}

void to_slashes(std::string& text) {
    std::replace(text.begin(), text.end(), '\\', '/');
}

bool is_absolute(std::string_view path) {
    // A leading "/" or a colon in the second character counts as absolute, so both "/srv" and
    // "C:x" are returned unchanged by resolve_config_path.
    return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
}

// Registry data as a C string: up to the first zero byte.
std::string c_string(const std::string& data) {
    // find returns npos when there is no zero byte, and the min then keeps the whole data.
    return data.substr(0, std::min(data.find('\0'), data.size()));
}

// Calls `visit(name, data)` for each value of `key` in enumeration order. Enumeration stops at the
// first value that cannot be read, as at the end of the key; a name or data too long for the map
// buffers counts as such a value.
template <typename Visit>
void enumerate_values(const reg::Key& key, Visit visit) {
    for (uint32_t index = 0;; ++index) {
        std::string name, data;
        uint32_t type = 0;
        // Any status other than success ends the loop, whether it comes from the end of the key or
        // from a read error.
        if (reg::enum_value(key, index, name, type, data) != reg::ERROR_SUCCESS) return;
        std::string text = c_string(data);
        // The data is measured after c_string, so trailing zero bytes do not count toward
        // ENUM_DATA_MAX.
        if (name.size() > ENUM_NAME_MAX || text.size() > ENUM_DATA_MAX) {
            server_log("Value \"%.64s...\" of %s is too long; the values after it are ignored.\n",
                       name.c_str(), key.path().c_str());
            return;
        }
        visit(name, text);
    }
}

// Removes one trailing "/" from a text at least 2 characters long.
void strip_one_slash(std::string& text) {
    // A lone "/" is kept, and only one slash is removed: "/a//" becomes "/a/".
    if (text.size() >= 2 && text.back() == '/') text.pop_back();
}

// Removes "." and ".." segments from an absolute path, as the URL cleaner does; ".." never climbs
// above the root.
void clean_dot_segments(std::string& path) {
    // The segments are views into `path`, so `path` may only be overwritten after `out` is
    // complete.
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    bool absolute = !rest.empty() && rest[0] == '/';
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Empty segments are dropped as well, which collapses "//" and removes any trailing "/".
        // For example, "/a/./b/../c/" becomes "/a/c".
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += segments[i];
    }
    // This covers a relative path whose segments all cancel out, such as "a/..".
    if (out.empty()) out = ".";
    path = std::move(out);
}

// The table limit is checked first; config_failure never returns, so no alias is added past
// MAX_ALIASES. Relative data for a document map resolves against config.document_root, so it needs
// the document root to be loaded already, as load_document_map does before it adds its own
// aliases. CGI maps resolve against the server root.
void add_alias(std::string_view url, std::string_view data, MapKind kind) {
    if (config.aliases.size() >= MAX_ALIASES) config_failure("Exceeded alias table maximum.");
    Alias alias{std::string(url), std::string(data), kind};
    // is_absolute looks only for "/", so backslashes must be converted before the test.
    to_slashes(alias.path);
    if (!is_absolute(alias.path))
        alias.path =
            resolve_config_path(alias.path, kind == MAP_DOCUMENT ? config.document_root : config.server_root);
    // For example, URL "/cgi-bin/" is stored as "/cgi-bin", while "/" stays as it is.
    strip_one_slash(alias.path);
    strip_one_slash(alias.url);
    clean_dot_segments(alias.path);
    config.aliases.push_back(std::move(alias));
}

void add_redirect(std::string_view url, std::string_view target) {
    if (config.redirects.size() >= MAX_REDIRECTS) config_failure("Exceeded redirect table maximum.");
    // Both parts are stored exactly as read: no slash conversion and no trimming.
    config.redirects.push_back({std::string(url), std::string(target)});
}

// TZ from the system's time zone key: "XXX+05:00YYY" for a bias of 300 minutes with daylight saving.
void load_time_zone() {
    reg::Key key = open_config_key(TIME_ZONE_KEY);
    // The 32-bit value is reinterpreted as signed, so a negative bias comes through. For example,
    // 0xFFFFFEB6 gives -330, and the result is "XXX-05:30".
    auto bias = static_cast<int32_t>(read_config_number("Bias", key));
    uint32_t type = 0;
    std::string daylight;
    // Any registry type is accepted here; only the raw bytes are used.
    if (reg::query_value(key, "DaylightStart", type, daylight) != reg::ERROR_SUCCESS) {
        key.close();
        config_failure("Missing registry data for \"DaylightStart\".");
    }
    daylight.resize(std::min<size_t>(daylight.size(), 16));
    unsigned month = 0;
    if (daylight.size() >= 4)
        month = static_cast<unsigned char>(daylight[2]) | static_cast<unsigned char>(daylight[3]) << 8;
    long minutes = bias < 0 ? -static_cast<long>(bias) : bias;
    char zone[64];
    std::snprintf(zone, sizeof zone, "XXX%c%02ld:%02ld%s", bias < 0 ? '-' : '+', minutes / 60, minutes % 60,
                  month != 0 ? "YYY" : "");
    // tzset makes later local-time conversions, such as localtime_r in the directory listing, use
    // the new TZ.
    setenv("TZ", zone, 1);
    tzset();
}

// `path` with the directory `from` at its start replaced by `to`; any other path unchanged.
std::string moved_along(const std::string& path, std::string from, const std::string& to) {
    // Trailing slashes are trimmed from `from`, but "/" itself is kept.
    while (from.size() > 1 && from.back() == '/')
        from.pop_back();
    if (from.empty() || !path.starts_with(from)) return path;
    if (path.size() == from.size()) return to;
    // The path must continue with a "/" after `from`. For example, with from "C:/srv" and to
    // "D:/own", "C:/srv/tmp" becomes "D:/own/tmp", while "C:/srvx" is left unchanged.
    if (path[from.size()] != '/' && from != "/") return path;
    // With from "/", nothing is skipped after the prefix, so "/tmp" moved to "D:/own" becomes
    // "D:/own/tmp".
    return to + (to.ends_with('/') ? "" : "/") + path.substr(from.size() + (from == "/" ? 0 : 1));
}

void load_server_key() {
    reg::Key key = open_config_key(SERVER_KEY);
    config.server_root = read_config_string("ServerRoot", key);
    to_slashes(config.server_root);
    // A machine that shares its registry with others may keep a server root of its own
    // (docs/scale-out.md); a temporary directory inside the shared root moves along with it.
    std::string shared_root = config.server_root;
    // An empty variable counts as unset.
    if (const char* own = std::getenv("PORTICO_SERVER_ROOT"); own && *own) {
        config.server_root = own;
        to_slashes(config.server_root);
    }
    // check_directory drops one trailing "/" from server_root but not from shared_root. The two
    // may then differ only by that slash, and in that case moved_along leaves temp_dir pointing at
    // the same place.
    check_directory(config.server_root, "Server root");
    config.temp_dir = read_config_string("TempDir", key);
    to_slashes(config.temp_dir);
    if (config.server_root != shared_root)
        config.temp_dir = moved_along(config.temp_dir, shared_root, config.server_root);
    check_directory(config.temp_dir, "Temporary");
    config.server_admin = read_config_string("ServerAdmin", key);
    config.server_name = read_config_string("ServerName", key);
    config.load_library = read_config_string("LoadLibrary", key);
    // An empty LoadLibrary value loads nothing.
    if (!config.load_library.empty()) load_extra_library(config.load_library.c_str());
    // Only the low 16 bits are kept, so a stored 65616 becomes port 80.
    config.port = static_cast<uint16_t>(read_config_number("TCP Port", key) & 0xFFFF);
    if (const char* own = std::getenv("PORTICO_TCP_PORT"); own && *own) {
        char* end = nullptr;
        unsigned long port = std::strtoul(own, &end, 10);
        // The whole variable must be decimal digits and give a value from 1 to 65535; "8080x" or
        // "0" fails the load.
        if (*end != '\0' || port == 0 || port > 65535)
            config_failure(format("PORTICO_TCP_PORT \"%s\" is not a port number.", own));
        config.port = static_cast<uint16_t>(port);
    }
    // The registry holds seconds, and these fields hold milliseconds.
    config.send_timeout_ms = read_config_number("SendTimeout", key) * 1000;
    config.recv_timeout_ms = read_config_number("RecvTimeout", key) * 1000;
    config.max_connects = read_config_number("MaxConnects", key);
    config.max_connects_per_host =
        read_optional_number("MaxConnectsPerHost", key, DEFAULT_MAX_CONNECTS_PER_HOST);
    config.rev_number = read_config_number("RevNumber", key);
    config.max_request_body = read_optional_number("MaxRequestBody", key, DEFAULT_MAX_REQUEST_BODY);
}

void load_logs(bool reload) {
    reg::Key key = open_server_subkey("Logs");
    // LogDir resolves against the server root, and the log files resolve against LogDir, so
    // load_server_key must run first.
    config.log_dir = resolve_config_path(read_config_string("LogDir", key), config.server_root);
    check_directory(config.log_dir, "Logfile");
    config.server_log_path = resolve_config_path(read_config_string("ServerLog", key), config.log_dir);
    // `reload` is passed on so the opener can treat the configured log differently on a reload.
    if (!open_server_log(config.server_log_path.c_str(), reload)) {
        std::string text = format("Failed to open the server log \"%s\". There is no way to continue.",
                                  config.server_log_path);
        server_log("%s\n", text.c_str()); // still "abort.log" (or the previous server log)
        error_box(text.c_str());
        // Failure is raised directly here instead of through config_failure, after the message
        // box.
        raise_failure();
    }
    // A reload writes a banner and reports EV_CONFIG_RELOADED; the first load writes only the
    // startup line.
    if (reload) {
        server_log(
            "\n============================\nServer Configuration Updated\n============================\n\n");
        report_event(EV_CONFIG_RELOADED);
    } else {
        server_log("Server startup: %s\n", SERVER_SOFTWARE);
    }
    config.error_log_path = resolve_config_path(read_config_string("ErrorLog", key), config.log_dir);
    config.access_log_path = resolve_config_path(read_config_string("TransferLog", key), config.log_dir);
    config.log_keep_cycles = read_config_number("LogKeepCycles", key);
    // The flags go to the global trace_flags, not into config.
    trace_flags = read_config_number("TraceFlags", key);
    config.dns_rev_lookup = read_config_number("DNSRevLookup", key);
}

void load_cgi() {
    // Every value in this sub-key is required; the first missing one fails the load.
    reg::Key key = open_server_subkey("CGI");
    config.cons_exec_name = read_config_string("ConsExecName", key);
    config.cons_exec_option = read_config_string("ConsExecOption", key);
    config.cons_exec_option_debug = read_config_string("ConsExecOptionDebug", key);
    config.cons_init_template = read_config_string("ConsInitTemplate", key);
    config.cons_exec_template = read_config_string("ConsExecTemplate", key);
    config.cons_quiet_cmd = read_config_string("ConsQuietCmd", key);
    config.win_exec_template = read_config_string("WinExecTemplate", key);
    config.shell_exec_name = read_config_string("ShellExecName", key);
    config.shell_exec_template = read_config_string("ShellExecTemplate", key);
    config.old_dos_shell = read_config_number("OldDosShell", key);
    config.ncsa_extra_headers = read_config_number("NCSAExtraHeaders", key);
}

void load_multihome() {
    // Each sub-key must exist, although it may hold no values. The value name becomes the address
    // and the data becomes the prefix or host name.
    auto load_list = [](const char* sub_key, std::vector<MultiHomeEntry>& list) {
        reg::Key key = open_server_subkey(sub_key);
        enumerate_values(key, [&](const std::string& name, const std::string& data) {
            // Inserting at the front stores the entries in the reverse of their enumeration order.
            list.insert(list.begin(), MultiHomeEntry{name, data}); // newest at the head
        });
    };
    load_list("MultiHome\\URLPrefix", config.url_prefixes);
    load_list("MultiHome\\HostName", config.host_names);
}

void load_dir_index() {
    reg::Key key = open_server_subkey("DirIndex");
    config.icon_dir = resolve_config_path(read_config_string("IconDir", key), config.server_root);
    check_directory(config.icon_dir, "Icon");
    // This reads url_prefixes, so load_multihome must run first.
    if (config.url_prefixes.empty()) {
        add_alias("/~icons/", config.icon_dir, MAP_DOCUMENT);
    } else {
        std::vector<std::string> seen;
        for (const auto& entry : config.url_prefixes) {
            // Each distinct prefix gets one icon alias: prefix "/a" yields URL "/a/~icons" once
            // trailing-slash stripping is done. Every alias counts toward MAX_ALIASES.
            if (std::find(seen.begin(), seen.end(), entry.value) != seen.end()) continue;
            seen.push_back(entry.value);
            add_alias(entry.value + "/~icons/", config.icon_dir, MAP_DOCUMENT);
        }
    }
    config.readme_name = read_config_string("ReadmeName", key);
    config.heading_name = read_config_string("HeadingName", key);
    config.description_name = read_config_string("DescriptionName", key);
    config.index_doc = read_config_string("IndexDoc", key);
    config.default_icon = read_config_string("DefaultIcon", key);
    config.blank_icon = read_config_string("BlankIcon", key);
    config.subdir_icon = read_config_string("SubDirIcon", key);
    config.pardir_icon = read_config_string("ParDirIcon", key);
    config.enable_indexing = read_config_number("EnableIndexing", key);
    config.fancy_indexing = read_config_number("FancyIndexing", key);
    config.icons_are_links = read_config_number("IconsAreLinks", key);
    config.extract_html = read_config_number("ExtractHTML", key);
    config.display_content_type = read_config_number("DisplayContentType", key);
    // The listing tables built here are freed by free_listing_tables at the next load or unload.
    load_listing_tables(key);
}

void load_document_map() {
    reg::Key key = open_server_subkey("DocMap");
    // The value named "/" is the document root itself. A relative root resolves against the server
    // root.
    config.document_root = resolve_config_path(read_config_string("/", key), config.server_root);
    check_directory(config.document_root, "Document root");
    enumerate_values(key, [](const std::string& name, const std::string& data) {
        // The root is skipped so it is not added again as an alias.
        if (name != "/") add_alias(name, data, MAP_DOCUMENT);
    });
}

void load_redirects() {
    reg::Key key = open_server_subkey("RedirMap");
    enumerate_values(key, [](const std::string& name, const std::string& data) { add_redirect(name, data); });
}

void load_cgi_maps() {
    // All three sub-keys are required. Their relative data resolves against the server root in
    // add_alias.
    const std::pair<const char*, MapKind> maps[] = {
        {"ConsExeMap", MAP_CONSOLE_CGI}, {"WinExeMap", MAP_WINDOWS_CGI}, {"ShellExeMap", MAP_SHELL_CGI}};
    for (const auto& [name, kind] : maps) {
        reg::Key key = open_server_subkey(name);
        // An init-capture copies `kind`, because a structured binding cannot be captured directly.
        enumerate_values(key, [kind = kind](const std::string& url, const std::string& data) {
            add_alias(url, data, kind);
        });
    }
}

// Buckets depend on the first letter, ignoring case. For example, "html" goes to 7, "Gif" to 6,
// and "3gp" or "" to 26.
size_t type_bucket(std::string_view extension) {
    if (extension.empty()) return 26;
    char c = extension[0];
    if (c >= 'a' && c <= 'z') return static_cast<size_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<size_t>(c - 'A');
    return 26;
}

void load_type_map() {
    reg::Key key = open_server_subkey("TypeMap");
    config.default_type = read_config_string("", key);
    enumerate_values(key, [](const std::string& name, const std::string& data) {
        // One leading "." is dropped, so ".HTML" is stored as "HTML" in bucket 7. Case is kept.
        TypeEntry entry{name.size() && name[0] == '.' ? name.substr(1) : name, data};
        auto& bucket = config.type_map[type_bucket(entry.extension)];
        // The entry is inserted before the first entry that is not smaller, in byte order, which
        // keeps the bucket sorted. For example, "htm" goes between "gif" and "jpg", and a
        // duplicate goes ahead of the existing entry.
        auto at = std::find_if(bucket.begin(), bucket.end(),
                               [&](const TypeEntry& e) { return !(e.extension < entry.extension); });
        bucket.insert(at, std::move(entry));
    });
}

} // namespace

[[noreturn]] void config_failure(const std::string& message) {
    server_log("%s\n", message.c_str());
    tell_failure(message);
    // The message goes to three places: the server log, tell_failure and the event log.
    report_event(EV_CONFIG_MISSING, {message.c_str()});
    raise_failure();
}

reg::Key open_config_key(std::string_view path) {
    reg::Key root, key;
    // A failure to open either the root or the path is reported as a missing key, with the
    // requested path in the message.
    if (reg::open_local_machine(root) != reg::ERROR_SUCCESS ||
        reg::open_key(root, path, key) != reg::ERROR_SUCCESS) {
        server_log("Registry data corrupted. Run setup utility.\n");
        config_failure(format("Missing key: %s", path));
    }
    return key;
}

reg::Key open_server_subkey(std::string_view sub_key) {
    std::string path = SERVER_KEY;
    path += '\\';
    path += sub_key;
    return open_config_key(path);
}

std::string read_config_string(std::string_view name, reg::Key& key) {
    // One byte more than CONFIG_STRING_MAX leaves room for the terminating zero.
    char buffer[CONFIG_STRING_MAX + 1];
    uint32_t type = 0;
    uint32_t size = sizeof buffer;
    if (reg::query_value(key, name, type, buffer, size) != reg::ERROR_SUCCESS) {
        // The key is closed here because config_failure does not return.
        key.close();
        config_failure(format("Bad or missing data \"%s\" in registry.", name));
    }
    if (type != reg::REG_SZ) {
        key.close();
        config_failure(format("Wrong type of data in registry for \"%s\".", name));
    }
    // strnlen stops at the first zero, which drops the stored terminator. It is bounded by both
    // the returned size and the buffer, so an unterminated value still ends inside the buffer.
    return std::string(buffer, strnlen(buffer, std::min<size_t>(size, sizeof buffer)));
}

uint32_t read_config_number(std::string_view name, reg::Key& key) {
    uint32_t type = 0;
    std::string data;
    // Data longer than 4 bytes is treated as missing. Shorter data is accepted.
    if (reg::query_value(key, name, type, data) != reg::ERROR_SUCCESS || data.size() > 4) {
        key.close();
        config_failure(format("Missing registry data for \"%s\".", name));
    }
    if (type != reg::REG_DWORD && type != reg::REG_BINARY) {
        key.close();
        config_failure(format("Wrong type of registry data for \"%s\".\n", name));
    }
    uint32_t value = 0;
    // The bytes are combined little-endian: the 2-byte binary data 90 1F gives 8080.
    for (size_t i = 0; i < data.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

uint32_t read_optional_number(std::string_view name, reg::Key& key, uint32_t fallback) {
    uint32_t type = 0;
    std::string data;
    // Only a missing value takes the fallback. Any other outcome is queried again by
    // read_config_number, which fails with its own message when needed.
    if (reg::query_value(key, name, type, data) == reg::ERROR_FILE_NOT_FOUND) return fallback;
    return read_config_number(name, key);
}

void check_directory(std::string& path, const char* role) {
    // The path is changed even when the check fails. A one-character path such as "/" is never
    // shortened.
    if (path.size() >= 2 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    struct stat info {};
    // An empty path always fails.
    if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    std::string message = format("%s directory \"%s\" does not exist.\n", role, path);
    server_log("%s\n", message.c_str());
    tell_failure(message);
    report_event(EV_DIRECTORY_MISSING, {role, path.c_str()});
    raise_failure();
}

std::string resolve_config_path(std::string_view value, std::string_view base) {
    std::string path(value);
    to_slashes(path);
    // After the conversion, "\\logs" counts as absolute and is returned as "/logs".
    if (is_absolute(path)) return path;
    std::string out(base);
    if (out.empty() || out.back() != '/') out += '/';
    size_t start = path.find_first_not_of('/');
    // An empty value gives the base with one trailing "/". For example, "" with base "C:/srv"
    // gives "C:/srv/", and "logs" gives "C:/srv/logs".
    out += start == std::string::npos ? "" : path.substr(start);
    return out;
}

bool configuration_loaded() {
    return loaded_once;
}

void load_configuration() {
    // loaded_once is read before any step can fail, so a load that fails after the logs still
    // makes the next attempt a reload.
    bool reload = loaded_once;
    config.aliases.clear();
    // Reserving the table maximums means adding aliases or redirects during the load never
    // reallocates.
    config.aliases.reserve(MAX_ALIASES);
    config.redirects.clear();
    config.redirects.reserve(MAX_REDIRECTS);
    // type_map and the security records are not emptied here. A second load therefore expects
    // unload_configuration to have run before it.
    free_listing_tables();
    config.url_prefixes.clear();
    config.host_names.clear();

    // The steps run in dependency order: the time zone first, the server root before anything
    // resolved against it, multihome before the icon aliases, and the document root before the
    // document aliases.
    load_time_zone();
    load_server_key();
    load_logs(reload);
    // A failure in any step after this one still leaves the configuration counted as loaded.
    loaded_once = true; // the configured server log is open from here on
    load_security_records();
    load_cgi();
    load_multihome();
    load_dir_index();
    load_document_map();
    load_redirects();
    load_cgi_maps();
    load_type_map();
    load_external_auth();
}

void unload_configuration() {
    // The tables and the external libraries are released first. The reset that follows then clears
    // every remaining string and number.
    config.aliases.clear();
    config.redirects.clear();
    free_listing_tables();
    for (auto& bucket : config.type_map)
        bucket.clear();
    free_security_records();
    unload_external_auth();
    config.url_prefixes.clear();
    config.host_names.clear();
    // Every string and number the load set; the counter of loads (the server log's mode) survives.
    config = Configuration{};
}

} // namespace kestrel
