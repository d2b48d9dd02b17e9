// startup_test.cpp -- kestrel32's life as a process: start, stop by signal, single instance, options,
// re-initialisation when RevNumber grows, and the service controls.
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

using namespace kestrel::test;

namespace {

// Live processes whose session is `sid` (the harness starts the server as a session leader).
std::vector<int> processes_in_session(int sid) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // A process may end between the listing and the read, which then fails (ESRCH): it is gone.
        std::string text;
        if (FILE* stat = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r")) {
            char buffer[1024];
            size_t n = std::fread(buffer, 1, sizeof buffer, stat);
            text.assign(buffer, n);
            std::fclose(stat);
        }
        size_t paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(text.substr(paren + 2));
        std::string state;
        int ppid = 0, pgrp = 0, session = 0;
        fields >> state >> ppid >> pgrp >> session;
        // A zombie has ended and runs nothing; once the server is gone it waits for whoever adopted it
        // (in a container, a process 1 that may reap late) to collect it.
        if (session == sid && state != "Z") found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
  public:
    NotifySocket() {
        path_ = std::filesystem::temp_directory_path() / ("kestrel-notify-" + std::to_string(getpid()) + "-" +
                                                          std::to_string(reinterpret_cast<uintptr_t>(this)));
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() {
        close(fd_);
        unlink(path_.c_str());
    }
    std::string path() const { return path_.string(); }
    // Collects messages until one contains `text`; true when it came within `timeout`.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (received_.find(text) != std::string::npos) return true;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) received_.append(buffer, static_cast<size_t>(n)).append("\n");
        }
        return received_.find(text) != std::string::npos;
    }
    const std::string& received() const { return received_; }
    void forget() { received_.clear(); } // later waits see only messages that arrive from now on

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string received_;
};

// The master side of a pseudo-terminal: what the server shows on its terminal, and keys typed to it.
class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
    }
    ~Terminal() {
        if (master_ >= 0) close(master_);
    }
    const std::string& slave() const { return slave_; }
    void type(std::string_view keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // Reads the terminal until `text` has been shown since the last forget(); true when it came in time.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (shown_.find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[1024];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) shown_.append(buffer, static_cast<size_t>(n));
        }
    }
    void forget() { shown_.clear(); }
    const std::string& shown() const { return shown_; }

  private:
    int master_ = -1;
    std::string slave_;
    std::string shown_;
};

} // namespace

TEST(Startup, StopsOnSigtermAndLeavesNothingBehind) {
    TestServer server;
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();
    int sid = server.pid();
    EXPECT_TRUE(server.wait_for_log("Server startup: Portico/1.0g\n"));
    EXPECT_EQ(process_title(server.pid()), "Portico idle");
    Client client = server.connect();
    ASSERT_TRUE(client.connected());
    client.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(client.wait_closed(5s));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(processes_in_session(sid).empty());
    EXPECT_EQ(server.abort_log(), "") << "nothing goes wrong before the configuration is loaded";
}

// A stop while a CGI program runs ends the program's process group too: nothing of the server's
// session is left.
TEST(Startup, StopEndsARunningCgiProgram) {
    TestServer server;
    server.write_file("cgi-bin/sleeper", "#!/bin/sh\nsleep 60\necho 'Content-type: text/plain'\necho\n");
    std::filesystem::permissions(server.root() / "cgi-bin/sleeper", std::filesystem::perms::owner_all);
    ASSERT_TRUE(server.start());
    int sid = server.pid();
    Client client = server.connect();
    ASSERT_TRUE(client.send("GET /cgi-bin/sleeper HTTP/1.0\r\n\r\n"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (processes_in_session(sid).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(processes_in_session(sid).size(), 3u) << "the server, the shell and its sleep";
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(10s), 0);
    EXPECT_TRUE(client.wait_closed(2s));
    deadline = std::chrono::steady_clock::now() + 10s;
    while (!processes_in_session(sid).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(processes_in_session(sid).empty());
}

TEST(Startup, DesktopProgramStopsOnSigint) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", 0x10);
    ASSERT_TRUE(server.start());
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(10s), 0);
    std::string log = server.server_log();
    EXPECT_NE(log.find("==> WM_CLOSE\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Cleanup complete. Exiting.\n"), std::string::npos) << log;
}

TEST(Startup, SecondCopyOnTheSameRegistryEndsSilently) {
    TestServer server;
    ASSERT_TRUE(server.start());
    std::string log_before = server.server_log();
    EXPECT_EQ(server.run_second_copy(), 0);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.server_log(), log_before);
    EXPECT_EQ(server.abort_log(), "");
    EXPECT_EQ(server.output(), "");
    EXPECT_EQ(server.stop(), 0);
}

TEST(Startup, PortInUseFailsTheStart) {
    TestServer server;
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    server.start({}, {}, 2s); // the probe sees the port taken by the holder; the exit tells
    auto status = server.wait_exit(10s);
    close(holder);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(
        server.server_log().find("bind() to port " + std::to_string(server.port()) + " failed, code = 98.\n"),
        std::string::npos)
        << server.server_log();
    EXPECT_EQ(server.output(), "kestrel32: registry " + server.registry_file() + ": Cannot listen on port " +
                                   std::to_string(server.port()) + ": Address already in use\n");
}

