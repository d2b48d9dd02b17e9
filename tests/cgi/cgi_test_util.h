// cgi_test_util.h -- a scratch directory that removes itself, and small file helpers for CGI tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace cgi_test {

namespace fs = std::filesystem;

// A directory made under the system temp path with a unique mkdtemp suffix; the destructor deletes
// it with all its contents and ignores errors, so each test starts from an empty tree.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kestrel-cgi-XXXXXX").string();
        // mkdtemp fills in the six X characters in place and returns null on failure; no test can
        // run without its directory, so the process aborts.
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Returns a plain string, so dir / "out" can go straight to open, write_file or read_file.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
    // The stream is a temporary, so the file is flushed and closed before chmod runs; mode 0755
    // lets the shell run it as a script.
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0755);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // When the file cannot be opened, nothing is copied and the result is an empty string; the
    // spawn test relies on that to tell that a process has gone.
    s << in.rdbuf();
    return s.str();
}

} // namespace cgi_test
