// netio.cpp -- buffered network I/O of one connection, and the heap wrappers.
//
// Invariants (see tcb.h): out_left == 8192 - (out_ptr - out_buf); in_buf <= in_read <= in_write <=
// in_buf + 8191, *in_write == 0 and in_left == 8192 - (in_write - in_buf). Every failure raises Failure;
// a network failure ends the transaction without a page (the peer is presumed gone).
#include "netio.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "counters.h"
#include "failure.h"
#include "logs.h"
#include "response.h"
#include "serverlog.h"

namespace kestrel {

namespace {

long out_offset(const TCB* tcb) {
    return static_cast<long>(tcb->out_ptr - tcb->out_buf);
}
long read_offset(const TCB* tcb) {
    return static_cast<long>(tcb->in_read - tcb->in_buf);
}
long write_offset(const TCB* tcb) {
    return static_cast<long>(tcb->in_write - tcb->in_buf);
}

// A failed send or receive: counted, written to the error log when network tracing is on, and the
// transaction ends.
[[noreturn]] void network_failure(const char* call, TCB* tcb, int error) {
    count(CTR_NETIO_ERRORS);
    if (tracing(TRACE_NETIO)) {
        char message[128];
        std::snprintf(message, sizeof message, "%s() on sock %d failed, error code = %d", call, tcb->socket,
                      error);
        server_log("log_error: %s\n", message);
        log_error(message);
    }
    raise_failure();
}

// One receive into `buffer`; a closed connection or an error ends the transaction.
size_t receive(char* buffer, size_t size, TCB* tcb) {
    for (;;) {
        ssize_t n = recv(tcb->socket, buffer, size, 0);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        network_failure("recv", tcb, n == 0 ? 0 : errno);
    }
}

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One receive while the request head is read: it must come before the head's deadline, however the
// client spaces its bytes (each of a slow client's reads would stay within the socket's own time-out).
size_t receive_head(char* buffer, size_t size, TCB* tcb) {
    for (;;) {
        ssize_t n = recv(tcb->socket, buffer, size, MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) network_failure("recv", tcb, 0);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) network_failure("recv", tcb, errno);
        int64_t left = tcb->head_deadline_ms - monotonic_ms();
        if (left <= 0) network_failure("recv", tcb, ETIMEDOUT);
        pollfd ready{tcb->socket, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX))) < 0 && errno != EINTR)
            network_failure("recv", tcb, errno);
    }
}

void reset_input(TCB* tcb) {
    tcb->in_read = tcb->in_write = tcb->in_buf;
    tcb->in_left = TCB_NETBUF_SIZE;
    *tcb->in_write = '\0';
}

// Moves the unread input to the start of the buffer.
void compact_input(TCB* tcb) {
    size_t remaining = static_cast<size_t>(tcb->in_write - tcb->in_read);
    if (tcb->in_read != tcb->in_buf) std::memmove(tcb->in_buf, tcb->in_read, remaining);
    tcb->in_read = tcb->in_buf;
    tcb->in_write = tcb->in_buf + remaining;
    tcb->in_left = static_cast<int32_t>(TCB_NETBUF_SIZE - remaining);
    *tcb->in_write = '\0';
}

// Hands over buffered input first: copies up to `wanted` unread bytes to `sink` and compacts the rest.
template <typename Sink>
size_t take_buffered(size_t wanted, TCB* tcb, Sink sink) {
    size_t buffered = static_cast<size_t>(tcb->in_write - tcb->in_read);
    if (buffered == 0) return 0;
    size_t n = std::min(wanted, buffered);
    sink(tcb->in_read, n);
    tcb->in_read += n;
    compact_input(tcb);
    return n;
}

} // namespace

void init_connection_buffers(TCB* tcb, int socket) {
    tcb->socket = socket;
    tcb->out_ptr = tcb->out_buf;
    tcb->out_left = TCB_NETBUF_SIZE;
    reset_input(tcb);
    tcb->client_host = "<opening>";
    tcb->content_length = -1;
    tcb->bytes_sent = 0; // counts every byte written until a response sets it (a 302 logs its header too)
}

void begin_request_head(TCB* tcb, uint32_t milliseconds) {
    tcb->head_deadline_ms = milliseconds == 0 ? 0 : monotonic_ms() + milliseconds;
}

