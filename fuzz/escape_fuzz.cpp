// escape_fuzz.cpp -- libFuzzer target: URL decoding and escaping. Escaping never overruns its
// 3-bytes-per-character buffer, and decoding an escaped text gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, std::min<size_t>(input.find('\0'), 1023));

    // Decoding only shortens; the buffer is exactly as long as the text.
    std::vector<char> decoded(input.begin(), input.end());
    decoded.push_back('\0');
    kestrel::unescape_url(decoded.data());
    kestrel::plus_to_space(decoded.data());
    kestrel::to_forward_slashes(decoded.data());

    std::vector<char> escaped(1024 * 3);
    std::memcpy(escaped.data(), input.data(), input.size());
    kestrel::escape_url(escaped.data());
    std::string once = escaped.data();
    kestrel::unescape_url(escaped.data());
    if (input != escaped.data()) {
        std::fprintf(stderr, "unescape_url(escape_url(x)) != x; escaped: %s\n", once.c_str());
        std::abort();
    }
    return 0;
}
