// indexing.cpp -- the Indexing page's values.
#include "indexing.h"

#include "regops.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace reg = portico::registry;

namespace setdesk {

namespace {

// Lowers one character through unsigned char, since std::tolower must not be given a negative char
// value.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The order the ignore list is kept in; add_pattern's binary search relies on the list already
// being sorted by it.
bool less_ignoring_case(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

constexpr std::string_view ignore_key = "DirIndex\\Ignore";

} // namespace

// Order matters: clearing fancy_indexing first lets the second test clear its three dependants
// too, so enable_indexing false leaves all four switches off.
void IndexingModel::apply_dependants() {
    if (!enable_indexing) fancy_indexing = false;
    if (!fancy_indexing) {
        icons_are_links = false;
        extract_html = false;
        display_content_type = false;
    }
}

// upper_bound puts a new pattern after any that compare equal ignoring case, so duplicates are
// kept; e.g. with "*.bak" and "*.tmp", "*.log" lands at index 1.
int IndexingModel::add_pattern(std::string pattern) {
    auto at = std::upper_bound(ignore.begin(), ignore.end(), pattern, less_ignoring_case);
    return static_cast<int>(ignore.insert(at, std::move(pattern)) - ignore.begin());
}

// An index outside the list does nothing.
void IndexingModel::remove_pattern(int index) {
    if (index >= 0 && index < static_cast<int>(ignore.size())) ignore.erase(ignore.begin() + index);
}

// Only the first pattern beginning with the typed text decides: with "a.txt" and "abc", typing
// "ab" stops at "abc" and answers -1, typing "abc" answers 1; the final test is case-sensitive.
int IndexingModel::find_typed_pattern(std::string_view typed) const {
    if (typed.empty()) return -1;
    for (size_t i = 0; i < ignore.size(); ++i) {
        const std::string& pattern = ignore[i];
        if (pattern.size() >= typed.size() && std::equal(typed.begin(), typed.end(), pattern.begin(),
                                                         [](char x, char y) { return lower(x) == lower(y); }))
            return pattern == typed ? static_cast<int>(i) : -1;
    }
    return -1;
}

// read_string and read_number raise on a missing value, so a read stops at the first gap with the
// earlier fields already replaced.
void IndexingModel::read(const Key& server_key) {
    Key key = open_key(server_key, "DirIndex");
    index_doc = read_string(key, "IndexDoc");
    readme_name = read_string(key, "ReadmeName");
    heading_name = read_string(key, "HeadingName");
    description_name = read_string(key, "DescriptionName");
    blank_icon = read_string(key, "BlankIcon");
    default_icon = read_string(key, "DefaultIcon");
    sub_dir_icon = read_string(key, "SubDirIcon");
    par_dir_icon = read_string(key, "ParDirIcon");
    enable_indexing = read_number(key, "EnableIndexing") != 0;
    fancy_indexing = read_number(key, "FancyIndexing") != 0;
    icons_are_links = read_number(key, "IconsAreLinks") != 0;
    extract_html = read_number(key, "ExtractHTML") != 0;
    display_content_type = read_number(key, "DisplayContentType") != 0;

    // Cleared before enumeration, so a failure part way leaves only the patterns read so far.
    ignore.clear();
    Key patterns = open_key(server_key, ignore_key);
    for (uint32_t index = 0;; ++index) {
        std::string name, data;
        uint32_t type = 0;
        int32_t rc = reg::enum_value(patterns, index, name, type, data);
        if (rc == reg::ERROR_NO_MORE_ITEMS) break;
        // A name over 7 bytes or data over 255 bytes is treated as more data and raises like any
        // other failed read.
        if (rc == reg::ERROR_SUCCESS && (name.size() > 7 || data.size() > 255)) rc = reg::ERROR_MORE_DATA;
        if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::ReadValue, ignore_key, rc);
        // REG_SZ data may carry its terminating zero, so the pattern is cut at the first zero
        // byte.
        if (auto zero = data.find('\0'); zero != std::string::npos) data.resize(zero);
        add_pattern(std::move(data));
    }
}

void IndexingModel::write(const Key& server_key) const {
    Key key = open_key(server_key, "DirIndex");
    write_string(key, "IndexDoc", index_doc);
    write_string(key, "ReadmeName", readme_name);
    write_string(key, "HeadingName", heading_name);
    write_string(key, "DescriptionName", description_name);
    write_string(key, "BlankIcon", blank_icon);
    write_string(key, "DefaultIcon", default_icon);
    write_string(key, "SubDirIcon", sub_dir_icon);
    write_string(key, "ParDirIcon", par_dir_icon);
    write_number(key, "EnableIndexing", enable_indexing);
    write_number(key, "FancyIndexing", fancy_indexing);
    write_number(key, "IconsAreLinks", icons_are_links);
    write_number(key, "ExtractHTML", extract_html);
    write_number(key, "DisplayContentType", display_content_type);

    // A missing ignore list has nothing to delete: it is created below.
    try {
        // Deleting the whole key first drops patterns removed since the read; any error other than
        // a missing key propagates.
        setdesk::delete_key(server_key, ignore_key);
    } catch (const CRegException& error) {
        if (error.code() != reg::ERROR_FILE_NOT_FOUND) throw;
    }
    Key patterns = create_key(server_key, ignore_key);
    for (size_t i = 0; i < ignore.size(); ++i) {
        char name[24];
        // Names count from 1 in four digits, so the twelfth pattern is written as "0012".
        std::snprintf(name, sizeof name, "%04zu", i + 1);
        write_string(patterns, name, ignore[i]);
    }
}

} // namespace setdesk
