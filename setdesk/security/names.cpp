// names.cpp -- checks on the names of realms, users, groups, paths and classes.
#include "names.h"

#include <strings.h>

namespace setdesk::security {

// A value outside the three kinds falls through to "name".
std::string_view kind_word(NameKind kind) {
    switch (kind) {
    case NameKind::Realm:
        return "realm";
    case NameKind::User:
        return "user";
    case NameKind::Group:
        return "group";
    }
    return "name";
}

// Reading the bytes as unsigned char keeps bytes of 0x80 and above (such as UTF-8 letters) from
// counting as control characters.
static bool has_control(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The checks run in order and the first one that fails is returned; realm names may hold blanks
// and colons, and "a b" as a group gives "Group names cannot contain blanks."
std::string name_problem(NameKind kind, std::string_view name) {
    std::string what(kind_word(kind));
    // Upper-cases the first letter of the kind word for the start of the message: "group" gives
    // "Group".
    what[0] = static_cast<char>(what[0] - 'a' + 'A');
    if (name.empty()) return what + " names cannot be empty.";
    if (name.size() > MAX_NAME_LENGTH)
        return what + " names can have at most " + std::to_string(MAX_NAME_LENGTH) + " characters.";
    if (name.find('\\') != std::string_view::npos) return what + " names cannot contain a backslash.";
    if (has_control(name)) return what + " names cannot contain control characters.";
    // A path's realm is its one sub-key not beginning with "*" (those are its class lists).
    if (kind == NameKind::Realm && name.front() == '*') return "Realm names cannot begin with \"*\".";
    if (kind != NameKind::Realm && name.find(' ') != std::string_view::npos)
        return what + " names cannot contain blanks.";
    if (kind == NameKind::User && name.find(':') != std::string_view::npos)
        return "User names cannot contain a colon.";
    return "";
}

std::string path_problem(std::string_view path) {
    if (path.empty() || path.front() != '/') return "A URL path begins with \"/\".";
    if (path.size() > MAX_PATH_LENGTH)
        return "URL paths can have at most " + std::to_string(MAX_PATH_LENGTH) + " characters.";
    if (path.find('\\') != std::string_view::npos) return "URL paths cannot contain a backslash.";
    if (has_control(path)) return "URL paths cannot contain control characters.";
    return "";
}

// Classes share the path length limit of 255 rather than the 63 for names.
std::string class_problem(std::string_view entry) {
    if (entry.empty()) return "A class cannot be empty.";
    if (entry.size() > MAX_PATH_LENGTH)
        return "Classes can have at most " + std::to_string(MAX_PATH_LENGTH) + " characters.";
    if (entry.find(' ') != std::string_view::npos || has_control(entry))
        return "Classes cannot contain blanks or control characters.";
    return "";
}

// Sizes are compared first, so strncasecmp is bounded by a length both views have and never relies
// on a terminating null.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The returned pointer points into `names` and is valid only while that vector lives unchanged;
// the first case-insensitive match wins.
const std::string* find_name(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& candidate : names)
        if (same_name(candidate, name)) return &candidate;
    return nullptr;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

} // namespace setdesk::security
