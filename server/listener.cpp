// listener.cpp -- the dispatcher thread, admission and the 503 page, the list of active connections,
// and the connection threads with their clean-up.
//
// Invariants: a TCB is on the list from admission until the main thread removes it, and only the main
// thread frees one (or start_connection, for a thread that never started). The list and its count
// change only under list_lock; the CTRL mutex is never taken while list_lock is held.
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
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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
constexpr int LISTEN_BACKLOG = 32;
constexpr int MAX_ACCEPT_FAILURES = 11;
constexpr uint32_t PRIORITY_AGE_MS = 30000;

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

int listen_socket = -1;
std::atomic<int> bound_port{0};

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

// Reads and discards what has already arrived, `chunk` bytes at a time, until the peer has nothing
// more, has closed, or the bounds are reached. MSG_DONTWAIT keeps the socket itself blocking, which
// spares two mode changes on every connection.
void drain_socket(int fd, size_t chunk) {
    char buffer[2048];
    size_t total = 0;
    auto deadline = std::chrono::steady_clock::now() + DRAIN_LIMIT_TIME;
    while (total < DRAIN_LIMIT_BYTES && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = recv(fd, buffer, std::min(chunk, sizeof buffer), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
}

void set_timeout(int fd, int option, uint32_t milliseconds, const char* name) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        TRACE(TRACE_NETIO, "Could not set %s, code = %d\n", name, errno);
}

// The 503 reply, when paused as a service or at MaxConnects.
void refuse_connection(int fd, bool offline) {
    if (!offline) {
        count(CTR_TOO_BUSY);
        TRACE(TRACE_NETIO | TRACE_SERVICE, "Too many threads, send error message and close.\n");
    }
    drain_socket(fd, 2048);
    char page[2048 + 2 * CONFIG_STRING_MAX];
    int length = std::snprintf(
        page, sizeof page, BUSY_PAGE, offline ? 600 : 30, http_date(time(nullptr)), SERVER_SOFTWARE,
        offline ? "offline" : "too busy",
        offline
            ? "Please try again later."
            : "Your request would have exceeded the maximum number of simultaneous connections. Please try "
              "again in 30 seconds.",
        config.server_admin.c_str(), config.server_admin.c_str());
    size_t left = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof page) - 1));
    const char* p = page;
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char none;
    recv(fd, &none, 0, 0);
    close(fd);
}

int open_listener() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        server_log("Could not get listener socket, code = %d\n", errno);
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        server_log("Could not set SO_REUSEADDR, code = %d\n", errno);
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(config.port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        server_log("bind() to port %d failed, code = %d.\n", config.port, errno);
        close(fd);
        return -1;
    }
    if (listen(fd, LISTEN_BACKLOG) != 0) {
        server_log("listen() failed, code = %d.\n", errno);
        close(fd);
        return -1;
    }
    bound_port = config.port;
    return fd;
}

