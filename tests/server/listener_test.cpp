// listener_test.cpp -- admission, the 503 page, and the clean-up that ends every connection.
#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "harness.h"

using namespace kestrel::test;

namespace {

// Builds the exact 503 body the server sends, so a test can compare the whole page byte for byte;
// only the state word and the explanation sentence vary.
std::string busy_body(const char* state, const char* explanation) {
    return std::string("<HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
                       "Unavailable</H1>\n<HR>\nThis server is ") +
           state + " right now. " + explanation +
           "\n<HR><A HREF=\"mailto:webmaster@localhost\"><ADDRESS>webmaster@localhost</ADDRESS></A></BODY>";
}

} // namespace

// At MaxConnects the dispatcher answers itself: the request is read and discarded first, so the
// whole page reaches the client, then the connection is half-closed.
TEST(Admission, TooBusyPageAfterDiscardingTheRequest) {
    TestServer server;
    // With MaxConnects at 0 every connection is over the limit, so the dispatcher answers each one
    // itself and no connection thread runs, which the counter checks below rely on.
    server.set_number("", "MaxConnects", 0);
    ASSERT_TRUE(server.start());
    Client client = server.connect();
    ASSERT_TRUE(client.connected());
    // A 6000-byte body makes the discard matter: the test only passes if the server reads past it
    // and the complete page still reaches the client.
    std::string request = "POST /form HTTP/1.0\r\nContent-length: 6000\r\n\r\n" + std::string(6000, 'x');
    ASSERT_TRUE(client.send(request));
    std::this_thread::sleep_for(100ms);
    HttpResponse reply = parse_response(client.read_all());
    EXPECT_EQ(reply.status_line, "HTTP/1.0 503 Service Unavailable");
    // Header names are collected in order, so the comparison checks both which five headers are
    // sent and their sequence.
    std::vector<std::string> names;
    for (const auto& h : reply.headers)
        names.push_back(h.first);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Retry-After", "Date", "Server", "MIME-Version", "Content-Type"}));
    EXPECT_EQ(reply.header("Retry-After"), "30");
    EXPECT_EQ(reply.header("Server"), "Portico/1.0g");
    EXPECT_EQ(reply.header("Content-Type"), "text/html");
    EXPECT_NE(reply.header("Date").find(" GMT"), std::string::npos);
    EXPECT_EQ(reply.body, busy_body("too busy", "Your request would have exceeded the maximum number of "
                                                "simultaneous connections. Please try again in 30 seconds."));
    EXPECT_EQ(server.access_log(), "") << "refused connections are not logged";
    // Slot 18 counts refused connections and slot 0 counts requests handled by connection threads,
    // as the failure messages name them.
    EXPECT_EQ(server.counter(18), 1u) << "Too Busy";
    EXPECT_EQ(server.counter(0), 0u) << "Total requests: no connection thread ran";
    EXPECT_EQ(server.stop(), 0);
}

// A client that never stops sending cannot keep its connection thread draining forever.
TEST(Cleanup, ClientThatKeepsSendingIsClosed) {
    TestServer server;
    ASSERT_TRUE(server.start());
    Client client = server.connect();
    ASSERT_TRUE(client.connected());
    std::atomic<bool> stop{false};
    std::atomic<bool> closed_by_server{false};
    // Large writes from two threads keep the server's receive buffer from ever running dry.
    int size = 4 << 20;
    // A 4 MiB send buffer lets each write queue a large amount, keeping data always waiting on the
    // server side.
    setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n"));
    // Each sender writes 256 KiB chunks until told to stop, 20 s pass, or a send fails; a failed
    // send is taken as the server having closed or reset the connection, and MSG_NOSIGNAL keeps
    // that from raising SIGPIPE in the test.
    auto send_forever = [&] {
        std::string chunk(256 * 1024, 'a');
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            if (::send(client.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) {
                closed_by_server = true;
                return;
            }
        }
    };
    std::thread sender(send_forever);
    std::thread second_sender(send_forever);
    auto started = std::chrono::steady_clock::now();
    // Polls every 20 ms for the close, giving up after 20 s, the same bound the senders use.
    while (!closed_by_server && std::chrono::steady_clock::now() - started < 20s)
        std::this_thread::sleep_for(20ms);
    // Setting stop before joining lets both senders leave their loops even when the server never
    // closed the connection.
    stop = true;
    sender.join();
    second_sender.join();
    EXPECT_TRUE(closed_by_server) << "the server kept reading for 20 s";
    EXPECT_EQ(server.stop(), 0);
}

// Many clients at once, some refused: every one gets an answer or a close, and the server ends cleanly.
TEST(Admission, BurstOfClients) {
    TestServer server;
    server.set_number("", "MaxConnects", 4);
    ASSERT_TRUE(server.start());
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // 24 clients against a limit of 4 makes refusals certain; a client that cannot connect returns
    // without counting, which would fail the total of 24.
    for (int i = 0; i < 24; ++i) {
        clients.emplace_back([&] {
            Client client = server.connect();
            if (!client.connected()) return;
            client.send("GET / HTTP/1.0\r\n\r\n");
            // A close counts as an answer whether the client was served or got the 503 page.
            if (client.wait_closed(10s)) ++answered;
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered, 24);
    // Each accepted connection lands in exactly one of the two counters, so served plus refused
    // must equal the 24 clients.
    EXPECT_EQ(server.counter(0) + server.counter(18), 24u) << "each client either ran or was refused";
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(), 0);
}

// The network traces follow one connection from the listening socket to the close, with the real
// descriptors.
TEST(Traces, NetworkTracesNameTheRealSockets) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", 0x2000);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.get("/hello.txt").status, 200);
    // Waiting for the close trace before stopping ensures the log holds the whole connection, not
    // just its start.
    ASSERT_TRUE(server.wait_for_log(" closed.\n"));
    ASSERT_EQ(server.stop(), 0);
    std::string log = server.server_log();
    std::smatch listening, closing;
    ASSERT_TRUE(std::regex_search(log, listening, std::regex("Listening on socket (\\d+), port (\\d+)\\.\n")))
        << log;
    // Group 2 of the listening line is the port, group 1 the listening socket's descriptor.
    EXPECT_EQ(listening[2].str(), std::to_string(server.port()));
    ASSERT_TRUE(std::regex_search(log, closing,
                                  std::regex("Closing socket (\\d+)\\.\\.\\.\nSocket (\\d+) closed\\.\n")))
        << log;
    // The closing and closed lines must name the same descriptor, and it must differ from the
    // listening one, showing the trace follows the accepted socket.
    EXPECT_EQ(closing[1].str(), closing[2].str());
    EXPECT_NE(closing[1].str(), listening[1].str());
    size_t accepted = log.find("Connect received and accepted.\nStarting transaction...\n");
    EXPECT_NE(accepted, std::string::npos) << log;
    // The listening trace must come before the accept trace in the log.
    EXPECT_LT(log.find("Listening on socket"), accepted);
}
