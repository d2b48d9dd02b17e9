// service.cpp -- the systemd notify protocol (without libsystemd) and the control signal thread.
#include "service.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace portico::service {

namespace {

// The one signal set that block_control_signals masks and the control thread waits on; a signal
// missing from either would not reach the handler.
sigset_t control_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, s);
    return set;
}

} // namespace

bool notify_socket_present() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    return path && *path;
}

bool notify(std::string_view state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return false;
    size_t length = std::strlen(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path; a longer one is refused rather than cut short.
    if (length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path, length);
    // A leading "@" names a socket in the abstract namespace.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The length counts the path bytes only, with no terminating zero, which an abstract-namespace
    // name requires.
    socklen_t address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                          address_length);
    close(fd);
    // True only when the whole state went out as one datagram.
    return sent == static_cast<ssize_t>(state.size());
}

void block_control_signals() {
    sigset_t set = control_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void ControlThread::start(std::function<void(int)> handler) {
    // Joins any earlier thread first, since assigning over a joinable std::thread would terminate
    // the program.
    stop();
    stopping_ = false;
    thread_ = std::thread([this, handler = std::move(handler)] {
        sigset_t set = control_signals();
        // A short wait, so that stop() is seen without a signal of our own.
        timespec wait{0, 200 * 1000 * 1000};
        while (!stopping_) {
            // On timeout this answers -1, so stopping_ is checked again at least every 200 ms.
            int signal = sigtimedwait(&set, nullptr, &wait);
            if (signal > 0) handler(signal);
        }
    });
}

void ControlThread::stop() {
    // Join can wait up to one 200 ms period.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

} // namespace portico::service
