// eventloop_test.cpp -- the dispatcher and the event loop inside the test process, with a real registry
// file and real sockets. A client that has sent only part of its request holds its connection (and
// its admission slot) open until it sends the rest.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

#include "config.h"
#include "control.h"
#include "harness.h"
#include "listener.h"
#include "process.h"

using namespace kestrel::test;

namespace {

class InProcessServer : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PORTICO_REGISTRY", server.registry_file().c_str(), 1);
        server.set_number("", "MaxConnects", 1);
        server.set_number("", "RecvTimeout", 60);
        server.set_number("Logs", "TraceFlags", 0x10);
        kestrel::shutdown_flag = false;
        kestrel::main_queue().clear();
    }

    void start_dispatcher() {
        ASSERT_NO_THROW(kestrel::load_configuration());
        kestrel::remember_revision(kestrel::config.rev_number);
        ASSERT_EQ(pthread_create(&dispatcher, nullptr, kestrel::dispatcher_main, nullptr), 0);
        dispatcher_running = true;
        for (int i = 0; i < 500 && kestrel::listening_port() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(kestrel::listening_port(), server.port());
    }

    void TearDown() override {
        if (loop.joinable()) {
            kestrel::post_control_message(kestrel::WM_QUIT);
            loop.join();
        }
        if (dispatcher_running) {
            kestrel::shutdown_flag = true;
            kestrel::wake_dispatcher();
            pthread_join(dispatcher, nullptr);
        }
        kestrel::kill_all_connections();
        kestrel::unload_configuration();
        unsetenv("PORTICO_REGISTRY");
    }

    static bool wait_for_active(int count) {
        for (int i = 0; i < 500; ++i) {
            if (kestrel::active_connections() == count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A connection whose request is not complete yet: it stays active until release().
    Client hold() {
        Client client = server.connect();
        EXPECT_TRUE(client.connected());
        client.send("GET / HTTP/1.0\r\n");
        EXPECT_TRUE(wait_for_active(1));
        return client;
    }

    static void release(Client& client) {
        client.send("\r\n");
        EXPECT_TRUE(client.wait_closed(5s));
    }

    // The server's listening socket among this process's descriptors; -1 while there is none.
    int listening_socket() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = std::atoi(entry.path().filename().c_str());
            int listening = 0;
            socklen_t size = sizeof listening;
            if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
            sockaddr_in address{};
            socklen_t length = sizeof address;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                ntohs(address.sin_port) == server.port())
                return fd;
        }
        return -1;
    }

    // Makes accept() fail on the current listening socket, as a broken socket would.
    void break_listening_socket() {
        int fd = -1;
        for (int i = 0; i < 500 && (fd = listening_socket()) < 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(fd, 0) << "no listening socket";
        ASSERT_EQ(shutdown(fd, SHUT_RD), 0);
    }

    TestServer server;
    pthread_t dispatcher{};
    bool dispatcher_running = false;
    std::thread loop;
};

} // namespace

TEST_F(InProcessServer, MaxConnectsRefusesUntilTheConnectionEnds) {
    start_dispatcher();
    Client held = hold();
    EXPECT_EQ(kestrel::active_connections(), 1);

    for (int i = 0; i < 3; ++i) {
        HttpResponse refused = server.get("/");
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.header("Retry-After"), "30");
        EXPECT_NE(refused.body.find("This server is too busy right now."), std::string::npos) << refused.raw;
    }

    release(held);
    ASSERT_TRUE(wait_for_active(0));
    EXPECT_EQ(server.get("/").status, 200) << "admitted again once the slot was free";
    ASSERT_TRUE(wait_for_active(0));
}

