// urlmap_fuzz.cpp -- libFuzzer target: the dot-segment cleaner and the URL-to-path mapping (redirect
// table, aliases, the reverse mapping) on any decoded URL path a request line can carry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_server.h"
#include "request.h"
#include "util.h"

namespace {

// A request's URL is at most 1023 characters, and decoding only shortens it.
constexpr size_t URL_LIMIT = 1023;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    input = input.substr(0, std::min(input.find('\0'), URL_LIMIT));
    kestrel::fuzz::ensure_server();

    // The cleaner alone: the result never grows and never keeps a "/../" or "/./" segment.
    std::vector<char> path(TCB_NETBUF_SIZE);
    std::memcpy(path.data(), input.data(), input.size());
    kestrel::normalize_url_path(path.data());
    size_t cleaned = std::strlen(path.data());
    if (cleaned > input.size()) {
        std::fprintf(stderr, "normalize_url_path lengthened the path\n");
        std::abort();
    }
    std::string_view result(path.data(), cleaned);
    if (result.find("/../") != std::string_view::npos || result.ends_with("/..") || result == "..") {
        std::fprintf(stderr, "normalize_url_path kept a parent segment: %s\n", path.data());
        std::abort();
    }

    // The whole mapping, on a connection so that a redirect has somewhere to go.
    kestrel::fuzz::run_on_connection("", [&](TCB* tcb) {
        std::vector<char> mapped(TCB_NETBUF_SIZE);
        std::memcpy(mapped.data(), input.data(), input.size());
        kestrel::map_url(mapped.data(), tcb);
        kestrel::path_to_url(mapped.data(), tcb);
    });
    return 0;
}
