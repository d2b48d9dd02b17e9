// log_injection_test.cpp -- forged log lines. A request that carries a line end (decoded from %0d%0a,
// or inside credentials) must not begin a line of its own in any log: with every trace that shows
// request text switched on, the forged "Server Configuration Updated" line is absent. A client naming
// an image map that does not exist is a missing document, not registry damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* FORGED = "Server Configuration Updated INJECTED";

// Every trace that writes request text: HTTP, image maps, CGI, authentication, access control.
constexpr uint32_t REQUEST_TRACES = 0x1000 | 0x0080 | 0x0040 | 0x00100000 | 0x00200000;

// The lines of `log` that begin with `text`.
int lines_beginning_with(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        size_t start = line.find_first_not_of('\r');
        if (start != std::string::npos && line.compare(start, text.size(), text) == 0) ++n;
    }
    return n;
}

TEST(LogInjection, NoRequestTextBeginsALineInAnyLog) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", REQUEST_TRACES);
    server.protect("/~imagemap", 1, {"all"}, {});
    server.protect("/private", 1, {"all"}, {}, "Web Server", {"valid-user"});
    server.create_key("Authentication\\Basic\\Web Server\\Users");
    server.set_string("ImageMaps\\Door", "Default", "/hello.txt");
    server.write_file("htdocs/private/a.txt", "private\n");
    server.write_file("cgi-bin/echo.sh",
                      "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\necho done\n");
    fs::permissions(server.root() / "cgi-bin/echo.sh", fs::perms::owner_all);
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();

    const std::string line_end = "%0d%0a" + std::string("Server%20Configuration%20Updated%20INJECTED");
    const std::string raw_end = "\r\rServer Configuration Updated INJECTED"; // a CR the reader keeps
    const std::string requests[] = {
        // The attack as it was found: the map name reaches the missing-key message.
        "GET /~imagemap/x" + line_end + "?1,1 HTTP/1.0\r\n\r\n",
        "POST /~imagemap/x" + line_end + " HTTP/1.0\r\nContent-length: 7\r\n\r\nx=1&y=1",
        "GET /~imagemap/Door?1,1" + raw_end + " HTTP/1.0\r\n\r\n",
        "GET /no/such" + line_end + ".html HTTP/1.0\r\n\r\n",
        "GET /sub" + line_end + "/ HTTP/1.0\r\n\r\n",
        "GET /hello.txt?q" + raw_end + " HTTP/1.0\r\n\r\n",
        "GET /cgi-bin/echo.sh/info" + line_end + "?a" + raw_end + " HTTP/1.0\r\n\r\n",
        "GET /cgi-bin/nothing" + line_end + ".sh HTTP/1.0\r\n\r\n",
        "GET /hello.txt HTTP/1.0\r\nX-Note: a" + raw_end + "\r\n\r\n",
        "GET /hello.txt HTTP/1.0\r\nReferer: http://a/" + line_end + "\r\n\r\n",
        "GET /private/a.txt HTTP/1.0\r\nAuthorization: Basic " +
            base64("ann\r\nServer Configuration Updated INJECTED:pw") + "\r\n\r\n",
        "GET /private/a.txt HTTP/1.0\r\nAuthorization: Negotiate x" + raw_end + "\r\n\r\n",
        "GE\rT /hello.txt HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : requests) {
        HttpResponse reply = parse_response(server.exchange(request));
        EXPECT_NE(reply.status, 0) << request;
    }
    ASSERT_EQ(server.stop(), 0);

    std::string server_log = server.server_log();
    // The request text did reach the server log, made harmless.
    EXPECT_GE(count_of(server_log, "INJECTED"), 10) << server_log;
    EXPECT_NE(server_log.find("\\x0d\\x0aServer Configuration Updated INJECTED"), std::string::npos);
    for (const auto& [name, log] : {std::pair<std::string, std::string>{"server log", server_log},
                                    {"error log", server.error_log()},
                                    {"access log", server.access_log()}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lines_beginning_with(log, "Server Configuration Updated"), 0) << log;
        EXPECT_EQ(log.find(std::string("\n") + FORGED), std::string::npos) << log;
        EXPECT_EQ(log.find(std::string("\r") + FORGED), std::string::npos) << log;
    }
}

TEST(LogInjection, AMissingImageMapIsAMissingDocumentNotRegistryDamage) {
    TestServer server;
    server.protect("/~imagemap", 1, {"all"}, {});
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();
    // (A registry without the performance counters' key says so once at the start; that is not this.)
    const int damage_at_start = count_of(server.server_log(), "Registry data corrupted");
    for (int i = 0; i < 3; ++i) {
        HttpResponse reply = server.get("/~imagemap/Nowhere?1,1");
        EXPECT_EQ(reply.status, 404);
        EXPECT_NE(reply.body.find("Image map &quot;Nowhere&quot; does not exist."), std::string::npos)
            << reply.body;
    }
    EXPECT_TRUE(server.wait_for_text(
        "logs/error.log",
        "Access to /~imagemap/Nowhere failed for 127.0.0.1, reason: image map does not exist", 10s, 3))
        << server.error_log();
    ASSERT_EQ(server.stop(), 0);
    std::string server_log = server.server_log();
    EXPECT_EQ(count_of(server_log, "Registry data corrupted"), damage_at_start) << server_log;
    EXPECT_EQ(server_log.find("ImageMaps"), std::string::npos) << server_log;
}

} // namespace
