// small_mends_test.cpp -- the smaller holes an attacker's probe found: over-long header lines blamed on
// the server, credentials of another scheme taken for Basic, "javascript:" referers made into links,
// user names that break the access log's fields, and error-log lines that named the local file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "crypt_des.h"
#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Each test gets a server with three refusals ready: a file behind Basic authentication for user
// ann, a directory closed by an address rule, and a CGI script closed the same way; requests to
// other paths meet no rule set here.
class SmallMends : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.write_file("htdocs/private/a.txt", "PRIVATE\n");
        server_.write_file("htdocs/closed/a.txt", "CLOSED\n");
        server_.write_file("cgi-bin/env.sh",
                           "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\necho CGI\n");
        // owner_all gives the owner read, write and execute, so the script could run were it not
        // for the rule on /cgi-bin/env.sh; the 403 in the error-log test then comes from that
        // rule, as its logged reason says.
        fs::permissions(server_.root() / "cgi-bin/env.sh", fs::perms::owner_all);
        // The stored password is crypt_des of "secret" with salt "a1", so the credentials the
        // tests send are ann:secret.
        server_.set_string("Authentication\\Basic\\Web Server\\Users", "ann",
                           portico::crypt_des("secret", "a1"));
        server_.protect("/private", 1, {"all"}, {}, "Web Server", {"valid-user"});
        server_.protect("/closed", 1, {}, {"all"});
        server_.protect("/cgi-bin/env.sh", 1, {}, {"all"});
    }

    // Every line in `headers` must already end in "\r\n"; the last "\r\n" added here is the blank
    // line that ends the head.
    HttpResponse ask(const std::string& path, const std::string& headers = "") {
        return parse_response(server_.exchange("GET " + path + " HTTP/1.0\r\n" + headers + "\r\n"));
    }

    TestServer server_;
};

TEST_F(SmallMends, AnOverlongHeaderLineIsTheClientsFault) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    // 1024 bytes with the line end fit the header buffer; longer lines are refused with 400.
    EXPECT_EQ(ask("/hello.txt", "X: " + std::string(1019, 'h') + "\r\n").status, 200);
    // Each length is the header line without its "\r\n": "X-Long: " is 8 bytes, so length - 8
    // fillers make the line exactly `length`, and 1024 gives 1026 bytes with the line end, two
    // past what fits; the 200 case above is "X: " plus 1019 bytes, 1022, plus 2 for the line end,
    // 1024.
    for (size_t length : {1024u, 1025u, 4000u, 8100u}) {
        SCOPED_TRACE(length);
        HttpResponse reply = ask("/hello.txt", "X-Long: " + std::string(length - 8, 'h') + "\r\n");
        // The whole status line is compared, so a 500 or any other status fails; substr keeps the
        // failure message to the first 200 bytes of the long reply.
        EXPECT_EQ(reply.status_line, "HTTP/1.0 400 Bad Request") << reply.raw.substr(0, 200);
    }
    // A request line that fills the whole input buffer is the client's fault as well.
    HttpResponse reply = parse_response(server_.exchange("GET /" + std::string(8190, 'l')));
    // "GET /" plus 8190 bytes is 8195 bytes with no line end and no blank line, so the server only
    // ever sees an unfinished request line.
    EXPECT_EQ(reply.status, 400) << reply.raw.substr(0, 200);
}

// The letter case of "Basic" does not matter, but the scheme must be that word alone: "Basically"
// and "X-Basic" hold it only as a part and are refused like the other schemes, although every case
// carries the same valid ann:secret.
TEST_F(SmallMends, OnlyTheBasicSchemeCarriesAUserAndPassword) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    const std::string credentials = base64("ann:secret");
    const struct {
        std::string scheme;
        int status;
    } cases[] = {
        {"Basic", 200},  {"basic", 200},  {"BASIC", 200},     {"Negotiate", 401},
        {"Digest", 401}, {"Bearer", 401}, {"Basically", 401}, {"X-Basic", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        HttpResponse reply = ask("/private/a.txt", "Authorization: " + c.scheme + " " + credentials + "\r\n");
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        // The private text shows up exactly when the status is 200, so no refusal carries the file
        // as its body.
        EXPECT_EQ(reply.body.find("PRIVATE") != std::string::npos, c.status == 200) << reply.raw;
    }
    // At least one of the five refused schemes must have left this reason in the error log.
    EXPECT_TRUE(server_.wait_for_text("logs/error.log", "auth: Authorization scheme is not Basic"))
        << server_.error_log();
}

