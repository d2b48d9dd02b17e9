// registry_lists.h -- where realms, users, groups and protected paths live below the server key, and
// the listings of keys and values that the security operations are built from.
#pragma once

#include "regops.h"

#include <string>
#include <string_view>
#include <vector>

namespace setdesk::security {

// Below the server key: the realms with their users and groups, and the protected URL paths.
inline constexpr std::string_view AUTH_BASIC_KEY = "Authentication\\Basic";
inline constexpr std::string_view ACCESS_BASIC_KEY = "Access\\Basic";

// The sub-key names of `key`, in the registry's order (alphabetical, letter case ignored).
std::vector<std::string> sub_key_names(const Key& key);

// The value names of `key`, in the order they were made.
std::vector<std::string> value_names(const Key& key);

// Whether `key` has a value named `name` (of any type; membership values are never read).
bool has_value(const Key& key, std::string_view name);

// A string value of a list key (class lists and require lines): its name and data.
struct ListValue {
    std::string name;
    std::string data;
};

// The string values of `key` in their order, each read as read_string reads it.
std::vector<ListValue> string_values(const Key& key);

// The name "%04d" of the next value of a numbered list: the number of values plus one, or the next
// number above it that no value holds yet, so that an existing entry is never overwritten.
std::string next_list_value_name(const Key& key);

// Deletes the sub-key `name` of `parent` (which must have no sub-keys); a missing one is no failure.
void delete_key_if_present(const Key& parent, std::string_view name);

// Rewrites the numbered list sub-key `name` of `parent` whole: deletes it, creates it again and writes
// `entries` as "0001", "0002", ... in their order.
void rewrite_list(const Key& parent, std::string_view name, const std::vector<std::string>& entries);

} // namespace setdesk::security
