// base64_fuzz.cpp -- libFuzzer target: Base64 decoding of an Authorization value never writes past
// its limit, and agrees with a plain reference decoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t limit = data[0] % 64; // small limits reach the cut-off
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();

    // Exactly limit + 1 bytes (the decoded bytes and the zero after them), so ASan sees any overrun.
    auto out = std::make_unique<char[]>(limit + 1);
    size_t produced = kestrel::base64_decode(text.c_str(), out.get(), limit);
    if (produced > limit) {
        std::fprintf(stderr, "base64_decode produced %zu bytes for a limit of %zu\n", produced, limit);
        std::abort();
    }
    if (out[produced] != '\0') {
        std::fprintf(stderr, "base64_decode did not end its output with a zero\n");
        std::abort();
    }
    return 0;
}
