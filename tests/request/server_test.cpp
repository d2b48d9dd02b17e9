// server_test.cpp -- the request path end to end: a real kestrel32 on a loopback port with a real
// registry and document tree, driven with raw HTTP.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "util.h"

using namespace kestrel::test;

namespace {

// One server for the whole suite: documents, a redirect, redirection documents, a type map with a
// distinct default type, and files outside the document root that no request may reach.
class RequestPath : public ::testing::Test {
  protected:
    // One server serves the whole suite, with every file written before it starts. secret.txt and
    // htdocs-private lie outside htdocs, so any reply that contains TOP-SECRET means a request
    // escaped the tree.
    static void SetUpTestSuite() {
        server = new TestServer();
        TestServer& s = *server;
        s.write_file("htdocs/a.html", "<p>hello</p>\n");
        s.write_file("htdocs/docs/b.html", "b\n");
        s.write_file("htdocs/pic.GIF", "GIF89a");
        s.write_file("htdocs/README", "read me\n");
        s.write_file("htdocs/v1.2/readme", "two\n");
        s.write_file("htdocs/moved.url", "/a.html\r\n");
        s.write_file("htdocs/away.url", "https://elsewhere.example/p\n");
        s.write_file("htdocs/empty.url", "");
        s.write_file("secret.txt", "TOP-SECRET\n");
        s.write_file("htdocs-private/x.txt", "TOP-SECRET\n");
        // The empty extension key gives the type for files with none, and "2" gives the type for
        // v1.2/readme.
        s.set_string("TypeMap", "", "application/x-default");
        s.set_string("TypeMap", "2", "text/x-two");
        s.set_string("TypeMap", "url", "wwwserver/redirection");
        s.set_string("RedirMap", "/old", "http://new.example/x");
        s.set_number("Access\\Basic\\/~stats", "Order", 1); // the statistics page, for this host
        s.set_string("Access\\Basic\\/~stats\\*allow", "0001", "127.0.0.1");
        s.create_key("Access\\Basic\\/~stats\\*deny");
        // If the server fails to start, its output and abort log are shown.
        ASSERT_TRUE(s.start()) << s.output() << s.abort_log();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Sends raw bytes, so malformed requests can be tested, and parses whatever comes back.
    static HttpResponse ask(const std::string& raw) { return parse_response(server->exchange(raw)); }
    // Redirects name the host as localhost with the suite server's port; Location headers are
    // compared with this.
    static std::string full_url(const std::string& path) {
        return "http://localhost:" + std::to_string(server->port()) + path;
    }
    static std::string local(const std::string& relative) { return (server->root() / relative).string(); }
    // Formats the file's modification time with the server's own http_date, so Last-modified can
    // be compared exactly.
    static std::string last_modified(const std::string& relative) {
        struct stat st {};
        stat(local(relative).c_str(), &st);
        return kestrel::http_date(st.st_mtime);
    }
    // The page every error and redirect body follows: the title appears twice, then the body text.
    static std::string page(const std::string& title, const std::string& body) {
        return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>\n<BODY><H1>" + title + "</H1>\n" + body +
               "</BODY></HTML>\n";
    }

    static TestServer* server;
};

TestServer* RequestPath::server = nullptr;

// Names in the order r.headers holds them, so comparing these vectors also checks the order of the
// headers.
std::vector<std::string> header_names(const HttpResponse& r) {
    std::vector<std::string> names;
    for (auto& [name, value] : r.headers)
        names.push_back(name);
    return names;
}

TEST_F(RequestPath, DocumentWithItsHeaders) {
    HttpResponse r = server->get("/a.html");
    EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(header_names(r), (std::vector<std::string>{"Date", "Server", "Content-type", "Last-modified",
                                                         "Content-length"}));
    EXPECT_EQ(r.header("Server"), "Portico/1.0g");
    EXPECT_EQ(r.header("Content-type"), "text/html");
    EXPECT_EQ(r.header("Last-modified"), last_modified("htdocs/a.html"));
    // "<p>hello</p>\n" is 3 + 5 + 4 + 1 = 13 bytes.
    EXPECT_EQ(r.header("Content-length"), "13");
    EXPECT_EQ(r.body, "<p>hello</p>\n");
    // The blank line right after Content-length shows it is the last header.
    EXPECT_NE(r.raw.find("\r\nContent-length: 13\r\n\r\n<p>hello</p>\n"), std::string::npos);
}

TEST_F(RequestPath, HeadAndSimpleRequests) {
    HttpResponse head = ask("HEAD /a.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-length"), "13");
    EXPECT_EQ(head.body, "");
    // The access log is written only after the connection closes, so the test polls for the line.
    // A HEAD is logged with "-" for its byte count.
    ASSERT_TRUE(server->wait_for_text("logs/access.log", "\"HEAD /a.html HTTP/1.0\" 200 -\r\n"));

