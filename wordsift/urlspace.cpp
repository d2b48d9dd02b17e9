// urlspace.cpp -- walking the document map into URL directory paths; the remembered selection.
#include "urlspace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace portico::wordsift {

namespace reg = portico::registry;

namespace {

// Folds only ASCII A to Z, so matching and ordering here ignore case for ASCII letters alone.
unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Prefix test with no segment boundary: a stored "/doc" begins "/docs/a" as well as "/doc/a", and
// an empty prefix begins anything.
bool begins_without_case(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    return true;
}

// The names in a directory, sorted by byte value so the walk does not depend on the file system.
std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened gives no names. The list still holds "." and "..", which
    // the walk skips along with every other name starting with ".".
    if (!d) return names;
    while (dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// State for one mapping's recursion. `out` is the list every mapping appends to, and `ancestors`
// holds only the directories on the current path, so a directory reached by two distinct routes is
// listed twice.
struct Walk {
    const DocMapping& mapping;
    std::vector<std::string>& out;
    std::vector<std::pair<dev_t, ino_t>> ancestors; // directories on the current path, against link loops
};

void walk_directory(Walk& walk, const std::string& dir) {
    struct stat st;
    // "Can be made the current directory": a directory we may search.
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(dir.c_str(), X_OK) != 0) return;
    auto id = std::make_pair(st.st_dev, st.st_ino);
    if (std::find(walk.ancestors.begin(), walk.ancestors.end(), id) != walk.ancestors.end()) return;

    const std::string& full = walk.mapping.full_directory;
    // Parents are listed before their children. For example, mapping "/docs" with full directory
    // "/srv/docs" and dir "/srv/docs/a" leaves "/a", and join_url_path drops its leading "/" to
    // give "/docs/a". The top directory leaves "" and gives "/docs".
    walk.out.push_back(join_url_path(walk.mapping.url_path, std::string_view(dir).substr(full.size())));

    walk.ancestors.push_back(id);
    for (const auto& name : directory_names(dir)) {
        if (name.empty() || name[0] == '.') continue;
        std::string path = dir;
        // A full directory already ending in "/" gets no second one, so cutting its length from
        // child paths still lines up.
        if (path.back() != '/' && path.back() != '\\') path += '/';
        path += name;
        struct stat child;
        if (stat(path.c_str(), &child) == 0 && S_ISDIR(child.st_mode)) walk_directory(walk, path);
    }
    walk.ancestors.pop_back();
}

} // namespace

// Compares with ASCII case folded first, then puts a string that folds to a prefix of the other
// first, then falls back to byte order. So "/Docs" comes before "/docs", and both come before
// "/docs/a".
bool list_order_less(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = ascii_lower(a[i]), y = ascii_lower(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

void insert_sorted(std::vector<std::string>& list, std::string entry) {
    // upper_bound puts the entry after any equal ones.
    auto at =
        std::upper_bound(list.begin(), list.end(), entry,
                         [](const std::string& x, const std::string& y) { return list_order_less(x, y); });
    list.insert(at, std::move(entry));
}

std::vector<std::string> scan_url_space(const SiteConfig& site) {
    std::vector<std::string> paths;
    for (const auto& mapping : site.mappings) {
        // Mappings are walked in registry order and their paths are concatenated without removing
        // duplicates.
        if (mapping.url_path.empty() || mapping.full_directory.empty()) continue;
        Walk walk{mapping, paths, {}};
        walk_directory(walk, mapping.full_directory);
    }
    return paths;
}

void restore_included(const reg::Key& root, DirectoryLists& lists) {
    reg::Key program, dirs;
    if (reg::open_key(root, WORDSIFT_KEY, program) != reg::ERROR_SUCCESS) return;
    if (reg::open_key(program, INDEXED_DIRS_KEY, dirs) != reg::ERROR_SUCCESS) return;
    std::string name, data;
    uint32_t type = 0;
    // Each stored value name moves at most one entry: the first excluded one, in list order, that
    // it begins. Names matching nothing are ignored, and value type and data are not read.
    for (uint32_t i = 0; reg::enum_value(dirs, i, name, type, data) == reg::ERROR_SUCCESS; ++i) {
        auto found = std::find_if(lists.excluded.begin(), lists.excluded.end(),
                                  [&](const std::string& entry) { return begins_without_case(entry, name); });
        if (found == lists.excluded.end()) continue;
        std::string entry = std::move(*found);
        lists.excluded.erase(found);
        insert_sorted(lists.included, std::move(entry));
    }
}

DirectoryLists fill_directory_lists(const reg::Key& root, const SiteConfig& site) {
    DirectoryLists lists;
    lists.excluded = scan_url_space(site);
    std::stable_sort(lists.excluded.begin(), lists.excluded.end(),
                     [](const std::string& x, const std::string& y) { return list_order_less(x, y); });
    restore_included(root, lists);
    return lists;
}

int32_t save_included(const reg::Key& root, const std::vector<std::string>& included) {
    reg::Key program, dirs;
    // A missing key returns its open error before anything is deleted.
    if (int32_t rc = reg::open_key(root, WORDSIFT_KEY, program); rc != reg::ERROR_SUCCESS) return rc;
    if (int32_t rc = reg::open_key(program, INDEXED_DIRS_KEY, dirs); rc != reg::ERROR_SUCCESS) return rc;

    // Always delete the first value: deleting while counting up would skip every other one.
    std::string name, data;
    uint32_t type = 0;
    int32_t rc;
    while ((rc = reg::enum_value(dirs, 0, name, type, data)) == reg::ERROR_SUCCESS)
        if ((rc = reg::delete_value(dirs, name)) != reg::ERROR_SUCCESS) return rc;
    // Any enumeration error other than running out of values ends the save. A later write failure
    // leaves the old values gone and only the earlier entries stored, each with data "i".
    if (rc != reg::ERROR_NO_MORE_ITEMS) return rc;
    for (const auto& entry : included)
        if ((rc = reg::set_string(dirs, entry, "i")) != reg::ERROR_SUCCESS) return rc;
    return reg::ERROR_SUCCESS;
}

} // namespace portico::wordsift
