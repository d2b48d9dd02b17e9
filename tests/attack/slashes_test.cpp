// slashes_test.cpp -- extra slashes against the access records. The file system reads "a//b" as "a/b";
// an access check that compared the path as sent let "//private/doc.txt" past the record for
// "/private". Every spelling of a protected target (doubled and tripled slashes at each position,
// "%2F" and "%2f", backslashes, mixed with "./" and "../") must be refused like the plain path, and a
// spelling of an open target must be served like the plain path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypt_des.h"
#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Spellings of `plain` (a path beginning with "/") that name the same target.
std::vector<std::string> spellings(const std::string& plain) {
    std::vector<std::string> out;
    std::vector<size_t> slashes;
    for (size_t i = 0; i < plain.size(); ++i)
        if (plain[i] == '/') slashes.push_back(i);
    auto replace_slash = [&](size_t at, const std::string& with) {
        return plain.substr(0, at) + with + plain.substr(at + 1);
    };
    for (size_t at : slashes)
        for (const char* with : {"//", "///", "/%2F", "/%2f", "%2F/", "%2f%2F", "/\\", "/%5c", "/.//", "//./",
                                 "/x/..//", "//x//..//", "/%2e/", "/%2F%2e%2F"})
            out.push_back(replace_slash(at, with));
    std::string doubled, tripled;
    for (char c : plain) {
        doubled += c == '/' ? "//" : std::string(1, c);
        tripled += c == '/' ? "///" : std::string(1, c);
    }
    out.push_back(doubled);
    out.push_back(tripled);
    out.push_back("%2F" + plain.substr(1));
    return out;
}

struct Target {
    const char* kind;
    std::string plain;       // the path as a well-behaved client writes it
    int refused;             // the plain path's status without credentials
    std::string secret;      // text of the target's content that a refusal never shows
    std::string credentials; // "user:password" that opens the target, "" when nothing does
};

class ExtraSlashes : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.write_file("htdocs/private/doc.txt", "SECRET-BASIC\n");
        server_.write_file("htdocs/inner/doc.txt", "SECRET-ADDRESS\n");
        server_.write_file("htdocs/files/notes/secret-note.txt", "note\n");
        server_.write_file("htdocs/files/open.txt", "open\n");
        server_.write_file("htdocs/public/doc.txt", "PUBLIC-TEXT\n");
        server_.write_file("cgi-bin/env.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                                             "echo SECRET-CGI\n");
        fs::permissions(server_.root() / "cgi-bin/env.sh", fs::perms::owner_all);
        server_.write_file("cgi-bin/open.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                                              "echo OPEN-CGI\n");
        fs::permissions(server_.root() / "cgi-bin/open.sh", fs::perms::owner_all);

        std::string realm = "Authentication\\Basic\\Web Server";
        server_.set_string(realm + "\\Users", "ann", portico::crypt_des("secret", "a1"));
        server_.protect("/private", 1, {"all"}, {}, "Web Server", {"valid-user"});
        server_.protect("/inner", 1, {}, {"all"});
        server_.protect("/cgi-bin/env.sh", 1, {}, {"all"});
        server_.protect("/files/notes", 1, {}, {"all"});
        server_.protect("/~stats", 1, {}, {"all"});
    }

    HttpResponse ask(const std::string& url, const std::string& credentials = "") {
        std::string request = "GET " + url + " HTTP/1.0\r\n";
        if (!credentials.empty()) request += "Authorization: Basic " + base64(credentials) + "\r\n";
        return parse_response(server_.exchange(request + "\r\n"));
    }

    std::string full_url(const std::string& path) const {
        return "http://localhost:" + std::to_string(server_.port()) + path;
    }

    // A redirect is acceptable only to the plain path itself (what dot segments get).
    void expect_redirect_to_plain(const HttpResponse& reply, const std::string& plain) {
        EXPECT_EQ(reply.header("Location"), full_url(plain)) << reply.raw;
    }

    TestServer server_;
};

TEST_F(ExtraSlashes, EverySpellingOfAProtectedTargetIsRefusedLikeThePlainPath) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    const Target targets[] = {
        {"Basic authentication", "/private/doc.txt", 401, "SECRET-BASIC", "ann:secret"},
        {"address rule", "/inner/doc.txt", 403, "SECRET-ADDRESS", ""},
        {"protected CGI program", "/cgi-bin/env.sh", 403, "SECRET-CGI", ""},
        {"protected listing", "/files/notes/", 403, "secret-note", ""},
        {"special function", "/~stats", 403, "Server Statistics", ""},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.kind);
        HttpResponse plain = ask(target.plain);
        ASSERT_EQ(plain.status, target.refused) << plain.raw;
        for (const std::string& url : spellings(target.plain)) {
            SCOPED_TRACE(url);
            HttpResponse reply = ask(url);
            EXPECT_EQ(reply.raw.find(target.secret), std::string::npos) << reply.raw;
            if (reply.status == 302)
                expect_redirect_to_plain(reply, target.plain);
            else
                EXPECT_EQ(reply.status, target.refused) << reply.raw;
            if (target.credentials.empty()) continue;
            // With the credentials that open the plain path, every spelling opens it too.
            HttpResponse opened = ask(url, target.credentials);
            if (opened.status == 302) {
                expect_redirect_to_plain(opened, target.plain);
                continue;
            }
            EXPECT_EQ(opened.status, 200) << opened.raw;
            EXPECT_NE(opened.body.find(target.secret), std::string::npos) << opened.raw;
        }
    }
}

TEST_F(ExtraSlashes, EverySpellingOfAnOpenTargetIsServedLikeThePlainPath) {
    ASSERT_TRUE(server_.start()) << server_.abort_log() << server_.output();
    const struct {
        std::string plain;
        std::string content;
    } targets[] = {
        {"/public/doc.txt", "PUBLIC-TEXT"},
        {"/cgi-bin/open.sh", "OPEN-CGI"},
        {"/files/", "open.txt"},
    };
    for (const auto& target : targets) {
        for (const std::string& url : spellings(target.plain)) {
            SCOPED_TRACE(url);
            HttpResponse reply = ask(url);
            if (reply.status == 302) {
                expect_redirect_to_plain(reply, target.plain);
                continue;
            }
            EXPECT_EQ(reply.status, 200) << reply.raw;
            EXPECT_NE(reply.body.find(target.content), std::string::npos) << reply.raw;
        }
    }
}

} // namespace
