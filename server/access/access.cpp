// access.cpp -- access control: the security table from Access\Basic, and the allow/deny check of a
// document, directory, CGI program or special function by client host name and address.
#include "access.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "../config.h"
#include "../events.h"
#include "../failure.h"
#include "../logs.h"
#include "../process.h"
#include "../request.h"
#include "../response.h"
#include "../serverlog.h"
#include "../util.h"
#include "registry.h"
#include "security.h"

namespace reg = portico::registry;

namespace kestrel {

std::vector<SecurityRecord> security_records;

namespace {

reg::Key registry_root; // HKEY_LOCAL_MACHINE while a configuration is loaded

// The string in registry data: up to its first zero byte, as a C reader would see it.
std::string as_text(const std::string& data) {
    return data.substr(0, data.find('\0'));
}

// A key below Access\Basic that enumeration named but that cannot be opened.
[[noreturn]] void missing_key(const std::string& key_path) {
    server_log("Registry data corrupted. Run setup utility.\n");
    config_failure("Missing key: " + key_path);
}

// Every value of `key` as text, in enumeration order, appended to `list`; fails the load when the list
// would outgrow its room.
void read_list(const reg::Key& key, std::vector<std::string>& list, const std::string& path) {
    std::string name, data;
    uint32_t type;
    for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; i++) {
        if (list.size() == MAX_SECURITY_LIST)
            config_failure("Exceeded security list maximum for path \"" + path + "\".");
        list.push_back(as_text(data));
    }
}

SecurityRecord load_record(const reg::Key& basic, const std::string& name) {
    std::string key_path = basic.path() + "\\" + name;
    reg::Key path_key;
    if (reg::open_key(basic, name, path_key) != reg::ERROR_SUCCESS) missing_key(key_path);

    SecurityRecord record;
    record.path = name;
    if (record.path.empty() || record.path.back() != '/') record.path += '/';
    record.auth_type = "Basic";
    record.order = static_cast<int32_t>(read_config_number("Order", path_key));

    std::string sub_name;
    for (uint32_t i = 0; reg::enum_key(path_key, i, sub_name) == reg::ERROR_SUCCESS; i++) {
        reg::Key sub;
        if (reg::open_key(path_key, sub_name, sub) != reg::ERROR_SUCCESS)
            missing_key(key_path + "\\" + sub_name);
        if (strcasecmp(sub_name.c_str(), "*allow") == 0) {
            read_list(sub, record.allow, name);
        } else if (strcasecmp(sub_name.c_str(), "*deny") == 0) {
            read_list(sub, record.deny, name);
        } else {
            if (record.has_realm) {
                std::string message =
                    "Illegal multiple realms for path \"" + name + "\". Correct the registry.";
                error_box(message.c_str());
                config_failure(message);
            }
            record.has_realm = true;
            record.realm = sub_name;
            read_list(sub, record.require, name);
        }
    }
    return record;
}

const char* order_name(int32_t order) {
    switch (order) {
    case ORDER_DENY_ALLOW:
        return "deny,allow";
    case ORDER_ALLOW_DENY:
        return "allow,deny";
    default:
        return "<unknown>";
    }
}

// A host-name entry: with wildcards it must match the whole name, otherwise the name must end in it.
bool host_matches(const char* host, const std::string& entry) {
    TRACE(TRACE_ACCESS, "     %s in %s?\n", log_safe(host).c_str(), entry.c_str());
    if (has_wildcards(entry.c_str())) return wildcard_match(host, entry.c_str()) == 0;
    size_t host_length = std::strlen(host);
    return host_length >= entry.size() &&
           std::memcmp(host + host_length - entry.size(), entry.data(), entry.size()) == 0;
}

// An address entry: with wildcards it must match the whole dotted address, otherwise begin it.
bool address_matches(const char* address, const std::string& entry) {
    TRACE(TRACE_ACCESS, "     %s in %s?\n", address, entry.c_str());
    if (has_wildcards(entry.c_str())) return wildcard_match(address, entry.c_str()) == 0;
    return std::strncmp(address, entry.c_str(), entry.size()) == 0;
}

// True when an entry of the list admits the client; the first matching entry ends the test.
bool match_list(const std::vector<std::string>& list, bool is_allow, const TCB* tcb) {
    for (const std::string& entry : list) {
        TRACE(TRACE_ACCESS, is_allow ? "  allow %s?\n" : "  deny %s?\n", entry.c_str());
        if (entry == "all") {
            TRACE(TRACE_ACCESS, "    of course.\n");
            return true;
        }
        const char* name = tcb->client_name;
        if (name && std::isalpha(static_cast<unsigned char>(name[0])) && host_matches(name, entry)) {
            TRACE(TRACE_ACCESS, "    yes.\n");
            return true;
        }
        if (tcb->client_address && address_matches(tcb->client_address, entry)) {
            TRACE(TRACE_ACCESS, "    yes.\n");
            return true;
        }
        TRACE(TRACE_ACCESS, is_allow ? "  no.\n" : "    no.\n");
    }
    return false;
}

bool match_allow_list(const SecurityRecord& record, const TCB* tcb) {
    return match_list(record.allow, true, tcb);
}

bool match_deny_list(const SecurityRecord& record, const TCB* tcb) {
    return match_list(record.deny, false, tcb);
}

// Whether a record applies to a check path: the path lies below the record's path (letter case ignored),
// or it is the very file or program the record names (its path without the final "/"), so that a
// record for a single document or CGI program protects it.
bool record_covers(const SecurityRecord& record, const std::string& check_path) {
    size_t length = record.path.size();
    if (check_path.size() + 1 == length) length--;
    return strncasecmp(record.path.c_str(), check_path.c_str(), length) == 0;
}

// Applies one record to the running check: its lists may change the result, and a record with
// require lines becomes the one to authenticate against.
void evaluate_level(const SecurityRecord& record, bool& allowed, const SecurityRecord*& selected, TCB* tcb) {
    tcb->auth_type = record.auth_type.c_str();
    if (record.has_realm) tcb->realm = record.realm.c_str();

    TRACE(TRACE_ACCESS, "  Check access to %s --\n", record.path.c_str());
    TRACE(TRACE_ACCESS, "  type=%s  realm=%s  order=%s\n", record.auth_type.c_str(),
          record.has_realm ? record.realm.c_str() : "(none)", order_name(record.order));
    if (!record.require.empty()) TRACE(TRACE_ACCESS, "  users/groups requirements appear at this level.\n");

    if (record.order == ORDER_ALLOW_DENY) {
        if (match_allow_list(record, tcb)) allowed = true;
        if (match_deny_list(record, tcb)) allowed = false;
    } else {
        if (match_deny_list(record, tcb)) allowed = false;
        if (match_allow_list(record, tcb)) allowed = true;
    }
    if (!record.require.empty()) selected = &record;

    TRACE(TRACE_ACCESS, "  Access is %s at this level%s\n", allowed ? "ALLOWED" : "DENIED",
          record.require.empty() ? "." : ", look for users/groups here.");
}

} // namespace