// Errors of accept() that concern one connection (reset before it was taken, a network hiccup) or a
// passing shortage of descriptors or memory: the listening socket is sound, so it is kept.
bool transient_accept_error(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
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

void free_tcb_texts(TCB* tcb) {
    std::free(tcb->client_name);
    std::free(tcb->client_address);
    std::free(tcb->remote_identity);
    tcb->client_name = tcb->client_address = tcb->remote_identity = nullptr;
    int headers = std::clamp(tcb->extra_header_count, 0, static_cast<int>(TCB_MAX_EXTRA_HEADERS));
    for (int i = 0; i < headers; ++i) {
        std::free(tcb->extra_headers[i].name);
        std::free(tcb->extra_headers[i].value);
        tcb->extra_headers[i] = {};
    }
    tcb->extra_header_count = 0;
}

void close_connection_socket(TCB* tcb) {
    int fd = tcb->socket;
    drain_socket(fd, 1024);
    shutdown(fd, SHUT_WR);
    char none;
    recv(fd, &none, 0, 0);
    TRACE(TRACE_NETIO, "Closing socket %d...\n", fd);
    if (close(fd) != 0) server_log("closesocket() failed, code = %d\n", errno);
    TRACE(TRACE_NETIO, "Socket %d closed.\n", fd);
    tcb->socket = -1;
}

// The clean-up that ends every connection, whatever the transaction did.
void finish_connection(TCB* tcb) {
    if (!is_listed(tcb)) {
        server_log("**SEVERE ERROR** In FINALLY with invalid TCB!\n");
        return;
    }
    if (tcb->open_file) {
        std::fclose(tcb->open_file);
        tcb->open_file = nullptr;
    }
    if (tcb->socket >= 0) close_connection_socket(tcb);
    log_access(tcb);
    TRACE(TRACE_SERVICE, "Thread %lX exiting...\n", static_cast<unsigned long>(tcb->thread_id));
    post_control_message(CTL_THREAD_EXIT, 0, tcb);
}

void* connection_main(void* argument) {
    TCB* tcb = static_cast<TCB*>(argument);
    {
        std::lock_guard lock(list_lock);
        tcb->thread_id = static_cast<uint32_t>(current_thread_id());
    }
    set_thread_priority(static_cast<int>(tcb->thread_id), PRIORITY_NORMAL);
    count(CTR_TOTAL_REQUESTS);
    TRACE(TRACE_SERVICE, "Thread %lX running...\n", static_cast<unsigned long>(tcb->thread_id));
    try {
        run_transaction(tcb);
    } catch (...) {
        // Failure (or anything else) ends the transaction; what had to be said was said.
    }
    try {
        finish_connection(tcb);
    } catch (...) {
        server_log("**SEVERE ERROR** Invalid exit from thread!\n");
        beep();
        stop_on_failure();
    }
    return nullptr;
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

// Allocates and lists the TCB of an admitted connection (under the CTRL mutex, so that from here on
// the connection counts as active for admissions and deferred work); nullptr when memory ran out.
static TCB* admit_connection(int fd) {
    uint32_t now = tick_count();
    auto* tcb = static_cast<TCB*>(std::calloc(1, sizeof(TCB)));
    if (!tcb) {
        beep();
        server_log("SERIOUS ERROR: Failed to allocate TCB, code = %d\n", errno);
        close(fd);
        stop_on_failure();
        return nullptr;
    }
    // The socket was accepted close-on-exec: CGI children never inherit it.
    init_connection_buffers(tcb, fd);
    tcb->child_exit_event = std::make_unique<ChildExitEvent>().release();
    tcb->start_tick = now;

    int count_now;
    {
        std::lock_guard lock(list_lock);
        tcb->next = connection_list;
        connection_list = tcb;
        count_now = ++connection_count;
        for (TCB* t = tcb->next; t; t = t->next) {
            if (t->priority_dropped || now - t->start_tick <= PRIORITY_AGE_MS) continue;
            set_thread_priority(static_cast<int>(t->thread_id), PRIORITY_BELOW_NORMAL);
            t->priority_dropped = 1;
            TRACE(TRACE_SERVICE, "Dropped priority of thread %lX\n",
                  static_cast<unsigned long>(t->thread_id));
        }
    }
    if (count_now == 24) {
        set_thread_priority(main_thread_id, PRIORITY_HIGHEST);
        TRACE(TRACE_SERVICE, "Event loop priority raised to HIGHEST\n");
    } else if (count_now == 8) {
        set_thread_priority(main_thread_id, PRIORITY_ABOVE_NORMAL);
        TRACE(TRACE_SERVICE, "Event loop priority raised to ABOVE\n");
    }
    return tcb;
}

// Starts the connection thread of a listed TCB. Needs no CTRL mutex: the listed TCB already holds
// off re-initialisation, so thread creation is kept out of the admission lock.
static void launch_connection(TCB* tcb) {
    TRACE(TRACE_SERVICE, "Creating new thread...\n");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONNECTION_STACK_SIZE);
    pthread_t thread{};
    int error;
    {
        // The new thread's first step takes this lock, so it waits here until its handle is stored:
        // the thread as good as starts suspended.
        std::lock_guard lock(list_lock);
        error = pthread_create(&thread, &attributes, connection_main, tcb);
        if (error == 0) tcb->thread = thread;
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        server_log("Thread creation failed, code = %lu.\n", static_cast<unsigned long>(error));
        remove_connection(tcb);
        return;
    }
    TRACE(TRACE_SERVICE, "Starting new thread. ID = %lX.\n", static_cast<unsigned long>(thread));
}

void start_connection(int fd) {
    if (TCB* tcb = admit_connection(fd)) launch_connection(tcb);
}

void remove_connection(TCB* tcb) {
    if (tcb->socket >= 0) {
        int fd = tcb->socket;
        server_log("Emergency closing socket %d...\n", fd);
        close(fd);
        server_log("Socket %d closed.\n", fd);
        tcb->socket = -1;
    }
    pthread_t thread;
    {
        std::lock_guard lock(list_lock);
        thread = tcb->thread;
    }
    // The thread may have been joined already (join_connection_thread); the trace is the same.
    bool thread_ended = true;
    if (thread != pthread_t{}) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        thread_ended = pthread_timedjoin_np(thread, nullptr, &deadline) == 0;
    }
    // A thread that ran has an ID; one that was never created has neither handle nor ID.
    if (thread != pthread_t{} || tcb->thread_id != 0)
        TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Killing thread %lX.\n",
              static_cast<unsigned long>(tcb->thread_id));
    if (!thread_ended) pthread_detach(thread);
    unsigned long thread_id = tcb->thread_id;
    {
        std::lock_guard lock(list_lock);
        TCB** link = &connection_list;
        while (*link && *link != tcb)
            link = &(*link)->next;
        if (*link) {
            *link = tcb->next;
            --connection_count;
            TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Removed TCB for thread %lX. %d threads left.\n", thread_id,
                  connection_count);
        } else {
            server_log("**TCB for thread %lX not found on list!\n", thread_id);
        }
        if (tcb->child_process > 0) {
            kill(-tcb->child_process, SIGKILL);
            tcb->child_process = 0;
        }
    }
    // A thread that did not end within the wait may still touch its TCB: it is left to the process's
    // end rather than freed under it.
    if (!thread_ended) return;
    free_tcb_texts(tcb);
    std::unique_ptr<ChildExitEvent> event(child_event(tcb));
    tcb->child_exit_event = nullptr;
    std::free(tcb);
}

