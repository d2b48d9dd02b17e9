// server_test.cpp -- logs, counters and the special URLs through a real kestrel32 on a loopback port.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "harness.h"

using namespace kestrel::test;
using namespace std::chrono_literals;

namespace {

constexpr int SLOTS = 24;
using Slots = std::array<uint32_t, SLOTS>;

const std::regex log_date_pattern(R"(\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\])");

// A server whose registry admits this client to the given special URLs.
struct Server : TestServer {
    explicit Server(std::initializer_list<const char*> special_urls = {}) {
        create_key("HKLM\\System\\CurrentControlSet\\Services\\WebServer\\Performance");
        for (const char* url : special_urls) {
            std::string key = std::string("Access\\Basic\\") + url;
            set_number(key, "Order", 0, 4);
            set_string(key + "\\*allow", "0001", "all");
        }
    }

    // A connection whose request is not complete: it stays active (and defers the main thread's work)
    // until the client closes it.
    Client hold_open() {
        Client client = connect();
        EXPECT_TRUE(client.send("GET /hello.txt HTTP/1.0\r\n"));
        for (int i = 0; i < 250 && process_title(pid()) != "Portico busy (1)"; ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(process_title(pid()), "Portico busy (1)");
        return client;
    }

    Slots counters() const {
        Slots slots{};
        std::string bytes = read_file("wwwctrs.dat");
        std::memcpy(slots.data(), bytes.data(), std::min(bytes.size(), sizeof slots));
        return slots;
    }
    void write_counters(const Slots& slots) {
        write_file("wwwctrs.dat", std::string(reinterpret_cast<const char*>(slots.data()), sizeof slots));
    }

    // The access log's lines (the server writes them after it closed the connection).
    std::vector<std::string> access_lines(int expected, std::string_view file = "logs/access.log") const {
        wait_for_text(file, "\r\n", 5s, expected);
        std::vector<std::string> lines;
        std::string log = read_file(file);
        for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(without_date(log.substr(start, end - start)));
        return lines;
    }

    static std::string without_date(const std::string& line) {
        std::smatch m;
        if (!std::regex_search(line, m, log_date_pattern)) return "no log date in: " + line;
        return m.prefix().str() + "[D]" + m.suffix().str();
    }

    HttpResponse post(std::string_view path) {
        return parse_response(
            exchange("POST " + std::string(path) + " HTTP/1.0\r\nContent-length: 0\r\n\r\n"));
    }
};

TEST(ServerLogs, OneAccessLineForEachTransaction) {
    Server server;
    ASSERT_TRUE(server.start({"-d"}));

    HttpResponse document = server.get("/hello.txt");
    ASSERT_EQ(document.status, 200);
    EXPECT_EQ(server.access_lines(1).size(), 1u); // in order: each exchange is logged before the next

    server.connect().close(); // a connection that never sent a request writes no line

    EXPECT_EQ(parse_response(server.exchange("HEAD /hello.txt HTTP/1.0\r\n\r\n")).status, 200);
    HttpResponse cached = parse_response(server.exchange(
        "GET /hello.txt HTTP/1.0\r\nIf-Modified-Since: " + document.header("Last-Modified") + "\r\n\r\n"));
    ASSERT_EQ(cached.status, 304);
    // One request, one line, whatever the client put into its request line or user name.
    HttpResponse missing = parse_response(server.exchange("GET /no\x1b[2Jsuch HTTP/1.0\r\n\r\n"));
    server.exchange(
        "GET /hello.txt HTTP/1.0\r\nAuthorization: Basic Ym9iCmZvcmdlZDpwdw==\r\n\r\n"); // bob\nforged

    std::vector<std::string> expected = {
        "127.0.0.1 - - [D] \"GET /hello.txt HTTP/1.0\" 200 14",
        "127.0.0.1 - - [D] \"HEAD /hello.txt HTTP/1.0\" 200 -",
        "127.0.0.1 - - [D] \"GET /hello.txt HTTP/1.0\" 304 " + std::to_string(cached.body.size()),
        "127.0.0.1 - - [D] \"GET /no\\x1b[2Jsuch HTTP/1.0\" 404 " + std::to_string(missing.body.size()),
        "127.0.0.1 - bob\\x0aforged [D] \"GET /hello.txt HTTP/1.0\" 200 14",
    };
    // Each line is written after its reply has left, so two quick transactions may log in either order.
    std::vector<std::string> lines = server.access_lines(5);
    ASSERT_EQ(lines.size(), expected.size()) << server.access_log();
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    std::string log = server.access_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
}

TEST(ServerLogs, StatisticsPageCountsItself) {
    Server server({"/~stats"});
    ASSERT_TRUE(server.start({"-d"}));
    ASSERT_EQ(server.get("/hello.txt").status, 200);
    server.access_lines(1);

    std::string raw = server.exchange("GET /~stats HTTP/1.0\r\n\r\n");
    std::string page = std::regex_replace(raw, std::regex("(Date: |started at |zeroed at )[^\r\n]*"), "$1X");
    EXPECT_EQ(page, "HTTP/1.0 200 OK\r\nDate: X\r\nServer: Portico/1.0g\r\nContent-Type: text/html\r\n\r\n"
                    "<HTML><HEAD><TITLE>Server Statistics for localhost</TITLE></HEAD>\n"
                    "<BODY><H1>Server Statistics for localhost</H1>\n<HR>\n<PRE>\n"
                    "Server version is Portico/1.0g\n"
                    "Server last started at X\n"
                    "Counters last zeroed at X\n\n"
                    "Total requests:           2\n"
                    "Bytes Written:            14\n"
                    "HEAD requests:            0\n"
                    "GET requests:             2\n"
                    "PUT requests:             0\n"
                    "POST requests:            0\n"
                    "LINK requests:            0\n"
                    "UNLINK requests:          0\n"
                    "DELETE requests:          0\n"
                    "Index queries:            0\n"
                    "Imagemap queries:         0\n"
                    "Directory listings:       0\n"
                    "External (CGI) execs:     0\n"
                    "Special functions:        1\n\n"
                    "Redirection responses:    0\n"
                    "\"Use cache\" responses:    0\n"
                    "\"Too Busy\" responses:     0\n"
                    "\"Auth. Req'd\" responses:  0\n\n"
                    "Total failed requests:    0\n"
                    "Total logged errors:      0\n"
                    "<HR><A HREF=\"mailto:webmaster@localhost\"><ADDRESS>webmaster@localhost</ADDRESS></A>"
                    "</BODY></HTML>\n");
    // The logged count is the whole reply, header included.
    std::vector<std::string> lines = server.access_lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "127.0.0.1 - - [D] \"GET /~stats HTTP/1.0\" 200 " + std::to_string(raw.size()));