// Without a usable registry file the start ends at once with status 1: one line on standard error names
// the file and what is wrong with it, abort.log says the same, and nothing is created beside the file.
TEST(Startup, UnusableRegistryFileIsNamedOnStandardError) {
    struct Case {
        const char* name;
        std::function<std::string(const std::filesystem::path&)> make; // returns the registry path
        std::string told;                                              // after "registry <path>: "
        std::string logged;                                            // in abort.log
    };
    const Case cases[] = {
        {"missing file", [](const auto& dir) { return (dir / "none.db").string(); },
         "the file does not exist. Make one with scripts/make-server-root.sh (or the setup program), or name "
         "another with PORTICO_REGISTRY.",
         "Registry file @ does not exist.\n"},
        {"missing directory", [](const auto& dir) { return (dir / "nodir/none.db").string(); },
         "the file does not exist. Make one with scripts/make-server-root.sh (or the setup program), or name "
         "another with PORTICO_REGISTRY.",
         "Registry file @ does not exist.\n"},
        {"not a database",
         [](const auto& dir) {
             std::ofstream(dir / "text.db") << "ServerRoot=/srv/portico\n";
             return (dir / "text.db").string();
         },
         "cannot be opened: not a registry database (error 1009)",
         "Registry file @ cannot be opened: not a registry database (error 1009)\n"},
        {"a directory",
         [](const auto& dir) {
             std::filesystem::create_directory(dir / "dir.db");
             return (dir / "dir.db").string();
         },
         "cannot be opened: it is a directory", "Registry file @ cannot be opened: it is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        std::filesystem::path dir = server.root() / "elsewhere";
        std::filesystem::create_directory(dir);
        std::string registry = c.make(dir);
        auto before = std::distance(std::filesystem::directory_iterator(dir), {});
        EXPECT_FALSE(server.start({}, {{"PORTICO_REGISTRY", registry}}));
        EXPECT_EQ(server.wait_exit(10s), 1);
        EXPECT_EQ(server.output(), "kestrel32: registry " + registry + ": " + c.told + "\n");
        std::string logged = c.logged;
        logged.replace(logged.find('@'), 1, registry);
        EXPECT_EQ(server.abort_log(), logged);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before)
            << "no registry or lock file made";
    }
}

// A registry without the server key is a registry that setup has not filled: the missing key is told.
// Run as a service, the same failure goes to syslog and the server log only.
TEST(Startup, EmptyRegistryIsToldOnlyInDesktopMode) {
    TestServer server;
    server.delete_key("HKLM\\SOFTWARE");
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.wait_exit(10s), 1);
    EXPECT_EQ(server.output(), "kestrel32: registry " + server.registry_file() +
                                   ": Missing key: SOFTWARE\\Arvel\\WebServer\\CurrentVersion\n");

    TestServer service;
    service.set_number("", "ServiceMode", 1);
    service.delete_value("", "ServerAdmin");
    EXPECT_FALSE(service.start());
    EXPECT_EQ(service.wait_exit(10s), 1);
    EXPECT_NE(service.abort_log().find("Bad or missing data \"ServerAdmin\" in registry.\n"),
              std::string::npos);
    EXPECT_EQ(service.output(), "");
}

// --help and -h print how to run the server and end, touching nothing: no abort.log, no registry.
TEST(Startup, HelpSaysHowToRunIt) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-d", "-h"}, {"-dh"}, {"-l", "lib.so", "--help"}}) {
        SCOPED_TRACE(args.back());
        TestServer server;
        std::string registry = (server.root() / "none.db").string();
        EXPECT_FALSE(server.start(args, {{"PORTICO_REGISTRY", registry}}));
        EXPECT_EQ(server.wait_exit(10s), 0);
        std::string help = server.output();
        EXPECT_EQ(help.rfind("Usage: kestrel32 [-d] [-l LIBRARY]\n", 0), 0u) << help;
        EXPECT_NE(help.find(registry), std::string::npos) << help;
        EXPECT_NE(help.find("scripts/make-server-root.sh"), std::string::npos) << help;
        EXPECT_FALSE(server.file_exists("abort.log"));
        EXPECT_FALSE(server.file_exists("none.db"));
    }
    // After the options end, "-h" is no option, and as the argument of -l it is a library's name.
    TestServer server;
    ASSERT_TRUE(server.start({"-l", "-h"}));
    EXPECT_TRUE(server.wait_for_log("Failed to load library -h", 2s)) << server.server_log();
    EXPECT_EQ(server.stop(), 0);
}

