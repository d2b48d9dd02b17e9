// listener.cpp -- the listening socket and its dispatcher thread, admission and the 503 page, the list
// of active connections, and the connection threads with their clean-up.
//
// Connection threads wait in accept() on the listening socket themselves: the kernel hands each new
// connection to exactly one waiting thread, which admits it, runs its transaction, ends it and removes
// its TCB, then waits for the next one. No other thread is woken on the way, which is most of the cost
// of a small request. The dispatcher thread owns the socket: it opens it, starts the first connection
// thread, re-creates the socket after accept() failures and closes it at the stop. While no thread
// waits it also watches the socket: connections that nobody takes because every thread is stuck with a
// slow one get threads of their own (so a newcomer is always answered, with the 503 page if need be),
// and busy threads get company up to one per processor. A thread that has waited IDLE_THREAD_MS while
// another one waits too ends. Few threads serve a busy server of short requests, and they stay warm.
//
// Invariants: a TCB is on the list from admission until its own thread removes it, and only that
// thread frees it. The list and its count change only under list_lock; the CTRL mutex is never taken
// while list_lock is held.
#include "listener.h"
#include "netio.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <shared_mutex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "config.h"
#include "control.h"
#include "counters.h"
#include "logs.h"
#include "process.h"
#include "request.h"
#include "serverlog.h"
#include "util.h"

namespace kestrel {

namespace {

// Connection threads run the whole transaction, with 8 KB buffers on the stack in places; the room
// is generous so that sanitizer builds fit too.
constexpr size_t CONNECTION_STACK_SIZE = 512 * 1024;
// Room for connections not taken yet (the kernel caps it at net.core.somaxconn). With 32, fifty clients
// connecting at once overflow the queue, and each overflow costs a client a SYN retransmission of one
// second or more; connections that have not sent their request yet count here too.
constexpr int LISTEN_BACKLOG = 511;
constexpr int MAX_ACCEPT_FAILURES = 11;
constexpr uint32_t PRIORITY_AGE_MS = 30000;

// A waiting connection thread ends after this long without a connection, unless it is the only one
// waiting: a quiet server keeps one thread, a busy one as many as its clients need.
constexpr int IDLE_THREAD_MS = 250;
// Threads beyond MaxConnects: while MaxConnects connections run, these answer newcomers with 503.
constexpr int SPARE_THREADS = 2;
// While no thread waits, the dispatcher looks at the listening socket this often. When connections
// wait and no thread has taken one since the last look, every thread is stuck with a connection (a
// slow client, a CGI program): the waiting connections get threads of their own. Threads that still
// take connections get company only up to one thread per processor, however long the queue: more
// would only share the same processors, and fewer threads stay warmer.
constexpr auto WATCH_PERIOD = std::chrono::milliseconds(3);
// The dispatcher stops looking after this many looks in a row that found a thread waiting.
constexpr int WATCH_QUIET_LOOKS = 100;

// Draining what a client still sends before the close: enough to let the reply reach a client that
// sent more than was read, bounded so that a client that keeps sending cannot hold the thread.
constexpr size_t DRAIN_LIMIT_BYTES = 256 * 1024;
constexpr auto DRAIN_LIMIT_TIME = std::chrono::milliseconds(500);

const char* const BUSY_PAGE =
    "HTTP/1.0 503 Service Unavailable\r\nRetry-After: %d\r\nDate: %s\r\nServer: %s\r\nMIME-Version: "
    "1.0\r\nContent-Type: text/html\r\n\r\n<HEAD><TITLE>503 Service "
    "Unavailable</TITLE></HEAD>\n<BODY><H1>503 "
    "Service Unavailable</H1>\n<HR>\nThis server is %s right now. %s\n<HR><A "
    "HREF=\"mailto:%s\"><ADDRESS>%s</ADDRESS></A></BODY>";

std::mutex list_lock;
TCB* connection_list = nullptr; // newest first
int connection_count = 0;
// Listed connections per client address (under list_lock), for MaxConnectsPerHost: the count of a
// listed TCB's peer_address, an address leaving the map when its last connection ends.
std::unordered_map<std::string, uint32_t> connections_per_host;
// The earliest tick at which a listed connection becomes old enough to lose priority (under list_lock),
// so that admissions walk the list only when one may have.
uint32_t next_aging_tick = 0;

// The listening socket and the connection threads that wait on it.
struct Listener {
    // The socket (-1 while none is open: at start, during a re-creation, at the stop) and the number of
    // sockets opened so far, in one word: a thread can tell the socket it used from a new one that was
    // given the same descriptor number.
    std::atomic<uint64_t> socket{slot_of(-1, 0)};
    std::atomic<int> waiting{0};  // threads in accept(), or about to call it with `socket`
    std::atomic<int> threads{0};  // connection threads alive
    std::atomic<int> failures{0}; // consecutive accept() failures
    std::atomic<bool> stopping{false};
    std::mutex lock;                 // for the waits below
    std::condition_variable changed; // for connection threads and the stop: a socket opened, a thread ended
    bool recreate = false;           // under lock: accept() failed on the current socket
    std::condition_variable dispatcher_cv; // for the dispatcher: start watching, re-create, stop
    std::atomic<bool> watching{false};     // the dispatcher looks for connections nobody takes
    std::atomic<int64_t> thread_limit{1 + SPARE_THREADS}; // MaxConnects + SPARE_THREADS
    std::atomic<uint64_t> accepted{0};                    // connections taken so far

