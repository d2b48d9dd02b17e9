// linkcheck.cpp -- HTTP and HTTPS checks of external links, their temporary copies, the check pool.
#include "linkcheck.h"

#include "linkurl.h"
#include "mapping.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace portico::sitelens {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each wait is cut into polls of at most this length, so a cancel is seen within about 100 ms.
constexpr milliseconds SLICE{100}; // how often a waiting check looks at its cancel flag

// Closes a descriptor it owns.
class FileDescriptor {
  public:
    // The default -1 owns nothing, and `reset` does not close it.
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over without closing it; `connect_any` returns its socket this way.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, before taking the new one.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// What the head of a reply said.
struct Head {
    // True once the first line was consumed, whether or not it held a status.
    bool seen_status = false;
    int status = 0; // 0 when the first line holds no status
    std::string mime_type;
    // -1 when no usable Content-length arrived.
    int64_t length = -1;
    // 0 when there was no Last-modified or it could not be read.
    time_t modified = 0;
    std::string location; // from "Location:" or "URI:"
    std::string redirect; // from "Redirect:": ends the check
    // Every byte of the head counts here against `max_head`.
    size_t bytes = 0;
};

std::string_view trim(std::string_view text) {
    // Spaces and tabs are cut at the front; at the back a CR is cut too.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value of a header line when it begins with `name` (without regard to case).
bool header_value(std::string_view line, std::string_view name, std::string_view& value) {
    // The names passed in include the colon, so "Content-type:" matches only with the colon right
    // after the name.
    if (!starts_with_nocase(line, name)) return false;
    value = trim(line.substr(name.size()));
    return true;
}

// A URL in a Location or URI header: its first word, without the angle brackets of the old form.
std::string header_url(std::string_view value) {
    if (!value.empty() && value.front() == '<') {
        value.remove_prefix(1);
        if (auto end = value.find('>'); end != std::string_view::npos) value = value.substr(0, end);
    }
    size_t end = value.find_first_of(" \t;");
    return std::string(value.substr(0, end));
}

void head_line(Head& head, std::string_view line) {
    if (!head.seen_status) {
        head.seen_status = true;
        // The status is the first line's second word.
        size_t space = line.find(' ');
        if (space == std::string_view::npos) return;
        std::string_view word = line.substr(space + 1);
        while (!word.empty() && word.front() == ' ')
            word.remove_prefix(1);
        int status = 0;
        size_t i = 0;
        // At most four digits are read, and only exactly three count. "HTTP/1.0 200 OK" gives 200,
        // while "HTTP/1.0 2000" leaves the status at 0.
        for (; i < word.size() && i < 4 && word[i] >= '0' && word[i] <= '9'; ++i)
            status = status * 10 + (word[i] - '0');
        if (i == 3 && (i == word.size() || word[i] == ' ')) head.status = status;
        return;
    }
    std::string_view value;
    if (header_value(line, "Content-type:", value)) {
        // Parameters are dropped: "text/html; charset=utf-8" gives "text/html".
        head.mime_type = std::string(trim(value.substr(0, value.find(';'))));
    } else if (header_value(line, "Last-modified:", value)) {
        std::string text(value);
        time_t t = curl_getdate(text.c_str(), nullptr);
        // `curl_getdate` answers -1 for a date it cannot read. Any value that is not positive is
        // stored as 0.
        head.modified = t > 0 ? t : 0;
    } else if (header_value(line, "Content-length:", value)) {
        int64_t length = 0;
        size_t i = 0;
        // Digits stop at the first non-digit, or once the value reaches 2^50, so a huge number
        // cannot overflow.
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && length < (int64_t(1) << 50); ++i)
            length = length * 10 + (value[i] - '0');
        // A value that does not start with a digit leaves the length at -1.
        if (i > 0) head.length = length;
    } else if (header_value(line, "Redirect:", value)) {
        head.redirect = header_url(value);
    } else if (header_value(line, "uri:", value) || header_value(line, "location:", value)) {
        head.location = header_url(value);
    }
}

// A request method made of letters only, in capitals; anything else a page wrote is read as GET,
// so that no page can put its own lines into a request.
std::string upper_method(std::string_view method) {
    // An empty method, or one longer than 16 characters, becomes GET.
    if (method.empty() || method.size() > 16) return "GET";
    std::string out;
    for (char c : method) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "GET";
        // Lower-case letters are raised: "head" gives "HEAD".
        out += char(c >= 'a' ? c - 'a' + 'A' : c);
    }
    return out;
}