    // With no protocol version, the reply has no status line and no headers.
    EXPECT_EQ(server->exchange("GET /a.html\r\n"), "<p>hello</p>\n"); // HTTP/0.9: the bytes alone
    // A HEAD without a version is refused with the bare page, again with no status line.
    EXPECT_EQ(server->exchange("HEAD /a.html\r\n"),
              page("400 Bad Request",
                   "This server could not handle your request.<P>\nReason: Invalid HTTP/0.9 "
                   "method.<P>\n"));
}

TEST_F(RequestPath, ContentTypesByExtension) {
    struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/pic.GIF", "image/gif"},            // case does not matter
        {"/README", "application/x-default"}, // no extension
        {"/v1.2/readme", "text/x-two"},       // the text after the last dot, cut at the last "/"
        {"/docs/b.html", "text/html"},
    };
    // Each path is fetched with a plain GET and must be found (200), so only the type differs.
    for (auto& c : cases) {
        HttpResponse r = server->get(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.header("Content-type"), c.type) << c.path;
    }
}

TEST_F(RequestPath, ErrorPagesWordForWord) {
    // The webmaster link that the 501 and 500 pages end with.
    std::string admin = "at <A HREF=\"mailto:webmaster@localhost\"><CODE>webmaster@localhost</CODE></A>\n";
    struct {
        std::string request;
        std::string status_line;
        std::string body;
    } cases[] = {
        {"get /a.html HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         page("400 Bad Request", "This server could not handle your request.<P>\nReason: get is not a valid "
                                 "HTTP/1.0 method.<P>\n")},
        {"\r\n", "HTTP/1.0 400 Bad Request",
         page("400 Bad Request",
              "This server could not handle your request.<P>\nReason: Empty HTTP request.<P>\n")},
        {"GET /nope.html HTTP/1.0\r\nReferer: http://r.example/from.html?x=1\r\n\r\n",
         "HTTP/1.0 404 Not Found",
         page("404 Not Found",
              "The requested URL was not found on this server:<P><CODE>/nope.html<P>(" +
                  local("htdocs/nope.html") +
                  ")</CODE><P>\nPlease return to the <A HREF=\"http://r.example/from.html\">"
                  "referring document</A>\nand note the hypertext link that led you here.<P>\n")},
        {"GET /~statsx HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found",
         page("404 Not Found", "The requested URL was not found on this server:<P><CODE>/~statsx<P>(" +
                                   local("htdocs/~statsx") + ")</CODE><P>\n")},
        {"POST /a.html HTTP/1.0\r\nReferer: http://r.example/f\r\n\r\n", "HTTP/1.0 501 Not Implemented",
         page("501 Not Implemented",
              "We are sorry to be unable to perform the method POST is supported via virtual document "
              "programs "
              "only. with this URL <code>" +
                  local("htdocs/a.html") +
                  "</code>.<P>\nMost likely, this was an attempt to execute a CGI program\nlocated in an "
                  "area not "
                  "configured to hold executable CGI\nprograms. Please contact the server administrator\n" +
                  admin +
                  "to correct the problem. Please save this error message.\nAlso, please return to the <A "
                  "HREF=\"http://r.example/f\">referring document</A>\nand note the hypertext link that led "
                  "you "
                  "here.<P>\n")},
        {"GET /empty.url HTTP/1.0\r\n\r\n", "HTTP/1.0 500 Server Error",
         page(
             "500 Server Error",
             "The server encountered an internal error or\nmisconfiguration and was unable to complete your\n"
             "request.<P>\nMessage: <CODE>Empty redirection document " +
                 local("htdocs/empty.url") + "</CODE><P>\nPlease contact the server administrator\n" + admin +
                 "and inform them of the time the error occured, plus\nanything you know of that may have "
                 "caused "
                 "the error.<P>\n")},
    };
    for (auto& c : cases) {
        HttpResponse r = ask(c.request);
        EXPECT_EQ(r.status_line, c.status_line) << c.request;
        // Error replies carry only these three headers, with no Content-length or Last-modified.
        EXPECT_EQ(header_names(r), (std::vector<std::string>{"Date", "Server", "Content-type"})) << c.request;
        EXPECT_EQ(r.header("Content-type"), "text/html");
        EXPECT_EQ(r.body, c.body) << c.request;
    }
    // A HEAD that is not found still gets 404, but without the page.
    HttpResponse head = ask("HEAD /nope.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.body, "");
}

