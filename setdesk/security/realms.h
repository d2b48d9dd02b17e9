// realms.h -- authentication realms: their list, the default realm, creating one with its built-in
// groups, deleting one with every protected path it guards, and the require lines that name a user or
// group of a realm.
#pragma once

#include "regops.h"

#include <string>
#include <string_view>
#include <vector>

namespace setdesk::security {

// The built-in groups of every realm: all of its users, and the administrators.
inline constexpr std::string_view USERS_GROUP = "Users";
inline constexpr std::string_view ADMINISTRATORS_GROUP = "Administrators";

// The realms: the sub-keys of Authentication\Basic.
std::vector<std::string> list_realms(const Key& server);

// The DefaultRealm of Authentication\Basic, "" when it has none.
std::string default_realm(const Key& server);

// The realm's name as stored; Refusal when there is no such realm.
std::string find_realm(const Key& server, std::string_view realm);

// Creates <realm>, <realm>\Groups, <realm>\Groups\Users, <realm>\Groups\Administrators and
// <realm>\Users. Refusal for an existing realm or a malformed name.
void create_realm(const Key& server, std::string_view realm);

// Deletes the realm's users, groups and key, then every protected path whose realm it is (with its
// class lists and require lines); paths of other realms stay. Refusal for the default realm.
void delete_realm(const Key& server, std::string_view realm);

// For every protected path whose realm is `realm`, deletes each require line whose text is exactly
// `line` ("user ann", "group staff"); the lines left are numbered again from "0001".
void remove_access_references(const Key& server, std::string_view realm, std::string_view line);

} // namespace setdesk::security
