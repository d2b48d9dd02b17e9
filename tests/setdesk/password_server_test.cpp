// password_server_test.cpp -- what portico-admin writes, as a real kestrel32 sees it: a path protected
// while the server runs takes effect through RevNumber, and a user's password set and changed from the
// shell is the one the server accepts.
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kestrel::test::base64;
using kestrel::test::HttpResponse;
using kestrel::test::TestServer;
using namespace std::chrono_literals;

int status_of(TestServer& server, const std::string& path, const std::string& credentials = "") {
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    if (!credentials.empty()) request += "Authorization: Basic " + base64(credentials) + "\r\n";
    return kestrel::test::parse_response(server.exchange(request + "\r\n")).status;
}

// Runs portico-admin on the server's registry with `input` on standard input; its exit code.
int admin(const TestServer& server, const std::vector<std::string>& args, const std::string& input = "") {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("PORTICO_REGISTRY", server.registry_file().c_str(), 1);
        dup2(pipe_fds[0], 0);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv{const_cast<char*>(PORTICO_ADMIN)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PORTICO_ADMIN, argv.data());
        _exit(127);
    }
    close(pipe_fds[0]);
    ssize_t ignored = write(pipe_fds[1], input.data(), input.size());
    (void)ignored;
    close(pipe_fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until `path` answers `status` (the server re-loads its protected paths a few seconds after
// RevNumber grows, once no connection is active).
bool wait_for_status(TestServer& server, const std::string& path, int status) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (status_of(server, path) == status) return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

TEST(PasswordServerTest, PathsAndPasswordsFromPorticoAdminReachTheServer) {
    TestServer server;
    server.write_file("htdocs/private/a.html", "<p>private</p>\n");
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();
    EXPECT_EQ(status_of(server, "/private/a.html"), 200);

    ASSERT_EQ(admin(server, {"realm", "add", "Staff"}), 0);
    ASSERT_EQ(admin(server, {"user", "add", "Staff", "ann", "--password-stdin"}, "first\n"), 0);
    ASSERT_EQ(admin(server, {"path", "add", "/private", "Staff"}), 0);
    ASSERT_EQ(admin(server, {"require", "add", "/private", "user", "ann"}), 0);
    ASSERT_TRUE(wait_for_status(server, "/private/a.html", 401)) << server.server_log();

    EXPECT_EQ(status_of(server, "/private/a.html", "ann:wrong"), 401);
    EXPECT_EQ(status_of(server, "/private/a.html", "ann:first"), 200);

    ASSERT_EQ(admin(server, {"user", "passwd", "Staff", "ann", "--password-stdin"}, "second\n"), 0);
    EXPECT_EQ(status_of(server, "/private/a.html", "ann:first"), 401);
    EXPECT_EQ(status_of(server, "/private/a.html", "ann:second"), 200);

    // A user added while the server runs is known at once: users are read on every request.
    ASSERT_EQ(admin(server, {"user", "add", "Staff", "bob", "--password-stdin"}, "bobs\n"), 0);
    EXPECT_EQ(status_of(server, "/private/a.html", "bob:bobs"), 401);
    ASSERT_EQ(admin(server, {"require", "add", "/private", "group", "Users"}), 0);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (status_of(server, "/private/a.html", "bob:bobs") != 200 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(250ms);
    EXPECT_EQ(status_of(server, "/private/a.html", "bob:bobs"), 200);

    // "valid-user" admits every user of the realm who gives the right password.
    server.write_file("htdocs/members/m.html", "<p>members</p>\n");
    ASSERT_EQ(admin(server, {"path", "add", "/members", "Staff"}), 0);
    ASSERT_EQ(admin(server, {"require", "add", "/members", "valid-user"}), 0);
    ASSERT_TRUE(wait_for_status(server, "/members/m.html", 401)) << server.server_log();
    EXPECT_EQ(status_of(server, "/members/m.html", "bob:bobs"), 200);
    EXPECT_EQ(status_of(server, "/members/m.html", "ann:second"), 200);
    EXPECT_EQ(status_of(server, "/members/m.html", "ann:first"), 401);
    EXPECT_EQ(status_of(server, "/members/m.html", "zed:bobs"), 401);
}

} // namespace
