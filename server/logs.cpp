// logs.cpp -- the access log (common log format), the error log, their cycling into numbered
// generations, and the external logger library that may veto access log lines.
//
// Invariants:
//  - Every access and error log line is built in a fixed buffer of the calling thread and written with
//    one write() under log_lock, so lines of concurrent connections never interleave.
//  - A line is always exactly one line: control characters that came from a client (request line,
//    user name, paths in error texts) are written as "\xhh", and a line too long for its buffer is cut
//    before its line end, never through an escape.
//  - A log whose descriptor is -1 is closed (never opened, or a re-open after cycling failed): writes to
//    it are dropped silently until the next successful cycle or restart.
#include "logs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "counters.h"
#include "events.h"
#include "serverlog.h"
#include "util.h"

namespace kestrel {

namespace {

constexpr size_t ACCESS_LINE_SIZE = 8192;
constexpr size_t ERROR_LINE_SIZE = 4096;
constexpr int LOG_GENERATIONS = 30;

using ExternalLogEntry = int32_t (*)(TCB*);

std::mutex log_lock;
int access_log_fd = -1;
int error_log_fd = -1;

void* external_logger = nullptr;               // dlopen handle, kept until shutdown
ExternalLogEntry external_log_entry = nullptr; // null: no logger is called

// A line under construction in a caller's buffer. Text that does not fit is dropped; room for the
// reserved tail (what the caller appends with append_tail) is always kept.
class LogLine {
  public:
    LogLine(char* buffer, size_t size, size_t reserved)
        : buffer_(buffer), limit_(size - reserved), end_(size) {}

    void append(std::string_view text) { put(text, limit_); }
    void append_tail(std::string_view text) { put(text, end_); }

    // How much of the text is written as escapes: control bytes always (they could end or forge a
    // line); between quotes also '"' and '\'; in a field of its own (host, identity, user) also the
    // bytes that end a field of the common log format for its readers: blank, '[' and ']'.
    enum Escaping { controls, quoted, bare_field };

    void append_escaped(std::string_view text, Escaping escaping) {
        static constexpr char hex[] = "0123456789abcdef";
        for (unsigned char c : text) {
            char escape[4];
            size_t n;
            if (c < 0x20 || c == 0x7f || (escaping == bare_field && (c == ' ' || c == '[' || c == ']'))) {
                escape[0] = '\\', escape[1] = 'x', escape[2] = hex[c >> 4], escape[3] = hex[c & 15];
                n = 4;
            } else if (escaping != controls && (c == '"' || c == '\\')) {
                escape[0] = '\\', escape[1] = static_cast<char>(c);
                n = 2;
            } else {
                escape[0] = static_cast<char>(c);
                n = 1;
            }
            if (length_ + n > limit_) return;
            std::memcpy(buffer_ + length_, escape, n);
            length_ += n;
        }
    }

    const char* data() const { return buffer_; }
    size_t size() const { return length_; }

  private:
    void put(std::string_view text, size_t limit) {
        size_t n = std::min(text.size(), limit - std::min(length_, limit));
        std::memcpy(buffer_ + length_, text.data(), n);
        length_ += n;
    }

    char* buffer_;
    size_t limit_;
    size_t end_;
    size_t length_ = 0;
};

std::string_view or_dash(const char* text) {
    return text && *text ? std::string_view(text) : std::string_view("-");
}

// A TCB text field, never read past its buffer even when a hostile extension left it unterminated.
template <size_t N>
std::string_view field(const char (&text)[N]) {
    return std::string_view(text, strnlen(text, N));
}

// One write of a whole line under the log lock; flushed to disk at once while tracing.
void write_line(int& fd, const LogLine& line) {
    std::lock_guard lock(log_lock);
    if (fd < 0) return;
    ssize_t n;
    do
        n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    if (trace_flags != 0) ::fdatasync(fd);
}

int open_log_file(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Generation n of a log is its base name followed by n in three digits. The base is the path up to
// and including the last "." of the file name (access.log -> access.001); a file name without a "."
// takes the numbers after the whole path, so that generations never land in another directory.
std::string generation_name(const std::string& path, int n) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot + 1)
                           : path;
    char number[16];
    std::snprintf(number, sizeof number, "%03d", n);
    return base + number;
}

// An open log whose file has been deleted meanwhile is left alone. A log left closed by a failed
// re-open is opened again here (after its file, if any, has become generation 001), so that one failed
// cycle does not silence it until a restart.
void cycle_log(const std::string& path, int& fd) {
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && fd >= 0) return;

    if (exists) {
        ::unlink(generation_name(path, LOG_GENERATIONS).c_str());
        for (int n = LOG_GENERATIONS - 1; n >= 1; --n)
            ::rename(generation_name(path, n).c_str(), generation_name(path, n + 1).c_str());
        if (fd >= 0) ::close(fd);
        fd = -1;
        ::rename(path.c_str(), generation_name(path, 1).c_str());
    }
    fd = open_log_file(path);
    if (fd < 0)
        server_log("Failed to open new transfer log file %s.\n Error code = %ld\n", path.c_str(),
                   long(errno));
}

} // namespace