    // The page is a report: HEAD and simple requests get all of it too.
    for (const char* request : {"HEAD /~stats HTTP/1.0\r\n\r\n", "GET /~stats\r\n"}) {
        std::string reply = server.exchange(request);
        EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << request;
        EXPECT_TRUE(reply.ends_with("</ADDRESS></A></BODY></HTML>\n")) << request;
    }
}

TEST(ServerLogs, CountersSurviveARestart) {
    Server server;
    time_t first_start = std::time(nullptr);
    ASSERT_TRUE(server.start({"-d"}));
    Slots fresh = server.counters();
    EXPECT_EQ(fresh[0], 0u);
    EXPECT_GE(fresh[22], uint32_t(first_start)); // a new block is zeroed at its creation
    server.get("/hello.txt");
    server.get("/hello.txt");
    server.access_lines(2);
    server.stop();

    Slots before = server.counters();
    EXPECT_EQ(before[0], 2u);
    EXPECT_EQ(before[3], 2u);
    EXPECT_EQ(before[1], 28u);
    before[21] = 1; // so that the restart's own stamp shows
    server.write_counters(before);

    ASSERT_TRUE(server.start({"-d"}));
    // The port may still be held by the first run's closed connections, so wait for the new stamp.
    Slots after{};
    for (int i = 0; i < 100 && (after = server.counters())[21] == 1; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_GT(after[21], 1u);
    for (int slot : {0, 1, 3, 22, 23})
        EXPECT_EQ(after[slot], before[slot]) << slot;
}

TEST(ServerLogs, ZeroingWaitsForTheLastConnectionAndKeepsStartAndSequence) {
    Server server({"/~zero-ctrs"});
    Slots old{};
    old.fill(50);
    old[23] = 0x123;
    server.write_counters(old);
    ASSERT_TRUE(server.start({"-d"}));
    uint32_t started = server.counters()[21];

    Client idle = server.hold_open();
    HttpResponse reply = server.post("/~zero-ctrs");
    EXPECT_EQ(reply.status, 204);
    EXPECT_NE(
        reply.body.find("Statics counter reset request has been queued, and there is nothing to return.\n"),
        std::string::npos)
        << reply.raw;
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(server.counters()[0], 50u);

    idle.close();
    Slots zeroed{};
    for (int i = 0; i < 100 && (zeroed = server.counters())[0] != 0; ++i)
        std::this_thread::sleep_for(50ms);
    for (int slot = 0; slot <= 20; ++slot)
        EXPECT_EQ(zeroed[slot], 0u) << slot;
    EXPECT_EQ(zeroed[21], started);
    EXPECT_GE(zeroed[22], started);
    EXPECT_EQ(zeroed[23], 0x123u);
}

TEST(ServerLogs, CyclingThirtyGenerations) {
    Server server({"/~cycle-acc"});
    server.set_number("Logs", "TraceFlags", 0x10);
    for (int n = 1; n <= 30; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "logs/access.%03d", n);
        server.write_file(name, "generation " + std::to_string(n) + "\n");
    }
    ASSERT_TRUE(server.start({"-d"}));
    HttpResponse reply = server.post("/~cycle-acc");
    EXPECT_EQ(reply.status, 204);
    EXPECT_NE(reply.body.find("Access log cycle request has been queued, and there is nothing to return.\n"),
              std::string::npos);

    // The request that asked is logged before the cycle, so it ends in the first generation.
    ASSERT_TRUE(server.wait_for_text("logs/access.001", "POST /~cycle-acc"));
    EXPECT_TRUE(server.wait_for_log("Main: Cycling access log...\n"));
    for (int n = 2; n <= 30; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "logs/access.%03d", n);
        EXPECT_EQ(server.read_file(name), "generation " + std::to_string(n - 1) + "\n") << name;
    }
    EXPECT_FALSE(server.file_exists("logs/access.031"));
    EXPECT_EQ(server.access_log(), "");
    server.get("/hello.txt");
    EXPECT_EQ(server.access_lines(1).size(), 1u);
}

