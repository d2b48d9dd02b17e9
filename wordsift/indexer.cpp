// indexer.cpp -- the Make Index run: reading the included directories and writing index.quern.
#include "indexer.h"

#include "title.h"
#include "urlspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace portico::wordsift {

namespace reg = portico::registry;

namespace {

constexpr uint32_t TITLE_ONLY_WORD_COUNT = 100; // word count given to a file indexed by its title
// 64 KiB per read call while a file's contents are tokenised.
constexpr size_t READ_CHUNK = 1 << 16;

// Only ASCII A to Z in the text are lowered, and the pattern must already be lower case:
// "Notes.PDF" matches ".pdf", but nothing matches ".PDF".
bool contains_without_case(std::string_view text, std::string_view lower_pattern) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c); };
    auto it = std::search(text.begin(), text.end(), lower_pattern.begin(), lower_pattern.end(),
                          [&](char a, char b) { return lower(a) == b; });
    return it != text.end();
}

bool is_html_path(std::string_view path) {
    // Looks for ".htm" or ".HTM" anywhere in the path, so ".html" and ".HTML" files count as HTML
    // too.
    return path.find(".htm") != std::string_view::npos || path.find(".HTM") != std::string_view::npos;
}

// A file descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Handing over the descriptor stops the destructor from closing it, so write() can close it
    // itself and check the result.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // An interrupted write is tried again, and a short write goes on with the rest of the
            // data.
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

bool has_no_contents_suffix(std::string_view path) {
    // A path that holds any of the suffixes, in any case and at any place, is indexed by its title
    // alone.
    for (const char* suffix : NO_CONTENTS_SUFFIXES)
        if (contains_without_case(path, suffix)) return true;
    return false;
}

uint32_t file_number_after(uint32_t previous) {
    uint32_t n = previous + 1;
    // Multiples of 128 are skipped (after 127 comes 129), so the last 7-bit group of a file number
    // is never 0 and its compressed form holds no 0x00 byte.
    if (n % 128 == 0) ++n;
    return n;
}

uint32_t location_weight(uint32_t f, uint32_t t, uint32_t w, bool emphasis) {
    // Fewer than 5 occurrences count as 5, so the log term is never below ln 5.
    double x = f < 5 ? 5.0 : double(f);
    // A t or w of 0 counts as 1. For f=10, t=2, w=100: (2.3026+10) / 2 / 100 * 10000 = 615.13,
    // giving weight 615.
    double v = (std::log(x) + 10.0) * (1.0 / double(t ? t : 1)) / double(w ? w : 1) * 10000.0;
    // Rounded to six decimals, then cut: 12.9999996 counts as 13. Only a fraction close to 1 can carry
    // into the integer part, so only then is the exact decimal rounding worth its cost.
    double whole = std::floor(v);
    long long weight = static_cast<long long>(whole);
    if (v - whole >= 0.999999) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", v);
        // strtoll stops at the decimal point of the rounded text, so "13.000000" gives 13.
        weight = std::strtoll(text, nullptr, 10);
    }
    // A weight below 1, from a large t or w, is raised to 1 before emphasis multiplies it by 5.
    if (weight < 1) weight = 1;
    if (emphasis) weight *= 5;
    if (weight % 128 == 0) ++weight; // a weight never ends in a 0x00 digit byte
    // A weight beyond 32 bits is held at UINT32_MAX.
    return uint32_t(std::min<long long>(weight, UINT32_MAX));
}

