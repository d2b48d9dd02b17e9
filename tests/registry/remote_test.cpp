// remote_test.cpp -- the registry of another machine: through a real sshd on a loopback port, and
// `portico-reg serve` fed directly.
#include "operation_table.h"
#include "registry.h"
#include "remote.h"
#include "remote_protocol.h"
#include "ssh_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
namespace reg = portico::registry;
namespace wire = portico::registry::wire;
using namespace std::string_literals;

namespace {

using regtable::dump;
using regtable::run_operations;
using regtable::set_many_values;

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

std::string dump_file(const std::string& file) {
    reg::Key root;
    if (reg::open_registry_file(file, root) != reg::ERROR_SUCCESS) return "cannot open";
    return dump(root);
}

// A far machine: a real sshd, and a registry file on "its" side served by portico-reg serve.
class RemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        far_file = ssh.file("far.db");
        shell_env.emplace("PORTICO_REMOTE_SHELL", ssh.remote_shell());
        command_env.emplace("PORTICO_REMOTE_REGISTRY_COMMAND", serve_command(far_file));
    }
    static std::string serve_command(const std::string& file) {
        return "PORTICO_REGISTRY=" + file + " " + PORTICO_REG + " serve";
    }
    reg::Key connect() {
        reg::Key root;
        int32_t err = reg::connect_registry(ssh.machine(), root);
        if (err != reg::ERROR_SUCCESS) throw std::runtime_error("connect_registry: " + std::to_string(err));
        return root;
    }

    sshtest::SshServer ssh;
    std::string far_file;
    std::optional<ScopedEnv> shell_env, command_env;
};

// ---- machine names and the command line ----

