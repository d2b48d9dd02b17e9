// sample_site_test.cpp -- kestrel32 serves the sample site from a server root and registry made by
// make-server-root.sh: the seed data is complete enough for a real server to load and answer, every
// link of the pages that the sample image map leads to resolves, and the CGI samples answer their
// links and forms.
#include "tool_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using tooltest::TempDir;

namespace {

uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(addr.sin_port);
}

int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends one request ("GET /path") and reads the reply until the server closes the connection; a body
// goes with a Content-length and the form type.
std::string fetch(uint16_t port, const std::string& request, const std::string& body = "") {
    int fd = connect_to(port);
    if (fd < 0) return "";
    std::string text = request + " HTTP/1.0\r\n";
    if (!body.empty())
        text += "Content-type: application/x-www-form-urlencoded\r\nContent-length: " +
                std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return "";
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    return reply;
}

// kestrel32 as a child process in the server root; stopped with SIGTERM (SIGKILL after a bound).
class Server {
  public:
    Server(const std::string& root, const std::string& registry) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(root.c_str()) != 0) _exit(126);
            setenv("PORTICO_REGISTRY", registry.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(KESTREL32, KESTREL32, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// One reply, split at the end of its head.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

Reply parse(const std::string& raw) {
    Reply reply;
    if (raw.rfind("HTTP/1.0 ", 0) == 0) reply.status = std::atoi(raw.c_str() + 9);
    size_t end = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, end);
    if (end != std::string::npos) reply.body = raw.substr(end + 4);
    return reply;
}

// The sample site made by make-server-root.sh, served by kestrel32 on a free port.
class SampleSite : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.file("site");
        registry = dir.file("registry.db");
        port = free_port();
        auto made = tooltest::run(
            {"/bin/bash", SOURCE_DIR "/scripts/make-server-root.sh", root, registry, std::to_string(port)},
            {{"PORTICO_REG", PORTICO_REG}}, dir);
        ASSERT_EQ(made.code, 0) << made.err;
        server.emplace(root, registry);
        for (int i = 0; i < 200; ++i) {
            int fd = connect_to(port);
            if (fd >= 0) {
                close(fd);
                return;
            }
            ASSERT_TRUE(server->running()) << log("logs/server.log") << log("abort.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "kestrel32 did not listen on port " << port;
    }

    std::string log(const std::string& name) const { return tooltest::read_file(root + "/" + name); }
    Reply get(const std::string& target) { return parse(fetch(port, "GET " + target)); }
    Reply post(const std::string& target, const std::string& body) {
        return parse(fetch(port, "POST " + target, body));
    }

    TempDir dir;
    std::string root, registry;
    uint16_t port = 0;
    std::optional<Server> server;
};

// Every link target of a page (HREF, SRC and form ACTION values), entities decoded.
std::vector<std::string> links_of(const std::string& page) {
    static const std::regex attribute(R"re((?:HREF|SRC|ACTION)\s*=\s*(?:"([^"]*)"|([^\s">]+)))re",
                                      std::regex::icase);
    std::vector<std::string> links;
    for (std::sregex_iterator at(page.begin(), page.end(), attribute), end; at != end; ++at) {
        std::string link = (*at)[1].matched ? (*at)[1].str() : (*at)[2].str();
        for (size_t amp = link.find("&amp;"); amp != std::string::npos; amp = link.find("&amp;", amp + 1))
            link.erase(amp + 1, 4);
        links.push_back(link);
    }
    return links;
}

// Removes "." and ".." segments from an absolute path (the query is kept as it is).
std::string without_dot_segments(const std::string& target) {
    size_t query = target.find('?');
    std::string path = target.substr(0, query);
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string segment =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& segment : segments)
        out += "/" + segment;
    if (out.empty() || path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."))
        if (out.empty() || out.back() != '/') out += "/";
    return out + (query == std::string::npos ? "" : target.substr(query));
}

// The request target a browser fetches for `link` found on the page at `base` (a path, maybe with a
// query); nullopt for a link that leaves the server (mail) or stays on the page (a fragment alone).
std::optional<std::string> resolve(const std::string& base, std::string link, uint16_t port) {
    link = link.substr(0, link.find('#'));
    if (link.empty() || link.rfind("mailto:", 0) == 0) return std::nullopt;
    for (std::string self : {"http://localhost:", "http://127.0.0.1:"}) {
        self += std::to_string(port);
        if (link.rfind(self, 0) == 0) link = link.substr(self.size());
    }
    if (link.find("://") != std::string::npos) {
        ADD_FAILURE() << "the sample site links outside: " << link;
        return std::nullopt;
    }
    if (link[0] == '/') return without_dot_segments(link);
    if (link[0] == '?') return base.substr(0, base.find('?')) + link;
    std::string directory = base.substr(0, base.find('?'));
    directory = directory.substr(0, directory.rfind('/') + 1);
    return without_dot_segments(directory + link);
}

TEST_F(SampleSite, ServedFromASeededServerRoot) {
    struct Case {
        const char* request;
        const char* status;
        const char* body_part;
    };
    const Case cases[] = {
        {"GET /", "200", "Welcome to Portico"},
        {"GET /serving.html", "200", "How documents are served"},
        {"GET /files/", "200", "What to check before publishing"}, // a listing with its descriptions
        {"GET /~icons/folder.gif", "200", "GIF89a"},
        {"GET /images/portico.gif", "200", "Content-type: image/gif"},
        {"GET /~imagemap/portico?150,60", "200", "How documents are served"}, // the columns, served in place
        {"GET /~imagemap/portico?5,5", "200", "Welcome to Portico"},          // the sky: the default
        {"GET /no-such-page.html", "404", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply = fetch(port, c.request);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.rfind("HTTP/1.0 " + std::string(c.status), 0), 0u) << reply.substr(0, 200);
        EXPECT_NE(reply.find(c.body_part), std::string::npos) << reply.substr(0, 400);
    }
    // The listing leaves out its own heading and description files (its readme may name them in text).
    std::string listing = fetch(port, "GET /files/");
    EXPECT_EQ(listing.find("NAME=\"#descriptions\""), std::string::npos);
    EXPECT_EQ(listing.find("NAME=\"#header.html\""), std::string::npos);
    EXPECT_NE(listing.find("NAME=\"notes.txt\""), std::string::npos);

    // A fresh server root is complete: nothing is reported missing at the start.
    EXPECT_EQ(log("abort.log"), "");
    std::string server_log = log("logs/server.log");
    EXPECT_EQ(server_log.find("Registry data corrupted"), std::string::npos) << server_log;
    EXPECT_EQ(server_log.find("Missing key"), std::string::npos) << server_log;
}

// The map serves the page of a click in place, under /~imagemap/portico?x,y: every link on such a
// page must still lead somewhere when a browser resolves it against that URL.
TEST_F(SampleSite, EveryLinkOnAPageReachedThroughTheMapResolves) {
    struct Click {
        const char* point;
        const char* title; // of the page the click leads to
    };
    const Click clicks[] = {
        {"150,25", "<TITLE>The configuration in the registry</TITLE>"}, // the pediment
        {"150,60", "<TITLE>How documents are served</TITLE>"},          // the columns
        {"150,100", "<TITLE>Sample files</TITLE>"},                     // the steps: a listing
        {"5,5", "<TITLE>Welcome to Portico</TITLE>"},                   // the sky: the default
    };
    std::set<std::string> checked;
    for (const auto& click : clicks) {
        std::string base = std::string("/~imagemap/portico?") + click.point;
        SCOPED_TRACE(base);
        Reply page = get(base);
        ASSERT_EQ(page.status, 200) << page.head;
        ASSERT_NE(page.body.find(click.title), std::string::npos) << page.body.substr(0, 300);
        std::vector<std::string> links = links_of(page.body);
        EXPECT_FALSE(links.empty()) << page.body;
        for (const auto& link : links) {
            std::optional<std::string> target = resolve(base, link, port);
            if (!target) continue;
            // A link around an ISMAP picture: the browser adds the click.
            if (target->rfind("/~imagemap/", 0) == 0 && target->find('?') == std::string::npos)
                *target += "?5,5";
            if (!checked.insert(*target).second) continue;
            Reply reply = get(*target);
            EXPECT_EQ(reply.status, 200) << link << " -> " << *target << "\n" << reply.head;
        }
    }
    // The pages that lead on were all reached: the site's own pages, the listing's entries, pictures.
    for (const char* target : {"/index.html", "/serving.html", "/registry.html", "/cgi.html", "/files/",
                               "/files/notes.txt", "/images/portico.gif", "/~icons/folder.gif"})
        EXPECT_EQ(checked.count(target), 1u) << target;
}

// Each CGI sample is linked from the page on programs with an example query, and has a form there:
// following the links and sending the forms runs the programs, whose output comes back.
TEST_F(SampleSite, CgiSamplesAnswerTheirLinksAndForms) {
    Reply page = get("/cgi.html");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("are empty"), std::string::npos) << "the CGI directories hold the samples";

    struct Expected {
        std::string target;
        std::vector<std::string> output; // parts of the program's answer
    };
    const std::vector<Expected> links = {
        {"/cgi-bin/hello.sh?name=Ada&colour=blue",
         {"Hello from the shell gateway", "REQUEST_METHOD=GET", "QUERY_STRING=name=Ada&amp;colour=blue"}},
        {"/cgi-bin/hello.sh/extra/path?first+second",
         {"Hello from the shell gateway", "PATH_INFO=/extra/path", "Arguments: [first] [second]"}},
        {"/cgi-win/greet", {"<H1>Who are you?</H1>", "ACTION=\"/cgi-win/greet\"", "CGI/1.2 (Win)"}},
        {"/cgi-dos/hello?first+second",
         {"Hello from the console gateway", "QUERY_STRING=first+second", "Arguments: [first] [second]"}},
    };
    const std::vector<Expected> forms = {
        {"/cgi-bin/hello.sh", {"REQUEST_METHOD=POST", "Body: name=Ada&amp;colour=blue"}},
        {"/cgi-win/greet", {"<H1>Hello, Ada!</H1>", "Your colour is blue."}},
        {"/cgi-dos/hello", {"REQUEST_METHOD=POST", "Body: name=Ada&amp;colour=blue"}},
    };

    std::set<std::string> linked;
    for (const auto& link : links_of(page.body))
        if (auto target = resolve("/cgi.html", link, port); target && target->rfind("/cgi-", 0) == 0)
            linked.insert(*target);
    for (const auto& e : links) {
        SCOPED_TRACE(e.target);
        EXPECT_EQ(linked.count(e.target), 1u) << "not linked from /cgi.html";
        Reply reply = get(e.target);
        EXPECT_EQ(reply.status, 200) << reply.head;
        for (const auto& part : e.output)
            EXPECT_NE(reply.body.find(part), std::string::npos) << part << "\n" << reply.body;
    }

    // The forms: each one's fields with the values the page fills in, sent as a browser sends them.
    static const std::regex form(R"re(<FORM METHOD="POST" ACTION="([^"]*)">([\s\S]*?)</FORM>)re");
    static const std::regex field(R"re(<INPUT NAME="([^"]*)" VALUE="([^"]*)">)re");
    std::set<std::string> sent;
    for (std::sregex_iterator at(page.body.begin(), page.body.end(), form), end; at != end; ++at) {
        std::string action = (*at)[1].str(), fields = (*at)[2].str(), body;
        for (std::sregex_iterator f(fields.begin(), fields.end(), field); f != end; ++f)
            body += (body.empty() ? "" : "&") + (*f)[1].str() + "=" + (*f)[2].str();
        SCOPED_TRACE(action);
        auto expected =
            std::find_if(forms.begin(), forms.end(), [&](const Expected& e) { return e.target == action; });
        ASSERT_NE(expected, forms.end()) << "a form for no sample";
        sent.insert(action);
        Reply reply = post(action, body);
        EXPECT_EQ(reply.status, 200) << reply.head;
        for (const auto& part : expected->output)
            EXPECT_NE(reply.body.find(part), std::string::npos) << part << "\n" << reply.body;
    }
    EXPECT_EQ(sent.size(), forms.size()) << "every sample has its form";
}

} // namespace
