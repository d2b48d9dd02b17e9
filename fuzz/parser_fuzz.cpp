// parser_fuzz.cpp -- libFuzzer target: any bytes parse, write back, and parse to the same tree again.
//
// Build and run: fuzz/run_parser_fuzz.sh [seconds]
#include "parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

static int ignore(const HTMLError* e) {
    // Touch the record so a bad pointer or an unterminated message shows up under ASan.
    volatile size_t n = std::char_traits<char>::length(e->message);
    (void)n;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view page(reinterpret_cast<const char*>(data), size);
    portico::parser::Tree tree = portico::parser::parse(page, ignore);
    for (const HTMLBlock* b = tree->first_child; b; b = b->first_child ? b->first_child : b->next_sibling)
        (void)HTMLGetAttr(b, "href");

    std::string written = portico::parser::dump_tree(tree.get());
    portico::parser::Tree again = portico::parser::parse(written);
    std::string first = portico::parser::outline(tree.get());
    std::string second = portico::parser::outline(again.get());
    if (first != second) {
        std::fprintf(stderr, "round trip changed the tree\nfirst:  %s\nsecond: %s\n", first.c_str(),
                     second.c_str());
        std::abort();
    }
    if (portico::parser::dump_tree(again.get()) != written) {
        std::fprintf(stderr, "writing the tree again changed the page\n");
        std::abort();
    }
    return 0;
}
