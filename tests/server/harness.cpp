// harness.cpp -- the server test harness: temp server root, seeded registry, child process, HTTP.
#include "harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "registry.h"

namespace kestrel::test {

namespace reg = portico::registry;

namespace {

// Compares ASCII text without regard to case, so "content-type" matches "Content-Type". Each byte
// goes through unsigned char first, because std::tolower on a negative char is undefined.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Turns a registry status code into a std::runtime_error that carries `what` and the library's
// error text. A registry step that fails during harness setup therefore stops the test at once
// instead of leaving a half-built registry behind.
void check(int32_t code, std::string_view what) {
    if (code != reg::ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + reg::error_text(code));
}

// Maps a waitpid status to shell conventions: a normal exit gives its code, and death by a signal
// gives 128 plus the signal number (SIGKILL gives 137). Anything else gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// ---- HTTP -------------------------------------------------------------------------------------------

std::string HttpResponse::header(std::string_view name) const {
    // Returns the value of the first header whose name matches, ignoring case. An absent header
    // gives an empty string, so use has_header to tell it apart from a header that is present but
    // empty.
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

bool HttpResponse::has_header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.first, name)) return true;
    return false;
}

// Splits a raw reply into status, headers and body. For example, "HTTP/1.0 503
// Busy\r\nRetry-After: 30\r\n\r\nbusy" gives status 503, one header ("Retry-After", "30") and the
// body "busy". An empty reply, as from a failed connect, does not start with "HTTP/", so it leaves
// status at its default and the body empty.
HttpResponse parse_response(std::string raw) {
    HttpResponse r;
    r.raw = std::move(raw);
    // rfind with position 0 tests only whether raw begins with "HTTP/".
    if (r.raw.rfind("HTTP/", 0) != 0) {
        r.body = r.raw; // an HTTP/0.9 reply is all body
        return r;
    }
    size_t pos = 0;
    // Reads from pos up to the next '\n' and drops one trailing '\r'. When no '\n' is left it
    // takes the rest, moves pos to the end and returns false, which ends the header loop.
    auto next_line = [&](std::string& line) {
        size_t end = r.raw.find('\n', pos);
        if (end == std::string::npos) {
            line = r.raw.substr(pos);
            pos = r.raw.size();
            return false;
        }
        line = r.raw.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        return true;
    };
    next_line(r.status_line);
    size_t space = r.status_line.find(' ');
    // Parses the number after the first space, so "HTTP/1.0 200 OK" gives 200. A status line with
    // no space leaves the default status.
    if (space != std::string::npos) r.status = std::atoi(r.status_line.c_str() + space + 1);
    std::string line;
    // The blank line after the headers ends this loop, and pos then points at the first byte of
    // the body. Lines without a colon are skipped rather than treated as an error.
    while (pos < r.raw.size() && next_line(line) && !line.empty()) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Only the spaces and tabs right after the colon are trimmed. The '\r' was already removed
        // by next_line.
        size_t value = line.find_first_not_of(" \t", colon + 1);
        r.headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    // If the input ran out before a blank line, pos equals the size and the body is empty.
    r.body = r.raw.substr(pos);
    return r;
}

// Encodes with the standard alphabet and '=' padding. "Man" is the 24 bits 0x4D616E, read as the
// groups 19, 22, 5, 46, which gives "TWFu". "Ma" leaves 4 bits after two characters; they are
// shifted left by 2 to make a third character, and one '=' pads the result to "TWE=".
std::string base64(std::string_view text) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            // Only the low `count` bits are still waiting to be emitted. Older bits that are
            // shifted out of the 32-bit word have already been written.
            out += alphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4)
        out += '=';
    return out;
}

// Counts matches that may overlap, because each search resumes one byte after the last match: "aa"
// occurs 3 times in "aaaa". An empty needle gives 0 rather than looping forever.
int count_of(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// ---- Client -----------------------------------------------------------------------------------------

Client::Client(uint16_t port, std::chrono::milliseconds timeout) : Client(port, std::string(), timeout) {}

Client::Client(uint16_t port, const std::string& from_address, std::chrono::milliseconds timeout) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (!from_address.empty() && inet_pton(AF_INET, from_address.c_str(), &from.sin_addr) != 1) return;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (!from_address.empty() && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only a connect that succeeds stores a descriptor. Every failed attempt closes its
        // socket, so no descriptors are left over.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            return;
        }
        ::close(fd);
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
}