TEST(Startup, CommandLineOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string expected; // "%s" stands for argument 0
    };
    const Case cases[] = {
        {{"-x"}, "%s: illegal option -- x\n"},
        {{"-l"}, "%s: option requires an argument -- l\n"},
        {{"-l", "/no/such/library.so"}, "Failed to load library /no/such/library.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        TestServer server;
        ASSERT_TRUE(server.start(c.args));
        std::string expected = c.expected;
        if (size_t at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, server_binary());
        EXPECT_TRUE(server.wait_for_log(expected, 2s)) << server.server_log();
        EXPECT_EQ(server.stop(), 0) << "an option problem does not stop the server";
    }
}

// A re-load after RevNumber grows: the banner once, the new values in force.
TEST(Reinitialisation, NewRevisionReloadsOnce) {
    TestServer server;
    server.set_number("Logs", "TraceFlags", 0x10);
    ASSERT_TRUE(server.start());
    server.set_number("", "MaxConnects", 0);
    server.bump_revision();
    ASSERT_TRUE(server.wait_for_log("Server Configuration Updated", 15s)) << server.server_log();
    // MaxConnects 0 now refuses everybody.
    HttpResponse reply = server.get("/");
    EXPECT_EQ(reply.status, 503) << reply.raw;
    std::this_thread::sleep_for(5500ms); // one more poll of RevNumber: no second re-load
    std::string log = server.server_log();
    EXPECT_EQ(count_of(log, "Server Configuration Updated"), 1) << log;
    EXPECT_EQ(count_of(log, "**Reinitializing server now...\n"), 1) << log;
    EXPECT_EQ(server.stop(), 0);
}

TEST(Reinitialisation, FailedReloadEndsTheServer) {
    TestServer server;
    ASSERT_TRUE(server.start());
    server.delete_value("CGI", "WinExecTemplate");
    server.bump_revision();
    auto status = server.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << server.server_log();
    EXPECT_EQ(*status, 1);
    std::string log = server.server_log();
    EXPECT_NE(
        log.find("Bad or missing data \"WinExecTemplate\" in registry.\nServer re-init failed. Exiting.\n"),
        std::string::npos)
        << log;
    // In the foreground the terminal hears why the server ended.
    std::string told = "kestrel32: registry " + server.registry_file() + ": ";
    EXPECT_EQ(server.output(), told + "Bad or missing data \"WinExecTemplate\" in registry.\n" + told +
                                   "Server re-init failed. Exiting.\n");
}

// As a service: readiness and state through the notify socket, pause answers 503 "offline",
// continue serves again, SIGTERM stops.
TEST(Service, NotifiesAndPausesAndStops) {
    TestServer server;
    server.set_number("", "ServiceMode", 1);
    NotifySocket notify;
    ASSERT_TRUE(server.start({}, {{"NOTIFY_SOCKET", notify.path()}}));
    EXPECT_TRUE(notify.wait_for("READY=1")) << notify.received();

    notify.forget();
    server.signal(SIGUSR1);
    EXPECT_TRUE(notify.wait_for("STATUS=Portico paused")) << notify.received();
    EXPECT_EQ(process_title(server.pid()), "Portico paused");
    HttpResponse reply = server.get("/");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.header("Retry-After"), "600");
    EXPECT_NE(reply.body.find("This server is offline right now. Please try again later."), std::string::npos)
        << reply.raw;
    EXPECT_EQ(server.counter(18), 0u) << "a paused service is not too busy";

    notify.forget();
    server.signal(SIGUSR2);
    EXPECT_TRUE(notify.wait_for("STATUS=Portico idle")) << notify.received();
    EXPECT_NE(server.get("/").status, 503);

    notify.forget();
    server.signal(SIGTERM);
    EXPECT_TRUE(notify.wait_for("STOPPING=1")) << notify.received();
    EXPECT_EQ(server.wait_exit(10s), 0);
}

// A desktop program on a terminal: the title in the terminal's title bar, the question when a close
// meets an open connection (Yes keeps the server), and the X key as the Exit command, greyed while busy.
TEST(DesktopTerminal, TitleQuestionAndExitKey) {
    TestServer server;
    Terminal tty;
    ASSERT_FALSE(tty.slave().empty());
    server.use_terminal(tty.slave());
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(tty.wait_for("\033]0;Portico idle\007")) << tty.shown();

    Client held = server.connect();
    ASSERT_TRUE(held.send("GET /hello.txt HTTP/1.0\r\n"));
    EXPECT_TRUE(tty.wait_for("\033]0;Portico busy (1)\007")) << tty.shown();
    server.signal(SIGTERM);
    EXPECT_TRUE(tty.wait_for("Portico: There are active connections. Wait for them to finish? [y/n]"))
        << tty.shown();
    tty.type("y\n");
    tty.type("x"); // Exit is greyed while a connection is open
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(server.running());

    ASSERT_TRUE(held.send("\r\n"));
    EXPECT_EQ(parse_response(held.read_all()).status, 200);
    tty.forget();
    EXPECT_TRUE(tty.wait_for("\033]0;Portico idle\007")) << tty.shown();
    tty.type("x");
    EXPECT_EQ(server.wait_exit(10s), 0);
}
