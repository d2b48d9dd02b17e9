// access_server_test.cpp -- access control and Basic authentication through a real kestrel32 on a
// loopback port: statuses, the challenge header, pages, and the lines in the error and server logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt_des.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using kestrel::test::base64;
using kestrel::test::HttpResponse;
using kestrel::test::TestServer;

// Sends a raw HTTP/1.0 GET. An Authorization header is added only when credentials is non-empty,
// and the scheme word is sent exactly as given, so tests can try other schemes or letter cases.
// The credentials are base64-encoded with no check of their content, so ":" placement, empty names
// and control characters all reach the server unchanged.
HttpResponse get(TestServer& server, const std::string& path, const std::string& credentials = "",
                 const std::string& scheme = "Basic") {
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    if (!credentials.empty()) request += "Authorization: " + scheme + " " + base64(credentials) + "\r\n";
    request += "\r\n";
    // The blank line ends the request; parse_response splits the raw reply into status line,
    // status, headers and body.
    return kestrel::test::parse_response(server.exchange(request));
}

// Each test gets its own TestServer. SetUp only writes documents and registry keys, so a test may
// add or delete keys before calling start.
class AccessServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each directory gets its own a.html whose body names the directory, so a reply shows
        // which document was served.
        for (const char* dir : {"private", "staff", "broken", "odd", "closed", "public", "open"})
            server_.write_file(std::string("htdocs/") + dir + "/a.html", std::string("<p>") + dir + "</p>\n");
        // publicity.html sits at the top level and begins with the same letters as the public
        // directory; in AuthenticationOutcomes it is covered only by the "/" record and is served
        // without credentials.
        server_.write_file("htdocs/publicity.html", "<p>publicity</p>\n");

        std::string realm = "Authentication\\Basic\\Web Server";
        // ann's stored value is a DES crypt hash with salt "a1". bob's is empty, which the cases
        // below expect to admit any password.
        server_.set_string(realm + "\\Users", "ann", portico::crypt_des("secret", "a1"));
        server_.set_string(realm + "\\Users", "bob", "");
        // Group members are value names under the group key; the Users group key exists but has no
        // members.
        server_.set_string(realm + "\\Groups\\staff", "ann", "");
        server_.create_key(realm + "\\Groups\\Users");

        // The root record allows every client and names no realm, so documents under no other
        // record are served without credentials.
        server_.protect("/", 1, {"all"}, {});
        server_.protect("/private", 1, {"all"}, {}, "Web Server", {"valid-user"});
        // carl has no entry in this realm's Users key, so of the test users only ann, a staff
        // member, passes this record.
        server_.protect("/staff", 1, {"all"}, {}, "Web Server", {"user carl", "group staff"});
        // There is no nosuch key under Groups; the outcome table expects this to end in a 500 with
        // a registry-corruption line in the error log.
        server_.protect("/broken", 1, {"all"}, {}, "Web Server", {"group nosuch"});
        // Keywords compare with case: Valid-User is not recognised, giving the mis-configuration
        // 500 and the server log line checked at the end of AuthenticationOutcomes.
        server_.protect("/odd", 1, {"all"}, {}, "Web Server", {"Valid-User"});
        // The loopback client matches no allow entry here but matches the deny entry, so it is
        // refused with 403 whatever credentials it sends.
        server_.protect("/closed", 1, {"10.0.0."}, {"all"});
        server_.protect("/~stats", 1, {"127.0.0.1"}, {});
    }

    TestServer server_;
};

