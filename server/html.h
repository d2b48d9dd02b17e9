// html.h -- escaping text for HTML pages, so that nothing a client sends can place markup in a page.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Characters that need a character reference in HTML text and in double-quoted attribute values.
constexpr bool html_special(char c) {
    return c == '&' || c == '<' || c == '>' || c == '"';
}

// Appends `text` to `out` with &, <, > and " written as character references (pages quote attribute
// values with ", so that is enough for both text and attributes).
void append_html_escaped(std::string& out, std::string_view text);

inline std::string html_escape(std::string_view text) {
    std::string out;
    append_html_escaped(out, text);
    return out;
}

} // namespace kestrel
