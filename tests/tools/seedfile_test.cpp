// seedfile_test.cpp -- the seed-file parser and writer.
#include "seedfile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace seed = portico::seedfile;

namespace {

// Builds the 4-byte little-endian form of v, low byte first, which is how the parser stores
// numbers; for example 80 (0x50) becomes the bytes 50 00 00 00, matching the line "TCP
// Port=hex:50,00,00,00" below.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// One text holds every accepted line form, each once: comment lines starting with ';' or '#', a
// blank line, CRLF and LF endings, a section header padded with blanks and backslashes, bare,
// quoted and empty names and values, the hex: and dword: prefixes, an empty header and a header
// with no entries.
TEST(SeedFile, ReadsEveryEntryForm) {
    const std::string text = "\xEF\xBB\xBF; comment\r\n"
                             "# another comment\n"
                             "\n"
                             "[ \\WebServer\\ CurrentVersion\\ ]\r\n"
                             "  ServerAdmin = webmaster  \n"
                             "TCP Port=hex:50,00,00,00\n"
                             "Short=HEX: 1f , a\n"
                             "Flags=dword:100\n"
                             "\"\"=text/plain\n"
                             "Quoted=\"  two blanks\"\n"
                             "Empty=\"\"\n"
                             "Literal=\"hex:01,02\"\n"
                             "Inner=say \"hi\"\n"
                             "\"a=b\" = c=d\n"
                             "Nothing=\n"
                             "[]\n"
                             "[Empty\\Key]\n";
    std::vector<seed::Section> sections;
    seed::ParseError error;
    // The line and message are streamed only when the assertion fails, so a parse failure shows
    // where it stopped.
    ASSERT_TRUE(seed::parse(text, sections, error)) << error.line << ": " << error.message;
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].path, "WebServer\\CurrentVersion");
    // Line numbers are 1-based and count the skipped comment and blank lines, so the header on the
    // fourth physical line reports 4.
    EXPECT_EQ(sections[0].line, 4);
    EXPECT_EQ(sections[1].path, "");
    EXPECT_EQ(sections[2].path, "Empty\\Key");
    EXPECT_TRUE(sections[2].entries.empty());

    struct Expected {
        const char* name;
        uint32_t type;
        std::string data;
    };
    // Each row is the value the matching text line must yield. "hex:" is case-insensitive and pads
    // a single digit, so "a" becomes byte 0x0a. dword digits are hexadecimal, so "100" is 0x100
    // stored as four bytes. Quotes keep edge blanks and keep "hex:01,02" as text. Quotes inside an
    // unquoted value stay. A quoted name may hold '=', and the value is everything after the '='
    // that follows it.
    const std::vector<Expected> expected = {
        {"ServerAdmin", seed::TYPE_SZ, "webmaster"},
        {"TCP Port", seed::TYPE_BINARY, le32(80)},
        {"Short", seed::TYPE_BINARY, std::string("\x1f\x0a", 2)},
        {"Flags", seed::TYPE_DWORD, le32(0x100)},
        {"", seed::TYPE_SZ, "text/plain"},
        {"Quoted", seed::TYPE_SZ, "  two blanks"},
        {"Empty", seed::TYPE_SZ, ""},
        {"Literal", seed::TYPE_SZ, "hex:01,02"},
        {"Inner", seed::TYPE_SZ, "say \"hi\""},
        {"a=b", seed::TYPE_SZ, "c=d"},
        {"Nothing", seed::TYPE_SZ, ""},
    };
    const auto& entries = sections[0].entries;
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].type, expected[i].type);
        EXPECT_EQ(entries[i].data, expected[i].data);
        EXPECT_EQ(entries[i].line, static_cast<int>(i) + 5);
    }
}

