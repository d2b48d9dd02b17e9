// test_support.cpp -- temp registries, the scripted prompter, BMP and GIF writers for the tests.
#include "test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gif_lib.h>
#include <stdexcept>
#include <unistd.h>

#include "document.h"

namespace spotdraw::test {

namespace reg = portico::registry;

// mkdtemp replaces the XXXXXX in place, which is why it takes the string's buffer. setenv then
// points every later registry call in the process at this directory's file, and IMAGEMAPS_KEY is
// created so that map keys can be made beneath it.
TempRegistry::TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "spotdraw-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    setenv("PORTICO_REGISTRY", file().c_str(), 1);
    reg::Key root, key;
    reg::open_local_machine(root);
    reg::create_key(root, IMAGEMAPS_KEY, key);
}

// The error_code overload of remove_all keeps the destructor from throwing.
TempRegistry::~TempRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// create is true for writers, which make a missing map key; readers only open it.
static reg::Key map_key(std::string_view map, bool create) {
    reg::Key root, key;
    reg::open_local_machine(root);
    std::string path = std::string(IMAGEMAPS_KEY) + "\\" + std::string(map);
    if (create)
        reg::create_key(root, path, key);
    else
        reg::open_key(root, path, key);
    return key;
}

std::string TempRegistry::value(std::string_view map, std::string_view name) const {
    std::string text;
    // The result is whatever query_string leaves in text, which starts empty.
    reg::query_string(map_key(map, false), name, text);
    return text;
}

bool TempRegistry::has(std::string_view map, std::string_view name) const {
    uint32_t type = 0;
    std::string data;
    // True only when the value exists; its type and data are thrown away.
    return reg::query_value(map_key(map, false), name, type, data) == reg::ERROR_SUCCESS;
}

void TempRegistry::set(std::string_view map, std::string_view name, std::string_view text) const {
    reg::set_string(map_key(map, true), name, text);
}

std::vector<std::string> TempRegistry::value_names(std::string_view map) const {
    std::vector<std::string> names;
    reg::Key key = map_key(map, false);
    std::string name, data;
    uint32_t type = 0;
    // Indices count up from 0 until enum_value stops succeeding, so the names come in enumeration
    // order.
    for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

// Every message is recorded. An OK-only box answers ok without using a scripted answer, and other
// boxes take queued answers in order, then no once the queue is empty.
Answer ScriptedPrompter::message(std::string_view text, Icon icon, Buttons buttons) {
    messages.push_back({std::string(text), icon, buttons});
    if (buttons == Buttons::ok) return Answer::ok;
    if (answers.empty()) return Answer::no;
    Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

// Each request's mode is recorded. Queued names are handed out in order, and nullopt follows once
// they run out.
std::optional<std::string> ScriptedPrompter::map_name(NameMode mode) {
    name_modes.push_back(mode);
    if (names.empty()) return std::nullopt;
    auto name = names.front();
    names.pop_front();
    return name;
}

// Only an exact match of a recorded message's full text counts.
bool ScriptedPrompter::said(std::string_view text) const {
    for (const Message& m : messages)
        if (m.text == text) return true;
    return false;
}

namespace {
// Writes the low 16 bits, low byte first, as BMP fields are stored.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
} // namespace

std::string make_bmp(int width, int height, int bits, const std::vector<std::vector<uint8_t>>& rows,
                     const std::vector<uint32_t>& colours) {
    // Rows are padded up to a multiple of 4 bytes. For example, width 5 at 4 bits is 20 bits,
    // (20+31)/32 = 1 word, so 4 bytes.
    size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    // Depths up to 8 bits carry a table of 2^bits four-byte entries; deeper images carry none.
    size_t table = bits <= 8 ? (size_t{1} << bits) * 4 : 0;
    // The 14-byte file header and 40-byte info header come first, then the table, then the pixels.
    size_t offset = 14 + 40 + table;
    std::string out = "BM";
    put32(out, static_cast<uint32_t>(offset + stride * height));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(offset));
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    // A positive height makes the pixel rows run bottom-up, which the row loop below follows.
    put32(out, static_cast<uint32_t>(height));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(bits));
    // Compression, image size, both resolutions and both colour counts are all written as zero.
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (size_t i = 0; i < table / 4; ++i) {
        // Entries past the supplied colours are black. Each 0xRRGGBB colour is stored as blue,
        // green, red, then a zero byte.
        uint32_t c = i < colours.size() ? colours[i] : 0;
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
        out += static_cast<char>((c >> 16) & 0xFF);
        out += '\0';
    }
    for (int y = height - 1; y >= 0; --y) {
        std::string line(stride, '\0');
        for (int x = 0; x < width; ++x) {
            // rows is indexed [y][x] with y 0 at the top and must hold height rows of width
            // values.
            uint8_t v = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            auto ux = static_cast<size_t>(x);
            switch (bits) {
            case 1:
                // At 1 bit the leftmost pixel goes in the byte's top bit.
                line[ux / 8] = static_cast<char>(line[ux / 8] | ((v & 1) << (7 - ux % 8)));
                break;
            case 4:
                // At 4 bits an even x fills the high nibble and an odd x the low one.
                line[ux / 2] = static_cast<char>(line[ux / 2] | ((v & 15) << (ux % 2 ? 0 : 4)));
                break;
            case 8:
                line[ux] = static_cast<char>(v);
                break;
            default:
                // Any other depth writes the value into three equal bytes, a grey pixel at 24
                // bits.
                line[3 * ux] = line[3 * ux + 1] = line[3 * ux + 2] = static_cast<char>(v);
                break;
            }
        }
        out += line;
    }
    return out;
}

namespace {
// giflib's output callback appends to the string passed as UserData; returning length reports that
// everything was written.
int write_to_string(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}
ColorMapObject* colour_map(const std::vector<uint32_t>& colours) {
    // No colours means no colour map, the null pointer giflib takes for an absent map.
    if (colours.empty()) return nullptr;
    std::vector<GifColorType> entries;
    for (uint32_t c : colours)
        entries.push_back({static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                           static_cast<GifByteType>(c)});
    return GifMakeMapObject(static_cast<int>(entries.size()), entries.data());
}
} // namespace

std::string make_gif(int width, int height, const std::vector<uint32_t>& global_colours,
                     const std::vector<GifFrame>& frames) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_string, &error);
    if (!gif) throw std::runtime_error("EGifOpen");
    ColorMapObject* global = colour_map(global_colours);
    // Without a global map the screen descriptor claims 8 bits.
    int bits = global ? global->BitsPerPixel : 8;
    EGifPutScreenDesc(gif, width, height, bits, 0, global);
    for (const GifFrame& f : frames) {
        ColorMapObject* local = colour_map(f.local_colours);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local);
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        auto put_row = [&](int y) {
            for (int x = 0; x < f.width; ++x)
                line[static_cast<size_t>(x)] = f.pixels[static_cast<size_t>(y * f.width + x)];
            EGifPutLine(gif, line.data(), f.width);
        };
        if (f.interlaced) {
            // The rows are written in the GIF interlace order. For a height of 10 that is 0,8,
            // then 4, then 2,6, then 1,3,5,7,9.
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < f.height; y += step[pass])
                    put_row(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                put_row(y);
        }
        GifFreeMapObject(local);
    }
    // Closing the file flushes the encoder into out. The global map is released only after that.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    return out;
}

void write_file(const std::filesystem::path& path, std::string_view data) {
    // The file is opened in binary mode, replacing any earlier contents.
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

} // namespace spotdraw::test
