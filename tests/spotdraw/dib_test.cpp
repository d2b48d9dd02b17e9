// dib_test.cpp -- CDib on small generated BMP and GIF files: pixels at their place, interlacing,
// offset and multiple images, palettes, and every refusal with its message.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include "dib.h"
#include "test_support.h"

namespace {

using namespace spotdraw;
using spotdraw::test::GifFrame;
using spotdraw::test::ScriptedPrompter;

// Gives each test a fresh directory under the system temporary path; files written with file()
// live there, and TearDown removes them all.
class DibLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "spotdraw-dib-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself and returns null on failure, so the
        // edited string is the created directory's path, and a failure ends the test before any
        // file is written.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Writes data under name in the test directory and returns its full path, ready for load().
    std::string file(const std::string& name, std::string_view data) {
        std::string path = (dir_ / name).string();
        test::write_file(path, data);
        return path;
    }
    // Loads and returns the one message shown ("" when none).
    std::string load(CDib& dib, const std::string& path, bool expect_ok,
                     size_t max_block = CDib::DEFAULT_MAX_BLOCK) {
        // A fresh prompter for each call, so the messages checked come from this load alone.
        ScriptedPrompter prompter;
        EXPECT_EQ(dib.load(path, prompter, max_block), expect_ok) << path;
        EXPECT_LE(prompter.messages.size(), 1u);
        // A refused load must leave the CDib empty.
        if (!expect_ok) {
            EXPECT_TRUE(dib.empty());
        }
        // When nothing was shown, the icon falls back to information, so last_icon_ never keeps
        // the icon of an earlier load.
        last_icon_ = prompter.messages.empty() ? Icon::information : prompter.messages[0].icon;
        return prompter.messages.empty() ? "" : prompter.messages[0].text;
    }
    std::filesystem::path dir_;
    Icon last_icon_ = Icon::information;
};

// Fills row y, column x with (x + 3y) % modulo, so neighbouring rows differ; for x = 2, y = 1 and
// modulo 4 that is 5 % 4 = 1. A modulo of 1 gives all zeros.
std::vector<std::vector<uint8_t>> pattern_rows(int width, int height, int modulo) {
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height),
                                           std::vector<uint8_t>(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<uint8_t>((x + 3 * y) % modulo);
    return rows;
}

TEST_F(DibLoading, BitmapsOfEveryDepth) {
    // Entry i has red i, green 255 - i and blue i / 2, so entry 1 is 0x01FE00, the {1, 254, 0}
    // checked below.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i)
        colours.push_back((i << 16) | ((255 - i) << 8) | (i / 2));
    for (int bits : {1, 4, 8, 24}) {
        // Indexed depths take values below 2^bits, so every pixel is a valid index into 2, 16 or
        // 256 colours; at 24 bits each value from 0 to 255 is used directly.
        int modulo = bits == 24 ? 256 : 1 << bits;
        auto rows = pattern_rows(13, 7, modulo);
        CDib dib;
        EXPECT_EQ(load(dib, file("d.bmp", test::make_bmp(13, 7, bits, rows, colours)), true), "") << bits;
        EXPECT_EQ(dib.width(), 13);
        EXPECT_EQ(dib.height(), 7);
        EXPECT_EQ(dib.bit_count(), bits);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                uint32_t v = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
                // Expected colours carry 0xFF in the top byte. At 24 bits the row value v is
                // repeated in all three channels; at lower depths it is looked up in colours.
                uint32_t want = bits == 24 ? 0xFF000000 | (v << 16) | (v << 8) | v : 0xFF000000 | colours[v];
                ASSERT_EQ(dib.pixel_rgb(x, y), want) << bits << " at " << x << "," << y;
            }
        std::vector<uint32_t> all(13 * 7);
        // to_rgb32 fills a width × height buffer row by row, so index 13 × 6 + 12 holds the last
        // pixel, (12, 6).
        dib.to_rgb32(all);
        EXPECT_EQ(all[13 * 6 + 12], dib.pixel_rgb(12, 6));
        if (bits <= 8) {
            // An indexed bitmap's palette is its colour table of 2, 16 or 256 entries.
            ASSERT_EQ(dib.palette().size(), size_t{1} << bits);
            EXPECT_EQ(dib.palette()[1], (PaletteEntry{1, 254, 0}));
        } else {
            // A fixed spread: red fastest by 32, green by 32, blue slowest by 64.
            ASSERT_EQ(dib.palette().size(), 256u);
            EXPECT_EQ(dib.palette()[1], (PaletteEntry{32, 0, 0}));
            EXPECT_EQ(dib.palette()[8], (PaletteEntry{0, 32, 0}));
            EXPECT_EQ(dib.palette()[64], (PaletteEntry{0, 0, 64}));
            // Read as bit fields of the index, 255 gives red 7 × 32 = 224, green 7 × 32 = 224 and
            // blue 3 × 64 = 192.
            EXPECT_EQ(dib.palette()[255], (PaletteEntry{224, 224, 192}));
        }
    }
}

