// request_body_test.cpp -- a request body cannot fill the temporary directory. The attack: a declared
// Content-length of 2 GB to a CGI program (every gateway, and a document typed as a program), a body that
// sends far more than it declared, and one that sends less and stops. MaxRequestBody bounds what is
// taken; a larger declared body gets 413 before a byte of it is read or a file is made.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Reports the size of the body it was given, for all three gateways (Windows CGI passes the profile
// file, the content file and the output file; the others name the content file in CONTENT_FILE).
constexpr const char* BODY_SIZE =
    "#!/bin/sh\n"
    "touch \"${0%/*}/../ran\"\n"
    "case \"$1\" in *.ini) exec > \"$3\"; f=\"$2\";; *) f=\"$CONTENT_FILE\";; esac\n"
    "printf 'Content-type: text/plain\\r\\n\\r\\nbody=%s\\n' \"$(wc -c < \"$f\" | tr -d ' ')\"\n";

constexpr uint32_t LIMIT = 1024 * 1024;

const char* const PROGRAMS[] = {"/cgi-bin/size", "/cgi-dos/size", "/cgi-win/size", "/docs/size.cgi"};

// Files made in a directory while it is watched.
class DirectoryWatch {
  public:
    explicit DirectoryWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MODIFY);
    }
    ~DirectoryWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Names of the files created or written since the last call.
    std::vector<std::string> events() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len) names.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

  private:
    int fd_;
};

class RequestBody : public ::testing::Test {
  public:
    void install(const std::string& relative) {
        server.write_file(relative, BODY_SIZE);
        fs::permissions(server.root() / relative, fs::perms::owner_all);
    }
    void start(std::optional<uint32_t> limit) {
        if (limit)
            server.set_number("", "MaxRequestBody", *limit);
        else if (server.number("", "MaxRequestBody"))
            server.delete_value("", "MaxRequestBody");
        server.set_string("TypeMap", ".cgi", "wwwserver/shellcgi");
        install("cgi-bin/size");
        install("cgi-dos/size");
        install("cgi-win/size");
        install("htdocs/docs/size.cgi");
        ASSERT_TRUE(server.start());
    }
    std::string head(const std::string& url, const std::string& length) {
        return "POST " + url + " HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: " + length +
               "\r\n\r\n";
    }
    fs::path temp() const { return server.root() / "temp"; }
    bool temp_empty_within(std::chrono::milliseconds timeout) const {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!fs::is_empty(temp())) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    TestServer server;
};

TEST_F(RequestBody, OverlongDeclaredBodyIsRefusedBeforeAnythingIsWritten) {
    start(LIMIT);
    DirectoryWatch watch(temp());
    ASSERT_TRUE(watch.ok());
    for (const char* url : PROGRAMS) {
        for (std::string length :
             {std::to_string(LIMIT + 1), std::string("2147483647"), std::string("99999999999999")}) {
            // Only the head is sent: the answer comes without waiting for the body.
            Client client = server.connect();
            ASSERT_TRUE(client.send(head(url, length)));
            HttpResponse r = parse_response(client.read_all(10s));
            EXPECT_EQ(r.status_line, "HTTP/1.0 413 Request Entity Too Large")
                << url << " " << length << r.raw;
            EXPECT_EQ(r.header("Content-type"), "text/html");
            EXPECT_NE(r.body.find("<TITLE>413 Request Entity Too Large</TITLE>"), std::string::npos)
                << r.body;
            EXPECT_NE(r.body.find("larger than the 1048576 bytes this server accepts"), std::string::npos)
                << r.body;
        }
    }
    EXPECT_EQ(watch.events(), std::vector<std::string>{}) << "nothing is made in TempDir";
    EXPECT_FALSE(server.file_exists("ran"));
    EXPECT_TRUE(server.wait_for_text("logs/error.log", "reason: request body too large", 10s, 12));
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\" 413 ", 10s, 12));

    // A body of exactly the limit is taken whole.
    for (const char* url : PROGRAMS) {
        HttpResponse r =
            parse_response(server.exchange(head(url, std::to_string(LIMIT)) + std::string(LIMIT, 'b')));
        EXPECT_EQ(r.status, 200) << url << r.raw;
        EXPECT_NE(r.body.find("body=" + std::to_string(LIMIT)), std::string::npos) << url << r.body;
    }
}

// A body longer than it declared is read only as far as declared; one that stops short runs nothing.
TEST_F(RequestBody, BodiesThatLieAboutTheirLength) {
    start(LIMIT);
    for (const char* url : PROGRAMS) {
        std::string flood(4 * LIMIT, 'f');
        Client client = server.connect();
        ASSERT_TRUE(client.send(head(url, "10")));
        // The server may close once it has answered; what it did not read is not its to take.
        client.send(flood);
        HttpResponse r = parse_response(client.read_all(10s));
        EXPECT_EQ(r.status, 200) << url << r.raw;
        EXPECT_NE(r.body.find("body=10\n"), std::string::npos) << url << r.body;
    }
    ASSERT_TRUE(temp_empty_within(10s));
    fs::remove(server.root() / "ran");

    for (const char* url : PROGRAMS) {
        Client client = server.connect();
        ASSERT_TRUE(client.send(head(url, "100000") + "only a little"));
        client.shutdown_send();
        EXPECT_EQ(client.read_all(10s), "") << url;
    }
    EXPECT_TRUE(temp_empty_within(10s));
    EXPECT_FALSE(server.file_exists("ran"));
    EXPECT_EQ(server.get("/hello.txt").status, 200) << "the server goes on";
}

// A registry without MaxRequestBody takes up to 100 MB; 0 takes any length. `refused` is refused with
// 413; `taken` is taken (the server makes the content file and waits for the body).
void check_limit(RequestBody& test, TestServer& server, const std::string& refused,
                 const std::string& taken) {
    if (!refused.empty()) {
        Client client = server.connect();
        ASSERT_TRUE(client.send(test.head("/cgi-bin/size", refused)));
        EXPECT_EQ(parse_response(client.read_all(10s)).status, 413) << refused;
    }
    DirectoryWatch watch(test.temp());
    Client client = server.connect();
    ASSERT_TRUE(client.send(test.head("/cgi-bin/size", taken) + "abc"));
    bool made = false;
    for (int i = 0; i < 500 && !made; ++i) {
        for (const auto& name : watch.events())
            if (name.ends_with(".inp")) made = true;
        if (!made) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(made) << taken;
    client.close();
    EXPECT_TRUE(test.temp_empty_within(10s));
}

TEST_F(RequestBody, MissingValueMeansOneHundredMegabytes) {
    start(std::nullopt);
    const uint32_t hundred_mb = 100 * 1024 * 1024;
    check_limit(*this, server, std::to_string(hundred_mb + 1), std::to_string(hundred_mb));
}

TEST_F(RequestBody, ZeroMeansNoLimit) {
    start(0);
    check_limit(*this, server, "", "2147483647");
}

} // namespace
