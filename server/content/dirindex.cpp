// dirindex.cpp -- directory requests: finding the index document, and the generated listing (plain
// list or fancy table with icons, dates, sizes and descriptions, framed by heading and readme files).
//
// A listing is built in memory and handed to the output buffer in large pieces. Everything it needs per
// entry comes from the directory itself and the tables loaded with the configuration; nothing per entry
// touches the registry.
#include "dirindex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "../config.h"
#include "../counters.h"
#include "../failure.h"
#include "../html.h"
#include "../netio.h"
#include "../request.h"
#include "../response.h"
#include "../serverlog.h"
#include "../util.h"
#include "listing.h"

namespace kestrel {

namespace {

constexpr size_t NAME_COLUMN = 21; // longer names are cut and marked with ">"
constexpr size_t TEXT_COLUMN = 27; // name text with its "</A>", padded
constexpr const char* ICON_URL = "/~icons/";

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using HeapText = std::unique_ptr<char, FreeText>;

struct Entry {
    std::string name;
    bool is_directory = false;
    const std::string* icon = nullptr; // file name in the icon directory, or none
    std::string description;           // HTML; empty for none
    int64_t size = -1;                 // -1: not shown
    time_t modified = -1;              // -1: not shown
};

bool is_parent(const std::string& name) {
    return name == "..";
}

// Hidden files begin with "."; "." and ".." are the directory's own entries.
bool is_hidden(const char* name) {
    return name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// URL escapes: those of escape_url, plus "#" so that a name holding one is not cut into a fragment.
constexpr bool url_special(unsigned char c) {
    return c == '%' || c == ' ' || c == '?' || c == '+' || c == '&' || c == '#' || c < 0x20 || c == 0x7f;
}

// A URL for an attribute value: URL-escaped, then quoted for the attribute.
void append_url_attribute(std::string& out, std::string_view url) {
    static const char digits[] = "0123456789abcdef";
    size_t start = 0;
    for (size_t i = 0; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        bool escape = url_special(c);
        if (!escape && !html_special(url[i])) continue;
        out.append(url.data() + start, i - start);
        start = i + 1;
        if (escape) {
            const char hex[3] = {'%', digits[c >> 4], digits[c & 0xf]};
            out.append(hex, 3);
        } else {
            append_html_escaped(out, url.substr(i, 1));
        }
    }
    out.append(url.data() + start, url.size() - start);
}

// The whole file, or false when it cannot be opened.
bool read_file(const std::string& path, std::string& contents) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, n);
    std::fclose(file);
    return true;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// extract_title: only for text/html documents without a content encoding.
bool extract_title(const std::string& path, std::string& title, TCB* tcb) {
    tcb->content_encoding[0] = '\0';
    type_of_path(path.c_str(), tcb);
    if (std::strcmp(tcb->content_type, "text/html") != 0 || tcb->content_encoding[0]) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char head[1023];
    size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return listing::title_from_head(std::string_view(head, n), title);
}

// Local dates for the date column. localtime_r takes the C library's time-zone lock on every call,
// which serialises concurrent listings; the zone's offset is asked once per hour of modification
// times instead, and the date is worked out here.
class DateColumn {
  public:
    void append(std::string& out, time_t when) {
        if (when == -1) {
            out.append(17, ' ');
            return;
        }
        int64_t hour = floor_div(when, 3600);
        auto known = offsets_.find(hour);
        if (known == offsets_.end()) {
            tm parts{};
            if (!localtime_r(&when, &parts)) {
                out.append(17, ' ');
                return;
            }
            known = offsets_.emplace(hour, parts.tm_gmtoff).first;
        }
        int64_t local = static_cast<int64_t>(when) + known->second;
        int64_t days = floor_div(local, 86400);
        int64_t seconds = local - days * 86400;
        int year, month, day;
        civil_from_days(days, year, month, day);
        static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        char text[17];
        put2(text, day);
        text[2] = '-';
        std::memcpy(text + 3, months + 3 * (month - 1), 3);
        text[6] = '-';
        put2(text + 7, ((year % 100) + 100) % 100);
        text[9] = ' ';
        put2(text + 10, static_cast<int>(seconds / 3600));
        text[12] = ':';
        put2(text + 13, static_cast<int>(seconds / 60 % 60));
        text[15] = text[16] = ' ';
        out.append(text, 17);
    }

