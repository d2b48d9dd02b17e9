// slow_client_test.cpp -- how connections end. Clients that connect and send nothing hold their slots until
// RecvTimeout; meanwhile newcomers get the "too busy" page, afterwards normal service returns.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "harness.h"

using namespace kestrel::test;

TEST(SlowClients, HoldTheirSlotsUntilTheReceiveTimeOut) {
    constexpr int max_connects = 3;
    TestServer server;
    server.set_number("", "MaxConnects", max_connects);
    server.set_number("", "RecvTimeout", 2);
    server.write_file("htdocs/a.txt", "served\n");
    ASSERT_TRUE(server.start());

    std::vector<Client> silent;
    for (int i = 0; i < max_connects; ++i) {
        silent.push_back(server.connect());
        ASSERT_TRUE(silent.back().connected());
    }
    // A connection that has sent nothing is taken about a second after it was opened.
    auto busy_title = "Portico busy (" + std::to_string(max_connects) + ")";
    for (int i = 0; i < 250 && process_title(server.pid()) != busy_title; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(process_title(server.pid()), busy_title);
    auto started = std::chrono::steady_clock::now();

    for (int i = 0; i < 2; ++i) {
        HttpResponse busy = parse_response(server.exchange("GET /a.txt HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(busy.status, 503);
        EXPECT_NE(busy.body.find("This server is too busy right now."), std::string::npos) << busy.raw;
    }
    for (Client& c : silent)
        EXPECT_FALSE(c.wait_closed(0ms)) << "a silent client was dropped before its time";

    // Each silent connection is closed by its own receive time-out, not by the client.
    for (Client& c : silent)
        EXPECT_TRUE(c.wait_closed(10s)) << "a silent client was never closed";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);

    // The slots are free again: as many clients as MaxConnects allows are served at once.
    std::vector<std::thread> clients;
    std::vector<int> status(max_connects, 0);
    for (int i = 0; i < max_connects; ++i)
        clients.emplace_back([&, i] {
            // A slot is free a moment after its connection was closed; retry briefly past that.
            for (int attempt = 0; attempt < 20; ++attempt) {
                status[i] = parse_response(server.exchange("GET /a.txt HTTP/1.0\r\n\r\n")).status;
                if (status[i] != 503) break;
                std::this_thread::sleep_for(100ms);
            }
        });
    for (auto& t : clients)
        t.join();
    for (int s : status)
        EXPECT_EQ(s, 200);

    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(), 0);
    // Refused clients leave no line in the access log; served ones do.
    EXPECT_EQ(count_of(server.access_log(), "\"GET /a.txt HTTP/1.0\" 200"), max_connects);
}

// Each connection's thread removes its record itself; the removal traces each step once per
// connection, in order.
TEST(ConnectionEnd, RemovalTracesEveryConnectionOnce) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", 0x30);
    server.write_file("htdocs/a.txt", "served\n");
    ASSERT_TRUE(server.start());
    constexpr int requests = 5;
    for (int i = 0; i < requests; ++i)
        ASSERT_EQ(server.get("/a.txt").status, 200);
    ASSERT_TRUE(server.wait_for_log("threads left.", 10s, requests));
    ASSERT_EQ(server.stop(), 0);
    std::string log = server.server_log();
    EXPECT_EQ(count_of(log, "==> CTL_THREAD_EXIT"), requests);
    EXPECT_EQ(count_of(log, "Killing thread "), requests);
    EXPECT_EQ(count_of(log, "Removed TCB for thread "), requests);
    size_t last_removed = 0;
    for (int i = 0; i < requests; ++i) {
        size_t exit = log.find("==> CTL_THREAD_EXIT", last_removed);
        size_t killing = log.find("Killing thread ", exit);
        size_t removed = log.find("Removed TCB for thread ", killing);
        ASSERT_NE(removed, std::string::npos) << log;
        last_removed = removed + 1;
    }
}
