// harness.h -- what every server test needs: a throw-away server root and registry, kestrel32 started
// as a real child process on a free loopback port, raw HTTP exchanges, and the logs it wrote.
//
// A TestServer owns a temporary directory holding the server root (htdocs/, logs/, temp/, icons/,
// cgi-bin/, cgi-win/, cgi-dos/, a document or two) and the registry file "registry.db", in which every
// value the server requires is set. Tests change or delete values before start(); the destructor stops
// the server (SIGTERM, then SIGKILL after a bound) and removes the directory, so nothing is left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kestrel::test {

using namespace std::chrono_literals;

// One parsed HTTP response.
struct HttpResponse {
    std::string raw;         // everything received
    std::string status_line; // without its line end; empty for a reply without a status line
    int status = 0;          // 0 when there is no status line (HTTP/0.9 reply or nothing)
    std::vector<std::pair<std::string, std::string>> headers; // in order, value without leading blanks
    std::string body;

    // The first header of that name (case-insensitive), or "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

// Splits a raw reply into status line, headers (lines end in CRLF or LF) and body.
HttpResponse parse_response(std::string raw);

// A client socket connected to 127.0.0.1; closes itself.
class Client {
  public:
    Client() = default;
    explicit Client(uint16_t port, std::chrono::milliseconds timeout = 5s);
    // Connected from another loopback address ("127.0.0.2"), as a second client host would be.
    Client(uint16_t port, const std::string& from_address, std::chrono::milliseconds timeout = 5s);
    ~Client();
    Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view data);
    void shutdown_send();
    // Reads until the peer closes, an error, or `timeout` passes without data.
    std::string read_all(std::chrono::milliseconds timeout = 10s);
    // True when the peer has closed (or reset) the connection within `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout);
    void close();

  private:
    int fd_ = -1;
};

// A port that was free a moment ago, chosen below the kernel's ephemeral range when there is room, and
// never handed to another test program while this one runs.
uint16_t free_port();

// Path of the kestrel32 program under test.
std::string server_binary();

class TestServer {
  public:
    // The server key below HKEY_LOCAL_MACHINE.
    static constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::string& registry_file() const { return registry_file_; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Registry access. `key` is below the server key ("" the server key itself, "Logs", "DocMap",
    // "Access\\Basic"); a key that begins with "HKLM\\" is below HKEY_LOCAL_MACHINE instead.
    void set_string(std::string_view key, std::string_view name, std::string_view value);
    void set_number(std::string_view key, std::string_view name, uint32_t value, uint32_t type = 3);
    void set_value(std::string_view key, std::string_view name, uint32_t type, std::string_view data);
    void delete_value(std::string_view key, std::string_view name);
    void create_key(std::string_view key);
    void delete_key(std::string_view key); // with everything below it
    std::optional<uint32_t> number(std::string_view key, std::string_view name);
    // Raises RevNumber by one, the signal a running server re-loads on.
    void bump_revision();
    // A protected path below Access\\Basic: its Order, its allow and deny lists, and, when `realm` is not
    // empty, that realm's require lines.
    void protect(const std::string& path, uint32_t order, const std::vector<std::string>& allow,
                 const std::vector<std::string>& deny, const std::string& realm = "",
                 const std::vector<std::string>& require = {});

    // Files below the server root.
    void write_file(std::string_view relative, std::string_view contents);
    std::string read_file(std::string_view relative) const; // "" when missing
    bool file_exists(std::string_view relative) const;

    // Starts kestrel32 with `args`, the registry and the server root as working directory. True once
    // the port accepts connections; false when the process ended first (see exit_status()) or did
    // not listen within the time-out.
    bool start(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {},
               std::chrono::milliseconds timeout = 10s);
    // Starts another copy on the same registry and root; returns its exit status (-1 when it did
    // not end within `timeout`; it is then killed).
    int run_second_copy(std::chrono::milliseconds timeout = 10s);

    // Runs the next start on this terminal (a pty slave's path) as its controlling terminal, with
    // standard input and output on it; "" (the default) runs it without a terminal.
    void use_terminal(std::string slave_path) { terminal_ = std::move(slave_path); }

    bool running();
    // Waits for the process to end; its exit status (a signal as 128 + number), or nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::optional<int> exit_status() const { return exit_status_; }
    void signal(int number);
    // SIGTERM, a bounded wait, SIGKILL as a last resort. Returns the exit status.
    int stop(std::chrono::milliseconds grace = 10s);

    // One exchange on a fresh connection: sends `raw`, reads the whole reply.
    std::string exchange(std::string_view raw, std::chrono::milliseconds timeout = 10s);
    HttpResponse get(std::string_view path);
    Client connect() const { return Client(port_); }
    Client connect_from(const std::string& address) const { return Client(port_, address); }

    // The logs (paths as the default registry names them).
    std::string server_log() const { return read_file("logs/server.log"); }
    std::string abort_log() const { return read_file("abort.log"); }
    std::string access_log() const { return read_file("logs/access.log"); }
    std::string error_log() const { return read_file("logs/error.log"); }
    std::string output() const { return read_file("output.txt"); } // the child's stdout and stderr
    // One slot of the counter block in "wwwctrs.dat" (0 when the file is missing or short).
    uint32_t counter(int slot) const;
    // Waits until the file holds `text` `times` times or more; true when it did within `timeout`.
    bool wait_for_text(std::string_view relative, std::string_view text,
                       std::chrono::milliseconds timeout = 10s, int times = 1) const;
    bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = 10s, int times = 1) const {
        return wait_for_text("logs/server.log", text, timeout, times);
    }

  private:
    struct Registry; // the registry file, held open while the fixture lives
    void seed_registry();
    pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);

    std::filesystem::path root_;
    std::string registry_file_;
    std::unique_ptr<Registry> registry_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    std::string terminal_;
};

// Base64 of `text`, as a client writes credentials into an Authorization header.
std::string base64(std::string_view text);

// Occurrences of `needle` in `haystack`.
int count_of(std::string_view haystack, std::string_view needle);

// The title a server shows in its command line ("kestrel32: <title>"), empty when there is none.
std::string process_title(int pid);

} // namespace kestrel::test