  private:
    static int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
    static void put2(char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    }
    // Days since 1970-01-01 to year, month (1-12) and day (Howard Hinnant's algorithm).
    static void civil_from_days(int64_t z, int& year, int& month, int& day) {
        z += 719468;
        int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        auto doe = static_cast<int64_t>(z - era * 146097);
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        int64_t mp = (5 * doy + 2) / 153;
        day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    }

    std::unordered_map<int64_t, long> offsets_; // hour since 1970 -> offset of local time, seconds
};

// Cuts a name for the name column at a character boundary; `cut` tells whether it was cut.
std::string_view name_text(const std::string& name, bool& cut) {
    cut = name.size() > NAME_COLUMN;
    if (!cut) return name;
    size_t end = NAME_COLUMN;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end; // never split a UTF-8 sequence
    return std::string_view(name).substr(0, end);
}

class Listing {
  public:
    Listing(std::string directory, std::string url, TCB* tcb)
        : directory_(std::move(directory)), url_(std::move(url)), tcb_(tcb) {
        if (directory_.empty() || directory_.back() != '/') directory_ += '/';
        link_base_ = url_;
        if (link_base_.empty() || link_base_.back() != '/') link_base_ += '/';
    }

    void read_entries(DIR* dir);
    // The page after the response header.
    std::string render();

  private:
    bool make_entry(const char* name, unsigned char d_type, int dir_fd, Entry& entry);
    void write_heading();
    void write_readme();
    void write_entry(const Entry& entry);
    void write_anchor(const Entry& entry);
    void write_text_file(const std::string& contents);