bool is_redirect_status(int status) {
    // Only these five codes lead to following a Location. 300 and 304 are treated as plain
    // statuses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// How one exchange with a server went.
struct Reply {
    // Anything but Success means no head was read and `detail` says why.
    CheckOutcome transport = CheckOutcome::Success; // Success: a head was read
    std::string detail;
    Head head;
    std::string copy_path;
    int64_t copied = 0;
};

// The request path: directory, file and query.
std::string request_target(const UrlParts& url) {
    // An empty directory becomes "/". For example, directory "/a/", file "b.html" and query "x=1"
    // give "/a/b.html?x=1".
    std::string target = url.directory.empty() ? "/" : url.directory;
    target += url.file;
    if (url.has_query) {
        target += '?';
        target += url.query;
    }
    return target;
}

// The Host field: servers that keep several sites on one address answer from the site it names, not
// from their default one. The port is left out when it is the scheme's own.
std::string host_field(const UrlParts& url) {
    std::string field;
    for (char c : url.host)
        if (static_cast<unsigned char>(c) > ' ' && c != 0x7f) field += c;
    // For example, http on port 8080 gives "host:8080", while port 80 gives just "host".
    if (url.port != default_port(url.scheme)) field += ":" + std::to_string(url.port);
    return field;
}

// Writes all of `data` to a file; false on an error.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried. A write of 0 counts as failure, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Waits until `fd` is ready for `events`: 1 ready, 0 time-out, -1 cancelled, -2 error.
int wait_ready(int fd, short events, Clock::time_point until, const std::atomic<bool>& cancel) {
    for (;;) {
        if (cancel) return -1;
        auto now = Clock::now();
        if (now >= until) return 0;
        auto left = std::chrono::duration_cast<milliseconds>(until - now);
        pollfd p{fd, events, 0};
        // The 1 ms added covers the truncation to whole milliseconds, so the deadline is not
        // missed by a poll that returns just early.
        int r = ::poll(&p, 1, int(std::min(left, SLICE).count()) + 1);
        if (r > 0) return 1;
        // A time-out of one slice, or an interrupt, loops back to check the cancel flag and the
        // deadline again.
        if (r < 0 && errno != EINTR) return -2;
    }
}

// Looks a host up, within the limit and cancellable; a dotted or IPv6 address is taken directly.
CheckOutcome resolve(std::string host, uint16_t port, addrinfo** result, const NetLimits& limits,
                     const std::atomic<bool>& cancel) {
    // The brackets of a URL's IPv6 host are removed so that `getaddrinfo` can read the address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // The first attempt accepts only numeric addresses, so no name look-up is started for them.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, result) == 0) return CheckOutcome::Success;

    hints.ai_flags = AI_NUMERICSERV;
    gaicb request{};
    request.ar_name = host.c_str();
    request.ar_service = service.c_str();
    request.ar_request = &hints;
    gaicb* list[1] = {&request};
    // A look-up that cannot be queued counts as an unknown host.
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return CheckOutcome::HostUnknown;
    auto until = Clock::now() + limits.resolve_timeout;
    bool given_up = false;
    for (;;) {
        // Each wait lasts at most 100 ms, so the cancel flag and the deadline are checked that
        // often.
        timespec slice{0, 100'000'000};
        ::gai_suspend(list, 1, &slice);
        int error = ::gai_error(&request);
        if (error != EAI_INPROGRESS) {
            if (given_up) {
                // A result that arrives after giving up is freed, not returned.
                if (error == 0) ::freeaddrinfo(request.ar_result);
                return cancel ? CheckOutcome::Cancelled : CheckOutcome::Unreachable;
            }
            // Any look-up error counts as an unknown host.
            if (error != 0) return CheckOutcome::HostUnknown;
            *result = request.ar_result;
            return CheckOutcome::Success;
        }
        if (!given_up && (cancel || Clock::now() >= until)) {
            given_up = true;
            // A look-up already running cannot always be cancelled; its end is waited for, since
            // it writes into `request`.
            if (::gai_cancel(&request) == EAI_CANCELED)
                return cancel ? CheckOutcome::Cancelled : CheckOutcome::Unreachable;
        }
    }
}

// Connects to the first address that answers; -1 with `outcome` set when none does.
int connect_any(addrinfo* list, const NetLimits& limits, const std::atomic<bool>& cancel,
                CheckOutcome& outcome, std::string& detail) {
    // These are the answers when the list holds no address at all.
    outcome = CheckOutcome::Unreachable;
    detail = "no address";
    // One deadline covers all the addresses together, not each one.
    auto until = Clock::now() + limits.connect_timeout;
    for (addrinfo* a = list; a; a = a->ai_next) {
        FileDescriptor fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (fd.get() < 0) {
            detail = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                detail = std::string("connect: ") + std::strerror(errno);
                continue;
            }
            // The non-blocking connect is still in progress; the socket becoming writable means it
            // has ended.
            int ready = wait_ready(fd.get(), POLLOUT, until, cancel);
            if (ready == -1) {
                outcome = CheckOutcome::Cancelled;
                return -1;
            }
            if (ready == 0) {
                detail = "connect: timed out";
                // A time-out ends the search, since the shared deadline has passed for the
                // remaining addresses too.
                return -1;
            }
            int error = 0;
            socklen_t size = sizeof error;
            // `SO_ERROR` gives the connect's actual result; a failure moves on to the next
            // address.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                detail = std::string("connect: ") + std::strerror(error ? error : errno);
                continue;
            }
        }
        // Reached both when the connect succeeded at once and when it completed while waiting.
        return fd.release();
    }
    // Every address failed; `detail` holds the last error.
    return -1;
}

