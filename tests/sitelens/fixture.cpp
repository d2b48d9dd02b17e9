// fixture.cpp -- the shared site fixture and the scripted loopback servers.
#include "fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sitelens_test {

// Every Site starts with OutBound at 1, under which the check tests reach other hosts; Mapping
// sets it to 0, and its external links then stay Not Verified.
Site::Site() {
    server_.set_number(VIEWER_KEY, "OutBound", 1);
    server_.set_string(VIEWER_KEY, "BrowserCommand", "xdg-open");
}

std::string Site::url(std::string_view path) const {
    return "http://localhost:" + std::to_string(server_.port()) + std::string(path);
}

// The registry file is opened on first use and the key kept open; later calls return the same key.
const reg::Key& Site::root() {
    if (!root_.is_open() && reg::open_registry_file(server_.registry_file(), root_) != reg::ERROR_SUCCESS)
        throw std::runtime_error("cannot open the registry file");
    return root_;
}

sl::ServerSettings Site::settings() {
    sl::ServerSettings s;
    if (!sl::read_server_settings(root(), s)) throw std::runtime_error("no server key");
    return s;
}

sl::ViewerSettings Site::viewer() {
    sl::ViewerSettings v;
    if (!sl::read_viewer_settings(root(), v)) throw std::runtime_error("no viewer key");
    return v;
}

std::unique_ptr<sl::SiteTree> Site::tree(std::unique_ptr<sl::LinkChecker> checker) {
    return std::make_unique<sl::SiteTree>(root(), settings(), viewer(), std::move(checker));
}

// Loops because send may write only part of the text. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, which is how the endless handlers stop when the client leaves.
bool send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(size_t(n));
    }
    return true;
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    // The zeroed address has port 0, so bind takes any free loopback port, and getsockname reads
    // it back.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0)
        throw std::runtime_error("scripted server: cannot listen");
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { serve(); });
}

// shutdown wakes the acceptor; it is joined before connections_, since only the acceptor appends
// to that vector.
ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_)
        t.join();
    ::close(listener_);
}

std::string ScriptedServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ScriptedServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Polls in 100 ms steps so stopping_ is noticed soon after the destructor sets it.
void ScriptedServer::serve() {
    for (;;) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (stopping_) return;
            continue;
        }
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // One thread per connection reads until the head's empty line, 64 KiB, five quiet seconds
        // or the peer closing. It records the head before the script runs and closes the socket
        // once the script returns.
        connections_.emplace_back([this, fd] {
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                pollfd q{fd, POLLIN, 0};
                if (::poll(&q, 1, 5000) <= 0) break;
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            script_(fd, request);
            ::close(fd);
        });
    }
}

} // namespace sitelens_test
