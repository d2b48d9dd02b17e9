// serverlog.h -- the server log stream and the diagnostic traces selected by TraceFlags.
//
// Before the configuration is loaded the server log is "abort.log" in the current directory; the load
// re-opens it on the configured ServerLog (truncated at start-up, appended to at a re-load). Every
// server_log call is one locked write on the stream, so lines from different threads never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// TraceFlags bits, one per trace area.
enum TraceFlag : uint32_t {
    TRACE_DISPATCH = 0x00000010, // event loop, control messages, start-up and clean-up, re-init, cycling
    TRACE_SERVICE = 0x00000020,  // connection threads: creation, start, exit, priorities, TCB removal
    TRACE_CGI = 0x00000040,      // back-end (CGI) execution; also keeps CGI temporary files
    TRACE_IMAGEMAP = 0x00000080, // image map requests
    TRACE_HTTP = 0x00001000,     // request line, headers, mapping redirects, replies
    TRACE_NETIO = 0x00002000,    // socket options, sends, receives, name look-ups
    TRACE_NETBUF = 0x00004000,   // input and output buffer positions
    TRACE_DUMP = 0x00040000,     // hexadecimal dump of every send
    TRACE_AUTH = 0x00100000,     // Basic authentication
    TRACE_ACCESS = 0x00200000,   // access control
};

// The TraceFlags in force: the configured value while a configuration is loaded, 0 before.
extern uint32_t trace_flags;

inline bool tracing(uint32_t flags) {
    return (trace_flags & flags) != 0;
}

// Formatted write to the server log stream (flushed at once when trace_flags is not 0).
void server_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text that came from a request (or from anything a client can steer), made safe for a line of the
// server log: control bytes become "\xNN", so that no request can end a line or forge the next one.
std::string log_safe(std::string_view text);

// Opens the server log on `path`: truncated, or appended to when `append`. Returns false (and keeps
// the previous stream) when the file cannot be opened.
bool open_server_log(const char* path, bool append);

// Flushes and closes the server log; later server_log calls write nothing.
void close_server_log();

// A desktop program also tells on standard error why it cannot start or has to stop: one line per
// failure, "kestrel32: registry FILE: what is wrong", for the person at the terminal, who does not
// look in abort.log or the server log first. Off until turned on (a service reports through syslog).
void tell_failures_on_stderr(bool on);
// Tells `what` (line ends inside it become blanks, control characters are escaped) when telling is on.
// The same text twice in a row is told once: a message box and the failure it announces say the same.
void tell_failure(std::string_view what);

} // namespace kestrel

// A trace line, written only when one of the bits in `flags` is set in TraceFlags.
#define TRACE(flags, ...)                                                                                    \
    do {                                                                                                     \
        if (::kestrel::tracing(flags)) ::kestrel::server_log(__VA_ARGS__);                                   \
    } while (0)
