// users.h -- the users of a realm: adding one with its password, deleting one with its memberships and
// require lines, changing a password, and the groups a user belongs to.
#pragma once

#include "regops.h"

#include <string>
#include <string_view>
#include <vector>

namespace setdesk::security {

// The users of a realm: the value names of <realm>\Users.
std::vector<std::string> list_users(const Key& server, std::string_view realm);

// The user's name as stored; Refusal when the realm has no such user.
std::string find_user(const Key& server, std::string_view realm, std::string_view user);

// Writes <realm>\Users\<user> with the stored form of `password` (its hash with a fresh salt, or ""
// when empty) and makes the user a member of the realm's "Users" group. Refusal for an existing user,
// a malformed name or an unknown realm.
void add_user(const Key& server, std::string_view realm, std::string_view user, std::string_view password);

// Deletes the user, its membership of every group, and every require line of the realm's protected
// paths that names it.
void delete_user(const Key& server, std::string_view realm, std::string_view user);

// The user's stored password: a 13-character hash, or "".
std::string stored_password_of(const Key& server, std::string_view realm, std::string_view user);

// Stores `password` for the user (its hash with a fresh salt, or "" when empty).
void set_password(const Key& server, std::string_view realm, std::string_view user,
                  std::string_view password);

// The groups of a realm split by one user.
struct UserGroups {
    std::vector<std::string> member_of;
    std::vector<std::string> available;
};
UserGroups user_groups(const Key& server, std::string_view realm, std::string_view user);

} // namespace setdesk::security