    std::string directory_; // local path, ending in "/"
    std::string url_;       // the directory's URL, as shown
    std::string link_base_; // the URL with one "/" at its end
    TCB* tcb_;
    listing::Descriptions descriptions_;
    std::vector<Entry> entries_;
    DateColumn dates_;
    std::string out_;
};

bool Listing::make_entry(const char* name, unsigned char d_type, int dir_fd, Entry& entry) {
    if (std::strcmp(name, ".") == 0 || listing::is_ignored(name) || is_hidden(name)) return false;

    // Plain listings need only the kind of entry, which the directory usually tells without a stat.
    bool fancy = config.fancy_indexing != 0;
    struct stat st {};
    bool have_status = false;
    if (fancy || (d_type != DT_REG && d_type != DT_DIR)) have_status = fstatat(dir_fd, name, &st, 0) == 0;
    bool is_directory, is_file;
    if (have_status) {
        is_directory = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
    } else {
        is_directory = d_type == DT_DIR;
        is_file = d_type == DT_REG;
    }
    if (!is_directory && !is_file) return false; // devices, pipes, sockets, broken links

    entry.name = name;
    entry.is_directory = is_directory;
    if (!fancy) return true;

    HeapText type(is_directory ? nullptr : cgi_type_of_path(name));
    if (is_directory) {
        const std::string& icon = is_parent(entry.name) ? config.pardir_icon : config.subdir_icon;
        if (!icon.empty()) entry.icon = &icon;
    } else {
        entry.icon = listing::lookup_icon(type.get());
    }
    if (have_status) {
        entry.modified = st.st_mtime;
        if (is_file) entry.size = static_cast<int64_t>(st.st_size);
    }

    if (const std::string* text = descriptions_.find(entry.name)) {
        entry.description = *text; // may hold HTML by design
    } else if (config.extract_html && is_file &&
               extract_title(directory_ + entry.name, entry.description, tcb_)) {
        // The title stops at the first "<", so it cannot open markup.
    } else if (config.display_content_type) {
        if (is_directory && !is_parent(entry.name)) {
            entry.description = "<I>sub-directory</I>";
        } else if (type) {
            entry.description = "<I>";
            append_html_escaped(entry.description, type.get());
            entry.description += "</I>";
        }
    }
    return true;
}

void Listing::read_entries(DIR* dir) {
    if (config.fancy_indexing && !config.description_name.empty())
        descriptions_.read((directory_ + config.description_name).c_str());
    int dir_fd = dirfd(dir);
    errno = 0;
    while (dirent* found = readdir(dir)) {
        Entry entry;
        if (make_entry(found->d_name, found->d_type, dir_fd, entry)) entries_.push_back(std::move(entry));
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (is_parent(a.name) != is_parent(b.name)) return is_parent(a.name);
        return a.name < b.name; // bytes, case significant
    });
}

void Listing::write_text_file(const std::string& contents) {
    append_html_escaped(out_, contents);
}

void Listing::write_heading() {
    bool fancy = config.fancy_indexing != 0;
    const std::string& heading = config.heading_name;
    std::string contents;
    if (fancy && !heading.empty() && read_file(directory_ + heading + ".html", contents)) {
        out_ += contents;
        return;
    }
    out_ += "<HTML><HEAD><TITLE>Index of ";
    append_html_escaped(out_, url_);
    out_ += "</TITLE></HEAD>\n<BODY><H1>Index of ";
    append_html_escaped(out_, url_);
    out_ += "</H1>\n";
    if (fancy && !heading.empty() && read_file(directory_ + heading + ".txt", contents)) {
        out_ += "<PRE>";
        write_text_file(contents);
        out_ += "</PRE>\n";
    }
}

void Listing::write_readme() {
    const std::string& readme = config.readme_name;
    if (readme.empty()) return;
    std::string contents;
    if (read_file(directory_ + readme + ".html", contents)) {
        out_ += "<HR>";
        out_ += contents;
    } else if (read_file(directory_ + readme + ".txt", contents)) {
        out_ += "<HR><PRE>";
        write_text_file(contents);
        out_ += "</PRE>\n";
    }
}

void Listing::write_anchor(const Entry& entry) {
    if (is_parent(entry.name)) {
        // The directory's URL with its last segment removed, ending in "/".
        std::vector<char> parent(link_base_.begin(), link_base_.end());
        parent.insert(parent.end(), {'.', '.', '\0'});
        normalize_url_path(parent.data());
        std::string target = parent.data();
        if (target.empty() || target.back() != '/') target += '/';
        out_ += "<A HREF=\"";
        append_url_attribute(out_, target);
        out_ += "\">";
        return;
    }
    out_ += "<A NAME=\"";
    append_url_attribute(out_, entry.name);
    if (entry.is_directory) out_ += '/';
    out_ += "\" HREF=\"";
    append_url_attribute(out_, link_base_);
    append_url_attribute(out_, entry.name);
    if (entry.is_directory) out_ += '/';
    out_ += "\">";
}

void Listing::write_entry(const Entry& entry) {
    // The link text: "Parent Directory", or the name (cut to the column with a ">" marker).
    bool cut = false;
    std::string_view text =
        is_parent(entry.name) ? std::string_view("Parent Directory") : name_text(entry.name, cut);
    size_t shown = text.size() + (cut ? 1 : 0) + 4; // with "</A>"

    if (!config.fancy_indexing) {
        out_ += "<LI> ";
        write_anchor(entry);
        out_ += ' ';
        append_html_escaped(out_, text);
        if (cut) out_ += '>';
        out_ += "</A>\n";
        return;
    }

    if (config.icons_are_links) write_anchor(entry);
    const std::string* icon = entry.icon;
    if (!icon && !config.default_icon.empty()) icon = &config.default_icon;
    if (icon) {
        out_ += "<IMG SRC=\"";
        out_ += ICON_URL;
        append_url_attribute(out_, *icon);
        out_ += "\" ALIGN=MIDDLE ALT=\"\">";
    }
    if (config.icons_are_links) out_ += "</A>";
    out_ += ' ';
    write_anchor(entry);
    append_html_escaped(out_, text);
    if (cut) out_ += '>';
    out_ += "</A>";
    if (shown < TEXT_COLUMN) out_.append(TEXT_COLUMN - shown, ' ');
    dates_.append(out_, entry.modified);
    char size[16];
    listing::format_size(entry.size, size);
    out_ += size;
    out_ += "  ";
    out_ += entry.description;
    out_ += '\n';
}

std::string Listing::render() {
    out_.reserve(2048 + entries_.size() * 200);
    write_heading();

    bool fancy = config.fancy_indexing != 0;
    if (fancy) {
        out_ += "<PRE><IMG SRC=\"";
        out_ += ICON_URL;
        append_url_attribute(out_, config.blank_icon);
        out_ += "\" ALT=\"\"> Name                   Last modified     Size  Description</PRE><HR>\n<PRE>";
    } else {
        out_ += "<UL>";
    }
    for (const Entry& entry : entries_)
        write_entry(entry);
    out_ += fancy ? "</PRE>" : "</UL>";
    if (fancy) write_readme();

    out_ += "\n<HR><A HREF=\"mailto:";
    append_html_escaped(out_, config.server_admin);
    out_ += "\"><ADDRESS>";
    append_html_escaped(out_, config.server_admin);
    out_ += "</ADDRESS></A></BODY></HTML>\n";
    return std::move(out_);
}

// Recently built pages. A busy directory is listed many times a second; a page is reused while the
// directory itself is unchanged (same inode and modification time, so no entry was added, removed or
// renamed) and for at most LISTING_REUSE after it was built, so that changes to the entries' sizes,
// dates and descriptions show within that time. The configuration load empties it.
class ListingCache {
  public:
    std::shared_ptr<const std::string> find(const std::string& key, const struct stat& dir) {
        std::lock_guard lock(mutex_);
        auto found = pages_.find(key);
        if (found == pages_.end()) return nullptr;
        const Page& page = found->second;
        if (!page.matches(dir) || Clock::now() - page.built > LISTING_REUSE) return nullptr;
        return page.body;
    }

