// listing.cpp -- the pieces of a listing that stand alone: the icon and ignore tables (DirIndex\IconMap
// and DirIndex\Ignore, loaded with the configuration), the size column, HTML titles, description files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "../config.h"
#include "../serverlog.h"
#include "../util.h"
#include "dirindex.h"
#include "listing.h"
#include "registry.h"

namespace kestrel {

namespace reg = portico::registry;

namespace {

constexpr size_t TABLE_TEXT_MAX = 1023; // value names and data of both keys

std::unordered_map<std::string, std::string> icon_map; // MIME type in lower case -> icon file
// Wildcard patterns in stored order; is_ignored reports a name as ignored as soon as
// wildcard_match returns 0 for any one of them.
std::vector<std::string> ignore_patterns;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Calls `visit(name, data)` for each value of the sub-key, in stored order; a value too long for the
// table's buffers ends the reading, as the end of the key does.
template <typename Visit>
void read_table(const reg::Key& dir_index_key, const char* sub_key, Visit visit) {
    std::string path = dir_index_key.path();
    path += '\\';
    path += sub_key;
    reg::Key key = open_config_key(path);
    std::string name, data;
    uint32_t type = 0;
    for (uint32_t index = 0; reg::enum_value(key, index, name, type, data) == reg::ERROR_SUCCESS; ++index) {
        // Registry string data may carry its terminating zero byte; cutting at the first zero
        // makes the length check and the stored text cover only the C string.
        data.resize(std::min(data.find('\0'), data.size()));
        if (name.size() > TABLE_TEXT_MAX || data.size() > TABLE_TEXT_MAX) return;
        visit(name, data);
    }
}

} // namespace

void load_listing_tables(const reg::Key& dir_index_key) {
    // Clearing first lets a configuration reload replace both tables rather than add to them;
    // forget_listings is called along with it.
    free_listing_tables();
    read_table(dir_index_key, "IconMap", [](const std::string& name, const std::string& data) {
        icon_map.emplace(lower(name), data); // the first value of a type wins
    });
    read_table(dir_index_key, "Ignore",
               [](const std::string&, const std::string& data) { ignore_patterns.push_back(data); });
}

void free_listing_tables() {
    listing::forget_listings();
    icon_map.clear();
    ignore_patterns.clear();
}

namespace listing {

const std::string* lookup_icon(const char* type) {
    // A null or empty type has no icon.
    if (!type || !*type) return nullptr;
    std::string key = lower(type);
    if (auto found = icon_map.find(key); found != icon_map.end()) return &found->second;
    size_t slash = key.find('/');
    if (slash == std::string::npos) {
        server_log("Illegal MIME type \"%s\" found in icon map. Must contain a \"/\" character.\n", type);
        return nullptr;
    }
    key.resize(slash + 1);
    key += '*';
    if (auto found = icon_map.find(key); found != icon_map.end()) return &found->second;
    return nullptr;
}

bool is_ignored(const char* name) {
    return std::any_of(ignore_patterns.begin(), ignore_patterns.end(), [name](const std::string& pattern) {
        return wildcard_match(name, pattern.c_str()) == 0;
    });
}

// Example: 1536 bytes gives (1536+512)/1024 = 2, "   2K". 1048064 is the first size that would
// round to 1024K, so from there sizes show in megabytes: 1048064 gives (1048064+524288)/1048576 =
// 1, "   1M". `out` must hold at least 16 bytes; "&lt;" is the HTML escape for "<".
void format_size(int64_t size, char* out) {
    if (size < 0)
        std::strcpy(out, "    -");
    else if (size == 0)
        std::strcpy(out, "   0K");
    else if (size < 1024)
        std::strcpy(out, "  &lt;1K");
    else if (size < 1048064)
        std::snprintf(out, 16, "%4dK", static_cast<int>((size + 512) / 1024));
    else
        std::snprintf(out, 16, "%4dM",
                      static_cast<int>(std::min<int64_t>((size + 524288) / 1048576, 99999999)));
}

// The match on "<TITLE>" is case-sensitive. The title runs to the next '<' or the end of `head`;
// each line break becomes one space and the blank or control bytes after it are dropped, so "A\r\n
// B" gives "A B". An empty title still returns true.
bool title_from_head(std::string_view head, std::string& title) {
    size_t at = head.find("<TITLE>");
    if (at == std::string_view::npos) return false;
    title.clear();
    for (size_t i = at + 7; i < head.size() && head[i] != '<'; ++i) {
        char c = head[i];
        if (c != '\r' && c != '\n') {
            title += c;
            continue;
        }
        title += ' ';
        while (i + 1 < head.size() && static_cast<unsigned char>(head[i + 1]) <= ' ')
            ++i;
    }
    return true;
}

void Descriptions::read(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return;
    std::string contents;
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, n);
    std::fclose(file);
    parse(contents);
}

// Each line is "name|description". Blank lines and lines starting with a space or control byte are
// skipped. A line with no '|' ends parsing but keeps the entries already read. For a repeated name
// the first line wins, since emplace does not overwrite.
void Descriptions::parse(std::string_view text) {
    constexpr size_t LONGEST_LINE = 8191;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The line end goes; a line ended by CR LF loses both.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > LONGEST_LINE) line = line.substr(0, LONGEST_LINE);
        if (line.empty() || static_cast<unsigned char>(line[0]) <= ' ') continue;
        size_t bar = line.find('|');
        if (bar == std::string_view::npos) return;
        std::string name(line.substr(0, bar));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        by_name_.emplace(std::move(name), std::string(line.substr(bar + 1)));
    }
}

const std::string* Descriptions::find(std::string_view name) const {
    // With no description file read, this returns before building the lowered key.
    if (by_name_.empty()) return nullptr;
    std::string key(name);
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = by_name_.find(key);
    return found == by_name_.end() ? nullptr : &found->second;
}

} // namespace listing

} // namespace kestrel
