// indexer.h -- one Make Index run: the files of the included directories into the index.quern file.
//
// The run reads every included directory first and opens the index file only at the end, so a run
// that fails leaves the earlier index untouched.
#pragma once

#include "registry.h"
#include "siteconfig.h"
#include "wordtable.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace portico::wordsift {

inline constexpr const char* INDEX_FILE_NAME = "index.quern";
inline constexpr const char* MAPPING_PROBLEM = "Possible problem in document mapping for the server.";
inline constexpr const char* WRITE_PROBLEM = "Couldn't write the index file.";

// A failure that ends the run; its text is what the user is shown.
class IndexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Told what the run looks at, for a progress display.
struct Progress {
    std::function<void(std::string_view url_directory)> directory;
    std::function<void(std::string_view name)> file_name;
};

struct FileRecord {
    std::string path;  // as built from the directory
    std::string title; // at most TITLE_MAX characters
    int64_t size;      // bytes, -1 when unknown
    uint32_t number;   // file number
};

// A directory of the server's disk and the URL that stands for it.
struct ReplaceRule {
    std::string directory;  // "/" separators
    std::string url_prefix; // "http://name[:port]/url-path"
};

// Suffixes of files indexed by their title only, looked for anywhere in the path without regard to case.
inline constexpr const char* NO_CONTENTS_SUFFIXES[] = {".gif", ".jpg", ".xbm", ".exe", ".zip"};
bool has_no_contents_suffix(std::string_view path);

// The k-th file number of a run: numbers skip every multiple of 128.
uint32_t file_number_after(uint32_t previous);

// The weight of a Location with f occurrences of a word found in t files, in a file of w words.
uint32_t location_weight(uint32_t f, uint32_t t, uint32_t w, bool emphasis);

// Appends a number in the index's compressed form: base-128 digits, high first, all but the last with
// bit 0x80, then one byte 0x80.
void append_compressed(std::string& out, uint32_t value);

// The "/../" remover applied to rule directories and file paths before replacing.
std::string remove_parent_segments(std::string text);

// The rules of a site, one per DocMap value in registry order.
std::vector<ReplaceRule> replace_rules(const SiteConfig& site);

// The URL of a file: backslashes to "/", then every rule in turn.
std::string file_url(std::string_view path, const std::vector<ReplaceRule>& rules);

class Index {
  public:
    explicit Index(const SiteConfig& site);

    // Indexes the files (not sub-directories) of one directory in byte order of their paths.
    void index_directory(std::string directory, const Progress& progress);

    // Indexes one file; false when it cannot be opened (it is then left out).
    bool index_file(const std::string& path, const std::string& title);

    // The index file's bytes, handed to `sink` in pieces of about a megabyte; stops early and returns
    // false when the sink does.
    bool serialize(const std::function<bool(std::string_view)>& sink) const;

    // The whole index file as bytes.
    std::string serialize() const;

    // Writes the index file to its place in the server root, replacing any earlier one.
    void write() const;

    const std::string& index_path() const { return index_path_; }
    const std::vector<FileRecord>& files() const { return files_; }
    const WordTable& words() const { return words_; }

  private:
    uint32_t add_record(const std::string& path, const std::string& title, int64_t size);

    std::vector<ReplaceRule> rules_;
    std::string index_path_;
    WordTable words_;
    std::vector<FileRecord> files_;
    std::vector<uint32_t> word_counts_; // by file number
    uint32_t file_number_ = 0;
};

// The whole run for a list of URL directory paths: resolve and index each in order, write the index
// file, then remember the list in IndexedDirs. Throws IndexError with the text to show; returns how
// saving the list went (a registry error code, ERROR_FILE_NOT_FOUND when the keys do not exist).
int32_t make_index(const registry::Key& root, const std::vector<std::string>& included,
                   const Progress& progress);

} // namespace portico::wordsift
