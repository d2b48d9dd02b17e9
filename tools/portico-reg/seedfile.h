// seedfile.h -- the registry seed-file format: INI sections name keys, entries name values.
//
// A seed file describes a registry tree below a parent key chosen by its reader:
//
//   ; a comment line (";" or "#" first)
//   [WebServer\CurrentVersion]          a key path below the parent ("[]" is the parent itself)
//   ServerAdmin=webmaster               a REG_SZ value
//   TCP Port=hex:50,00,00,00            a REG_BINARY value, bytes in order (so numbers little-endian)
//   Flags=dword:00000100                a REG_DWORD value, written as one hexadecimal number
//   ""=text/plain                       the key's unnamed value
//   Greeting="  two leading blanks"     a text enclosed in double quotes loses them and stays a string
//
// Names and texts are trimmed of blanks and tabs. A name may be enclosed in double quotes too, so that
// names holding "=" or beginning with ";" can be written. A text in quotes is always a string, even
// when it reads "hex:...". The parser takes the whole file or nothing: the first malformed line is
// reported with its number and no section is returned, so a reader never applies half a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portico::seedfile {

// The registry value types a seed file can hold (the same numbers as the registry's).
inline constexpr uint32_t TYPE_SZ = 1;
inline constexpr uint32_t TYPE_BINARY = 3;
inline constexpr uint32_t TYPE_DWORD = 4;

struct Entry {
    std::string name; // "" is the key's unnamed value
    uint32_t type = TYPE_SZ;
    std::string data; // the text of a string; the raw bytes of a binary or dword value
    int line = 0;     // 1-based line number in the file
};

struct Section {
    std::string path; // key path below the parent, parts joined by one "\"; "" is the parent itself
    int line = 0;
    std::vector<Entry> entries; // in file order
};

struct ParseError {
    int line = 0;
    std::string message;
};

// Parses a whole seed file. On success fills `sections` (in file order) and answers true; on the first
// malformed line answers false with `error` set and `sections` empty.
bool parse(std::string_view text, std::vector<Section>& sections, ParseError& error);

// The section header line for a key path (without a line end). Answers false with `why` set when a key
// name cannot be written in a header (empty, edge blanks, line breaks).
bool format_section(std::string_view path, std::string& line, std::string& why);

// The entry line for one value (without a line end). Answers false with `why` set when the name or the
// data cannot be written in a seed file (line breaks, a NUL inside a string, an unknown type).
bool format_entry(std::string_view name, uint32_t type, std::string_view data, std::string& line,
                  std::string& why);

} // namespace portico::seedfile