TEST(SeedFile, MalformedLineIsNamedAndNothingIsReturned) {
    struct Case {
        std::string line;
        const char* message; // a part of the message
    };
    // Each case pairs a bad line with a part of the expected message. 300 does not fit in a byte,
    // and nine hex digits do not fit in 32 bits. The NUL case needs the explicit length 7, because
    // a plain literal would end at the embedded zero.
    const std::vector<Case> cases = {
        {"no equals sign here", "neither"},
        {"[WebServer", "closing"},
        {"[A\\\\B]", "empty key name"},
        {"=value", "without a name"},
        {"\"unterminated=value", "unterminated"},
        {"\"name\" value", "expected \"=\""},
        {"Port=hex:1,2,300", "hex:"},
        {"Port=hex:zz", "hex:"},
        {"Port=hex:01,,02", "hex:"},
        {"Flags=dword:123456789", "dword:"},
        {"Flags=dword:", "dword:"},
        {std::string("Nul=a\0b", 7), "NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = "[Good]\nA=1\n" + c.line + "\nB=2\n";
        std::vector<seed::Section> sections;
        seed::ParseError error;
        EXPECT_FALSE(seed::parse(text, sections, error));
        EXPECT_EQ(error.line, 3);
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        EXPECT_TRUE(sections.empty());
    }

    std::vector<seed::Section> sections;
    seed::ParseError error;
    EXPECT_FALSE(seed::parse("; header\nName=value\n", sections, error));
    EXPECT_EQ(error.line, 2);
    EXPECT_NE(error.message.find("before the first"), std::string::npos);
}

// What the writer writes, the parser reads back as the same value.
TEST(SeedFile, WrittenEntriesReadBackUnchanged) {
    struct Case {
        std::string name;
        uint32_t type;
        std::string data;
    };
    // Most cases are chosen so that a bare "name=value" line would read back differently: edge
    // blanks, quotes, values that start like hex: or dword:, and names holding '=', ';', '#', '['
    // or a quote. format_entry must quote or encode them so the parser returns the same name, type
    // and bytes.
    const std::vector<Case> cases = {
        {"", seed::TYPE_SZ, "text/plain"},
        {"Plain", seed::TYPE_SZ, "C:\\kestrel\\htdocs"},
        {"Blanks", seed::TYPE_SZ, "  edge blanks  "},
        {"Empty", seed::TYPE_SZ, ""},
        {"Quotes", seed::TYPE_SZ, "\"quoted\""},
        {"OneQuote", seed::TYPE_SZ, "\""},
        {"LooksHex", seed::TYPE_SZ, "HEX:01,02"},
        {"LooksDword", seed::TYPE_SZ, "dword:5"},
        {"Template", seed::TYPE_SZ, "~s ~x ~j  > ~o"},
        {"a=b", seed::TYPE_SZ, "x"},
        {" edge ", seed::TYPE_SZ, "x"},
        {";semi", seed::TYPE_SZ, "x"},
        {"#hash", seed::TYPE_SZ, "x"},
        {"[bracket", seed::TYPE_SZ, "x"},
        {"in\"side", seed::TYPE_SZ, "x"},
        {"Port", seed::TYPE_BINARY, le32(8080)},
        {"Blob", seed::TYPE_BINARY, std::string("\x00\xff\x10", 3)},
        {"NoBytes", seed::TYPE_BINARY, ""},
        {"Flags", seed::TYPE_DWORD, le32(0xFFFFFFC4)},
    };
    for (const auto& c : cases) {
        // The brackets make edge blanks visible in a failure trace.
        SCOPED_TRACE("name [" + c.name + "] data [" + c.data + "]");
        std::string line, why;
        ASSERT_TRUE(seed::format_entry(c.name, c.type, c.data, line, why)) << why;
        std::vector<seed::Section> sections;
        seed::ParseError error;
        // The line gets a "[K]" header in front because entries outside a section are refused.
        ASSERT_TRUE(seed::parse("[K]\n" + line + "\n", sections, error)) << line << ": " << error.message;
        ASSERT_EQ(sections.size(), 1u);
        ASSERT_EQ(sections[0].entries.size(), 1u);
        EXPECT_EQ(sections[0].entries[0].name, c.name);
        EXPECT_EQ(sections[0].entries[0].type, c.type);
        EXPECT_EQ(sections[0].entries[0].data, c.data);
    }

    // A string stored with its terminating zero is written without it.
    std::string line, why;
    // The one case that does not round-trip exactly: four bytes go in, and "S=abc" reads back as
    // three.
    ASSERT_TRUE(seed::format_entry("S", seed::TYPE_SZ, std::string("abc\0", 4), line, why));
    EXPECT_EQ(line, "S=abc");
}

// These inputs must be refused, each with a reason. A name or text value with a line break or CR,
// or text with an inner NUL, is refused, and so is a name with an edge blank that also holds a
// quote. A dword whose data is not 4 bytes is refused, and so is type 7, which is none of the
// three types used here.
TEST(SeedFile, WhatCannotBeWrittenIsRefused) {
    struct Case {
        std::string name;
        uint32_t type;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"Line\nbreak", seed::TYPE_SZ, "x"},
        {"Text", seed::TYPE_SZ, "two\nlines"},
        {"Text", seed::TYPE_SZ, "cr\rhere"},
        {"Nul", seed::TYPE_SZ, std::string("a\0b", 3)},
        {" q\"uote", seed::TYPE_SZ, "x"},
        {"Dword", seed::TYPE_DWORD, "abc"},
        {"Multi", 7, "a\0b\0"},
    };
    for (const auto& c : cases) {
        std::string line, why;
        EXPECT_FALSE(seed::format_entry(c.name, c.type, c.data, line, why)) << c.name;
        EXPECT_FALSE(why.empty());
    }
    std::string line, why;
    // The path is written between brackets as it stands; '/', '~' and '*' inside components need
    // no encoding.
    EXPECT_TRUE(seed::format_section("WebServer\\CurrentVersion\\Access\\Basic\\/~stats\\*allow", line, why));
    EXPECT_EQ(line, "[WebServer\\CurrentVersion\\Access\\Basic\\/~stats\\*allow]");
    EXPECT_TRUE(seed::format_section("", line, why));
    EXPECT_EQ(line, "[]");
    // A component with an edge blank is refused, because the parser trims such blanks and would
    // read a different path; a newline cannot fit on one header line.
    EXPECT_FALSE(seed::format_section("A\\ padded", line, why));
    EXPECT_FALSE(seed::format_section("A\\new\nline", line, why));
}

