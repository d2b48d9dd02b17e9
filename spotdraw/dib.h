// dib.h -- CDib: the background image as one device-independent bitmap block.
//
// The block holds the bitmap file header (14 bytes), the information header, the colour table and the
// pixel rows (bottom row first unless the header says otherwise, each row padded to 4 bytes), exactly
// as a BMP file lays them out. BMP files are read into it whole, run-length encoded ones (4 and 8 bits)
// expanded to plain rows; GIF files are decoded with giflib into an 8-bit bitmap of the logical screen.
// A logical palette is built from the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "prompter.h"

namespace spotdraw {

struct PaletteEntry {
    uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

class CDib {
  public:
    // Largest block the editor allocates; a bigger image is refused as unallocatable.
    static constexpr size_t DEFAULT_MAX_BLOCK = size_t{512} << 20;

    // Loads the image at `path`, replacing the present one. Failures are shown through `prompter`
    // with their messages and leave the image empty.
    bool load(std::string_view path, Prompter& prompter, size_t max_block = DEFAULT_MAX_BLOCK);
    void clear();

    bool empty() const { return block_.empty(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int bit_count() const { return bit_count_; }
    std::span<const uint8_t> block() const { return block_; }
    const std::vector<PaletteEntry>& palette() const { return palette_; }

    // The colour of the pixel at (x, y), y counted from the top, as 0xFFRRGGBB; black outside.
    uint32_t pixel_rgb(int32_t x, int32_t y) const;
    // The colour index of an 8-bit or smaller bitmap's pixel (y from the top); 0 outside.
    int pixel_index(int32_t x, int32_t y) const;
    // Rows from the top as 0xFFRRGGBB; `out` holds width() * height() values.
    void to_rgb32(std::span<uint32_t> out) const;

  private:
    bool load_bmp(int fd, size_t file_size, Prompter& prompter, size_t max_block);
    bool load_gif(int fd, Prompter& prompter, size_t max_block);
    bool expand_rle(size_t max_block); // false when the plain block would not fit
    const char* set_layout(); // reads the headers of a complete block; the message when they do not hold
    void build_palette();
    const uint8_t* row(int32_t y) const; // y from the top
    uint32_t colour_of_index(unsigned index) const;

    std::vector<uint8_t> block_;
    std::vector<PaletteEntry> palette_;
    int32_t width_ = 0, height_ = 0;
    int bit_count_ = 0;
    bool top_down_ = false;
    uint32_t compression_ = 0;
    uint32_t header_size_ = 0;
    size_t pixels_offset_ = 0, stride_ = 0;
    size_t colour_table_offset_ = 0, colour_count_ = 0, colour_entry_size_ = 4;
    uint32_t masks_[3] = {0, 0, 0};
};

} // namespace spotdraw
