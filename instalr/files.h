// files.h -- the setup program's file operations: every file written whole (a temporary file beside
// it, then a rename), so that a failure never leaves half a file where a good one was.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace instalr {

// A step that failed; what() names the file and says why.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes `content` to `path` whole with permission bits `mode`; the directory must exist.
void write_file_whole(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

// Copies one regular file whole, keeping its permission bits.
void copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates a directory and its parents (SetupError naming it on failure).
void make_directories(const std::filesystem::path& dir);

// Copies the tree `from` into `to`. A file that already exists below one of the `kept` top-level
// folders of `to` is left as it is (the site's documents and logs belong to the user); every other
// file is replaced. `on_file` hears each file's relative path before it is copied.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
               const std::function<bool(const std::filesystem::path& relative)>& kept,
               const std::function<void(const std::filesystem::path& relative)>& on_file);

// Deletes `path` and everything below it, making read-only directories writable first. Answers the
// paths that could not be deleted (empty when everything went).
std::vector<std::string> remove_tree(const std::filesystem::path& path);

// The file's whole content (SetupError naming it on failure).
std::string read_file(const std::filesystem::path& path);

} // namespace instalr