// A run-length encoded BMP: the headers and colour table of a plain one, then `stream`.
std::string rle_bmp(int width, int height, int bits, const std::string& stream) {
    // Sixteen entries, entry i being i × 0x111111, so index i reads back as the colour i ×
    // 0x111111.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 16; ++i)
        colours.push_back(i * 0x111111);
    // A plain file with all-zero pixels supplies the 14-byte file header, the 40-byte information
    // header and the colour table; its pixel data is cut off below.
    std::string plain = test::make_bmp(width, height, bits, pattern_rows(width, height, 1), colours);
    // Bytes 10 and 11 are the low half of the little-endian offset of the pixel data, which is
    // where the runs are put.
    size_t offset = static_cast<uint8_t>(plain[10]) | (static_cast<uint8_t>(plain[11]) << 8);
    std::string out = plain.substr(0, offset) + stream;
    // Byte 30 is the low byte of the compression field: 1 marks 8-bit runs and 2 marks 4-bit runs.
    out[30] = bits == 8 ? 1 : 2;
    // Bytes 2 and 3 are the low half of the file size; they are set to the new length so the size
    // check still passes.
    out[2] = static_cast<char>(out.size() & 0xFF);
    out[3] = static_cast<char>(out.size() >> 8);
    return out;
}

// Runs fill the bitmap bottom up, so the first row of runs is the last string of each picture.
TEST_F(DibLoading, RunLengthEncodedBitmapsAreExpanded) {
    struct Case {
        const char* name;
        int width, height, bits;
        std::vector<uint8_t> stream;
        std::vector<std::string> picture; // colour indexes as digits, rows from the top
    } cases[] = {
        {"8 bits: runs, pixels as they stand with their padding, a move, a cut run, the end",
         6,
         4,
         8,
         {0x03, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, // 5 5 5, then 1 2 3 and a pad byte
          0x00, 0x00,                                     // end of the row
          0x02, 0x07, 0x00, 0x02, 0x02, 0x01,             // 7 7, then 2 right and 1 up
          0x05, 0x09,                                     // five 9s from x = 4: two fit
          0x00, 0x00, 0x01, 0x04,                         // next row: one 4
          0x00, 0x01, 0x06, 0x08},                        // the end; what follows is not read
         {"400000", "000099", "770000", "555123"}},
        {"4 bits: alternating runs and nibbles as they stand",
         5,
         2,
         4,
         {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x50, 0x02, 0x66, 0x00, 0x01},
         {"34566", "12121"}},
        {"8 bits: the data ends in the middle of pixels as they stand",
         4,
         2,
         8,
         {0x02, 0x03, 0x00, 0x0A, 0x01, 0x02},
         {"0000", "3312"}},
    };
    // In the 4-bit case, 05 12 gives five pixels alternating 1 and 2 on the bottom row. Then 00 03
    // 34 50 gives 3, 4 and 5 as they stand, whose two bytes need no pad, and 02 66 adds 6 6. In
    // the last case, 00 0A announces ten pixels but only 01 02 follow, so the top row stays 0 and
    // the load still succeeds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDib dib;
        ASSERT_EQ(load(dib,
                       file("r.bmp", rle_bmp(c.width, c.height, c.bits, {c.stream.begin(), c.stream.end()})),
                       true),
                  "");
        EXPECT_EQ(dib.bit_count(), c.bits);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(dib.pixel_index(x, y), c.picture[size_t(y)][size_t(x)] - '0') << x << "," << y;
        // Index i maps through the grey table to 0xFF000000 | i × 0x111111; in the first case the
        // bottom-left index 5 gives 0xFF555555.
        EXPECT_EQ(dib.pixel_rgb(0, c.height - 1),
                  0xFF000000 | (uint32_t(dib.pixel_index(0, c.height - 1)) * 0x111111));
        // The block is now a plain bitmap: every row in full, marked uncompressed.
        size_t stride = ((size_t(c.width) * size_t(c.bits) + 31) / 32) * 4;
        // Bytes before the pixels: 14 + 40 + 256 × 4 = 1078 at 8 bits and 14 + 40 + 16 × 4 = 118
        // at 4 bits. The first case has rows of (6 × 8 + 31) / 32 × 4 = 8 bytes, so its block is
        // 1078 + 8 × 4 = 1110 bytes.
        size_t offset = 14 + 40 + (size_t{1} << c.bits) * 4;
        EXPECT_EQ(dib.block().size(), offset + stride * size_t(c.height));
        // A compression field of 0 marks the pixel data as uncompressed.
        EXPECT_EQ(dib.block()[30], 0);
    }
}