bool open_access_log() {
    std::lock_guard lock(log_lock);
    if (access_log_fd < 0) access_log_fd = open_log_file(config.access_log_path);
    return access_log_fd >= 0;
}

bool open_error_log() {
    std::lock_guard lock(log_lock);
    if (error_log_fd < 0) error_log_fd = open_log_file(config.error_log_path);
    return error_log_fd >= 0;
}

void close_logs() {
    std::lock_guard lock(log_lock);
    if (access_log_fd >= 0) ::close(access_log_fd);
    if (error_log_fd >= 0) ::close(error_log_fd);
    access_log_fd = error_log_fd = -1;
}

void log_access(TCB* tcb) {
    if (!tcb->log_this) return;
    if (tcb->bytes_sent > 0) count(CTR_BYTES_WRITTEN, static_cast<uint32_t>(tcb->bytes_sent));
    if (external_log_entry && external_log_entry(tcb) == 0) return;

    // The tail (closing quote, status, byte count, line end) is formatted first so that a cut request
    // line never costs the fields after it.
    char tail[48];
    int tail_length;
    if (tcb->bytes_sent == -1)
        tail_length = std::snprintf(tail, sizeof tail, "\" %d -\r\n", tcb->status);
    else
        tail_length = std::snprintf(tail, sizeof tail, "\" %d %d\r\n", tcb->status, tcb->bytes_sent);

    char buffer[ACCESS_LINE_SIZE];
    LogLine line(buffer, sizeof buffer, static_cast<size_t>(tail_length));
    line.append_escaped(or_dash(tcb->client_host), LogLine::bare_field);
    line.append(" ");
    line.append_escaped(or_dash(tcb->remote_identity), LogLine::bare_field);
    line.append(" ");
    std::string_view user = field(tcb->user_name);
    line.append_escaped(user.empty() ? "-" : user, LogLine::bare_field);
    line.append(" [");
    line.append(log_date());
    line.append("] \"");
    line.append_escaped(field(tcb->request_line), LogLine::quoted);
    line.append_tail(std::string_view(tail, static_cast<size_t>(tail_length)));
    write_line(access_log_fd, line);
}

void log_error(const char* text) {
    count(CTR_LOGGED_ERRORS);
    char buffer[ERROR_LINE_SIZE];
    LogLine line(buffer, sizeof buffer, 2);
    line.append("[");
    line.append(log_date());
    line.append("] ");
    line.append_escaped(text ? text : "", LogLine::controls);
    line.append_tail("\r\n");
    write_line(error_log_fd, line);
}

void log_access_failure(const char* reason, const char* path, TCB* tcb) {
    // The path may be as long as a request line; snprintf cuts what the error line could not hold.
    char text[ERROR_LINE_SIZE];
    std::snprintf(text, sizeof text, "Access to %s failed for %s, reason: %s", path ? path : "",
                  tcb->client_host ? tcb->client_host : "-", reason ? reason : "");
    log_error(text);
}

void cycle_logs(uint32_t mask) {
    std::lock_guard lock(log_lock);
    if (mask & 1) {
        TRACE(TRACE_DISPATCH, "Main: Cycling access log...\n");
        cycle_log(config.access_log_path, access_log_fd);
        report_event(EV_ACCESS_LOG_CYCLED);
    }
    if (mask & 2) {
        TRACE(TRACE_DISPATCH, "Main: Cycling error log...\n");
        cycle_log(config.error_log_path, error_log_fd);
        report_event(EV_ERROR_LOG_CYCLED);
    }
}

void load_external_logger() {
    portico::registry::Key logs = open_server_subkey("Logs");
    std::string library = read_config_string("ExtLogDLL", logs);
    std::string entry = read_config_string("ExtLogEntry", logs);
    logs.close();

    if (library.empty()) return;
    external_logger = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!external_logger) {
        const char* why = ::dlerror();
        server_log("External logger DLL %s cannot be loaded: %s\n", library.c_str(), why ? why : "");
        return;
    }
    if (entry.empty()) {
        ::dlclose(external_logger);
        external_logger = nullptr;
        return;
    }
    // A library without the entry stays loaded (it may have started work of its own) but is never called.
    external_log_entry = reinterpret_cast<ExternalLogEntry>(::dlsym(external_logger, entry.c_str()));
    if (!external_log_entry) {
        server_log("External logger DLL %s has no entry %s.\n", library.c_str(), entry.c_str());
        return;
    }
    server_log("External logger DLL %s (%s) enabled.\n", library.c_str(), entry.c_str());
    report_event(EV_EXT_LOGGER_ENABLED, {library.c_str(), entry.c_str()});
}

void unload_external_logger() {
    external_log_entry = nullptr;
    if (external_logger) ::dlclose(external_logger);
    external_logger = nullptr;
}

} // namespace kestrel