// Reads from a connected socket under the idle and total limits.
class Receiver {
  public:
    // The total deadline is fixed here, so it covers sending and all reads on this connection.
    Receiver(int fd, const NetLimits& limits, const std::atomic<bool>& cancel)
        : fd_(fd), limits_(limits), cancel_(cancel), total_until_(Clock::now() + limits.total_timeout) {}

    // Bytes read into buf: > 0; 0 at the end; -1 cancelled; -2 timed out; -3 error.
    ssize_t read(char* buf, size_t size) {
        for (;;) {
            // Each wait ends at the earlier of the idle limit counted from now and the total
            // deadline.
            auto until = std::min(total_until_, Clock::now() + limits_.idle_timeout);
            int ready = wait_ready(fd_, POLLIN, until, cancel_);
            if (ready == -1) return -1;
            if (ready == 0) return -2;
            if (ready < 0) return -3;
            ssize_t n = ::recv(fd_, buf, size, 0);
            // Readiness that yields no data is waited out again.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return n < 0 ? -3 : n;
        }
    }
    bool send_all(std::string_view data) {
        while (!data.empty()) {
            auto until = std::min(total_until_, Clock::now() + limits_.idle_timeout);
            // A time-out, cancel or error all give false; `fetch_http` then checks the cancel flag
            // to tell them apart.
            if (wait_ready(fd_, POLLOUT, until, cancel_) != 1) return false;
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            data.remove_prefix(size_t(n));
        }
        return true;
    }

  private:
    int fd_;
    const NetLimits& limits_;
    const std::atomic<bool>& cancel_;
    Clock::time_point total_until_;
};

CheckOutcome failure_of(ssize_t code, std::string& detail) {
    if (code == -1) return CheckOutcome::Cancelled;
    // A read of 0, the connection ending before the head did, is reported as "connection closed".
    detail = code == -2 ? "timed out" : (code == 0 ? "connection closed" : "receive failed");
    return CheckOutcome::Unreachable;
}

// A successful reply's body into a new temporary copy, up to its length or the limit.
struct CopyWriter {
    FileDescriptor fd;
    std::string path;
    int64_t written = 0;
    int64_t wanted = -1; // Content-length, -1 when unknown
    int64_t limit = 0;
    bool failed = false;

