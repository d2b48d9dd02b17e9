// slow_clients_test.cpp -- slow clients shutting everyone else out. The attack: clients that send one
// header line now and then, so that no single read ever reaches RecvTimeout, from one address until
// every connection slot is theirs. RecvTimeout now bounds the whole request head, and one address holds
// at most MaxConnectsPerHost connections while other addresses are still served.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace kestrel::test;

namespace {

// Waits until the server has admitted `count` connections (its title says so).
bool wait_for_connections(const TestServer& server, int count) {
    const std::string title = "Portico busy (" + std::to_string(count) + ")";
    for (int i = 0; i < 1000; ++i) {
        if (process_title(server.pid()) == title) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A client that has sent the request line and is slow with its headers.
Client slow_client(const TestServer& server, const std::string& from) {
    Client client = server.connect_from(from);
    EXPECT_TRUE(client.connected()) << from;
    client.send("GET /hello.txt HTTP/1.0\r\nX-Slow: 1\r\n");
    return client;
}

HttpResponse get_from(const TestServer& server, const std::string& from) {
    Client client = server.connect_from(from);
    client.send("GET /hello.txt HTTP/1.0\r\n\r\n");
    return parse_response(client.read_all());
}

bool is_too_busy(const HttpResponse& reply) {
    return reply.status == 503 && reply.header("Retry-After") == "30" &&
           reply.body.find("This server is too busy right now.") != std::string::npos;
}

// Sends `piece` every `gap` until the server closes the connection or `limit` passes; the time it
// took the server to close, or `limit` when it never did.
std::chrono::milliseconds dribble(Client& client, const std::string& piece, std::chrono::milliseconds gap,
                                  std::chrono::milliseconds limit) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    };
    while (elapsed() < limit) {
        if (!client.send(piece) || client.wait_closed(gap)) return elapsed();
    }
    return limit;
}

TEST(SlowClients, ADribbledRequestHeadEndsAtRecvTimeout) {
    TestServer server;
    server.set_number("", "RecvTimeout", 2);
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();

    // A header line every 300 ms: no read waits anywhere near RecvTimeout, but the head never ends.
    Client headers = server.connect();
    ASSERT_TRUE(headers.send("GET /hello.txt HTTP/1.0\r\n"));
    auto taken = dribble(headers, "X-Slow: more\r\n", 300ms, 30s);
    EXPECT_LT(taken, 30s) << "a client dribbling headers was never dropped";
    EXPECT_GE(taken, 1500ms) << "dropped before RecvTimeout";

    // The same with the request line itself, one byte at a time.
    Client line = server.connect();
    auto taken_line = dribble(line, "a", 300ms, 30s);
    EXPECT_LT(taken_line, 30s) << "a client dribbling its request line was never dropped";

    // A client that sends its head in pieces, but within RecvTimeout, is served.
    Client pieces = server.connect();
    for (const char* piece : {"GET /hel", "lo.txt HTTP/1.0\r\n", "X-A: 1\r\n", "\r\n"}) {
        pieces.send(piece);
        std::this_thread::sleep_for(100ms);
    }
    HttpResponse served = parse_response(pieces.read_all());
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "Hello, world.\n");
    ASSERT_EQ(server.stop(), 0);
}

TEST(SlowClients, OneAddressCannotTakeEverySlot) {
    TestServer server;
    server.set_number("", "MaxConnects", 8);
    server.set_number("", "MaxConnectsPerHost", 3);
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();

    std::vector<Client> attackers;
    for (int i = 0; i < 3; ++i)
        attackers.push_back(slow_client(server, "127.0.0.2"));
    ASSERT_TRUE(wait_for_connections(server, 3));

    // The attacker's next connections get the "too busy" page, while every other address is served.
    for (int i = 0; i < 3; ++i) {
        HttpResponse refused = get_from(server, "127.0.0.2");
        EXPECT_TRUE(is_too_busy(refused)) << refused.raw;
        for (const char* other : {"127.0.0.1", "127.0.0.3"}) {
            HttpResponse served = get_from(server, other);
            EXPECT_EQ(served.status, 200) << other << "\n" << served.raw;
        }
    }
    // The held connections were not disturbed: each still gets its answer.
    attackers[0].send("\r\n");
    EXPECT_EQ(parse_response(attackers[0].read_all()).status, 200);

    // A slot of that address is free again once one of its connections has ended.
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        status = get_from(server, "127.0.0.2").status;
        if (status != 200) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 200);
    ASSERT_EQ(server.stop(), 0);
    // Refused connections write no access log line; only the served ones do.
    EXPECT_EQ(count_of(server.access_log(), "127.0.0.2 - - "), 2) << server.access_log();
}

TEST(SlowClients, MaxConnectsPerHostIsSixteenWhenMissingAndZeroMeansNoLimit) {
    {
        TestServer server;
        // As in a registry older than the value.
        if (server.number("", "MaxConnectsPerHost")) server.delete_value("", "MaxConnectsPerHost");
        server.set_number("", "MaxConnects", 24);
        ASSERT_TRUE(server.start()) << server.abort_log() << server.output();
        std::vector<Client> held;
        for (int i = 0; i < 16; ++i)
            held.push_back(slow_client(server, "127.0.0.2"));
        ASSERT_TRUE(wait_for_connections(server, 16));
        EXPECT_TRUE(is_too_busy(get_from(server, "127.0.0.2")));
        EXPECT_EQ(get_from(server, "127.0.0.1").status, 200);
    }
    {
        TestServer server;
        server.set_number("", "MaxConnectsPerHost", 0);
        server.set_number("", "MaxConnects", 6);
        ASSERT_TRUE(server.start()) << server.abort_log() << server.output();
        std::vector<Client> held;
        for (int i = 0; i < 5; ++i)
            held.push_back(slow_client(server, "127.0.0.2"));
        ASSERT_TRUE(wait_for_connections(server, 5));
        EXPECT_EQ(get_from(server, "127.0.0.2").status, 200);
        // MaxConnects still holds for everyone.
        held.push_back(slow_client(server, "127.0.0.2"));
        ASSERT_TRUE(wait_for_connections(server, 6));
        EXPECT_TRUE(is_too_busy(get_from(server, "127.0.0.3")));
    }
}

} // namespace
