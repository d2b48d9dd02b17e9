// urlspace.h -- the URL directory paths of the site, split into the Excluded and Included lists.
#pragma once

#include "registry.h"
#include "siteconfig.h"

#include <string>
#include <string_view>
#include <vector>

namespace portico::wordsift {

inline constexpr const char* WORDSIFT_KEY = "SOFTWARE\\Qor\\Wordsift\\CurrentVersion";
inline constexpr const char* INDEXED_DIRS_KEY = "IndexedDirs";

// The two lists of the main dialog. Both are kept in list box order (see list_order_less).
struct DirectoryLists {
    std::vector<std::string> excluded;
    std::vector<std::string> included;
};

// The order of both lists: without regard to ASCII case, then by byte value.
bool list_order_less(std::string_view a, std::string_view b);

// Inserts `entry` into a list kept in list order, after any equal entries.
void insert_sorted(std::vector<std::string>& list, std::string entry);

// Every URL directory path the document map reaches, each mapping's tree walked in registry order.
// A directory that cannot be entered is left out with everything below it; names beginning with "."
// are not walked; a symbolic link back to a directory being walked is not followed again.
std::vector<std::string> scan_url_space(const SiteConfig& site);

// Moves to the Included list, for every value name of IndexedDirs, the first Excluded entry that
// begins with that name (ASCII case ignored). Nothing happens when either key is missing.
void restore_included(const registry::Key& root, DirectoryLists& lists);

// Fills both lists as the main dialog does at start: the walk, then the remembered selection.
DirectoryLists fill_directory_lists(const registry::Key& root, const SiteConfig& site);

// Replaces the values of IndexedDirs by one value "i" per entry. The keys are never created: their
// absence gives ERROR_FILE_NOT_FOUND and nothing is saved; any other failure its registry error code.
int32_t save_included(const registry::Key& root, const std::vector<std::string>& included);

} // namespace portico::wordsift
