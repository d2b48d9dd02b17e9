// wildcard_fuzz.cpp -- libFuzzer target: wildcard_match against a dynamic-programming reference
// matcher ("*" any run, "?" one character, whole string, case significant).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "util.h"

namespace {

bool reference_match(std::string_view text, std::string_view pattern) {
    // matched[j]: the first i characters of text match the first j characters of pattern.
    std::vector<char> matched(pattern.size() + 1, 0), next(pattern.size() + 1, 0);
    matched[0] = 1;
    for (size_t j = 1; j <= pattern.size(); ++j)
        matched[j] = matched[j - 1] && pattern[j - 1] == '*';
    for (size_t i = 1; i <= text.size(); ++i) {
        next[0] = 0;
        for (size_t j = 1; j <= pattern.size(); ++j) {
            char p = pattern[j - 1];
            if (p == '*')
                next[j] = next[j - 1] || matched[j];
            else
                next[j] = matched[j - 1] && (p == '?' || p == text[i - 1]);
        }
        matched.swap(next);
    }
    return matched[pattern.size()];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // "text NUL pattern"; anything after a second NUL is ignored.
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    if (split == std::string::npos) return 0;
    std::string text = input.substr(0, split);
    std::string pattern = input.substr(split + 1).c_str();
    bool expected = reference_match(text, pattern);
    bool got = kestrel::wildcard_match(text.c_str(), pattern.c_str()) == 0;
    if (got != expected) {
        std::fprintf(stderr, "wildcard_match(\"%s\", \"%s\") says %d, reference says %d\n", text.c_str(),
                     pattern.c_str(), got, expected);
        std::abort();
    }
    return 0;
}
