// registry_lists.cpp -- listings of keys and values, and the numbered list keys.
#include "registry_lists.h"

#include <cstdio>

namespace reg = portico::registry;

namespace setdesk::security {

// Enumerates by index from 0 until ERROR_NO_MORE_ITEMS; any other failure is thrown as an OpenKey
// error on the key's path.
std::vector<std::string> sub_key_names(const Key& key) {
    std::vector<std::string> names;
    for (uint32_t index = 0;; ++index) {
        std::string name;
        int32_t rc = reg::enum_key(key, index, name);
        if (rc == reg::ERROR_NO_MORE_ITEMS) return names;
        if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::OpenKey, key.path(), rc);
        names.push_back(std::move(name));
    }
}

std::vector<std::string> value_names(const Key& key) {
    std::vector<std::string> names;
    for (uint32_t index = 0;; ++index) {
        std::string name, data;
        uint32_t type = 0;
        int32_t rc = reg::enum_value(key, index, name, type, data);
        if (rc == reg::ERROR_NO_MORE_ITEMS) return names;
        if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::ReadValue, key.path(), rc);
        names.push_back(std::move(name));
    }
}

// Only ERROR_FILE_NOT_FOUND means absent; every other failure throws instead of being read as
// absence.
bool has_value(const Key& key, std::string_view name) {
    uint32_t type = 0;
    std::string data;
    int32_t rc = reg::query_value(key, name, type, data);
    if (rc == reg::ERROR_FILE_NOT_FOUND) return false;
    if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::ReadValue, name, rc);
    return true;
}

// Each value found by enumeration is read again by name as a string, keeping enumeration order.
std::vector<ListValue> string_values(const Key& key) {
    std::vector<ListValue> values;
    for (auto& name : value_names(key)) {
        std::string data = read_string(key, name);
        values.push_back({std::move(name), std::move(data)});
    }
    return values;
}

// Zero-padded to at least four digits: 1 gives "0001", and 12345 gives "12345".
static std::string list_value_name(size_t number) {
    char name[24];
    std::snprintf(name, sizeof name, "%04zu", number);
    return name;
}

// The search starts at count + 1 and steps past names already taken; with "0001" and "0003"
// present, "0003" is taken, so "0004" is returned. The comparison is exact.
std::string next_list_value_name(const Key& key) {
    std::vector<std::string> names = value_names(key);
    auto taken = [&](const std::string& candidate) {
        for (const auto& name : names)
            if (name == candidate) return true;
        return false;
    };
    size_t number = names.size() + 1;
    while (taken(list_value_name(number)))
        ++number;
    return list_value_name(number);
}

// A missing key counts as done; any other failure throws.
void delete_key_if_present(const Key& parent, std::string_view name) {
    if (int32_t rc = reg::delete_key(parent, name);
        rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND)
        throw CRegException(RegOperation::DeleteKey, name, rc);
}

// Deleting and then recreating drops the old numbering: ["a", "b"] gives "0001" = "a" and "0002" =
// "b", and an empty vector leaves an empty list key.
void rewrite_list(const Key& parent, std::string_view name, const std::vector<std::string>& entries) {
    // A list key that is missing (a path written by hand may lack one) is simply made.
    delete_key_if_present(parent, name);
    Key list = setdesk::create_key(parent, name);
    for (size_t i = 0; i < entries.size(); ++i)
        write_string(list, list_value_name(i + 1), entries[i]);
}

} // namespace setdesk::security