    bool open(std::string_view mime_type, const ServerSettings& settings) {
        // The extension comes from the reply's MIME type. On failure `create_temporary_copy`
        // leaves `path` empty.
        fd.reset(create_temporary_copy(extension_for_type(mime_type, settings), path));
        failed = fd.get() < 0;
        return !failed;
    }
    // Takes the next bytes; false once nothing more is wanted.
    bool take(const char* data, size_t size) {
        // For example, with `limit` 1000, `wanted` 300, 200 written and 500 offered, 100 bytes are
        // written. `written` becomes 300 and false is answered.
        int64_t room = limit - written;
        if (wanted >= 0) room = std::min(room, wanted - written);
        size_t n = size_t(std::clamp<int64_t>(room, 0, int64_t(size)));
        if (n > 0 && !write_all(fd.get(), data, n)) failed = true;
        written += int64_t(n);
        // Also false after a write error; the bytes counted as written include the failed chunk.
        return !failed && written < limit && (wanted < 0 || written < wanted);
    }
};

Reply fetch_http(const UrlParts& url, const std::string& method, bool keep_copy, const NetLimits& limits,
                 const ServerSettings& settings, const std::atomic<bool>& cancel) {
    Reply reply;
    addrinfo* addresses = nullptr;
    reply.transport = resolve(url.host, url.port, &addresses, limits, cancel);
    if (reply.transport != CheckOutcome::Success) {
        reply.detail =
            reply.transport == CheckOutcome::HostUnknown ? "unknown host" : "host look-up timed out";
        return reply;
    }
    // From here on, the address list is freed on every return.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(addresses, ::freeaddrinfo);
    CheckOutcome outcome;
    FileDescriptor fd(connect_any(addresses, limits, cancel, outcome, reply.detail));
    if (fd.get() < 0) {
        reply.transport = outcome;
        return reply;
    }

    Receiver io(fd.get(), limits, cancel);
    // HTTP/1.0 makes the server end the connection after its reply, so the end of the body is the
    // end of the connection.
    std::string request = method + " " + request_target(url) + " HTTP/1.0\r\nHost: " + host_field(url) +
                          "\r\nUser-Agent: " + USER_AGENT + "\r\n\r\n";
    if (!io.send_all(request)) {
        reply.transport = cancel ? CheckOutcome::Cancelled : CheckOutcome::Unreachable;
        reply.detail = "send failed";
        return reply;
    }

    // The head, line by line: LF ends a line, CR is dropped, long lines are cut.
    char buf[16384];
    // `buf[pos, len)` is the part of the last read not yet consumed. What is left after the head
    // is the start of the body.
    size_t pos = 0, len = 0;
    std::string line;
    bool line_cut = false;
    bool head_done = false;
    while (!head_done) {
        if (pos == len) {
            ssize_t n = io.read(buf, sizeof buf);
            if (n <= 0) {
                // The connection ended after the status line without a blank line; the head read
                // so far is used.
                if (n == 0 && reply.head.seen_status) break; // the reply ended after its head
                if (n == 0 && !line.empty()) {
                    // A connection that ended inside the first line has that partial line read as
                    // the status line.
                    head_line(reply.head, line);
                    break;
                }
                reply.transport = failure_of(n, reply.detail);
                return reply;
            }
            pos = 0;
            len = size_t(n);
        }
        while (pos < len) {
            char c = buf[pos++];
            // Every byte, CR included, counts against `max_head`.
            if (++reply.head.bytes > limits.max_head) {
                reply.transport = CheckOutcome::Unreachable;
                reply.detail = "header too long";
                return reply;
            }
            if (c == '\n') {
                // A blank line ends the head only after the status line. A blank line before it is
                // passed to `head_line` as a status line holding no status.
                if (line.empty() && reply.head.seen_status) {
                    head_done = true;
                    break;
                }
                head_line(reply.head, line);
                line.clear();
                line_cut = false;
                // A Redirect header returns the reply at once with transport Success; `check` then
                // follows it.
                if (!reply.head.redirect.empty()) return reply; // ends the check at once
                continue;
            }
            if (c == '\r') continue;
            // Characters past `max_line` are dropped, but they still count toward `max_head`.
            if (line.size() < limits.max_line)
                line += c;
            else
                line_cut = true;
        }
    }
    (void)line_cut;
    int status = reply.head.status;
    // A copy is written only when one is wanted and the status is 2xx.
    if (!keep_copy || status < 200 || status > 299) return reply;

    // The body, into the temporary copy.
    CopyWriter copy;
    copy.wanted = reply.head.length;
    copy.limit = limits.max_copy;
    if (!copy.open(reply.head.mime_type, settings)) return reply;
    // The bytes already read past the head are the body's start. A Content-length of 0 leaves the
    // new copy empty.
    bool more = copy.wanted != 0 && copy.take(buf + pos, len - pos);
    while (more) {
        ssize_t n = io.read(buf, sizeof buf);
        // A time-out or stall keeps the bytes that arrived; the copy is not discarded.
        if (n <= 0) break; // the end, or a stall: keep what arrived
        more = copy.take(buf, size_t(n));
    }
    reply.copy_path = copy.path;
    reply.copied = copy.written;
    return reply;
}

