// html.cpp -- escaping text for HTML pages.
#include "html.h"

namespace kestrel {

void append_html_escaped(std::string& out, std::string_view text) {
    // Copies runs of plain text whole; most text has nothing to escape.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!html_special(c)) continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += "&quot;";
        }
    }
    out.append(text.data() + start, text.size() - start);
}

} // namespace kestrel
