// listing.h -- the pieces of a directory listing that stand on their own: the icon and ignore tables,
// sizes, titles of HTML files and description files. index_directory (dirindex.cpp) puts them together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrel::listing {

// The icon file for a MIME type: the full type, else its major type followed by "/*" (both without
// regard to case); nullptr when there is none.
const std::string* lookup_icon(const char* type);

// Drops the pages kept for reuse (the configuration they were built with is going away).
void forget_listings();

// Whether `name` matches one of the DirIndex\Ignore patterns.
bool is_ignored(const char* name);

// The size column: "    -" (-1), "   0K", "  &lt;1K", "%4dK" or "%4dM". `out` holds at least 16 bytes.
void format_size(int64_t size, char* out);

// The title of an HTML document from its first bytes: the text after the first "<TITLE>" up to the
// next "<", each line end turned into one blank and the white space after it skipped. False when
// there is no "<TITLE>".
bool title_from_head(std::string_view head, std::string& title);

// Name-to-description list of a description file; names compare without regard to case.
class Descriptions {
  public:
    // Reads the file at `path`; a file that does not exist gives an empty list.
    void read(const char* path);
    // Adds the lines of a description file's text (for tests and for read()).
    void parse(std::string_view text);
    const std::string* find(std::string_view name) const;
    size_t size() const { return by_name_.size(); }

  private:
    std::unordered_map<std::string, std::string> by_name_; // key in lower case
};

} // namespace kestrel::listing
