// profile.h -- INI-format profile files: the sections and keys a Windows CGI program reads.
//
// A Profile holds one file's sections in memory, in the order they were first written. Section and key
// names compare without regard to case; writing a key again replaces its value where it stands, as the
// profile-string writer of the original platform does. Nothing written can add a line or a section:
// CR and LF in names and values become blanks, as does a NUL in a value; in a key, "=", a NUL and a
// leading "[" or ";" are written "%XX", since a reader would take them for the key's end, a section line
// or a comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace portico::profile {

class Profile {
  public:
    // Sets `key` in `section`, creating the section (at the end) and the key (at the section's end)
    // when they do not exist yet.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // The value of `key` in `section`, or nothing when either is missing.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // The keys of `section` in file order (empty when the section is missing).
    std::vector<std::string> keys(std::string_view section) const;
    std::vector<std::string> sections() const;

    // The file's text: "[Section]" lines, "key=value" lines, a blank line between sections.
    std::string text() const;

    // Writes text() to `path` (created or truncated); false when the file cannot be written whole.
    bool save(const std::string& path) const;

    // Reads a profile file; nothing when it cannot be opened. Lines outside any section, comment
    // lines (";") and lines without "=" are skipped; the first of two equal keys wins.
    static std::optional<Profile> load(const std::string& path);
    static Profile parse(std::string_view text);

  private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::unordered_map<std::string, size_t> index; // lower-cased key -> position in entries

        Entry* find(const std::string& key);
        const Entry* find(const std::string& key) const;
        void add(std::string key, std::string value);
    };
    Section* find_section(std::string_view name);
    const Section* find_section(std::string_view name) const;

    std::vector<Section> sections_;
};

// Key and value text as they go into a file line (see the header comment).
std::string encode_key(std::string_view key);
std::string encode_value(std::string_view value);

} // namespace portico::profile
