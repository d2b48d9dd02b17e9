// files.cpp -- whole-file writes, tree copies and removals for the setup program.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace instalr {

namespace {

// The quotes are added as they are, without escaping any quote inside the path.
std::string in_quotes(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

// The error number is passed in because close() or other calls between the failure and this point
// can change errno; read_file saves it before closing.
[[noreturn]] void fail_errno(std::string_view what, const fs::path& path, int error) {
    throw SetupError(std::string(what) + " " + in_quotes(path) + ": " + std::strerror(error));
}

// Owns a temporary file beside its target until it is renamed into place; removes it otherwise.
class TempFile {
  public:
    explicit TempFile(const fs::path& target) : target_(target) {
        // The hidden name sits beside the target, so the rename stays within one directory.
        // Example: /opt/p/bin/x gets /opt/p/bin/.x.instalr-XXXXXX, and mkostemp replaces the X's.
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".instalr-XXXXXX")).string();
        // mkostemp rewrites the name in place, so it needs a writable, NUL-terminated buffer
        // rather than the string's const data.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) fail_errno("Cannot write", target, errno);
        path_ = name.data();
    }
    // After commit, fd_ is -1 and path_ is empty, so nothing happens; otherwise, after a throw,
    // the temporary file is closed and deleted and the target is left untouched.
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // write() may accept fewer bytes than given, so the loop goes on with the rest; EINTR is
    // retried.
    void write(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail_errno("Cannot write", target_, errno);
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Steps in order: permissions, fsync, close, rename. fd_ is cleared before close so the
    // destructor never closes it twice. path_ is cleared only after the rename, so a failed rename
    // still deletes the temporary file.
    void commit(unsigned mode) {
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) fail_errno("Cannot write", target_, errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail_errno("Cannot write", target_, errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0) fail_errno("Cannot replace", target_, errno);
        path_.clear();
    }

  private:
    fs::path target_;
    std::string path_;
    int fd_ = -1;
};

} // namespace

void write_file_whole(const fs::path& path, std::string_view content, unsigned mode) {
    TempFile temp(path);
    temp.write(content);
    temp.commit(mode);
}

// The file is read in 64 KiB chunks until read() returns 0, retrying on EINTR.
std::string read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno("Cannot read", path, errno);
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            fail_errno("Cannot read", path, error);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

void copy_file_whole(const fs::path& from, const fs::path& to) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno("Cannot read", from, errno);
    // fstat supplies the mode bits that commit gives the copy.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        fail_errno("Cannot read", from, error);
    }
    // The try block closes the source descriptor on any exception from the temporary file, the
    // reads or the commit, and then rethrows.
    try {
        TempFile temp(to);
        char buf[65536];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail_errno("Cannot read", from, errno);
            if (n == 0) break;
            temp.write(std::string_view(buf, static_cast<size_t>(n)));
        }
        // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
        // type bits.
        temp.commit(st.st_mode & 07777);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

void make_directories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw SetupError("Cannot create the directory " + in_quotes(dir) + ": " + ec.message());
    // This check catches a path that exists but is not a directory, which create_directories may
    // leave without setting ec.
    if (!fs::is_directory(dir, ec))
        throw SetupError("Cannot create the directory " + in_quotes(dir) + ": it is a file");
}

void copy_tree(const fs::path& from, const fs::path& to, const std::function<bool(const fs::path&)>& kept,
               const std::function<void(const fs::path&)>& on_file) {
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        throw SetupError("Cannot read the installation files in " + in_quotes(from) + ": not a directory");
    make_directories(to);
    // With directory_options::none, links to directories are not followed into.
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
    if (ec) throw SetupError("Cannot read " + in_quotes(from) + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) throw SetupError("Cannot read " + in_quotes(from) + ": " + ec.message());
        // Example: with from=/src, the file /src/htdocs/index.html gives htdocs/index.html, copied
        // to to/htdocs/index.html.
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path target = to / relative;
        auto status = it->symlink_status(ec);
        if (ec) throw SetupError("Cannot read " + in_quotes(it->path()) + ": " + ec.message());
        if (fs::is_directory(status)) {
            make_directories(target);
            continue;
        }
        if (!fs::is_regular_file(status)) continue; // links and devices are no part of the suite
        // kept is asked only when the target already exists, even as a dangling link. A first
        // installation therefore copies every site file, and a reinstallation keeps the user's
        // copies.
        if (fs::exists(fs::symlink_status(target, ec)) && kept(relative)) continue;
        if (on_file) on_file(relative);
        copy_file_whole(it->path(), target);
    }
}

// The tree is removed depth first. A path that is missing or cannot be stat'ed gives an empty
// list, so it counts as gone.
std::vector<std::string> remove_tree(const fs::path& path) {
    std::vector<std::string> left;
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return left;
    if (fs::is_directory(status)) {
        // Writable and searchable first, so that its entries can go.
        ::chmod(path.c_str(), (status.permissions() & fs::perms::mask) == fs::perms::none
                                  ? 0700
                                  : static_cast<unsigned>(status.permissions() & fs::perms::mask) | 0700);
        // The names are collected before anything is deleted, so deletions never disturb the
        // iteration. An error while listing stops the listing, and the directory then fails to go
        // and is reported.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        for (const auto& entry : entries) {
            auto sub = remove_tree(entry);
            left.insert(left.end(), sub.begin(), sub.end());
        }
    }
    // A directory that still holds entries fails here too, so the list carries both the entries
    // that stayed and their parents.
    if (!fs::remove(path, ec) || ec) left.push_back(path.string());
    return left;
}

} // namespace instalr
