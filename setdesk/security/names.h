// names.h -- the refusals of the security operations and the checks on the names they are given.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace setdesk::security {

// An operation refused before it changed anything: an existing name, a built-in group, the default
// realm, a path that cannot be deleted, a malformed name. The text names what was refused.
class Refusal : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Longest realm, user or group name that the pages read back.
inline constexpr size_t MAX_NAME_LENGTH = 63;
// Longest protected path, class or require line.
inline constexpr size_t MAX_PATH_LENGTH = 255;

// What a name is, for the texts of the checks.
enum class NameKind { Realm, User, Group };

// Why `name` cannot name a new realm, user or group, or "" when it can. Every name is a registry key or
// value name: it cannot be empty, hold a backslash or a control character, or exceed 63 characters.
// User and group names are also words of a require line, so they cannot hold blanks; a user name
// cannot hold ":", which ends the name in a Basic authorization. A realm name cannot begin with "*",
// which marks a path's class lists.
std::string name_problem(NameKind kind, std::string_view name);

// Why `path` cannot be a new protected path, or "" when it can: it begins with "/", holds no backslash
// (which would nest registry keys) or control character, and has at most 255 characters.
std::string path_problem(std::string_view path);

// Why `entry` cannot be a class, or "" when it can: not empty, no blank or control character, at most
// 255 characters.
std::string class_problem(std::string_view entry);

// Comparison of names as the registry makes it.
bool same_name(std::string_view a, std::string_view b);

// The entry of `names` equal to `name` without regard to case, or nullptr.
const std::string* find_name(const std::vector<std::string>& names, std::string_view name);

// Writes `text` in double quotes for a refusal's text.
std::string quoted(std::string_view text);

// The word for a kind: "realm", "user", "group".
std::string_view kind_word(NameKind kind);

} // namespace setdesk::security
