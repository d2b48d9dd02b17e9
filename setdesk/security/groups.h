// groups.h -- the groups of a realm and their members.
#pragma once

#include "regops.h"

#include <string>
#include <string_view>
#include <vector>

namespace setdesk::security {

// The groups of a realm: the sub-keys of <realm>\Groups.
std::vector<std::string> list_groups(const Key& server, std::string_view realm);

// The group's name as stored; Refusal when the realm has no such group.
std::string find_group(const Key& server, std::string_view realm, std::string_view group);

// "Users" and "Administrators" come with every realm and stay with it.
bool is_builtin_group(std::string_view group);

// Creates <realm>\Groups\<group>. Refusal for an existing group, a malformed name or an unknown realm.
void create_group(const Key& server, std::string_view realm, std::string_view group);

// Deletes the group (its users stay) and every require line of the realm's protected paths that names
// it. Refusal for the built-in groups.
void delete_group(const Key& server, std::string_view realm, std::string_view group);

// The users of a realm split by one group.
struct GroupMembers {
    std::vector<std::string> members;
    std::vector<std::string> non_members;
};
GroupMembers group_members(const Key& server, std::string_view realm, std::string_view group);

// Makes the user a member of the group (a value named after the user, with empty data). Refusal for an
// unknown user or group, or a user who is a member already.
void add_member(const Key& server, std::string_view realm, std::string_view group, std::string_view user);

// Ends the user's membership. Refusal for the "Users" group, which every user of the realm stays in,
// and for a user who is not a member.
void remove_member(const Key& server, std::string_view realm, std::string_view group, std::string_view user);

} // namespace setdesk::security
