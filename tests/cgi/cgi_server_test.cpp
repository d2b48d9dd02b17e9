// cgi_server_test.cpp -- CGI through a real kestrel32: the three gateways, their variables and profile
// keys, client text that never reaches a shell, the forms of output, every error, time limits, debug
// mode and concurrent requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <profile.h>
#include <thread>

#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// Prints its arguments, its environment and its standard input; used by shell and console CGI.
constexpr const char* DUMP_ENV = "#!/bin/sh\n"
                                 "printf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                                 "for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done\n"
                                 "env | sort\n"
                                 "printf 'stdin=['; cat; printf ']\\n'\n";

// Sends its profile file back as the answer; used by Windows CGI.
constexpr const char* DUMP_PROFILE =
    "#!/bin/sh\n"
    "{ printf 'Content-type: text/plain\\r\\n\\r\\n'; cat \"$1\";\n"
    "  for a in \"$4\" \"$5\" \"$6\"; do printf 'arg=[%s]\\n' \"$a\"; done; } > \"$3\"\n";

// Climbs three levels from this source file's own path, from the file up to the directory that
// holds tests, so the sample programs are found under data/site beside it whatever the working
// directory.
std::string source_dir() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Each test owns a fresh TestServer: files and profile settings are written before start(), and
// requests are sent only after it.
class CgiServer : public ::testing::Test {
  protected:
    // A program below the server root, executable.
    void install(const std::string& relative, const std::string& text) {
        server.write_file(relative, text);
        // Sets the mode outright rather than adding to it: the owner may read, write and execute,
        // while group and others may only read.
        fs::permissions(server.root() / relative,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    void install_sample(const std::string& relative) {
        std::ifstream in(source_dir() + "/data/site/" + relative, std::ios::binary);
        // A fatal assertion here returns only from this helper, so a missing sample leaves the
        // test running and failing later on its requests.
        ASSERT_TRUE(in) << relative;
        // Reads the whole sample in binary so its line ends reach the server root byte for byte.
        install(relative, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // env adds variables to the server's environment; the timeout test uses it to lower the CGI
    // time limit.
    void start(const std::map<std::string, std::string>& env = {}) { ASSERT_TRUE(server.start({}, env)); }
    // Sends raw bytes so a test controls every header, the body and the protocol version, which
    // server.get cannot.
    HttpResponse request(const std::string& raw) { return parse_response(server.exchange(raw)); }
    // Lists the names left in the server's temp directory; directory_iterator throws if that
    // directory is missing, so call this only while it exists.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(server.root() / "temp"))
            names.push_back(e.path().filename());
        return names;
    }
    static bool has_line(const std::string& body, const std::string& line) {
        // The leading newline lets the first line match, and the trailing one demands the whole
        // line: in "A=1\nB=2\n", "A=1" matches but "A=" does not, and a last line without a
        // newline never matches.
        return ("\n" + body).find("\n" + line + "\n") != std::string::npos;
    }

    TestServer server;
};

TEST_F(CgiServer, SampleProgramsAnswerThroughEachGateway) {
    install_sample("cgi-bin/hello.sh");
    install_sample("cgi-dos/hello");
    install_sample("cgi-win/greet");
    start();

    // The plus sign in a query without '=' splits it into arguments, so "one+two" arrives as [one]
    // and [two], and the text after the script name becomes PATH_INFO.
    HttpResponse shell = server.get("/cgi-bin/hello.sh/extra/path?one+two");
    EXPECT_EQ(shell.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(shell.header("Content-type"), "text/html");
    EXPECT_FALSE(shell.has_header("Content-length"));
    EXPECT_NE(shell.body.find("GATEWAY_INTERFACE=CGI/1.2 (DOS)"), std::string::npos) << shell.body;
    EXPECT_NE(shell.body.find("PATH_INFO=/extra/path"), std::string::npos);
    EXPECT_NE(shell.body.find("Arguments: [one] [two]"), std::string::npos);

    HttpResponse console = server.get("/cgi-dos/hello?a=b");
    EXPECT_EQ(console.status, 200);
    // A query holding '=' gives the console program no word arguments, only the placeholder
    // argument expected here, while QUERY_STRING stays as sent.
    EXPECT_NE(console.body.find("Arguments: [NoEqualsInBrainDeadDOS]"), std::string::npos) << console.body;
    EXPECT_NE(console.body.find("QUERY_STRING=a=b"), std::string::npos);

    // Content-length 28 counts the encoded body: "name=Ann+%3Cb%3E" is 16, "&" is 1 and
    // "colour=blue" is 11.
    HttpResponse form =
        request("POST /cgi-win/greet HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded\r\n"
                "Content-length: 28\r\n\r\nname=Ann+%3Cb%3E&colour=blue");
    EXPECT_EQ(form.status, 200);
    // The program receives the decoded name and must escape its angle brackets for them to appear
    // this way in the heading.
    EXPECT_NE(form.body.find("<H1>Hello, Ann &lt;b&gt;!</H1>"), std::string::npos) << form.raw;
    EXPECT_NE(form.body.find("Your colour is blue."), std::string::npos);
    EXPECT_TRUE(temp_files().empty()) << "temporary files are deleted";
}

TEST_F(CgiServer, ShellAndConsoleVariables) {
    install("cgi-bin/env.sh", DUMP_ENV);
    install("cgi-dos/env", DUMP_ENV);
    start();
    const std::string root = server.root().string();
    // Both gateways must give the same variables for the same request.
    for (std::string gateway : {"/cgi-bin/env.sh", "/cgi-dos/env"}) {
        // The Proxy and LD-Preload headers check that header names cannot become arbitrary
        // environment names; "body" matches Content-length 4.
        HttpResponse r =
            request("POST " + gateway +
                    "/a/b?x=1&y=2 HTTP/1.0\r\nUser-Agent: probe/1.0\r\n"
                    "Proxy: http://evil:3128/\r\nLD-Preload: /tmp/x.so\r\nReferer: http://ref/page\r\n"
                    "Content-type: text/plain\r\nContent-length: 4\r\n\r\nbody");
        const std::string& b = r.body;
        EXPECT_EQ(r.status, 200) << gateway << r.raw;
        // The user agent comes as USER_AGENT here, without the HTTP_ prefix, which only
        // NCSAExtraHeaders adds.
        for (std::string line : std::vector<std::string>{
                 "GATEWAY_INTERFACE=CGI/1.2 (DOS)", "SERVER_SOFTWARE=Portico/1.0g",
                 "SERVER_PROTOCOL=HTTP/1.0", "REQUEST_METHOD=POST", "PATH_INFO=/a/b",
                 "PATH_TRANSLATED=" + root + "/htdocs/a/b", "SCRIPT_NAME=" + gateway, "QUERY_STRING=x=1&y=2",
                 "REMOTE_ADDR=127.0.0.1", "USER_AGENT=probe/1.0", "HTTP_REFERER=http://ref/page",
                 "CONTENT_TYPE=text/plain", "CONTENT_LENGTH=4", "DEBUG_MODE=NO",
                 "SERVER_PORT=" + std::to_string(server.port())})
            EXPECT_TRUE(has_line(b, line)) << gateway << ": " << line << "\n" << b;
        // Searching for "PROXY=" also rules out HTTP_PROXY, since it is a substring of it.
        EXPECT_EQ(b.find("PROXY="), std::string::npos) << gateway;
        // The leading newline is needed because "HTTP_LD_PRELOAD=" contains "LD_PRELOAD=" too;
        // only a variable that starts a line counts.
        EXPECT_EQ(("\n" + b).find("\nLD_PRELOAD="), std::string::npos) << gateway;
        EXPECT_TRUE(has_line(b, "HTTP_LD_PRELOAD=/tmp/x.so")) << gateway;
        // HTTP_ACCEPT names a file in the temp directory whose name changes per request, so only
        // its prefix is checked.
        EXPECT_NE(b.find("HTTP_ACCEPT=" + root + "/temp/"), std::string::npos);
    }
    // Shell CGI reads the body on its standard input; console CGI finds it in CONTENT_FILE.
    HttpResponse shell =
        request("POST /cgi-bin/env.sh HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: 4\r\n\r\nbody");
    EXPECT_TRUE(has_line(shell.body, "stdin=[body]")) << shell.body;

    // Without path info, query or body these variables are left out rather than set empty.
    HttpResponse plain = server.get("/cgi-bin/env.sh");
    EXPECT_EQ(plain.body.find("PATH_INFO="), std::string::npos);
    EXPECT_EQ(plain.body.find("PATH_TRANSLATED="), std::string::npos);
    EXPECT_EQ(plain.body.find("QUERY_STRING="), std::string::npos);
    EXPECT_EQ(plain.body.find("CONTENT_LENGTH="), std::string::npos);
}

TEST_F(CgiServer, OldDosShellAndPrefixedHeaders) {
    // Both flags are set before start so the server has them when it begins.
    server.set_number("CGI", "OldDosShell", 1);
    server.set_number("CGI", "NCSAExtraHeaders", 1);
    install("cgi-dos/env", DUMP_ENV);
    install("cgi-bin/env.sh", DUMP_ENV);
    start();
    HttpResponse r =
        request("GET /cgi-dos/env?a=b&c=d HTTP/1.0\r\nUser-Agent: probe\r\nProxy: http://evil/\r\n\r\n");
    EXPECT_TRUE(has_line(r.body, "arg=[NoEqualsInBrainDeadDOS]")) << r.body;
    // With OldDosShell each '=' in the query becomes '~': "a=b&c=d" reaches the program as
    // "a~b&c~d".
    EXPECT_TRUE(has_line(r.body, "QUERY_STRING=a~b&c~d")) << r.body;
    r = request("GET /cgi-bin/env.sh HTTP/1.0\r\nUser-Agent: probe\r\nProxy: http://evil/\r\n\r\n");
    EXPECT_TRUE(has_line(r.body, "HTTP_USER_AGENT=probe")) << r.body;
    // NCSAExtraHeaders adds the HTTP_ prefix to the user agent, yet the Proxy header still stays
    // out.
    EXPECT_EQ(r.body.find("HTTP_PROXY="), std::string::npos);
}

TEST_F(CgiServer, WindowsCgiProfile) {
    // The second copy's "$pw" name is what makes the password key appear in the second request
    // below.
    install("cgi-win/dump", DUMP_PROFILE);
    install("cgi-win/$pw", DUMP_PROFILE);
    start();
    // Content-length 28: "a=1&a=2&a=3&" is 12, "crlf=x%0D%0Ay&" is 14 and "b=" is 2.
    HttpResponse r =
        request("POST /cgi-win/dump/logical?q+r HTTP/1.0\r\nAccept: text/html, image/gif; q=0.5\r\n"
                "Content-type: application/x-www-form-urlencoded\r\nX-Thing: one\r\n"
                "Authorization: Basic am9lOnNlY3JldA==\r\nContent-length: 28\r\n\r\n"
                "a=1&a=2&a=3&crlf=x%0D%0Ay&b=");
    ASSERT_EQ(r.status, 200) << r.raw;
    // DUMP_PROFILE writes the profile first and the argument lines after it, so the profile is
    // everything before the first "arg=[".
    size_t args = r.body.find("arg=[");
    auto p = portico::profile::Profile::parse(r.body.substr(0, args));
    EXPECT_EQ(p.get("CGI", "Request Method").value_or(""), "POST");
    EXPECT_EQ(p.get("CGI", "Executable Path").value_or(""), "/cgi-win/dump");
    EXPECT_EQ(p.get("CGI", "Logical Path").value_or(""), "/logical");
    EXPECT_EQ(p.get("CGI", "Physical Path").value_or(""), server.root().string() + "/htdocs/logical");
    EXPECT_EQ(p.get("CGI", "Query String").value_or(""), "q+r");
    EXPECT_EQ(p.get("CGI", "CGI Version").value_or(""), "CGI/1.2 (Win)");
    EXPECT_EQ(p.get("CGI", "Content Length").value_or(""), "28");
    EXPECT_EQ(p.get("CGI", "Authenticated Username").value_or(""), "joe");
    // The password is left out for a program whose name does not start with "$pw".
    EXPECT_FALSE(p.get("CGI", "Authenticated Password").has_value());
    // A repeated field gets numbered keys, a, a_1 and a_2, and an empty field such as b still gets
    // a key.
    EXPECT_EQ(p.keys("Form Literal"), (std::vector<std::string>{"a", "a_1", "a_2", "b"}));
    // A value holding a line break cannot sit on one profile line, so it is listed under Form
    // External instead.
    EXPECT_EQ(p.keys("Form External"), std::vector<std::string>{"crlf"});
    EXPECT_EQ(p.get("Accept", "image/gif").value_or(""), "q=0.5");
    EXPECT_EQ(p.get("Extra Headers", "X-Thing").value_or(""), "one");
    // "q+r" fills $4 and $5 and leaves $6 empty, so the argument lines begin [q] then [r].
    EXPECT_NE(r.body.find("arg=[q]\narg=[r]\n"), std::string::npos) << r.body;

    r = request("GET /cgi-win/$pw HTTP/1.0\r\nAuthorization: Basic am9lOnNlY3JldA==\r\n\r\n");
    p = portico::profile::Profile::parse(r.body);
    EXPECT_EQ(p.get("CGI", "Authenticated Password").value_or(""), "secret");
    // Without path info or a body, Logical Path and Content Type are absent rather than empty.
    EXPECT_FALSE(p.get("CGI", "Logical Path").has_value());
    EXPECT_FALSE(p.get("CGI", "Content Type").has_value());
}

// Client text with shell syntax, through every gateway: it reaches the program as data and the shell
// runs none of it.
TEST_F(CgiServer, NothingFromTheClientIsInterpretedByAShell) {
    install("cgi-bin/env.sh", DUMP_ENV);
    install("cgi-dos/env", DUMP_ENV);
    install("cgi-win/dump", DUMP_PROFILE);
    start();
    // The file that a smuggled command would create; if it exists after any request, a shell ran
    // client text.
    const std::string marker = (server.root() / "pwned").string();
    // Each query percent-encodes a different piece of shell syntax: a semicolon, a command
    // substitution, backquotes, a pipe, single and double quotes, a line feed, and a substitution
    // inside a form value.
    const std::string queries[] = {
        "%3Btouch%20" + marker,  "%24(touch%20" + marker + ")",        "%60touch%20" + marker + "%60",
        "x%7Ctouch%20" + marker, "%27%3Btouch%20" + marker + "%3B%27", "%22%3Btouch%20" + marker + "%22",
        "a%0Atouch%20" + marker, "a=%24(touch%20" + marker + ")",
    };
    for (const std::string gateway : {"/cgi-bin/env.sh", "/cgi-dos/env", "/cgi-win/dump"}) {
        for (const auto& q : queries) {
            // The path info carries shell syntax too, so it is checked both as PATH_INFO and as
            // the profile's Logical Path.
            std::string path_info = "/%24(touch%20" + marker + ")%3B%60id%60";
            // The X-Evil header carries unencoded syntax, and the Referer carries an encoded line
            // break.
            HttpResponse r = request("GET " + gateway + path_info + "?" + q +
                                     " HTTP/1.0\r\nX-Evil: $(touch " + marker + "); `touch " + marker +
                                     "`\r\nReferer: http://x/%0A%0Dtouch%20" + marker + "\r\n\r\n");
            EXPECT_EQ(r.status, 200) << gateway << "?" << q << "\n" << r.raw;
            EXPECT_FALSE(fs::exists(marker)) << gateway << "?" << q;
            // The decoded path info must arrive literally, which shows the text was delivered as
            // data and not dropped.
            EXPECT_NE(r.body.find("$(touch " + marker + ");`id`"), std::string::npos) << gateway << r.body;
        }
    }
    // A header carrying a line end cannot add keys to the profile file.
    HttpResponse r = request(
        "GET /cgi-win/dump HTTP/1.0\r\nReferer: http://x/%0D%0A[System]%0D%0AOutput%20File=/x\r\n\r\n");
    auto p = portico::profile::Profile::parse(r.body.substr(0, r.body.find("arg=[")));
    // The encoded line end must add no section, so exactly these three sections remain, in this
    // order.
    EXPECT_EQ(p.sections(), (std::vector<std::string>{"CGI", "System", "Accept"})) << r.body;
    // value_or("/x") makes a missing Output File fail as well, so the key must exist and keep the
    // server's own value.
    EXPECT_NE(p.get("System", "Output File").value_or("/x"), "/x");
}

TEST_F(CgiServer, OutputForms) {
    // These scripts carry no "#!" line; a bare LF between the header and the body is accepted.
    install("cgi-bin/typed.sh", "printf 'Content-type: text/html\\n\\n<P>typed</P>'");
    install("cgi-bin/status.sh",
            "printf 'Status: 404 Gone away\\r\\nX-Thing: yes\\r\\nContent-type: text/plain\\r\\n\\r\\ngone'");
    // A Location starting with '/' is served by the server itself: the client gets hello.txt, and
    // the script's own body "ignored" is dropped.
    install("cgi-bin/local.sh", "printf 'Location: /hello.txt?q\\n\\nignored'");
    // A full URL is passed on to the client as a 302 redirect instead.
    install("cgi-bin/full.sh", "printf 'Location: http://elsewhere.test/x\\n\\n'");
    // A name starting with "nph-", output starting with "http/" and a name starting with "!" each
    // go to the client byte for byte.
    install("cgi-bin/nph-raw.sh", "printf 'HTTP/1.0 299 Mine\\r\\nX-Raw: 1\\r\\n\\r\\nraw body'");
    install("cgi-bin/http.sh", "printf 'http/1.0 200 Fine\\r\\n\\r\\nno nph prefix'");
    install("cgi-bin/loop.sh", "printf 'Location: /cgi-bin/loop.sh\\n\\n'");
    install("cgi-bin/split.sh",
            "printf 'Status: 200 OK\\rSet-Cookie: a=b\\r\\nX\\rSet-Cookie: c=d\\r\\n\\r\\nbody'");
    install("cgi-bin/!direct.sh",
            "printf 'HTTP/1.0 200 OK\\r\\nContent-type: text/plain\\r\\n\\r\\nstraight to the socket'");
    start();

    HttpResponse r = server.get("/cgi-bin/typed.sh");
    EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.header("Content-type"), "text/html");
    EXPECT_FALSE(r.has_header("Content-length"));
    EXPECT_EQ(r.body, "<P>typed</P>");

    r = server.get("/cgi-bin/status.sh");
    EXPECT_EQ(r.status_line, "HTTP/1.0 404 Gone away");
    EXPECT_EQ(r.header("X-Thing"), "yes");
    EXPECT_EQ(r.body, "gone");

    r = server.get("/cgi-bin/local.sh");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "Hello, world.\n");
    EXPECT_FALSE(r.has_header("Location"));

    r = server.get("/cgi-bin/full.sh");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "http://elsewhere.test/x");

    // exchange returns the raw reply, so equality proves that no status line or header was added.
    EXPECT_EQ(server.exchange("GET /cgi-bin/nph-raw.sh HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 299 Mine\r\nX-Raw: 1\r\n\r\nraw body");
    EXPECT_EQ(server.exchange("GET /cgi-bin/http.sh HTTP/1.0\r\n\r\n"),
              "http/1.0 200 Fine\r\n\r\nno nph prefix");
    EXPECT_EQ(server.exchange("GET /cgi-bin/!direct.sh HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nstraight to the socket");

    // A line break inside the Status text or a header name cannot start a header of its own.
    r = server.get("/cgi-bin/split.sh");
    // The bare CR is written as "%0d", which keeps the Set-Cookie text inside the status line.
    EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK%0dSet-Cookie: a=b");
    EXPECT_EQ(r.raw.find("\rSet-Cookie"), std::string::npos) << r.raw;
    EXPECT_EQ(r.body, "body");

    r = server.get("/cgi-bin/loop.sh");
    // A Location pointing back at the same script would repeat without end, so the server stops it
    // with a 500.
    EXPECT_EQ(r.status, 500) << "a program that redirects to itself ends";

    // HEAD gets the header only; HTTP/0.9 the body only.
    r = request("HEAD /cgi-bin/typed.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // The access log records "-" for the size because a HEAD reply has no body.
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"HEAD /cgi-bin/typed.sh HTTP/1.0\" 200 -\r\n"))
        << server.access_log();
    // A request line with no version is HTTP/0.9, which gets the body with no status line or
    // headers.
    EXPECT_EQ(server.exchange("GET /cgi-bin/typed.sh\r\n"), "<P>typed</P>");
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

TEST_F(CgiServer, Errors) {
    install("cgi-bin/empty.sh", "exit 0");
    install("cgi-bin/noblank.sh", "printf 'Content-type: text/plain\\nbody'");
    // Writes 150 header lines before the blank line, more than the server accepts.
    install("cgi-bin/long.sh",
            "i=0; while [ $i -lt 150 ]; do echo \"X-$i: v\"; i=$((i+1)); done; echo; echo body");
    // A Windows CGI program that exits without writing its output file.
    install("cgi-win/silent", "#!/bin/sh\nexit 0\n");
    install("cgi-dos/secret", DUMP_ENV);
    // These three keys set an access rule that refuses /cgi-dos, as the 403 case below expects.
    server.set_number("Access\\Basic\\/cgi-dos", "Order", 1);
    server.set_string("Access\\Basic\\/cgi-dos\\*deny", "0001", "all");
    server.create_key("Access\\Basic\\/cgi-dos\\*allow");
    start();
    struct Case {
        std::string path;
        int status;
        std::string text;
    };
    const std::string root = server.root().string();
    const Case cases[] = {
        {"/cgi-bin/missing/x", 404, "<CODE>/cgi-bin/missing/x<P>(" + root + "/cgi-bin/missing/x)</CODE>"},
        {"/cgi-bin/empty.sh", 500, "Empty output from CGI program " + root + "/cgi-bin/empty.sh"},
        {"/cgi-bin/noblank.sh", 500, "contained no blank line separating header and data"},
        {"/cgi-bin/long.sh", 500, "Script header contained too many lines. Script bug likely"},
        {"/cgi-win/silent", 500, "Couldn't find CGI output from"},
        {"/cgi-dos/secret/x", 403, "The requested URL <CODE>/cgi-dos/secret</CODE> is locked"},
    };
    for (const auto& c : cases) {
        HttpResponse r = server.get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.raw;
        EXPECT_NE(r.body.find(c.text), std::string::npos) << c.path << "\n" << r.body;
    }
    // Every failure above must still remove its temporary files.
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(server.wait_for_text("logs/error.log", "reason: denied by access control"));
}

TEST_F(CgiServer, MissingShellAndRunawayProgram) {
    server.set_string("CGI", "ShellExecName", "/nonexistent/sh");
    install("cgi-bin/x.sh", "echo");
    // Both sleeps run far longer than the 500 ms limit set below.
    install("cgi-dos/forever", "#!/bin/sh\nsleep 60 &\nsleep 60\n");
    // The limit is lowered so the runaway case ends quickly.
    start({{"KESTREL_TEST_CGI_TIMEOUT_MS", "500"}});
    HttpResponse r = server.get("/cgi-bin/x.sh");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("Shell /nonexistent/sh does not exist or is not executable."), std::string::npos)
        << r.body;

    r = server.get("/cgi-dos/forever");
    // A runaway program is reported as 400, not 500.
    EXPECT_EQ(r.status_line, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(r.body.find("Runaway CGI program, killed after exceeding execution time limit."),
              std::string::npos);
    // This must run before the directory is removed below, because temp_files cannot list a
    // missing directory.
    EXPECT_TRUE(temp_files().empty());

    // The temporary directory went away under the running server.
    fs::remove_all(server.root() / "temp");
    r = server.get("/cgi-dos/forever");
    EXPECT_EQ(r.status, 500);
    // The console gateway writes its content file even for a GET, so losing the temp directory
    // fails the request.
    EXPECT_NE(r.body.find("Failed to create CGI content file."), std::string::npos) << r.body;
}

TEST_F(CgiServer, ConcurrentRequestsGetTheirOwnTempBases) {
    // The 0.3 s sleep makes the two requests overlap, and the body is the program's OUTPUT_FILE
    // path.
    install("cgi-bin/slow.sh", "sleep 0.3; printf 'Content-type: text/plain\\n\\n%s' \"$OUTPUT_FILE\"");
    start();
    auto a = std::async(std::launch::async, [&] { return server.get("/cgi-bin/slow.sh"); });
    auto b = std::async(std::launch::async, [&] { return server.get("/cgi-bin/slow.sh"); });
    HttpResponse ra = a.get(), rb = b.get();
    EXPECT_EQ(ra.status, 200);
    EXPECT_EQ(rb.status, 200);
    EXPECT_NE(ra.body.find("pt.out"), std::string::npos) << ra.body;
    // Different paths show that each request got its own temporary base while both were running.
    EXPECT_NE(ra.body, rb.body);
}

TEST_F(CgiServer, DebugModeKeepsTheFilesAndTraces) {
    // This trace flag turns on debug mode, which keeps the temp files and logs the spawn.
    server.set_number("Logs", "TraceFlags", 0x40);
    install("cgi-dos/env", DUMP_ENV);
    start();
    HttpResponse r =
        request("POST /cgi-dos/env HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: 2\r\n\r\nhi");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(has_line(r.body, "DEBUG_MODE=YES")) << r.body;
    std::vector<std::string> files = temp_files();
    // Sorting by name puts the kept files in extension order: .acc, .bat, .inp, .out.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 4u) << "content, accept, batch and output files";
    EXPECT_TRUE(files[0].ends_with(".acc") && files[1].ends_with(".bat") && files[2].ends_with(".inp") &&
                files[3].ends_with(".out"));
    // The .inp file holds the request body exactly.
    EXPECT_EQ(server.read_file("temp/" + files[2]), "hi");
    EXPECT_TRUE(server.wait_for_log("SpawnWait(\""));
    EXPECT_TRUE(server.wait_for_log("  ...exited with status 0"));
}

} // namespace

namespace {

TEST_F(CgiServer, DocumentsTypedAsCgiRunThroughTheirGateway) {
    // These TypeMap entries make files under htdocs with these extensions run through the shell
    // and Windows gateways.
    server.set_string("TypeMap", ".cgi", "wwwserver/shellcgi");
    server.set_string("TypeMap", ".wcgi", "wwwserver/wincgi");
    install("htdocs/sub/env.cgi", DUMP_ENV);
    install("htdocs/sub/dump.wcgi", DUMP_PROFILE);
    start();
    HttpResponse r = server.get("/sub/env.cgi?a+b");
    EXPECT_EQ(r.status, 200) << r.raw;
    // SCRIPT_NAME is the document's own URL path, not a cgi-bin path.
    EXPECT_TRUE(has_line(r.body, "SCRIPT_NAME=/sub/env.cgi")) << r.body;
    EXPECT_TRUE(has_line(r.body, "arg=[a]")) << r.body;
    r = request("POST /sub/dump.wcgi HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded\r\n"
                "Content-length: 3\r\n\r\nk=v");
    EXPECT_EQ(r.status, 200) << r.raw;
    auto p = portico::profile::Profile::parse(r.body.substr(0, r.body.find("arg=[")));
    // The body "k=v" (Content-length 3) appears in the profile as a literal field.
    EXPECT_EQ(p.get("Form Literal", "k").value_or(""), "v") << r.body;
}

// Long variables reach the program whole: a Referer as long as a header line holds, a path info near
// the URL's limit (and its PATH_TRANSLATED), and repeated headers joined past 1 KB.
TEST_F(CgiServer, LongVariablesReachTheProgram) {
    install("cgi-bin/env.sh", DUMP_ENV);
    start();
    // The Referer is 9 + 1003 = 1012 characters long.
    std::string referer = "http://x/" + std::string(1003, 'r');
    // This gives 1001 characters of path info.
    std::string info = "/" + std::string(1000, 'p');
    std::string raw = "GET /cgi-bin/env.sh" + info + " HTTP/1.0\r\nReferer: " + referer + "\r\n";
    std::string joined;
    // Each value is the index plus 900 'h's, so 901 characters for 0 to 9 and 902 for 10 to 39;
    // joined with ", " they make 10·901 + 30·902 + 39·2 = 36148 characters.
    for (int i = 0; i < 40; ++i) {
        std::string value = std::to_string(i) + std::string(900, 'h');
        raw += "X-Long: " + value + "\r\n";
        joined += (i ? ", " : "") + value;
    }
    HttpResponse r = request(raw + "\r\n");
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 400);
    EXPECT_TRUE(has_line(r.body, "HTTP_REFERER=" + referer));
    EXPECT_TRUE(has_line(r.body, "PATH_INFO=" + info));
    EXPECT_TRUE(has_line(r.body, "PATH_TRANSLATED=" + server.root().string() + "/htdocs" + info));
    // All 40 X-Long headers must arrive as one variable.
    EXPECT_TRUE(has_line(r.body, "HTTP_X_LONG=" + joined));
    EXPECT_TRUE(temp_files().empty());
}

} // namespace

namespace {

// Stopping the server while a program runs ends the program and everything it started.
TEST_F(CgiServer, ShutdownKillsARunningProgramsGroup) {
    const std::string pid_file = (server.root() / "bg.pid").string();
    // The background sleep's pid is saved so it can be checked after stop, while the foreground
    // sleep keeps the request open.
    install("cgi-bin/hang.sh", "sleep 60 & echo $! > '" + pid_file + "'; sleep 60");
    start();
    Client client = server.connect();
    ASSERT_TRUE(client.send("GET /cgi-bin/hang.sh HTTP/1.0\r\n\r\n"));
    // Waiting for echo's newline ensures the pid is written in full before it is read.
    ASSERT_TRUE(server.wait_for_text("bg.pid", "\n"));
    pid_t background = std::atoi(server.read_file("bg.pid").c_str());
    ASSERT_GT(background, 0);
    server.stop();
    bool gone = false;
    // Polls up to 1000 times at 10 ms intervals, about 10 seconds in all.
    for (int i = 0; i < 1000 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // A missing /proc entry leaves the text empty; state Z, after "pid (comm) ", means the
        // process was ended but not yet reaped, which also counts as gone.
        gone = text.empty() || text.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

} // namespace

namespace {

// ShellExecName "*": the shell is the interpreter named on the script's "#!" line.
TEST_F(CgiServer, ShellFromTheScriptsAssociation) {
    server.set_string("CGI", "ShellExecName", "*");
    // write_file rather than install, so no execute bit is set here; the script runs through its
    // "#!" interpreter, and $0 shows the path it was given.
    server.write_file("cgi-bin/assoc.sh",
                      "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\nvia %s' \"$0\"\n");
    server.write_file("cgi-bin/none.txt", "no interpreter line\n");
    start();
    HttpResponse r = server.get("/cgi-bin/assoc.sh");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, "via " + (server.root() / "cgi-bin/assoc.sh").string());
    r = server.get("/cgi-bin/none.txt");
    EXPECT_EQ(r.status, 500);
    // With no "#!" line the shell name is empty, which leaves two spaces in the message.
    EXPECT_NE(r.body.find("Shell  does not exist or is not executable."), std::string::npos) << r.body;
    EXPECT_TRUE(server.wait_for_log("Bad file association for " +
                                    (server.root() / "cgi-bin/none.txt").string() + " (31).\n"));
}

} // namespace
