// dib_fuzz.cpp -- libFuzzer target: CDib loading of any bytes as an image file (BMP, GIF or neither),
// with every pixel read back through the painting path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "dib.h"

namespace {
struct Silent : spotdraw::Prompter {
    spotdraw::Answer message(std::string_view, spotdraw::Icon, spotdraw::Buttons) override {
        return spotdraw::Answer::ok;
    }
    std::optional<std::string> map_name(spotdraw::NameMode) override { return std::nullopt; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The image lives in a memory file, reached by a path as the editor reaches files.
    int fd = memfd_create("image", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    Silent prompter;
    spotdraw::CDib dib;
    // A small block limit keeps a lying header from asking for gigabytes.
    if (dib.load("/proc/self/fd/" + std::to_string(fd), prompter, size_t{16} << 20)) {
        std::vector<uint32_t> pixels(static_cast<size_t>(dib.width()) * static_cast<size_t>(dib.height()));
        dib.to_rgb32(pixels);
        volatile uint32_t sink =
            dib.pixel_rgb(dib.width() - 1, 0) ^ static_cast<uint32_t>(dib.pixel_index(0, 0));
        (void)sink;
    }
    close(fd);
    return 0;
}
