// cgi_environment_test.cpp -- request headers never set a CGI program's variables beyond their own
// "HTTP_" names. The attack: headers named after the variables the server sets (Auth-User, Path-Info,
// Content_Length, Remote-Addr, ...), after the proxy settings (Proxy, Http-Proxy, Https_Proxy in every
// spelling), after names that interpreters and the loader act on (Pythonwarnings with Browser, LD_PRELOAD,
// Path, Bash-Env), sent through every gateway with and without NCSAExtraHeaders.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

#include "crypt_des.h"
#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Prints its environment; used by shell and console CGI.
constexpr const char* DUMP_ENV = "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\nenv\n";
// Sends its profile file back; used by Windows CGI.
constexpr const char* DUMP_PROFILE =
    "#!/bin/sh\n{ printf 'Content-type: text/plain\\r\\n\\r\\n'; cat \"$1\"; } > \"$3\"\n";

// Header names an attacker would choose; each is sent with the value "evil<index>".
const char* const HOSTILE[] = {
    "Auth-User",
    "auth_user",
    "AUTH USER",
    "Auth-Password",
    "Auth-Type",
    "Auth-Name",
    "Remote-User",
    "Remote_User",
    "Remote-Ident",
    "Remote-Addr",
    "Remote-Host",
    "Path-Info",
    "Path_Translated",
    "Query-String",
    "Script-Name",
    "Script-Filename",
    "Document-Root",
    "Request-Method",
    "Request-Uri",
    "Server-Software",
    "Server-Name",
    "Server-Port",
    "Server-Protocol",
    "Server-Admin",
    "Gateway-Interface",
    "Content_Length",
    "Content_Type",
    "Content-File",
    "Output-File",
    "Debug-Mode",
    "Gmt-Offset",
    "Https",
    "Redirect-Status",
    "Http-Accept",
    "Http-Referer",
    "Http-From",
    "Proxy",
    "proxy",
    "PROXY",
    "Http-Proxy",
    "http_proxy",
    "HTTP-PROXY",
    "Https-Proxy",
    "https_proxy",
    "HTTPS-Proxy",
    "Pythonwarnings",
    "Browser",
    "Pythonpath",
    "LD_PRELOAD",
    "Ld-Library-Path",
    "Path",
    "Ifs",
    "Bash-Env",
    "Env",
    "Shellopts",
    "Home",
    "Tz",
    "Perl5opt",
    "Node-Options",
};

// Names no header may set, compared without regard to case.
const char* const FORBIDDEN[] = {
    "HTTP_PROXY", "HTTPS_PROXY", "HTTP_ACCEPT", "HTTP_REFERER", "HTTP_FROM",
};

struct Setting {
    uint32_t ncsa;
    uint32_t old_dos_shell;
};
void PrintTo(const Setting& s, std::ostream* out) {
    *out << "NCSAExtraHeaders " << s.ncsa << ", OldDosShell " << s.old_dos_shell;
}

class CgiEnvironment : public ::testing::TestWithParam<Setting> {
  protected:
    void SetUp() override {
        server.set_number("CGI", "NCSAExtraHeaders", GetParam().ncsa);
        server.set_number("CGI", "OldDosShell", GetParam().old_dos_shell);
        install("cgi-bin/env.sh", DUMP_ENV);
        install("cgi-dos/env", DUMP_ENV);
        install("cgi-win/dump", DUMP_PROFILE);
        ASSERT_TRUE(server.start());
    }
    void install(const std::string& relative, const std::string& text) {
        server.write_file(relative, text);
        fs::permissions(server.root() / relative, fs::perms::owner_all);
    }
    HttpResponse request(const std::string& url) {
        std::string raw = "GET " + url + " HTTP/1.0\r\nUser-Agent: probe/1.0\r\nX-Custom: custom\r\n";
        for (size_t i = 0; i < std::size(HOSTILE); ++i)
            raw += std::string(HOSTILE[i]) + ": evil" + std::to_string(i) + "\r\n";
        return parse_response(server.exchange(raw + "\r\n"));
    }

    TestServer server;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::string& text, const std::string& line) {
    for (const auto& l : lines_of(text))
        if (l == line) return true;
    return false;
}