// Only absolute http and https referers, in any letter case, become a link on the 404 page; a
// scheme-relative "//" address and a local path are left out along with the script and data
// schemes.
TEST_F(SmallMends, OnlyWebPagesAreLinkedAsTheReferringDocument) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    const struct {
        std::string referer;
        bool linked;
    } cases[] = {
        {"http://example.com/page.html", true},
        {"HTTPS://example.com/page.html", true},
        {"javascript:alert(1)", false},
        {"JaVaScRiPt%3Aalert(document.cookie)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"vbscript:msgbox", false},
        {"//evil.example/x", false},
        {"/local/page.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.referer);
        HttpResponse reply = ask("/no/such.html", "Referer: " + c.referer + "\r\n");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("referring document") != std::string::npos, c.linked) << reply.body;
        // No reply holds "script:" anywhere, linked or not, which also covers the %3A spelling
        // should the server decode it before writing the page.
        EXPECT_EQ(reply.body.find("script:"), std::string::npos) << reply.body;
    }
}

TEST_F(SmallMends, AccessLogFieldsStayFieldsWhateverTheUserName) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    // Each user sends password pw for an open file, so every request is served and logged with its
    // user field; the first three names hold a space, brackets, a quote and a backslash.
    for (const char* user : {"a b", "[x]", "we\"ird\\", "ann"})
        ask("/hello.txt", "Authorization: Basic " + base64(std::string(user) + ":pw") + "\r\n");
    ASSERT_EQ(server_.stop(), 0);

    // host ident user [date] "request" status bytes
    const std::regex common_log(R"re(^(\S+) (\S+) (\S+) \[([^\]]+)\] "((?:[^"\\]|\\.)*)" (\d{3}) (\S+)$)re");
    // The regex above reads a common log line: the user field may hold no space, and the quoted
    // request may hold a quote only as an escape, so an unescaped name would break the match.
    std::istringstream lines(server_.access_log());
    std::vector<std::string> users;
    for (std::string line; std::getline(lines, line);) {
        // Lines may end in "\r\n"; getline keeps the "\r", which the final \S+ field does not
        // match, so the line would fail the regex.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(line, fields, common_log)) << line;
        users.push_back(fields[3]);
    }
    EXPECT_EQ(users, (std::vector<std::string>{"a\\x20b", "\\x5bx\\x5d", "we\\\"ird\\\\", "ann"}));
}

TEST_F(SmallMends, TheErrorLogNamesTheURLNotTheLocalFile) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    EXPECT_EQ(ask("/closed/a.txt").status, 403);
    EXPECT_EQ(ask("/no/such.html").status, 404);
    EXPECT_EQ(ask("/cgi-bin/env.sh").status, 403);
    const char* lines[] = {
        "Access to /closed/a.txt failed for 127.0.0.1, reason: client denied by server configuration",
        "Access to /no/such.html failed for 127.0.0.1, reason: file does not exist",
        "Access to /cgi-bin/env.sh failed for 127.0.0.1, reason: denied by access control",
    };
    for (const char* line : lines)
        EXPECT_TRUE(server_.wait_for_text("logs/error.log", line)) << server_.error_log();
    // The server root's path must appear nowhere in the error log, not only in the three lines
    // checked above.
    EXPECT_EQ(server_.error_log().find(server_.root().string()), std::string::npos) << server_.error_log();
}

} // namespace
