// test_support.h -- what the editor's tests share: a throw-away registry file, a prompter that
// records every message and answers from a script, and writers of small BMP and GIF files.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prompter.h"
#include "registry.h"

namespace spotdraw::test {

// A temporary directory with a registry file that this process uses ($PORTICO_REGISTRY).
class TempRegistry {
  public:
    TempRegistry();
    ~TempRegistry();
    const std::filesystem::path& dir() const { return dir_; }
    std::string file() const { return (dir_ / "registry.db").string(); }
    // The map's key below ImageMaps; values read as strings ("" when missing, see has()).
    std::string value(std::string_view map, std::string_view name) const;
    bool has(std::string_view map, std::string_view name) const;
    void set(std::string_view map, std::string_view name, std::string_view text) const;
    std::vector<std::string> value_names(std::string_view map) const;

  private:
    std::filesystem::path dir_;
};

struct Message {
    std::string text;
    Icon icon;
    Buttons buttons;
};

class ScriptedPrompter : public Prompter {
  public:
    std::vector<Message> messages;
    std::deque<Answer> answers;                   // taken in turn by questions; "no" when none is left
    std::deque<std::optional<std::string>> names; // taken in turn by the map-name dialog
    std::vector<NameMode> name_modes;

    Answer message(std::string_view text, Icon icon, Buttons buttons) override;
    std::optional<std::string> map_name(NameMode mode) override;
    bool said(std::string_view text) const;
};

// A BMP file: `bits` 1, 4, 8 or 24; `rows` from the top, one byte a pixel (an index, or a grey level
// for 24 bits), written bottom row first.
std::string make_bmp(int width, int height, int bits, const std::vector<std::vector<uint8_t>>& rows,
                     const std::vector<uint32_t>& colours = {});

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<uint8_t> pixels; // width * height indexes, rows from the top
    std::vector<uint32_t> local_colours;
};
// A GIF file written with giflib: a logical screen, an optional global table (0xRRGGBB entries, a
// power of two long) and the frames.
std::string make_gif(int width, int height, const std::vector<uint32_t>& global_colours,
                     const std::vector<GifFrame>& frames);

void write_file(const std::filesystem::path& path, std::string_view data);

} // namespace spotdraw::test
