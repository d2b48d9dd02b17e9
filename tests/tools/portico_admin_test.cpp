// portico_admin_test.cpp -- portico-admin as a real process on a registry seeded from ARVEL.INI: a table
// of commands with their output, refusals and RevNumber; passwords from standard input and from a
// terminal; the registry it cannot find.
#include "ssh_server.h"
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using tooltest::TempDir;
using Strings = std::vector<std::string>;

// All values that get and listing read sit below this key, which the import in SetUp creates under
// SOFTWARE\Arvel.
const std::string SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

// The exit code (a shell-style 128 plus the signal when a signal ended the process) and the full
// text of both output streams.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs portico-admin with `args`, `input` on its standard input and `env` added to its environment.
Outcome admin(const TempDir& dir, const Strings& args, const std::string& input = "",
              const std::map<std::string, std::string>& env = {}) {
    // The streams go through files in `dir`; each call reuses the same names and overwrites the
    // previous call's files.
    std::string in_path = dir.file(".stdin"), out_path = dir.file(".out"), err_path = dir.file(".err");
    tooltest::write_file(in_path, input);
    std::string registry = dir.file("registry.db");
    pid_t pid = fork();
    if (pid == 0) {
        // Set only in the child, so the test process's own environment stays unchanged.
        setenv("PORTICO_REGISTRY", registry.c_str(), 1);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // Without a controlling terminal, as in a script run by cron or over ssh without -t.
        setsid();
        // Files rather than pipes: the parent only waits, and reads them after the child has
        // ended.
        int in = open(in_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // argv[0] is the program's path, followed by `args` and the closing null pointer that
        // execv needs.
        std::vector<char*> argv{const_cast<char*>(PORTICO_ADMIN)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PORTICO_ADMIN, argv.data());
        // Reached only when execv fails; _exit leaves the child without running the parent's exit
        // handlers, and 127 is the shell's code for a command that could not run.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // For example a process ended by SIGKILL (9) gives 137.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), tooltest::read_file(out_path),
            tooltest::read_file(err_path)};
}

// Each test gets its own TempDir whose registry.db starts as the imported ARVEL.INI.
class PorticoAdminTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT in SetUp stops the test when the import fails, so no step runs on an empty
        // registry.
        ASSERT_EQ(
            reg({"import", std::string(SOURCE_DIR) + "/data/admin/ARVEL.INI", "--under", "SOFTWARE\\Arvel"})
                .code,
            0);
    }
    // Runs portico-reg with PORTICO_REGISTRY set to the fixture's file.
    tooltest::Result reg(const Strings& args) {
        Strings all{PORTICO_REG};
        all.insert(all.end(), args.begin(), args.end());
        return tooltest::run(all, {{"PORTICO_REGISTRY", dir_.file("registry.db")}}, dir_);
    }
    // A value below the server key as portico-reg prints it, "" when missing.
    std::string get(const std::string& key, const std::string& name) {
        // An empty `key` reads from the server key itself, so get("", "RevNumber") reads
        // SERVER_KEY's RevNumber.
        auto r = reg({"get", key.empty() ? SERVER_KEY : SERVER_KEY + "\\" + key, name});
        if (r.code != 0) return "";
        // A successful get ends its output with a newline, removed here; a missing value and an
        // empty one both come back as "".
        r.out.pop_back();
        return r.out;
    }
    std::string listing(const std::string& key) { return reg({"list", SERVER_KEY + "\\" + key}).out; }
    // std::stoul throws when the value is empty, so a registry without RevNumber ends the test
    // with an exception.
    unsigned revision() { return static_cast<unsigned>(std::stoul(get("", "RevNumber"))); }

    TempDir dir_;
};

