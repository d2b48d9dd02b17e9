// install_test.cpp -- real installations by the real instalr from a tree that `cmake --install` laid
// out, into temporary destinations with a temporary registry.
#include "desktop.h"
#include "install_support.h"
#include "setup.h"
#include "system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace instalrtest;

namespace {

constexpr const char* SERVER = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
constexpr const char* PERFORMANCE = "System\\CurrentControlSet\\Services\\WebServer\\Performance";

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.file("reg"));
        env = {
            {"PORTICO_REGISTRY", registry}, {"PORTICO_UNIT_DIR", units}, {"PORTICO_APPLICATIONS_DIR", apps}};
    }
    void TearDown() override { stop_server(pid); }

    tooltest::Result instalr(std::vector<std::string> args) {
        args.insert(args.begin(), staged_instalr());
        return tooltest::run(args, env, dir);
    }
    tooltest::Result install(const std::string& name = "localhost", std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--unattended", "--destination",        dest, "--server-name", name,
                                         "--admin",      "webmaster@example.org"};
        args.insert(args.end(), more.begin(), more.end());
        return instalr(args);
    }

    tooltest::TempDir dir;
    std::string registry = dir.file("reg/registry.db");
    std::string dest = dir.file("portico");
    std::string units = dir.file("units");
    std::string apps = dir.file("applications");
    std::map<std::string, std::string> env;
    int pid = 0;
};

