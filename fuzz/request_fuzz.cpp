// request_fuzz.cpp -- libFuzzer target: any bytes as the whole of a client's request (request line,
// header lines, body) through one complete transaction of an in-process server.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrel::fuzz::run_request(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
