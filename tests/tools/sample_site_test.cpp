// sample_site_test.cpp -- kestrel32 serves the sample site from a server root and registry made by
// make-server-root.sh: the seed data is complete enough for a real server to load and answer.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using tooltest::TempDir;

namespace {

uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(addr.sin_port);
}

int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends one request and reads the reply until the server closes the connection.
std::string fetch(uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return "";
    std::string text = request + " HTTP/1.0\r\n\r\n";
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return "";
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
}

// kestrel32 as a child process in the server root; stopped with SIGTERM (SIGKILL after a bound).
class Server {
  public:
    Server(const std::string& root, const std::string& registry) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(root.c_str()) != 0) _exit(126);
            setenv("PORTICO_REGISTRY", registry.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(KESTREL32, KESTREL32, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

TEST(SampleSite, ServedFromASeededServerRoot) {
    TempDir dir;
    std::string root = dir.file("site"), registry = dir.file("registry.db");
    uint16_t port = free_port();
    auto made = tooltest::run(
        {"/bin/bash", SOURCE_DIR "/scripts/make-server-root.sh", root, registry, std::to_string(port)},
        {{"PORTICO_REG", PORTICO_REG}}, dir);
    ASSERT_EQ(made.code, 0) << made.err;

    Server server(root, registry);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        int fd = connect_to(port);
        if (fd >= 0) {
            close(fd);
            up = true;
        } else {
            ASSERT_TRUE(server.running())
                << tooltest::read_file(root + "/logs/server.log") << tooltest::read_file(root + "/abort.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(up) << "kestrel32 did not listen on port " << port;

    struct Case {
        const char* request;
        const char* status;
        const char* body_part;
    };
    const Case cases[] = {
        {"GET /", "200", "Welcome to Portico"},
        {"GET /serving.html", "200", "How documents are served"},
        {"GET /files/", "200", "What to check before publishing"}, // a listing with its descriptions
        {"GET /~icons/folder.gif", "200", "GIF89a"},
        {"GET /images/portico.gif", "200", "Content-type: image/gif"},
        {"GET /~imagemap/portico?150,60", "200", "How documents are served"}, // the columns, served in place
        {"GET /~imagemap/portico?5,5", "200", "Welcome to Portico"},          // the sky: the default
        {"GET /no-such-page.html", "404", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply = fetch(port, c.request);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.rfind("HTTP/1.0 " + std::string(c.status), 0), 0u) << reply.substr(0, 200);
        EXPECT_NE(reply.find(c.body_part), std::string::npos) << reply.substr(0, 400);
    }
    // The listing leaves out its own heading and description files (its readme may name them in text).
    std::string listing = fetch(port, "GET /files/");
    EXPECT_EQ(listing.find("NAME=\"#descriptions\""), std::string::npos);
    EXPECT_EQ(listing.find("NAME=\"#header.html\""), std::string::npos);
    EXPECT_NE(listing.find("NAME=\"notes.txt\""), std::string::npos);
}

} // namespace
