// util.cpp -- small routines shared by the server: dates, URL decoding and escaping, the dot-segment
// cleaner, path joining, wildcard matching, Base64, host names and full URLs.
#include "util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "failure.h"
#include "serverlog.h"

namespace kestrel {

bool dns_enabled = true;

namespace {

constexpr const char* WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Results of the date routines live in per-thread buffers: each call overwrites the thread's last one.
thread_local char http_date_buffer[64];
thread_local char log_date_buffer[64];

std::string local_name; // set once at start-up by find_local_host_name

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that escape_url writes as %xx: the URL delimiters of the original set, plus every control
// character so that no escaped URL can break a header line.
bool needs_escape(unsigned char c) {
    return c == '%' || c == ' ' || c == '?' || c == '+' || c == '&' || c < 0x20 || c == 0x7f;
}

// The RFC 1521 Base64 alphabet; -1 for every other byte ("=" included, so padding ends the text).
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

const char* http_date(time_t t) {
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) {
        t = 0;
        gmtime_r(&t, &tm);
    }
    std::snprintf(http_date_buffer, sizeof http_date_buffer, "%s, %02d-%s-%02d %02d:%02d:%02d GMT",
                  WEEKDAYS[tm.tm_wday], tm.tm_mday, MONTHS[tm.tm_mon], tm.tm_year % 100, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    return http_date_buffer;
}

const char* log_date() {
    tzset(); // TZ changes at each configuration load
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // The zone is the standard-time offset; daylight saving is not reflected.
    long west = timezone; // seconds west of UTC
    char sign = west > 0 ? '-' : '+';
    long minutes = (west < 0 ? -west : west) / 60;
    std::snprintf(log_date_buffer, sizeof log_date_buffer, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld",
                  tm.tm_mday, MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                  minutes / 60, minutes % 60);
    return log_date_buffer;
}

// A "%" not followed by two hexadecimal digits is kept as it is. "%00" is kept too: a decoded zero byte
// would silently cut the text short (and with it, say, the extension a content type is chosen by).
void unescape_url(char* text) {
    char* out = text;
    for (char* in = text; *in; ++in) {
        if (*in == '%') {
            int hi = hex_value(static_cast<unsigned char>(in[1]));
            int lo = hi < 0 ? -1 : hex_value(static_cast<unsigned char>(in[2]));
            if (lo >= 0 && (hi | lo) != 0) {
                *out++ = static_cast<char>(hi * 16 + lo);
                in += 2;
                continue;
            }
        }
        *out++ = *in;
    }
    *out = '\0';
}

void plus_to_space(char* text) {
    for (; *text; ++text)
        if (*text == '+') *text = ' ';
}

void to_forward_slashes(char* text) {
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
}

void escape_url(char* text) {
    size_t length = std::strlen(text);
    if (length >= 1024) {
        server_log("URL too long in escape_url()\n");
        raise_failure();
    }
    size_t extra = 0;
    for (size_t i = 0; i < length; ++i)
        if (needs_escape(static_cast<unsigned char>(text[i]))) extra += 2;
    if (extra == 0) return;
    // Work from the end so that the text can grow in place.
    char* out = text + length + extra;
    *out = '\0';
    for (size_t i = length; i-- > 0;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (needs_escape(c)) {
            static const char digits[] = "0123456789abcdef";
            *--out = digits[c & 0xf];
            *--out = digits[c >> 4];
            *--out = '%';
        } else {
            *--out = static_cast<char>(c);
        }
    }
}

namespace {

// One round of the cleaner: ".." segments with the segment before each, then "." segments and dots
// that end a name. Returns whether anything was removed.
bool clean_dot_segments(char* path) {
    bool changed = false;

    // Pass 1: ".." segments, with the segment before each.
    char* scan = path;
    while ((scan = std::strstr(scan, "..")) != nullptr) {
        size_t at = static_cast<size_t>(scan - path);
        char after = scan[2];
        bool removable = after == '\0' || (after == '/' && (at < 3 || scan[-1] == '/'));
        if (!removable) {
            ++scan;
            continue;
        }
        char* from = scan + 2;
        // Back from three before the second "." to the previous "/", never before the start.
        char* to = (at + 1 >= 3) ? path + (at + 1 - 3) : path;
        while (to > path && *to != '/')
            --to;
        std::memmove(to, from, std::strlen(from) + 1);
        changed = true;
        scan = to;
    }

    // Pass 2: "." segments, and a dot that ends a name.
    char* in = path;
    char* out = path;
    while (*in) {
        while (in[0] == '/' && in[1] == '.' && (in[2] == '/' || in[2] == '\0'))
            in += 2;
        if (in[0] == '.' && (in[1] == '/' || in[1] == '\0')) ++in;
        if (*in == '\0') break;
        *out++ = *in++;
    }
    if (out != in) changed = true;
    *out = '\0';
    return changed;
}

} // namespace

// The second pass can leave a new ".." segment behind ("/b/.../c" loses the dot that ends "..."), so
// the rounds repeat until nothing changes: a cleaned path never holds a ".." segment.
bool normalize_url_path(char* path) {
    bool changed = false;
    while (clean_dot_segments(path))
        changed = true;
    return changed;
}

// The file system takes "a//b" for "a/b"; the access check and the URL maps compare text. Collapsing
// the runs first makes the path they compare the one that is served.
void collapse_slashes(char* path) {
    char* out = path;
    for (const char* in = path; *in; ++in)
        if (*in != '/' || out == path || out[-1] != '/') *out++ = *in;
    *out = '\0';
}

void strip_trailing_slash(char* text) {
    size_t length = std::strlen(text);
    if (length >= 2 && text[length - 1] == '/') text[length - 1] = '\0';
}

void join_path(const char* base, const char* name, char* out) {
    size_t length = std::strlen(base);
    if (out != base) std::memmove(out, base, length);
    if (length > 0 && out[length - 1] != '/') out[length++] = '/';
    std::memmove(out + length, name, std::strlen(name) + 1);
}

void with_trailing_slash(const char* text, char* out) {
    size_t length = std::strlen(text);
    if (out != text) std::memmove(out, text, length);
    if (length == 0 || out[length - 1] != '/') out[length++] = '/';
    out[length] = '\0';
}

void split_word(char* out, char* text, char separator) {
    size_t n = 0;
    while (text[n] && text[n] != separator)
        ++n;
    std::memcpy(out, text, n);
    out[n] = '\0';
    if (separator != '\0' && text[n] == separator) ++n;
    std::memmove(text, text + n, std::strlen(text + n) + 1);
}

void replace_prefix(size_t count, char* text, const char* new_prefix) {
    size_t length = std::strlen(text);
    if (count > length) count = length;
    size_t prefix_length = std::strlen(new_prefix);
    std::memmove(text + prefix_length, text + count, length - count + 1);
    std::memcpy(text, new_prefix, prefix_length);
}

int count_slashes(const char* text) {
    int n = 0;
    for (; *text; ++text)
        if (*text == '/') ++n;
    return n;
}

int wildcard_match(const char* text, const char* pattern) {
    for (; *pattern; ++pattern, ++text) {
        if (*text == '\0' && *pattern != '*') return -1;
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            if (*pattern == '\0') return 0;
            for (; *text; ++text) {
                int result = wildcard_match(text, pattern);
                if (result != 1) return result;
            }
            return -1;
        }
        if (*pattern != '?' && *pattern != *text) return 1;
    }
    return *text == '\0' ? 0 : 1;
}

bool has_wildcards(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

bool is_full_url(const char* text) {
    while (std::isalpha(static_cast<unsigned char>(*text)))
        ++text;
    return std::strncmp(text, "://", 3) == 0;
}

size_t base64_decode(const char* text, char* out, size_t limit) {
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t produced = 0;
    unsigned bits = 0;
    int bit_count = 0;
    for (; produced < limit; ++text) {
        int v = base64_value(static_cast<unsigned char>(*text));
        if (v < 0) break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out[produced++] = static_cast<char>((bits >> bit_count) & 0xff);
        }
    }
    out[produced] = '\0';
    return produced;
}

void find_client_host(TCB* tcb) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    tcb->name_lookup_error = 0;
    if (getpeername(tcb->socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
        server_log("getpeername() failed, code = %d\n", errno);
        tcb->client_host = "Unknown Client (error)";
        return;
    }
    char address[INET6_ADDRSTRLEN] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, address, sizeof address, nullptr, 0,
                NI_NUMERICHOST);
    free(tcb->client_address);
    tcb->client_address = strdup(address);
    tcb->client_host = tcb->client_address ? tcb->client_address : "Unknown Client (error)";