// The value is written in 7-bit groups, most significant first, each but the last with the high
// bit set, and a 0x80 byte closes the number: 300 gives 0x82 0x2C 0x80.
void append_compressed(std::string& out, uint32_t value) {
    char digits[5];
    int n = 0;
    do {
        digits[n++] = char(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1)
        out += char(digits[--n] | 0x80);
    out += digits[0];
    out += char(0x80);
}

std::string remove_parent_segments(std::string text) {
    // Only a "/../" with something before it is collapsed: "a/b/../c" becomes "a/c", while
    // "b/../c" has no earlier slash and stays as it is.
    for (size_t at = text.find("/../"); at != std::string::npos && at > 0; at = text.find("/../")) {
        size_t segment = text.rfind('/', at - 1);
        if (segment == std::string::npos) break;
        text.erase(segment, at + 3 - segment);
    }
    return text;
}

std::vector<ReplaceRule> replace_rules(const SiteConfig& site) {
    std::vector<ReplaceRule> rules;
    std::string host = "http://";
    host += site.server_name;
    if (site.port != 80) {
        host += ':';
        host += std::to_string(site.port);
    }
    for (const auto& m : site.mappings)
        rules.push_back({m.full_directory, host + m.url_path});
    return rules;
}

std::string file_url(std::string_view path, const std::vector<ReplaceRule>& rules) {
    std::string text(path);
    // Backslashes become slashes on both the path and the directory, so a directory written with
    // backslashes still matches.
    std::replace(text.begin(), text.end(), '\\', '/');
    // Rules run in order, each on the text the earlier ones left, so a later rule can match inside
    // a URL that an earlier rule produced.
    for (const auto& rule : rules) {
        std::string dir = rule.directory;
        std::replace(dir.begin(), dir.end(), '\\', '/');
        dir = remove_parent_segments(std::move(dir));
        text = remove_parent_segments(std::move(text));
        // An empty directory would match at every position, so that rule is skipped.
        if (dir.empty()) continue;
        // Inserted text is never searched again, so a prefix that holds the directory cannot loop.
        for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at)) {
            text.replace(at, dir.size(), rule.url_prefix);
            at += rule.url_prefix.size();
        }
    }
    return text;
}

Index::Index(const SiteConfig& site)
    : rules_(replace_rules(site)), index_path_(site.server_root + INDEX_FILE_NAME), word_counts_(1, 0) {}

uint32_t Index::add_record(const std::string& path, const std::string& title, int64_t size) {
    file_number_ = file_number_after(file_number_);
    files_.push_back({path, title, size, file_number_});
    // The multiples of 128 that are skipped leave slots that stay 0.
    if (word_counts_.size() <= file_number_) word_counts_.resize(file_number_ + 1, 0);
    return file_number_;
}

bool Index::index_file(const std::string& path, const std::string& title) {
    // Non-blocking, so that a pipe put in the file's place cannot stall the run; it is refused below.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st;
    int64_t size = -1;
    // When fstat fails the file is still indexed, with size -1.
    if (fstat(fd.get(), &st) == 0) {
        // A descriptor that is not a regular file is refused, and no record or file number is used
        // up for it.
        if (!S_ISREG(st.st_mode)) return false;
        size = int64_t(st.st_size);
    }

    uint32_t file = add_record(path, title, size);
    if (has_no_contents_suffix(path)) {
        // A title-only file is never read: its title's words are indexed, and its word count is
        // fixed at TITLE_ONLY_WORD_COUNT, not the number of title words.
        word_counts_[file] = TITLE_ONLY_WORD_COUNT;
        Tokenizer words([&](std::string_view w, bool e) { words_.add(w, file, e); });
        words.feed(title);
        words.feed(" ");
        words.finish();
        return true;
    }

    uint32_t count = 0;
    Tokenizer words([&](std::string_view w, bool e) {
        words_.add(w, file, e);
        ++count;
    });
    std::string buffer(READ_CHUNK, '\0');
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // a read error ends the file like its end does
        words.feed(std::string_view(buffer.data(), size_t(n)));
    }
    words.finish();
    // The count of words emitted becomes w in location_weight, so each occurrence weighs less in a
    // longer file.
    word_counts_[file] = count;
    return true;
}

