// elements.h -- what the parser knows about each element: its name and how its tags behave.
#pragma once

#include <cstdint>
#include <string_view>

namespace portico::parser {

enum ElementFlag : uint16_t {
    EL_VOID = 1 << 0,         // never has content or an end tag (BR, IMG, ...)
    EL_RAWTEXT = 1 << 1,      // content is text up to the matching end tag (SCRIPT, STYLE, TITLE, ...)
    EL_OPTIONAL_END = 1 << 2, // its end tag may be left out (P, LI, TD, ...)
    EL_BLOCK = 1 << 3,        // its start tag ends an open P
    EL_SCOPE = 1 << 4,        // implicit closes and end tags of other elements do not reach past it
    EL_TO_EOF = 1 << 5,       // content runs to the end of the page (PLAINTEXT)
};

struct ElementInfo {
    const char* name; // upper case; nullptr for the numbers that are not elements
    uint16_t flags;
};

// Information on a valid element number (0 <= element < HTML_ELEMENT_COUNT).
const ElementInfo& element_info(int element);

inline bool element_has(int element, uint16_t flag) {
    return element >= 0 && (element_info(element).flags & flag) != 0;
}

// True when a start tag of element `opening` implicitly ends an open element `open`.
bool start_closes(int opening, int open);

// True for names compared without regard to ASCII case.
bool equal_nocase(std::string_view a, std::string_view b);

} // namespace portico::parser