Client::~Client() {
    close();
}

// Closes this client's own socket before taking the other's. The other is left at -1, so its
// destructor does not close the socket that was taken.
Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Repeats until every byte is written, because send may accept only part of the data. MSG_NOSIGNAL
// makes a peer that has gone away produce an error here instead of a SIGPIPE that would kill the
// test process. EINTR is retried, and any other failure or a zero-byte write returns false.
bool Client::send(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Half-closes the connection: the server reads end-of-file, but the reply can still be read.
void Client::shutdown_send() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Each wait lasts up to `timeout`. The call returns when the peer closes, on an error, or after
// `timeout` passes with no new data, so a server that keeps sending can make it take longer than
// `timeout` in total.
std::string Client::read_all(std::chrono::milliseconds timeout) {
    std::string out;
    char buffer[16384];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready <= 0) break;
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Returns true on end-of-file or a hard error such as ECONNRESET. Any data that arrives in the
// meantime is read and thrown away, so the wait can go on past it.
bool Client::wait_closed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // Waits at least 1 ms, so that a remainder rounded down to 0 does not turn poll into a
        // tight loop near the deadline.
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

// Can be called more than once; after the first call it does nothing.
void Client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Test programs run side by side (ctest -j) each pick ports at random; without a reservation two of
// them may pick the same free port, and the one that binds second fails to start. A port is reserved
// by an exclusive lock on a file named after it, held until this process ends.
bool reserve_port(uint16_t port) {
    // The locked descriptors are never closed, so each reservation lasts until this process exits.
    // Locks held by other processes hold their ports the same way.
    static std::vector<int> held;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/portico-test-ports";
    ::mkdir(dir.c_str(), 01777);
    int fd = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true; // no place for locks: go without
    // LOCK_NB makes a port that is already locked fail at once, and the caller then picks another
    // port. Each reservation opens the file anew, so a port reserved earlier by this process is
    // refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held.push_back(fd);
    return true;
}

// True when nothing holds `port` on any local address.
bool port_is_free(uint16_t port) {
    // A bind to INADDR_ANY fails if any local address already holds the port. The probe socket is
    // closed again at once, and failing to create a socket counts as "not free".
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

} // namespace

// Picks a random port from 10000 up to one below the kernel's ephemeral range. With the usual
// range "32768 60999", that means a port in 10000..32767. A port is used only if it is free right
// now and its lock file can be reserved, with at most 200 tries.
uint16_t free_port() {
    // Below the ephemeral range, so that no client socket of a test running beside this one is ever
    // given the port as its local end between this check and the server's bind.
    unsigned low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    // If the ephemeral range starts at or below 10001, last is 0 and the random search is skipped.
    unsigned first = 10000, last = low > 10001 ? low - 1 : 0;
    if (last > first) {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<unsigned> any(first, last);
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto port = static_cast<uint16_t>(any(pick));
            if (port_is_free(port) && reserve_port(port)) return port;
        }
    }
    // No room below the ephemeral range: let the kernel choose.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// The KESTREL32 environment variable takes precedence over the build-time path. The last fallback
// is relative to the current working directory.
std::string server_binary() {
    if (const char* path = std::getenv("KESTREL32")) return path;
#ifdef KESTREL_BINARY
    return KESTREL_BINARY;
#else
    return "build/bin/kestrel32";
#endif
}

// ---- TestServer -------------------------------------------------------------------------------------

struct TestServer::Registry {
    // Holds the open root key of this server's registry file. Every set, query and delete in the
    // harness goes through this key.
    reg::Key root;
};

// Order matters here. root_ and port_ must be set before seed_registry, which writes them into
// ServerRoot, TempDir and TCP Port, and the registry file must be open before any value is set.
TestServer::TestServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the pattern in place, so `pattern` then names the new
    // directory.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    registry_file_ = (root_ / "registry.db").string();
    registry_ = std::make_unique<Registry>();
    check(reg::open_registry_file(registry_file_, registry_->root), "open registry file");
    for (const char* dir : {"htdocs", "htdocs/sub", "logs", "temp", "icons", "cgi-bin", "cgi-win", "cgi-dos"})
        std::filesystem::create_directories(root_ / dir);
    write_file("htdocs/index.html", "<HTML><HEAD><TITLE>Home</TITLE></HEAD><BODY>Welcome</BODY></HTML>\n");
    write_file("htdocs/hello.txt", "Hello, world.\n");
    write_file("htdocs/sub/page.html", "<HTML><BODY>Sub page</BODY></HTML>\n");
    write_file("icons/blank.gif", "GIF89a");
    port_ = free_port();
    seed_registry();
}