void end_request_head(TCB* tcb) {
    tcb->head_deadline_ms = 0;
}

long send_all(const void* data, size_t length, TCB* tcb) {
    if (length == 0) return 0;
    const char* p = static_cast<const char*>(data);
    if (tracing(TRACE_DUMP)) {
        char title[160];
        std::snprintf(title, sizeof title, "SEND ==> sock %d [%s]", tcb->socket,
                      tcb->client_address ? tcb->client_address : "");
        hex_dump(p, length, title);
    }
    long result = 0;
    size_t left = length;
    while (left > 0) {
        TRACE(TRACE_NETIO, "  send(%d, %d, 0)\n", tcb->socket, static_cast<int>(left));
        ssize_t n = send(tcb->socket, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) network_failure("send", tcb, n == 0 ? 0 : errno);
        p += n;
        left -= static_cast<size_t>(n);
        result = n;
        TRACE(TRACE_NETIO, "    %d written, %d left\n", static_cast<int>(n), static_cast<int>(left));
    }
    return result;
}

long nflush(TCB* tcb) {
    TRACE(TRACE_NETBUF, "nflush(s) np @ %d, %d left\n", static_cast<int>(out_offset(tcb)), tcb->out_left);
    long result = 0;
    size_t pending = static_cast<size_t>(tcb->out_ptr - tcb->out_buf);
    // Empty the buffer before sending, so that a failed send cannot leave stale output behind it.
    tcb->out_ptr = tcb->out_buf;
    tcb->out_left = TCB_NETBUF_SIZE;
    if (pending > 0) result = send_all(tcb->out_buf, pending, tcb);
    return result;
}

void nwrite(const void* data, size_t length, TCB* tcb) {
    TRACE(TRACE_NETBUF, "nwrite(s) %d bytes, np @ %ld, %d left\n", static_cast<int>(length), out_offset(tcb),
          tcb->out_left);
    tcb->bytes_sent += static_cast<int32_t>(length);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        size_t n = std::min<size_t>(length, tcb->out_left);
        std::memcpy(tcb->out_ptr, p, n);
        tcb->out_ptr += n;
        tcb->out_left = static_cast<uint16_t>(tcb->out_left - n);
        p += n;
        length -= n;
        if (tcb->out_left == 0) nflush(tcb);
    }
    TRACE(TRACE_NETBUF, "nwrite(f) np @ %ld, %d left\n", out_offset(tcb), tcb->out_left);
}

void nputs(const char* text, TCB* tcb) {
    nwrite(text, std::strlen(text), tcb);
}

namespace {

// Files at least this large leave through sendfile() once the buffered header is out.
constexpr off_t SENDFILE_MIN_BYTES = 64 * 1024;

// Sends the rest of the open file straight from the page cache. Only when no trace would show the
// individual buffers and sends, so that traces stay what the copying loop writes. False when the file
// is small or sendfile() cannot serve it before anything was sent: the caller copies instead.
bool send_rest_of_file(TCB* tcb) {
    if (tracing(TRACE_NETIO | TRACE_NETBUF | TRACE_DUMP)) return false;
    int fd = fileno(tcb->open_file);
    off_t position = ftello(tcb->open_file);
    struct stat st {};
    if (fd < 0 || position < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size - position < SENDFILE_MIN_BYTES)
        return false;
    nflush(tcb);
    bool sent_any = false;
    for (;;) {
        ssize_t n = sendfile(tcb->socket, fd, &position, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !sent_any && (errno == EINVAL || errno == ENOSYS)) return false;
        if (n < 0) network_failure("send", tcb, errno);
        if (n == 0) break; // the end of the file
        sent_any = true;
        tcb->bytes_sent += static_cast<int32_t>(n);
    }
    fseeko(tcb->open_file, position, SEEK_SET);
    return true;
}

} // namespace

