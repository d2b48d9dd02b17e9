// html_parser.h -- the parser's entry points inside the library.
#pragma once

#include "parser.h"

namespace portico::parser {

// Builds the tree of a page whose line ends are already plain "\n".
std::unique_ptr<Document> build_tree(std::string_view page, HTMLErrorHandler handler);

// A stream read in text mode: CR LF becomes LF, and so does a CR alone (old Macintosh pages).
std::string normalize_line_ends(std::string_view page);

} // namespace portico::parser