    static constexpr uint64_t slot_of(int fd, uint32_t generation) {
        return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
    }
    static int fd_of(uint64_t slot) { return static_cast<int32_t>(static_cast<uint32_t>(slot)); }
    static uint32_t generation_of(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
};
Listener listener;
std::atomic<int> bound_port{0};

// Set when this connection thread is to end after its connection.
thread_local bool retire_this_thread = false;

// Set by the main thread when work waits for the last connection to end.
std::atomic<bool> idle_notice_wanted{false};
// Set when an admission raised the main thread's priority; the last connection to end lowers it.
std::atomic<bool> main_priority_raised{false};

struct ChildExitEvent {
    std::mutex lock;
    std::condition_variable signalled_cv;
    bool signalled = false;
};

ChildExitEvent* child_event(TCB* tcb) {
    return static_cast<ChildExitEvent*>(tcb->child_exit_event);
}

uint32_t tick_count() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Reads and discards what the client sends, `chunk` bytes at a time, within the drain bounds. Without
// `until_closed` it takes only what has already arrived (MSG_DONTWAIT keeps the socket itself blocking,
// which spares two mode changes on every connection); with it, it waits for more until the client
// closes: after the reply and the half-close, a client that was still sending is given time to finish,
// since closing under data still arriving would reset the connection and could destroy the reply.
// Returns the count of bytes read.
size_t drain_socket(int fd, size_t chunk, bool until_closed) {
    char buffer[2048];
    size_t total = 0;
    auto deadline = std::chrono::steady_clock::now() + DRAIN_LIMIT_TIME;
    while (total < DRAIN_LIMIT_BYTES) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (until_closed) {
            pollfd p{fd, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
        }
        ssize_t n = recv(fd, buffer, std::min(chunk, sizeof buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || (until_closed && errno == EAGAIN))) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

void set_timeout(int fd, int option, uint32_t milliseconds, const char* name) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        TRACE(TRACE_NETIO, "Could not set %s, code = %d\n", name, errno);
}

// The 503 reply, when paused as a service or at MaxConnects; `page` was formatted under the CTRL
// mutex, while the configuration could not change.
void refuse_connection(int fd, const char* page, size_t length) {
    drain_socket(fd, 2048, false);
    const char* p = page;
    while (length > 0) {
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n <= 0) break;
        p += n;
        length -= static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    drain_socket(fd, 2048, true); // its request usually arrives after the page
    close(fd);
}

size_t format_busy_page(char* page, size_t size, bool offline) {
    int length = std::snprintf(
        page, size, BUSY_PAGE, offline ? 600 : 30, http_date(time(nullptr)), SERVER_SOFTWARE,
        offline ? "offline" : "too busy",
        offline
            ? "Please try again later."
            : "Your request would have exceeded the maximum number of simultaneous connections. Please try "
              "again in 30 seconds.",
        config.server_admin.c_str(), config.server_admin.c_str());
    return static_cast<size_t>(std::clamp(length, 0, static_cast<int>(size) - 1));
}

int open_listener() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int error = errno;
        server_log("Could not get listener socket, code = %d\n", error);
        tell_failure(std::string("Could not get a listening socket: ") + std::strerror(error));
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        int error = errno;
        server_log("Could not set SO_REUSEADDR, code = %d\n", error);
        tell_failure(std::string("Could not set SO_REUSEADDR: ") + std::strerror(error));
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(config.port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        server_log("bind() to port %d failed, code = %d.\n", config.port, error);
        tell_failure("Cannot listen on port " + std::to_string(config.port) + ": " + std::strerror(error));
        close(fd);
        return -1;
    }
    if (listen(fd, LISTEN_BACKLOG) != 0) {
        int error = errno;
        server_log("listen() failed, code = %d.\n", error);
        tell_failure(std::string("listen() failed on port ") + std::to_string(config.port) + ": " +
                     std::strerror(error));
        close(fd);
        return -1;
    }
    // accept() gives up after the idle time, so that surplus waiting threads can end.
    set_timeout(fd, SO_RCVTIMEO, IDLE_THREAD_MS, "SO_RCVTIMEO");
    // A connection is handed over once its first data has arrived, so that its thread does not go to
    // sleep again at once waiting for the request; a client that sends nothing is still taken after
    // about a second (and then meets RecvTimeout).
    int defer_seconds = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds) != 0)
        TRACE(TRACE_NETIO, "Could not set TCP_DEFER_ACCEPT, code = %d\n", errno);
    bound_port = config.port;
    return fd;
}

// Takes the listening socket out of use: waiting threads leave accept() (a shut-down listening socket
// fails it at once), and it is closed only when no thread can still call accept() with it.
void retire_listener(int fd) {
    listener.socket = Listener::slot_of(-1, Listener::generation_of(listener.socket.load()));
    bound_port = 0;
    shutdown(fd, SHUT_RDWR);
    while (listener.waiting.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    close(fd);
}

// Errors of accept() that concern one connection (reset before it was taken, a network hiccup) or a
// passing shortage of descriptors or memory: the listening socket is sound, so it is kept.
bool transient_accept_error(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
        return true;
    default:
        return false;
    }
}

bool resource_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

void* connection_thread_main(void*);

// Every connection holds a socket, and one that runs a CGI program a few files and pipes more: the
// usual soft limit of 1024 descriptors would stop accept() well below MaxConnects. The soft limit is
// raised towards the hard one, to at most DESCRIPTOR_LIMIT (CGI programs inherit it, and a few size
// tables by it).
void raise_descriptor_limit() {
    constexpr rlim_t DESCRIPTOR_LIMIT = 16384;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = std::min(limit.rlim_max, DESCRIPTOR_LIMIT);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        TRACE(TRACE_NETIO, "Could not raise the descriptor limit, code = %d\n", errno);
}

// The end of a listed connection in the per-host counts (under list_lock).
void uncount_host(TCB* tcb) {
    if (!tcb->peer_address[0]) return;
    auto at = connections_per_host.find(tcb->peer_address);
    if (at == connections_per_host.end()) return;
    if (--at->second == 0) connections_per_host.erase(at);
}

void thread_ended() {
    std::lock_guard lock(listener.lock);
    listener.threads.fetch_sub(1);
    listener.changed.notify_all();
}

bool start_connection_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONNECTION_STACK_SIZE);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    listener.threads.fetch_add(1);
    pthread_t thread{};
    int error = pthread_create(&thread, &attributes, connection_thread_main, nullptr);
    pthread_attr_destroy(&attributes);
    if (error == 0) return true;
    server_log("Thread creation failed, code = %lu.\n", static_cast<unsigned long>(error));
    thread_ended();
    return false;
}