// A log that could not be re-opened after a cycle is opened again by the next cycle; it does not stay
// closed until a restart.
TEST(ServerLogs, TheNextCycleReopensALogThatFailedToReopen) {
    Server server({"/~cycle-acc"});
    server.set_number("Logs", "TraceFlags", 0x10);
    ASSERT_TRUE(server.start({"-d"}));

    Client idle = server.hold_open();
    EXPECT_EQ(server.post("/~cycle-acc").status, 204);
    // With no descriptor to spare the new log cannot be opened.
    rlimit old{};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit none = old;
    none.rlim_cur = 3;
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    idle.close();
    ASSERT_TRUE(server.wait_for_log("Failed to open new transfer log file"));
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &old, nullptr), 0);

    EXPECT_EQ(server.post("/~cycle-acc").status, 204);
    ASSERT_TRUE(server.wait_for_log("Main: Cycling access log...\n", 10s, 2));
    server.get("/hello.txt");
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"GET /hello.txt HTTP/1.0\" 200 "));
}

TEST(ServerLogs, ControlUrls) {
    struct Case {
        const char* request;
        int status;
        const char* text;
        bool access_cycled, error_cycled;
    } cases[] = {
        {"POST /~cycle-acc", 204, "Access log cycle request has been queued", true, false},
        {"POST /~cycle-err", 204, "Error log cycle request has been queued", false, true},
        {"POST /~cycle-both", 204, "Access and Error log cycle requests have been queued", true, true},
        {"GET /~cycle-both", 404, nullptr, false, false}, // only a POST is a control URL
        {"POST /~zero-ctrs", 403, nullptr, false, false}, // no access record admits this client
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Server server({"/~cycle-acc", "/~cycle-err", "/~cycle-both"});
        ASSERT_TRUE(server.start({"-d"}));
        server.get("/no-such-file"); // an error log line to cycle
        server.access_lines(1);
        HttpResponse reply = parse_response(
            server.exchange(std::string(c.request) + " HTTP/1.0\r\nContent-length: 0\r\n\r\n"));
        EXPECT_EQ(reply.status, c.status);
        if (c.text) {
            EXPECT_NE(reply.body.find(std::string(c.text) + ", and there is nothing to return.\n"),
                      std::string::npos);
        }
        server.access_lines(2, c.access_cycled ? "logs/access.001" : "logs/access.log");
        if (c.error_cycled) {
            EXPECT_TRUE(server.wait_for_text("logs/error.001", "\r\n"));
        }
        // A cycle that was not asked for must not have happened once the server is stopped.
        server.stop();
        EXPECT_EQ(server.file_exists("logs/access.001"), c.access_cycled);
        EXPECT_EQ(server.file_exists("logs/error.001"), c.error_cycled);
        EXPECT_GE(server.counters()[0], 2u); // nothing was zeroed
    }
}

TEST(ServerLogs, ExternalLoggerSeesEveryTransaction) {
    Server server;
    server.set_string("Logs", "ExtLogDLL", EXTLOGGER_PATH);
    server.set_string("Logs", "ExtLogEntry", "count_and_skip");
    std::string record = (server.root() / "extlog.txt").string();
    ASSERT_TRUE(server.start({"-d"}, {{"EXTLOG_RECORD", record}}));
    EXPECT_NE(server.server_log().find(std::string("External logger DLL ") + EXTLOGGER_PATH +
                                       " (count_and_skip) enabled.\n"),
              std::string::npos);

    for (int i = 0; i < 4; ++i) {
        server.get("/hello.txt");
        ASSERT_TRUE(server.wait_for_text("extlog.txt", "\n", 5s, i + 1));
    }
    // The library read the same TCB the server logs from.
    EXPECT_EQ(server.read_file("extlog.txt"),
              "1 200 GET /hello.txt HTTP/1.0\n2 200 GET /hello.txt HTTP/1.0\n"
              "3 200 GET /hello.txt HTTP/1.0\n4 200 GET /hello.txt HTTP/1.0\n");
    EXPECT_EQ(server.access_lines(2).size(), 2u);
    EXPECT_EQ(server.counters()[1], 4u * 14);
}

} // namespace
