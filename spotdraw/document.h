// document.h -- CSpotdrawDoc: one image map (background, default URL, hotspots) and its storage
// under the server's ImageMaps key, with the file commands and their questions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dib.h"
#include "drawobj.h"
#include "prompter.h"

namespace spotdraw {

// The key every map lives under, below HKEY_LOCAL_MACHINE.
constexpr const char* IMAGEMAPS_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\ImageMaps";

// The map name a given name stands for: the text after its last backslash.
std::string map_key_name(std::string_view name);

// The map named on the command line: the arguments other than "-r MACHINE" (or "/r MACHINE"), joined
// by blanks, taken after their last "/" or "\". Empty when none is named.
std::string command_line_map_name(const std::vector<std::string>& args);

// The names of all maps, sorted without regard to case. When ImageMaps cannot be opened,
// "Failed to open ImageMaps key." is shown (if a prompter is given) and the list is empty.
std::vector<std::string> list_map_names(Prompter* prompter);

// Whether a map of that name exists (letter case ignored).
bool map_exists(std::string_view name);

class CSpotdrawDoc {
  public:
    std::string path_name;          // the name the map was opened or saved as; empty for a new map
    std::string title = "Untitled"; // the map name shown in the window's title
    std::string image_path;         // the background image file
    CDib image;                     // the loaded background; empty when none is loaded
    int32_t image_width = 0;        // the view scrolls over this size
    int32_t image_height = 0;
    std::string default_url;                         // clicks outside every hotspot
    std::string default_description;                 // description of the background
    std::vector<std::unique_ptr<CDrawObj>> hotspots; // drawing order: the last is on top
    bool modified = false;

    // Called whenever every view must be redrawn (new, open, save, a new image).
    std::function<void()> update_views;
    // Largest image block loaded (tests and fuzzing lower it).
    size_t max_image_block = CDib::DEFAULT_MAX_BLOCK;

    // The content of a new map: no name, no image, no hotspots, not modified.
    void clear();

    // Reads the map `name` (the text after its last backslash); on failure the document is empty.
    bool read_map(std::string_view name, Prompter& prompter);
    // Writes the document as the map `name`, replacing any map of that name whole.
    bool write_map(std::string_view name, Prompter& prompter);
    // Deletes the map `name` from the registry; the document is not affected.
    static bool delete_map(std::string_view name, Prompter& prompter);

    // The file commands, with their questions.
    bool save_modified(Prompter& prompter); // false: the operation is abandoned
    bool on_new(Prompter& prompter);
    bool on_open(Prompter& prompter);
    bool on_save(Prompter& prompter);
    bool on_save_as(Prompter& prompter);
    bool on_delete(Prompter& prompter);

    // Loads a new background from `path`; the document keeps its hotspots whether or not it loads.
    bool select_image(std::string_view path, Prompter& prompter);

    // The topmost hotspot whose true shape covers the pixel at `p`, or nullptr.
    CDrawObj* hotspot_at(Point p) const;
    // The two status panes for the mouse at `p`: the URL under it and "X=%d, Y=%d".
    std::pair<std::string, std::string> status_text(Point p) const;

    void add_hotspot(std::unique_ptr<CDrawObj> hotspot);
    std::unique_ptr<CDrawObj> remove_hotspot(const CDrawObj* hotspot);
    bool contains(const CDrawObj* hotspot) const;

  private:
    void changed() {
        if (update_views) update_views();
    }
};

} // namespace spotdraw
