// access_paths.cpp -- protected paths, their classes and require lines.
#include "access_paths.h"

#include "names.h"
#include "realms.h"
#include "registry_lists.h"

#include <strings.h>

#include <algorithm>

namespace reg = portico::registry;

namespace setdesk::security {

// The "*" prefix is what keeps a class list apart from a realm sub-key, since realm names cannot
// begin with "*" and realm_sub_key treats every other sub-key as the realm.
std::string_view class_list_key(ClassList list) {
    return list == ClassList::Allow ? "*allow" : "*deny";
}

std::string_view class_list_word(ClassList list) {
    return list == ClassList::Allow ? "Allow" : "Deny";
}

// The path names come from the sub-keys of Access\Basic; stable_sort with strcasecmp orders them
// without regard to case, so "/Docs" and "/docs" compare equal and keep the order the registry
// enumerated them in.
std::vector<std::string> list_paths(const Key& server) {
    std::vector<std::string> paths = sub_key_names(open_key(server, ACCESS_BASIC_KEY));
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return paths;
}

// Lookup is case-insensitive through find_name, and the stored spelling is returned so that later
// opens use the exact key name; for example "/DOCS" returns "/docs" when that is what is stored.
std::string find_path(const Key& server, std::string_view path) {
    std::vector<std::string> paths = sub_key_names(open_key(server, ACCESS_BASIC_KEY));
    if (const std::string* stored = find_name(paths, path)) return *stored;
    throw Refusal("path " + quoted(path) + " is not protected");
}

// The realm sub-key of a path: the one whose name does not begin with "*" (with several, the last).
static std::string realm_sub_key(const std::vector<std::string>& sub_keys) {
    // The loop overwrites `realm` on each match, so the last non-"*" sub-key wins; an empty name
    // also counts as a realm, and a path holding only its class lists gives "".
    std::string realm;
    for (const auto& name : sub_keys)
        if (name.empty() || name.front() != '*') realm = name;
    return realm;
}

// reg::open_key reports failure as a code rather than throwing, so a missing list gives an empty
// vector; the value names are dropped and the data is kept in enumeration order.
static std::vector<std::string> list_data(const Key& parent, std::string_view name) {
    Key list;
    if (reg::open_key(parent, name, list) != reg::ERROR_SUCCESS) return {};
    std::vector<std::string> entries;
    for (auto& value : string_values(list))
        entries.push_back(std::move(value.data));
    return entries;
}

// find_path runs first, so an unprotected path is refused before any sub-key is read; `require`
// stays empty when the path has no realm sub-key.
ProtectedPath load_path(const Key& server, std::string_view path) {
    ProtectedPath record;
    record.path = find_path(server, path);
    Key key = open_key(open_key(server, ACCESS_BASIC_KEY), record.path);
    record.realm = realm_sub_key(sub_key_names(key));
    if (!record.realm.empty()) record.require = list_data(key, record.realm);
    record.order = read_number(key, "Order");
    record.allow = list_data(key, class_list_key(ClassList::Allow));
    record.deny = list_data(key, class_list_key(ClassList::Deny));
    return record;
}

// Only "/" itself and names whose second character is "~" are kept: "/~stats" gives false, "/docs"
// gives true, and "/" gives false.
bool path_deletable(std::string_view path) {
    return path != "/" && !(path.size() >= 2 && path[1] == '~');
}

// All three checks (a malformed path, an existing path in any case, an unknown realm) run before
// the first key is created, so a refusal leaves the registry unchanged; the realm sub-key takes
// the realm's stored spelling.
void create_path(const Key& server, std::string_view path, std::string_view realm) {
    if (std::string problem = path_problem(path); !problem.empty()) throw Refusal(problem);
    Key access = open_key(server, ACCESS_BASIC_KEY);
    if (find_name(sub_key_names(access), path)) throw Refusal("path " + quoted(path) + " already exists");
    std::string realm_name = find_realm(server, realm);

    Key key = setdesk::create_key(access, path);
    // Order 1 with an *allow list holding "all" admits every host until the classes are edited.
    write_number(key, "Order", ORDER_ALLOW_DENY);
    setdesk::create_key(key, class_list_key(ClassList::Deny));
    Key allow = setdesk::create_key(key, class_list_key(ClassList::Allow));
    // "0001" matches the numbering that list_value_name and next_list_value_name use, so the next
    // added class becomes "0002".
    write_string(allow, "0001", "all");
    setdesk::create_key(key, realm_name);
}

// The inner block ends the path key's handle before the path key itself is deleted, and the
// children go first.
void delete_path_keys(const Key& access, std::string_view path, std::string_view realm) {
    {
        Key key = open_key(access, path);
        // A path written by hand may lack a class list; what it has goes.
        delete_key_if_present(key, class_list_key(ClassList::Allow));
        delete_key_if_present(key, class_list_key(ClassList::Deny));
        // An empty realm means the path has none, so only the class lists are removed; a named
        // realm sub-key must exist or delete_key fails.
        if (!realm.empty()) setdesk::delete_key(key, realm);
    }
    setdesk::delete_key(access, path);
}

// The deletable check runs on the stored name, and the realm is re-derived from the path's own
// sub-keys rather than taken from the caller.
void delete_path(const Key& server, std::string_view path) {
    std::string stored = find_path(server, path);
    if (!path_deletable(stored)) throw Refusal("path " + quoted(stored) + " cannot be deleted");
    Key access = open_key(server, ACCESS_BASIC_KEY);
    std::string realm = realm_sub_key(sub_key_names(open_key(access, stored)));
    delete_path_keys(access, stored, realm);
}

// An unknown path is refused by find_path, so every operation built on this opens an existing key
// only.
static Key open_path(const Key& server, std::string_view path) {
    return open_key(open_key(server, ACCESS_BASIC_KEY), find_path(server, path));
}

// The value is written as given; callers pass ORDER_DENY_ALLOW or ORDER_ALLOW_DENY.
void set_order(const Key& server, std::string_view path, uint32_t order) {
    write_number(open_path(server, path), "Order", order);
}

// The entry is checked with class_problem before anything opens; the list key is created and the
// entry goes in under the next free "%04d" name.
void add_class(const Key& server, std::string_view path, ClassList list, std::string_view entry) {
    if (std::string problem = class_problem(entry); !problem.empty()) throw Refusal(problem);
    Key key = open_path(server, path);
    Key target = setdesk::create_key(key, class_list_key(list));
    write_string(target, next_list_value_name(target), entry);
}

void rewrite_classes(const Key& server, std::string_view path, ClassList list,
                     const std::vector<std::string>& entries) {
    // The whole list is replaced in the order of `entries`; the entries are not passed through
    // class_problem here.
    rewrite_list(open_path(server, path), class_list_key(list), entries);
}

// Examples: "all" gives false, "192.168." gives false, and "example.com" or ".example.com" gives
// true; an empty entry also gives true, but class_problem refuses empty classes before they are
// added.
bool is_host_name_class(std::string_view entry) {
    return entry != "all" && !(entry.size() > 0 && entry.front() >= '0' && entry.front() <= '9');
}

bool needs_reverse_lookup(const Key& server, std::string_view entry) {
    if (!is_host_name_class(entry)) return false;
    uint32_t lookup = 0;
    // `lookup` starts at 0, so a missing DNSRevLookup value counts as switched off.
    read_number_if_present(open_key(server, "Logs"), "DNSRevLookup", lookup);
    return lookup == 0;
}

void enable_reverse_lookup(const Key& server) {
    write_number(open_key(server, "Logs"), "DNSRevLookup", 1);
}

// The prefixes match case-sensitively and need one blank: "user ann" gives "ann", "group staff"
// gives "[staff]", and "Group staff" or "valid-user" is returned unchanged.
std::string require_entry(std::string_view line) {
    if (line.starts_with("user ")) return std::string(line.substr(5));
    if (line.starts_with("group ")) return "[" + std::string(line.substr(6)) + "]";
    return std::string(line);
}

// This is the inverse of require_entry; the size check keeps a lone "[" from being read as a
// group, so "[" gives "user [" and "[staff]" gives "group staff".
std::string require_line(std::string_view entry) {
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
        return "group " + std::string(entry.substr(1, entry.size() - 2));
    return "user " + std::string(entry);
}

// Realm lookup is the same as for load_path, but a path without a realm is refused here instead of
// giving "".
static std::string path_realm(const Key& key, std::string_view path) {
    std::string realm = realm_sub_key(sub_key_names(key));
    if (realm.empty()) throw Refusal("path " + quoted(path) + " has no realm");
    return realm;
}

// The line is written as given, with no check of its words, under the next free "%04d" name of the
// realm sub-key.
void add_require_line(const Key& server, std::string_view path, std::string_view line) {
    Key key = open_path(server, path);
    Key realm = open_key(key, path_realm(key, path));
    write_string(realm, next_list_value_name(realm), line);
}

void rewrite_require_lines(const Key& server, std::string_view path, const std::vector<std::string>& lines) {
    Key key = open_path(server, path);
    rewrite_list(key, path_realm(key, path), lines);
}

} // namespace setdesk::security