// A server still running gets SIGTERM and 5 seconds before it is killed. The error_code overload
// keeps remove_all from throwing out of the destructor.
TestServer::~TestServer() {
    if (pid_ > 0) stop(5s);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Every seed value is written inside one write_together call. A test that changes a value
// afterwards writes over the seeded one.
void TestServer::seed_registry() {
    // One transaction: one sync for the whole seed rather than one per value.
    check(reg::write_together(registry_->root,
                              [&]() -> int32_t {
                                  const std::string root = root_.string();
                                  set_number("", "ServiceMode", 0);
                                  set_string("", "ServerRoot", root);
                                  set_string("", "TempDir", root + "/temp");
                                  set_string("", "ServerAdmin", "webmaster@localhost");
                                  set_string("", "ServerName", "localhost");
                                  set_string("", "LoadLibrary", "");
                                  // TCP Port is the only value here that passes its type
                                  // explicitly; every other set_number uses the declared default
                                  // type.
                                  set_number("", "TCP Port", port_, reg::REG_DWORD);
                                  set_number("", "SendTimeout", 30);
                                  set_number("", "RecvTimeout", 30);
                                  set_number("", "MaxConnects", 16);
                                  set_number("", "RevNumber", 1);

                                  set_string("Logs", "LogDir", "logs");
                                  set_string("Logs", "ServerLog", "server.log");
                                  set_string("Logs", "ErrorLog", "error.log");
                                  set_string("Logs", "TransferLog", "access.log");
                                  set_number("Logs", "LogKeepCycles", 30);
                                  set_number("Logs", "TraceFlags", 0);
                                  set_number("Logs", "DNSRevLookup", 0);
                                  set_string("Logs", "ExtLogDLL", "");
                                  set_string("Logs", "ExtLogEntry", "");

                                  set_string("Access\\Basic", "DefaultRealm", "Default");
                                  set_string("Authentication", "ExtAuthDLL", "");
                                  set_string("Authentication", "ExtAuthEntry", "");
                                  create_key("Authentication\\Basic");

                                  set_string("CGI", "ConsExecName", "/bin/sh");
                                  set_string("CGI", "ConsExecOption", "");
                                  set_string("CGI", "ConsExecOptionDebug", "-x");
                                  set_string("CGI", "ConsInitTemplate", "~s ~x ~j  > ~o");
                                  set_string("CGI", "ConsExecTemplate", "~p ~a");
                                  set_string("CGI", "ConsQuietCmd", "#!/bin/sh");
                                  set_string("CGI", "WinExecTemplate", "~p ~v ~i ~o ~a");
                                  set_string("CGI", "ShellExecName", "/bin/sh");
                                  set_string("CGI", "ShellExecTemplate", "~s ~p ~a");
                                  set_number("CGI", "OldDosShell", 0);
                                  set_number("CGI", "NCSAExtraHeaders", 0);

                                  create_key("MultiHome\\URLPrefix");
                                  create_key("MultiHome\\HostName");

                                  set_string("DirIndex", "IconDir", "icons");
                                  set_string("DirIndex", "ReadmeName", "README");
                                  set_string("DirIndex", "HeadingName", "HEADER");
                                  set_string("DirIndex", "DescriptionName", "descript.ion");
                                  set_string("DirIndex", "IndexDoc", "index.html");
                                  set_string("DirIndex", "DefaultIcon", "unknown.gif");
                                  set_string("DirIndex", "BlankIcon", "blank.gif");
                                  set_string("DirIndex", "SubDirIcon", "folder.gif");
                                  set_string("DirIndex", "ParDirIcon", "back.gif");
                                  set_number("DirIndex", "EnableIndexing", 1);
                                  set_number("DirIndex", "FancyIndexing", 1);
                                  set_number("DirIndex", "IconsAreLinks", 0);
                                  set_number("DirIndex", "ExtractHTML", 1);
                                  set_number("DirIndex", "DisplayContentType", 1);
                                  set_string("DirIndex\\IconMap", "text/*", "text.gif");
                                  set_string("DirIndex\\IconMap", "image/*", "image.gif");
                                  set_string("DirIndex\\Ignore", "0001", ".*");

                                  set_string("DocMap", "/", "htdocs");
                                  create_key("RedirMap");
                                  set_string("ConsExeMap", "/cgi-dos/", "cgi-dos");
                                  set_string("WinExeMap", "/cgi-win/", "cgi-win");
                                  set_string("ShellExeMap", "/cgi-bin/", "cgi-bin");

                                  set_string("TypeMap", "", "text/plain");
                                  set_string("TypeMap", ".html", "text/html");
                                  set_string("TypeMap", ".htm", "text/html");
                                  set_string("TypeMap", ".txt", "text/plain");
                                  set_string("TypeMap", ".gif", "image/gif");
                                  set_string("TypeMap", ".jpg", "image/jpeg");
                                  set_string("TypeMap", ".css", "text/css");
                                  return reg::ERROR_SUCCESS;
                              }),
          "seed the registry");
}

namespace {

// The full path of a key named as TestServer's registry calls name them.
std::string full_key_path(std::string_view key) {
    // "HKLM\\" followed by a path names that path itself. Any other name is relative to
    // SERVER_KEY: "" gives SERVER_KEY, and "Logs" gives SERVER_KEY + "\\Logs".
    if (key.rfind("HKLM\\", 0) == 0) return std::string(key.substr(5));
    std::string path = TestServer::SERVER_KEY;
    if (!key.empty()) path += "\\" + std::string(key);
    return path;
}

// With `create` set, missing keys along the path are created. Without it, a missing key makes
// check throw.
reg::Key open_test_key(const reg::Key& root, std::string_view key, bool create) {
    std::string path = full_key_path(key);
    reg::Key out;
    check(create ? reg::create_key(root, path, out) : reg::open_key(root, path, out), "open key " + path);
    return out;
}

} // namespace

void TestServer::set_string(std::string_view key, std::string_view name, std::string_view value) {
    check(reg::set_string(open_test_key(registry_->root, key, true), name, value), "set string");
}

void TestServer::set_number(std::string_view key, std::string_view name, uint32_t value, uint32_t type) {
    check(reg::set_number(open_test_key(registry_->root, key, true), name, value, type), "set number");
}

void TestServer::set_value(std::string_view key, std::string_view name, uint32_t type,
                           std::string_view data) {
    check(reg::set_value(open_test_key(registry_->root, key, true), name, type, data), "set value");
}

// Opens the key without creating it, so deleting from a key that does not exist throws.
void TestServer::delete_value(std::string_view key, std::string_view name) {
    check(reg::delete_value(open_test_key(registry_->root, key, false), name), "delete value");
}

void TestServer::create_key(std::string_view key) {
    open_test_key(registry_->root, key, true);
}

// Deletes the key together with every subkey and value under it.
void TestServer::delete_key(std::string_view key) {
    std::string path = full_key_path(key);
    check(reg::delete_tree(registry_->root, path), "delete key " + path);
}

// Gives nullopt when the value is missing or cannot be read as a number. The key is opened with
// create set, so asking about a missing key creates it.
std::optional<uint32_t> TestServer::number(std::string_view key, std::string_view name) {
    uint32_t value = 0;
    if (reg::query_number(open_test_key(registry_->root, key, true), name, value) != reg::ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// A missing RevNumber counts as 0, so the first bump writes 1. The tests in this suite raise it to
// make a running server re-load.
void TestServer::bump_revision() {
    set_number("", "RevNumber", number("", "RevNumber").value_or(0) + 1);
}

// Writes one access rule under Access\Basic\<path>: an Order number, plus *allow and *deny subkeys
// whose values are named 0001, 0002 and so on, in list order. Both subkeys are created even when
// their lists are empty. With an empty realm, no realm key is written and `require` is ignored.
void TestServer::protect(const std::string& path, uint32_t order, const std::vector<std::string>& allow,
                         const std::vector<std::string>& deny, const std::string& realm,
                         const std::vector<std::string>& require) {
    std::string key = "Access\\Basic\\" + path;
    set_number(key, "Order", order);
    create_key(key + "\\*allow");
    create_key(key + "\\*deny");
    auto numbered = [](size_t i) {
        char name[16];
        // Index 0 gives "0001"; a tenth entry gives "0010".
        std::snprintf(name, sizeof name, "%04zu", i + 1);
        return std::string(name);
    };
    for (size_t i = 0; i < allow.size(); i++)
        set_string(key + "\\*allow", numbered(i), allow[i]);
    for (size_t i = 0; i < deny.size(); i++)
        set_string(key + "\\*deny", numbered(i), deny[i]);
    if (realm.empty()) return;
    create_key(key + "\\" + realm);
    for (size_t i = 0; i < require.size(); i++)
        set_string(key + "\\" + realm, numbered(i), require[i]);
}

// Creates any missing parent directories and replaces an existing file. Binary mode writes the
// bytes exactly as given.
void TestServer::write_file(std::string_view relative, std::string_view contents) {
    auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A missing or unreadable file reads as an empty string, the same as an empty file.
std::string TestServer::read_file(std::string_view relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads counter `slot` as 4 little-endian bytes at offset slot*4 of wwwctrs.dat. For slot 2, bytes
// 8..11 of 01 00 00 00 give 1. A negative slot, a missing file or a file too short for the slot
// gives 0.
uint32_t TestServer::counter(int slot) const {
    std::string block = read_file("wwwctrs.dat");
    size_t at = static_cast<size_t>(slot) * 4;
    if (slot < 0 || block.size() < at + 4) return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(block[at + i])) << (8 * i);
    return value;
}

bool TestServer::file_exists(std::string_view relative) const {
    return std::filesystem::exists(root_ / relative);
}

// Forks and execs the server with `args` after the binary path, which becomes argv[0]. It returns
// the child's pid to the parent. The argv pointers point into `words`, which stays alive until
// execv in the child.
pid_t TestServer::spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::string binary = server_binary();
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string output = (root_ / "output.txt").string();

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;

    // Child: a session of its own, so there is no controlling terminal (a question is answered No)
    // and the test's terminal signals never reach it.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the parent's signal mask and handlers. Clearing the mask and restoring
    // the defaults lets SIGTERM from stop() end the server in the usual way.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE})
        std::signal(s, SIG_DFL);
    // Relative paths in the seeded registry, such as "logs" and "htdocs", resolve against the
    // server root because the child runs there. If chdir fails, the child exits with 126.
    if (chdir(root_.c_str()) != 0) _exit(126);
    if (!terminal_.empty()) {
        // Opened by a session leader without one, the terminal becomes the controlling terminal.
        int tty = open(terminal_.c_str(), O_RDWR);
        if (tty < 0) _exit(126);
        // With a terminal, stdin and stdout go to it and only stderr goes to output.txt. Without
        // one, stdin reads /dev/null and both stdout and stderr are appended to output.txt.
        dup2(tty, 0);
        dup2(tty, 1);
    } else {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0) _exit(126);
        dup2(in, 0);
    }
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0) _exit(126);
    if (terminal_.empty()) dup2(out, 1);
    dup2(out, 2);
    // PORTICO_REGISTRY defaults to this server's registry file. The `env` entries are set after
    // it, so a test can point the server at another registry, as the database tests do.
    setenv("PORTICO_REGISTRY", registry_file_.c_str(), 1);
    // Removes the systemd notification socket variable, so the child does not inherit one from the
    // test's environment.
    unsetenv("NOTIFY_SOCKET");
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    execv(binary.c_str(), argv.data());
    // Reached only if execv fails. The exit code 127 follows the shell convention, and _exit skips
    // the atexit handlers and stdio buffers the child copied from the test process.
    _exit(127);
}

// Returns true once the server holds its port. It returns false if the child exits first, with the
// exit code then kept in exit_status_, or if the timeout passes first. Any previous child is
// stopped before the new one starts.
bool TestServer::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       std::chrono::milliseconds timeout) {
    if (pid_ > 0) stop();
    exit_status_.reset();
    pid_ = spawn(args, env);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_exit(0ms)) return false;
        // The port is taken once the server has bound it; probing by bind leaves no connection behind
        // in the server's logs. Connects right after may still meet the moment before listen(), so
        // Client retries them.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only EADDRINUSE counts as "taken". Any other bind failure just leads to another try 20
        // ms later.
        bool taken =
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
        ::close(fd);
        if (taken) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The second copy is not stored in pid_, so stop() and running() still act on the first server.
