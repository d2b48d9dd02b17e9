// descript_fuzz.cpp -- libFuzzer target: the listing's description file reader and the HTML title
// extraction, both of which read whatever a document author left in a directory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    kestrel::listing::Descriptions descriptions;
    descriptions.parse(input);
    // Look up the first word of each line, as a listing looks up its file names.
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        std::string_view line = input.substr(start, end == std::string_view::npos ? end : end - start);
        std::string_view name = line.substr(0, line.find(' '));
        if (const std::string* found = descriptions.find(name)) (void)found->size();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string title;
    kestrel::listing::title_from_head(input, title);
    return 0;
}
