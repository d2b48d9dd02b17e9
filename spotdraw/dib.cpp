// dib.cpp -- CDib loading: BMP files read whole (run-length encoded ones expanded), GIF files decoded
// through giflib into an 8-bit DIB.
//
// Every header field is checked against the block before a pixel is read, so a file that lies about
// its sizes is refused with a message instead of being read past its end.
#include "dib.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gif_lib.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace spotdraw {

namespace {

constexpr size_t FILE_HEADER_SIZE = 14;
constexpr size_t INFO_HEADER_SIZE = 40;
constexpr size_t CORE_HEADER_SIZE = 12;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;

const char* const ERROR_READING = "Error reading bitmap file.";
const char* const NO_MEMORY = "Unable to allocate DIB memory";
const char* const UNSUPPORTED_BMP = "Unsupported bitmap format.";

// Widest and tallest image the editor takes (the pixel count is bounded by the block limit too).
constexpr int64_t IMAGE_SIDE_LIMIT = 1 << 20;

uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file descriptor that closes itself.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool read_fully(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Allocates `size` zero bytes; false when the size is beyond the limit or the memory is not there.
bool allocate(std::vector<uint8_t>& block, uint64_t size, size_t max_block) {
    if (size > max_block) return false;
    try {
        block.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint8_t scale_field(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    return static_cast<uint8_t>(uint64_t{(value & mask) >> shift} * 255 / max);
}

} // namespace

void CDib::clear() {
    block_.clear();
    block_.shrink_to_fit();
    palette_.clear();
    width_ = height_ = 0;
    bit_count_ = 0;
    top_down_ = false;
    compression_ = header_size_ = 0;
    pixels_offset_ = stride_ = colour_table_offset_ = colour_count_ = 0;
    colour_entry_size_ = 4;
}

bool CDib::load(std::string_view path, Prompter& prompter, size_t max_block) {
    clear();
    auto fail = [&](const std::string& text, Icon icon = Icon::exclamation) {
        clear();
        prompter.message(text, icon);
        return false;
    };
    if (path.empty()) return fail("Image name is empty.");

    // Non-blocking open, so that a FIFO named by mistake cannot hang the editor.
    Fd file{::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail("Failed to open image file.");
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

    uint8_t start[8];
    if (!read_fully(file.fd, start, sizeof start)) return fail("Image file appears empty");
    ::lseek(file.fd, 0, SEEK_SET);

    bool loaded = false;
    if (start[0] == 'B' && start[1] == 'M')
        loaded = load_bmp(file.fd, static_cast<size_t>(info.st_size), prompter, max_block);
    else if (std::string_view(reinterpret_cast<char*>(start), 4) == "GIF8")
        loaded = load_gif(file.fd, prompter, max_block);
    else
        return fail("File does not contain a BMP or GIF image.");
    if (!loaded) {
        clear();
        return false;
    }
    build_palette();
    return true;
}

bool CDib::load_bmp(int fd, size_t file_size, Prompter& prompter, size_t max_block) {
    if (!allocate(block_, file_size, max_block)) return prompter.message(NO_MEMORY, Icon::exclamation), false;
    if (!read_fully(fd, block_.data(), block_.size()) || block_.size() < FILE_HEADER_SIZE + 4 ||
        get32(block_, 2) > block_.size())
        return prompter.message(ERROR_READING, Icon::exclamation), false;
    if (const char* error = set_layout()) return prompter.message(error, Icon::exclamation), false;
    // The painted picture takes four bytes a pixel: it must fit where the block would.
    if (uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(height_) > max_block / 4)
        return prompter.message(NO_MEMORY, Icon::exclamation), false;
    if (compression_ == BI_RLE8 || compression_ == BI_RLE4) {
        if (!expand_rle(max_block)) return prompter.message(NO_MEMORY, Icon::exclamation), false;
        if (const char* error = set_layout()) return prompter.message(error, Icon::exclamation), false;
    }
    return true;
}

// Run-length encoded pixels, as paint programs of the time saved them, become plain rows: the block
// is rebuilt with the same headers and colour table, marked uncompressed. Pixels the runs never reach
// keep colour 0; runs past a row's end, below the last row or past the data are cut off there.
bool CDib::expand_rle(size_t max_block) {
    const bool four = compression_ == BI_RLE4;
    const auto width = static_cast<size_t>(width_), height = static_cast<size_t>(height_);
    const uint64_t size = uint64_t{pixels_offset_} + uint64_t{stride_} * height;
    std::vector<uint8_t> plain;
    if (!allocate(plain, size, max_block)) return false;
    std::copy(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(pixels_offset_), plain.begin());

    size_t x = 0, y = 0; // y counts rows from the bottom, as they are stored
    auto put = [&](unsigned index) {
        if (x < width && y < height) {
            uint8_t* p = plain.data() + pixels_offset_ + y * stride_;
            if (four)
                p[x / 2] = static_cast<uint8_t>(x % 2 ? (p[x / 2] & 0xF0) | (index & 0x0F)
                                                      : (p[x / 2] & 0x0F) | (index << 4));
            else
                p[x] = static_cast<uint8_t>(index);
        }
        ++x;
    };
    const uint8_t* at = block_.data() + pixels_offset_;
    const uint8_t* end = block_.data() + block_.size();
    while (end - at >= 2 && y < height) {
        unsigned count = at[0], value = at[1];
        at += 2;
        if (count > 0) { // a run of one colour (two alternating colours in 4 bits)
            for (unsigned i = 0; i < count && x < width; ++i)
                put(four ? (i % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of the row
            x = 0;
            ++y;
        } else if (value == 1) { // end of the picture
            break;
        } else if (value == 2) { // move right and up
            if (end - at < 2) break;
            x += at[0];
            y += at[1];
            at += 2;
        } else { // `value` pixels as they stand, padded to an even number of bytes
            size_t bytes = four ? (value + 1) / 2 : value;
            size_t taken = std::min<size_t>(bytes, static_cast<size_t>(end - at));
            for (unsigned i = 0; i < value && (four ? i / 2 : i) < taken; ++i)
                put(four ? (i % 2 ? at[i / 2] & 0x0F : at[i / 2] >> 4) : at[i]);
            at += std::min<size_t>(bytes + bytes % 2, static_cast<size_t>(end - at));
        }
    }

    put32(plain, 2, static_cast<uint32_t>(size));
    if (header_size_ >= INFO_HEADER_SIZE) {
        put32(plain, 30, BI_RGB);
        put32(plain, 34, static_cast<uint32_t>(stride_ * height));
    }
    block_ = std::move(plain);
    return true;
}

// Reads the headers of the block; a header that points past the block is "Error reading bitmap
// file.", one this editor cannot show is "Unsupported bitmap format."; nullptr when all is well.
const char* CDib::set_layout() {
    const std::vector<uint8_t>& b = block_;
    header_size_ = get32(b, FILE_HEADER_SIZE);
    int64_t width = 0, height = 0;
    size_t table_offset = 0;
    uint32_t colours_used = 0;
    bool ok_size =
        header_size_ == CORE_HEADER_SIZE || (header_size_ >= INFO_HEADER_SIZE && header_size_ <= 1024);
    if (ok_size && FILE_HEADER_SIZE + header_size_ > b.size()) return ERROR_READING;
    if (!ok_size) return UNSUPPORTED_BMP;
    if (header_size_ == CORE_HEADER_SIZE) {
        width = get16(b, 18);
        height = get16(b, 20);
        bit_count_ = get16(b, 24);
        compression_ = BI_RGB;
        colour_entry_size_ = 3;
    } else {
        width = static_cast<int32_t>(get32(b, 18));
        height = static_cast<int32_t>(get32(b, 22));
        bit_count_ = get16(b, 28);
        compression_ = get32(b, 30);
        colours_used = get32(b, 46);
        colour_entry_size_ = 4;
    }
    table_offset = FILE_HEADER_SIZE + header_size_;
    top_down_ = height < 0;
    if (height < 0) height = -height;
    bool known_bits = bit_count_ == 1 || bit_count_ == 4 || bit_count_ == 8 || bit_count_ == 16 ||
                      bit_count_ == 24 || bit_count_ == 32;
    const bool rle =
        (compression_ == BI_RLE8 && bit_count_ == 8) || (compression_ == BI_RLE4 && bit_count_ == 4);
    bool known_compression = compression_ == BI_RGB || (rle && !top_down_) ||
                             (compression_ == BI_BITFIELDS && (bit_count_ == 16 || bit_count_ == 32));
    if (width <= 0 || height <= 0 || width > IMAGE_SIDE_LIMIT || height > IMAGE_SIDE_LIMIT || !known_bits ||
        !known_compression)
        return UNSUPPORTED_BMP;
    if (compression_ == BI_BITFIELDS) {
        if (FILE_HEADER_SIZE + INFO_HEADER_SIZE + 12 > b.size()) return ERROR_READING;
        for (size_t i = 0; i < 3; ++i)
            masks_[i] = get32(b, FILE_HEADER_SIZE + INFO_HEADER_SIZE + 4 * i);
        if (header_size_ == INFO_HEADER_SIZE) table_offset += 12;
    }
    width_ = static_cast<int32_t>(width);
    height_ = static_cast<int32_t>(height);
    stride_ = static_cast<size_t>(((width * bit_count_ + 31) / 32) * 4);
    pixels_offset_ = get32(b, 10);
    // Encoded pixels take what they take, after the headers they are expanded under; plain ones must
    // fill every row.
    if (pixels_offset_ < FILE_HEADER_SIZE || pixels_offset_ > b.size() ||
        (rle && pixels_offset_ < FILE_HEADER_SIZE + header_size_) ||
        (!rle && (b.size() - pixels_offset_) / stride_ < static_cast<size_t>(height)))
        return ERROR_READING;

    // The colour table: as many entries as the header names (all that the bit count allows when it
    // names none), and never more than lie between the headers and the pixels.
    colour_table_offset_ = table_offset;
    colour_count_ = 0;
    if (bit_count_ <= 8) {
        size_t possible = size_t{1} << bit_count_;
        colour_count_ = colours_used != 0 && colours_used < possible ? colours_used : possible;
        size_t room = table_offset < b.size() ? (b.size() - table_offset) / colour_entry_size_ : 0;
        if (pixels_offset_ > table_offset)
            room = std::min(room, (pixels_offset_ - table_offset) / colour_entry_size_);
        colour_count_ = std::min(colour_count_, room);
    }
    return nullptr;
}

namespace {

// giflib's file, closed on every way out.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

std::string gif_error_text(int code) {
    const char* text = GifErrorString(code);
    if (code >= D_GIF_ERR_OPEN_FAILED && code <= D_GIF_ERR_EOF_TOO_SOON && text)
        return std::string("GIF error: ") + text + ".";
    return "GIF undefined error " + std::to_string(code) + ".";
}

constexpr size_t GIF_HEADERS_SIZE = FILE_HEADER_SIZE + INFO_HEADER_SIZE + 256 * 4; // 1078

} // namespace

bool CDib::load_gif(int fd, Prompter& prompter, size_t max_block) {
    auto gif_failed = [&](int code) {
        prompter.message(gif_error_text(code), Icon::warning);
        return false;
    };
    // giflib reads through a stream of its own over the handle and closes it: give it a copy.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return prompter.message("Failed to open image file.", Icon::exclamation), false;
    int error = 0;
    GifFile gif(DGifOpenFileHandle(copy, &error));
    // giflib forgets its code when the screen descriptor cannot be read: that is what failed.
    if (!gif) return gif_failed(error != 0 ? error : D_GIF_ERR_NO_SCRN_DSCR);

    // An 8-bit bitmap of the logical screen, every pixel at colour index 0.
    uint64_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
    uint64_t stride = (width + 3) & ~uint64_t{3};
    uint64_t size = stride * height + GIF_HEADERS_SIZE;
    if (width * height > max_block / 4 || !allocate(block_, size, max_block))
        return prompter.message(NO_MEMORY, Icon::exclamation), false;
    block_[0] = 'B';
    block_[1] = 'M';
    put32(block_, 2, static_cast<uint32_t>(size));
    put32(block_, 10, static_cast<uint32_t>(GIF_HEADERS_SIZE));
    put32(block_, 14, INFO_HEADER_SIZE);
    put32(block_, 18, static_cast<uint32_t>(width));
    put32(block_, 22, static_cast<uint32_t>(height));
    put16(block_, 26, 1);
    put16(block_, 28, 8);

    // The colour table (blue, green, red, 0). Without a global table the first image's local one
    // takes its place; later local tables are not used.
    bool have_colours = false;
    auto copy_colours = [&](const ColorMapObject* map) {
        if (!map || !map->Colors || have_colours) return;
        int count = std::min(map->ColorCount, 256);
        for (int i = 0; i < count; ++i) {
            size_t at = FILE_HEADER_SIZE + INFO_HEADER_SIZE + 4 * static_cast<size_t>(i);
            block_[at] = map->Colors[i].Blue;
            block_[at + 1] = map->Colors[i].Green;
            block_[at + 2] = map->Colors[i].Red;
        }
        have_colours = true;
    };
    copy_colours(gif->SColorMap);

    // Bitmap row showing screen line `line`: rows are counted from the bottom.
    auto screen_row = [&](uint64_t line) {
        return block_.data() + GIF_HEADERS_SIZE + (height - 1 - line) * stride;
    };

    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_failed(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR) return gif_failed(gif->Error);
            while (extension)
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) return gif_failed(gif->Error);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            prompter.message("Unknown GIF record encountered.", Icon::exclamation);
            return false;
        }
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_failed(gif->Error);
        const GifImageDesc& image = gif->Image;
        uint64_t left = static_cast<uint32_t>(image.Left), top = static_cast<uint32_t>(image.Top);
        uint64_t image_width = static_cast<uint32_t>(image.Width);
        uint64_t image_height = static_cast<uint32_t>(image.Height);
        if (left + image_width > width || top + image_height > height) {
            prompter.message("GIF decode failed. Image is not confined to logical screen.",
                             Icon::exclamation);
            return false;
        }
        copy_colours(image.ColorMap);
        if (image_width == 0 || image_height == 0) {
            // Nothing to draw, but the image's data blocks still stand in the way of the next record.
            int code_size = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) return gif_failed(gif->Error);
            while (block)
                if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return gif_failed(gif->Error);
            continue;
        }
        auto read_line = [&](uint64_t line) {
            return DGifGetLine(gif.get(), screen_row(top + line) + left, static_cast<int>(image_width)) !=
                   GIF_ERROR;
        };
        if (image.Interlace) {
            static constexpr uint64_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (uint64_t line = start[pass]; line < image_height; line += step[pass])
                    if (!read_line(line)) return gif_failed(gif->Error);
        } else {
            for (uint64_t line = 0; line < image_height; ++line)
                if (!read_line(line)) return gif_failed(gif->Error);
        }
    }
    gif.reset();
    if (const char* error = set_layout()) return prompter.message(error, Icon::exclamation), false;
    return true;
}

void CDib::build_palette() {
    palette_.clear();
    if (bit_count_ <= 8) {
        for (size_t i = 0; i < colour_count_; ++i) {
            size_t at = colour_table_offset_ + i * colour_entry_size_;
            palette_.push_back({block_[at + 2], block_[at + 1], block_[at]});
        }
        return;
    }
    // Deeper bitmaps get a fixed spread of 256 colours: red fastest, then green, blue slowest.
    for (int blue = 0; blue < 256; blue += 64)
        for (int green = 0; green < 256; green += 32)
            for (int red = 0; red < 256; red += 32)
                palette_.push_back(
                    {static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)});
}

const uint8_t* CDib::row(int32_t y) const {
    size_t file_row = top_down_ ? static_cast<size_t>(y) : static_cast<size_t>(height_ - 1 - y);
    return block_.data() + pixels_offset_ + file_row * stride_;
}

uint32_t CDib::colour_of_index(unsigned index) const {
    if (index >= colour_count_) return 0xFF000000;
    const uint8_t* entry = block_.data() + colour_table_offset_ + index * colour_entry_size_;
    return 0xFF000000 | (uint32_t{entry[2]} << 16) | (uint32_t{entry[1]} << 8) | entry[0];
}

int CDib::pixel_index(int32_t x, int32_t y) const {
    if (empty() || bit_count_ > 8 || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const uint8_t* r = row(y);
    auto ux = static_cast<size_t>(x);
    switch (bit_count_) {
    case 1:
        return (r[ux >> 3] >> (7 - (ux & 7))) & 1;
    case 4:
        return (r[ux >> 1] >> ((ux & 1) ? 0 : 4)) & 0xF;
    default:
        return r[ux];
    }
}

uint32_t CDib::pixel_rgb(int32_t x, int32_t y) const {
    if (empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFF000000;
    if (bit_count_ <= 8) return colour_of_index(static_cast<unsigned>(pixel_index(x, y)));
    const uint8_t* p = row(y);
    auto ux = static_cast<size_t>(x);
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000 | (r << 16) | (g << 8) | b; };
    if (bit_count_ == 24) return rgb(p[3 * ux + 2], p[3 * ux + 1], p[3 * ux]);
    uint32_t value = bit_count_ == 16 ? uint32_t{p[2 * ux]} | (uint32_t{p[2 * ux + 1]} << 8)
                                      : uint32_t{p[4 * ux]} | (uint32_t{p[4 * ux + 1]} << 8) |
                                            (uint32_t{p[4 * ux + 2]} << 16) | (uint32_t{p[4 * ux + 3]} << 24);
    if (compression_ == BI_BITFIELDS)
        return rgb(scale_field(value, masks_[0]), scale_field(value, masks_[1]),
                   scale_field(value, masks_[2]));
    if (bit_count_ == 16)
        return rgb(scale_field(value, 0x7C00), scale_field(value, 0x03E0), scale_field(value, 0x001F));
    return rgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

void CDib::to_rgb32(std::span<uint32_t> out) const {
    if (empty() || out.size() < static_cast<size_t>(width_) * static_cast<size_t>(height_)) return;
    auto w = static_cast<size_t>(width_);
    uint32_t colours[256];
    for (unsigned i = 0; i < 256; ++i)
        colours[i] = colour_of_index(i);
    for (int32_t y = 0; y < height_; ++y) {
        uint32_t* target = out.data() + static_cast<size_t>(y) * w;
        const uint8_t* source = row(y);
        if (bit_count_ == 8) {
            for (size_t x = 0; x < w; ++x)
                target[x] = colours[source[x]];
        } else if (bit_count_ == 24) {
            for (size_t x = 0; x < w; ++x)
                target[x] = 0xFF000000 | (uint32_t{source[3 * x + 2]} << 16) |
                            (uint32_t{source[3 * x + 1]} << 8) | source[3 * x];
        } else {
            for (int32_t x = 0; x < width_; ++x)
                target[x] = pixel_rgb(x, y);
        }
    }
}

} // namespace spotdraw
