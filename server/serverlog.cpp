// serverlog.cpp -- the server log stream: start-up and configuration messages, failures of the server
// itself, and the traces selected by TraceFlags.
#include "serverlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "registry.h"

namespace kestrel {

uint32_t trace_flags = 0;

namespace {
std::mutex log_stream_lock; // guards the stream pointer against a re-open; writes lock the FILE itself
FILE* log_stream = nullptr;

std::atomic<bool> telling{false};
std::mutex tell_lock;
std::string last_told; // under tell_lock
} // namespace

bool open_server_log(const char* path, bool append) {
    FILE* f = std::fopen(path, append ? "a" : "w");
    if (!f) return false;
    // Line buffered: every message is on disk when its line ends, so a crash or a kill loses nothing
    // and tests and administrators can read the log while the server runs.
    std::setvbuf(f, nullptr, _IOLBF, 8192);
    std::lock_guard lock(log_stream_lock);
    if (log_stream) std::fclose(log_stream);
    log_stream = f;
    return true;
}

void close_server_log() {
    std::lock_guard lock(log_stream_lock);
    if (log_stream) std::fclose(log_stream);
    log_stream = nullptr;
}

std::string log_safe(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void server_log(const char* format, ...) {
    std::lock_guard lock(log_stream_lock);
    if (!log_stream) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log_stream, format, args);
    va_end(args);
    if (trace_flags != 0) std::fflush(log_stream);
}

void tell_failures_on_stderr(bool on) {
    telling = on;
}

void tell_failure(std::string_view what) {
    if (!telling) return;
    while (!what.empty() && (what.back() == '\n' || what.back() == '\r' || what.back() == ' '))
        what.remove_suffix(1);
    std::string line;
    for (size_t i = 0; i < what.size(); ++i) {
        auto c = static_cast<unsigned char>(what[i]);
        if (c == '\n') {
            // "...\n Error code = 2": one blank between the parts.
            if (!line.empty() && line.back() != ' ') line += ' ';
            while (i + 1 < what.size() && what[i + 1] == ' ')
                ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    std::lock_guard lock(tell_lock);
    if (line == last_told) return;
    last_told = line;
    // A database's URI is shown without its password.
    std::fprintf(stderr, "kestrel32: registry %s: %s\n",
                 portico::registry::printable_location(portico::registry::registry_file_path()).c_str(),
                 line.c_str());
    std::fflush(stderr);
}

} // namespace kestrel