TEST_F(DibLoading, GifImagesLandAtTheirPlace) {
    std::vector<uint32_t> colours = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // A 20x12 screen with one 5x4 image at (7, 3): the rest stays at index 0.
    GifFrame frame{7, 3, 5, 4, false, {}, {}};
    // Twenty values for the 5 × 4 image, cycling through 1, 2 and 3 in row order.
    for (int i = 0; i < 20; ++i)
        frame.pixels.push_back(static_cast<uint8_t>(1 + i % 3));
    CDib dib;
    ASSERT_EQ(load(dib, file("o.gif", test::make_gif(20, 12, colours, {frame})), true), "");
    EXPECT_EQ(dib.width(), 20);
    EXPECT_EQ(dib.height(), 12);
    EXPECT_EQ(dib.bit_count(), 8);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            bool inside = x >= 7 && x < 12 && y >= 3 && y < 7;
            // Inside the image the value is the frame pixel at its offset from (7, 3): at (9, 3)
            // that is 1 + 2 % 3 = 3. Everywhere else the screen is 0.
            int want = inside ? 1 + ((y - 3) * 5 + (x - 7)) % 3 : 0;
            ASSERT_EQ(dib.pixel_index(x, y), want) << x << "," << y;
        }
    // Index 1 of the global table is 0xFF0000, returned with 0xFF in the top byte.
    EXPECT_EQ(dib.pixel_rgb(7, 3), 0xFFFF0000u);
    // The palette is padded to 256 entries, though the GIF's table has four, matching the bit
    // count of 8.
    EXPECT_EQ(dib.palette().size(), 256u);
    EXPECT_EQ(dib.palette()[3], (PaletteEntry{0, 0, 255}));
    // The block is a BMP file: headers, 256 colours, rows padded to 4 bytes.
    EXPECT_EQ(dib.block().size(), 1078u + 20u * 12u);
    // 1078 is 14 + 40 + 256 × 4, and the 20-pixel rows need no padding, so 240 pixel bytes follow.
    // The block opens with the BM signature.
    EXPECT_EQ(dib.block()[0], 'B');

    // Interlaced lines go to their rows; a second image draws into the same bitmap.
    GifFrame tall{0, 0, 3, 11, true, {}, {}};
    // Row y of the tall image holds y % 4, so a line placed in the wrong row shows up in the check
    // below.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 3; ++x)
            tall.pixels.push_back(static_cast<uint8_t>(y % 4));
    GifFrame dot{19, 11, 1, 1, false, {2}, {0xFFFFFF, 0x123456, 0x000001, 0x000002}}; // local table unused
    // The same CDib takes the new file; the single pixel at (19, 11) fits inside the 21 × 13
    // screen.
    ASSERT_EQ(load(dib, file("i.gif", test::make_gif(21, 13, colours, {tall, dot})), true), "");
    for (int y = 0; y < 11; ++y)
        EXPECT_EQ(dib.pixel_index(1, y), y % 4) << y;
    EXPECT_EQ(dib.pixel_index(19, 11), 2);
    // Index 2 is read from the global table as 0x00FF00, not from the dot's own table.
    EXPECT_EQ(dib.pixel_rgb(19, 11), 0xFF00FF00u);
}