TEST(MachineName, FormsAndTheCommandLineTheyGive) {
    struct Case {
        const char* name;
        const char* command; // the arguments after the program, or nullptr for a refused name
    };
    const Case cases[] = {
        {"web1", "-T -o BatchMode=yes web1 portico-reg serve"},
        {"\\\\web1", "-T -o BatchMode=yes web1 portico-reg serve"},
        {"admin@web1", "-T -o BatchMode=yes admin@web1 portico-reg serve"},
        {"web1:2222", "-T -o BatchMode=yes -p 2222 web1 portico-reg serve"},
        {"\\\\admin@web1.example.com:22",
         "-T -o BatchMode=yes -p 22 admin@web1.example.com portico-reg serve"},
        {"[::1]:2200", "-T -o BatchMode=yes -p 2200 ::1 portico-reg serve"},
        {"fe80::1", "-T -o BatchMode=yes fe80::1 portico-reg serve"},
        {"", nullptr},
        {"\\\\", nullptr},
        {"-oProxyCommand=touch /tmp/x", nullptr}, // would be an option of ssh
        {"-p", nullptr},
        {"-admin@web1", nullptr},
        {"web 1", nullptr},
        {"web1\n", nullptr},
        {"web1:", nullptr},
        {"web1:0", nullptr},
        {"web1:65536", nullptr},
        {"web1:22x", nullptr},
        {"@web1", nullptr},
        {"admin@", nullptr},
        {"[::1", nullptr},
        {"[::1]x", nullptr},
        {"a\\b", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reg::MachineName m;
        bool ok = reg::parse_machine_name(c.name, m);
        ASSERT_EQ(ok, c.command != nullptr);
        if (!ok) {
            if (c.name[0] == '\0') continue; // connect_registry takes "" for this machine
            reg::Key root;
            EXPECT_EQ(reg::connect_registry(c.name, root), reg::ERROR_INVALID_PARAMETER);
            continue;
        }
        auto args = reg::remote_command_line(m);
        std::string joined;
        for (size_t i = 1; i < args.size(); ++i)
            joined += (i > 1 ? " " : "") + args[i];
        EXPECT_EQ(args[0], "ssh");
        EXPECT_EQ(joined, c.command);
    }
}

// The two variables replace the program and the far command; the program really gets these arguments.
TEST(MachineName, TheEnvironmentReplacesTheShellAndTheFarCommand) {
    std::string dir = (fs::temp_directory_path() / "remote-args-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    std::string script = dir + "/shell", args_file = dir + "/args";
    {
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " << args_file
                              << "\nexit 255\n";
    }
    chmod(script.c_str(), 0755);
    ScopedEnv shell("PORTICO_REMOTE_SHELL", script);
    ScopedEnv far("PORTICO_REMOTE_REGISTRY_COMMAND", "/opt/portico/bin/portico-reg serve");
    reg::Key root;
    EXPECT_EQ(reg::connect_registry("\\\\ops@web1:2222", root), reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_FALSE(root.is_open());
    EXPECT_EQ(sshtest::slurp(args_file),
              "[-T][-o][BatchMode=yes][-p][2222][ops@web1][/opt/portico/bin/portico-reg serve]");
    fs::remove_all(dir);
}

// ---- every operation, on a local file and on a remote root ----

TEST_F(RemoteTest, EveryOperationGivesWhatTheLocalFileGives) {
    reg::Key local;
    ASSERT_EQ(reg::open_registry_file(ssh.file("local.db"), local), reg::ERROR_SUCCESS);
    std::vector<std::string> here, there;
    {
        SCOPED_TRACE("local file");
        here = run_operations(std::move(local));
    }
    {
        SCOPED_TRACE("remote root");
        there = run_operations(connect());
    }
    ASSERT_EQ(here.size(), there.size());
    for (size_t i = 0; i < here.size(); ++i)
        EXPECT_EQ(there[i], here[i]);
    // The remote calls wrote into the far machine's file, and it holds what the local one holds.
    EXPECT_EQ(dump_file(far_file), dump_file(ssh.file("local.db")));
}

// Two clients write into one far registry at once: every value arrives, and increments made inside
// write_together never overwrite each other.
TEST_F(RemoteTest, TwoWritersLoseNothing) {
    {
        reg::Key root = connect(), key;
        ASSERT_EQ(reg::create_key(root, "Shared", key), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_number(key, "Counter", 0), reg::ERROR_SUCCESS);
    }
    constexpr int values = 40, increments = 15;
    auto writer = [&](int w, std::vector<int32_t>& errors) {
        reg::Key root, key;
        errors.push_back(reg::connect_registry(ssh.machine(), root));
        errors.push_back(reg::open_key(root, "Shared", key));
        for (int i = 0; i < values; ++i)
            errors.push_back(reg::set_string(key, "w" + std::to_string(w) + "-" + std::to_string(i), "x"));
        for (int i = 0; i < increments; ++i) {
            errors.push_back(reg::write_together(root, [&]() -> int32_t {
                uint32_t n = 0;
                if (int32_t err = reg::query_number(key, "Counter", n)) return err;
                return reg::set_number(key, "Counter", n + 1);
            }));
        }
    };
    std::vector<int32_t> errors0, errors1;
    std::thread t0(writer, 0, std::ref(errors0)), t1(writer, 1, std::ref(errors1));
    t0.join();
    t1.join();
    for (const auto* errors : {&errors0, &errors1})
        for (int32_t e : *errors)
            EXPECT_EQ(e, reg::ERROR_SUCCESS);

    reg::Key root, key;
    ASSERT_EQ(reg::open_registry_file(far_file, root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(root, "Shared", key), reg::ERROR_SUCCESS);
    uint32_t counter = 0;
    ASSERT_EQ(reg::query_number(key, "Counter", counter), reg::ERROR_SUCCESS);
    EXPECT_EQ(counter, 2u * increments);
    std::string name, data;
    uint32_t type = 0, count = 0;
    while (reg::enum_value(key, count, name, type, data) == reg::ERROR_SUCCESS)
        ++count;
    EXPECT_EQ(count, 2u * values + 1);
}

// What the client sends is recorded on the far side (tee before portico-reg serve): one request per
// call, and an enumeration of 1,000 values in a handful of them.
TEST_F(RemoteTest, EnumeratingAThousandValuesTakesAFewRoundTrips) {
    std::string recorded = ssh.file("requests");
    ScopedEnv far("PORTICO_REMOTE_REGISTRY_COMMAND", "tee " + recorded + " | " + serve_command(far_file));
    {
        reg::Key root = connect(), key;
        ASSERT_EQ(reg::create_key(root, "Many", key), reg::ERROR_SUCCESS);
        ASSERT_EQ(set_many_values(key, 1000, 8), reg::ERROR_SUCCESS);
        std::string name, data, value;
        uint32_t type = 0, count = 0;
        while (reg::enum_value(key, count, name, type, data) == reg::ERROR_SUCCESS)
            ++count;
        EXPECT_EQ(count, 1000u);
        EXPECT_EQ(reg::query_string(key, "missing", value), reg::ERROR_FILE_NOT_FOUND);
    }
    std::map<int, int> requests; // operation -> how many
    std::string bytes = sshtest::slurp(recorded);
    wire::Reader r(bytes);
    while (!r.done()) {
        std::string_view payload = r.str(); // a frame is a length and its bytes, as a string is
        ASSERT_FALSE(r.failed());
        ASSERT_FALSE(payload.empty());
        ++requests[static_cast<uint8_t>(payload[0])];
    }
    EXPECT_EQ(requests[wire::HELLO], 1);
    EXPECT_EQ(requests[wire::OPEN_KEY], 1);
    EXPECT_EQ(requests[wire::BEGIN], 1);
    EXPECT_EQ(requests[wire::SET_VALUE], 1000);
    EXPECT_EQ(requests[wire::END], 1);
    EXPECT_EQ(requests[wire::QUERY_VALUE], 1);
    EXPECT_GE(requests[wire::ENUM_VALUES], 2);
    EXPECT_LE(requests[wire::ENUM_VALUES], 8);
}

// ---- connections that cannot be made or are lost ----

// Runs `body` and fails when it takes longer than `limit` (a hang shows as a failure, not a stuck test).
template <class F>
auto within(std::chrono::seconds limit, F&& body) {
    auto start = std::chrono::steady_clock::now();
    auto result = body();
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
    return result;
}

TEST_F(RemoteTest, ConnectionsThatCannotBeMadeAnswerRpcServerUnavailable) {
    ScopedEnv timeout("PORTICO_REMOTE_TIMEOUT_MS", "3000");
    // A port nobody listens on: take one, then let it go.
    uint16_t closed_port;
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        closed_port = ntohs(addr.sin_port);
        close(fd);
    }
    struct Case {
        const char* what;
        std::string machine, shell, far;
    };
    const Case cases[] = {
        {"host that does not resolve", "no-such-host.invalid", ssh.remote_shell(), serve_command(far_file)},
        // A documentation address nobody routes: dropped, refused or unreachable, given up in time.
        {"host that does not answer", "192.0.2.1", ssh.remote_shell(), serve_command(far_file)},
        {"wrong port", "127.0.0.1:" + std::to_string(closed_port), ssh.remote_shell(),
         serve_command(far_file)},
        {"key the far side refuses", ssh.machine(), ssh.stranger_shell(), serve_command(far_file)},
        {"far side without portico-reg", ssh.machine(), ssh.remote_shell(),
         "/nonexistent/bin/portico-reg serve"},
        {"far side that never answers", ssh.machine(), ssh.remote_shell(), "sleep 60"},
        {"far side that says something else", ssh.machine(), ssh.remote_shell(), "echo Welcome to web1"},
        {"remote shell that does not exist", ssh.machine(), ssh.file("no-such-ssh"), serve_command(far_file)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv shell("PORTICO_REMOTE_SHELL", c.shell);
        ScopedEnv far("PORTICO_REMOTE_REGISTRY_COMMAND", c.far);
        reg::Key root;
        reg::RemoteReport report;
        int32_t err = within(std::chrono::seconds(15),
                             [&] { return reg::connect_remote_registry(c.machine, {}, root, &report); });
        EXPECT_EQ(err, reg::RPC_S_SERVER_UNAVAILABLE) << report.shell_said;
        EXPECT_FALSE(root.is_open());
    }
    EXPECT_FALSE(fs::exists(far_file)); // nothing reached the far registry
    EXPECT_EQ(reg::error_text(reg::RPC_S_SERVER_UNAVAILABLE), "The RPC server is unavailable.");
}

// The remote shell is killed half-way: in a plain call and inside write_together, whose changes the
// far side then drops. Every later call answers at once.
TEST_F(RemoteTest, ALostConnectionAnswersRpcServerUnavailableAndWritesNothingHalfDone) {
    ScopedEnv shell("PORTICO_REMOTE_SHELL", ssh.recording_shell());
    auto shell_pid = [&] { return static_cast<pid_t>(std::stol(sshtest::slurp(ssh.pid_file()))); };

    reg::Key root = connect(), key;
    ASSERT_EQ(reg::create_key(root, "Kept", key), reg::ERROR_SUCCESS);
    ASSERT_EQ(kill(shell_pid(), SIGKILL), 0);
    std::string value;
    within(std::chrono::seconds(10), [&] { return reg::query_string(key, "x", value); });
    EXPECT_EQ(reg::query_string(key, "x", value), reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(reg::set_string(key, "x", "1"), reg::RPC_S_SERVER_UNAVAILABLE);
    reg::Key other;
    EXPECT_EQ(reg::open_key(root, "Kept", other), reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(reg::write_together(root, [] { return 0; }), reg::RPC_S_SERVER_UNAVAILABLE);

    reg::Key again = connect(), kept;
    ASSERT_EQ(reg::open_key(again, "Kept", kept), reg::ERROR_SUCCESS);
    int32_t result = within(std::chrono::seconds(15), [&] {
        return reg::write_together(again, [&]() -> int32_t {
            reg::set_string(kept, "Half", "done");
            kill(shell_pid(), SIGKILL);
            return reg::set_string(kept, "Other", "half");
        });
    });
    EXPECT_EQ(result, reg::RPC_S_SERVER_UNAVAILABLE);

    // The far side saw its input end and rolled back; give its process a moment to go.
    reg::Key far_root, far_key;
    ASSERT_EQ(reg::open_registry_file(far_file, far_root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(far_root, "Kept", far_key), reg::ERROR_SUCCESS);
    int32_t seen = reg::ERROR_BUSY;
    for (int i = 0; i < 200 && seen == reg::ERROR_BUSY; ++i) {
        seen = reg::set_string(far_key, "Probe", "x"); // succeeds once the lock is released
        if (seen == reg::ERROR_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::query_string(far_key, "Half", value), reg::ERROR_FILE_NOT_FOUND);
}

// A remote shell that stops (but does not end) is given up after the time-out.
TEST_F(RemoteTest, AFarSideThatStopsAnsweringIsGivenUp) {
    ScopedEnv shell("PORTICO_REMOTE_SHELL", ssh.recording_shell());
    reg::Key root = connect(), key;
    ASSERT_EQ(reg::create_key(root, "K", key), reg::ERROR_SUCCESS);
    ScopedEnv timeout("PORTICO_REMOTE_TIMEOUT_MS", "1500"); // each wait, from the next call on
    pid_t pid = static_cast<pid_t>(std::stol(sshtest::slurp(ssh.pid_file())));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    int32_t err = within(std::chrono::seconds(12), [&] { return reg::set_string(key, "v", "x"); });
    kill(pid, SIGCONT);
    EXPECT_EQ(err, reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(reg::set_string(key, "v", "x"), reg::RPC_S_SERVER_UNAVAILABLE);
}

} // namespace
