// load_test.cpp -- many concurrent clients against documents, listings and CGI at once: every answer
// is whole and right, the counters and the access log agree with what the clients saw, and nothing
// (thread, descriptor, child process, temporary file) outlives the load.
//
// PORTICO_LOAD_SECONDS sets the length (a few seconds by default; 30 for a real soak) and
// PORTICO_LOAD_CLIENTS the number of clients (200).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

int env_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

int entries_in(const fs::path& dir) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Processes whose parent is `pid`.
int children_of(pid_t pid) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid) ++n;
    }
    return n;
}

struct Usage {
    int threads = 0;
    int descriptors = 0;
    int children = 0;
    bool operator==(const Usage&) const = default;
};

Usage usage_of(pid_t pid) {
    fs::path proc = "/proc/" + std::to_string(pid);
    return {entries_in(proc / "task"), entries_in(proc / "fd"), children_of(pid)};
}

// Waits until the server's usage is back to `baseline`; the last usage seen.
Usage settle(pid_t pid, const Usage& baseline, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Usage now = usage_of(pid);
    while (!(now == baseline) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        now = usage_of(pid);
    }
    return now;
}

// The usage once it has held still for half a second (the warm-up's threads have ended).
Usage quiet_usage(pid_t pid) {
    Usage last = usage_of(pid);
    auto still_since = std::chrono::steady_clock::now();
    auto deadline = still_since + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - still_since < 500ms) {
        std::this_thread::sleep_for(50ms);
        Usage now = usage_of(pid);
        if (!(now == last)) still_since = std::chrono::steady_clock::now();
        last = now;
    }
    return last;
}

std::vector<uint32_t> read_counters(const TestServer& server) {
    std::string block = server.read_file("wwwctrs.dat");
    std::vector<uint32_t> slots(24, 0);
    if (block.size() >= slots.size() * 4) std::memcpy(slots.data(), block.data(), slots.size() * 4);
    return slots;
}

enum Slot { TOTAL = 0, BYTES = 1, GET = 3, LISTINGS = 12, CGI_EXECS = 16, TOO_BUSY = 18, FAILED = 19 };

// What each kind of request must answer.
struct Target {
    const char* path;
    std::string body;     // the exact body, or "" when `contains` decides
    const char* contains; // a text the body must hold
};

} // namespace

