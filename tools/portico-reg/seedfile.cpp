// seedfile.cpp -- reading and writing the registry seed-file format.
#include "seedfile.h"

#include <cstdio>

namespace portico::seedfile {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Lowers only the ASCII capitals of `s`, so `prefix` must be written in lower case: "HEX:" matches
// "hex:", but a prefix "Hex:" could never match.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_quoted(std::string_view s) {
    return s.size() >= 2 && s.front() == '"' && s.back() == '"';
}

// One to `max_digits` hexadecimal digits, nothing else.
bool parse_hex_number(std::string_view digits, size_t max_digits, uint32_t& value) {
    // An empty or overlong run fails before any digit is read. With at most eight digits the
    // result fits in 32 bits; for example "1e" accumulates 1*16+14 = 30.
    if (digits.empty() || digits.size() > max_digits) return false;
    value = 0;
    for (char c : digits) {
        int d = hex_digit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// "hex:01,2f,..." -- each item one or two hexadecimal digits, blanks allowed around items.
bool parse_hex_list(std::string_view list, std::string& bytes, std::string& why) {
    bytes.clear();
    // A list of only blanks is an empty binary value, so "hex:" alone parses to zero bytes.
    if (trim(list).empty()) return true;
    size_t pos = 0;
    while (true) {
        size_t comma = list.find(',', pos);
        uint32_t value = 0;
        // Each comma-separated item is trimmed and must be one or two digits, so "50, 0" gives
        // bytes 0x50 and 0x00. An empty item, as in "50,,00" or after a trailing comma, fails.
        if (!parse_hex_number(trim(list.substr(pos, comma == std::string_view::npos ? comma : comma - pos)),
                              2, value)) {
            why = "hex: wants bytes of one or two hexadecimal digits separated by commas";
            return false;
        }
        bytes.push_back(static_cast<char>(value));
        if (comma == std::string_view::npos) return true;
        pos = comma + 1;
    }
}

// "dword:0000001e" -- one to eight hexadecimal digits, stored little-endian.
bool parse_dword(std::string_view digits, std::string& bytes, std::string& why) {
    uint32_t value = 0;
    if (!parse_hex_number(trim(digits), 8, value)) {
        why = "dword: wants one to eight hexadecimal digits";
        return false;
    }
    // Lowest byte first: 0x0000001e becomes the bytes 1e 00 00 00.
    bytes.assign(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return true;
}

// A section header's inside: key names separated by "\", each trimmed; edge backslashes are ignored.
bool parse_section_path(std::string_view inside, std::string& path, std::string& why) {
    path.clear();
    inside = trim(inside);
    // Backslashes at the ends are dropped before splitting, so "[\A\B\]" gives "A\B" and "[\]" the
    // parent itself. Only an empty name between two backslashes fails.
    while (!inside.empty() && inside.front() == '\\')
        inside.remove_prefix(1);
    while (!inside.empty() && inside.back() == '\\')
        inside.remove_suffix(1);
    if (inside.empty()) return true;
    size_t pos = 0;
    while (true) {
        size_t sep = inside.find('\\', pos);
        std::string_view part = trim(inside.substr(pos, sep == std::string_view::npos ? sep : sep - pos));
        if (part.empty()) {
            why = "empty key name in section path";
            return false;
        }
        if (!path.empty()) path += '\\';
        path += part;
        if (sep == std::string_view::npos) return true;
        pos = sep + 1;
    }
}

bool parse_entry(std::string_view line, Entry& entry, std::string& why) {
    std::string_view rest;
    // The caller passes a trimmed, non-empty line, so front() is valid. A quoted name ends at the
    // next double quote and cannot hold one, which is why format_entry refuses to quote such
    // names.
    if (line.front() == '"') {
        size_t close = line.find('"', 1);
        if (close == std::string_view::npos) {
            why = "unterminated quoted name";
            return false;
        }
        entry.name = std::string(line.substr(1, close - 1));
        rest = trim(line.substr(close + 1));
        if (rest.empty() || rest.front() != '=') {
            why = "expected \"=\" after the quoted name";
            return false;
        }
        rest.remove_prefix(1);
    } else {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            why = "neither a [section], a name=value entry nor a comment";
            return false;
        }
        std::string_view name = trim(line.substr(0, eq));
        if (name.empty()) {
            why = "entry without a name (write \"\" for the unnamed value)";
            return false;
        }
        entry.name = std::string(name);
        // An unquoted name ends at the first "=", so "a=b=c" names "a" with the text "b=c".
        rest = line.substr(eq + 1);
    }
    std::string_view text = trim(rest);
    // A quoted text is tried first, so it stays a string even when it reads "hex:...". The two
    // prefixes match in any case, and anything else is an unquoted string.
    if (is_quoted(text)) {
        entry.type = TYPE_SZ;
        entry.data = std::string(text.substr(1, text.size() - 2));
        return true;
    }
    if (starts_with_nocase(text, "hex:")) {
        entry.type = TYPE_BINARY;
        return parse_hex_list(text.substr(4), entry.data, why);
    }
    if (starts_with_nocase(text, "dword:")) {
        entry.type = TYPE_DWORD;
        return parse_dword(text.substr(6), entry.data, why);
    }
    entry.type = TYPE_SZ;
    entry.data = std::string(text);
    return true;
}

bool has_line_break_or_nul(std::string_view s) {
    // The explicit length of 3 keeps the NUL among the characters searched for.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

} // namespace

bool parse(std::string_view text, std::vector<Section>& sections, ParseError& error) {
    std::vector<Section> out;
    // Only a leading UTF-8 byte order mark is skipped, and only once.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // a UTF-8 byte order mark
    int number = 0;
    size_t pos = 0;
    // Results collect in the local `out` and reach `sections` only at the end. Failure clears
    // `sections`, so a caller never sees part of a file. Every line, blank or comment, counts
    // toward `number`.
    auto fail = [&](std::string message) {
        error.line = number;
        error.message = std::move(message);
        sections.clear();
        return false;
    };
    while (pos < text.size()) {
        ++number;
        size_t end = text.find('\n', pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // Dropping one carriage return before the line end accepts both LF and CRLF files.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (raw.find('\0') != std::string_view::npos) return fail("NUL byte in line");
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        std::string why;
        if (line.front() == '[') {
            // A header needs "[" first and "]" last after trimming. The inside is everything
            // between them, so "[]" names the parent key.
            if (line.back() != ']') return fail("section header without a closing \"]\"");
            Section section;
            section.line = number;
            if (!parse_section_path(line.substr(1, line.size() - 2), section.path, why)) return fail(why);
            out.push_back(std::move(section));
            continue;
        }
        // Entries attach to the most recent header, so one before any header has no key to go to.
        if (out.empty()) return fail("entry before the first [section]");
        Entry entry;
        entry.line = number;
        if (!parse_entry(line, entry, why)) return fail(why);
        out.back().entries.push_back(std::move(entry));
    }
    sections = std::move(out);
    return true;
}

bool format_section(std::string_view path, std::string& line, std::string& why) {
    line.assign(1, '[');
    size_t pos = 0;
    while (pos < path.size()) {
        size_t sep = path.find('\\', pos);
        std::string_view part = path.substr(pos, sep == std::string_view::npos ? sep : sep - pos);
        // Each name must come back unchanged from parse_section_path: not empty, no edge blanks,
        // no line break or NUL.
        if (part.empty() || trim(part).size() != part.size() || has_line_break_or_nul(part)) {
            why = "the key name \"" + std::string(part) + "\" cannot be written in a section header";
            return false;
        }
        pos = sep == std::string_view::npos ? path.size() : sep + 1;
    }
    // The names were only checked; the path is copied as given, and an empty path yields "[]".
    line += path;
    line += ']';
    return true;
}

bool format_entry(std::string_view name, uint32_t type, std::string_view data, std::string& line,
                  std::string& why) {
    if (has_line_break_or_nul(name)) {
        why = "the name holds a line break or NUL";
        return false;
    }
    // A name is quoted when reading it bare would change it: empty, edge blanks, an "=" inside, or
    // a first character that would start a quoted name, a comment or a header.
    bool quote_name = name.empty() || trim(name).size() != name.size() || name.find('=') != name.npos ||
                      name.front() == '"' || name.front() == ';' || name.front() == '#' ||
                      name.front() == '[';
    if (quote_name && name.find('"') != name.npos) {
        why = "the name needs quotes but holds a double quote";
        return false;
    }
    line.clear();
    if (quote_name) line += '"';
    line += name;
    if (quote_name) line += '"';
    line += '=';

    switch (type) {
    case TYPE_SZ: {
        // A writer may have kept the string's terminating zeros; they are not part of the text.
        while (!data.empty() && data.back() == '\0')
            data.remove_suffix(1);
        if (has_line_break_or_nul(data)) {
            why = "the text holds a line break or NUL";
            return false;
        }
        // The text is quoted when parse_entry would otherwise trim it, strip its own quotes or
        // read it as hex: or dword:.
        bool quote = data.empty() || trim(data).size() != data.size() || is_quoted(data) ||
                     starts_with_nocase(data, "hex:") || starts_with_nocase(data, "dword:");
        if (quote) line += '"';
        line += data;
        if (quote) line += '"';
        return true;
    }
    case TYPE_BINARY: {
        line += "hex:";
        char byte[4];
        for (size_t i = 0; i < data.size(); ++i) {
            // Each byte becomes two lower-case hex digits, with a comma before all but the first;
            // bytes 50 00 give "hex:50,00", and empty data gives "hex:" alone. `byte` fits ",ff"
            // plus its terminator.
            std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
            line += byte;
        }
        return true;
    }
    case TYPE_DWORD: {
        if (data.size() != 4) {
            why = "a dword value of " + std::to_string(data.size()) + " bytes";
            return false;
        }
        uint32_t value = 0;
        // Rebuilds the value from the highest byte down, the inverse of parse_dword: 1e 00 00 00
        // gives 0x1e, printed as "dword:0000001e".
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(data[i]);
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", value);
        line += digits;
        return true;
    }
    // Only the three seed types can be written, and any other type is refused with its number.
    default:
        why = "values of type " + std::to_string(type) + " cannot be written in a seed file";
        return false;
    }
}

} // namespace portico::seedfile