// libcurl for https.
struct CurlCall {
    Head head;
    bool head_too_long = false;
    bool stop_intended = false; // the transfer was ended on purpose (no copy wanted, copy full, Redirect:)
    bool keep_copy = false;
    // Set on the first body chunk, so the copy is opened only once, even if opening fails.
    bool copy_opened = false;
    CopyWriter copy;
    const ServerSettings* settings = nullptr;
    const NetLimits* limits = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

// libcurl calls this once per header line, CRLF included. Answering 0 instead of `n` makes it
// abort the transfer.
size_t curl_header(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<CurlCall*>(user);
    size_t n = size * count;
    call->head.bytes += n;
    if (call->head.bytes > call->limits->max_head) {
        call->head_too_long = true;
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.size() > call->limits->max_line) line = line.substr(0, call->limits->max_line);
    // Each status line starts a fresh head but keeps the byte count, so `max_head` covers the
    // interim replies too. Redirects are not followed here, so a further status line comes from a
    // 1xx reply.
    if (line.starts_with("HTTP/")) { // a new reply (after an interim 1xx one)
        size_t bytes = call->head.bytes;
        call->head = Head{};
        call->head.bytes = bytes;
    }
    // The blank line that ends a head is not passed on.
    if (line.empty()) return n;
    head_line(call->head, line);
    if (!call->head.redirect.empty()) {
        call->stop_intended = true;
        return 0;
    }
    return n;
}

size_t curl_body(char* data, size_t size, size_t count, void* user) {
    auto* call = static_cast<CurlCall*>(user);
    size_t n = size * count;
    int status = call->head.status;
    // With no copy wanted, or a status outside 2xx, the transfer is aborted at the first body
    // data. `stop_intended` lets `fetch_https` treat that as success.
    if (!call->keep_copy || status < 200 || status > 299) {
        call->stop_intended = true;
        return 0;
    }
    if (!call->copy_opened) {
        call->copy_opened = true;
        call->copy.wanted = call->head.length;
        call->copy.limit = call->limits->max_copy;
        if (!call->copy.open(call->head.mime_type, *call->settings)) {
            call->stop_intended = true;
            return 0;
        }
    }
    if (!call->copy.take(data, n)) {
        call->stop_intended = true;
        return 0;
    }
    return n;
}

int curl_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* call = static_cast<CurlCall*>(user);
    // A non-zero answer makes libcurl abort with `CURLE_ABORTED_BY_CALLBACK`.
    return *call->cancel ? 1 : 0;
}

void curl_global() {
    static std::once_flag once;
    // `curl_global_init` must not run in parallel with other libcurl calls, so it runs once for
    // the process, before any transfer.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Reply fetch_https(const UrlParts& url, const std::string& method, bool keep_copy, const NetLimits& limits,
                  const ServerSettings& settings, const std::atomic<bool>& cancel) {
    Reply reply;
    curl_global();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        reply.transport = CheckOutcome::Unreachable;
        reply.detail = "libcurl failed to start";
        return reply;
    }
    UrlParts target = url;
    // The fragment is not sent to the server.
    target.has_fragment = false;
    std::string address = build_full_url(target);
    CurlCall call;
    call.keep_copy = keep_copy;
    call.settings = &settings;
    call.limits = &limits;
    call.cancel = &cancel;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    // Only https transfers are allowed; plain http goes through `fetch_http`.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // No signals are used, because checks run on pool threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
    // libcurl follows no redirect itself. `NetChecker::check` follows them, so each hop is checked
    // against the same rules.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The certificates to trust: the system's, or those OpenSSL's own variables name (a site behind
    // a company's own authority).
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    // libcurl's connect time-out covers both the name look-up and the connect, so the two limits
    // are added.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     long((limits.resolve_timeout + limits.connect_timeout).count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer slower than 1 byte per second for the idle time is aborted. For example, an idle
    // limit of 10000 ms gives 10 s, and any limit under 1 s gives 1 s.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(limits.idle_timeout.count() / 1000)));
    // GET is libcurl's default; any other method is set as a custom request.
    if (method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, curl_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curl_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
    // Progress reports must be on for `curl_progress`, and so the cancel check, to be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, curl_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &call);
    CURLcode code = curl_easy_perform(c);

    reply.head = call.head;
    reply.copy_path = call.copy.path;
    reply.copied = call.copy.written;
    // A transfer stopped on purpose after a status line is a success, like a complete one.
    if (code == CURLE_OK || (call.stop_intended && call.head.seen_status)) return reply;
    if (call.head_too_long) {
        reply.transport = CheckOutcome::Unreachable;
        reply.detail = "header too long";
    } else if (code == CURLE_ABORTED_BY_CALLBACK && cancel) {
        reply.transport = CheckOutcome::Cancelled;
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
        reply.transport = CheckOutcome::HostUnknown;
        reply.detail = "unknown host";
    } else if ((code == CURLE_OPERATION_TIMEDOUT || code == CURLE_PARTIAL_FILE) && call.head.seen_status &&
               call.copy_opened) {
        return reply; // the body stalled or ended early: keep what arrived
    } else {
        reply.transport = CheckOutcome::Unreachable;
        reply.detail = curl_easy_strerror(code);
    }
    return reply;
}

} // namespace

