// check_test.cpp -- external links checked over the network: the request as sent, statuses and
// redirects, servers that misbehave on purpose, a real kestrel32, https with certificate checks, and
// checks run several at a time giving the tree a one-at-a-time scan gives.
#include "fixture.h"
#include "linkcheck.h"
#include "linkurl.h"
#include "mapping.h"
#include "report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace sitelens_test;
namespace fs = std::filesystem;

// Holds a connection open without a word until the client leaves (or a bound passes).
void hold_until_closed(int fd) {
    // Waits up to 300 polls of 100 ms each, about 30 seconds, and returns as soon as a read sees
    // the client close (recv gives 0) or fail; any bytes it reads are thrown away.
    char buf[256];
    for (int i = 0; i < 300; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

// Takes the request target between the first two spaces of the request line, so "GET /a?b
// HTTP/1.0" gives "/a?b" with its query.
std::string request_path(const std::string& request) {
    size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The checks' temporary copies go to a directory of the test's own.
class Checks : public ::testing::Test {
  protected:
    // Naming the directory by process id keeps separate test processes apart. TEMP is overwritten,
    // and the first test expects each kept copy directly inside temp_, so copies follow TEMP.
    void SetUp() override {
        temp_ = fs::temp_directory_path() / ("sitelens-copies-" + std::to_string(::getpid()));
        fs::create_directories(temp_);
        ::setenv("TEMP", temp_.c_str(), 1);
    }
    // TEMP is cleared before the directory and every copy the checks left in it are deleted.
    void TearDown() override {
        ::unsetenv("TEMP");
        fs::remove_all(temp_);
    }
    // Each checker gets its own snapshot of the site's settings and "machine" as this host's name;
    // limits left out take NetLimits' own defaults.
    sl::NetChecker checker(sl::NetLimits limits = {}) {
        return sl::NetChecker(std::make_shared<sl::ServerSettings>(site_.settings()), "machine", limits);
    }
    // Parses the text with interpret_link and no base URL. The method is passed as written, so
    // tests can send lower-case or malformed methods; copy decides whether the body is kept as a
    // temporary file.
    static sl::CheckRequest request(const std::string& url, const char* method = "GET", bool copy = true) {
        sl::CheckRequest r;
        r.url = sl::interpret_link(url, nullptr).url;
        r.method = method;
        r.keep_copy = copy;
        return r;
    }

    Site site_;
    fs::path temp_;
    std::atomic<bool> no_cancel_{false};
};

// A small site of its own: every path a scripted answer.
void answer(int fd, const std::string& request, uint16_t port) {
    // Replies are chosen by request target only. /page.html also matches with a query, so the
    // parallel test's "?round" links still reach it; any path not listed gets a 404 with a small
    // HTML body.
    std::string path = request_path(request);
    std::string self = "http://127.0.0.1:" + std::to_string(port);
    auto reply = [&](std::string_view text) { send_text(fd, text); };
    if (path == "/page.html" || path.starts_with("/page.html?")) {
        // The body is 43 bytes, the size the first test expects, and the Last-Modified value is
        // what that test reads back as 784111777.
        std::string body = "<TITLE>Remote</TITLE><A HREF=\"x.html\">x</A>";
        reply("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n" +
              body);
    } else if (path == "/moved") {
        reply("HTTP/1.0 301 Moved\r\nLocation: /page.html\r\n\r\n");
    } else if (path == "/found") {
        // An absolute Location under a lower-case field name points to /moved, which redirects
        // again: two hops to reach /page.html.
        reply("HTTP/1.0 302 Found\r\nlocation: " + self + "/moved\r\n\r\n");
    } else if (path == "/see") {
        // A relative Location, which resolves against /see to /page.html.
        reply("HTTP/1.1 303 See Other\r\nLocation: page.html\r\n\r\n");
    } else if (path == "/temporary") {
        reply("HTTP/1.1 307 Temporary Redirect\r\nLocation: /page.html\r\n\r\n");
    } else if (path == "/uri") {
        // There is no Location field; the target comes from a URI field in angle brackets.
        reply("HTTP/1.0 302 Found\r\nURI: <page.html>\r\n\r\n");
    } else if (path == "/redirect-header") {
        // A 200 reply that still names a target in a Redirect field; the check follows it and the
        // body is never used.
        reply("HTTP/1.0 200 OK\r\nRedirect: /page.html\r\nContent-Type: text/plain\r\n\r\nignored");
    } else if (path == "/loop") {
        // The target is the same path, so following it only ends at the redirect limit.
        reply("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
    } else if (path == "/no-location") {
        reply("HTTP/1.0 302 Found\r\n\r\n");
    } else if (path == "/forbidden") {
        reply("HTTP/1.0 403 Forbidden\r\n\r\n");
    } else if (path == "/to-mail") {
        // Points the check at a scheme that is not fetched, which ends the check as Moved.
        reply("HTTP/1.0 302 Found\r\nLocation: mailto:someone@example.org\r\n\r\n");
    } else if (path == "/silent") {
        hold_until_closed(fd);
    } else if (path == "/endless-header") {
        // After the status line, header fields go out forever; the loop stops only when a send
        // fails because the client has given up.
        reply("HTTP/1.0 200 OK\r\n");
        while (send_text(
            fd, "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n")) {
        }
    } else if (path == "/endless-line") {
        // One field line that never ends, sent in 64 KiB pieces, so the head never completes.
        reply("HTTP/1.0 200 OK\r\nX-Long: ");
        std::string chunk(65536, 'a');
        while (send_text(fd, chunk)) {
        }
    } else if (path == "/huge") {
        // Announces 2147483648 bytes, one past the largest 32-bit signed value, then streams body
        // until the client hangs up.
        reply("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2147483648\r\n\r\n");
        std::string chunk(65536, 'x');
        while (send_text(fd, chunk)) {
        }
    } else if (path == "/junk") {
        // A fixed seed gives the same 100000 bytes on every run, so a failure here can be
        // reproduced.
        std::mt19937 random(7);
        std::string junk(100000, '\0');
        for (char& c : junk)
            c = char(random());
        reply(junk);
    } else if (path == "/nothing") {
        // closes at once
    } else {
        reply("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<TITLE>404</TITLE>");
    }
}

class Scripted : public Checks {
  protected:
    // The script reads port() of the server that owns it; it only runs once a connection is
    // accepted, after server_ is fully constructed.
    ScriptedServer server_{
        [this](int fd, const std::string& request) { answer(fd, request, server_.port()); }};
};

TEST_F(Scripted, RequestAsSentAndSuccessfulReply) {
    auto net = checker();
    // The fragment is dropped before sending and the query is kept, as the first recorded request
    // shows.
    sl::CheckResult r = net.check(request(server_.url("/page.html?q=1#frag")), no_cancel_);
    EXPECT_EQ(r.outcome, sl::CheckOutcome::Success);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    // 784111777 is the Last-Modified header as seconds since the Unix epoch; 43 is the body's byte
    // count.
    EXPECT_EQ(r.modified, 784111777);
    EXPECT_EQ(r.size, 43);
    EXPECT_FALSE(r.redirected);
    // The body is the temporary copy, named with the extension of its type.
    EXPECT_EQ(fs::path(r.copy_path).parent_path(), temp_);
    EXPECT_TRUE(fs::path(r.copy_path).filename().string().starts_with("sl"));
    EXPECT_EQ(fs::path(r.copy_path).extension(), ".html");
    EXPECT_EQ(read_file(r.copy_path), "<TITLE>Remote</TITLE><A HREF=\"x.html\">x</A>");

    // A form's method; a method a page made up to smuggle lines in is read as GET.
    net.check(request(server_.url("/page.html"), "post"), no_cancel_);
    net.check(request(server_.url("/page.html"), "GET /x HTTP/1.0\r\nX-Injected: 1\r\n"), no_cancel_);
    // Host keeps the case the link was written in.
    net.check(request("http://LocalHost:" + std::to_string(server_.port()) + "/"), no_cancel_);
    auto requests = server_.requests();
    // Four checks give four request heads, each read by the server up to its empty line.
    ASSERT_EQ(requests.size(), 4u);
    // The Host field names the site asked for, with its port unless that is the scheme's own.
    std::string port = std::to_string(server_.port());
    // Every request is HTTP/1.0 with exactly a Host and a User-Agent field, nothing else.
    auto sent = [](const std::string& line, const std::string& host) {
        return line + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: Qor-Sitelens-Browser/1.0\r\n\r\n";
    };
    EXPECT_EQ(requests[0], sent("GET /page.html?q=1", "127.0.0.1:" + port));
    EXPECT_EQ(requests[1], sent("POST /page.html", "127.0.0.1:" + port));
    EXPECT_EQ(requests[2], sent("GET /page.html", "127.0.0.1:" + port));
    EXPECT_EQ(requests[3], sent("GET /", "LocalHost:" + port));
}

struct RedirectCase {
    const char* path;
    sl::CheckOutcome outcome;
    const char* final_path; // where the check ended ("" when it stayed)
    // Status of the last reply; 0 when no reply could be parsed.
    int status;
};

TEST_F(Scripted, StatusesAndRedirects) {
    // A 302 with no target counts as an error status, while a reply closed at once or garbled
    // gives Unreachable with status 0.
    const RedirectCase cases[] = {
        {"/moved", sl::CheckOutcome::Success, "/page.html", 200},
        {"/found", sl::CheckOutcome::Success, "/page.html", 200}, // two hops
        {"/see", sl::CheckOutcome::Success, "/page.html", 200},
        {"/temporary", sl::CheckOutcome::Success, "/page.html", 200},
        {"/uri", sl::CheckOutcome::Success, "/page.html", 200},
        {"/redirect-header", sl::CheckOutcome::Success, "/page.html", 200},
        {"/loop", sl::CheckOutcome::TooManyRedirects, "/loop", 302},
        {"/no-location", sl::CheckOutcome::ErrorStatus, "", 302},
        {"/forbidden", sl::CheckOutcome::ErrorStatus, "", 403},
        {"/missing", sl::CheckOutcome::ErrorStatus, "", 404},
        {"/nothing", sl::CheckOutcome::Unreachable, "", 0},
        {"/junk", sl::CheckOutcome::Unreachable, "", 0},
    };
    auto net = checker();
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(c.path);
        // No copies are kept here, so every result must come back with an empty copy_path.
        sl::CheckResult r = net.check(request(server_.url(c.path), "GET", false), no_cancel_);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.status, c.status);
        // redirected holds exactly when the row names a final path; the URL must then be that
        // path, otherwise the one asked for.
        EXPECT_EQ(r.redirected, *c.final_path != '\0');
        EXPECT_EQ(sl::build_full_url(r.url), server_.url(*c.final_path ? c.final_path : c.path));
        EXPECT_TRUE(r.copy_path.empty());
    }
    // A redirect to mailto ends as Moved, with the result's URL replaced by the target.
    sl::CheckResult mail = net.check(request(server_.url("/to-mail")), no_cancel_);
    EXPECT_EQ(mail.outcome, sl::CheckOutcome::Moved);
    EXPECT_EQ(sl::build_full_url(mail.url), "mailto:someone@example.org");
}

TEST_F(Scripted, MisbehavingServersEndInTime) {
    sl::NetLimits limits;
    // One second of silence is enough to give up, far below the 30 seconds the silent handler
    // holds the line.
    limits.idle_timeout = std::chrono::milliseconds(1000);
    // Copies are cut at 1 MiB, 1048576 bytes.
    limits.max_copy = 1 << 20;
    auto net = checker(limits);

    sl::CheckResult silent = net.check(request(server_.url("/silent")), no_cancel_);
    EXPECT_EQ(silent.outcome, sl::CheckOutcome::Unreachable);
    EXPECT_EQ(silent.detail, "timed out");

    for (const char* path : {"/endless-header", "/endless-line"}) {
        sl::CheckResult endless = net.check(request(server_.url(path)), no_cancel_);
        EXPECT_EQ(endless.outcome, sl::CheckOutcome::Unreachable) << path;
        // An endless list of fields and one endless field both end with the same detail.
        EXPECT_EQ(endless.detail, "header too long") << path;
    }

    // 2 GB announced: the copy stops at its limit; without a copy only the head is read.
    sl::CheckResult huge = net.check(request(server_.url("/huge")), no_cancel_);
    EXPECT_EQ(huge.outcome, sl::CheckOutcome::Success);
    EXPECT_EQ(fs::file_size(huge.copy_path), 1u << 20);
    // size reports the announced Content-Length even though only 1 MiB was copied.
    EXPECT_EQ(huge.size, 2147483648);
    // Without keep_copy the check succeeds from the status and head alone.
    sl::CheckResult head_only = net.check(request(server_.url("/huge"), "GET", false), no_cancel_);
    EXPECT_EQ(head_only.outcome, sl::CheckOutcome::Success);
    EXPECT_TRUE(head_only.copy_path.empty());

    // Nobody listening.
    uint16_t closed = kestrel::test::free_port();
    sl::CheckResult refused =
        net.check(request("http://127.0.0.1:" + std::to_string(closed) + "/"), no_cancel_);
    EXPECT_EQ(refused.outcome, sl::CheckOutcome::Unreachable);

    // A cancelled check ends without waiting for its time-outs.
    std::atomic<bool> cancel{false};
    // The flag is raised after 200 ms, while the check is still waiting on /silent.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    sl::NetLimits patient;
    // With ten-minute time-outs only the cancel flag can end this check in time, so Cancelled here
    // shows the flag is watched during the wait.
    patient.idle_timeout = patient.total_timeout = std::chrono::minutes(10);
    sl::CheckResult cancelled = checker(patient).check(request(server_.url("/silent")), cancel);
    canceller.join();
    EXPECT_EQ(cancelled.outcome, sl::CheckOutcome::Cancelled);
}

TEST_F(Scripted, UnknownHostIsNotVerifiedAndAsksOnce) {
    // Hosts under .invalid never resolve, so both links fail at name lookup.
    site_.write("htdocs/out.html", "<A HREF=\"http://no-such-host.invalid/a.html\">a</A>"
                                   "<A HREF=\"http://other-host.invalid/b.html\">b</A>");
    auto tree = site_.tree();
    RecordingControl control;
    control.answer = true; // give up looking for external documents
    sl::SiteNode* root = tree->create(site_.url("/out.html"), control);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->children.size(), 2u);
    for (auto& child : root->children)
        EXPECT_EQ(sl::flag_names(child->flags), "External,Not Verified");
    // Two failing lookups, yet only one question: answering true turns external checking off, so
    // the second link is not looked up and is left Not Verified as well.
    ASSERT_EQ(control.questions.size(), 1u);
    EXPECT_EQ(
        control.questions[0],
        "DNS Problem: Perhaps you are disconnected from the Net.\nGive up looking for external documents?");
    EXPECT_FALSE(tree->checking_external());
}

TEST_F(Scripted, CheckedNodesInTheTree) {
    std::string page;
    // One anchor per path, in this order; the report lines are compared in the same order.
    for (const char* path : {"/page.html", "/moved", "/loop", "/missing", "/silent", "/nothing"})
        page += "<A HREF=\"" + server_.url(path) + "\">" + path + "</A>\n";
    site_.write("htdocs/ext.html", page);
    site_.write("htdocs/index.html", "<TITLE>Home</TITLE>");
    // A redirect back to this server makes the link local.
    ScriptedServer back([&](int fd, const std::string&) {
        send_text(fd, "HTTP/1.0 302 Found\r\nLocation: " + site_.url("/index.html") + "\r\n\r\n");
    });
    // Rewrites ext.html with the extra link, replacing the first write.
    site_.write("htdocs/ext.html", page + "<A HREF=\"" + back.url("/x") + "\">back</A>\n");
    // A checker of its own with a one-second idle time-out, so /silent ends quickly and shows as
    // Not Verified.
    auto tree = site_.tree(std::make_unique<sl::NetChecker>(
        std::make_shared<sl::ServerSettings>(site_.settings()), sl::machine_host_name(), [] {
            sl::NetLimits l;
            l.idle_timeout = std::chrono::milliseconds(1000);
            return l;
        }()));
    RecordingControl control;
    sl::SiteNode* root = tree->create(site_.url("/ext.html"), control);
    ASSERT_NE(root, nullptr);
    std::vector<std::string> lines;
    for (auto& child : root->children)
        lines.push_back(sl::report_line(*child));
    std::string p = std::to_string(server_.port());
    // /moved shows as /page.html because the node takes the redirect's final URL. The loop and the
    // 404 are Broken, the unanswered ones Not Verified, and the link sent back here becomes a
    // local node with no External flag.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "2\tHTML\tExternal\thttp://127.0.0.1:" + p + "/page.html\t",
                         "2\tHTML\tExternal\thttp://127.0.0.1:" + p + "/page.html\t",
                         "2\tUnknown\tExternal,Broken\thttp://127.0.0.1:" + p + "/loop\t",
                         "2\tUnknown\tExternal,Broken\thttp://127.0.0.1:" + p + "/missing\t",
                         "2\tUnknown\tExternal,Not Verified\thttp://127.0.0.1:" + p + "/silent\t",
                         "2\tUnknown\tExternal,Not Verified\thttp://127.0.0.1:" + p + "/nothing\t",
                         "2\tHTML\t\t" + site_.url("/index.html") + "\t",
                     }));
    // The external page's copy can be scanned like any document.
    sl::SiteNode& remote = *root->children[0];
    // The kept copy gives the external node a local_path, which expand scans for a title and
    // links; x.html resolves against the remote page's URL.
    EXPECT_FALSE(remote.local_path.empty());
    ASSERT_TRUE(tree->expand(remote, control));
    EXPECT_EQ(remote.title, "Remote");
    ASSERT_EQ(remote.children.size(), 1u);
    EXPECT_EQ(remote.children[0]->full_url, "http://127.0.0.1:" + p + "/x.html");
    // The checker reports its connection attempt through the control's status.
    EXPECT_NE(std::find(control.statuses.begin(), control.statuses.end(), "Connecting to 127.0.0.1..."),
              control.statuses.end());
}

