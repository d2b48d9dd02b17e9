// groups.cpp -- groups of a realm and their members.
#include "groups.h"

#include "names.h"
#include "realms.h"
#include "registry_lists.h"
#include "users.h"

namespace setdesk::security {

// Builds the key path relative to the server key; for realm "Main" it is AUTH_BASIC_KEY followed
// by "\Main\Groups". Callers pass the realm's stored name.
static std::string groups_key(std::string_view realm) {
    std::string path(AUTH_BASIC_KEY);
    path += '\\';
    path += realm;
    path += "\\Groups";
    return path;
}

// find_realm refuses an unknown realm before the Groups key is opened, and it supplies the stored
// spelling.
std::vector<std::string> list_groups(const Key& server, std::string_view realm) {
    return sub_key_names(open_key(server, groups_key(find_realm(server, realm))));
}

// The group is matched without regard to case, and its stored spelling is returned for later key
// and require-line use.
std::string find_group(const Key& server, std::string_view realm, std::string_view group) {
    std::string realm_name = find_realm(server, realm);
    std::vector<std::string> groups = list_groups(server, realm_name);
    if (const std::string* stored = find_name(groups, group)) return *stored;
    throw Refusal("group " + quoted(group) + " not found in realm " + quoted(realm_name));
}

// The comparison ignores case, so "users" and "ADMINISTRATORS" also count as built in.
bool is_builtin_group(std::string_view group) {
    return same_name(group, USERS_GROUP) || same_name(group, ADMINISTRATORS_GROUP);
}

// The name check, the realm lookup and the duplicate check (in any case) all come before
// create_key, so a refusal writes nothing.
void create_group(const Key& server, std::string_view realm, std::string_view group) {
    if (std::string problem = name_problem(NameKind::Group, group); !problem.empty()) throw Refusal(problem);
    std::string realm_name = find_realm(server, realm);
    Key groups = open_key(server, groups_key(realm_name));
    if (find_name(sub_key_names(groups), group))
        throw Refusal("group " + quoted(group) + " already exists in realm " + quoted(realm_name));
    setdesk::create_key(groups, group);
}

// Require lines are removed by exact text "group " plus the stored name, so a line whose group
// word is spelled in another case stays.
void delete_group(const Key& server, std::string_view realm, std::string_view group) {
    std::string realm_name = find_realm(server, realm);
    std::string name = find_group(server, realm_name, group);
    if (is_builtin_group(name)) throw Refusal("group " + quoted(name) + " is built in and cannot be deleted");
    setdesk::delete_key(open_key(server, groups_key(realm_name)), name);
    remove_access_references(server, realm_name, "group " + name);
}

// Membership is a value named after the user in the group key, and each user of the realm lands in
// exactly one of the two lists, in the order list_users gives.
GroupMembers group_members(const Key& server, std::string_view realm, std::string_view group) {
    std::string realm_name = find_realm(server, realm);
    Key key = open_key(open_key(server, groups_key(realm_name)), group);
    GroupMembers split;
    for (auto& user : list_users(server, realm_name)) {
        if (has_value(key, user))
            split.members.push_back(std::move(user));
        else
            split.non_members.push_back(std::move(user));
    }
    return split;
}

// The group key and the stored names of realm, group and user, for the membership changes.
struct Membership {
    Key group_key;
    std::string group;
    std::string user;
    bool member = false;
};

// All three names are resolved to their stored spelling first, so an unknown realm, group or user
// is refused before any write, and the value tested is the user's stored name.
static Membership membership(const Key& server, std::string_view realm, std::string_view group,
                             std::string_view user) {
    Membership m;
    std::string realm_name = find_realm(server, realm);
    m.group = find_group(server, realm_name, group);
    m.user = find_user(server, realm_name, user);
    m.group_key = open_key(open_key(server, groups_key(realm_name)), m.group);
    m.member = has_value(m.group_key, m.user);
    return m;
}

// Membership is recorded as a value named after the user, with empty data.
void add_member(const Key& server, std::string_view realm, std::string_view group, std::string_view user) {
    Membership m = membership(server, realm, group, user);
    if (m.member)
        throw Refusal("user " + quoted(m.user) + " is already a member of group " + quoted(m.group));
    write_string(m.group_key, m.user, "");
}

// The "Users" check comes before the membership check, so any user asking to leave "Users" gets
// that refusal.
void remove_member(const Key& server, std::string_view realm, std::string_view group, std::string_view user) {
    Membership m = membership(server, realm, group, user);
    if (same_name(m.group, USERS_GROUP))
        throw Refusal("user " + quoted(m.user) + " cannot leave group " + quoted(m.group) +
                      ", which holds every user of the realm");
    if (!m.member) throw Refusal("user " + quoted(m.user) + " is not a member of group " + quoted(m.group));
    setdesk::delete_value(m.group_key, m.user);
}

} // namespace setdesk::security
