// template.cpp -- command-line templates, shell quoting, child paths and the argument text of a query.
//
// Command lines run through /bin/sh -c, so every value a template code inserts is quoted as a shell
// word: a query, path info or file name reaches the program as data, whatever characters it holds.
#include "cgi_internal.h"

#include <cctype>
#include <strings.h>

namespace kestrel::cgi {

std::string_view base_name(std::string_view path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_prefix_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string to_child_path(std::string_view path, int) {
    // Children on this platform are POSIX programs whatever the style: server paths are already POSIX
    // paths ("/" separators, no drive letters), so every style writes them unchanged.
    return std::string(path);
}

std::string shell_quote(std::string_view value) {
    if (value.empty()) return {};
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else if (c != '\0') // an argument cannot carry a NUL; it would cut the command line short
            out += c;
    }
    out += '\'';
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each blank-separated word as its own quoted shell word.
void append_words(std::string& out, std::string_view text) {
    bool first = true;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i == start) break;
        if (!first) out += ' ';
        out += shell_quote(text.substr(start, i - start));
        first = false;
    }
}

std::string one_line_text(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

} // namespace

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string make_cgi_args(std::string_view query, int style) {
    if (query.empty()) return {};
    std::string args = query.find('=') == std::string_view::npos ? form_decode(query) : std::string(query);
    // A DOS command line cannot carry "=" in an argument.
    if (style == STYLE_DOS && args.find('=') != std::string::npos) return "NoEqualsInBrainDeadDOS";
    return args;
}

std::string expand_template(std::string_view tmpl, const TemplateValues& values, bool one_line) {
    std::string out;
    out.reserve(tmpl.size() + 256);
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '~') {
            out += tmpl[i];
            continue;
        }
        if (i + 1 >= tmpl.size()) break; // a "~" at the very end has no letter: nothing
        char code = static_cast<char>(std::tolower(static_cast<unsigned char>(tmpl[++i])));
        const std::string* value = nullptr;
        switch (code) {
        case 'a':
            append_words(out, one_line ? one_line_text(values.a) : values.a);
            continue;
        case 'i':
            value = &values.i;
            break;
        case 'j':
            value = &values.j;
            break;
        case 'o':
            value = &values.o;
            break;
        case 'p':
            value = &values.p;
            break;
        case 's':
            value = &values.s;
            break;
        case 'v':
            value = &values.v;
            break;
        case 'x':
            value = &values.x;
            break;
        default:
            continue; // a letter without a meaning stands for the empty text
        }
        out += shell_quote(one_line ? one_line_text(*value) : *value);
    }
    return out;
}

} // namespace kestrel::cgi
