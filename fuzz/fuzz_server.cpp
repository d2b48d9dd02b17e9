// fuzz_server.cpp -- the in-process server the request-level fuzz targets drive.
#include "fuzz_server.h"
#include "netio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "access/crypt_des.h"
#include "config.h"
#include "harness.h"
#include "logs.h"
#include "request.h"
#include "serverlog.h"
#include "util.h"

namespace kestrel::fuzz {

namespace {

int listen_fd = -1;
sockaddr_in listen_address{};

// The fixture lives for the whole process; its destructor removes the root when the fuzzer exits.
kestrel::test::TestServer& fixture() {
    static kestrel::test::TestServer server;
    return server;
}

void populate(kestrel::test::TestServer& server) {
    server.write_file("htdocs/index.html", "<HTML><TITLE>Home</TITLE><BODY>home</BODY></HTML>\n");
    server.write_file("htdocs/a.txt", "plain text\n");
    server.write_file("htdocs/docs/page.html", "<TITLE>A page</TITLE>\n");
    server.write_file("htdocs/docs/descript.ion", "page.html A page\n\"odd name\" quoted\n");
    server.write_file("htdocs/docs/README", "readme text\n");
    server.write_file("htdocs/list/one.gif", "GIF89a");
    server.write_file("htdocs/list/two.txt", "two");
    server.write_file("htdocs/private/secret.txt", "secret");
    server.set_string("RedirMap", "/old", "/docs/");
    server.set_string("RedirMap", "/away", "http://elsewhere.example/");
    server.set_string("DocMap", "/alias/", "htdocs/docs");
    server.set_string("ImageMaps\\nav", "0001", "rect /docs/ 0,0 10,10");
    server.set_string("ImageMaps\\nav", "0002", "circle http://x.example/ 50,50 60,50");
    server.set_string("ImageMaps\\nav", "0003", "poly /a.txt 0,0 100,0 100,100");
    server.set_string("ImageMaps\\nav", "0004", "default /index.html");
    // A protected path with a user, so that Basic credentials are decoded and checked.
    const std::string realm = "Authentication\\Basic\\Web Server";
    server.set_string(realm + "\\Users", "ann", portico::crypt_des("secret", "a1"));
    server.set_string(realm + "\\Groups\\staff", "ann", "");
    const std::string path = "Access\\Basic\\/private";
    server.set_number(path, "Order", 1);
    server.set_string(path + "\\*allow", "0001", "all");
    server.set_string(path + "\\*deny", "0001", "10.0.0.*");
    server.set_string(path + "\\Web Server", "0001", "valid-user");
    server.set_string(path + "\\Web Server", "0002", "group staff");
    // No CGI program exists in the fixture, but the maps stay so that path-info splitting is reached.
}

} // namespace

void ensure_server() {
    static bool ready = false;
    if (ready) return;
    auto& server = fixture();
    populate(server);
    setenv("PORTICO_REGISTRY", server.registry_file().c_str(), 1);
    std::filesystem::current_path(server.root());
    load_configuration();
    // Every trace and log line is formatted, so their handling of hostile text is exercised too, but
    // goes nowhere: a long run must not fill the disk.
    config.access_log_path = "/dev/null";
    config.error_log_path = "/dev/null";
    open_access_log();
    open_error_log();
    open_server_log("/dev/null", true);
    trace_flags = ~(TRACE_DUMP | TRACE_CGI); // all but the slow hex dumps and kept CGI files
    dns_enabled = false;

    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listen_address.sin_family = AF_INET;
    listen_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof listen_address;
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&listen_address), size) != 0 ||
        listen(listen_fd, 4) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&listen_address), &size) != 0) {
        std::perror("fuzz listener");
        std::abort();
    }
    ready = true;
}

std::unique_ptr<TCB> new_connection(int socket) {
    auto tcb = std::make_unique<TCB>();
    init_connection_buffers(tcb.get(), socket);
    return tcb;
}

void end_connection(TCB* tcb) {
    if (tcb->open_file) std::fclose(tcb->open_file);
    tcb->open_file = nullptr;
    std::free(tcb->client_name);
    std::free(tcb->client_address);
    std::free(tcb->remote_identity);
    for (int i = 0; i < tcb->extra_header_count && i < TCB_MAX_EXTRA_HEADERS; ++i) {
        std::free(tcb->extra_headers[i].name);
        std::free(tcb->extra_headers[i].value);
    }
    tcb->extra_header_count = 0;
    if (tcb->socket >= 0) close(tcb->socket);
    tcb->socket = -1;
}

std::string run_on_connection(std::string_view request, const std::function<void(TCB*)>& work) {
    ensure_server();
    // libFuzzer's time-out alarm interrupts system calls now and then: every call here retries.
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) {
        std::perror("fuzz socket");
        std::abort();
    }
    if (connect(client, reinterpret_cast<sockaddr*>(&listen_address), sizeof listen_address) != 0) {
        // An interrupted connect goes on by itself; wait until it is done.
        int error = errno;
        if (error == EINTR) {
            pollfd p{client, POLLOUT, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t size = sizeof error;
            getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        if (error != 0) {
            errno = error;
            std::perror("fuzz connect");
            std::abort();
        }
    }
    int server_side;
    while ((server_side = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (server_side < 0) {
        std::perror("fuzz accept");
        std::abort();
    }
    // The whole request is on its way before the work starts; loopback buffers hold it, and the
    // server's answer (the fixture's documents are small) fits the other way.
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(client, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(client, SHUT_WR);

    auto tcb = new_connection(server_side);
    try {
        work(tcb.get());
    } catch (...) {
        // A Failure ends a transaction; what had to be said was said.
    }
    try {
        log_access(tcb.get());
    } catch (...) {
    }
    end_connection(tcb.get());

    std::string reply;
    char buffer[16384];
    ssize_t n;
    while ((n = recv(client, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) reply.append(buffer, static_cast<size_t>(n));
    close(client);
    return reply;
}

std::string run_request(std::string_view request) {
    return run_on_connection(request, [](TCB* tcb) { run_transaction(tcb); });
}

} // namespace kestrel::fuzz