    void store(std::string key, const struct stat& dir, std::shared_ptr<const std::string> body) {
        if (body->size() > MAX_BYTES / 4) return;
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        if (bytes_ + body->size() > MAX_BYTES || pages_.size() >= MAX_PAGES) {
            for (auto it = pages_.begin(); it != pages_.end();) {
                if (now - it->second.built > LISTING_REUSE) {
                    bytes_ -= it->second.body->size();
                    it = pages_.erase(it);
                } else {
                    ++it;
                }
            }
            if (bytes_ + body->size() > MAX_BYTES || pages_.size() >= MAX_PAGES) return;
        }
        if (auto old = pages_.find(key); old != pages_.end()) {
            bytes_ -= old->second.body->size();
            pages_.erase(old);
        }
        bytes_ += body->size();
        pages_.emplace(std::move(key), Page{dir.st_dev, dir.st_ino, dir.st_mtim, now, std::move(body)});
    }

    void clear() {
        std::lock_guard lock(mutex_);
        pages_.clear();
        bytes_ = 0;
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto LISTING_REUSE = std::chrono::seconds(1);
    static constexpr size_t MAX_BYTES = 32u << 20;
    static constexpr size_t MAX_PAGES = 1024;

    struct Page {
        dev_t device;
        ino_t inode;
        timespec modified;
        Clock::time_point built;
        std::shared_ptr<const std::string> body;
        bool matches(const struct stat& dir) const {
            return dir.st_dev == device && dir.st_ino == inode && dir.st_mtim.tv_sec == modified.tv_sec &&
                   dir.st_mtim.tv_nsec == modified.tv_nsec;
        }
    };

    std::mutex mutex_;
    std::unordered_map<std::string, Page> pages_;
    size_t bytes_ = 0;
};

ListingCache listing_cache;

// The page depends on the directory and on the URL it was reached by.
std::string listing_cache_key(const char* directory, const char* url) {
    std::string key = directory;
    key += '\0';
    key += url;
    return key;
}

// Sets up the response record for a listing: 200, text/html, no length.
void start_listing_response(TCB* tcb) {
    std::strcpy(tcb->content_type, "text/html");
    tcb->content_length = -1;
    tcb->content_encoding[0] = '\0';
    tcb->last_modified[0] = '\0';
    tcb->location[0] = '\0';
    tcb->status_text[0] = '\0';
    tcb->status = 200;
}

} // namespace

bool find_index_file(char* path) {
    char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    std::string directory(path, static_cast<size_t>(slash - path) + 1);
    const char* pattern = slash + 1;
    if (*pattern == '\0') return false;

    if (!has_wildcards(pattern)) {
        if (is_hidden(pattern) || !is_regular_file(path)) return false;
        TRACE(TRACE_HTTP, "Found index file %s, use it.\n", log_safe(path).c_str());
        return true;
    }

    // Several names may match: the lowest in byte order is taken, so the choice is stable.
    DirHandle dir(opendir(directory.c_str()));
    if (!dir) return false;
    std::string best;
    while (dirent* found = readdir(dir.get())) {
        const char* name = found->d_name;
        if (name[0] == '.' || wildcard_match(name, pattern) != 0) continue;
        if (!best.empty() && std::strcmp(name, best.c_str()) >= 0) continue;
        if (!is_regular_file(directory + name)) continue;
        best = name;
    }
    if (best.empty()) return false;
    size_t room = TCB_NETBUF_SIZE - static_cast<size_t>(slash + 1 - path);
    if (best.size() >= room) return false;
    std::memcpy(slash + 1, best.c_str(), best.size() + 1);
    TRACE(TRACE_HTTP, "Found index file %s, use it.\n", log_safe(path).c_str());
    return true;
}

void index_directory(const char* directory_path, TCB* tcb) {
    char url[TCB_NETBUF_SIZE];
    std::snprintf(url, sizeof url, "%s", directory_path);
    path_to_url(url, tcb);
    if (url[0] == '\0') std::strcpy(url, "/");

    if (!config.enable_indexing) send_error(403, url, tcb);
    DirHandle dir(opendir(directory_path));
    if (!dir) send_error(403, url, tcb);

    count(CTR_DIR_LISTINGS);
    start_listing_response(tcb);
    if (tcb->head_request) {
        if (!tcb->simple_request) write_response_header(false, tcb);
        nflush(tcb);
        tcb->bytes_sent = -1; // no body
        return;
    }

    std::shared_ptr<const std::string> page;
    try {
        struct stat st {};
        bool have_status = fstat(dirfd(dir.get()), &st) == 0;
        std::string key = listing_cache_key(directory_path, url);
        if (have_status) page = listing_cache.find(key, st);
        if (!page) {
            Listing listing(directory_path, url, tcb);
            listing.read_entries(dir.get());
            page = std::make_shared<const std::string>(listing.render());
            if (have_status) listing_cache.store(std::move(key), st, page);
        }
    } catch (const std::bad_alloc&) {
        send_error(500, "Out of memory in index_directory()", tcb);
    }
    dir.reset();
    start_listing_response(tcb); // title extraction used the record's type field
    if (!tcb->simple_request) write_response_header(false, tcb);
    tcb->bytes_sent = 0; // the access log counts the page, not the header
    // The head of the page fills the output buffer behind the header; the rest, usually most of a
    // large listing, goes to the socket in one call rather than through the buffer.
    size_t head = std::min<size_t>(page->size(), tcb->out_left);
    nwrite(page->data(), head, tcb);
    nflush(tcb);
    if (head < page->size()) {
        tcb->bytes_sent += static_cast<int32_t>(page->size() - head);
        send_all(page->data() + head, page->size() - head, tcb);
    }
}

void listing::forget_listings() {
    listing_cache.clear();
}

} // namespace kestrel