// The call returns the copy's decoded exit status, or -1 after killing and reaping a copy that is
// still running at the deadline.
int TestServer::run_second_copy(std::chrono::milliseconds timeout) {
    pid_t pid = spawn({}, {});
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return decode_status(status);
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Reaps the child if it has exited, which also records its exit status for exit_status().
bool TestServer::running() {
    return pid_ > 0 && !wait_exit(0ms);
}

// A zero timeout checks exactly once. After the child is reaped, pid_ becomes -1 and later calls
// return the stored status. If no child was ever reaped, the result is nullopt.
std::optional<int> TestServer::wait_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exit_status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exit_status_ = decode_status(status);
            pid_ = -1;
            return exit_status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// Does nothing when no child is running.
void TestServer::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

// Sends SIGTERM and waits `grace` for the child to exit. If it is still running, SIGKILL follows,
// which decode_status reports as 137. Calling stop with no child running returns the last recorded
// status, or -1 if there is none.
int TestServer::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return exit_status_.value_or(-1);
    kill(pid_, SIGTERM);
    if (auto status = wait_exit(grace)) return *status;
    kill(pid_, SIGKILL);
    // The server runs its CGI children in process groups of their own; a killed server cannot end
    // them, so the harness does not try either: tests that start children check for them themselves.
    return wait_exit(10s).value_or(-1);
}