void nwritefp(TCB* tcb) {
    TRACE(TRACE_NETBUF, "nwritefp(s) np @ %ld, %d left\n", out_offset(tcb), tcb->out_left);
    if (send_rest_of_file(tcb)) return;
    for (;;) {
        size_t wanted = tcb->out_left;
        size_t n = std::fread(tcb->out_ptr, 1, wanted, tcb->open_file);
        TRACE(TRACE_NETBUF, "nwritefp read %d np @ %ld, %d left\n", static_cast<int>(n), out_offset(tcb),
              tcb->out_left);
        if (n == 0) break;
        tcb->bytes_sent += static_cast<int32_t>(n);
        tcb->out_ptr += n;
        tcb->out_left = static_cast<uint16_t>(tcb->out_left - n);
        if (tcb->out_left == 0) nflush(tcb);
        if (n < wanted) break; // a short read is the end of the file (or an error): no need to ask again
    }
    TRACE(TRACE_NETBUF, "nwrite(f) np @ %ld, %d left\n", out_offset(tcb), tcb->out_left);
}

void ngets(char* buffer, size_t size, TCB* tcb) {
    TRACE(TRACE_NETBUF, "ngets(s) op @ %ld, ip @ %ld\n", read_offset(tcb), write_offset(tcb));
    char* lf;
    while ((lf = static_cast<char*>(std::memchr(tcb->in_read, '\n', tcb->in_write - tcb->in_read))) ==
           nullptr) {
        size_t remaining = static_cast<size_t>(tcb->in_write - tcb->in_read);
        TRACE(TRACE_NETBUF, "ngets: incomplete line, nremain=%d\n", static_cast<int>(remaining));
        // Over-long lines are the client's fault (400), not the server's.
        if (remaining >= TCB_NETBUF_SIZE - 1) {
            count(CTR_NETIO_ERRORS);
            send_error(400, "Line length exceeded net input buffer size", tcb);
        }
        if (remaining > 0 && tcb->in_read != tcb->in_buf) compact_input(tcb);
        if (remaining == 0) reset_input(tcb);
        TRACE(TRACE_NETBUF, "ngets: ip @ %ld\n", write_offset(tcb));
        TRACE(TRACE_NETIO, "->recv(): sock=%d, iLeft=%d\n", tcb->socket, tcb->in_left);
        size_t wanted = static_cast<size_t>(tcb->in_left - 1);
        size_t n = tcb->head_deadline_ms != 0 ? receive_head(tcb->in_write, wanted, tcb)
                                              : receive(tcb->in_write, wanted, tcb);
        tcb->in_write += n;
        tcb->in_left -= static_cast<int32_t>(n);
        *tcb->in_write = '\0';
        TRACE(TRACE_NETIO, "    %d read, %d left\n", static_cast<int>(n), tcb->in_left);
        TRACE(TRACE_NETBUF, "    ip @ %ld\n", write_offset(tcb));
    }

    size_t line_length = static_cast<size_t>(lf - tcb->in_read) + 1; // with its line feed
    if (line_length > size) {
        count(CTR_NETIO_ERRORS);
        send_error(400, "Line length exceeded caller's buffer size", tcb);
    }
    // Carriage returns are dropped; of two in a row the second is kept.
    char* out = buffer;
    for (const char* p = tcb->in_read; p < lf;) {
        if (*p == '\r' && ++p == lf) break;
        *out++ = *p++;
    }
    *out = '\0';
    tcb->in_read = lf + 1;
    TRACE(TRACE_NETBUF, "ngets(f) op @ %ld, ip @ %ld\n", read_offset(tcb), write_offset(tcb));
}

void nread(void* destination, size_t wanted, TCB* tcb) {
    TRACE(TRACE_NETIO, "nread: nreq=%lu\n", static_cast<unsigned long>(wanted));
    TRACE(TRACE_NETBUF, "nread(s) op @ %ld, ip @ %ld\n", read_offset(tcb), write_offset(tcb));
    char* out = static_cast<char*>(destination);
    size_t copied = take_buffered(wanted, tcb, [&](const char* data, size_t n) {
        TRACE(TRACE_NETBUF, "nread: copy %u already in buffer\n", static_cast<unsigned>(n));
        std::memcpy(out, data, n);
    });
    out += copied;
    wanted -= copied;
    if (wanted == 0) return;

    TRACE(TRACE_NETBUF, "nread(l) op @ %ld, ip @ %ld\n", read_offset(tcb), write_offset(tcb));
    while (wanted > 0) {
        size_t want = std::min<size_t>(wanted, TCB_NETBUF_SIZE);
        TRACE(TRACE_NETIO, "->recv(): sock=%d, tryread=%lu\n", tcb->socket, static_cast<unsigned long>(want));
        // The body goes straight to its destination; the input buffer stays empty.
        size_t n = receive(out, want, tcb);
        out += n;
        wanted -= n;
        TRACE(TRACE_NETIO, "->recv(): sock=%d, nread=%lu, nleft = %lu\n", tcb->socket,
              static_cast<unsigned long>(n), static_cast<unsigned long>(wanted));
    }
}

