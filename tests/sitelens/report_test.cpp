// report_test.cpp -- the sitelens program run as a child process: the report over a fixture site
// compared line by line, its exit statuses, and the start-up errors with their messages.
#include "fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

// Starts the sitelens program as a child process under a small fixed environment and checks what
// it prints and how it exits. run_sitelens builds argv and an environment holding the registry
// path. It spawns the program with standard output and error on pipes and standard input on
// /dev/null, drains both pipes, and folds the wait status into one number. The Report fixture
// points each run at its own Site's server registry. The tests compare the whole report line by
// line, the exit status (2 where the report holds Broken links, 0 where it holds none, 1 on a
// start-up error) and the exact error texts, including a registry reached through a remote shell.
extern char** environ;

namespace {

using namespace sitelens_test;

// Result of one child run. status stays -1 when the pipes or the spawn could not be set up;
// otherwise it is the exit code, or 128 plus the signal number.
struct ProgramRun {
    int status = -1;
    std::string out, err;
    // Splits standard output at each newline. getline drops the newline itself, and a last line
    // without one still becomes an entry, so the expected vectors carry no line ends.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

// Runs sitelens with `args` on the site's registry file, without a display; collects both outputs.
ProgramRun run_sitelens(const std::vector<std::string>& args, const std::string& registry,
                        const std::vector<std::string>& more_env = {}) {
    // The child sees only these variables, so it has no display variable and reads the registry
    // named here; extra variables from the caller come after them.
    std::vector<std::string> env_text = {"PORTICO_REGISTRY=" + registry, "PATH=/usr/bin:/bin", "TEMP=/tmp"};
    env_text.insert(env_text.end(), more_env.begin(), more_env.end());
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    // posix_spawn is given argv[0] as the path and does no PATH search, so SITELENS_PROGRAM has to
    // name the program file itself.
    std::vector<std::string> argv_text = {SITELENS_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC keeps every pipe end out of the child except the two that dup2 places on
    // descriptors 1 and 2, since dup2 clears the flag there. A failure here returns a run with
    // status -1.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Standard input comes from /dev/null, so any read of it in the child ends at once instead of
    // waiting on the test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    // Next the parent closes its write ends. While it held them, the pipes could not reach end of
    // file when the child exits, and the loop below would end only at the poll timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun run;
    // On a spawn failure the run keeps status -1 and empty outputs.
    if (rc != 0) return run;
    // Both pipes are polled together, so the child cannot stall filling one pipe while the parent
    // is blocked reading the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    char buf[8192];
    // The loop ends when both pipes are at end of file, when poll fails, or when a full 60 seconds
    // pass with nothing to read.
    while (open_count > 0 && ::poll(fds, 2, 60000) > 0)
        for (int i = 0; i < 2; ++i) {
            // A closed descriptor is set to -1, which poll ignores. revents also reports POLLHUP
            // at end of file, and the read below turns that into a close.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // Zero means end of file and a negative count means an error; both retire that pipe.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buf, size_t(n));
        }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Shell-style status: exit(2) gives 2, while a child killed by signal 9 gives 128 + 9 = 137,
    // which no test expects.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Each test gets a fresh Site; run passes that site's server registry file to the child as its
// registry.
class Report : public ::testing::Test {
  protected:
    ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run_sitelens(args, site_.server().registry_file(), env);
    }
    Site site_;
};

// Each report line holds depth, kind, flags, URL and title, separated by tabs and written
// depth-first. A URL already scanned is written again but not expanded: a.html reappears at depth
// 3 under the image map and at depth 2 at the end, both without children. a.html#top, however, is
// scanned as its own document. The newline and tab inside titles become single spaces.
TEST_F(Report, WholeSiteLineByLine) {
    // The remote server answers GET /page.html with a page and every other request with 404, which
    // makes gone.html External,Broken.
    ScriptedServer remote([](int fd, const std::string& request) {
        if (request.starts_with("GET /page.html "))
            send_text(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<TITLE>Remote</TITLE>");
        else
            send_text(fd, "HTTP/1.0 404 Not Found\r\n\r\n");
    });
    auto& s = site_.server();
    // The image map's Default target is listed before its numbered shape, as the two depth-3 lines
    // after the ImageMap line show.
    s.set_string("ImageMaps\\nav", "Default", "/a.html");
    s.set_string("ImageMaps\\nav", "0001", "Rectangle /b.html 0,0 5,5");
    site_.write("htdocs/index.html",
                "<HTML><HEAD><TITLE>Fixture\n home</TITLE></HEAD><BODY>\n"
                "<A HREF=\"a.html\">A</A>\n"
                "<A HREF=\"/~imagemap/nav\"><IMG SRC=\"pic.gif\" ISMAP ALT=\"map\"></A>\n"
                "<A HREF=\"sub/\">listing</A> <A HREF=\"/~stats\">stats</A>\n"
                "<A HREF=\"missing.html\">gone</A> <A HREF=\"mailto:webmaster@example.org\">mail</A>\n"
                "<A HREF=\"" +
                    remote.url("/page.html") +
                    "\">remote</A>\n"
                    "<A HREF=\"" +
                    remote.url("/gone.html") +
                    "\">remote, gone</A>\n"
                    "<A HREF=\"a.html\">A again</A>\n"
                    "</BODY></HTML>\n");
    site_.write("htdocs/a.html", "<TITLE>Page A</TITLE><A HREF=\"b.html\">B</A> <A HREF=\"/\">home</A>");
    site_.write("htdocs/b.html", "<TITLE>Page\tB</TITLE><A HREF=\"a.html#top\">A, at the top</A>");
    site_.write("htdocs/pic.gif", "GIF89a");
    site_.write("htdocs/sub/x.txt", "x");

    ProgramRun r = run({"--report"});
    std::string home = site_.url("/");
    // The remote base URL with no path; the expected lines append the paths to it.
    std::string ext = remote.url("");
    // The summary's 17 links are the lines between the root line and the summary, repeats
    // included. The 2 Broken are missing.html and gone.html, and the 1 Not Verified is the mailto
    // link.
    std::vector<std::string> expected = {
        "1\tHTML\t\t" + home + "\tFixture home",
        "2\tHTML\t\t" + home + "a.html\tPage A",
        "3\tHTML\t\t" + home + "b.html\tPage B",
        "4\tHTML\t\t" + home + "a.html#top\tPage A",
        "5\tHTML\t\t" + home + "b.html\tPage B",
        "5\tHTML\t\t" + home + "\tFixture home",
        "3\tHTML\t\t" + home + "\tFixture home",
        "2\tImageMap\tVirtual\t" + home + "~imagemap/nav\t",
        "3\tHTML\t\t" + home + "a.html\tPage A",
        "3\tHTML\t\t" + home + "b.html\tPage B",
        "2\tImage\tMapped,Inlined\t" + home + "pic.gif\t",
        "2\tHTML Dir\t\t" + home + "sub/\t",
        "2\tStats\tVirtual\t" + home + "~stats\t",
        "2\tHTML\tBroken\t" + home + "missing.html\t",
        "2\tMailTo\tExternal,Not Verified\tmailto:webmaster@example.org\t",
        "2\tHTML\tExternal\t" + ext + "/page.html\t",
        "2\tHTML\tExternal,Broken\t" + ext + "/gone.html\t",
        "2\tHTML\t\t" + home + "a.html\tPage A",
        "# 5 documents, 17 links, 2 Broken, 1 Not Verified",
    };
    EXPECT_EQ(r.lines(), expected);
    // Exit status 2 goes with the Broken links; standard error is printed if the status differs.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, ""); // no progress line when standard error is not a terminal
}

// The link "#x" makes index.html#x a new URL, which is scanned as its own document; its own "#x"
// link then repeats that URL at depth 3. With no Broken links the exit status is 0.
TEST_F(Report, NothingBrokenExitsZero) {
    site_.write("htdocs/index.html", "<TITLE>Only</TITLE><A HREF=\"#x\">self</A>");
    ProgramRun r = run({"--report", site_.url("/index.html")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "1\tHTML\t\t" + site_.url("/index.html") + "\tOnly",
                             "2\tHTML\t\t" + site_.url("/index.html#x") + "\tOnly",
                             // The same URL again: written, not scanned again.
                             "3\tHTML\t\t" + site_.url("/index.html#x") + "\tOnly",
                             "# 2 documents, 2 links, 0 Broken, 0 Not Verified",
                         }));
}

// Every case must exit 1 with the exact message on standard error and nothing on standard output.
// "-r" and "/r" are two spellings of one switch, and a missing argument after either gets the same
// message. A relative URL and a file missing on the local server both fail as uninterpretable,
// with the URL quoted on its own line.
TEST_F(Report, StartErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--report", "-r"}, "No remote server registry supplied for -r switch\n"},
        {{"--report", "/r"}, "No remote server registry supplied for -r switch\n"},
        {{"--report", "-r", "far-machine"}, "Error connecting to remote server registry\n"},
        {{"--report", "index.html"}, "Can't interpret URL\n'index.html'\n"},
        {{"--report", "http://localhost:" + std::to_string(site_.port()) + "/missing.html"},
         "Can't interpret URL\n'http://localhost:" + std::to_string(site_.port()) + "/missing.html'\n"},
    };
    for (const Case& c : cases) {
        // The last argument tells the cases apart in a failure message.
        SCOPED_TRACE(c.args.back());
        // A remote shell that fails at once stands for a machine that cannot be reached.
        ProgramRun r = run(c.args, {"PORTICO_REMOTE_SHELL=false"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // Without a window to open, the program says how to get a report.
    ProgramRun windowless = run({});
    EXPECT_EQ(windowless.status, 1);
    // Only parts of this message are fixed: it must mention the missing display and point to
    // --report.
    EXPECT_NE(windowless.err.find("no display"), std::string::npos) << windowless.err;
    EXPECT_NE(windowless.err.find("--report"), std::string::npos);

    // Without the viewer's own key the server counts as not installed.
    site_.server().delete_key("HKLM\\SOFTWARE\\Qor");
    ProgramRun uninstalled = run({"--report"});
    EXPECT_EQ(uninstalled.status, 1);
    EXPECT_EQ(uninstalled.err, "The Portico server must be installed to create a Web window\n");
}

// With -r the server's configuration comes from the other machine's registry (here reached through a
// remote shell that runs the far command on this machine); the viewer's key stays the local one.
TEST_F(Report, RemoteRegistry) {
    // The site's only page has one missing link, so the report is the root line, that link and the
    // summary, with exit status 2.
    site_.write("htdocs/index.html", "<TITLE>Far</TITLE><A HREF=\"missing.html\">x</A>");
    std::string dir = (site_.server().root() / "local").string();
    std::filesystem::create_directories(dir);
    // The fake remote shell walks to its last argument and runs only that with sh -c. Whatever
    // host and options come first, the far command runs on this machine.
    std::string shell = dir + "/shell";
    { std::ofstream(shell) << "#!/bin/sh\nfor last; do :; done\nexec /bin/sh -c \"$last\"\n"; }
    // owner_all replaces the file's permissions with read, write and execute for the owner, which
    // is enough for the spawn to run it.
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    // The local registry holds only the viewer's key. run_sitelens hands it to the child as
    // PORTICO_REGISTRY, so the server key can come only through -r.
    std::string local_registry = dir + "/registry.db";
    {
        reg::Key root, viewer;
        ASSERT_EQ(reg::open_registry_file(local_registry, root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root, "SOFTWARE\\Qor\\Sitelens\\CurrentVersion", viewer),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_number(viewer, "OutBound", 0), reg::ERROR_SUCCESS);
    }
    // The far command sets PORTICO_REGISTRY to the site's server registry and runs the registry
    // tool's serve mode. web1 therefore serves the same server configuration that the local run
    // reads directly.
    std::vector<std::string> env = {"PORTICO_REMOTE_SHELL=" + shell,
                                    "PORTICO_REMOTE_REGISTRY_COMMAND=PORTICO_REGISTRY=" +
                                        site_.server().registry_file() + " " + PORTICO_REG + " serve"};
    // Baseline: the same report, read straight from the site's registry.
    ProgramRun local = run({"--report"});
    ProgramRun remote = run_sitelens({"--report", "-r", "web1"}, local_registry, env);
    EXPECT_EQ(remote.status, 2) << remote.err;
    EXPECT_EQ(remote.out, local.out);
    EXPECT_EQ(remote.lines().size(), 3u);
    // The far registry is there but has no server key.
    env.back() =
        "PORTICO_REMOTE_REGISTRY_COMMAND=PORTICO_REGISTRY=" + local_registry + " " + PORTICO_REG + " serve";
    ProgramRun bare = run_sitelens({"--report", "-r", "web1"}, local_registry, env);
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, "The Portico server must be installed to create a Web window\n");
}

} // namespace