std::string temporary_directory() {
    // TEMP is taken before TMPDIR, and "/tmp" when neither is set to a non-empty value.
    for (const char* name : {"TEMP", "TMPDIR"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "/tmp";
}

int create_temporary_copy(std::string_view extension, std::string& path) {
    // Counting from 0 each time would try every earlier name again; the process remembers where it was.
    static std::atomic<unsigned> next{0};
    std::string directory = temporary_directory();
    // `temporary_directory` never answers an empty string, so `back` is always valid here.
    if (directory.back() != '/') directory += '/';
    for (int attempt = 0; attempt < 100000; ++attempt) {
        unsigned n = next++;
        path = directory + "sl" + std::to_string(n);
        if (!extension.empty()) {
            path += '.';
            path += extension;
        }
        // `O_EXCL` refuses an existing name, giving `EEXIST` and so the next number. Mode 0600
        // leaves the copy readable by its owner only.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Any error other than an existing name ends the attempts.
        if (errno != EEXIST) break;
    }
    // On failure `path` is cleared, so the caller never sees a name it does not own.
    path.clear();
    return -1;
}

NetChecker::NetChecker(std::shared_ptr<const ServerSettings> settings, std::string machine_name,
                       NetLimits limits)
    : settings_(std::move(settings)), machine_name_(std::move(machine_name)), limits_(limits) {
    curl_global();
}

CheckResult NetChecker::check(const CheckRequest& request, const std::atomic<bool>& cancel) {
    CheckResult result;
    UrlParts url = request.url;
    std::string method = upper_method(request.method);
    // Each pass is one exchange; `hops` counts the redirects already followed.
    for (int hops = 0;; ++hops) {
        Reply reply = url.scheme == "https"
                          ? fetch_https(url, method, request.keep_copy, limits_, *settings_, cancel)
                          : fetch_http(url, method, request.keep_copy, limits_, *settings_, cancel);
        result.url = url;
        result.status = reply.head.status;
        if (reply.transport != CheckOutcome::Success) {
            result.outcome = reply.transport;
            result.detail = reply.detail;
            return result;
        }
        std::string target = reply.head.redirect;
        if (target.empty() && is_redirect_status(reply.head.status)) {
            if (reply.head.location.empty()) {
                result.outcome = CheckOutcome::ErrorStatus;
                result.detail = "redirect without a location";
                return result;
            }
            target = reply.head.location;
        }
        if (!target.empty()) {
            // The copy of a reply that redirects is removed.
            if (!reply.copy_path.empty()) ::unlink(reply.copy_path.c_str());
            // With `max_redirects` 5, five redirects are followed. A sixth reply that redirects
            // again ends with `TooManyRedirects`.
            if (hops >= limits_.max_redirects) {
                result.outcome = CheckOutcome::TooManyRedirects;
                result.detail = "too many redirects";
                return result;
            }
            // A relative target is interpreted against the URL just fetched.
            Interpretation next = interpret_link(target, &url);
            result.redirected = true;
            if (next.broken) {
                result.outcome = CheckOutcome::ErrorStatus;
                result.detail = "redirect to a URL that cannot be interpreted";
                return result;
            }
            if (!next.url.has_fragment && url.has_fragment) { // the fragment stays with the document
                next.url.has_fragment = true;
                next.url.fragment = url.fragment;
            }
            url = next.url;
            result.url = url;
            // A redirect leaving http and https, or pointing at a local site, is not followed and
            // ends with `Moved`.
            if (url.opaque || (url.scheme != "http" && url.scheme != "https") ||
                is_local(url, *settings_, machine_name_)) {
                result.outcome = CheckOutcome::Moved;
                return result;
            }
            // Only 303 switches the method to GET; other redirects keep it.
            if (reply.head.status == 303) method = "GET";
            continue;
        }
        if (reply.head.status < 200 || reply.head.status > 299) {
            // A reply with no readable status counts as unreachable, not as an error status.
            result.outcome = reply.head.status == 0 ? CheckOutcome::Unreachable : CheckOutcome::ErrorStatus;
            result.detail = reply.head.status == 0 ? "no status in the reply"
                                                   : "status " + std::to_string(reply.head.status);
            return result;
        }
        result.outcome = CheckOutcome::Success;
        result.mime_type = reply.head.mime_type;
        result.size =
            reply.head.length >= 0 ? reply.head.length : (reply.copy_path.empty() ? -1 : reply.copied);
        result.modified = reply.head.modified;
        result.copy_path = reply.copy_path;
        return result;
    }
}

bool PendingCheck::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool PendingCheck::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Answers true once the check is done, or false when the time-out passes first.
    return cv_.wait_for(lock, timeout, [this] { return done_; });
}

CheckPool::CheckPool(LinkChecker& checker, unsigned threads)
    : checker_(checker), max_threads_(std::clamp(threads, 1u, MAX_PARALLEL_CHECKS)) {}

CheckPool::~CheckPool() {
    {
        std::lock_guard lock(mutex_);
        // Queued checks are not dropped. The workers still take them, find them cancelled and
        // finish them as `Cancelled`, then leave on an empty queue.
        stopping_ = true;
        for (auto& pending : queue_)
            pending->cancel();
        for (auto& pending : running_)
            pending->cancel();
    }
    cv_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

std::shared_ptr<PendingCheck> CheckPool::submit(CheckRequest request) {
    auto pending = std::make_shared<PendingCheck>();
    pending->request_ = std::move(request);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(pending);
        // A new thread starts only when no worker is waiting and the maximum is not reached.
        if (idle_ == 0 && workers_.size() < max_threads_) workers_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
    return pending;
}

void CheckPool::cancel_all() {
    std::lock_guard lock(mutex_);
    for (auto& pending : queue_)
        pending->cancel();
    for (auto& pending : running_)
        pending->cancel();
}

void CheckPool::work() {
    for (;;) {
        std::shared_ptr<PendingCheck> pending;
        {
            std::unique_lock lock(mutex_);
            // `idle_` counts the workers waiting here, which `submit` relies on to decide whether
            // to start a thread.
            ++idle_;
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            // The queue can be empty here only when the pool is stopping.
            if (queue_.empty()) return; // stopping
            pending = std::move(queue_.front());
            queue_.pop_front();
            // A running check is listed in `running_` so that `cancel_all` and the destructor can
            // cancel it.
            running_.push_back(pending);
        }
        CheckResult result;
        // A check cancelled before it started gets `Cancelled` without any network use.
        if (pending->cancel_) {
            result.outcome = CheckOutcome::Cancelled;
        } else {
            try {
                result = checker_.check(pending->request_, pending->cancel_);
            } catch (const std::exception& e) {
                // An exception from the checker is reported as unreachable, with its message as
                // the detail.
                result.outcome = CheckOutcome::Unreachable;
                result.detail = e.what();
            }
        }
        {
            std::lock_guard lock(mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), pending));
        }
        {
            // The result and `done_` are set under the pending check's own mutex. The waiters are
            // woken after it is released.
            std::lock_guard lock(pending->mutex_);
            pending->result_ = std::move(result);
            pending->done_ = true;
        }
        pending->cv_.notify_all();
    }
}

} // namespace portico::sitelens
