// held_connection_test.cpp -- the server with a client that holds its connection open by sending
// an unfinished request: admission at MaxConnects, the busy title, a re-load that waits, and a stop
// that ends the open connection.
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "harness.h"

using namespace kestrel::test;

namespace {

bool wait_for_title(int pid, std::string_view title, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_title(pid) == title) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Opens a connection whose request is not finished: the server waits for the rest of it.
Client hold_connection(TestServer& server) {
    Client client = server.connect();
    EXPECT_TRUE(client.connected());
    client.send("GET /hello.txt HTTP/1.0\r\n");
    return client;
}

} // namespace

TEST(HeldConnection, MaxConnectsOneRefusesTheNextClient) {
    TestServer server;
    server.set_number("", "MaxConnects", 1);
    ASSERT_TRUE(server.start());
    Client held = hold_connection(server);
    ASSERT_TRUE(wait_for_title(server.pid(), "Portico busy (1)")) << process_title(server.pid());

    HttpResponse refused = server.get("/");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "30");
    EXPECT_NE(refused.body.find("This server is too busy right now."), std::string::npos) << refused.raw;

    held.send("\r\n");
    HttpResponse served = parse_response(held.read_all());
    EXPECT_EQ(served.status, 200) << served.raw;
    EXPECT_TRUE(wait_for_title(server.pid(), "Portico idle"));
    EXPECT_EQ(server.get("/hello.txt").status, 200);
    EXPECT_EQ(server.stop(), 0);
}

// Connections held longer than a moment (every thread busy with one) do not keep newcomers waiting:
// they are served while slots remain, and refused once MaxConnects are held.
TEST(HeldConnection, NewcomersAreAnsweredWhileConnectionsStayHeld) {
    TestServer server;
    server.set_number("", "MaxConnects", 2);
    ASSERT_TRUE(server.start());
    Client first = hold_connection(server);
    ASSERT_TRUE(wait_for_title(server.pid(), "Portico busy (1)")) << process_title(server.pid());
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(server.get("/hello.txt").status, 200);

    Client second = hold_connection(server);
    ASSERT_TRUE(wait_for_title(server.pid(), "Portico busy (2)")) << process_title(server.pid());
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(server.get("/hello.txt").status, 503);

    for (Client* held : {&first, &second}) {
        held->send("\r\n");
        EXPECT_EQ(parse_response(held->read_all()).status, 200);
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(HeldConnection, ReloadWaitsUntilTheConnectionEnds) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", 0x10);
    ASSERT_TRUE(server.start());
    Client held = hold_connection(server);
    server.bump_revision();
    ASSERT_TRUE(server.wait_for_log("Server busy, ignoring...\n", 15s)) << server.server_log();
    EXPECT_EQ(count_of(server.server_log(), "Server Configuration Updated"), 0);

    held.send("\r\n");
    held.read_all();
    ASSERT_TRUE(server.wait_for_log("Server Configuration Updated", 10s)) << server.server_log();
    EXPECT_EQ(count_of(server.server_log(), "**Reinitializing server now...\n"), 1);
    EXPECT_EQ(server.stop(), 0);
}

// A stop with a connection open: no terminal, so the question is answered No and the server ends the
// connection and itself.
TEST(HeldConnection, StopEndsOpenConnections) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", 0x10);
    ASSERT_TRUE(server.start());
    Client held = hold_connection(server);
    ASSERT_TRUE(wait_for_title(server.pid(), "Portico busy (1)"));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(10s), 0);
    EXPECT_TRUE(held.wait_closed(1s));
    std::string log = server.server_log();
    EXPECT_NE(log.find("Shutdown attempted with active threads\nTerminating with active connections.\n"),
              std::string::npos)
        << log;
}
