// spawn.cpp -- starting a CGI program and waiting for it under the time limit.
//
// The command line runs through /bin/sh -c (or, when it is nothing but words, directly) in a process
// group of its own, so that the time limit (and a connection killed at shutdown) can end the program
// together with everything it started.
#include "cgi_internal.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../failure.h"
#include "../response.h"
#include "../serverlog.h"

extern char** environ;

namespace kestrel::cgi {

namespace {

// A descriptor owned here for the length of a spawn.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) close(fd);
    }
};

void store_pid(int32_t* slot, int32_t pid) {
    if (slot) std::atomic_ref<int32_t>(*slot).store(pid, std::memory_order_release);
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits until the child has ended (not reaped) or the limit passes. Returns 1 ended, 0 time limit,
// -1 error (errno set).
int wait_for_end(pid_t pid, unsigned limit_ms) {
    long long deadline = now_ms() + limit_ms;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            long long left = deadline - now_ms();
            if (left <= 0) {
                close(pidfd);
                return 0;
            }
            pollfd p{pidfd, POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
            if (n > 0) {
                close(pidfd);
                return 1;
            }
            if (n < 0 && errno != EINTR) {
                int e = errno;
                close(pidfd);
                errno = e;
                return -1;
            }
        }
    }
    // Kernels without pidfd_open: look without reaping, at short intervals.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (info.si_pid == pid) return 1;
        if (now_ms() >= deadline) return 0;
        usleep(10000);
    }
}

// A command line the shell would only split into words: plain words and single-quoted parts (the
// way the templates quote every value), the program named by a path. Anything else (redirection,
// variables, globbing, a missing program the shell would report) goes through /bin/sh as written;
// these lines are started directly, which spares a shell per request and gives the same words.
bool split_plain_words(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size()) break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            char c = line[i];
            if (c == '\'') {
                size_t close = line.find('\'', i + 1);
                if (close == std::string::npos) return false;
                word.append(line, i + 1, close - i - 1);
                i = close + 1;
            } else if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./,:+@-", c) ||
                       (c == '=' && !words.empty())) {
                word += c;
                ++i;
            } else {
                return false;
            }
        }
        words.push_back(std::move(word));
    }
    return !words.empty() && words[0].find('/') != std::string::npos;
}

} // namespace

unsigned cgi_time_limit_ms() {
    // Test suites shorten the limit to see a runaway program killed; users always get 5 minutes.
    if (const char* v = std::getenv("KESTREL_TEST_CGI_TIMEOUT_MS")) {
        char* end = nullptr;
        unsigned long ms = std::strtoul(v, &end, 10);
        if (end != v && *end == 0 && ms > 0 && ms < DEFAULT_TIME_LIMIT_MS) return static_cast<unsigned>(ms);
    }
    return DEFAULT_TIME_LIMIT_MS;
}

SpawnResult spawn_and_wait(const std::string& command_line, const std::vector<char>* env, int in_fd,
                           int out_fd, int err_fd, unsigned limit_ms, int32_t* pid_slot) {
    // Copies of the given descriptors above the standard three, so that the dup2 steps in the child
    // cannot overwrite one another whatever numbers the originals have.
    OwnedFd fds[3];
    int given[3] = {in_fd, out_fd, err_fd};
    for (int i = 0; i < 3; ++i) {
        if (given[i] < 0) continue;
        fds[i].fd = fcntl(given[i], F_DUPFD_CLOEXEC, 10);
        if (fds[i].fd < 0) return {SpawnOutcome::StartFailed, 0, errno};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        if (fds[i].fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, fds[i].fd, i);
        else
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Nothing else of the server (listening socket, other connections, logs) reaches the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD, SIGALRM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> envp;
    if (env) {
        for (const char* p = env->data(); p < env->data() + env->size() && *p; p += std::strlen(p) + 1)
            envp.push_back(const_cast<char*>(p));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    int rc = -1;
    std::vector<std::string> words;
    if (split_plain_words(command_line, words)) {
        std::vector<char*> args;
        for (std::string& w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env ? envp.data() : environ);
    }
    if (rc != 0) {
        // Through the shell, which also reports a program it cannot start the way users know.
        std::string line = command_line;
        char sh[] = "/bin/sh";
        char dash_c[] = "-c";
        char* argv[] = {sh, dash_c, line.data(), nullptr};
        rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, env ? envp.data() : environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return {SpawnOutcome::StartFailed, 0, rc};
    store_pid(pid_slot, pid);

    int ended = wait_for_end(pid, limit_ms);
    int wait_error = errno;
    if (ended <= 0) kill(-pid, SIGKILL); // the whole group: the shell and whatever it started
    store_pid(pid_slot, 0);

    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);

    if (ended == 0) return {SpawnOutcome::TimedOut, 0, 0};
    if (ended < 0) return {SpawnOutcome::WaitFailed, 0, wait_error};
    if (reaped < 0) return {SpawnOutcome::Exited, -1, errno}; // reaped elsewhere: status unknown
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {SpawnOutcome::Exited, code, 0};
}

void spawn_wait(const std::string& command_line, const std::vector<char>* env, int in_fd, int out_fd,
                int err_fd, const CgiRequest& req, TCB* tcb) {
    unsigned long tid = tcb->thread_id;
    if (req.debug) server_log("[%lx]SpawnWait(\"%s\"...)\n", tid, log_safe(command_line).c_str());

    SpawnResult r =
        spawn_and_wait(command_line, env, in_fd, out_fd, err_fd, cgi_time_limit_ms(), &tcb->child_process);
    switch (r.outcome) {
    case SpawnOutcome::StartFailed:
        server_log("[%lx]SpawnWait: CreateProcess() failed. Code = %ld\n", tid, static_cast<long>(r.error));
        send_error(500, "Failed to create CGI process. URL too long?", tcb);
    case SpawnOutcome::TimedOut:
        if (req.debug) server_log("[%lx]Killed runaway CGI program.\n", tid);
        send_error(400, "Runaway CGI program, killed after exceeding execution time limit.", tcb);
    case SpawnOutcome::WaitFailed:
        if (req.debug) server_log("[%lx]Child process sync failed.\n", tid);
        send_error(500, "Child process sync failed.", tcb);
    case SpawnOutcome::Exited:
        if (r.status < 0)
            server_log("[%lx]Failed to get child exit status\n", tid);
        else if (req.debug)
            server_log("[%lx]  ...exited with status %ld\n", tid, static_cast<long>(r.status));
        return;
    }
}

} // namespace kestrel::cgi