// The same page checked one at a time and eight at a time gives the same tree.
TEST_F(Scripted, ParallelChecksKeepTheTreeAndItsOrder) {
    // Three rounds of the eight paths, each with its round as query, give 24 distinct links, so no
    // two checks share a URL.
    std::string page;
    const char* paths[] = {"/page.html", "/moved", "/loop",      "/missing",
                           "/nothing",   "/see",   "/forbidden", "/uri"};
    for (int round = 0; round < 3; ++round)
        for (const char* path : paths)
            page += "<A HREF=\"" + server_.url(path) + "?" + std::to_string(round) + "\">x</A>\n";
    site_.write("htdocs/ext.html", page);
    std::vector<std::string> reports;
    for (unsigned parallel : {1u, 8u}) {
        // ParallelChecks is read from the registry when the tree is built, as the next line
        // confirms.
        site_.server().set_number(VIEWER_KEY, "ParallelChecks", parallel);
        auto tree = site_.tree();
        EXPECT_EQ(tree->viewer().parallel_checks, parallel);
        RecordingControl control;
        sl::SiteNode* root = tree->create(site_.url("/ext.html"), control);
        ASSERT_NE(root, nullptr);
        char* text = nullptr;
        size_t size = 0;
        // open_memstream gathers the report in memory; fclose flushes it and fixes text and size,
        // and text is then released with free.
        FILE* out = open_memstream(&text, &size);
        sl::write_report(*tree, *root, out, control);
        std::fclose(out);
        reports.emplace_back(text, size);
        std::free(text);
    }
    // Equal reports show that parallel checks keep both results and link order; 26 newlines cover
    // the 24 links and the rest of the report.
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(std::count(reports[0].begin(), reports[0].end(), '\n'), 26);
}

