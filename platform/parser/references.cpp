// references.cpp -- turns the character references of page text into the characters (UTF-8).
#include "parser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace portico::parser {
namespace {

// One named reference: the name as matched after the "&", letter case included, and its Unicode
// code point.
struct Named {
    const char* name;
    uint16_t code;
};

// The Latin-1 set of HTML 2.0 and 3.2, and the typographic ones pages use most. Sorted by name.
constexpr Named kNamed[] = {
    {"AElig", 198},  {"Aacute", 193}, {"Acirc", 194},  {"Agrave", 192}, {"Aring", 197},  {"Atilde", 195},
    {"Auml", 196},   {"Ccedil", 199}, {"ETH", 208},    {"Eacute", 201}, {"Ecirc", 202},  {"Egrave", 200},
    {"Euml", 203},   {"Iacute", 205}, {"Icirc", 206},  {"Igrave", 204}, {"Iuml", 207},   {"Ntilde", 209},
    {"Oacute", 211}, {"Ocirc", 212},  {"Ograve", 210}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214},
    {"THORN", 222},  {"Uacute", 218}, {"Ucirc", 219},  {"Ugrave", 217}, {"Uuml", 220},   {"Yacute", 221},
    {"aacute", 225}, {"acirc", 226},  {"acute", 180},  {"aelig", 230},  {"agrave", 224}, {"amp", 38},
    {"apos", 39},    {"aring", 229},  {"atilde", 227}, {"auml", 228},   {"brvbar", 166}, {"bull", 8226},
    {"ccedil", 231}, {"cedil", 184},  {"cent", 162},   {"copy", 169},   {"curren", 164}, {"deg", 176},
    {"divide", 247}, {"eacute", 233}, {"ecirc", 234},  {"egrave", 232}, {"eth", 240},    {"euml", 235},
    {"euro", 8364},  {"frac12", 189}, {"frac14", 188}, {"frac34", 190}, {"gt", 62},      {"hellip", 8230},
    {"iacute", 237}, {"icirc", 238},  {"iexcl", 161},  {"igrave", 236}, {"iquest", 191}, {"iuml", 239},
    {"laquo", 171},  {"ldquo", 8220}, {"lsquo", 8216}, {"lt", 60},      {"macr", 175},   {"mdash", 8212},
    {"micro", 181},  {"middot", 183}, {"nbsp", 160},   {"ndash", 8211}, {"not", 172},    {"ntilde", 241},
    {"oacute", 243}, {"ocirc", 244},  {"ograve", 242}, {"ordf", 170},   {"ordm", 186},   {"oslash", 248},
    {"otilde", 245}, {"ouml", 246},   {"para", 182},   {"plusmn", 177}, {"pound", 163},  {"quot", 34},
    {"raquo", 187},  {"rdquo", 8221}, {"reg", 174},    {"rsquo", 8217}, {"sect", 167},   {"shy", 173},
    {"sup1", 185},   {"sup2", 178},   {"sup3", 179},   {"szlig", 223},  {"thorn", 254},  {"times", 215},
    {"trade", 8482}, {"uacute", 250}, {"ucirc", 251},  {"ugrave", 249}, {"uml", 168},    {"uuml", 252},
    {"yacute", 253}, {"yen", 165},    {"yuml", 255},
};

// Appends code point c as UTF-8 in one to four bytes chosen by its range; for example 233 gives
// 0xC3 0xA9 (0xC0 | 233 >> 6, then 0x80 | the low six bits).
void put_utf8(std::string& out, uint32_t c) {
    // Zero, values past U+10FFFF (including the 0x110000 that an over-long numeric reference is
    // clamped to) and UTF-16 surrogate halves are all written as U+FFFD.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD; // not a character
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the reference at t[amp] ("&..."); returns the length taken, 0 when it is not one.
size_t decode_one(std::string_view t, size_t amp, std::string& out) {
    // i starts just past the ampersand; every return below counts from amp, so the length taken
    // includes the "&" itself.
    size_t i = amp + 1;
    if (i < t.size() && t[i] == '#') {
        // An "x" or "X" after "#" switches to hexadecimal digits; "&#x" with no digit after it
        // then returns 0 like any numeric reference without digits.
        bool hex = i + 1 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X');
        i += hex ? 2 : 1;
        uint32_t code = 0;
        size_t digits = i;
        for (; i < t.size(); ++i) {
            char c = t[i];
            int d = (c >= '0' && c <= '9')          ? c - '0'
                    : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                    : -1;
            if (d < 0) break;
            // Clamping at 0x110000 keeps a long run of digits from wrapping the 32-bit value back
            // into range; the clamped value later becomes U+FFFD.
            code = std::min<uint32_t>(code * (hex ? 16 : 10) + d, 0x110000);
        }
        // No digit at all ("&#;" or "&#x;") is not a reference, and the caller then keeps the "&"
        // as text.
        if (i == digits) return 0;
        if (i < t.size() && t[i] == ';') ++i; // the semicolon may be left out
        put_utf8(out, code);
        // For example "&#233;" at amp 0 ends with i at 6, so six bytes are taken and "é" is
        // written; without the semicolon five are taken.
        return i - amp;
    }
    size_t start = i;
    // The name is the whole run of ASCII letters and digits, at most eight, so "&copy2" looks up
    // "copy2" and is not found.
    while (i < t.size() && i - start < 8 && std::isalnum(static_cast<unsigned char>(t[i])))
        ++i;
    std::string_view name = t.substr(start, i - start);
    // The binary search needs kNamed in bytewise order, where upper-case names come before
    // lower-case ones; the lookup is case-sensitive, so "&AMP;" is not found.
    auto found = std::lower_bound(std::begin(kNamed), std::end(kNamed), name,
                                  [](const Named& n, std::string_view key) { return n.name < key; });
    if (found == std::end(kNamed) || found->name != name) return 0;
    if (i < t.size() && t[i] == ';') ++i;
    put_utf8(out, found->code);
    return i - amp;
}

} // namespace

// Copies the text between ampersands unchanged and hands each "&" to decode_one; text without any
// "&" comes back as a plain copy.
std::string decode_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) amp = text.size();
        out.append(text.substr(i, amp - i));
        if (amp == text.size()) break;
        size_t taken = decode_one(text, amp, out);
        // Not a reference: the ampersand is written as itself and scanning resumes on the next
        // byte, so "&&lt;" gives "&<".
        if (taken == 0) {
            out += '&';
            taken = 1;
        }
        i = amp + taken;
    }
    return out;
}

} // namespace portico::parser