const reg::Key& access_registry_root() {
    return registry_root;
}

// --- Loading -------------------------------------------------------------------------------------------

void load_security_records() {
    free_security_records();
    security_records.reserve(MAX_SECURITY_RECORDS);

    registry_root = open_config_key("");
    reg::Key basic = open_server_subkey("Access\\Basic");
    read_config_string("DefaultRealm", basic); // required, though the server has no use for it

    std::string name;
    for (uint32_t i = 0; reg::enum_key(basic, i, name) == reg::ERROR_SUCCESS; i++) {
        if (security_records.size() == MAX_SECURITY_RECORDS) {
            log_error("Exceeded security record maximum.");
            config_failure("Exceeded security record maximum.");
        }
        security_records.push_back(load_record(basic, name));
    }
}

void free_security_records() {
    security_records.clear();
    security_records.shrink_to_fit();
    registry_root.close();
}

// --- Checks ----------------------------------------------------------------------------------------------

void check_access(const char* path, bool is_directory, TCB* tcb) {
    // The check path: the target's URL path, with "/" after a directory and the MultiHome prefix in front.
    char url[TCB_NETBUF_SIZE];
    std::snprintf(url, sizeof url, "%s", path);
    size_t length = std::strlen(url);
    if (is_directory && (length == 0 || url[length - 1] != '/') && length + 1 < sizeof url) {
        url[length] = '/';
        url[length + 1] = '\0';
    }
    path_to_url(url, tcb);
    std::string check_path = tcb->url_prefix ? std::string(tcb->url_prefix) + url : std::string(url);
    check_url_access(check_path, tcb);
}

void check_url_access(const std::string& check_path, TCB* tcb) {
    tcb->auth_type = nullptr;
    tcb->realm = nullptr;
    TRACE(TRACE_ACCESS, "ACC-CHK: Path = \"%s\"\n", log_safe(check_path).c_str());

    bool allowed = true;
    const SecurityRecord* selected = nullptr;
    int best_depth = -1;
    for (const SecurityRecord& record : security_records) {
        int depth = count_slashes(record.path.c_str());
        if (depth < best_depth) continue;
        if (!record_covers(record, check_path)) continue;
        TRACE(TRACE_ACCESS, "  => Found ACE for \"%s\"\n", record.path.c_str());
        evaluate_level(record, allowed, selected, tcb);
        best_depth = depth;
    }

    tcb->access_result = allowed ? 1 : 0;
    if (allowed && selected) authenticate(*selected, tcb);
    TRACE(TRACE_ACCESS, allowed ? "ACCESS ALLOWED.\n" : "ACCESS DENIED.\n");
}

void check_special_access(const char* name, TCB* tcb) {
    tcb->auth_type = nullptr;
    tcb->realm = nullptr;
    TRACE(TRACE_ACCESS, "SPEC-ACC-CHK: Name = \"%s\"\n", log_safe(name).c_str());

    size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '/') n--;

    const SecurityRecord* found = nullptr;
    for (const SecurityRecord& record : security_records) {
        if (record.path.size() >= n && record.path.compare(0, n, name, n) == 0) {
            found = &record;
            break;
        }
    }

    if (found) {
        TRACE(TRACE_ACCESS, "  => Found ACE.\n");
        bool allowed = false;
        const SecurityRecord* selected = nullptr;
        evaluate_level(*found, allowed, selected, tcb);
        if (allowed) {
            tcb->access_result = 1;
            if (selected) authenticate(*selected, tcb);
            TRACE(TRACE_ACCESS, "  ACCESS ALLOWED.\n");
            return;
        }
    }

    tcb->access_result = 0;
    TRACE(TRACE_ACCESS, "  ACCESS DENIED.\n");
    char text[TCB_FIELD_SIZE];
    std::snprintf(text, sizeof text, "special function %s", name);
    log_access_failure("client denied by server configuration", text, tcb);
    send_error(403, text, tcb);
}

} // namespace kestrel
