// spawn_test.cpp -- starting CGI programs through the shell: quoting, descriptors, the environment,
// the time limit and the process group.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "cgi/cgi_internal.h"
#include "cgi_test_util.h"

using namespace kestrel::cgi;
using namespace cgi_test;

namespace {

// A program that prints each argument on a line of its own, bracketed so that blanks show.
constexpr const char* ECHO_ARGS = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

// The same descriptor serves as both standard output and standard error, so one file collects both
// streams. That is why "err" shows up in the second test's output file.
SpawnResult run(const std::string& command, int out_fd = -1, const std::vector<char>* env = nullptr,
                int in_fd = -1, unsigned limit_ms = 10000, int32_t* slot = nullptr) {
    return spawn_and_wait(command, env, in_fd, out_fd, out_fd, limit_ms, slot);
}

} // namespace

// Whatever a query holds, the program receives it as data and the shell runs nothing of it.
TEST(Spawn, ClientTextInTheArgumentsIsNeverInterpretedByTheShell) {
    ScratchDir dir;
    // The blank in the script's name means the path itself must survive the shell as one word.
    std::string script = dir / "echo args";
    write_file(script, ECHO_ARGS, true);
    // The file that any of the touch commands below would create if the shell ran it; it is
    // checked after every case.
    std::string marker = dir / "pwned";
    struct Case {
        std::string query;
        std::string expected; // the program's output
    };
    // Example: "it%27s+%22q%22" splits at "+" into two arguments, and each one is percent-decoded
    // to it's and "q". "%0A" stays inside its argument as a line break.
    const Case cases[] = {
        {"a;touch+" + marker, "[a;touch]\n[" + marker + "]\n"},
        {"%24(touch%20" + marker + ")", "[$(touch]\n[" + marker + ")]\n"},
        {"%60touch%20" + marker + "%60", "[`touch]\n[" + marker + "`]\n"},
        {"x|touch%20" + marker, "[x|touch]\n[" + marker + "]\n"},
        {"it%27s+%22q%22", "[it's]\n[\"q\"]\n"},
        {"line%0Atouch%20" + marker, "[line\ntouch]\n[" + marker + "]\n"},
        {"%26%26+touch+" + marker + "+%3E+x", "[&&]\n[touch]\n[" + marker + "]\n[>]\n[x]\n"},
        {"a=b;touch " + marker, "[a=b;touch]\n[" + marker + "]\n"}, // not decoded: holds "="
        {"nul%00byte", "[nulbyte]\n"}, // an argument cannot carry a NUL: it is dropped
        {"", ""},
    };
    for (const auto& c : cases) {
        TemplateValues v;
        v.s = "/bin/sh";
        v.p = script;
        // The command comes from the template: ~s, ~p and ~a are replaced by the shell, the script
        // path and the quoted argument list.
        v.a = make_cgi_args(c.query, STYLE_POSIX);
        std::string out_path = dir / "out";
        // The file is truncated each time, so each case's output is compared on its own.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        SpawnResult r = run(expand_template("~s ~p ~a", v), out);
        close(out);
        EXPECT_EQ(r.outcome, SpawnOutcome::Exited) << c.query;
        EXPECT_EQ(r.status, 0) << c.query;
        EXPECT_EQ(read_file(out_path), c.expected) << c.query;
        EXPECT_FALSE(fs::exists(marker)) << c.query;
    }
}

// The program reads the request body from the input file, writes to the output file, and ends with
// exit status 7.
TEST(Spawn, StandardHandlesEnvironmentAndExitStatus) {
    ScratchDir dir;
    write_file(dir / "in", "body bytes");
    int in = open((dir / "in").c_str(), O_RDONLY);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> env;
    // Each "NAME=value" is copied with its trailing NUL, and the extra NUL after the loop ends the
    // block.
    for (std::string s : {"ONE=1", "TWO=two words"})
        env.insert(env.end(), s.c_str(), s.c_str() + s.size() + 1);
    env.push_back(0);
    SpawnResult r = run("cat; echo \" $ONE $TWO ${HOME-nohome}\"; echo err >&2; exit 7", out, &env, in);
    close(in);
    close(out);
    EXPECT_EQ(r.outcome, SpawnOutcome::Exited);
    EXPECT_EQ(r.status, 7);
    // cat copies "body bytes" without a newline, and the echo adds the rest. "nohome" shows that
    // HOME was not passed, so the block replaces the environment.
    EXPECT_EQ(read_file(dir / "out"), "body bytes 1 two words nohome\nerr\n");

    // Without descriptors the program reads and writes /dev/null, and gets the server's environment.
    setenv("KESTREL_SPAWN_TEST", "inherited", 1);
    std::string file = dir / "env";
    // Both descriptors are left at -1 and the environment pointer is null; the variable set above
    // must still reach the program.
    r = run("cat; echo $KESTREL_SPAWN_TEST > '" + file + "'");
    EXPECT_EQ(r.outcome, SpawnOutcome::Exited);
    EXPECT_EQ(read_file(file), "inherited\n");
}

TEST(Spawn, RunawayProgramIsKilledWithEverythingItStarted) {
    ScratchDir dir;
    std::string pid_file = dir / "bg.pid";
    int32_t slot = 0;
    std::atomic<int32_t> seen{0};
    // spawn_and_wait blocks this thread, so a second thread polls the slot every 5 ms, for up to
    // 200 tries, to catch the child's pid while it runs.
    std::thread watch([&] {
        for (int i = 0; i < 200 && !seen; ++i) {
            seen = std::atomic_ref<int32_t>(slot).load();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The shell starts one sleep in the background and records its pid, then sleeps itself. The
    // 1000 ms limit ends the run long before either sleep would.
    SpawnResult r = run("sleep 30 & echo $! > '" + pid_file + "'; sleep 30", -1, nullptr, -1, 1000, &slot);
    watch.join();
    EXPECT_EQ(r.outcome, SpawnOutcome::TimedOut);
    EXPECT_NE(seen.load(), 0) << "the running child's pid is published";
    EXPECT_EQ(slot, 0) << "and cleared once it has ended";

    pid_t background = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(background, 0);
    bool gone = false;
    // Polls for up to 200 × 10 ms. An empty read means the process no longer exists. A state of Z
    // after the closing parenthesis of the name in /proc/<pid>/stat means it was killed but not
    // yet reaped.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::string stat = read_file("/proc/" + std::to_string(background) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the program's own child was killed with its group";
}

TEST(Spawn, TimeLimitIsFiveMinutesUnlessTheTestSettingShortensIt) {
    unsetenv("KESTREL_TEST_CGI_TIMEOUT_MS");
    // Without the setting the limit is 300000 ms. A smaller number shortens it, a larger one is
    // capped at that value, and text that is not a number is ignored.
    EXPECT_EQ(cgi_time_limit_ms(), 300000u);
    setenv("KESTREL_TEST_CGI_TIMEOUT_MS", "250", 1);
    EXPECT_EQ(cgi_time_limit_ms(), 250u);
    setenv("KESTREL_TEST_CGI_TIMEOUT_MS", "999999999", 1); // never longer than the fixed limit
    EXPECT_EQ(cgi_time_limit_ms(), 300000u);
    setenv("KESTREL_TEST_CGI_TIMEOUT_MS", "junk", 1);
    EXPECT_EQ(cgi_time_limit_ms(), 300000u);
    // Removed again so later tests in the same process get the fixed limit.
    unsetenv("KESTREL_TEST_CGI_TIMEOUT_MS");
}
