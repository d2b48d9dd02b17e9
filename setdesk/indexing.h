// indexing.h -- the Indexing page's values: directory listing switches, special file names, icons and
// the ignore patterns, in the DirIndex sub-key.
#pragma once

#include "registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setdesk {

using portico::registry::Key;

struct IndexingModel {
    std::string index_doc = "index.html"; // IndexDoc
    std::string readme_name = "#footer";  // ReadmeName
    std::string heading_name = "#header"; // HeadingName
    std::string description_name;         // DescriptionName
    std::string blank_icon;               // BlankIcon
    std::string default_icon;             // DefaultIcon
    std::string sub_dir_icon;             // SubDirIcon
    std::string par_dir_icon;             // ParDirIcon
    bool enable_indexing = false;         // EnableIndexing
    bool fancy_indexing = true;           // FancyIndexing
    bool icons_are_links = false;         // IconsAreLinks
    bool extract_html = true;             // ExtractHTML
    bool display_content_type = false;    // DisplayContentType
    std::vector<std::string> ignore;      // DirIndex\Ignore, kept sorted (letter case ignored)

    // Forces the dependants off: no extended indexing without indexing, no icon links, descriptions or
    // types without extended indexing.
    void apply_dependants();
    bool fancy_enabled() const { return enable_indexing; }
    bool extended_fields_enabled() const { return fancy_indexing; }

    // Adds a pattern in sorted place; answers its index.
    int add_pattern(std::string pattern);
    void remove_pattern(int index);
    // The pattern that equals `typed` exactly, found as the first pattern beginning with it (letter
    // case ignored); -1 when that one is not exactly the typed text.
    int find_typed_pattern(std::string_view typed) const;

    // Reads the eight strings, the five switches and the ignore patterns, in that order.
    void read(const Key& server_key);
    // Writes them in the same order; the ignore key is deleted and written again as "0001", "0002", ...
    void write(const Key& server_key) const;
};

} // namespace setdesk