TEST_F(RequestPath, Redirects) {
    struct {
        std::string request;
        std::string location;
    } cases[] = {
        {"GET /docs HTTP/1.0\r\n\r\n", full_url("/docs/")},            // a directory without its "/"
        {"GET /docs/../a.html HTTP/1.0\r\n\r\n", full_url("/a.html")}, // spurious path elements
        {"GET /./docs/./b.html HTTP/1.0\r\n\r\n", full_url("/docs/b.html")},
        {"GET /old HTTP/1.0\r\n\r\n", "http://new.example/x"},    // the redirect table
        {"GET /moved.url HTTP/1.0\r\n\r\n", full_url("/a.html")}, // a redirection document
        {"GET /away.url HTTP/1.0\r\n\r\n", "https://elsewhere.example/p"},
        {"GET /docs/a%20b/.. HTTP/1.0\r\n\r\n", full_url("/docs")},
    };
    for (auto& c : cases) {
        HttpResponse r = ask(c.request);
        // Every case gives the same status, a Location with the target, a URI header with the
        // target in angle brackets, and a page that links to it.
        EXPECT_EQ(r.status_line, "HTTP/1.0 302 Moved Temporarily") << c.request;
        EXPECT_EQ(r.header("Location"), c.location) << c.request;
        EXPECT_EQ(r.header("URI"), "<" + c.location + ">") << c.request;
        EXPECT_EQ(r.body, page("Document moved",
                               "This document has moved <A HREF=\"" + c.location + "\">here</A>.<P>\n"))
            << c.request;
    }
    // With a query or a body, the cleaned path is served without a redirect.
    EXPECT_EQ(ask("GET /docs/../a.html?x=1 HTTP/1.0\r\n\r\n").body, "<p>hello</p>\n");
    // The POST is not redirected either; static files refuse it with 501.
    EXPECT_EQ(ask("POST /docs/../a.html HTTP/1.0\r\n\r\n").status, 501);
    // Redirects are logged with their status (the line is written once the connection has closed).
    EXPECT_TRUE(server->wait_for_text("logs/access.log", "\"GET /old HTTP/1.0\" 302 "));
}

