// config.h -- the server's configuration, loaded from the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Arvel\WebServer\CurrentVersion and its sub-keys.
//
// There is no configuration file and there are no built-in defaults: every value the server reads must
// be present with the right type, or the load fails. The loaded configuration is read-only between a
// load and the next unload; loads and unloads run on the main thread, with the CTRL mutex held and no
// connection active, so connection threads read it without locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace kestrel {

constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
constexpr const char* SERVER_SOFTWARE = "Portico/1.0g";
constexpr size_t MAX_ALIASES = 512;
constexpr size_t MAX_REDIRECTS = 512;

// Map kinds of an alias, and map_url's answer for a redirect.
enum MapKind : int32_t {
    MAP_REDIRECT = -1,
    MAP_DOCUMENT = 0,
    MAP_CONSOLE_CGI = 1,
    MAP_WINDOWS_CGI = 2,
    MAP_SHELL_CGI = 4,
};

struct Alias {
    std::string url;  // URL path, one trailing "/" removed when at least 2 characters long
    std::string path; // local path, absolute, "/" separators, cleaned of dot segments
    MapKind kind;
};

struct Redirect {
    std::string url;    // URL path, matched exactly (case matters)
    std::string target; // URL to redirect to
};

struct MultiHomeEntry {
    std::string address; // dotted local IP address
    std::string value;   // URL prefix or host name
};

struct TypeEntry {
    std::string extension; // without a leading "."
    std::string type;
};

struct Configuration {
    // Server key.
    std::string server_root; // "/" separators, checked to exist
    std::string temp_dir;
    std::string server_admin;
    std::string server_name; // ServerName, or the local host name when ServerName is empty
    std::string load_library;
    uint16_t port = 0;
    uint32_t send_timeout_ms = 0;
    uint32_t recv_timeout_ms = 0;
    uint32_t max_connects = 0;
    uint32_t max_connects_per_host = 0; // connections from one client address at once; 0 no limit
    uint32_t rev_number = 0;
    uint32_t max_request_body = 0; // bytes of a request body taken at most; 0 no limit

    // Logs.
    std::string log_dir;
    std::string server_log_path; // full paths
    std::string error_log_path;
    std::string access_log_path;
    uint32_t log_keep_cycles = 0;
    uint32_t dns_rev_lookup = 0;
    // TraceFlags lives in kestrel::trace_flags (serverlog.h) so that traces need no configuration.

    // CGI.
    std::string cons_exec_name;
    std::string cons_exec_option;
    std::string cons_exec_option_debug;
    std::string cons_init_template;
    std::string cons_exec_template;
    std::string cons_quiet_cmd;
    std::string win_exec_template;
    std::string shell_exec_name;
    std::string shell_exec_template;
    uint32_t old_dos_shell = 0;
    uint32_t ncsa_extra_headers = 0;

    // DirIndex (the IconMap and Ignore sub-keys belong to the listing code, content/dirindex.h).
    std::string icon_dir; // full path
    std::string readme_name;
    std::string heading_name;
    std::string description_name;
    std::string index_doc;
    std::string default_icon;
    std::string blank_icon;
    std::string subdir_icon;
    std::string pardir_icon;
    uint32_t enable_indexing = 0;
    uint32_t fancy_indexing = 0;
    uint32_t icons_are_links = 0;
    uint32_t extract_html = 0;
    uint32_t display_content_type = 0;

    // URL maps.
    std::string document_root;                // full path
    std::vector<Alias> aliases;               // in the order added, at most MAX_ALIASES
    std::vector<Redirect> redirects;          // in the order added, at most MAX_REDIRECTS
    std::vector<MultiHomeEntry> url_prefixes; // newest first (each new entry is put at the head)
    std::vector<MultiHomeEntry> host_names;   // newest first

    // Content types: buckets 0-25 for extensions beginning with a-z (either case), 26 for all others;
    // each bucket in ascending order of extension.
    std::array<std::vector<TypeEntry>, 27> type_map;
    std::string default_type;
};

// The one loaded configuration.
extern Configuration config;

// Builds the configuration from the registry; raises Failure (after the server log line and the
// event) on any missing key or value, wrong type or missing directory.
void load_configuration();

// Frees everything the load built, including the security records, the listing tables and the
// external authentication library.
void unload_configuration();

// Whether the configuration has been loaded at least once (the server log is then the configured one).
bool configuration_loaded();

// The readers every configuration load uses (the security records and the listing tables too). Each
// failure writes its message to the server log, reports the event and raises Failure.

// Opens a key below HKEY_LOCAL_MACHINE ("SOFTWARE\\Arvel\\...") for reading.
portico::registry::Key open_config_key(std::string_view path);
// Opens a sub-key of the server key ("Logs", "Access\\Basic").
portico::registry::Key open_server_subkey(std::string_view sub_key);
// A REG_SZ value of at most CONFIG_STRING_MAX bytes; the key is closed before failing.
std::string read_config_string(std::string_view name, portico::registry::Key& key);
// A 32-bit number stored as REG_DWORD or REG_BINARY; the key is closed before failing.
uint32_t read_config_number(std::string_view name, portico::registry::Key& key);
// As read_config_number for a value that older registries lack: `fallback` when it is missing.
uint32_t read_optional_number(std::string_view name, portico::registry::Key& key, uint32_t fallback);
// Removes one trailing "/" and fails (with the role in the message) unless `path` is a directory.
void check_directory(std::string& path, const char* role);
// "\\" to "/"; an absolute value as it is, any other appended to `base` with one "/".
std::string resolve_config_path(std::string_view value, std::string_view base);
// Writes `message` to the server log, reports EV_CONFIG_MISSING with it and raises Failure.
[[noreturn]] void config_failure(const std::string& message);

constexpr size_t CONFIG_STRING_MAX = 1023; // longest string value read (a path), without its zero
constexpr uint32_t DEFAULT_MAX_REQUEST_BODY = 100u * 1024 * 1024; // MaxRequestBody when it is missing
constexpr uint32_t DEFAULT_MAX_CONNECTS_PER_HOST = 16;            // MaxConnectsPerHost when it is missing

} // namespace kestrel
