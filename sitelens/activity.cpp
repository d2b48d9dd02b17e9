// activity.cpp -- the access log read backwards in blocks, line by line.
#include "activity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace portico::sitelens {

namespace reg = portico::registry;

std::string access_log_path(const reg::Key& server_root, const ServerSettings& server) {
    reg::Key logs;
    std::string dir, file;
    // Both the Logs key and its TransferLog value must be readable; otherwise there is no log
    // path.
    if (reg::open_key(server_root, std::string(SERVER_KEY) + "\\Logs", logs) != reg::ERROR_SUCCESS ||
        reg::query_string(logs, "TransferLog", file) != reg::ERROR_SUCCESS)
        return {};
    // A missing LogDir counts as empty, so a relative TransferLog is then taken relative to
    // ServerRoot.
    if (reg::query_string(logs, "LogDir", dir) != reg::ERROR_SUCCESS) dir.clear();
    dir = forward_slashes(registry_text(dir));
    file = forward_slashes(registry_text(file));
    if (file.empty()) return {};
    // Backslashes from the registry are already turned to slashes, so a relative LogDir is joined
    // to `server.server_root` here.
    if (!is_absolute_path(dir)) dir = join_path(server.server_root, dir);
    return is_absolute_path(file) ? file : join_path(dir, file);
}

std::string logged_path(const SiteNode& node) {
    // External and opaque nodes, and nodes without a full URL, give "". `read_activity` then
    // returns no requests for them.
    if (node.has(FLAG_EXTERNAL) || node.url.opaque || node.full_url.empty()) return {};
    return node.url.directory + node.url.file;
}

time_t parse_log_time(std::string_view text) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // dd/Mon/yyyy:hh:mm:ss +zzzz
    if (text.size() < 20 || text[2] != '/' || text[6] != '/' || text[11] != ':') return -1;
    // Answers -1 as soon as a non-digit is met, and the range check below rejects it.
    auto number = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    std::tm tm{};
    tm.tm_mday = number(0, 2);
    // The month stays -1 unless the three letters match a name exactly, including case.
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m)
        if (text.substr(3, 3) == months[m]) tm.tm_mon = m;
    tm.tm_year = number(7, 4) - 1900;
    tm.tm_hour = number(12, 2);
    tm.tm_min = number(15, 2);
    tm.tm_sec = number(18, 2);
    if (tm.tm_mday < 1 || tm.tm_mon < 0 || tm.tm_year < 0 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
        return -1;
    // `timegm` reads the fields as UTC. The zone offset is applied afterwards.
    time_t t = timegm(&tm);
    if (text.size() >= 26 && text[20] == ' ' && (text[21] == '+' || text[21] == '-')) {
        int hh = number(22, 2), mm = number(24, 2);
        if (hh >= 0 && mm >= 0) {
            long offset = (hh * 60L + mm) * 60L;
            // For example, "10/Oct/2000:13:55:36 -0700" gives offset 25200 seconds. Subtracting
            // -25200 adds 7 hours, giving 20:55:36 UTC. A missing or unreadable zone leaves the
            // time as UTC.
            t -= text[21] == '+' ? offset : -offset;
        }
    }
    return t;
}

namespace {

// The URL word after the first of "GET", "HEAD", "POST" found in the line, without its query.
std::string_view requested_url(std::string_view line) {
    // The methods are tried in this order. A line containing "GET " anywhere takes that match,
    // even when "POST " comes earlier in it.
    for (std::string_view method : {"GET ", "HEAD ", "POST "}) {
        size_t at = line.find(method);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + method.size());
        // The URL word ends at a space or a quote; anything from "?" on is then cut.
        size_t end = rest.find_first_of(" \"");
        rest = rest.substr(0, end);
        return rest.substr(0, rest.find('?'));
    }
    return {};
}

// Handles one line; false once it is older than the limit.
bool take_line(std::string_view line, std::string_view path, std::string_view index_doc, time_t oldest,
               std::vector<Request>& out) {
    size_t open = line.find('['), close = line.find(']');
    // A line with no bracketed time is skipped, and reading goes on.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return true;
    std::string_view when = line.substr(open + 1, close - open - 1);
    time_t t = parse_log_time(when);
    if (t < 0) return true;
    // False makes `read_activity` stop reading further back.
    if (t < oldest) return false;
    // The search starts at "]", so text in the host and user fields before the time cannot be
    // taken for the request.
    std::string_view url = requested_url(line.substr(close));
    bool match = url == path;
    // A directory path also matches its index document exactly: "/docs/" with "index.html" matches
    // "/docs/index.html" and nothing longer.
    if (!match && !path.empty() && path.back() == '/' && !index_doc.empty())
        match =
            url.size() == path.size() + index_doc.size() && url.starts_with(path) && url.ends_with(index_doc);
    if (!match) return true;
    Request r;
    r.time = when;
    r.address = line.substr(0, line.find(' '));
    // The status is the next-to-last field.
    std::string_view tail = line.substr(0, line.find_last_not_of(" \r") + 1);
    size_t last = tail.rfind(' ');
    if (last != std::string_view::npos) {
        std::string_view before = tail.substr(0, last);
        size_t prev = before.rfind(' ');
        r.status = prev == std::string_view::npos ? before : before.substr(prev + 1);
    }
    out.push_back(std::move(r));
    return true;
}

} // namespace

std::vector<Request> read_activity(const std::string& log_path, std::string_view path,
                                   std::string_view index_doc, int days, time_t now, size_t limit) {
    std::vector<Request> out;
    if (path.empty() || log_path.empty()) return out;
    int fd = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    // For example, `days` 7 gives `oldest` = `now` − 604800.
    time_t oldest = now - time_t(days) * 86400;
    off_t end = ::lseek(fd, 0, SEEK_END);
    constexpr size_t BLOCK = 16 * 1024;
    constexpr size_t MAX_LINE = 64 * 1024; // a longer line is skipped in pieces
    std::string carry;                     // the start of a line whose beginning is in an earlier block
    std::vector<char> block(BLOCK);
    bool going = true;
    while (going && end > 0 && out.size() < limit) {
        // Blocks are read from the end. The last read, at the file's start, takes only the bytes
        // that remain.
        size_t n = size_t(std::min<off_t>(end, off_t(BLOCK)));
        end -= off_t(n);
        // A short or failed read stops the reading; the requests found so far are kept.
        if (::pread(fd, block.data(), n, end) != ssize_t(n)) break;
        std::string text(block.data(), n);
        // `carry` holds the start of a line found in the previous, later block, so appending it
        // keeps the text in file order.
        text += carry;
        size_t stop = text.size();
        while (going) {
            // Newlines are found from the end. Each line lies between a newline and `stop`, and
            // what precedes the first newline becomes the next `carry`.
            size_t nl = stop == 0 ? std::string::npos : text.rfind('\n', stop - 1);
            if (nl == std::string::npos) break;
            std::string_view line(text.data() + nl + 1, stop - nl - 1);
            // Empty lines are skipped. Reading ends at an older line or once `limit` requests are
            // held.
            if (!line.empty()) going = take_line(line, path, index_doc, oldest, out) && out.size() < limit;
            stop = nl;
        }
        carry = text.substr(0, stop);
        // Dropping an oversize `carry` keeps the memory bounded by `MAX_LINE` plus one block.
        if (carry.size() > MAX_LINE) carry.clear();
    }
    // The file's first line has no newline before it, so it is left in `carry` and handled here.
    if (going && !carry.empty() && out.size() < limit) take_line(carry, path, index_doc, oldest, out);
    ::close(fd);
    return out;
}

} // namespace portico::sitelens