// RevNumber grows while a connection is active: the re-load waits, then runs exactly once when the
// last connection's record is removed.
TEST_F(InProcessServer, ReinitialisationWaitsForTheLastConnection) {
    start_dispatcher();
    Client held = hold();
    server.set_string("", "ServerAdmin", "admin@example.org");
    server.bump_revision();
    loop = std::thread(kestrel::event_loop);

    ASSERT_TRUE(server.wait_for_log("==> CTL_NEED_INIT: 1 threads active\nServer busy, ignoring...\n", 15s))
        << server.server_log();
    EXPECT_EQ(count_of(server.server_log(), "Server Configuration Updated"), 0);
    EXPECT_EQ(kestrel::config.server_admin, "webmaster@localhost");

    release(held);
    ASSERT_TRUE(server.wait_for_log("Server Configuration Updated", 10s)) << server.server_log();
    kestrel::post_control_message(kestrel::WM_QUIT);
    loop.join();
    EXPECT_EQ(kestrel::config.server_admin, "admin@example.org");
    std::string log = server.server_log();
    EXPECT_EQ(count_of(log, "**Reinitializing server now...\n"), 1) << log;
    EXPECT_EQ(kestrel::active_connections(), 0);
}

// Log cycling and counter zeroing asked for while a connection is active wait for it, then run once;
// a cycle message without valid bits is reported and does not cancel the one waiting.
TEST_F(InProcessServer, CyclingAndZeroingWaitForTheLastConnection) {
    start_dispatcher();
    Client held = hold();
    loop = std::thread(kestrel::event_loop);
    kestrel::post_control_message(kestrel::CTL_CYCLE_LOGS, 1);
    kestrel::post_control_message(kestrel::CTL_ZERO_STATS);
    kestrel::post_control_message(kestrel::CTL_CYCLE_LOGS, 4);
    ASSERT_TRUE(server.wait_for_log("No valid bits in logfile cycle message.\n", 5s)) << server.server_log();
    std::string busy = server.server_log();
    EXPECT_NE(busy.find("==> CTL_CYCLE_LOGS: Mask = 0001\nServer busy, ignoring...\n"), std::string::npos)
        << busy;
    EXPECT_NE(busy.find("==> CTL_ZERO_STATS\nServer busy, ignoring...\n"), std::string::npos) << busy;

    release(held);
    ASSERT_TRUE(server.wait_for_log("==> CTL_ZERO_STATS\n", 5s, 2)) << server.server_log();
    ASSERT_TRUE(server.wait_for_log("==> CTL_CYCLE_LOGS: Mask = 0001\n", 5s, 2)) << server.server_log();
    kestrel::post_control_message(kestrel::WM_QUIT);
    loop.join();
    std::string log = server.server_log();
    EXPECT_EQ(count_of(log, "Server busy, ignoring...\n"), 2) << log;
    EXPECT_EQ(count_of(log, "==> CTL_CYCLE_LOGS: Mask = 0001\n"), 2) << log;
}

// accept() failing on the listening socket itself: the socket is re-created and service goes on.
TEST_F(InProcessServer, AcceptFailureRecreatesTheListeningSocket) {
    server.set_number("", "MaxConnects", 4);
    start_dispatcher();
    EXPECT_EQ(server.get("/").status, 200);
    break_listening_socket();
    ASSERT_TRUE(server.wait_for_log("accept() failed, code = 22. Attempting recovery...\n", 5s))
        << server.server_log();
    int status = 0;
    for (int i = 0; i < 100 && (status = server.get("/").status) != 200; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status, 200) << "served on the new socket";
    EXPECT_FALSE(kestrel::failed_flag);
    EXPECT_EQ(count_of(server.server_log(), "Attempting recovery"), 1) << server.server_log();
}

// Eleven failures in a row without a connection taken in between stop the server.
TEST_F(InProcessServer, ElevenAcceptFailuresInARowStopTheServer) {
    start_dispatcher();
    for (int n = 1; n <= 11; ++n) {
        break_listening_socket();
        ASSERT_TRUE(server.wait_for_log("Attempting recovery...\n", 5s, n)) << n << server.server_log();
    }
    ASSERT_TRUE(server.wait_for_log("Failed to recover from accept() failures. Shutting down\n", 5s))
        << server.server_log();
    pthread_join(dispatcher, nullptr);
    dispatcher_running = false;
    EXPECT_EQ(kestrel::listening_port(), 0);
    EXPECT_TRUE(kestrel::failed_flag) << "the whole server stops";
    portico::msgqueue::Message m;
    bool close_posted = false;
    while (kestrel::main_queue().peek(m))
        close_posted = close_posted || m.message == kestrel::WM_CLOSE;
    EXPECT_TRUE(close_posted);
    kestrel::failed_flag = false;
}