TEST_F(PorticoAdminTest, CommandsTheirOutputAndTheirRefusals) {
    struct Step {
        Strings args;
        std::string input; // standard input
        int code;
        std::string out; // exact standard output
        std::string err; // a part of standard error ("" when it must be empty)
    } steps[] = {
        {{"realm", "list"}, "", 0, "Web Server\n", ""},
        {{"realm", "add", "Staff"}, "", 0, "", ""},
        {{"realm", "add", "staff"}, "", 1, "", "portico-admin: realm \"staff\" already exists\n"},
        {{"realm", "add", "a\\b"}, "", 1, "", "backslash"},
        {{"realm", "list"}, "", 0, "Staff\nWeb Server\n", ""},
        {{"group", "list", "Staff"}, "", 0, "Administrators\nUsers\n", ""},
        {{"user", "add", "Staff", "ann", "--password-stdin"}, "secret\n", 0, "", ""},
        {{"user", "add", "Staff", "ANN", "--password-stdin"}, "x\n", 1, "", "already exists"},
        {{"user", "add", "Staff", "bob", "--password-stdin"}, "\n", 0, "", ""},
        {{"user", "add", "Nowhere", "ann", "--password-stdin"}, "x\n", 1, "", "realm \"Nowhere\" not found"},
        {{"user", "add", "Staff", "carl", "--password-stdin"}, "", 1, "", "standard input ended"},
        {{"user", "add", "Staff", "carl"}, "", 1, "", "no terminal"},
        {{"user", "add", "Staff", "carl", "secret"}, "", 1, "", "wants REALM USER"},
        {{"user", "list", "Staff"}, "", 0, "ann\nbob\n", ""},
        {{"group", "add", "Staff", "editors"}, "", 0, "", ""},
        {{"group", "add", "Staff", "Editors"}, "", 1, "", "already exists"},
        {{"member", "add", "Staff", "editors", "ann"}, "", 0, "", ""},
        {{"member", "add", "Staff", "editors", "ann"}, "", 1, "", "already a member"},
        {{"member", "add", "Staff", "editors", "zed"}, "", 1, "", "user \"zed\" not found"},
        {{"member", "remove", "Staff", "Users", "ann"}, "", 1, "", "cannot leave group \"Users\""},
        {{"group", "delete", "Staff", "Administrators"}, "", 1, "", "built in"},
        {{"group", "delete", "Staff", "users"}, "", 1, "", "built in"},
        {{"path", "add", "/private", "Staff"}, "", 0, "", ""},
        {{"path", "add", "/Private", "Staff"}, "", 1, "", "already exists"},
        {{"path", "add", "/x", "Nowhere"}, "", 1, "", "realm \"Nowhere\" not found"},
        {{"path", "add", "private", "Staff"}, "", 1, "", "begins with \"/\""},
        {{"path", "show", "/private"}, "", 0, "order: allow-deny\nrealm: Staff\nallow: all\n", ""},
        {{"require", "add", "/private", "user", "ann"}, "", 0, "", ""},
        {{"require", "add", "/private", "group", "editors"}, "", 0, "", ""},
        {{"require", "add", "/private", "user", "ann"}, "", 1, "", "already has the require line"},
        {{"require", "add", "/private", "user", "zed"}, "", 1, "", "not found"},
        {{"require", "add", "/private", "someone", "ann"}, "", 1, "", "wants PATH user USER"},
        {{"require", "add", "/private", "valid-user", "ann"}, "", 1, "", "or PATH valid-user"},
        {{"require", "add", "/private", "valid-user"}, "", 0, "", ""},
        {{"require", "add", "/private", "valid-user"},
         "",
         1,
         "",
         "already has the require line \"valid-user\""},
        {{"deny", "add", "/private", "10.1."}, "", 0, "", ""},
        {{"deny", "add", "/private", "192.168."}, "", 0, "", ""},
        {{"allow", "add", "/private", "example.org"}, "", 0, "", "DNS reverse lookup will now be enabled"},
        {{"allow", "add", "/private", "example.net"}, "", 0, "", ""},
        {{"allow", "remove", "/private", "example.com"}, "", 1, "", "is not one of the allow classes"},
        {{"deny", "remove", "/private", "10.1."}, "", 0, "", ""},
        {{"order", "/private", "deny-allow"}, "", 0, "", ""},
        {{"order", "/private", "sideways"}, "", 1, "", "unknown order"},
        {{"path", "show", "/private"},
         "",
         0,
         "order: deny-allow\nrealm: Staff\nallow: all\nallow: example.org\nallow: example.net\n"
         "deny: 192.168.\nrequire: user ann\nrequire: group editors\nrequire: valid-user\n",
         ""},
        {{"path", "list"},
         "",
         0,
         "/private\n/~cycle-acc\n/~cycle-both\n/~cycle-err\n/~imagemap\n/~stats\n/~zero-ctrs\n",
         ""},
        {{"path", "delete", "/~stats"}, "", 1, "", "portico-admin: path \"/~stats\" cannot be deleted\n"},
        {{"path", "show", "/nothing"}, "", 1, "", "path \"/nothing\" is not protected"},
        {{"user", "delete", "Staff", "ann"}, "", 0, "", ""},
        {{"path", "show", "/private"},
         "",
         0,
         "order: deny-allow\nrealm: Staff\nallow: all\nallow: example.org\nallow: example.net\n"
         "deny: 192.168.\nrequire: group editors\nrequire: valid-user\n",
         ""},
        {{"require", "remove", "/private", "valid-user"}, "", 0, "", ""},
        {{"require", "remove", "/private", "valid-user"}, "", 1, "", "has no require line \"valid-user\""},
        {{"require", "remove", "/private", "group", "editors"}, "", 0, "", ""},
        {{"require", "remove", "/private", "group", "editors"}, "", 1, "", "has no require line"},
        {{"realm", "delete", "Web Server"}, "", 1, "", "default realm"},
        {{"realm", "delete", "Staff"}, "", 0, "", ""},
        {{"path", "show", "/private"}, "", 1, "", "is not protected"},
        {{"bogus"}, "", 1, "", "unknown command \"bogus\""},
        {{"realm"}, "", 1, "", "wants a sub-command"},
        {{"realm", "rename", "a"}, "", 1, "", "unknown sub-command"},
        {{"realm", "list", "--password-stdin"}, "", 1, "", "--password-stdin belongs to"},
        {{"-r"}, "", 1, "", "-r wants a MACHINE"},
        {{"realm", "list", "--frobnicate"}, "", 1, "", "unknown option"},
        {{}, "", 1, "", "no command given"},
    };
    // The count starts from the value in the imported data, not from zero.
    unsigned expected_revision = revision();
    for (const auto& step : steps) {
        std::string line;
        // The command line becomes the trace, so a failing expectation names the step it belongs
        // to.
        for (const auto& a : step.args)
            line += a + " ";
        SCOPED_TRACE(line);
        Outcome r = admin(dir_, step.args, step.input);
        EXPECT_EQ(r.code, step.code) << r.err;
        EXPECT_EQ(r.out, step.out);
        if (step.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            // `err` is a fragment that must occur in standard error; the refusals give only part
            // of the message.
            EXPECT_NE(r.err.find(step.err), std::string::npos) << r.err;
        }
        // A failure is one line; every change, and only a change, raises RevNumber by one.
        if (step.code != 0) {
            // A refusal writes exactly one line to standard error.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // A change is a step that succeeds and prints nothing: "realm add Staff" adds 1, "realm
        // list" prints and adds 0, and a refusal adds 0; the "allow add example.org" step counts
        // although it writes a warning to standard error.
        bool changed = step.code == 0 && step.out.empty();
        expected_revision += changed ? 1 : 0;
        EXPECT_EQ(revision(), expected_revision);
    }
    // Set by the "allow add example.org" step, the one whose warning speaks of reverse lookups.
    EXPECT_EQ(get("Logs", "DNSRevLookup"), "1");
    // The refused deletion leaves ~stats listed under Access\Basic.
    EXPECT_NE(listing("Access\\Basic").find("~stats"), std::string::npos);
}

TEST_F(PorticoAdminTest, PasswordsAreStoredAsTheServerChecksThem) {
    // The password line ends in "\r\n"; the stored hash below is 13 characters long.
    ASSERT_EQ(admin(dir_, {"user", "add", "Web Server", "ann", "--password-stdin"}, "longer-than-8\r\n").code,
              0);
    std::string hash = get("Authentication\\Basic\\Web Server\\Users", "ann");
    ASSERT_EQ(hash.size(), 13u);
    // After "user add" the user is not stored as a value of the built-in Users group.
    EXPECT_EQ(get("Authentication\\Basic\\Web Server\\Groups\\Users", "ann"), "");

    // An empty standard input ends the command with code 1 and leaves the stored hash as it was.
    Outcome r = admin(dir_, {"user", "passwd", "Web Server", "ann", "--password-stdin"}, "");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(get("Authentication\\Basic\\Web Server\\Users", "ann"), hash);
    r = admin(dir_, {"user", "passwd", "Web Server", "nobody", "--password-stdin"}, "x\n");
    EXPECT_NE(r.err.find("user \"nobody\" not found in realm \"Web Server\""), std::string::npos) << r.err;

    // An empty line stores the empty password, as the pages do.
    ASSERT_EQ(admin(dir_, {"user", "passwd", "Web Server", "ann", "--password-stdin"}, "\n").code, 0);
    // The raw output "\n" shows that a value exists and is empty, which get would not tell apart
    // from a missing value.
    EXPECT_EQ(reg({"get", SERVER_KEY + "\\Authentication\\Basic\\Web Server\\Users", "ann"}).out, "\n");
}

TEST_F(PorticoAdminTest, HelpForEveryCommand) {
    Outcome all = admin(dir_, {"--help"});
    EXPECT_EQ(all.code, 0);
    // The general help includes the full usage line of "require".
    EXPECT_NE(all.out.find(
                  "portico-admin [-r MACHINE] require add|remove PATH user USER | group GROUP | valid-user"),
              std::string::npos);
    for (const char* command :
         {"realm", "user", "group", "member", "path", "order", "allow", "deny", "require"}) {
        Outcome r = admin(dir_, {command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("portico-admin [-r MACHINE] ") + command), std::string::npos)
            << command;
        // "CMD add --help" prints the same text as "CMD --help".
        EXPECT_EQ(r.out, admin(dir_, {command, "add", "--help"}).out) << command;
    }
}

TEST_F(PorticoAdminTest, AMissingRegistryOrServerKeyIsReported) {
    TempDir empty;
    // An empty TempDir has no registry.db, and the command must report that without creating the
    // file.
    Outcome r = admin(empty, {"realm", "list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(empty.file("registry.db")));

    // With the WebServer tree deleted the registry file still exists, so this checks the other
    // error, the one about the server's setup data.
    ASSERT_EQ(reg({"delete", "--tree", "SOFTWARE\\Arvel\\WebServer"}).code, 0);
    r = admin(dir_, {"path", "list"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the server's setup data is missing"), std::string::npos) << r.err;
}

// With -r the realms, users and paths are another machine's, reached through a real sshd (that
// machine's registry file is here the test's own); a machine that cannot be reached is one line.
TEST_F(PorticoAdminTest, AnotherMachinesRegistryThroughSsh) {
    // The remote shell is the command "false", so the connection fails at once; rfind(..., 0) == 0
    // checks that the error starts with that text.
    Outcome r = admin(dir_, {"-r", "nowhere", "realm", "list"}, "", {{"PORTICO_REMOTE_SHELL", "false"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("portico-admin: cannot connect to the registry on \"nowhere\"", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    sshtest::SshServer ssh;
    // The ssh server's shell reaches the remote side, where portico-reg serves the fixture's
    // registry file; that file plays the other machine's registry.
    std::map<std::string, std::string> env{
        {"PORTICO_REMOTE_SHELL", ssh.remote_shell()},
        {"PORTICO_REMOTE_REGISTRY_COMMAND",
         "PORTICO_REGISTRY=" + dir_.file("registry.db") + " " + PORTICO_REG + " serve"}};
    // The local registry named by PORTICO_REGISTRY is not the one changed.
    TempDir elsewhere;
    unsigned before = revision();
    // admin sets PORTICO_REGISTRY to `elsewhere`'s file, so a change written locally instead of
    // through ssh would create that file.
    auto remote = [&](const Strings& args, const std::string& input = "") {
        Strings all{"-r", ssh.machine()};
        all.insert(all.end(), args.begin(), args.end());
        return admin(elsewhere, all, input, env);
    };
    EXPECT_EQ(remote({"realm", "add", "Far"}).code, 0);
    EXPECT_EQ(remote({"user", "add", "Far", "ann", "--password-stdin"}, "secret\n").code, 0);
    EXPECT_EQ(remote({"path", "add", "/far", "Far"}).code, 0);
    EXPECT_EQ(remote({"require", "add", "/far", "user", "ann"}).code, 0);
    Outcome show = remote({"path", "show", "/far"});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_EQ(show.out, "order: allow-deny\nrealm: Far\nallow: all\nrequire: user ann\n");
    Outcome refused = remote({"realm", "add", "far"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "portico-admin: realm \"far\" already exists\n");
    EXPECT_EQ(get("Authentication\\Basic\\Far\\Users", "ann").size(), 13u);
    // Four commands changed the registry and the refused "realm add far" did not, so RevNumber
    // rose by exactly 4.
    EXPECT_EQ(revision(), before + 4);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("registry.db")));
}

// Reads what the terminal shows until `text` appears; false after a generous time-out.
bool read_until(int master, std::string& shown, const std::string& text) {
    // 30 seconds at most; each poll waits 200 ms and then checks the deadline again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        // A read of 0 bytes or an error ends the wait with false.
        if (n <= 0) return false;
        shown.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Runs portico-admin on a new terminal, answers its two prompts and returns its exit code and what the
// terminal showed.
Outcome on_terminal(const TempDir& dir, const Strings& args, const std::string& first,
                    const std::string& second) {
    // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // grantpt and unlockpt must come before the slave side is opened in the child.
    grantpt(master);
    unlockpt(master);
    std::string slave = ptsname(master);
    std::string registry = dir.file("registry.db");
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so TIOCSCTTY can make the slave this child's
        // controlling terminal.
        setsid();
        int tty = open(slave.c_str(), O_RDWR);
        ioctl(tty, TIOCSCTTY, 0);
        // Standard input is /dev/null, so the passwords can only come from the terminal, not from
        // standard input.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        setenv("PORTICO_REGISTRY", registry.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(PORTICO_ADMIN)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PORTICO_ADMIN, argv.data());
        _exit(127);
    }
    Outcome r;
    // Each answer is written only after its prompt has appeared; the second prompt is awaited only
    // after the first was answered.
    if (read_until(master, r.out, "New password: ")) {
        EXPECT_EQ(write(master, (first + "\n").data(), first.size() + 1), ssize_t(first.size() + 1));
        if (read_until(master, r.out, "Re-type new password: ")) {
            EXPECT_EQ(write(master, (second + "\n").data(), second.size() + 1), ssize_t(second.size() + 1));
        }
    }
    // The rest of what it shows (its error line, if any) until it ends.
    int status = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The output keeps being read while the test polls with WNOHANG for the child's exit, so a
    // full terminal buffer cannot stall the child.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) r.out.append(buf, static_cast<size_t>(n));
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    // A child still running after 30 seconds is killed and reaped, so the test never hangs.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Non-blocking, so reading what is left stops when the master is empty instead of waiting.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[512];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(master);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST_F(PorticoAdminTest, TheTerminalIsAskedTwiceWithoutEcho) {
    Outcome r = on_terminal(dir_, {"user", "add", "Web Server", "ann"}, "hidden1", "hidden1");
    EXPECT_EQ(r.code, 0) << r.out;
    // The typed password never appears in what the terminal showed, so it was read without echo.
    EXPECT_EQ(r.out.find("hidden1"), std::string::npos) << r.out;
    std::string hash = get("Authentication\\Basic\\Web Server\\Users", "ann");
    EXPECT_EQ(hash.size(), 13u);

    // Two different answers are refused with code 1, and the stored hash stays as it was.
    r = on_terminal(dir_, {"user", "passwd", "Web Server", "ann"}, "one", "two");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("The two new passwords don't match."), std::string::npos) << r.out;
    EXPECT_EQ(get("Authentication\\Basic\\Web Server\\Users", "ann"), hash);
}

} // namespace