// Against the real server: a second site whose links to the first are external.
TEST_F(Checks, AgainstKestrel32) {
    // A second Site with its own server and port, so its URLs are external to site_, whose
    // settings the checker uses.
    Site other;
    other.write("htdocs/index.html", "<TITLE>Other</TITLE>");
    other.write("htdocs/files/a.txt", "a");
    ASSERT_TRUE(other.server().start());
    std::string base = "http://127.0.0.1:" + std::to_string(other.port());
    auto net = checker();
    sl::CheckResult ok = net.check(request(base + "/index.html"), no_cancel_);
    EXPECT_EQ(ok.outcome, sl::CheckOutcome::Success);
    EXPECT_EQ(ok.mime_type, "text/html");
    EXPECT_EQ(read_file(ok.copy_path), "<TITLE>Other</TITLE>");
    // The real server sends a Last-Modified time, so modified is set.
    EXPECT_GT(ok.modified, 0);
    sl::CheckResult missing = net.check(request(base + "/missing.html"), no_cancel_);
    EXPECT_EQ(missing.outcome, sl::CheckOutcome::ErrorStatus);
    EXPECT_EQ(missing.status, 404);
    // A directory named without its "/": the server redirects to the listing.
    sl::CheckResult listing = net.check(request(base + "/files"), no_cancel_);
    EXPECT_EQ(listing.outcome, sl::CheckOutcome::Success);
    EXPECT_TRUE(listing.redirected);
    EXPECT_EQ(sl::build_full_url(listing.url),
              "http://localhost:" + std::to_string(other.port()) + "/files/");
    // The access log shows the request arrived as HTTP/1.0 and was answered 404.
    EXPECT_TRUE(other.server().wait_for_text("logs/access.log", "/missing.html HTTP/1.0\" 404"));
}