// Wakes the dispatcher to watch the listening socket, unless it watches already.
void start_watching() {
    if (listener.watching.exchange(true)) return;
    std::lock_guard lock(listener.lock);
    listener.dispatcher_cv.notify_one();
}

// Called by a thread whose accept() failed on the socket of `slot`: asks the dispatcher for a new
// socket and waits until it is there (or the server stops).
void ask_for_new_listener(uint64_t slot) {
    std::unique_lock lock(listener.lock);
    if (listener.socket.load() != slot) return;
    listener.recreate = true;
    listener.dispatcher_cv.notify_one();
    listener.changed.wait(lock,
                          [slot] { return listener.socket.load() != slot || listener.stopping.load(); });
}

// The next connection for this thread: its socket, or -1 when the thread is to end (the server stops,
// or the thread was idle while another one waits). `last_waiting` tells that no other thread waits
// now.
int next_connection(bool& last_waiting) {
    for (;;) {
        if (shutdown_requested() || listener.stopping.load()) return -1;
        listener.waiting.fetch_add(1);
        uint64_t slot = listener.socket.load();
        int fd = Listener::fd_of(slot);
        if (fd < 0) {
            listener.waiting.fetch_sub(1);
            std::unique_lock lock(listener.lock);
            listener.changed.wait(lock, [] {
                return Listener::fd_of(listener.socket.load()) >= 0 || listener.stopping.load() ||
                       shutdown_requested();
            });
            continue;
        }
        int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        int error = errno;
        int others_waiting = listener.waiting.fetch_sub(1) - 1;
        if (connection >= 0) {
            listener.accepted.fetch_add(1, std::memory_order_relaxed);
            if (shutdown_requested()) { // the stop came first: nothing new starts
                close(connection);
                return -1;
            }
            if (listener.failures.load(std::memory_order_relaxed) != 0) listener.failures = 0;
            last_waiting = others_waiting == 0;
            return connection;
        }
        if (shutdown_requested() || listener.stopping.load()) return -1;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (others_waiting > 0) return -1; // idle while another thread waits: this one ends
            continue;
        }
        if (listener.socket.load() != slot) continue; // the socket is being replaced
        if (transient_accept_error(error)) continue;
        if (resource_shortage(error)) {
            server_log("accept() failed, code = %d. Waiting for resources...\n", error);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        server_log("accept() failed, code = %d. Attempting recovery...\n", error);
        ask_for_new_listener(slot);
    }
}