TEST_F(DibLoading, GifWithOnlyALocalTableUsesTheFirstOne) {
    GifFrame frame{0, 0, 2, 1, false, {0, 1}, {0x102030, 0x405060}};
    GifFrame later{0, 0, 1, 1, false, {1}, {0xFFFFFF, 0xFFFFFF}};
    CDib dib;
    // With no global table, the first image's local table becomes the palette. The later image
    // draws index 1 at (0, 0), and that index still reads 0x405060 from the first table rather
    // than white from its own.
    ASSERT_EQ(load(dib, file("l.gif", test::make_gif(2, 1, {}, {frame, later})), true), "");
    EXPECT_EQ(dib.pixel_rgb(0, 0), 0xFF405060u); // index 1 of the first table
    EXPECT_EQ(dib.pixel_rgb(1, 0), 0xFF405060u);
}

TEST_F(DibLoading, RefusalsAndTheirMessages) {
    // An 8 × 8 bitmap and a 4 × 4 GIF of colour 1 are the good files that each bad case below
    // changes by a byte or two.
    std::string bmp = test::make_bmp(8, 8, 8, pattern_rows(8, 8, 256));
    std::string gif =
        test::make_gif(4, 4, {0, 0xFFFFFF}, {GifFrame{0, 0, 4, 4, false, std::vector<uint8_t>(16, 1), {}}});
    std::string lying_size = bmp;
    lying_size[2] = static_cast<char>(0xFF); // the file header claims more than the file holds
    std::string lying_offset = bmp;
    // Byte 11 is the upper byte of the low half of the pixel offset; 0x7F moves the offset to at
    // least 0x7F00, past the end of the file.
    lying_offset[11] = 0x7F;
    std::string lying_height = bmp;
    lying_height[23] = 0x7F; // 32520 rows
    std::string zero_width = bmp;
    // Byte 18 is the lowest byte of the width, so 8 becomes 0.
    zero_width[18] = 0;
    std::string jpeg = bmp;
    jpeg[30] = 4; // a compression the editor cannot expand
    std::string rle_top_down = rle_bmp(4, 2, 8, {0, 1});
    // Bytes 22 to 25 hold the height as a little-endian signed number, and FE FF FF FF is -2.
    rle_top_down[25] = rle_top_down[24] = rle_top_down[23] = static_cast<char>(0xFF);
    rle_top_down[22] = static_cast<char>(0xFE); // -2 rows: encoded bitmaps are always bottom up
    // rle_bmp marks a 4-bit file with 2; rewriting byte 30 to 1 keeps the 4-bit depth.
    std::string rle_depth = rle_bmp(4, 2, 4, {0, 1});
    rle_depth[30] = 1; // 8-bit runs in a 4-bit bitmap
    std::string rle_inside = rle_bmp(4, 2, 8, {0, 1});
    rle_inside[10] = 20; // the runs would start inside the information header
    rle_inside[11] = 0;
    // A 4 × 4 image at (2, 2) reaches (6, 6) on a 4 × 4 screen.
    std::string outside =
        test::make_gif(4, 4, {0, 0xFFFFFF}, {GifFrame{2, 2, 4, 4, false, std::vector<uint8_t>(16, 1), {}}});
    // Bytes 6 to 9 of a GIF are the screen width and height, each two bytes little-endian.
    std::string huge_screen = gif;
    huge_screen[6] = huge_screen[7] = huge_screen[8] = huge_screen[9] =
        static_cast<char>(0xFF); // 65535 x 65535

    // Each case gives the one message and icon a refused load must show. Only the texts from the
    // GIF library come with the warning icon; all the others use the exclamation icon.
    struct Case {
        const char* name;
        std::string data;
        std::string message;
        Icon icon;
    } cases[] = {
        {"empty", "", "Image file appears empty", Icon::exclamation},
        {"short", "BM1234", "Image file appears empty", Icon::exclamation},
        {"text", "hello, world\n", "File does not contain a BMP or GIF image.", Icon::exclamation},
        {"bmp short", bmp.substr(0, bmp.size() - 5), "Error reading bitmap file.", Icon::exclamation},
        {"bmp header only", bmp.substr(0, 20), "Error reading bitmap file.", Icon::exclamation},
        {"bmp lying size", lying_size, "Error reading bitmap file.", Icon::exclamation},
        {"bmp lying offset", lying_offset, "Error reading bitmap file.", Icon::exclamation},
        {"bmp lying height", lying_height, "Error reading bitmap file.", Icon::exclamation},
        {"bmp zero width", zero_width, "Unsupported bitmap format.", Icon::exclamation},
        {"bmp compressed", jpeg, "Unsupported bitmap format.", Icon::exclamation},
        {"bmp encoded top down", rle_top_down, "Unsupported bitmap format.", Icon::exclamation},
        {"bmp encoded at the wrong depth", rle_depth, "Unsupported bitmap format.", Icon::exclamation},
        {"bmp encoded inside its headers", rle_inside, "Error reading bitmap file.", Icon::exclamation},
        {"gif outside", outside, "GIF decode failed. Image is not confined to logical screen.",
         Icon::exclamation},
        {"gif huge", huge_screen, "Unable to allocate DIB memory", Icon::exclamation},
        {"gif truncated", gif.substr(0, gif.size() - 6),
         std::string("GIF error: ") + GifErrorString(D_GIF_ERR_READ_FAILED) + ".", Icon::warning},
        {"gif no screen", gif.substr(0, 8),
         std::string("GIF error: ") + GifErrorString(D_GIF_ERR_NO_SCRN_DSCR) + ".", Icon::warning},
        {"gif bad record", gif.substr(0, gif.size() - 1) + "Z",
         std::string("GIF error: ") + GifErrorString(D_GIF_ERR_WRONG_RECORD) + ".", Icon::warning},
    };
    for (const Case& c : cases) {
        CDib dib;
        EXPECT_EQ(load(dib, file("x", c.data), false), c.message) << c.name;
        EXPECT_EQ(last_icon_, c.icon) << c.name;
    }
    CDib dib;
    // An empty name is refused with its own message, while a missing file and a directory share
    // the open failure.
    EXPECT_EQ(load(dib, "", false), "Image name is empty.");
    EXPECT_EQ(load(dib, (dir_ / "missing.gif").string(), false), "Failed to open image file.");
    EXPECT_EQ(load(dib, dir_.string(), false), "Failed to open image file.");
    // A limit on the block refuses what would not fit.
    EXPECT_EQ(load(dib, file("b.bmp", bmp), false, 100), "Unable to allocate DIB memory");
    // The 100-byte limit above is below even the 54 header bytes plus 64 pixel bytes of the 8 × 8
    // bitmap. With the default limit the GIF loads into the same CDib after the refusals.
    EXPECT_EQ(load(dib, file("g.gif", gif), true), "");
}

TEST(GifErrorTexts, AreGiflibsOwn) {
    // The texts shown for codes 101 to 113 are giflib's; Debian 12's giflib words 103 like this.
    EXPECT_STREQ(GifErrorString(D_GIF_ERR_NOT_GIF_FILE), "Data is not in GIF format");
    // GifErrorString gives a text for every code from OPEN_FAILED to EOF_TOO_SOON, so a GIF error
    // message has a text to quote for any of them.
    for (int code = D_GIF_ERR_OPEN_FAILED; code <= D_GIF_ERR_EOF_TOO_SOON; ++code)
        EXPECT_NE(GifErrorString(code), nullptr) << code;
}

} // namespace