// A TLS server on loopback: openssl s_server serving the files of `dir` with a certificate for 127.0.0.1.
class TlsServer {
  public:
    // Forks openssl s_server in -WWW mode, which serves files from its working directory. It then
    // probes the port up to 150 times, sleeping 100 ms after each miss, until a connection
    // succeeds; up() says whether one did.
    TlsServer(const fs::path& dir, const std::string& key, const std::string& cert)
        : port_(kestrel::test::free_port()) {
        pid_ = fork();
        if (pid_ == 0) {
            // The child's standard streams go to /dev/null; a failed chdir or exec exits with 127
            // so the child never carries on as a copy of the test.
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            if (::chdir(dir.c_str()) != 0) _exit(127);
            execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept",
                   std::to_string(port_).c_str(), "-key", key.c_str(), "-cert", cert.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 150 && !up_; ++i) {
            kestrel::test::Client probe(port_, std::chrono::milliseconds(100));
            up_ = probe.connected();
            if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // SIGTERM, then waitpid reaps the child so no process is left behind.
    ~TlsServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool up() const { return up_; }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

  private:
    uint16_t port_;
    pid_t pid_ = -1;
    bool up_ = false;
};

// A certificate for 127.0.0.1, signed by itself.
void make_certificate(const std::string& key, const std::string& cert) {
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                       " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
}

// https is checked with the peer's certificate verified: one nobody vouches for fails the check; once
// SSL_CERT_FILE names it as trusted, the page is fetched and kept like any other.
TEST_F(Checks, HttpsIsVerifiedAgainstTheTrustedCertificates) {
    std::string key = (temp_ / "key.pem").string(), cert = (temp_ / "cert.pem").string();
    make_certificate(key, cert);
    fs::path pages = temp_ / "pages";
    fs::create_directories(pages);
    std::ofstream(pages / "page.html") << "<HTML><TITLE>Secure</TITLE>over TLS</HTML>\n";
    TlsServer tls(pages, key, cert);
    ASSERT_TRUE(tls.up());
    auto net = checker();

    ::unsetenv("SSL_CERT_FILE");
    sl::CheckResult r = net.check(request(tls.url("/page.html")), no_cancel_);
    EXPECT_EQ(r.outcome, sl::CheckOutcome::Unreachable);
    EXPECT_NE(r.detail.find("certificate"), std::string::npos) << r.detail;

    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    r = net.check(request(tls.url("/page.html")), no_cancel_);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(r.outcome, sl::CheckOutcome::Success) << r.detail;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    ASSERT_FALSE(r.copy_path.empty());
    std::ifstream copy(r.copy_path);
    std::string body((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_NE(body.find("over TLS"), std::string::npos);
}

} // namespace