void free_tcb(TCB* tcb) {
    std::free(tcb->client_name);
    std::free(tcb->client_address);
    std::free(tcb->remote_identity);
    int headers = std::clamp(tcb->extra_header_count, 0, static_cast<int>(TCB_MAX_EXTRA_HEADERS));
    for (int i = 0; i < headers; ++i) {
        std::free(tcb->extra_headers[i].name);
        std::free(tcb->extra_headers[i].value);
    }
    std::unique_ptr<ChildExitEvent> event(child_event(tcb));
    std::free(tcb);
}

// Lowers the priority of connections that have run longer than PRIORITY_AGE_MS (under list_lock).
void age_connections(uint32_t now) {
    if (static_cast<int32_t>(now - next_aging_tick) < 0) return;
    uint32_t next = now + PRIORITY_AGE_MS;
    for (TCB* t = connection_list; t; t = t->next) {
        if (t->priority_dropped) continue;
        if (now - t->start_tick <= PRIORITY_AGE_MS) {
            uint32_t due = t->start_tick + PRIORITY_AGE_MS + 1;
            if (static_cast<int32_t>(due - next) < 0) next = due;
            continue;
        }
        set_thread_priority(static_cast<int>(t->thread_id), PRIORITY_BELOW_NORMAL);
        t->priority_dropped = 1;
        TRACE(TRACE_SERVICE, "Dropped priority of thread %lX\n", static_cast<unsigned long>(t->thread_id));
    }
    next_aging_tick = next;
}

enum class Admission { admitted, full, failed };

// The client's address as text, "" when it cannot be told.
void peer_address_of(int fd, char (&out)[sizeof TCB::peer_address]) {
    out[0] = '\0';
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return;
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, out, sizeof out);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, out, sizeof out);
}