// Hostile input: random lines built from the format's own characters. The parser never fails badly, and
// whatever it accepts survives being written out and read again.
TEST(SeedFile, ArbitraryInputParsesOrIsRefusedCleanly) {
    // The pieces are the format's own syntax tokens, plus a CRLF pair, a NUL, a two-byte sequence
    // and the same three-byte prefix as the first test, so random joins often land on real parser
    // branches.
    const std::vector<std::string> pieces = {
        "[",        "]",       "\\",     "=", "\"", ";", "#", "\n",  "\r\n",         " ",
        "\t",       "hex:",    "dword:", "0", "1f", ",", "a", "Key", "\xEF\xBB\xBF", std::string(1, '\0'),
        "\xC3\xA9", "~s > ~o", "/"};
    // A fixed seed makes every run try the same 3000 texts, so a failure can be reproduced.
    std::mt19937 random(20261212);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Between 0 and 39 pieces; a length of 0 tests the empty text.
        int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            text += pieces[random() % pieces.size()];
        std::vector<seed::Section> sections;
        seed::ParseError error;
        // A refusal must be clean: a positive line number, a message, and no partial sections.
        if (!seed::parse(text, sections, error)) {
            EXPECT_GT(error.line, 0);
            EXPECT_FALSE(error.message.empty());
            EXPECT_TRUE(sections.empty());
            continue;
        }
        ++accepted;
        std::string written, line, why;
        // Only what the writer accepts is written back. A section whose path cannot be formatted
        // is dropped together with all its entries, and an entry that cannot be formatted is
        // dropped alone.
        for (const auto& section : sections) {
            if (!seed::format_section(section.path, line, why)) continue;
            written += line + "\n";
            for (const auto& e : section.entries)
                if (seed::format_entry(e.name, e.type, e.data, line, why)) written += line + "\n";
        }
        std::vector<seed::Section> again;
        // Whatever the writer produced from parsed data must always parse again.
        ASSERT_TRUE(seed::parse(written, again, error)) << written << "\n" << error.message;
        // k and j advance only for items that were written, repeating the skip rules of the
        // writing loop so that each survivor is compared with its own read-back.
        size_t k = 0;
        for (const auto& section : sections) {
            if (!seed::format_section(section.path, line, why)) continue;
            ASSERT_LT(k, again.size());
            EXPECT_EQ(again[k].path, section.path);
            size_t j = 0;
            for (const auto& e : section.entries) {
                if (!seed::format_entry(e.name, e.type, e.data, line, why)) continue;
                ASSERT_LT(j, again[k].entries.size());
                EXPECT_EQ(again[k].entries[j].name, e.name);
                EXPECT_EQ(again[k].entries[j].type, e.type);
                EXPECT_EQ(again[k].entries[j].data, e.data);
                ++j;
            }
            ++k;
        }
    }
    // Guards against a generator whose texts are nearly all refused, which would leave the
    // round-trip checks unexercised.
    EXPECT_GT(accepted, 100); // the generator reaches the accepting paths too
}

} // namespace
