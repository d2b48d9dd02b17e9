// mapping.cpp -- the Mapping page: seven name/value maps of the server key, edited one at a time.
#include "mapping.h"

#include "regops.h"

#include <algorithm>
#include <cctype>

namespace reg = portico::registry;

namespace setdesk {

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Compares whole row texts "name<tab>data"; a tab sorts below printable characters, so "cgi" comes
// before "cgi-bin".
bool less_ignoring_case(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

// False when the prefix is longer than the text; otherwise compares only the prefix's length,
// letter case ignored.
bool begins_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char x, char y) { return lower(x) == lower(y); });
}

// Longest name and data the list reads, as its 256-byte buffers hold them.
constexpr size_t max_map_text = 255;

} // namespace

// The comparator takes the new text first, as upper_bound passes it; equal texts go after the
// existing ones, and the answer is where the row landed.
int KeyValueList::add(std::string name, std::string data) {
    Row row{std::move(name), std::move(data)};
    const std::string text = row.text();
    auto at = std::upper_bound(rows_.begin(), rows_.end(), text, [](const std::string& t, const Row& r) {
        return less_ignoring_case(t, r.text());
    });
    return static_cast<int>(rows_.insert(at, std::move(row)) - rows_.begin());
}

// An index outside the list does nothing.
void KeyValueList::remove(int index) {
    if (index >= 0 && index < size()) rows_.erase(rows_.begin() + index);
}

// Matches against the row text, so a long prefix may run past the name into the tab and the data.
int KeyValueList::find_prefix(std::string_view prefix) const {
    for (int i = 0; i < size(); ++i)
        if (begins_ignoring_case(row(i).text(), prefix)) return i;
    return -1;
}

void KeyValueList::load(const Key& server_key, std::string_view sub_key) {
    // Cleared first, so a value that fails raises after the earlier rows were already added.
    rows_.clear();
    Key key = open_key(server_key, sub_key);
    for (uint32_t index = 0;; ++index) {
        std::string name, data;
        uint32_t type = 0;
        int32_t rc = reg::enum_value(key, index, name, type, data);
        if (rc == reg::ERROR_NO_MORE_ITEMS) break;
        // Names or data over 255 bytes fail as more data rather than being cut.
        if (rc == reg::ERROR_SUCCESS && (name.size() > max_map_text || data.size() > max_map_text))
            rc = reg::ERROR_MORE_DATA;
        if (rc != reg::ERROR_SUCCESS) throw CRegException(RegOperation::ReadValue, sub_key, rc);
        // The list shows text: a value stops at its first zero byte.
        if (auto zero = data.find('\0'); zero != std::string::npos) data.resize(zero);
        // The unnamed value enumerates with an empty name and is listed under default_value_name.
        add(name.empty() ? std::string(default_value_name) : std::move(name), std::move(data));
    }
}

void KeyValueList::store(const Key& server_key, std::string_view sub_key) const {
    // A map that does not exist yet has nothing to delete: it is created below.
    try {
        // Deleting first removes rows dropped since the load; only a missing key is tolerated.
        setdesk::delete_key(server_key, sub_key);
    } catch (const CRegException& error) {
        if (error.code() != reg::ERROR_FILE_NOT_FOUND) throw;
    }
    Key key = create_key(server_key, sub_key);
    for (const Row& row : rows_)
        write_string(key, row.name == default_value_name ? std::string_view("") : std::string_view(row.name),
                     row.data);
}

// An out-of-range selector changes nothing. The selector and cleared fields are set before
// loading, so if the load raises, the captions already follow the new map.
void MappingModel::choose(const Key& server_key, int selector) {
    if (selector < 0 || selector >= map_count) return;
    selector_ = selector;
    changed_ = false;
    clear_fields();
    list_.load(server_key, map_selectors[selector].sub_key);
}

void MappingModel::select_row(int index) {
    // An invalid index only deselects; both fields keep their text.
    if (index < 0 || index >= list_.size()) {
        selected_ = -1;
        return;
    }
    selected_ = index;
    name_ = list_.row(index).name;
    data_ = list_.row(index).data;
}

// find_prefix matches on "name<tab>data", so a found row whose name has the typed length has
// exactly that name; e.g. rows "cgi" and "cgi-bin": "cgi" selects row 0, "cg" selects none.
void MappingModel::type_name(std::string text) {
    name_ = std::move(text);
    selected_ = -1;
    if (name_.empty()) return;
    const int found = list_.find_prefix(name_);
    if (found >= 0 && list_.row(found).name.size() == name_.size()) selected_ = found;
}

void MappingModel::add() {
    if (!can_add()) return;
    list_.add(name_, data_);
    clear_fields();
    changed_ = true;
}

// Removing then adding re-sorts the edited row, which may move to a new index; the selection is
// cleared.
void MappingModel::replace() {
    if (!can_replace()) return;
    list_.remove(selected_);
    list_.add(name_, data_);
    clear_fields();
    changed_ = true;
}

void MappingModel::remove() {
    if (!can_delete()) return;
    list_.remove(selected_);
    clear_fields();
    changed_ = true;
}

// Writes to the sub-key of selector_, which is 0, DocMap, until choose changes it.
void MappingModel::store(const Key& server_key) {
    list_.store(server_key, map_selectors[selector_].sub_key);
    clear_fields();
    changed_ = false;
}

std::string MappingModel::name_caption() const {
    // Only the Documents map's "/" row, when selected, gets the root captions.
    if (selector_ == 0 && selected_ >= 0 && list_.row(selected_).name == "/") return "Document URL Root";
    return map_selectors[selector_].name_caption;
}

std::string MappingModel::data_caption() const {
    if (selector_ == 0 && selected_ >= 0 && list_.row(selected_).name == "/")
        return "Directory (full or server-relative)";
    return map_selectors[selector_].data_caption;
}

// Clearing selected_ also turns can_replace and can_delete false until a row is selected again.
void MappingModel::clear_fields() {
    name_.clear();
    data_.clear();
    selected_ = -1;
}

} // namespace setdesk