// Allocates and lists the TCB of a new connection unless MaxConnects connections are listed, or
// `max_per_host` (0: no limit) from the same client address (checked and listed under one hold of the
// list lock, as admissions run side by side).
Admission admit_connection(int fd, int64_t max_connects, uint32_t max_per_host, uint32_t thread_id,
                           TCB*& admitted) {
    uint32_t now = tick_count();
    auto* tcb = static_cast<TCB*>(std::calloc(1, sizeof(TCB)));
    if (!tcb) {
        beep();
        server_log("SERIOUS ERROR: Failed to allocate TCB, code = %d\n", errno);
        close(fd);
        stop_on_failure();
        return Admission::failed;
    }
    peer_address_of(fd, tcb->peer_address);
    int count_now;
    {
        std::lock_guard lock(list_lock);
        uint32_t* from_host = nullptr;
        if (tcb->peer_address[0] && max_per_host != 0) from_host = &connections_per_host[tcb->peer_address];
        if (connection_count >= max_connects || (from_host && *from_host >= max_per_host)) {
            if (from_host && *from_host == 0) connections_per_host.erase(tcb->peer_address);
            count_now = -1;
        } else {
            if (from_host)
                ++*from_host;
            else
                tcb->peer_address[0] = '\0'; // not counted, so not to be uncounted either
            tcb->next = connection_list;
            connection_list = tcb;
            count_now = ++connection_count;
        }
    }
    if (count_now < 0) {
        std::free(tcb);
        return Admission::full;
    }
    TRACE(TRACE_NETIO | TRACE_DISPATCH, "Starting transaction...\n");
    // The socket was accepted close-on-exec: CGI children never inherit it.
    init_connection_buffers(tcb, fd);
    tcb->child_exit_event = std::make_unique<ChildExitEvent>().release();
    tcb->thread = pthread_self();
    tcb->thread_id = thread_id;
    tcb->start_tick = now;
    {
        std::lock_guard lock(list_lock);
        age_connections(now);
    }
    if (count_now == 24) {
        set_thread_priority(main_thread_id, PRIORITY_HIGHEST);
        main_priority_raised = true;
        TRACE(TRACE_SERVICE, "Event loop priority raised to HIGHEST\n");
    } else if (count_now == 8) {
        set_thread_priority(main_thread_id, PRIORITY_ABOVE_NORMAL);
        main_priority_raised = true;
        TRACE(TRACE_SERVICE, "Event loop priority raised to ABOVE\n");
    }
    admitted = tcb;
    return Admission::admitted;
}

void close_connection_socket(TCB* tcb) {
    int fd = tcb->socket;
    bool still_sending = drain_socket(fd, 1024, false) > 0;
    shutdown(fd, SHUT_WR);
    // A client still sending when the reply is done would have the close reset its connection under
    // the reply; it is given time to finish and close first. Otherwise nothing is waited for.
    if (still_sending) drain_socket(fd, 1024, true);
    TRACE(TRACE_NETIO, "Closing socket %d...\n", fd);
    if (close(fd) != 0) server_log("closesocket() failed, code = %d\n", errno);
    TRACE(TRACE_NETIO, "Socket %d closed.\n", fd);
    tcb->socket = -1;
}

// The clean-up that ends every connection, whatever the transaction did; false for a TCB that is not
// listed (which is then left alone).
bool finish_connection(TCB* tcb) {
    if (!is_listed(tcb)) {
        server_log("**SEVERE ERROR** In FINALLY with invalid TCB!\n");
        return false;
    }
    if (tcb->open_file) {
        std::fclose(tcb->open_file);
        tcb->open_file = nullptr;
    }
    if (tcb->socket >= 0) close_connection_socket(tcb);
    log_access(tcb);
    TRACE(TRACE_SERVICE, "Thread %lX exiting...\n", static_cast<unsigned long>(tcb->thread_id));
    return true;
}

