// linkurl.h -- interpreting the text of a link against the document it was found in.
//
// A link text becomes its parts (scheme, host, port, directory, file, query, fragment) and the full
// URL built from them. Missing parts come from the parent; a link that still lacks a directory, host
// or scheme cannot be interpreted and is Broken, with an empty full URL.
#pragma once

#include "sitenode.h"

#include <string>
#include <string_view>

namespace portico::sitelens {

struct Interpretation {
    UrlParts url;
    std::string full_url; // empty when broken
    bool broken = false;
};

// The port a scheme uses when the URL names none: 443 for "https", 80 for every other.
uint16_t default_port(std::string_view scheme);

// The link text as the tree keeps it: leading blanks dropped, cut at the first white-space character.
std::string link_text_of(std::string_view text);

// Interprets `text` relative to `parent` (nullptr for the root of a tree).
Interpretation interpret_link(std::string_view text, const UrlParts* parent);

// The canonical text of interpreted parts: scheme "://" host [":" port] directory file ["?" query]
// ["#" fragment]; "scheme:" and the address for the address schemes.
std::string build_full_url(const UrlParts& url);

// A directory ("/a/b/") with its "." segments removed and each ".." segment removed together with
// the segment before it; a ".." at the top is dropped.
std::string remove_dot_segments(std::string_view directory);

// ASCII case-insensitive comparisons.
bool equals_nocase(std::string_view a, std::string_view b);
bool starts_with_nocase(std::string_view text, std::string_view prefix);
std::string lower_case(std::string_view text);

} // namespace portico::sitelens