void nreadf(FILE* file, size_t wanted, TCB* tcb) {
    TRACE(TRACE_NETIO, "nreadf: nreq=%lu\n", static_cast<unsigned long>(wanted));
    TRACE(TRACE_NETBUF, "nreadf(s) op @ %ld, ip @ %ld\n", read_offset(tcb), write_offset(tcb));
    auto write_or_fail = [&](const char* data, size_t n) {
        if (std::fwrite(data, 1, n, file) != n) {
            count(CTR_NETIO_ERRORS);
            server_log("nreadf(): cannot write to content file\n");
            send_error(500, "nreadf(): cannot write to content file", tcb);
        }
    };
    wanted -= take_buffered(wanted, tcb, [&](const char* data, size_t n) {
        TRACE(TRACE_NETBUF, "nreadf: write %u already in buffer\n", static_cast<unsigned>(n));
        write_or_fail(data, n);
    });
    if (wanted == 0) return;

    TRACE(TRACE_NETBUF, "nreadf(l) op @ %ld, ip @ %ld\n", read_offset(tcb), write_offset(tcb));
    while (wanted > 0) {
        size_t want = std::min<size_t>(wanted, TCB_NETBUF_SIZE);
        TRACE(TRACE_NETIO, "->recv(): sock=%d, tryread=%lu\n", tcb->socket, static_cast<unsigned long>(want));
        reset_input(tcb);
        size_t n = receive(tcb->in_buf, want, tcb);
        wanted -= n;
        TRACE(TRACE_NETIO, "->recv(): sock=%d, nread=%lu, nleft = %lu\n", tcb->socket,
              static_cast<unsigned long>(n), static_cast<unsigned long>(wanted));
        write_or_fail(tcb->in_buf, n);
    }
    reset_input(tcb);
}

void hex_dump(const void* data, size_t length, const char* title) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    unsigned n = static_cast<unsigned>(length & 0xffff);
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    server_log("\n%s %s (%u, 0x%04X)\n", clock, title, n, n);
    server_log("-----|-------------------------------------|----------------\n");
    for (unsigned offset = 0; offset < n; offset += 16) {
        char line[96];
        int at = std::snprintf(line, sizeof line, "%04X  ", offset);
        for (unsigned i = 0; i < 16; ++i) {
            if (offset + i < n)
                at += std::snprintf(line + at, sizeof line - at, "%02X", bytes[offset + i]);
            else
                at += std::snprintf(line + at, sizeof line - at, "  ");
            if (i % 4 == 3) line[at++] = ' ';
        }
        line[at++] = ' ';
        line[at++] = ' ';
        for (unsigned i = 0; i < 16 && offset + i < n; ++i) {
            unsigned char c = bytes[offset + i];
            line[at++] = (std::isalnum(c) || std::ispunct(c) || c == ' ') ? static_cast<char>(c) : '.';
        }
        line[at] = '\0';
        server_log("%s\n", line);
    }
    server_log("\n");
}

void* alloc_or_fail(size_t size, TCB* tcb) {
    void* block = std::malloc(size ? size : 1);
    if (block) return block;
    server_log("Out of heap memory (malloc()).\n");
    if (tcb) send_error(500, "Out of heap memory", tcb);
    raise_failure();
}

void* realloc_or_fail(void* block, size_t size, TCB* tcb) {
    void* grown = std::realloc(block, size ? size : 1);
    if (grown) return grown;
    server_log("Out of heap memory (realloc()).\n");
    if (tcb) send_error(500, "Out of heap memory", tcb);
    raise_failure();
}

char* strdup_or_fail(const char* text, TCB* tcb) {
    if (!text) return nullptr;
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(alloc_or_fail(size, tcb));
    std::memcpy(copy, text, size);
    return copy;
}

} // namespace kestrel