// The end of a connection: its record leaves the list. The last connection to end tells the main
// thread, when it has work waiting for that.
void end_connection(TCB* tcb) {
    int count = active_connections();
    if (count == 24) {
        set_thread_priority(main_thread_id, PRIORITY_ABOVE_NORMAL);
        TRACE(TRACE_SERVICE, "Event loop priority dropped to ABOVE\n");
    } else if (count == 8) {
        set_thread_priority(main_thread_id, PRIORITY_NORMAL);
        TRACE(TRACE_SERVICE, "Event loop priority dropped to NORMAL\n");
    }
    std::shared_lock lock(ctrl_mutex);
    TRACE(TRACE_DISPATCH | TRACE_SERVICE, "==> CTL_THREAD_EXIT: Thread ID = %lX\n",
          static_cast<unsigned long>(tcb->thread_id));
    if (remove_connection(tcb) != 0) return;
    if (main_priority_raised.exchange(false)) set_thread_priority(main_thread_id, PRIORITY_NORMAL);
    if (idle_notice_wanted.exchange(false)) post_control_message(CTL_THREAD_EXIT);
}

// One connection, from accept() to the removal of its TCB.
void serve_connection(int fd, uint32_t thread_id, bool last_waiting) {
    TRACE(TRACE_NETIO | TRACE_DISPATCH, "Connect received and accepted.\n");
    TCB* tcb = nullptr;
    Admission admission;
    int64_t thread_limit;
    char page[2048 + 2 * CONFIG_STRING_MAX];
    size_t page_length = 0;
    {
        std::shared_lock lock(ctrl_mutex);
        set_timeout(fd, SO_SNDTIMEO, config.send_timeout_ms, "SO_SNDTIMEO");
        set_timeout(fd, SO_RCVTIMEO, config.recv_timeout_ms, "SO_RCVTIMEO");
        if (std::getenv("WWW_WINDOWS_95")) {
            linger l{1, 300};
            if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
                TRACE(TRACE_NETIO, "setsockopt(linger) failed, code = %d\n", errno);
        }
        thread_limit = static_cast<int64_t>(config.max_connects) + SPARE_THREADS;
        bool offline = running_as_service() && service_paused();
        admission = offline ? Admission::full
                            : admit_connection(fd, static_cast<int64_t>(config.max_connects),
                                               config.max_connects_per_host, thread_id, tcb);
        if (admission == Admission::full) {
            if (!offline) {
                count(CTR_TOO_BUSY);
                TRACE(TRACE_NETIO | TRACE_SERVICE, "Too many threads, send error message and close.\n");
            }
            page_length = format_busy_page(page, sizeof page, offline);
        }
    }
    if (listener.thread_limit.load(std::memory_order_relaxed) != thread_limit) // changes only at a re-load
        listener.thread_limit.store(thread_limit, std::memory_order_relaxed);
    // No thread waits for the next client now: the dispatcher watches until one does again.
    if (last_waiting) start_watching();
    if (admission == Admission::full) refuse_connection(fd, page, page_length);
    if (admission != Admission::admitted) return;

    TRACE(TRACE_SERVICE, "Creating new thread...\n");
    TRACE(TRACE_SERVICE, "Starting new thread. ID = %lX.\n", static_cast<unsigned long>(tcb->thread));
    count(CTR_TOTAL_REQUESTS);
    TRACE(TRACE_SERVICE, "Thread %lX running...\n", static_cast<unsigned long>(thread_id));
    try {
        run_transaction(tcb);
    } catch (...) {
        // Failure (or anything else) ends the transaction; what had to be said was said.
    }
    try {
        if (finish_connection(tcb)) end_connection(tcb);
    } catch (...) {
        server_log("**SEVERE ERROR** Invalid exit from thread!\n");
        beep();
        stop_on_failure();
    }
}

void* connection_thread_main(void*) {
    const auto thread_id = static_cast<uint32_t>(current_thread_id());
    for (;;) {
        bool last_waiting = false;
        int fd = next_connection(last_waiting);
        if (fd < 0) break;
        serve_connection(fd, thread_id, last_waiting);
        if (retire_this_thread) {
            // Leaving while no other thread waits: the dispatcher watches for the next client.
            if (listener.waiting.load() == 0) start_watching();
            break;
        }
    }
    thread_ended();
    return nullptr;
}

int64_t processor_count() {
    static const int64_t count = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<int64_t>(CPU_COUNT(&set));
        return static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return count;
}

// Connections that have arrived and wait to be accepted: the kernel reports a listening socket's
// accept queue as its unacknowledged count; where it does not, a readable socket counts as one.
int pending_connections(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) return 0;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked > 0)
        return static_cast<int>(std::min<uint32_t>(info.tcpi_unacked, 1 << 20));
    return 1;
}