// The whole life of an installation: install, the server answering on the port the registry held,
// uninstall refused while it runs, a reinstall that keeps the user's values, and the uninstall.
TEST_F(InstallTest, InstallServeReinstallUninstall) {
    const uint16_t port = free_port();
    // Values that were there before: the port and a log setting are the user's, ServerName is setup's.
    set_number(registry, SERVER, "TCP Port", port);
    set_number(registry, std::string(SERVER) + "\\Logs", "LogKeepCycles", 5);
    set_string(registry, SERVER, "ServerName", "old.example.org");

    auto r = install("localhost", {"--docroot", "htdocs", "--index", "index.html"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("http://localhost/"), std::string::npos) << r.out;
    pid = started_pid(r.out);
    ASSERT_GT(pid, 0) << r.out;

    // The copied tree, executables still executable.
    for (const char* f : {"bin/kestrel32", "bin/portico-reg", "admin/instalr", "admin/ARVEL.INI",
                          "admin/QOR.INI", "admin/kestrel32.service", "htdocs/index.html", "icons/folder.gif",
                          "cgi-bin/hello.sh", "docs/README.md"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(dest) / f)) << f;
    for (const char* d : {"logs", "temp"})
        EXPECT_TRUE(fs::is_directory(fs::path(dest) / d)) << d;
    EXPECT_NE(fs::status(fs::path(dest) / "bin/kestrel32").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_FALSE(fs::exists(fs::path(dest) / "htdocs/.gitkeep"));

    // The registry: seeded values, the machine's values, the performance key, the user's values kept.
    EXPECT_EQ(value(registry, SERVER, "ServerRoot"), dest);
    EXPECT_EQ(value(registry, SERVER, "ServerName"), "localhost");
    EXPECT_EQ(value(registry, SERVER, "ServerAdmin"), "webmaster@example.org");
    EXPECT_EQ(value(registry, SERVER, "TempDir"), dest + "/temp");
    EXPECT_EQ(value(registry, SERVER, "ServiceMode"), "0");
    EXPECT_EQ(value(registry, SERVER, "TCP Port"), std::to_string(port));
    EXPECT_EQ(value(registry, SERVER, "MaxConnects"), "512");
    EXPECT_EQ(value(registry, std::string(SERVER) + "\\Logs", "LogKeepCycles"), "5");
    EXPECT_EQ(value(registry, std::string(SERVER) + "\\DocMap", "/"), "htdocs");
    EXPECT_EQ(value(registry, std::string(SERVER) + "\\DirIndex", "IndexDoc"), "index.html");
    EXPECT_EQ(value(registry, std::string(SERVER) + "\\ImageMaps\\portico", "Image"),
              dest + "/htdocs/images/portico.gif");
    EXPECT_EQ(value(registry, "SOFTWARE\\Qor\\Sitelens\\CurrentVersion", "ServerRoot"), dest);
    EXPECT_EQ(value(registry, "SOFTWARE\\Qor\\Sitelens\\CurrentVersion", "BrowserCommand"), "xdg-open");
    EXPECT_TRUE(key_exists(registry, PERFORMANCE));

    // The server runs from the destination and answers; its start found the performance key.
    std::string page = http_get(port, "/");
    EXPECT_NE(page.find("200"), std::string::npos) << page;
    EXPECT_NE(page.find("Welcome to Portico"), std::string::npos) << page;
    EXPECT_EQ(tooltest::read_file(dest + "/logs/server.log").find("Registry data corrupted"),
              std::string::npos);

    // Desktop entries, each valid.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(apps)) {
        ++entries;
        auto v = tooltest::run({"/usr/bin/desktop-file-validate", entry.path().string()}, {}, dir);
        EXPECT_EQ(v.code, 0) << entry.path() << v.out << v.err;
        EXPECT_EQ(v.out + v.err, "") << entry.path();
    }
    EXPECT_TRUE(fs::exists(fs::path(apps) / "portico-kestrel32.desktop"));
    EXPECT_TRUE(fs::exists(fs::path(apps) / "portico-readme.desktop"));
    EXPECT_GE(entries, 5u);

    // The uninstall stops at once while the server runs.
    r = instalr({"--uninstall", "--yes"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The web server is running"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dest + "/bin/kestrel32"));
    EXPECT_EQ(value(registry, SERVER, "ServerRoot"), dest);

    // A reinstall with other answers: setup's values rewritten, the user's kept, the user's page kept.
    stop_server(pid);
    pid = 0;
    set_number(registry, SERVER, "MaxConnects", 7);
    set_string(registry, SERVER, "ServerAdmin", "changed@example.org");
    tooltest::write_file(dest + "/htdocs/index.html", "<P>my own page</P>\n");
    fs::remove(dest + "/bin/portico-stats");
    r = install("www.example.org", {"--index", "start.html"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    pid = started_pid(r.out);
    EXPECT_EQ(value(registry, SERVER, "ServerName"), "www.example.org");
    EXPECT_EQ(value(registry, SERVER, "ServerAdmin"), "webmaster@example.org");
    EXPECT_EQ(value(registry, std::string(SERVER) + "\\DirIndex", "IndexDoc"), "start.html");
    EXPECT_EQ(value(registry, SERVER, "MaxConnects"), "7");
    EXPECT_EQ(value(registry, std::string(SERVER) + "\\Logs", "LogKeepCycles"), "5");
    EXPECT_EQ(tooltest::read_file(dest + "/htdocs/index.html"), "<P>my own page</P>\n");
    EXPECT_TRUE(fs::is_regular_file(dest + "/bin/portico-stats"));
    EXPECT_NE(http_get(port, "/index.html").find("my own page"), std::string::npos);

    // The uninstall answering Yes three times: files, keys and entries gone.
    stop_server(pid);
    pid = 0;
    r = instalr({"--uninstall", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(key_exists(registry, "SOFTWARE\\Arvel"));
    EXPECT_FALSE(key_exists(registry, "SOFTWARE\\Qor"));
    EXPECT_FALSE(key_exists(registry, PERFORMANCE));
    EXPECT_TRUE(fs::is_empty(apps));
}

// What a package removal does: the service and the programs go; the registry and the site stay.
TEST_F(InstallTest, UninstallKeepingTheSite) {
    auto r = install("localhost", {"--no-start"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(started_pid(r.out), 0);
    r = instalr({"--uninstall", "--keep-site"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dest + "/bin"));
    EXPECT_FALSE(fs::exists(dest + "/admin"));
    EXPECT_TRUE(fs::is_regular_file(dest + "/htdocs/index.html"));
    EXPECT_TRUE(fs::is_directory(dest + "/logs"));
    EXPECT_EQ(value(registry, SERVER, "ServerRoot"), dest);
    EXPECT_FALSE(key_exists(registry, PERFORMANCE));
}

// The unit written for the destination and the registry; without systemd its commands are skipped with
// a note, and the server is left to the service.
TEST_F(InstallTest, ServiceUnit) {
    if (::geteuid() != 0) GTEST_SKIP() << "the service is installed by root";
    auto r = install("localhost", {"--service", "--no-start"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string unit = tooltest::read_file(units + "/kestrel32.service");
    EXPECT_NE(unit.find("ExecStart=" + dest + "/bin/kestrel32\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WorkingDirectory=" + dest + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Environment=PORTICO_REGISTRY=" + registry + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("User=portico\n"), std::string::npos) << unit;
    EXPECT_EQ(unit.find('@'), std::string::npos) << unit;
    EXPECT_EQ(value(registry, SERVER, "ServiceMode"), "1");
    if (!instalr::systemd_running()) {
        EXPECT_NE(r.out.find("systemd is not running"), std::string::npos) << r.out;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/logs").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "logs/ belongs to the service's user";

    r = instalr({"--uninstall", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(units + "/kestrel32.service"));
}

// Wrong or missing answers: a message, exit status 1, nothing installed.
TEST_F(InstallTest, OptionErrors) {
    const std::string source = staged_tree();
    const std::string long_name(65, 'a');
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--unattended", "--server-name", "a", "--admin", "b"}, "--destination"},
        {{"--unattended", "--destination", dest, "--admin", "b"}, "--server-name"},
        {{"--unattended", "--destination", dest, "--server-name", "a"}, "--admin"},
        {{"--unattended", "--destination", "", "--server-name", "a", "--admin", "b"},
         "Please enter the directory"},
        {{"--unattended", "--destination", "relative", "--server-name", "a", "--admin", "b"}, "absolute"},
        {{"--unattended", "--destination", source + "/", "--server-name", "a", "--admin", "b"},
         "directory setup installs from"},
        {{"--unattended", "--destination", source + "/sub", "--server-name", "a", "--admin", "b"}, "inside"},
        {{"--unattended", "--destination", dest, "--server-name", "", "--admin", "b"}, "server name"},
        {{"--unattended", "--destination", dest, "--server-name", "a", "--admin", ""}, "administrator"},
        {{"--unattended", "--destination", dest, "--server-name", long_name, "--admin", "b"},
         "64 characters"},
        {{"--unattended", "--destination", dest, "--server-name", "a", "--admin", long_name},
         "64 characters"},
        {{"--unattended", "--destination", dest, "--server-name", "a", "--admin", "b", "--source",
          dir.file("none")},
         "holds no suite"},
        {{"--unattended", "--destination", dest, "--server-name", "a", "--admin", "b", "--port", "80"},
         "unknown option --port"},
        {{"--unattended", "--destination"}, "--destination wants a value"},
        {{"--uninstall"}, "--yes"},
        {{"--unattended", "--uninstall"}, "exclude"},
    };
    for (const auto& c : cases) {
        auto r = instalr(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.code, 1) << shown;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dest)) << shown;
        EXPECT_FALSE(fs::exists(registry)) << shown;
    }
    // A destination written with a final "/" is the same destination.
    EXPECT_EQ(instalr::normalize_directory("/opt/portico/"), "/opt/portico");
    EXPECT_EQ(instalr::check_destination("/opt/portico/", "/opt/portico"),
              instalr::check_destination("/opt/portico", "/opt/portico"));
}

// As another user than root: no service; the system registry is refused with the way to the home.
TEST_F(InstallTest, NotRoot) {
    instalr::Environment env = instalr::current_environment();
    env.root = false;
    instalr::Answers a;
    a.destination = dest;
    a.server_name = "localhost";
    a.admin = "me@localhost";
    a.source = staged_tree();
    a.service = true;
    EXPECT_NE(instalr::check_answers(a, env).find("Only root"), std::string::npos);
    a.service = false;
    EXPECT_EQ(instalr::check_answers(a, env), "");
    env.home = "/home/someone";
    EXPECT_EQ(instalr::home_destination(env), "/home/someone/portico");
    EXPECT_EQ(instalr::home_registry(env), "/home/someone/.local/share/portico/registry.db");
}

// A step that fails stops with a message naming the file; what was there before stays usable.
TEST_F(InstallTest, FailedStepNamesTheFile) {
    auto r = install("localhost", {"--no-start"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The desktop entries' directory is a file now: the step fails, the earlier steps' work stands.
    fs::remove_all(apps);
    tooltest::write_file(apps, "in the way");
    r = install("other.example.org", {"--no-start"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(apps), std::string::npos) << r.err;
    EXPECT_EQ(value(registry, SERVER, "ServerName"), "other.example.org");
    EXPECT_TRUE(fs::is_regular_file(dest + "/bin/kestrel32"));

    // A registry that is no database: named, and the tree copied before it stays whole.
    fs::remove(apps);
    tooltest::TempDir other;
    const std::string bad = other.file("bad.db");
    tooltest::write_file(bad, std::string(4096, 'x'));
    env["PORTICO_REGISTRY"] = bad;
    r = install("localhost", {"--no-start"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::read_file(bad), std::string(4096, 'x'));
    // No temporary files are left beside what was written.
    for (const auto& entry : fs::recursive_directory_iterator(dest))
        EXPECT_EQ(entry.path().filename().string().find(".instalr-"), std::string::npos) << entry.path();
}

// Desktop entries quote what the desktop would otherwise split or expand.
TEST(DesktopEntries, ExecQuotesPaths) {
    tooltest::TempDir dir;
    const std::string dest = dir.file("my site $HOME");
    fs::create_directories(dest + "/bin");
    tooltest::write_file(dest + "/bin/kestrel32", "");
    auto entries = instalr::desktop_entries(dest, dir.file("reg 1.db"), "localhost");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].file, "portico-kestrel32.desktop");
    EXPECT_NE(entries[0].text.find("Exec=env \"PORTICO_REGISTRY=" + dir.file("reg 1.db") + "\" \"" +
                                   dir.path().string() + "/my site \\\\$HOME/bin/kestrel32\"\n"),
              std::string::npos)
        << entries[0].text;
    const std::string file = dir.file(entries[0].file);
    tooltest::write_file(file, entries[0].text);
    auto v = tooltest::run({"/usr/bin/desktop-file-validate", file}, {}, dir);
    EXPECT_EQ(v.code, 0) << v.out << v.err;
}

} // namespace