TEST_F(RequestPath, ConditionalGet) {
    std::string modified = last_modified("htdocs/a.html");
    struct stat st {};
    stat(local("htdocs/a.html").c_str(), &st);
    char rfc1123[64];
    struct tm tm {};
    gmtime_r(&st.st_mtime, &tm);
    strftime(rfc1123, sizeof rfc1123, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // One second before the modification time, so the document is newer and must be sent.
    std::string earlier = kestrel::http_date(st.st_mtime - 1);

    struct {
        std::string since;
        int status;
    } cases[] = {
        {modified, 304},
        {earlier, 200},
        {rfc1123, 304},
        {"Friday, 31-Dec-99 23:59:59 GMT", 200}, // a copy from 1999 is older than a document from 20xx
        {"not a date", 200},
    };
    for (auto& c : cases) {
        HttpResponse r = ask("GET /a.html HTTP/1.0\r\nIf-Modified-Since: " + c.since + "\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.since;
        // A 304 still carries a small page of its own.
        if (c.status == 304) {
            EXPECT_EQ(r.status_line, "HTTP/1.0 304 Not modified");
            EXPECT_EQ(r.body, page("304 Not modified",
                                   "The document has not been modified, you can use your local copy."));
        } else {
            EXPECT_EQ(r.body, "<p>hello</p>\n");
        }
    }
}

// A file of 2 GB or more is refused before any header of a successful reply leaves.
TEST_F(RequestPath, HugeFileIsRefusedWithAServerError) {
    server->write_file("htdocs/huge.bin", "");
    // 0x80000000 is 2^31 bytes, 2 GB; resize_file makes the file sparse, so no disk space is used.
    std::filesystem::resize_file(server->root() / "htdocs/huge.bin", 0x80000000ULL); // sparse
    HttpResponse r = server->get("/huge.bin");
    // Removed before the checks so a failing check does not leave the file behind.
    std::filesystem::remove(server->root() / "htdocs/huge.bin");
    EXPECT_EQ(r.status_line, "HTTP/1.0 500 Server Error");
    // Exactly one status line shows that no 200 header went out before the 500.
    EXPECT_EQ(count_of(r.raw, "HTTP/1.0 "), 1);
    EXPECT_NE(r.body.find("Message: <CODE>Attempt to send file larger than 2GB.</CODE>"), std::string::npos);
}

// No request reaches a file outside the directories the maps name, however it spells the path.
TEST_F(RequestPath, RequestsStayInsideTheMappedDirectories) {
    // The ".." is spelled as percent escapes in any case, with backslashes, doubled slashes, full
    // URLs, relative paths, NUL escapes and overlong paths.
    const std::string attempts[] = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2e/secret.txt",
        "/docs/%2E%2e/%2e%2E/secret.txt",
        "/..\\secret.txt",
        "/%5c..%5csecret.txt",
        "/docs\\..\\..\\secret.txt",
        "//../secret.txt",
        "/./../secret.txt",
        "/docs/.../../../secret.txt",
        "/docs/..././../secret.txt",
        "/..%2fsecret.txt",
        "http://localhost/../secret.txt",
        "HTTP://localhost/%2e%2e/secret.txt",
        "http://localhost..//secret.txt",
        "../secret.txt",
        "-private/x.txt",
        "%2e%2e/secret.txt",
        "/a.html%00../../secret.txt",
        "/secret.txt%00",
        "/" + std::string(1100, 'a') + "/../../secret.txt",
        "/" + std::string(300, 'x') + "/../../secret.txt",
        "/docs/" + std::string(500, '.') + "/secret.txt",
    };
    for (const std::string& path : attempts) {
        // Each spelling is tried with each method, since POST and HEAD take their own paths
        // through the server.
        for (const char* method : {"GET", "POST", "HEAD"}) {
            std::string raw = server->exchange(std::string(method) + " " + path + " HTTP/1.0\r\n\r\n");
            HttpResponse r = parse_response(raw);
            EXPECT_EQ(raw.find("TOP-SECRET"), std::string::npos) << method << " " << path;
            // Anything other than a redirect, a refusal or "not found" fails the test.
            EXPECT_TRUE(r.status == 302 || r.status == 400 || r.status == 404 || r.status == 501)
                << method << " " << path << ": " << r.status_line;
            if (r.status == 302) {
                // A redirect names the cleaned path, which is then refused or not found.
                std::string target = r.header("Location");
                // A redirect must stay on this server; its path is then followed with a GET.
                ASSERT_EQ(target.rfind(full_url("/"), 0), 0u) << target;
                HttpResponse again = server->get(target.substr(full_url("").size()));
                EXPECT_TRUE(again.status == 404 || again.status == 302) << target;
                EXPECT_EQ(again.raw.find("TOP-SECRET"), std::string::npos) << target;
            }
        }
    }
}

// Request text placed into a page is escaped; a URL placed into a header carries no line end.
TEST_F(RequestPath, RequestTextCannotAddMarkupOrHeaders) {
    // %3C and %3E decode to < and >, and the 404 page must show them as entities.
    HttpResponse r = server->get("/%3Cscript%3Ealert(1)%3C/script%3E.html");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_NE(r.body.find("/&lt;script&gt;alert(1)&lt;/script&gt;.html"), std::string::npos) << r.body;

    r = ask("<b>GET</b> /a.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Reason: &lt;b&gt;GET&lt;/b&gt; is not a valid HTTP/1.0 method.<P>"),
              std::string::npos);

    // The quote is escaped too, so the referer cannot close the HREF attribute.
    r = ask("GET /nope HTTP/1.0\r\nReferer: http://x/\"><script>x</script>\r\n\r\n");
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_NE(r.body.find("<A HREF=\"http://x/&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">"),
              std::string::npos)
        << r.body;

    // After /docs/.. is cleaned, the redirect keeps %0d%0a in its percent-encoded form, so the
    // Location header holds no line end and no second header appears.
    r = ask("GET /docs/../%0d%0aSet-Cookie:%20owned=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 302);
    EXPECT_FALSE(r.has_header("Set-Cookie"));
    EXPECT_EQ(r.header("Location"), full_url("/%0d%0aSet-Cookie:%20owned=1"));
    EXPECT_EQ(r.raw.find("\r\nSet-Cookie"), std::string::npos);
    EXPECT_EQ(r.raw.find("\nSet-Cookie"), std::string::npos);
}

TEST_F(RequestPath, OverlongRequestPartsAreRefused) {
    struct {
        std::string request;
        std::string status_line;
        std::string message;
    } cases[] = {
        {"GET /" + std::string(1023, 'u') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Request URL too long."},
        {"GET /a.html?" + std::string(1100, 'q') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Request URL too long."},
        {std::string(1024, 'M') + " /a.html HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Request method too long."},
        {"GET /a.html HTTP/1.0" + std::string(1024, ' ') + "\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Request protocol too long."},
        {"GET /a.html HTTP/1.0\r\nIf-Modified-Since: " + std::string(70, 'd') + "\r\n\r\n",
         "HTTP/1.0 400 Bad Request", "If-Modified-Since value too long."},
        {"GET /a.html HTTP/1.0\r\nX: " + std::string(1020, 'h') + "\r\n\r\n", "HTTP/1.0 400 Bad Request",
         "Line length exceeded caller's buffer size"},
        {"GET /" + std::string(8186, 'l'), "HTTP/1.0 400 Bad Request",
         "Line length exceeded net input buffer size"},
    };
    for (auto& c : cases) {
        HttpResponse r = ask(c.request);
        EXPECT_EQ(r.status_line, c.status_line) << c.message;
        EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
    }
    // A header line of exactly 1024 bytes with its CR LF is accepted.
    EXPECT_EQ(ask("GET /a.html HTTP/1.0\r\nX: " + std::string(1019, 'h') + "\r\n\r\n").status, 200);
    // More than 100 extra headers: the rest are ignored.
    std::string many = "GET /a.html HTTP/1.0\r\n";
    for (int i = 0; i < 150; ++i)
        many += "X-" + std::to_string(i) + ": v\r\n";
    // The extra headers beyond the first 100 are dropped without failing the request.
    EXPECT_EQ(ask(many + "\r\n").status, 200);
}

// The counters the request path keeps, as the statistics page shows them.
TEST_F(RequestPath, CountersFollowMethodsAndPages) {
    // Fetches the statistics page each time and reads the number that follows the label; -1 when
    // the label is missing.
    auto stat_of = [](const std::string& label) {
        std::string stats = server->get("/~stats").body;
        size_t at = stats.find(label);
        return at == std::string::npos ? -1L : std::atol(stats.c_str() + at + label.size());
    };
    long use_cache = stat_of("\"Use cache\" responses:"), redirects = stat_of("Redirection responses:"),
         failed = stat_of("Total failed requests:"), heads = stat_of("HEAD requests:"),
         queries = stat_of("Index queries:");
    // A missing label (say, a refused statistics page) would make every later comparison
    // meaningless.
    ASSERT_GE(use_cache, 0) << server->get("/~stats").raw;
    // Each request moves exactly one counter in the first three cases: the 304 is a "Use cache"
    // response, /docs is redirected, and /nope fails.
    ask("GET /a.html HTTP/1.0\r\nIf-Modified-Since: " + last_modified("htdocs/a.html") + "\r\n\r\n");
    server->get("/docs");
    server->get("/nope");
    // A HEAD with a query counts both as a HEAD and as an index query.
    ask("HEAD /a.html?q HTTP/1.0\r\n\r\n");
    EXPECT_EQ(stat_of("\"Use cache\" responses:"), use_cache + 1);
    EXPECT_EQ(stat_of("Redirection responses:"), redirects + 1);
    EXPECT_EQ(stat_of("Total failed requests:"), failed + 1);
    EXPECT_EQ(stat_of("HEAD requests:"), heads + 1);
    EXPECT_EQ(stat_of("Index queries:"), queries + 1);
}

// MultiHome: the connection's local address picks its tree and its host name.
TEST(MultiHome, PrefixAndHostNameFollowTheLocalAddress) {
    TestServer s;
    s.write_file("htdocs/site-a/page.html", "site a\n");
    s.write_file("htdocs/site-a/dir/x.html", "x\n");
    s.write_file("htdocs/site-b/page.html", "site b\n");
    s.set_string("MultiHome\\URLPrefix", "127.0.0.1", "/site-a");
    s.set_string("MultiHome\\URLPrefix", "127.0.0.2", "/site-b");
    s.set_string("MultiHome\\HostName", "127.0.0.1", "a.example");
    ASSERT_TRUE(s.start()) << s.output();
    HttpResponse r = s.get("/page.html");
    EXPECT_EQ(r.body, "site a\n");
    // The redirect uses the host name set for that address, and a path without the prefix.
    r = s.get("/dir");
    EXPECT_EQ(r.header("Location"), "http://a.example:" + std::to_string(s.port()) + "/dir/");
    r = s.get("/nope.html");
    // The 404 page shows the URL as requested, without the prefix.
    EXPECT_NE(r.body.find("<CODE>/nope.html<P>("), std::string::npos) << r.body;
}

TEST(MultiHome, UnknownLocalAddressIsAServerError) {
    TestServer s;
    s.set_string("MultiHome\\URLPrefix", "127.0.0.2", "/b");
    s.set_string("MultiHome\\HostName", "127.0.0.2", "b.example");
    ASSERT_TRUE(s.start()) << s.output();
    HttpResponse r = s.get("/index.html");
    EXPECT_EQ(r.status_line, "HTTP/1.0 500 Server Error");
    EXPECT_NE(r.body.find("Message: <CODE>Connection via unknown local IP address [127.0.0.1].</CODE>"),
              std::string::npos)
        << r.body;
    // The same message also goes to the error log.
    EXPECT_TRUE(s.wait_for_text("logs/error.log", "Connection via unknown local IP address [127.0.0.1]."));
}

} // namespace

namespace {

TEST(ServerName, EmptyNameGivesTheLocalHostInFullUrls) {
    TestServer s;
    // An empty ServerName under the root key.
    s.set_string("", "ServerName", "");
    ASSERT_TRUE(s.start()) << s.output();
    // The test works out the local host name itself, to compare it with the host in the redirect.
    kestrel::find_local_host_name();
    HttpResponse r = s.get("/sub");
    EXPECT_EQ(r.header("Location"),
              "http://" + std::string(kestrel::local_host_name()) + ":" + std::to_string(s.port()) + "/sub/");
}

} // namespace
