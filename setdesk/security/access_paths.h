// access_paths.h -- protected URL paths: their order, their allow and deny classes, their realm and the
// require lines naming the users and groups of that realm who may fetch them.
#pragma once

#include "regops.h"

#include <string>
#include <string_view>
#include <vector>

namespace setdesk::security {

// Order values: deny classes first, then allow classes; or allow first, then deny.
inline constexpr uint32_t ORDER_DENY_ALLOW = 0;
inline constexpr uint32_t ORDER_ALLOW_DENY = 1;

enum class ClassList { Allow, Deny };

// The list's sub-key of a path: "*allow" or "*deny".
std::string_view class_list_key(ClassList list);
// The list's word in captions: "Allow" or "Deny".
std::string_view class_list_word(ClassList list);

// One protected path as the registry holds it.
struct ProtectedPath {
    std::string path; // the sub-key name of Access\Basic, as stored
    uint32_t order = ORDER_DENY_ALLOW;
    std::string realm; // the sub-key not beginning with "*" (the last of several); "" when none
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<std::string> require; // the realm sub-key's values: "user ann", "group staff", ...
};

// The protected paths, sorted without regard to case.
std::vector<std::string> list_paths(const Key& server);

// The path's name as stored; Refusal when it is not protected.
std::string find_path(const Key& server, std::string_view path);

ProtectedPath load_path(const Key& server, std::string_view path);

// "/" and the special functions ("/~stats", ...) keep their records: they cannot be deleted.
bool path_deletable(std::string_view path);

// Creates <path> with Order 1, an empty *deny, *allow with "0001" = "all" and the empty sub-key of
// `realm`: the new path admits everybody until its classes change. Refusal for an existing path, a
// malformed one or an unknown realm.
void create_path(const Key& server, std::string_view path, std::string_view realm);

// Deletes *allow, *deny and the realm sub-key of the path, then the path. Refusal for "/" and "/~...".
void delete_path(const Key& server, std::string_view path);

// The same without the checks, for delete_realm: `path` and `realm` as stored under `access`
// (Access\Basic). Missing class lists are no failure.
void delete_path_keys(const Key& access, std::string_view path, std::string_view realm);

void set_order(const Key& server, std::string_view path, uint32_t order);

// Writes `entry` into the list as the next "%04d" value.
void add_class(const Key& server, std::string_view path, ClassList list, std::string_view entry);

// Rewrites the list whole from `entries` ("0001", "0002", ... in their order).
void rewrite_classes(const Key& server, std::string_view path, ClassList list,
                     const std::vector<std::string>& entries);

// Whether a class names hosts by name: neither "all" nor beginning with a digit.
bool is_host_name_class(std::string_view entry);

// Whether adding `entry` needs the server's reverse look-ups turned on: it is a host-name class and
// Logs\DNSRevLookup is 0 (or missing).
bool needs_reverse_lookup(const Key& server, std::string_view entry);

// Writes Logs\DNSRevLookup = 1.
void enable_reverse_lookup(const Key& server);

// The text that tells why reverse look-ups were turned on.
inline constexpr std::string_view REVERSE_LOOKUP_NOTICE =
    "In order to filter by host name, DNS reverse lookup will now be enabled. This will increase the "
    "server's response time. Consider using IP address filtering instead.";

// A require line as the lists show it: "user ann" as "ann", "group staff" as "[staff]"; any other line
// (such as "valid-user") as it stands.
std::string require_entry(std::string_view line);

// The require line of an entry of the user and group lists: "[staff]" gives "group staff", "ann" gives
// "user ann".
std::string require_line(std::string_view entry);

// Writes `line` into the path's realm sub-key as the next "%04d" value. Refusal for a path without a
// realm.
void add_require_line(const Key& server, std::string_view path, std::string_view line);

// Rewrites the path's realm sub-key whole from `lines`.
void rewrite_require_lines(const Key& server, std::string_view path, const std::vector<std::string>& lines);

} // namespace setdesk::security