TEST(Load, ManyClientsOnDocumentsListingsAndCgi) {
    const int seconds = env_number("PORTICO_LOAD_SECONDS", 3);
    const int clients = env_number("PORTICO_LOAD_CLIENTS", 200);

    TestServer server;
    server.set_number("", "MaxConnects", static_cast<uint32_t>(clients + 50));
    std::string page = "<HTML><TITLE>Load</TITLE><BODY>" + std::string(3000, 'p') + "</BODY></HTML>\n";
    std::string large;
    for (int i = 0; large.size() < 300000; ++i)
        large += "line " + std::to_string(i) + " of a document larger than the socket buffers\n";
    server.write_file("htdocs/page.html", page);
    server.write_file("htdocs/large.txt", large);
    for (int i = 0; i < 40; ++i)
        server.write_file("htdocs/list/entry" + std::to_string(i) + ".txt", std::string(i * 100, 'e'));
    server.write_file("cgi-bin/answer.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                                           "echo \"query=$QUERY_STRING\"\necho done\n");
    fs::permissions(server.root() / "cgi-bin/answer.sh", fs::perms::owner_all | fs::perms::group_read);
    ASSERT_TRUE(server.start());

    const Target targets[] = {
        {"/page.html", page, nullptr},
        {"/large.txt", large, nullptr},
        {"/list/", "", "entry39.txt"},
        {"/cgi-bin/answer.sh?n=7", "query=n=7\ndone\n", nullptr},
    };
    constexpr int kinds = sizeof targets / sizeof targets[0];

    // A first request of each kind, so that the baseline is taken with everything warmed up.
    for (const Target& t : targets) {
        HttpResponse reply =
            parse_response(server.exchange(std::string("GET ") + t.path + " HTTP/1.0\r\n\r\n"));
        ASSERT_EQ(reply.status, 200) << t.path;
    }
    const Usage baseline = quiet_usage(server.pid());

    std::atomic<int> done[kinds] = {};
    std::atomic<int> busy{0};
    std::atomic<int> wrong{0};
    std::mutex first_wrong_lock;
    std::string first_wrong;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int c = 0; c < clients; ++c)
        workers.emplace_back([&, c] {
            for (int n = c; std::chrono::steady_clock::now() < deadline; ++n) {
                const Target& t = targets[n % kinds];
                HttpResponse reply =
                    parse_response(server.exchange(std::string("GET ") + t.path + " HTTP/1.0\r\n\r\n", 60s));
                bool right =
                    reply.status == 200 &&
                    (t.contains ? reply.body.find(t.contains) != std::string::npos : reply.body == t.body);
                // A finished connection counts against MaxConnects until its thread has removed it,
                // just after the client saw the close, so a closed loop of clients may meet the
                // "too busy" page.
                if (reply.status == 503 &&
                    reply.body.find("This server is too busy right now.") != std::string::npos) {
                    ++busy;
                    continue;
                }
                if (!right) {
                    ++wrong;
                    std::lock_guard lock(first_wrong_lock);
                    if (first_wrong.empty())
                        first_wrong = std::string(t.path) + ": " + reply.raw.substr(0, 300);
                    continue;
                }
                ++done[n % kinds];
            }
        });
    for (auto& w : workers)
        w.join();

    EXPECT_EQ(wrong, 0) << first_wrong;
    RecordProperty("busy", busy.load());
    int total = 0;
    for (int k = 0; k < kinds; ++k) {
        EXPECT_GT(done[k], 0) << targets[k].path;
        total += done[k];
    }

    // Every connection thread, descriptor and CGI child is gone once the load ends.
    Usage after = settle(server.pid(), baseline, 10s);
    EXPECT_EQ(after.threads, baseline.threads);
    EXPECT_EQ(after.descriptors, baseline.descriptors);
    EXPECT_EQ(after.children, 0);
    EXPECT_EQ(entries_in(server.root() / "temp"), 0) << "temporary files left behind";

    ASSERT_EQ(server.stop(), 0);
    const int warm_up = kinds;
    std::vector<uint32_t> counters = read_counters(server);
    EXPECT_EQ(counters[TOTAL], static_cast<uint32_t>(total + warm_up));
    EXPECT_EQ(counters[GET], static_cast<uint32_t>(total + warm_up));
    EXPECT_EQ(counters[LISTINGS], static_cast<uint32_t>(done[2] + 1));
    EXPECT_EQ(counters[CGI_EXECS], static_cast<uint32_t>(done[3] + 1));
    EXPECT_EQ(counters[TOO_BUSY], static_cast<uint32_t>(busy));
    EXPECT_EQ(counters[FAILED], 0u);

    // One access log line per answered request, and the byte counts add up to what the counter holds.
    std::istringstream log(server.access_log());
    std::string line;
    int lines = 0;
    unsigned long long logged_bytes = 0;
    while (std::getline(log, line)) {
        ++lines;
        size_t last = line.find_last_of(' ');
        ASSERT_NE(last, std::string::npos) << line;
        std::string size = line.substr(last + 1);
        if (!size.empty() && size.back() == '\r') size.pop_back();
        ASSERT_NE(size, "-") << line;
        logged_bytes += std::stoull(size);
        EXPECT_NE(line.find("\" 200 "), std::string::npos) << line;
        // A document or a program's output is logged with exactly the body the client received.
        for (const Target& t : targets) {
            if (!t.contains && line.find(std::string("\"GET ") + t.path + " ") != std::string::npos) {
                EXPECT_EQ(size, std::to_string(t.body.size())) << line;
            }
        }
    }
    EXPECT_EQ(lines, total + warm_up);
    RecordProperty("answered", total);
    std::printf("%d clients, %d s: %d answers, %d too busy\n", clients, seconds, total, busy.load());
    EXPECT_EQ(static_cast<uint32_t>(logged_bytes), counters[BYTES]);
}
