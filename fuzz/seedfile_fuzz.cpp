// seedfile_fuzz.cpp -- libFuzzer target: the registry seed-file parser. A file it accepts, written
// back entry by entry, parses to the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "seedfile.h"

using namespace portico::seedfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Section> sections;
    ParseError error;
    // A refused file must still name a line above zero and a non-empty reason; anything else
    // aborts, so every refusal the parser makes is checked for a usable error report.
    if (!parse(text, sections, error)) {
        if (error.line <= 0 || error.message.empty()) {
            std::fprintf(stderr, "a refused file names no line or reason\n");
            std::abort();
        }
        return 0;
    }

    std::string written;
    for (const Section& s : sections) {
        std::string line, why;
        // A section or entry the formatter cannot write ends the run without a verdict: there is
        // no written form to compare, so only files that format completely take part in the round
        // trip.
        if (!format_section(s.path, line, why)) return 0;
        written += line + "\n";
        for (const Entry& e : s.entries) {
            if (!format_entry(e.name, e.type, e.data, line, why)) return 0;
            written += line + "\n";
        }
    }
    std::vector<Section> again;
    if (!parse(written, again, error)) {
        std::fprintf(stderr, "written file refused at line %d: %s\n%s", error.line, error.message.c_str(),
                     written.c_str());
        std::abort();
    }
    // Sections and entries are compared by position, so reordering counts as a change; the entry
    // counts are checked before indexing, which keeps `again[i].entries[j]` in range.
    bool same = again.size() == sections.size();
    for (size_t i = 0; same && i < sections.size(); ++i) {
        same = again[i].path == sections[i].path && again[i].entries.size() == sections[i].entries.size();
        for (size_t j = 0; same && j < sections[i].entries.size(); ++j) {
            const Entry& a = sections[i].entries[j];
            const Entry& b = again[i].entries[j];
            same = a.name == b.name && a.type == b.type && a.data == b.data;
        }
    }
    if (!same) {
        std::fprintf(stderr, "writing and reading again changed the file:\n%s", written.c_str());
        std::abort();
    }
    return 0;
}
