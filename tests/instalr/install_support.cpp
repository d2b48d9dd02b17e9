// install_support.cpp -- helpers of the setup program's tests.
#include "install_support.h"

#include "registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace reg = portico::registry;

namespace instalrtest {

// The TempDir is created on the first call and kept in a function static, so `cmake --install`
// runs at most once per test program; every later call returns the same tree path. The directory
// is freed through atexit so that its destructor runs when the program ends.
const std::string& staged_tree() {
    static tooltest::TempDir* dir = nullptr;
    static std::string tree;
    if (!dir) {
        dir = new tooltest::TempDir; // lives as long as the test program
        tree = dir->file("stage");
        auto r = tooltest::run({CMAKE_COMMAND, "--install", PORTICO_BUILD_DIR, "--prefix", tree}, {}, *dir);
        if (r.code != 0) throw std::runtime_error("cmake --install failed: " + r.err);
        std::atexit([] { delete dir; });
    }
    return tree;
}

std::string staged_instalr() {
    return staged_tree() + "/admin/instalr";
}

uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0 from the zero-initialisation, so bind asks the kernel to pick a free port,
    // and getsockname then reads that port back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The port is tried every 100 ms until the deadline, with a fresh socket for each attempt. Once a
// connect succeeds, the request is sent, the socket is read until EOF, and the response is
// returned whatever it holds.
std::string http_get(uint16_t port, const std::string& path, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
            (void)!::write(fd, request.data(), request.size());
            std::string response;
            char buf[4096];
            ssize_t n;
            // The loop relies on an HTTP/1.0 server closing the connection after its response,
            // because nothing else ends it.
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                response.append(buf, static_cast<size_t>(n));
            ::close(fd);
            return response;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

int started_pid(const std::string& output) {
    std::smatch m;
    // Only the first match counts, and group 1 holds just the digits; for "The web server runs
    // (process 4321)." the result is 4321.
    if (std::regex_search(output, m, std::regex("The web server runs \\(process ([0-9]+)\\)")))
        return std::stoi(m[1]);
    return 0;
}

namespace {

// Whether the process still runs: it exists and is no zombie waiting for a parent that does not reap.
bool alive(int pid) {
    std::string stat = tooltest::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter sits two characters after the last ')' in the stat text. Searching from the
    // end keeps a ')' inside the command name from misplacing it. A text with no ')' counts as not
    // alive.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace

void stop_server(int pid) {
    // kill with 0 or a negative pid would signal whole process groups, so those values return at
    // once.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // There are at most 600 polls of 100 ms, so this returns after about a minute even if the
    // process has not gone.
    for (int i = 0; i < 600 && alive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

namespace {

reg::Key open_root(const std::string& registry) {
    reg::Key root;
    if (reg::open_registry_file(registry, root) != reg::ERROR_SUCCESS)
        throw std::runtime_error("cannot open " + registry);
    return root;
}

} // namespace

std::string value(const std::string& registry, const std::string& key_path, const std::string& name) {
    reg::Key root = open_root(registry), key;
    if (reg::open_key(root, key_path, key) != reg::ERROR_SUCCESS) return "<missing>";
    uint32_t type = 0;
    std::string data;
    if (reg::query_value(key, name, type, data) != reg::ERROR_SUCCESS) return "<missing>";
    // Strings are returned as stored, and any other type is read as a number. A stored number 8080
    // gives "8080", and a value that is neither gives "<odd>".
    if (type == reg::REG_SZ) return data;
    uint32_t number = 0;
    if (reg::query_number(key, name, number) != reg::ERROR_SUCCESS) return "<odd>";
    return std::to_string(number);
}

bool key_exists(const std::string& registry, const std::string& key_path) {
    reg::Key root = open_root(registry), key;
    return reg::open_key(root, key_path, key) == reg::ERROR_SUCCESS;
}

void set_string(const std::string& registry, const std::string& key_path, const std::string& name,
                const std::string& text) {
    reg::Key root = open_root(registry), key;
    // Thanks to the short-circuit, no value is written when create_key fails. Both failures throw
    // with the value's name.
    if (reg::create_key(root, key_path, key) != reg::ERROR_SUCCESS || reg::set_string(key, name, text) != 0)
        throw std::runtime_error("cannot set " + name);
}

void set_number(const std::string& registry, const std::string& key_path, const std::string& name,
                uint32_t n) {
    reg::Key root = open_root(registry), key;
    if (reg::create_key(root, key_path, key) != reg::ERROR_SUCCESS || reg::set_number(key, name, n) != 0)
        throw std::runtime_error("cannot set " + name);
}

} // namespace instalrtest
