// service.h -- running under systemd: the notify protocol and the thread that receives controls.
//
// A service reports its state by datagrams to $NOTIFY_SOCKET ("READY=1", "STATUS=...", "STOPPING=1");
// without that variable (started by hand) the reports go nowhere. Controls arrive as signals, which
// every thread blocks and one control thread takes with sigwait: SIGTERM stop, SIGUSR1 pause, SIGUSR2
// continue; SIGINT and SIGHUP are handed on as they are.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

namespace portico::service {

// Sends one notify message; false when $NOTIFY_SOCKET is unset or the send fails.
bool notify(std::string_view state);
bool notify_socket_present();

// Blocks SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread. Call on the main thread
// before any other thread starts, so that every thread inherits the mask and only the control thread
// receives them. Also ignores SIGPIPE: a client that goes away must not end the server.
void block_control_signals();

// The thread that plays the service control handler: calls `handler(signal)` for each control signal.
class ControlThread {
  public:
    ControlThread() = default;
    ~ControlThread() { stop(); }
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;

    void start(std::function<void(int)> handler);
    void stop();

  private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

} // namespace portico::service
