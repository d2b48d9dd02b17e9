// mapping.h -- the Mapping page: seven name/value maps of the server key, edited one at a time.
//
// KeyValueList is the page's list: rows of name and data, kept sorted as the list box sorts them
// (letter case ignored), the key's unnamed value shown as " <default>". MappingModel is the page's
// state: which map, its rows, the selected row, the two edit fields, and the list-changed mark, with
// the rules that enable Add, Replace, Delete, the name field and the selector.
#pragma once

#include "registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace setdesk {

using portico::registry::Key;

// One map of the selector.
struct MapSelector {
    const char* button;       // radio button
    const char* sub_key;      // below the server key
    const char* name_caption; // column heading and label of the name field
    const char* data_caption; // column heading and label of the data field
};

inline constexpr MapSelector map_selectors[] = {
    {"Documents", "DocMap", "Document URL Path", "Directory (full or document-relative)"},
    {"Redirect", "RedirMap", "Original URL", "Redirected URL"},
    {"Windows CGI", "WinExeMap", "Win CGI URL Path", "Directory (full or server-relative)"},
    {"Standard CGI", "ShellExeMap", "Standard CGI URL Path", "Directory (full or server-relative)"},
    {"DOS CGI", "ConsExeMap", "DOS CGI URL Path", "Directory (full or server-relative)"},
    {"Content Types", "TypeMap", "File Extension (class)", "MIME Content Type"},
    {"Directory Icons", "DirIndex\\IconMap", "MIME Content Type", "Icon File for Directory Listings"},
};
inline constexpr int map_count = static_cast<int>(std::size(map_selectors));

// The name under which the key's unnamed value is listed (a leading blank sorts it first).
inline constexpr std::string_view default_value_name = " <default>";

class KeyValueList {
  public:
    struct Row {
        std::string name;
        std::string data;
        std::string text() const { return name + '\t' + data; }
    };

    const std::vector<Row>& rows() const { return rows_; }
    int size() const { return static_cast<int>(rows_.size()); }
    const Row& row(int index) const { return rows_[static_cast<size_t>(index)]; }

    // Inserts in sorted place; answers the row's index.
    int add(std::string name, std::string data);
    void remove(int index);
    void clear() { rows_.clear(); }
    // The first row whose text begins with `prefix`, letter case ignored; -1 when none does.
    int find_prefix(std::string_view prefix) const;

    // Reads every value of `sub_key` (names and data up to 255 bytes).
    void load(const Key& server_key, std::string_view sub_key);
    // Deletes `sub_key`, creates it again and writes every row as a REG_SZ value, " <default>" as the
    // unnamed value.
    void store(const Key& server_key, std::string_view sub_key) const;

  private:
    std::vector<Row> rows_;
};

class MappingModel {
  public:
    int selector() const { return selector_; }
    const KeyValueList& list() const { return list_; }
    int selected() const { return selected_; }
    const std::string& name_field() const { return name_; }
    const std::string& data_field() const { return data_; }
    bool list_changed() const { return changed_; }

    // Chooses a map and loads it: the fields empty, nothing selected. Raises CRegException when the map
    // cannot be read (the list then holds what was read before the failure).
    void choose(const Key& server_key, int selector);

    // Selecting a row fills both fields from it.
    void select_row(int index);
    // Typing in the name field selects the row of exactly that name (letter case ignored), else none.
    void type_name(std::string text);
    void type_data(std::string text) { data_ = std::move(text); }

    bool can_add() const { return !name_.empty() && !data_.empty() && selected_ < 0; }
    bool can_replace() const { return !name_.empty() && !data_.empty() && selected_ >= 0; }
    bool can_delete() const { return selected_ >= 0 && name_ != protected_name(); }
    // The name field cannot rename the unnamed value.
    bool name_enabled() const { return selector_ == 0 || name_ != default_value_name; }
    // The selector stays put while the list has changes not yet applied.
    bool selector_enabled() const { return !changed_; }

    void add();
    void replace();
    void remove();

    // Writes the map whole; the fields empty, the changed mark cleared.
    void store(const Key& server_key);

    // Captions of the name and data columns and fields.
    std::string name_caption() const;
    std::string data_caption() const;
    // "/" for Documents, " <default>" for the other maps: a row that can be replaced, not deleted.
    std::string_view protected_name() const { return selector_ == 0 ? "/" : default_value_name; }

  private:
    void clear_fields();

    int selector_ = 0;
    KeyValueList list_;
    int selected_ = -1;
    std::string name_;
    std::string data_;
    bool changed_ = false;
};

} // namespace setdesk