// Uses one new connection per call. If the connection fails, the result is an empty string, which
// parse_response turns into a response with the default status and no body.
std::string TestServer::exchange(std::string_view raw, std::chrono::milliseconds timeout) {
    Client client(port_);
    if (!client.connected()) return {};
    client.send(raw);
    return client.read_all(timeout);
}

// HTTP/1.0 without keep-alive has the server close the connection after its reply, which is what
// ends read_all.
HttpResponse TestServer::get(std::string_view path) {
    return parse_response(exchange("GET " + std::string(path) + " HTTP/1.0\r\n\r\n"));
}

// Re-reads the file every 20 ms until `text` occurs at least `times` times, so a test can wait for
// the nth copy of a log line. The file is read once more before the deadline is checked, so even a
// zero timeout looks at it once.
bool TestServer::wait_for_text(std::string_view relative, std::string_view text,
                               std::chrono::milliseconds timeout, int times) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (count_of(read_file(relative), text) >= times) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string process_title(int pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text;
    // The first NUL-terminated field of /proc/<pid>/cmdline is argv[0] as the process currently
    // shows it.
    std::getline(cmdline, text, '\0');
    auto colon = text.find(": ");
    // Returns what follows the first ": ", so "name: busy" gives "busy". A title without ": ", or
    // a process whose cmdline cannot be read, gives an empty string.
    return colon == std::string::npos ? std::string() : text.substr(colon + 2);
}

} // namespace kestrel::test