TEST_P(CgiEnvironment, HostileHeaderNamesGetOnlyTheirHttpNames) {
    const bool prefix = GetParam().ncsa != 0;
    for (const char* gateway : {"/cgi-bin/env.sh", "/cgi-dos/env"}) {
        HttpResponse r = request(gateway);
        ASSERT_EQ(r.status, 200) << gateway << "\n" << r.raw;
        for (const std::string& line : lines_of(r.body)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos || line.find("evil", eq) == std::string::npos) continue;
            std::string name = line.substr(0, eq);
            EXPECT_TRUE(name.starts_with("HTTP_")) << gateway << ": " << line;
            for (const char* forbidden : FORBIDDEN)
                EXPECT_NE(strcasecmp(name.c_str(), forbidden), 0) << gateway << ": " << line;
        }
        // The server's own values stand; nothing took the names it leaves unset for this request.
        EXPECT_TRUE(has_line(r.body, "REQUEST_METHOD=GET")) << r.body;
        EXPECT_TRUE(has_line(r.body, "REMOTE_ADDR=127.0.0.1")) << r.body;
        EXPECT_TRUE(has_line(r.body, "SERVER_SOFTWARE=Portico/1.0g")) << r.body;
        EXPECT_TRUE(has_line(r.body, "DEBUG_MODE=NO")) << r.body;
        EXPECT_TRUE(has_line(r.body, "SCRIPT_NAME=" + std::string(gateway))) << r.body;
        for (const char* unset :
             {"AUTH_USER=", "REMOTE_USER=", "PATH_INFO=", "QUERY_STRING=", "CONTENT_LENGTH=", "CONTENT_TYPE=",
              "PYTHONWARNINGS=", "BROWSER=", "LD_PRELOAD=", "HTTP_PROXY=", "HTTPS_PROXY=", "http_proxy=",
              "https_proxy=", "REDIRECT_STATUS="})
            EXPECT_EQ(("\n" + r.body).find(std::string("\n") + unset), std::string::npos)
                << gateway << ": " << unset;

        // Well-known headers keep their own names without the prefix; every other gets "HTTP_".
        EXPECT_TRUE(has_line(r.body, prefix ? "HTTP_USER_AGENT=probe/1.0" : "USER_AGENT=probe/1.0"))
            << r.body;
        EXPECT_TRUE(has_line(r.body, "HTTP_X_CUSTOM=custom")) << r.body;
        EXPECT_TRUE(has_line(r.body, "HTTP_AUTH_USER=evil0, evil1, evil2")) << r.body;
        EXPECT_TRUE(has_line(r.body, "HTTP_PYTHONWARNINGS=evil45")) << r.body;
    }
}

// Windows CGI: the headers go to [Extra Headers] under their own names, never to a key of [CGI] or
// [System].
TEST_P(CgiEnvironment, WindowsCgiKeepsHeadersInTheirOwnSection) {
    HttpResponse r = request("/cgi-win/dump");
    ASSERT_EQ(r.status, 200) << r.raw;
    std::string section;
    int extra = 0;
    for (const std::string& line : lines_of(r.body)) {
        if (line.starts_with("[")) {
            section = line;
            continue;
        }
        if (line.find("evil") == std::string::npos) continue;
        EXPECT_EQ(section, "[Extra Headers]") << line;
        ++extra;
    }
    EXPECT_GE(extra, 50);
    EXPECT_EQ(r.body.find("Authenticated Username"), std::string::npos) << r.body;
    EXPECT_TRUE(has_line(r.body, "Request Method=GET")) << r.body;
}

INSTANTIATE_TEST_SUITE_P(Settings, CgiEnvironment,
                         ::testing::Values(Setting{0, 0}, Setting{1, 0}, Setting{0, 1}, Setting{1, 1}),
                         [](const auto& info) {
                             return std::string(info.param.ncsa ? "Prefixed" : "OwnNames") +
                                    (info.param.old_dos_shell ? "OldDosShell" : "");
                         });

// AUTH_USER (and the profile's Authenticated Username) carry the user's name as stored, whatever
// spelling the client chose; the access log shows the same name.
TEST(CgiAuthenticatedUser, IsTheNameAsStored) {
    TestServer server;
    server.set_string("Authentication\\Basic\\Web Server\\Users", "Joe", portico::crypt_des("secret", "j1"));
    for (const char* path : {"/", "/cgi-bin", "/cgi-win"}) {
        std::string key = std::string("Access\\Basic\\") + path;
        server.set_number(key, "Order", 1);
        server.set_string(key + "\\*allow", "0001", "all");
        server.create_key(key + "\\*deny");
        if (std::string(path) == "/") continue;
        server.set_string(key + "\\Web Server", "0001", "valid-user");
    }
    server.write_file("cgi-bin/env.sh", DUMP_ENV);
    server.write_file("cgi-win/dump", DUMP_PROFILE);
    fs::permissions(server.root() / "cgi-bin/env.sh", fs::perms::owner_all);
    fs::permissions(server.root() / "cgi-win/dump", fs::perms::owner_all);
    ASSERT_TRUE(server.start());

    auto as = [&](const std::string& url, const std::string& credentials) {
        return parse_response(
            server.exchange("GET " + url + " HTTP/1.0\r\nAuthorization: Basic " + credentials + "\r\n\r\n"));
    };
    for (const char* credentials : {"Sk9FOnNlY3JldA==", "am9lOnNlY3JldA=="}) { // JOE:secret, joe:secret
        HttpResponse r = as("/cgi-bin/env.sh", credentials);
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_TRUE(has_line(r.body, "AUTH_USER=Joe")) << r.body;
        EXPECT_TRUE(has_line(r.body, "AUTH_TYPE=Basic")) << r.body;
        r = as("/cgi-win/dump", credentials);
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_TRUE(has_line(r.body, "Authenticated Username=Joe")) << r.body;
    }
    EXPECT_EQ(as("/cgi-bin/env.sh", "Sk9FOndyb25n").status, 401); // JOE:wrong
    ASSERT_EQ(server.stop(), 0);
    std::string log = server.access_log();
    EXPECT_EQ(count_of(log, " Joe ["), 4) << log;
    EXPECT_EQ(count_of(log, " JOE ["), 1) << log; // the refused client's own spelling
}

} // namespace