TEST_F(AccessServerTest, AuthenticationOutcomes) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    struct Case {
        const char* path;
        std::string credentials; // "" sends no Authorization
        int status;
        const char* error_log; // the reason logged, "" when none
    } cases[] = {
        {"/private/a.html", "ann:secret", 200, ""},
        {"/private/a.html", "bob:whatever", 200, ""},
        {"/private/a.html", "", 401, "127.0.0.1 auth: Empty Authorization: line"},
        {"/private/a.html", ":secret", 401, "127.0.0.1 auth: Empty username"},
        {"/private/a.html", "zed:secret", 401, "127.0.0.1 auth: user zed not found"},
        {"/private/a.html", "ann:wrong", 401, "127.0.0.1 auth:     user ann: password mismatch"},
        {"/staff/a.html", "ann:secret", 200, ""},
        {"/staff/a.html", "bob:x", 401, "127.0.0.1 auth: user bob denied"},
        {"/broken/a.html", "ann:secret", 500,
         "Registry corrupted, failed to open group nosuch in realm Web Server"},
        {"/odd/a.html", "ann:secret", 500, "Server is mis-configured for access."},
        {"/closed/a.html", "ann:secret", 403, "client denied by server configuration"},
        {"/publicity.html", "", 200, ""},
    };
    // All cases run in order against one running server. Expected error.log lines are waited for,
    // up to five seconds each, rather than read once. An empty error_log string skips that check.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " as " + c.credentials);
        HttpResponse reply = get(server_, c.path, c.credentials);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        if (*c.error_log) {
            EXPECT_TRUE(server_.wait_for_text("logs/error.log", c.error_log, 5s)) << server_.error_log();
        }
    }
    // Besides its 500 reply, the Valid-User case must leave this line in the server log.
    EXPECT_NE(server_.server_log().find("Access config error: require not followed by user or group.\n"),
              std::string::npos);
}

TEST_F(AccessServerTest, ChallengeHeaderAndPage) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    HttpResponse reply = get(server_, "/private/a.html", "ann:wrong");
    // A failed check gives a 401 whose challenge names the record's realm and which has no
    // Content-type header.
    EXPECT_EQ(reply.status_line, "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Web Server\"");
    EXPECT_FALSE(reply.has_header("Content-type"));
    EXPECT_NE(reply.body.find("Authentication (Basic) failed or was missing."), std::string::npos)
        << reply.body;

    // Only the Basic scheme (in any letter case) carries credentials.
    EXPECT_EQ(get(server_, "/private/a.html", "ann:secret", "bASIC").status, 200);
    // With an unknown scheme the credentials are ignored, so the request fails like one with no
    // Authorization header.
    EXPECT_EQ(get(server_, "/private/a.html", "ann:secret", "Whatever").status, 401);
}

TEST_F(AccessServerTest, SpecialFunctionsAdmitOnlyWhatTheirRecordAllows) {
    // Added before start, this record allows only 10.0.0. clients, so the loopback client must be
    // refused.
    server_.protect("/~imagemap", 1, {"10.0.0."}, {});
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    EXPECT_EQ(server_.get("/~stats").status, 200);

    // The refusal page and the error log both name the special function's path, without the part
    // after it.
    HttpResponse reply = server_.get("/~imagemap/demo?1,2");
    EXPECT_EQ(reply.status, 403) << reply.raw;
    EXPECT_NE(reply.body.find("special function /~imagemap"), std::string::npos) << reply.body;
    EXPECT_TRUE(server_.wait_for_text("logs/error.log", "special function /~imagemap", 5s))
        << server_.error_log();
}

TEST_F(AccessServerTest, SpecialFunctionWithoutRecordIsRefused) {
    // With the /~stats record gone the special function is refused with 403, rather than being
    // decided by the "/" record.
    server_.delete_key("Access\\Basic\\/~stats");
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    HttpResponse reply = server_.get("/~stats");
    EXPECT_EQ(reply.status, 403);
    EXPECT_NE(reply.body.find("special function /~stats"), std::string::npos) << reply.body;
}

TEST_F(AccessServerTest, DirectoryIsCheckedWithItsSlash) {
    // The record is written in upper case and denies all; the lowercase requests below must still
    // match it.
    server_.protect("/OPEN", 1, {}, {"all"}); // document paths compare without regard to case
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    EXPECT_EQ(server_.get("/open/").status, 403);
    EXPECT_EQ(server_.get("/open").status, 403); // checked as /open/ before any redirect to it
    EXPECT_EQ(server_.get("/open/a.html").status, 403);
    // /public has no record of its own, so the "/" record serves it.
    EXPECT_EQ(server_.get("/public/a.html").status, 200);
}