    if (config.dns_rev_lookup == 0 || !dns_enabled) return;
    TRACE(TRACE_NETIO, "Issuing gethostbyaddr(%s)...\n", address);
    char name[NI_MAXHOST];
    int rc =
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), size, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        tcb->name_lookup_error = rc;
        return;
    }
    lower_case(name);
    free(tcb->client_name);
    tcb->client_name = strdup(name);
    if (tcb->client_name) tcb->client_host = tcb->client_name;
}

void find_local_host_name() {
    char name[128] = "";
    if (gethostname(name, sizeof name - 1) != 0) {
        server_log("No local hostname defined. Check your network setup\n");
        name[0] = '\0';
    }
    name[sizeof name - 1] = '\0';

    std::string dns_name;
    if (dns_enabled && name[0]) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* result = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &result) == 0 && result) {
            if (result->ai_canonname) dns_name = result->ai_canonname;
            freeaddrinfo(result);
        }
    }
    if (dns_name.empty()) {
        dns_enabled = false;
        TRACE(TRACE_NETIO, "Network name lookup (DNS) failed for local host.\n");
        TRACE(TRACE_NETIO, "****** Client host name DNS lookups disabled.\n");
    }

    if (!dns_name.empty()) {
        local_name = dns_name;
    } else if (name[0]) {
        local_name = name;
    } else {
        local_name = "localhost (error)";
        server_log("Use Server Setup to set host name manually.\n");
    }
}

const char* local_host_name() {
    return local_name.c_str();
}

void make_full_url(char* out, const char* path, TCB* tcb) {
    const char* server = tcb && tcb->server_name ? tcb->server_name : config.server_name.c_str();
    if (config.port == 80)
        std::snprintf(out, TCB_NETBUF_SIZE, "http://%s%s", server, path);
    else
        std::snprintf(out, TCB_NETBUF_SIZE, "http://%s:%d%s", server, config.port, path);
}

void lower_case(char* text) {
    for (; *text; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

} // namespace kestrel
