// messages.h -- the texts of the Users, Groups and Access Control pages: their notice, questions,
// refusals and captions. portico-admin says the same where it meets the same situation.
#pragma once

#include <string_view>

namespace setdesk::security {

// Shown the first time each of the three pages is initialised: their changes are written at once.
inline constexpr std::string_view IMMEDIATE_NOTICE = "Changes made on this page cannot be undone.";

inline constexpr std::string_view DELETE_REALM_QUESTION =
    "This will immediately delete all users, groups and protected URL paths defined for this realm. Are "
    "you sure you want to do this?";
inline constexpr std::string_view DELETE_USER_QUESTION =
    "This will permanently delete this user from the realm, and delete all access control references to "
    "this user. Are you sure you want to do this?";
inline constexpr std::string_view DELETE_GROUP_QUESTION =
    "This will permanently delete this group from the realm, though no users will be deleted. Are you sure "
    "you want to do this?";
inline constexpr std::string_view DELETE_PATH_QUESTION =
    "This will immediately remove all access control for the selected path. Are you sure you want to do "
    "this?";

inline constexpr std::string_view REALM_EXISTS = "That realm already exists.";
inline constexpr std::string_view GROUP_EXISTS = "That group already exists.";
inline constexpr std::string_view USER_EXISTS = "That user already exists.";
inline constexpr std::string_view PATH_EXISTS = "That path already exists.";
inline constexpr std::string_view PASSWORDS_DIFFER = "The two new passwords don't match.";
inline constexpr std::string_view OLD_PASSWORD_WRONG = "The old password is incorrect.";

inline constexpr std::string_view CLASS_NOTE =
    "This can be a (partial) domain name, a (partial) IP address or \"all\".";

} // namespace setdesk::security
