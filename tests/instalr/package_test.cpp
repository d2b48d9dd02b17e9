// package_test.cpp -- the Debian package that cpack builds, installed, removed and purged with dpkg:
// installing gives a running server in /opt/portico, removing stops it and takes the programs away
// (the registry and the site stay), purging takes those too. Needs root and a machine without Portico.
#include "install_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace instalrtest;

namespace {

constexpr const char* SERVER = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
constexpr const char* REGISTRY = "/var/lib/portico/registry.db";

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "dpkg installs as root";
        if (!fs::exists("/usr/bin/dpkg")) GTEST_SKIP() << "no dpkg here";
        // One package test at a time on a machine: builds in other trees may run it at once, and they
        // share /opt/portico, /var/lib/portico and dpkg's database.
        lock_fd = ::open("/run/lock/portico-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock_fd, 0);
        while (::flock(lock_fd, LOCK_EX) != 0)
            ASSERT_EQ(errno, EINTR);
        auto status = tooltest::run({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "portico"}, {}, scratch);
        if (status.out.find("installed") != std::string::npos || fs::exists("/opt/portico") ||
            fs::exists("/var/lib/portico"))
            GTEST_SKIP() << "this machine has Portico installed; the test leaves it alone";
        owned = true;
    }
    void TearDown() override {
        if (owned) {
            // Whatever happened, the machine is left as it was found.
            tooltest::run({"/usr/bin/dpkg", "--purge", "portico"}, {}, scratch);
            std::error_code ec;
            fs::remove_all("/opt/portico", ec);
            fs::remove_all("/var/lib/portico", ec);
        }
        if (lock_fd >= 0) ::close(lock_fd);
    }
    tooltest::Result dpkg(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/usr/bin/dpkg"};
        all.insert(all.end(), args.begin(), args.end());
        // The scripts see the system's registry, not a test's. dpkg does not wait for its own lock
        // (apt or another dpkg at work): this does, for up to five minutes.
        tooltest::Result r;
        for (int attempt = 0; attempt < 150; ++attempt) {
            r = tooltest::run(
                all, {{"PORTICO_REGISTRY", ""}, {"PORTICO_UNIT_DIR", ""}, {"PORTICO_APPLICATIONS_DIR", ""}},
                scratch);
            if (r.code != 2 || r.err.find("lock") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        return r;
    }

    tooltest::TempDir scratch;
    bool owned = false;
    int lock_fd = -1;
};

TEST_F(PackageTest, InstallRemovePurge) {
    auto r = tooltest::run({CMAKE_COMMAND, "-E", "chdir", scratch.path().string(), CPACK_COMMAND, "-G", "DEB",
                            "--config", std::string(PORTICO_BUILD_DIR) + "/CPackConfig.cmake"},
                           {}, scratch);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_FALSE(deb.empty()) << r.out;

    // The registry holds a free port before the package arrives: the installation keeps it.
    const uint16_t port = free_port();
    fs::create_directories("/var/lib/portico");
    set_number(REGISTRY, SERVER, "TCP Port", port);

    r = dpkg({"--install", deb});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file("/usr/lib/portico/admin/instalr"));
    EXPECT_TRUE(fs::is_regular_file("/opt/portico/bin/kestrel32"));
    EXPECT_EQ(value(REGISTRY, SERVER, "ServerRoot"), "/opt/portico");
    EXPECT_EQ(value(REGISTRY, SERVER, "TCP Port"), std::to_string(port));
    std::string page = http_get(port, "/");
    EXPECT_NE(page.find("Welcome to Portico"), std::string::npos) << page << r.out << r.err;

    r = dpkg({"--remove", "portico"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(http_get(port, "/", 2), "") << "the server stopped";
    EXPECT_FALSE(fs::exists("/usr/lib/portico/admin/instalr"));
    EXPECT_FALSE(fs::exists("/opt/portico/bin"));
    EXPECT_TRUE(fs::is_regular_file("/opt/portico/htdocs/index.html"));
    EXPECT_EQ(value(REGISTRY, SERVER, "ServerRoot"), "/opt/portico");

    r = dpkg({"--purge", "portico"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists("/opt/portico"));
    EXPECT_FALSE(fs::exists("/var/lib/portico"));
}

} // namespace
