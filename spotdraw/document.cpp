// document.cpp -- reading and writing maps under ImageMaps, the file commands and the status read-out.
#include "document.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "registry.h"

namespace spotdraw {

namespace reg = portico::registry;

namespace {

// Values are read as into a 4096-byte buffer: at most 4095 characters, up to the first zero byte.
constexpr size_t MAX_VALUE_TEXT = 4095;

// Formats `n` into a name of at most 15 characters: "%04d" with 7 gives "0007", "D%04d" with 12
// gives "D0012", and 12345 gives "12345", since the width is only a minimum.
std::string value_name(const char* format, int n) {
    char name[16];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

// True only when both the local machine root and IMAGEMAPS_KEY under it open; `imagemaps` is
// usable only then.
bool open_imagemaps(reg::Key& imagemaps) {
    reg::Key root;
    return reg::open_local_machine(root) == reg::ERROR_SUCCESS &&
           reg::open_key(root, IMAGEMAPS_KEY, imagemaps) == reg::ERROR_SUCCESS;
}

// A string value, or nullopt when it is missing.
std::optional<std::string> read_text(const reg::Key& key, std::string_view name) {
    uint32_t type = 0;
    std::string data;
    if (reg::query_value(key, name, type, data) != reg::ERROR_SUCCESS) return std::nullopt;
    // `find` gives npos when there is no zero byte, so `min` ignores it; "abc\0def" becomes "abc",
    // and a longer text is cut to 4095 characters.
    data.resize(std::min({data.size(), data.find('\0'), MAX_VALUE_TEXT}));
    return data;
}

} // namespace

// Keeps what follows the last backslash: "Maps\\site\\home" gives "home", a name without one stays
// whole, and a trailing backslash gives "", which every caller refuses.
std::string map_key_name(std::string_view name) {
    size_t slash = name.rfind('\\');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Words are joined with single spaces, and each "-r" flag is skipped together with the argument
// after it. {"-r", "host", "my", "map"} gives "my map"; a final "-r" with nothing after it just
// ends the loop. Only the part after the last slash or backslash is kept.
std::string command_line_map_name(const std::vector<std::string>& args) {
    std::string name;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-r" || args[i] == "/r" || args[i] == "-R" || args[i] == "/R") {
            ++i; // the machine name: this editor always works on the local registry
            continue;
        }
        if (!name.empty()) name += ' ';
        name += args[i];
    }
    size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// Enumeration stops at the first index that fails. Names over 63 characters are dropped, and the
// rest are sorted without regard to case. With a null `prompter`, failing to open the key just
// gives an empty list.
std::vector<std::string> list_map_names(Prompter* prompter) {
    std::vector<std::string> names;
    reg::Key imagemaps;
    if (!open_imagemaps(imagemaps)) {
        if (prompter) prompter->message("Failed to open ImageMaps key.", Icon::stop);
        return names;
    }
    std::string name;
    for (uint32_t i = 0; reg::enum_key(imagemaps, i, name) == reg::ERROR_SUCCESS; ++i)
        if (name.size() <= 63) names.push_back(name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

// An empty key name answers false before the registry is touched.
bool map_exists(std::string_view name) {
    std::string key = map_key_name(name);
    reg::Key imagemaps, map;
    return !key.empty() && open_imagemaps(imagemaps) &&
           reg::open_key(imagemaps, key, map) == reg::ERROR_SUCCESS;
}

// ---- the document

void CSpotdrawDoc::clear() {
    path_name.clear();
    title = "Untitled";
    image_path.clear();
    image.clear();
    image_width = image_height = 0;
    hotspots.clear();
    default_url.clear();
    default_description.clear();
    modified = false;
}

// The document is cleared and `changed()` is called first, so any failure below leaves it empty. A
// missing "Default" or "DefaultDesc" is reported, but reading goes on with "".
bool CSpotdrawDoc::read_map(std::string_view name, Prompter& prompter) {
    clear();
    changed();
    std::string key_name = map_key_name(name);
    reg::Key root, map;
    if (key_name.empty() || reg::open_local_machine(root) != reg::ERROR_SUCCESS ||
        reg::open_key(root, std::string(IMAGEMAPS_KEY) + "\\" + key_name, map) != reg::ERROR_SUCCESS) {
        prompter.message("No image map by that name.", Icon::stop);
        return false;
    }
    auto required = [&](const char* value) {
        std::optional<std::string> text = read_text(map, value);
        if (text) return *text;
        prompter.message(std::string("Missing value \"") + value + "\" in registry.", Icon::exclamation);
        return std::string();
    };

    image_path = required("Image");
    // `load` shows its own message on failure, so the image failure is not reported again here.
    if (!image.load(image_path, prompter, max_image_block)) {
        clear();
        changed();
        return false;
    }
    image_width = image.width();
    image_height = image.height();
    default_url = required("Default");
    default_description = required("DefaultDesc");

    // Hotspots are read as "0001", "0002", ..., stopping at the first missing or empty value.
    // After a gap at "0003", "0004" and later values are never read.
    for (int n = 1; n <= 99999; ++n) {
        std::optional<std::string> text = read_text(map, value_name("%04d", n));
        if (!text || text->empty()) break;
        std::unique_ptr<CDrawObj> hotspot = hotspot_from_text(*text);
        // A missing description becomes "", not a failure.
        hotspot->description = read_text(map, value_name("D%04d", n)).value_or("");
        hotspots.push_back(std::move(hotspot));
    }

    path_name = std::string(name);
    title = key_name;
    map.close();
    changed();
    // Loading itself counts as no change, so `modified` is reset after the final `changed()`.
    modified = false;
    return true;
}

bool CSpotdrawDoc::write_map(std::string_view name, Prompter& prompter) {
    // Every check runs before the registry is touched, so a refused save leaves the stored map as
    // it was. Only a "yes" answer lets an empty background URL through.
    if (default_url.empty() &&
        prompter.message(
            "You haven't assigned a background URL. Users who click on the background will see no "
            "change in their browser. Save the document this way?",
            Icon::question, Buttons::yes_no) != Answer::yes)
        return false;
    for (const auto& hotspot : hotspots)
        if (hotspot->url.empty()) {
            prompter.message("One or more hotspots have no assigned URL", Icon::exclamation);
            return false;
        }
    // The server reads no more than 111 points and 2047 characters of a hotspot: a bigger one would
    // answer no click there, though the editor shows it.
    for (const auto& hotspot : hotspots)
        if (!hotspot->server_can_read()) {
            prompter.message("One or more hotspots are too large for the server to read (at most 111 corners "
                             "and 2047 characters with the URL)",
                             Icon::exclamation);
            return false;
        }

    std::string key_name = map_key_name(name);
    std::string key_path = std::string(IMAGEMAPS_KEY) + "\\" + key_name;
    reg::Key root;
    // The root is opened outside the transaction; `key_path` is relative to it.
    if (key_name.empty() || reg::open_local_machine(root) != reg::ERROR_SUCCESS) {
        prompter.message("Failed to create registry key.", Icon::stop);
        return false;
    }

    // The whole map is written as one transaction: the server sees the old map or the new one,
    // never half of either. Messages wait until it is over.
    const char* stop_message = nullptr;
    std::vector<std::string> failed_values;
    // Inside the transaction, an existing key is deleted and created again, so values of hotspots
    // that no longer exist do not remain. A failed value write is only collected: the lambda still
    // returns success, so the transaction completes without that value.
    int32_t result = reg::write_together(root, [&]() -> int32_t {
        reg::Key map;
        if (reg::open_key(root, key_path, map) == reg::ERROR_SUCCESS) {
            // Delete the old map so that none of its values survive, then create it again.
            map.close();
            if (int32_t error = reg::delete_key(root, key_path); error != reg::ERROR_SUCCESS) {
                stop_message = "Failed to delete old registry key.";
                return error;
            }
        }
        if (int32_t error = reg::create_key(root, key_path, map); error != reg::ERROR_SUCCESS) {
            stop_message = "Failed to create registry key.";
            return error;
        }
        auto write = [&](const std::string& value, std::string_view text) {
            if (reg::set_string(map, value, text) != reg::ERROR_SUCCESS) failed_values.push_back(value);
        };
        write("Image", image_path);
        write("Default", default_url);
        write("DefaultDesc", default_description);
        int n = 1;
        for (const auto& hotspot : hotspots) {
            write(value_name("%04d", n), hotspot->registry_text());
            write(value_name("D%04d", n), hotspot->description);
            ++n;
        }
        return reg::ERROR_SUCCESS;
    });
    if (result != reg::ERROR_SUCCESS) {
        // `stop_message` stays null when the transaction fails outside the lambda's own steps; the
        // generic text stands in then.
        prompter.message(stop_message ? stop_message : "Failed to create registry key.", Icon::stop);
        return false;
    }
    for (const std::string& value : failed_values)
        prompter.message("Failed to write value \"" + value + "\" to registry.", Icon::exclamation);
    changed();
    modified = false;
    return true;
}

// Only the registry is changed: the open document, even if it shows this map, is kept.
bool CSpotdrawDoc::delete_map(std::string_view name, Prompter& prompter) {
    std::string key_name = map_key_name(name);
    reg::Key imagemaps;
    if (key_name.empty() || !open_imagemaps(imagemaps) ||
        reg::delete_key(imagemaps, key_name) != reg::ERROR_SUCCESS) {
        prompter.message("Failed to delete registry key.", Icon::stop);
        return false;
    }
    return true;
}

// "yes" answers with whatever the save answers, so a failed save also stops the caller. "no" drops
// the changes by clearing the flag. Cancel, or any other answer, returns false so the caller's
// command stops.
bool CSpotdrawDoc::save_modified(Prompter& prompter) {
    if (!modified) return true;
    switch (prompter.message("Save changes to this map?", Icon::question, Buttons::yes_no_cancel)) {
    case Answer::yes:
        return on_save(prompter);
    case Answer::no:
        modified = false;
        return true;
    default:
        return false;
    }
}

bool CSpotdrawDoc::on_new(Prompter& prompter) {
    if (!save_modified(prompter)) return false;
    clear();
    changed();
    return true;
}

bool CSpotdrawDoc::on_open(Prompter& prompter) {
    if (!save_modified(prompter)) return false;
    std::optional<std::string> name = prompter.map_name(NameMode::open);
    if (!name) return false;
    return read_map(*name, prompter);
}

bool CSpotdrawDoc::on_save(Prompter& prompter) {
    // A document never saved or read has no `path_name`, so a name is asked for.
    if (path_name.empty()) return on_save_as(prompter);
    return write_map(path_name, prompter);
}

bool CSpotdrawDoc::on_save_as(Prompter& prompter) {
    std::optional<std::string> name = prompter.map_name(NameMode::new_name);
    if (!name) return false;
    if (!write_map(*name, prompter)) return false;
    // `path_name` and `title` change only after a successful write. A failed "save as" keeps the
    // old name.
    path_name = *name;
    title = map_key_name(*name);
    changed();
    return true;
}

bool CSpotdrawDoc::on_delete(Prompter& prompter) {
    std::optional<std::string> name = prompter.map_name(NameMode::remove);
    return name && delete_map(*name, prompter);
}

bool CSpotdrawDoc::select_image(std::string_view path, Prompter& prompter) {
    // Clearing first means a failed load leaves an empty image at 0 by 0, while `image_path` keeps
    // the new path. The document is marked modified either way.
    image.clear();
    image_path = std::string(path);
    bool loaded = image.load(image_path, prompter, max_image_block);
    image_width = image.width();
    image_height = image.height();
    modified = true;
    changed();
    return loaded;
}

// The search runs from the last hotspot to the first, so where hotspots overlap the one added last
// wins, matching the one drawn on top.
CDrawObj* CSpotdrawDoc::hotspot_at(Point p) const {
    Rect pixel = pixel_rect(p);
    for (auto it = hotspots.rbegin(); it != hotspots.rend(); ++it)
        if ((*it)->intersects(pixel)) return it->get();
    return nullptr;
}

std::pair<std::string, std::string> CSpotdrawDoc::status_text(Point p) const {
    // Outside the image both texts are empty. For a point (3, 7) the second text is "X=3, Y=7".
    if (p.x < 0 || p.y < 0 || p.x >= image_width || p.y >= image_height) return {};
    std::string url;
    if (const CDrawObj* hotspot = hotspot_at(p))
        url = hotspot->url.empty() ? "NO ASSIGNED URL" : hotspot->url;
    else
        url = default_url.empty() ? "NO BACKGROUND URL" : default_url;
    return {url, "X=" + std::to_string(p.x) + ", Y=" + std::to_string(p.y)};
}

void CSpotdrawDoc::add_hotspot(std::unique_ptr<CDrawObj> hotspot) {
    hotspots.push_back(std::move(hotspot));
    modified = true;
}

// Hands ownership back to the caller. A pointer not in the list gives nullptr and leaves
// `modified` untouched.
std::unique_ptr<CDrawObj> CSpotdrawDoc::remove_hotspot(const CDrawObj* hotspot) {
    auto it =
        std::find_if(hotspots.begin(), hotspots.end(), [&](const auto& h) { return h.get() == hotspot; });
    if (it == hotspots.end()) return nullptr;
    std::unique_ptr<CDrawObj> removed = std::move(*it);
    hotspots.erase(it);
    modified = true;
    return removed;
}

bool CSpotdrawDoc::contains(const CDrawObj* hotspot) const {
    // Pointers are compared by identity, so an equal copy of a hotspot does not count.
    return std::any_of(hotspots.begin(), hotspots.end(), [&](const auto& h) { return h.get() == hotspot; });
}

} // namespace spotdraw