void Index::index_directory(std::string directory, const Progress& progress) {
    // One trailing slash is dropped so that paths join with a single "/"; "/" itself becomes "",
    // and opendir is then given "/" again.
    if (!directory.empty() && directory.back() == '/') directory.pop_back();

    std::vector<std::string> names;
    if (DIR* d = opendir(directory.empty() ? "/" : directory.c_str())) {
        // A directory that cannot be opened yields no names, so nothing is indexed from it and no
        // error is raised.
        while (dirent* e = readdir(d))
            names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end()); // ascending byte order of the paths

    struct Candidate {
        std::string path, title;
    };
    std::vector<Candidate> files;
    for (const auto& name : names) {
        // Progress hears every name read, including the ones skipped below.
        if (progress.file_name) progress.file_name(name);
        // Names that begin with a dot are skipped, "." and ".." among them.
        if (name.empty() || name[0] == '.') continue;
        std::string path = directory + "/" + name;
        // Sub-directories are indexed only as entries of their own; pipes, sockets and devices never,
        // since reading them could block the run or never end.
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is indexed under the link's
        // path.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string title = is_html_path(path) ? html_title(path) : file_name_title(path);
        files.push_back({std::move(path), std::move(title)});
    }
    // All titles are read first, then the files are indexed; file numbers follow the sorted name
    // order.
    for (const auto& f : files)
        index_file(f.path, f.title);
}

bool Index::serialize(const std::function<bool(std::string_view)>& sink) const {
    constexpr size_t FLUSH_AT = 1 << 20;
    std::string out = "# QUERN format 1.0\n";
    uint32_t letters[26] = {};
    for (size_t i = 0; i < words_.size(); ++i)
        ++letters[words_.word(words_.entry(i))[0] - 'a'];
    for (int i = 0; i < 26; ++i) {
        if (i) out += ' ';
        out += std::to_string(letters[i]);
    }
    out += '\n';

    // Each entry is its word, a colon, then a compressed file number and weight per location, and
    // finally a NUL; since no compressed number holds a 0x00 byte, the NUL can only end the entry.
    for (uint32_t n : words_.sorted()) {
        const auto& e = words_.entry(n);
        out += words_.word(e);
        out += ':';
        for (uint32_t at = e.first; at != WordTable::NONE;) {
            const auto& loc = words_.location(at);
            append_compressed(out, loc.file);
            append_compressed(
                out, location_weight(loc.occurrences, e.file_count, word_counts_[loc.file], loc.emphasis));
            at = loc.next;
        }
        out += '\0';
        // The buffer is handed over once it reaches 1 MiB; a sink that answers false stops the
        // output at once.
        if (out.size() >= FLUSH_AT) {
            if (!sink(out)) return false;
            out.clear();
        }
    }

    out += "# QUERN files\n";
    // One line per file, in the order the numbers were given: the URL, the quoted title, the size.
    for (const auto& f : files_) {
        out += file_url(f.path, rules_);
        out += " \"";
        out += f.title;
        out += "\" ";
        out += std::to_string(f.size);
        out += '\n';
        if (out.size() >= FLUSH_AT) {
            if (!sink(out)) return false;
            out.clear();
        }
    }
    // The last piece always goes to the sink, even when it is empty.
    return sink(out);
}

std::string Index::serialize() const {
    std::string all;
    // This sink never fails, so every piece ends up in one string.
    serialize([&](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

void Index::write() const {
    // Written beside the old index and renamed over it, so a failed write never destroys it.
    std::string temp = index_path_ + "." + std::to_string(getpid()) + ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL refuses a file or link that already stands at the temporary name instead of writing
    // through it.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw IndexError(WRITE_PROBLEM);
    bool ok = serialize([&](std::string_view piece) { return write_all(fd.get(), piece); }) &&
              ::fsync(fd.get()) == 0;
    // close runs even after a failed write, and a failing close also fails the write.
    ok = ::close(fd.release()) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), index_path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw IndexError(WRITE_PROBLEM);
    }
}

int32_t make_index(const reg::Key& root, const std::vector<std::string>& included, const Progress& progress) {
    SiteConfig site = read_site_config(root);
    Index index(site);
    for (const auto& url : included) {
        if (progress.directory) progress.directory(url);
        auto directory = resolve_url_directory(site, url);
        struct stat st;
        // A URL that maps to no existing directory aborts the whole run before anything is
        // written, so the old index stays.
        if (!directory || stat(directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw IndexError(MAPPING_PROBLEM);
        index.index_directory(*directory, progress);
    }
    index.write();
    // The included list is saved only after write() succeeded; a failed write throws before it is
    // reached.
    return save_included(root, included);
}

} // namespace portico::wordsift
