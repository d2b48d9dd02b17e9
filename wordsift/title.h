// title.h -- the title an index entry shows for a file.
#pragma once

#include <string>
#include <string_view>

namespace portico::wordsift {

// Titles are cut to this many characters.
inline constexpr size_t TITLE_MAX = 199;

// The part of a path after its last "/", cut to TITLE_MAX.
std::string file_name_title(std::string_view path);

// The text between <title> and </title> within the first twelve lines of an HTML file, newlines turned
// into spaces; the file name when the file cannot be read, has no complete title in time, or ends
// inside a tag.
std::string html_title(const std::string& path);

} // namespace portico::wordsift
