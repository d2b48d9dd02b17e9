// database_server_test.cpp -- kestrel32 on a registry in PostgreSQL: several servers on one database,
// each with its own server root, port, logs and lock; a database that is stopped and started again
// under a running server; databases that cannot be used at start.
#include "harness.h"
#include "pg_server.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kestrel::test;
namespace reg = portico::registry;

namespace {

constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

// Runs portico-reg on `registry`; gives its exit code and, in `out`, what it wrote.
int portico_reg(const std::string& registry, const std::vector<std::string>& args, std::string& out,
                const std::string& scratch) {
    std::string command = "PORTICO_REGISTRY='" + registry + "' " + PORTICO_REG;
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " > " + scratch + " 2>&1";
    int status = std::system(command.c_str());
    out = pgtest::slurp(scratch);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// What makes a TestServer one machine of several on the database `uri`.
std::map<std::string, std::string> machine(const TestServer& server, const std::string& uri) {
    return {{"PORTICO_REGISTRY", uri},
            {"PORTICO_SERVER_ROOT", server.root().string()},
            {"PORTICO_TCP_PORT", std::to_string(server.port())}};
}

// A database holding the registry that `seed` was made with.
std::string database_from(pgtest::PgServer& pg, const TestServer& seed, const std::string& name) {
    std::string uri = pg.create_database(name), out;
    EXPECT_EQ(portico_reg(uri, {"copy", seed.registry_file(), uri}, out, pg.directory() + "/copy.out"), 0)
        << out;
    return uri;
}

// Two servers on one database: each serves its own root on its own port and writes its own logs;
// one `portico-reg set` that raises RevNumber re-loads both; a second copy on the same server root ends
// at once, as on one registry file.
TEST(DatabaseServers, BothReloadAfterOneSetAndKeepTheirOwnRootsLogsAndLocks) {
    pgtest::PgServer pg;
    TestServer a, b;
    std::string uri = database_from(pg, a, "site");
    a.write_file("htdocs/hello.txt", "machine a\n");
    b.write_file("htdocs/hello.txt", "machine b\n");
    ASSERT_TRUE(a.start({}, machine(a, uri))) << a.output();
    ASSERT_TRUE(b.start({}, machine(b, uri))) << b.output();
    EXPECT_EQ(a.get("/hello.txt").body, "machine a\n");
    EXPECT_EQ(b.get("/hello.txt").body, "machine b\n");

    std::string out, scratch = pg.directory() + "/reg.out";
    ASSERT_EQ(portico_reg(uri, {"set", SERVER_KEY, "MaxConnects", "binary", "0"}, out, scratch), 0) << out;
    ASSERT_EQ(portico_reg(uri, {"set", SERVER_KEY, "RevNumber", "binary", "2"}, out, scratch), 0) << out;
    ASSERT_TRUE(a.wait_for_log("Server Configuration Updated", 30s)) << a.server_log();
    ASSERT_TRUE(b.wait_for_log("Server Configuration Updated", 30s)) << b.server_log();
    // MaxConnects 0 now refuses everybody, on both machines.
    EXPECT_EQ(a.get("/").status, 503);
    EXPECT_EQ(b.get("/").status, 503);
    EXPECT_TRUE(a.file_exists("logs/access.log"));
    EXPECT_TRUE(a.file_exists("wwwctrs.dat"));
    EXPECT_TRUE(b.file_exists("wwwctrs.dat"));
    EXPECT_TRUE(a.file_exists("kestrel32.lock"));
    EXPECT_TRUE(b.file_exists("kestrel32.lock"));

    // Another copy on machine a's server root: the lock is taken, it ends at once and silently.
    TestServer c;
    auto env = machine(a, uri);
    env["PORTICO_TCP_PORT"] = std::to_string(c.port());
    EXPECT_FALSE(c.start({}, env));
    ASSERT_TRUE(c.exit_status().has_value());
    EXPECT_EQ(*c.exit_status(), 0) << c.output();

    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
}

// The database stops under a running server: it keeps serving with what it has, says so once, and when
// the database is back it takes up a change made meanwhile.
TEST(DatabaseServers, TheDatabaseStoppedAndStartedAgainUnderARunningServer) {
    pgtest::PgServer pg;
    TestServer server;
    std::string uri = database_from(pg, server, "site");
    ASSERT_TRUE(server.start({}, machine(server, uri))) << server.output();
    EXPECT_EQ(server.get("/hello.txt").status, 200);

    pg.stop();
    std::string lost =
        "Registry " + reg::printable_location(uri) + " unavailable (The RPC server is unavailable.)";
    ASSERT_TRUE(server.wait_for_log(lost, 30s)) << server.server_log();
    EXPECT_EQ(server.get("/hello.txt").status, 200);
    std::this_thread::sleep_for(11s); // two more polls: no second line
    EXPECT_EQ(count_of(server.server_log(), lost), 1) << server.server_log();
    EXPECT_TRUE(server.running());

    ASSERT_TRUE(pg.start()) << pg.log();
    std::string out, scratch = pg.directory() + "/reg.out";
    ASSERT_EQ(portico_reg(uri, {"set", SERVER_KEY, "MaxConnects", "binary", "0"}, out, scratch), 0) << out;
    ASSERT_EQ(portico_reg(uri, {"set", SERVER_KEY, "RevNumber", "binary", "2"}, out, scratch), 0) << out;
    ASSERT_TRUE(server.wait_for_log("Registry " + reg::printable_location(uri) + " available again.", 30s))
        << server.server_log();
    ASSERT_TRUE(server.wait_for_log("Server Configuration Updated", 30s)) << server.server_log();
    EXPECT_EQ(server.get("/").status, 503);
    EXPECT_EQ(server.stop(), 0);
}

// A database that cannot be reached, or that holds a newer schema, ends the server at start with exit
// code 1 and one line naming the database without its password.
TEST(DatabaseServers, ADatabaseThatCannotBeUsedEndsTheServerAtStart) {
    pgtest::PgServer pg;
    TestServer server;
    std::string nowhere = "postgresql://portico:s3cret@/site?host=" + pg.directory() + "/none";
    auto env = machine(server, nowhere);
    EXPECT_FALSE(server.start({}, env));
    ASSERT_TRUE(server.exit_status().has_value());
    EXPECT_EQ(*server.exit_status(), 1);
    std::string said = server.output();
    EXPECT_NE(said.find("kestrel32: registry postgresql://portico@/site?host=" + pg.directory() +
                        "/none: cannot be opened: cannot connect: "),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;

    std::string uri = database_from(pg, server, "newer");
    pg.psql("newer", "UPDATE portico.meta SET version = version + 1");
    EXPECT_FALSE(server.start({}, machine(server, uri)));
    ASSERT_TRUE(server.exit_status().has_value());
    EXPECT_EQ(*server.exit_status(), 1);
    EXPECT_NE(server.output().find("has schema version 2, newer than this program's version 1"),
              std::string::npos)
        << server.output();
}

} // namespace
