// system.cpp -- child processes of the setup program.
#include "system.h"

#include "files.h"
#include "setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace instalr {

namespace {

// In a child between fork and exec: standard input (and, when `quiet`, output) on /dev/null, no other
// descriptor of the parent's.
void prepare_child(bool quiet) {
    // Opening /dev/null for reading and writing lets one descriptor serve as standard input and,
    // when quiet, as standard output and error too.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        if (quiet) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // When descriptor 0, 1 or 2 was closed in the parent, open answers that number, and dup2
        // onto itself leaves it in place; closing it then would undo the redirection, so only a
        // descriptor above 2 is closed.
        if (null > 2) ::close(null);
    }
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_DFL);
}

} // namespace

int run_command(const std::vector<std::string>& argv) {
    // An empty argv answers 127, the same as a command that cannot be run.
    if (argv.empty()) return 127;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The pointers in args point into the strings of argv, which outlive both the exec in the
    // child and the wait here.
    pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        prepare_child(false);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure answers 127, since no status is
    // known.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A command ended by SIGTERM (15), for example, answers 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

bool systemd_running() {
    struct stat st {};
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

int start_server(const std::string& destination, const std::string& registry) {
    const std::string program = destination + "/bin/kestrel32";
    pid_t pid = ::fork();
    if (pid < 0) throw SetupError("Cannot start " + program + ": " + std::strerror(errno));
    if (pid == 0) {
        prepare_child(true);
        ::setsid();
        // The child ends with 126 when it cannot enter the destination and with 127 when execl
        // fails, so the parent can tell the two apart.
        if (::chdir(destination.c_str()) != 0) ::_exit(126);
        ::setenv("PORTICO_REGISTRY", registry.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Started once it holds the registry's lock; a start that fails ends the process with status 1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            std::string why = WIFEXITED(status)
                                  ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                  : "it was ended by signal " + std::to_string(WTERMSIG(status));
            // Status 127 is what the child exits with after execl fails, so it is reported as a
            // program that cannot be run.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) why = "it cannot be run";
            throw SetupError("The web server " + program + " did not start: " + why + ". The reason is in " +
                             destination + "/logs/server.log or " + destination + "/abort.log.");
        }
        // The loop checks for an exit before the lock, every 50 ms for up to 30 seconds (about 600
        // rounds), so a server that has already ended is reported as not started.
        if (server_running(registry)) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid; // still starting: it holds no lock yet, but it runs
}

} // namespace instalr