// With MultiHome the check path carries the connection's URL prefix: records name prefixed paths.
TEST_F(AccessServerTest, MultiHomePrefixIsPartOfTheCheckPath) {
    server_.set_string("MultiHome\\URLPrefix", "127.0.0.1", "/site2");
    server_.set_string("MultiHome\\HostName", "127.0.0.1", "localhost");
    server_.set_string("DocMap", "/site2", "site2");
    server_.write_file("htdocs/site2/private/a.html", "<p>site2 private</p>\n");
    server_.write_file("htdocs/site2/public/a.html", "<p>site2 public</p>\n");
    server_.protect("/site2/private", 1, {}, {"all"});
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    EXPECT_EQ(server_.get("/private/a.html").status, 403); // not /private's realm: /site2/private decides
    // /site2/public has no record, so the document comes from the site2 directory rather than
    // htdocs/public.
    HttpResponse reply = server_.get("/public/a.html");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("site2 public"), std::string::npos) << reply.body;
}

TEST_F(AccessServerTest, RequestTextCannotForgeLogLines) {
    // With these trace flags set, the test expects an AUTHENTICATE line in the server log for the
    // request below.
    server_.set_number("Logs", "TraceFlags", 0x00300000);
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    // The user name carries CR LF and text shaped like the start of a log line; no such user
    // exists, so the reply is 401 and the error log reports "not found".
    EXPECT_EQ(get(server_, "/private/a.html", "eve\r\n[Mon] forged:pw\r\nx").status, 401);
    EXPECT_TRUE(server_.wait_for_text("logs/error.log", "not found", 5s));
    std::string error_log = server_.error_log();
    // Neither log may hold the injected text at the start of a line; the server log must show the
    // CR and LF as \x0d\x0a escapes.
    EXPECT_EQ(error_log.find("\n[Mon] forged"), std::string::npos) << error_log;
    std::string server_log = server_.server_log();
    EXPECT_NE(server_log.find("AUTHENTICATE: U=eve\\x0d\\x0a[Mon] forged"), std::string::npos) << server_log;
    EXPECT_EQ(server_log.find("\n[Mon] forged"), std::string::npos) << server_log;
}

// accept_everyone admits any password, but require lines still apply: nobody is neither carl nor a
// staff member, so /staff still answers 401.
TEST_F(AccessServerTest, ExternalLibraryAcceptsWhileRequireLinesApply) {
    server_.set_string("Authentication", "ExtAuthDLL", EXTAUTH_TEST_LIBRARY);
    server_.set_string("Authentication", "ExtAuthEntry", "accept_everyone");
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    EXPECT_TRUE(server_.wait_for_log("External Authentication DLL " EXTAUTH_TEST_LIBRARY
                                     " (accept_everyone) enabled.\n"));
    EXPECT_EQ(get(server_, "/private/a.html", "ann:not-her-password").status, 200);
    EXPECT_EQ(get(server_, "/staff/a.html", "ann:anything").status, 200);
    EXPECT_EQ(get(server_, "/staff/a.html", "nobody:x").status, 401);
}

// After start a deny-all record is added to /public and the revision bumped. The reload is
// awaited, for up to 15 seconds, before the same request is expected to be refused.
TEST_F(AccessServerTest, ProtectedPathsChangeAtAReload) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    EXPECT_EQ(server_.get("/public/a.html").status, 200);
    server_.protect("/public", 1, {}, {"all"});
    server_.bump_revision();
    EXPECT_TRUE(server_.wait_for_log("Server Configuration Updated", 15s));
    EXPECT_EQ(server_.get("/public/a.html").status, 403);
}

TEST_F(AccessServerTest, TwoRealmsOnOnePathStopTheServer) {
    // A second realm sub-key under /private, next to Web Server, must make start fail, with the
    // reason in the server or abort log.
    server_.create_key("Access\\Basic\\/private\\Second Realm");
    EXPECT_FALSE(server_.start());
    std::string logs = server_.server_log() + server_.abort_log();
    EXPECT_NE(logs.find("Illegal multiple realms for path \"/private\". Correct the registry."),
              std::string::npos)
        << logs;
}

} // namespace
