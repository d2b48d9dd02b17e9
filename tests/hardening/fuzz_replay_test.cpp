// fuzz_replay_test.cpp -- every fuzz target's seeds and every input a fuzzer ever found failing
// (fuzz/corpus/<name>/, fuzz/regressions/<name>/) replayed through the same target code in the
// normal build, so that CI keeps them: a target aborts on a wrong result, the sanitizer build on a
// memory error.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Each target's entry point, renamed at compile time (see CMakeLists.txt).
#define FUZZ_ENTRY(name) extern "C" int name##_one(const uint8_t* data, size_t size);
FUZZ_ENTRY(request_fuzz)
FUZZ_ENTRY(urlmap_fuzz)
FUZZ_ENTRY(escape_fuzz)
FUZZ_ENTRY(base64_fuzz)
FUZZ_ENTRY(wildcard_fuzz)
FUZZ_ENTRY(shapes_fuzz)
FUZZ_ENTRY(descript_fuzz)
FUZZ_ENTRY(cgi_output_fuzz)
FUZZ_ENTRY(seedfile_fuzz)
FUZZ_ENTRY(parser_fuzz)
FUZZ_ENTRY(dib_fuzz)
FUZZ_ENTRY(hotspot_text_fuzz)

namespace {

struct Target {
    const char* name; // the folder name under fuzz/corpus and fuzz/regressions
    int (*run)(const uint8_t*, size_t);
};

const Target TARGETS[] = {
    {"request", request_fuzz_one},   {"urlmap", urlmap_fuzz_one},
    {"escape", escape_fuzz_one},     {"base64", base64_fuzz_one},
    {"wildcard", wildcard_fuzz_one}, {"shapes", shapes_fuzz_one},
    {"descript", descript_fuzz_one}, {"cgi_output", cgi_output_fuzz_one},
    {"seedfile", seedfile_fuzz_one}, {"parser", parser_fuzz_one},
    {"dib", dib_fuzz_one},           {"hotspot_text", hotspot_text_fuzz_one},
};

// Test names and failure messages show the target's name rather than the record's bytes.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

std::vector<fs::path> inputs_of(const std::string& name) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        fs::path dir = fs::path(PORTICO_SOURCE_DIR) / "fuzz" / kind / name;
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryKeptInputRunsCleanly) {
    std::vector<fs::path> files = inputs_of(GetParam().name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << GetParam().name;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(GetParam().run(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(TARGETS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