void kill_all_connections() {
    // A thread cannot be stopped from outside; shutting its socket down and killing its CGI child's
    // process group makes every call it is blocked in fail, and its clean-up then ends it.
    std::vector<TCB*> listed;
    {
        std::lock_guard lock(list_lock);
        for (TCB* t = connection_list; t; t = t->next) {
            listed.push_back(t);
            if (t->socket >= 0) shutdown(t->socket, SHUT_RDWR);
            if (t->child_process > 0) kill(-t->child_process, SIGKILL);
        }
    }
    for (TCB* tcb : listed) {
        // The clean-up closes the socket itself; wait for it before remove_connection looks at it.
        join_connection_thread(tcb);
        remove_connection(tcb);
    }
}

bool join_connection_thread(TCB* tcb) {
    pthread_t thread;
    {
        std::lock_guard lock(list_lock);
        thread = tcb->thread;
    }
    if (thread == pthread_t{}) return true;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) return false;
    std::lock_guard lock(list_lock);
    tcb->thread = pthread_t{};
    return true;
}

void* dispatcher_main(void*) {
    int failures = 0;
    bool stopped_by_shutdown = false;
    for (;;) {
        listen_socket = open_listener();
        if (listen_socket < 0) break;
        bool recreate = false;
        while (!shutdown_requested()) {
            int fd = accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                int error = errno;
                if (transient_accept_error(error)) continue;
                if (resource_shortage(error)) {
                    server_log("accept() failed, code = %d. Waiting for resources...\n", error);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                server_log("accept() failed, code = %d. Attempting recovery...\n", error);
                close(listen_socket);
                listen_socket = -1;
                bound_port = 0;
                recreate = ++failures < MAX_ACCEPT_FAILURES;
                if (!recreate) server_log("Failed to recover from accept() failures. Shutting down\n");
                break;
            }
            failures = 0;
            if (shutdown_requested()) {
                close(fd);
                stopped_by_shutdown = true;
                break;
            }
            TRACE(TRACE_NETIO | TRACE_DISPATCH, "Connect received and accepted.\n");
            TCB* admitted = nullptr;
            {
                std::lock_guard admission(ctrl_mutex);
                set_timeout(fd, SO_SNDTIMEO, config.send_timeout_ms, "SO_SNDTIMEO");
                set_timeout(fd, SO_RCVTIMEO, config.recv_timeout_ms, "SO_RCVTIMEO");
                if (std::getenv("WWW_WINDOWS_95")) {
                    linger l{1, 300};
                    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
                        TRACE(TRACE_NETIO, "setsockopt(linger) failed, code = %d\n", errno);
                }
                bool offline = running_as_service() && service_paused();
                if (offline || active_connections() >= static_cast<int64_t>(config.max_connects)) {
                    refuse_connection(fd, offline);
                } else {
                    TRACE(TRACE_NETIO | TRACE_DISPATCH, "Starting transaction...\n");
                    admitted = admit_connection(fd);
                }
            }
            if (admitted) launch_connection(admitted);
        }
        if (shutdown_requested()) stopped_by_shutdown = true;
        if (!recreate || stopped_by_shutdown) break;
    }
    if (listen_socket >= 0) close(listen_socket);
    listen_socket = -1;
    bound_port = 0;
    if (!stopped_by_shutdown) stop_on_failure(); // no listening socket: the whole server stops
    return nullptr;
}

// ---- threads --------------------------------------------------------------------------------------

std::atomic<int> main_thread_id{0};

int current_thread_id() {
    return static_cast<int>(syscall(SYS_gettid));
}

void set_thread_priority(int tid, ThreadPriority priority) {
    if (tid > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority);
}

} // namespace kestrel
