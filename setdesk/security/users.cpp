// users.cpp -- users of a realm, their passwords and memberships.
#include "users.h"

#include "names.h"
#include "passwords.h"
#include "realms.h"
#include "registry_lists.h"

namespace reg = portico::registry;

namespace setdesk::security {

// Builds a path below the server key as "Authentication\Basic\<realm>\<below>". For realm "Main"
// and below "Groups\Users" it gives "Authentication\Basic\Main\Groups\Users". The realm is pasted
// in as given, so callers first pass it through find_realm.
static std::string realm_key(std::string_view realm, std::string_view below) {
    std::string path(AUTH_BASIC_KEY);
    path += '\\';
    path += realm;
    path += '\\';
    path += below;
    return path;
}

// A user is a value of <realm>\Users, so the users are that key's value names, in the order they
// were made.
std::vector<std::string> list_users(const Key& server, std::string_view realm) {
    return value_names(open_key(server, realm_key(find_realm(server, realm), "Users")));
}

std::string find_user(const Key& server, std::string_view realm, std::string_view user) {
    std::string realm_name = find_realm(server, realm);
    std::vector<std::string> users = list_users(server, realm_name);
    // The name returned is the spelling held in the list, and later calls use it as the value
    // name.
    if (const std::string* stored = find_name(users, user)) return *stored;
    throw Refusal("user " + quoted(user) + " not found in realm " + quoted(realm_name));
}

// The checks run before anything is written: the name's form, the realm, then an existing user. A
// refused call leaves the registry untouched.
void add_user(const Key& server, std::string_view realm, std::string_view user, std::string_view password) {
    if (std::string problem = name_problem(NameKind::User, user); !problem.empty()) throw Refusal(problem);
    std::string realm_name = find_realm(server, realm);
    Key users = open_key(server, realm_key(realm_name, "Users"));
    // Without this check, write_string would replace an existing user's password.
    if (find_name(value_names(users), user))
        throw Refusal("user " + quoted(user) + " already exists in realm " + quoted(realm_name));
    write_string(users, user, stored_password(password));
    // create_key also makes Groups\Users when the realm lacks it. Membership is only the presence
    // of a value named after the user, so the empty data is never read.
    write_string(setdesk::create_key(server, realm_key(realm_name, "Groups\\Users")), user, "");
}

// Each sub-key of <realm>\Groups is a group, and the user belongs to it when it holds a value of
// the user's name. The names are moved out of the temporary list from sub_key_names, which keeps
// the registry's order in both halves.
UserGroups user_groups(const Key& server, std::string_view realm, std::string_view user) {
    UserGroups split;
    Key groups = open_key(server, realm_key(find_realm(server, realm), "Groups"));
    for (auto& group : sub_key_names(groups)) {
        Key key = open_key(groups, group);
        if (has_value(key, user))
            split.member_of.push_back(std::move(group));
        else
            split.available.push_back(std::move(group));
    }
    return split;
}

void delete_user(const Key& server, std::string_view realm, std::string_view user) {
    std::string realm_name = find_realm(server, realm);
    // find_user refuses an unknown user before anything is deleted.
    std::string name = find_user(server, realm_name, user);
    // The groups are gathered while the user still exists, then each membership value is deleted.
    // Require lines of the form "user <name>" go last.
    UserGroups groups = user_groups(server, realm_name, name);
    setdesk::delete_value(open_key(server, realm_key(realm_name, "Users")), name);
    for (const auto& group : groups.member_of)
        setdesk::delete_value(open_key(server, realm_key(realm_name, "Groups\\" + group)), name);
    remove_access_references(server, realm_name, "user " + name);
}

std::string stored_password_of(const Key& server, std::string_view realm, std::string_view user) {
    std::string realm_name = find_realm(server, realm);
    // find_user refuses an unknown user and gives the stored name as the value to read.
    return read_string(open_key(server, realm_key(realm_name, "Users")), find_user(server, realm_name, user));
}

void set_password(const Key& server, std::string_view realm, std::string_view user,
                  std::string_view password) {
    std::string realm_name = find_realm(server, realm);
    // Looking the user up first keeps write_string from creating a new user under an unknown name.
    std::string name = find_user(server, realm_name, user);
    write_string(open_key(server, realm_key(realm_name, "Users")), name, stored_password(password));
}

} // namespace setdesk::security