// One look while watching; false when watching ends.
bool look_for_waiting_connections(int fd, uint64_t& accepted_before, int& quiet_looks) {
    uint64_t accepted = listener.accepted.load(std::memory_order_relaxed);
    bool progress = accepted != accepted_before;
    accepted_before = accepted;
    if (listener.waiting.load() > 0) {
        // A thread waits, and the one that takes its place last starts the watch again.
        if (++quiet_looks < WATCH_QUIET_LOOKS) return true;
        quiet_looks = 0;
        listener.watching = false;
        // That thread may have found the flag still set just now: look once more after clearing it.
        if (listener.waiting.load() > 0) return false;
        listener.watching = true;
        return true;
    }
    // No thread waits: the watch goes on however long it takes, or a newcomer would wait for a busy
    // thread to come back.
    quiet_looks = 0;
    int pending = pending_connections(fd);
    if (pending == 0) return true;
    int64_t threads = listener.threads.load();
    int64_t room = listener.thread_limit.load(std::memory_order_relaxed) - threads;
    if (progress) {
        // Busy, not stuck: one more thread while there are processors to spare.
        if (room > 0 && threads < processor_count()) start_connection_thread();
        return true;
    }
    // Every thread is stuck and clients wait: each gets a thread, up to the limit.
    for (int64_t i = 0; i < std::min<int64_t>(pending, room); ++i)
        if (!start_connection_thread()) break;
    return true;
}

// The dispatcher's wait while the socket serves: it watches for connections nobody takes while the
// connection threads are all busy. True when the socket is to be re-created, false at the stop.
bool watch_listener(int fd) {
    uint64_t accepted_before = listener.accepted.load();
    int quiet_looks = 0;
    auto done = [] { return listener.recreate || listener.stopping.load() || shutdown_requested(); };
    for (;;) {
        {
            std::unique_lock lock(listener.lock);
            if (listener.watching.load())
                listener.dispatcher_cv.wait_for(lock, WATCH_PERIOD, done);
            else
                listener.dispatcher_cv.wait(lock, [&] { return done() || listener.watching.load(); });
            if (done()) return listener.recreate && !listener.stopping.load() && !shutdown_requested();
        }
        if (listener.watching.load() && !look_for_waiting_connections(fd, accepted_before, quiet_looks))
            quiet_looks = 0;
    }
}

} // namespace

int listening_port() {
    return bound_port;
}

int active_connections() {
    std::lock_guard lock(list_lock);
    return connection_count;
}

bool is_listed(TCB* tcb) {
    std::lock_guard lock(list_lock);
    for (TCB* t = connection_list; t; t = t->next)
        if (t == tcb) return true;
    return false;
}

void request_idle_notice() {
    idle_notice_wanted = true;
}

void set_child_exit_event(TCB* tcb) {
    ChildExitEvent* event = child_event(tcb);
    if (!event) return;
    {
        std::lock_guard lock(event->lock);
        event->signalled = true;
    }
    event->signalled_cv.notify_one();
}

bool wait_child_exit_event(TCB* tcb, unsigned milliseconds) {
    ChildExitEvent* event = child_event(tcb);
    if (!event) return false;
    std::unique_lock lock(event->lock);
    if (!event->signalled_cv.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [event] { return event->signalled; }))
        return false;
    event->signalled = false; // auto-reset
    return true;
}

