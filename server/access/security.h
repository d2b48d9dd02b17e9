// security.h -- the security table (the protected paths of Access\Basic) and what the access check,
// authentication and the external library share inside server/access.
//
// The table is built by load_security_records at each configuration load and freed at the unload; in
// between it is read-only, so connection threads read it without locks. The TCB's auth_type and realm
// point into its records and stay valid for the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../registry_fwd.h"
#include "../tcb.h"

namespace kestrel {

constexpr size_t MAX_SECURITY_RECORDS = 512;
constexpr size_t MAX_SECURITY_LIST = 512; // entries in one allow, deny or require list

// Values of a path's Order; any other value is evaluated like deny,allow.
enum AccessOrder : int32_t {
    ORDER_DENY_ALLOW = 0,
    ORDER_ALLOW_DENY = 1,
};

struct SecurityRecord {
    std::string path;                 // the sub-key name, always ending in "/"
    int32_t order = ORDER_DENY_ALLOW; // the Order value as stored
    std::vector<std::string> allow;   // *allow entries, in enumeration order
    std::vector<std::string> deny;    // *deny entries
    std::string auth_type;            // always "Basic"
    std::string realm;                // name of the realm sub-key, empty when there is none
    bool has_realm = false;
    std::vector<std::string> require; // the realm sub-key's values: require lines
};

// The loaded table, in the order the registry enumerates the path sub-keys.
extern std::vector<SecurityRecord> security_records;

// HKEY_LOCAL_MACHINE, opened by the configuration load for the per-request reads of users and groups.
const portico::registry::Key& access_registry_root();

// The access check of a URL path (with the MultiHome prefix, "/" after a directory): applies every
// matching record, sets tcb->access_result and authenticates against the deciding record.
void check_url_access(const std::string& check_path, TCB* tcb);

// Ends the transaction unless a user of the transaction's realm satisfies one of the record's require
// lines (401 or 500 through send_error). Returns when access is granted.
void authenticate(const SecurityRecord& record, TCB* tcb);

// Ends the transaction with the Basic challenge (401), or 500 for an unknown auth type. `reason`, when
// given, goes to the error log.
[[noreturn]] void send_auth_challenge(const char* reason, TCB* tcb);

// The external authentication entry, or null when none is loaded.
using ExtAuthEntry = int32_t (*)(TCB*);
ExtAuthEntry external_auth_entry();

} // namespace kestrel
