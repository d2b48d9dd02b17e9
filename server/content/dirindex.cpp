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
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../config.h"
#include "../counters.h"
#include "../failure.h"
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
constexpr size_t FLUSH_AT = 32 * 1024;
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

void append_html(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
}

// A URL for an attribute value: the URL escapes of escape_url, plus "#" so that a name holding one
// is not cut into a fragment, then the attribute's own quoting.
void append_url_attribute(std::string& out, std::string_view url) {
    static const char digits[] = "0123456789abcdef";
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c == ' ' || c == '?' || c == '+' || c == '&' || c == '#' || c < 0x20 || c == 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '\'') {
            out += "&#39;";
        } else {
            out += ch;
        }
    }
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

void append_date(std::string& out, time_t when) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm parts{};
    if (when == -1 || !localtime_r(&when, &parts)) {
        out.append(17, ' ');
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%s-%02d %02d:%02d  ", parts.tm_mday, months[parts.tm_mon],
                  parts.tm_year % 100, parts.tm_hour, parts.tm_min);
    out += text;
}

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
    void write_page();

  private:
    bool make_entry(const char* name, unsigned char d_type, int dir_fd, Entry& entry);
    void write_heading();
    void write_readme();
    void write_entry(const Entry& entry);
    void write_anchor(const Entry& entry);
    void write_text_file(const std::string& contents);
    void flush_if_large() {
        if (out_.size() >= FLUSH_AT) flush();
    }
    void flush() {
        if (!out_.empty()) nwrite(out_.data(), out_.size(), tcb_);
        out_.clear();
    }

    std::string directory_; // local path, ending in "/"
    std::string url_;       // the directory's URL, as shown
    std::string link_base_; // the URL with one "/" at its end
    TCB* tcb_;
    listing::Descriptions descriptions_;
    std::vector<Entry> entries_;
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
            append_html(entry.description, type.get());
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
    append_html(out_, contents);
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
    append_html(out_, url_);
    out_ += "</TITLE></HEAD>\n<BODY><H1>Index of ";
    append_html(out_, url_);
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
        append_html(out_, text);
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
    append_html(out_, text);
    if (cut) out_ += '>';
    out_ += "</A>";
    if (shown < TEXT_COLUMN) out_.append(TEXT_COLUMN - shown, ' ');
    append_date(out_, entry.modified);
    char size[16];
    listing::format_size(entry.size, size);
    out_ += size;
    out_ += "  ";
    out_ += entry.description;
    out_ += '\n';
}

void Listing::write_page() {
    if (!tcb_->simple_request) write_response_header(false, tcb_);
    out_.reserve(std::min<size_t>(FLUSH_AT * 2, 2048 + entries_.size() * 192));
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
    for (const Entry& entry : entries_) {
        write_entry(entry);
        flush_if_large();
    }
    out_ += fancy ? "</PRE>" : "</UL>";
    if (fancy) write_readme();

    out_ += "\n<HR><A HREF=\"mailto:";
    append_html(out_, config.server_admin);
    out_ += "\"><ADDRESS>";
    append_html(out_, config.server_admin);
    out_ += "</ADDRESS></A></BODY></HTML>\n";
    flush();
    nflush(tcb_);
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
        TRACE(TRACE_HTTP, "Found index file %s, use it.\n", path);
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
    TRACE(TRACE_HTTP, "Found index file %s, use it.\n", path);
    return true;
}

void index_directory(const char* directory_path, TCB* tcb) {
    std::string directory = directory_path;
    char url[TCB_NETBUF_SIZE];
    std::snprintf(url, sizeof url, "%s", directory_path);
    path_to_url(url, tcb);
    if (url[0] == '\0') std::strcpy(url, "/");

    if (!config.enable_indexing) send_error(403, url, tcb);
    DirHandle dir(opendir(directory.c_str()));
    if (!dir) send_error(403, url, tcb);

    count(CTR_DIR_LISTINGS);
    start_listing_response(tcb);
    if (tcb->head_request) {
        if (!tcb->simple_request) write_response_header(false, tcb);
        nflush(tcb);
        return;
    }

    try {
        Listing listing(std::move(directory), url, tcb);
        listing.read_entries(dir.get());
        dir.reset();
        start_listing_response(tcb); // title extraction used the record's type field
        listing.write_page();
    } catch (const std::bad_alloc&) {
        send_error(500, "Out of memory in index_directory()", tcb);
    }
}

} // namespace kestrel