int remove_connection(TCB* tcb) {
    if (tcb->socket >= 0) {
        int fd = tcb->socket;
        server_log("Emergency closing socket %d...\n", fd);
        close(fd);
        server_log("Socket %d closed.\n", fd);
        tcb->socket = -1;
    }
    // Called by the connection's own thread as its last act for the connection: nothing to wait for.
    TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Killing thread %lX.\n",
          static_cast<unsigned long>(tcb->thread_id));
    unsigned long thread_id = tcb->thread_id;
    int left;
    bool listed, lowered;
    {
        std::lock_guard lock(list_lock);
        lowered = tcb->priority_dropped != 0; // set under this lock by admissions
        TCB** link = &connection_list;
        while (*link && *link != tcb)
            link = &(*link)->next;
        listed = *link != nullptr;
        if (listed) {
            *link = tcb->next;
            --connection_count;
            uncount_host(tcb);
            TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Removed TCB for thread %lX. %d threads left.\n", thread_id,
                  connection_count);
        } else {
            server_log("**TCB for thread %lX not found on list!\n", thread_id);
        }
        if (tcb->child_process > 0) {
            kill(-tcb->child_process, SIGKILL);
            tcb->child_process = 0;
        }
        left = connection_count;
    }
    free_tcb(tcb);
    // The thread serves its next connection at normal priority again; without the privilege to raise
    // it back, the thread ends after this connection instead.
    if (lowered && !set_thread_priority(static_cast<int>(thread_id), PRIORITY_NORMAL))
        retire_this_thread = true;
    return listed ? left : -1;
}

void kill_all_connections() {
    // A thread cannot be stopped from outside; shutting its socket down and killing its CGI child's
    // process group makes every call it is blocked in fail, and its clean-up then ends it.
    {
        std::lock_guard lock(list_lock);
        for (TCB* t = connection_list; t; t = t->next) {
            if (t->socket >= 0) shutdown(t->socket, SHUT_RDWR);
            if (t->child_process > 0) kill(-t->child_process, SIGKILL);
        }
    }
    {
        std::unique_lock lock(listener.lock);
        listener.stopping = true;
        listener.changed.notify_all();
        listener.changed.wait_for(lock, std::chrono::seconds(5), [] { return listener.threads.load() == 0; });
    }
    // A thread that did not end within the wait may still touch its TCB: the record leaves the list,
    // but is left to the process's end rather than freed under it.
    std::lock_guard lock(list_lock);
    for (TCB* t = connection_list; t; t = t->next) {
        TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Killing thread %lX.\n",
              static_cast<unsigned long>(t->thread_id));
        --connection_count;
        TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Removed TCB for thread %lX. %d threads left.\n",
              static_cast<unsigned long>(t->thread_id), connection_count);
    }
    connection_list = nullptr;
    connections_per_host.clear();
}

void wake_dispatcher() {
    std::lock_guard lock(listener.lock);
    listener.stopping = true;
    listener.changed.notify_all();
    listener.dispatcher_cv.notify_one();
}

void* dispatcher_main(void*) {
    raise_descriptor_limit();
    bool stopped_by_shutdown = false;
    listener.stopping = false;
    listener.failures = 0;
    for (;;) {
        int fd = open_listener();
        if (fd < 0) break;
        // Said here rather than at the end of the start-up, where the socket is not open yet.
        TRACE(TRACE_NETIO, "Listening on socket %d, port %d.\n", fd, config.port);
        {
            std::lock_guard lock(listener.lock);
            listener.recreate = false;
            listener.socket = Listener::slot_of(fd, Listener::generation_of(listener.socket.load()) + 1);
            listener.changed.notify_all();
        }
        listener.thread_limit = static_cast<int64_t>(config.max_connects) + SPARE_THREADS;
        if (listener.threads.load() == 0 && !start_connection_thread()) {
            tell_failure("No connection thread could be started.");
            retire_listener(fd);
            break;
        }
        bool recreate = watch_listener(fd);
        retire_listener(fd);
        if (!recreate) {
            stopped_by_shutdown = true;
            break;
        }
        if (listener.failures.fetch_add(1) + 1 >= MAX_ACCEPT_FAILURES) {
            server_log("Failed to recover from accept() failures. Shutting down\n");
            tell_failure("Failed to recover from accept() failures. Shutting down");
            break;
        }
    }
    {
        std::lock_guard lock(listener.lock);
        listener.stopping = true; // threads waiting for a socket end
        listener.changed.notify_all();
    }
    if (!stopped_by_shutdown) stop_on_failure(); // no listening socket: the whole server stops
    return nullptr;
}

// ---- threads --------------------------------------------------------------------------------------

std::atomic<int> main_thread_id{0};

int current_thread_id() {
    return static_cast<int>(syscall(SYS_gettid));
}

bool set_thread_priority(int tid, ThreadPriority priority) {
    return tid > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority) == 0;
}

} // namespace kestrel
