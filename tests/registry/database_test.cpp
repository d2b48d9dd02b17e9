// database_test.cpp -- the registry on a real PostgreSQL server: the table of operations against a file
// and a database, several writing processes, the schema's version, lost and impossible connections.
#include "operation_table.h"
#include "pg_server.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace reg = portico::registry;
using namespace std::string_literals;

namespace {

// One PostgreSQL cluster for the whole program; each test takes a database of its own.
pgtest::PgServer* server = nullptr;

class PgEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        owned_ = std::make_unique<pgtest::PgServer>();
        server = owned_.get();
    }
    void TearDown() override {
        server = nullptr;
        owned_.reset();
    }

  private:
    std::unique_ptr<pgtest::PgServer> owned_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

int databases = 0;

std::string fresh_database() {
    return server->create_database("t" + std::to_string(getpid()) + "_" + std::to_string(++databases));
}

TEST(Database, EveryOperationGivesWhatTheLocalFileGives) {
    ASSERT_NE(server, nullptr);
    std::string file = server->directory() + "/local.db";
    std::string uri = fresh_database();
    reg::Key local, database;
    ASSERT_EQ(reg::open_registry_file(file, local), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_registry_file(uri, database), reg::ERROR_SUCCESS) << reg::last_open_failure();
    std::vector<std::string> here, there;
    {
        SCOPED_TRACE("local file");
        here = regtable::run_operations(std::move(local));
    }
    {
        SCOPED_TRACE("database");
        there = regtable::run_operations(std::move(database));
    }
    ASSERT_EQ(here.size(), there.size());
    for (size_t i = 0; i < here.size(); ++i)
        EXPECT_EQ(there[i], here[i]);
    // Everything the calls left behind is the same, in the same order.
    reg::Key a, b;
    ASSERT_EQ(reg::open_registry_file(file, a), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_registry_file(uri, b), reg::ERROR_SUCCESS);
    EXPECT_EQ(regtable::dump(b), regtable::dump(a));
}

// Names that differ only past ASCII letters, or in bytes above 127, sort as the file sorts them.
TEST(Database, SubKeysSortAsInTheFile) {
    ASSERT_NE(server, nullptr);
    std::string file = server->directory() + "/order.db";
    std::string uri = fresh_database();
    const char* names[] = {
        "b",   "B_", "a[", "A", "_x", "Zeta", "zz", "\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89",
        "a b", "A~", "10", "9", "~"};
    std::vector<std::string> orders[2];
    int i = 0;
    for (const std::string& where : {file, uri}) {
        reg::Key root, parent, child;
        ASSERT_EQ(reg::open_registry_file(where, root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root, "Order", parent), reg::ERROR_SUCCESS);
        for (const char* n : names)
            ASSERT_EQ(reg::create_key(parent, n, child), reg::ERROR_SUCCESS) << n;
        std::string name;
        for (uint32_t k = 0; reg::enum_key(parent, k, name) == reg::ERROR_SUCCESS; ++k)
            orders[i].push_back(name);
        ++i;
    }
    EXPECT_EQ(orders[1], orders[0]);
    EXPECT_EQ(orders[1].size(), std::size(names));
}

// Processes write into one database at once: every value arrives, and increments made inside
// write_together never overwrite each other.
TEST(Database, SeveralProcessesWriteAtOnceAndLoseNothing) {
    ASSERT_NE(server, nullptr);
    std::string uri = fresh_database();
    constexpr int workers = 3, count = 40, increments = 30;
    std::vector<pid_t> pids;
    auto spawn = [&](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    };
    for (int w = 0; w < workers; ++w) {
        spawn({REGISTRY_WORKER, "write", uri, std::to_string(w), std::to_string(count)});
        spawn({REGISTRY_WORKER, "count", uri, std::to_string(increments)});
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    reg::Key root, shared;
    ASSERT_EQ(reg::open_registry_file(uri, root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(root, "SOFTWARE\\Shared", shared), reg::ERROR_SUCCESS);
    uint32_t counter = 0;
    EXPECT_EQ(reg::query_number(shared, "Counter", counter), reg::ERROR_SUCCESS);
    EXPECT_EQ(counter, static_cast<uint32_t>(workers * increments));
    int shared_values = 0;
    std::string name, data;
    uint32_t type = 0;
    while (reg::enum_value(shared, static_cast<uint32_t>(shared_values), name, type, data) ==
           reg::ERROR_SUCCESS)
        ++shared_values;
    EXPECT_EQ(shared_values, workers * count + 1);
    for (int w = 0; w < workers; ++w) {
        reg::Key own;
        ASSERT_EQ(reg::open_key(root, "SOFTWARE\\Worker" + std::to_string(w), own), reg::ERROR_SUCCESS);
        for (int k = 0; k < count; ++k) {
            ASSERT_EQ(reg::enum_value(own, static_cast<uint32_t>(k), name, type, data), reg::ERROR_SUCCESS);
            EXPECT_EQ(name, "v" + std::to_string(k)); // each writer's order kept
            EXPECT_EQ(data, std::to_string(w) + ":" + std::to_string(k));
        }
    }
}

// The schema is made on first use with its version; a database of a newer version is refused and
// left as it is, and a schema that is not ours is never written into.
TEST(Database, TheSchemaCarriesItsVersionAndANewerOneIsRefused) {
    ASSERT_NE(server, nullptr);
    std::string uri = fresh_database();
    std::string db = uri.substr(std::string("postgresql:///").size(), uri.find('?') - 14);
    {
        reg::Key root, key;
        ASSERT_EQ(reg::open_registry_file(uri, root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root, "Kept", key), reg::ERROR_SUCCESS);
    }
    server->psql(db, "DO \\$\\$ BEGIN IF (SELECT version FROM portico.meta) <> 1 THEN RAISE 'version'; END "
                     "IF; END \\$\\$");
    server->psql(db, "UPDATE portico.meta SET version = 7");
    // Another spelling of the URI: a connection of its own, as another program would make.
    std::string again = uri + "&application_name=again";
    reg::Key root;
    EXPECT_EQ(reg::open_registry_file(again, root), reg::ERROR_BADDB);
    EXPECT_FALSE(root.is_open());
    EXPECT_NE(reg::last_open_failure().find("schema version 7"), std::string::npos)
        << reg::last_open_failure();
    server->psql(db, "DO \\$\\$ BEGIN IF (SELECT count(*) FROM portico.keys) <> 2 THEN RAISE 'written'; END "
                     "IF; END \\$\\$");

    std::string foreign = fresh_database();
    std::string foreign_db = foreign.substr(14, foreign.find('?') - 14);
    server->psql(foreign_db, "CREATE SCHEMA portico; CREATE TABLE portico.meta(x int)");
    EXPECT_EQ(reg::open_registry_file(foreign, root), reg::ERROR_BADDB);
    EXPECT_NE(reg::last_open_failure().find("not a registry"), std::string::npos) << reg::last_open_failure();
}

// No server behind the URI: the call answers at once, and the message names the URI without its
// password.
TEST(Database, AnUnreachableDatabaseIsNamedWithoutItsPassword) {
    ASSERT_NE(server, nullptr);
    std::string nowhere = "postgresql://portico:s3cret@/postgres?host=" + server->directory() + "/none";
    reg::Key root;
    EXPECT_EQ(reg::open_registry_file(nowhere, root), reg::RPC_S_SERVER_UNAVAILABLE);
    std::string why = reg::open_failure_reason(nowhere, reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_TRUE(why.starts_with("cannot connect: ")) << why;
    EXPECT_TRUE(why.ends_with(" (error 1722)")) << why;
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
}

TEST(Database, PrintableLocationsLoseThePassword) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/var/lib/portico/registry.db", "/var/lib/portico/registry.db"},
        {"postgresql://web:pw@db.example.com:5433/site", "postgresql://web@db.example.com:5433/site"},
        {"postgres://web:p%40ss@db/site?sslmode=require", "postgres://web@db/site?sslmode=require"},
        {"postgresql://web@db/site", "postgresql://web@db/site"},
        {"postgresql:///site?user=web&password=pw&host=/tmp", "postgresql:///site?user=web&host=/tmp"},
        {"postgresql:///site?password=pw", "postgresql:///site"},
        {"postgresql://h1:5432,h2:5432/site", "postgresql://h1:5432,h2:5432/site"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reg::printable_location(c.in), c.out);
}

// The server goes away under an open key and comes back: calls in between answer
// RPC_S_SERVER_UNAVAILABLE, the first call after connects again, and the key is still good.
TEST(Database, ALostConnectionIsMadeAgainByTheNextCall) {
    ASSERT_NE(server, nullptr);
    std::string uri = fresh_database();
    reg::Key root, key;
    ASSERT_EQ(reg::open_registry_file(uri, root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::create_key(root, "Lasting", key), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::set_string(key, "Before", "1"), reg::ERROR_SUCCESS);
    server->stop();
    std::string value, name;
    uint32_t type = 0;
    EXPECT_EQ(reg::query_string(key, "Before", value), reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(reg::set_string(key, "During", "2"), reg::RPC_S_SERVER_UNAVAILABLE);
    // A change half done when the connection breaks is not kept.
    EXPECT_EQ(reg::write_together(root, [&]() -> int32_t { return reg::set_string(key, "Half", "3"); }),
              reg::RPC_S_SERVER_UNAVAILABLE);
    ASSERT_TRUE(server->start()) << server->log();
    EXPECT_EQ(reg::query_string(key, "Before", value), reg::ERROR_SUCCESS);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(reg::set_string(key, "After", "4"), reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::query_string(key, "During", value), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg::query_string(key, "Half", value), reg::ERROR_FILE_NOT_FOUND);

    // The connection dies inside a change: nothing of it is written.
    int32_t err = reg::write_together(root, [&]() -> int32_t {
        if (int32_t e = reg::set_string(key, "Torn", "5")) return e;
        std::string db = uri.substr(14, uri.find('?') - 14);
        server->psql(db, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db +
                             "' AND pid <> pg_backend_pid()");
        return reg::set_string(key, "Torn2", "6");
    });
    EXPECT_EQ(err, reg::RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(reg::query_string(key, "Torn", value), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg::query_string(key, "After", value), reg::ERROR_SUCCESS);

    // The server restarts between two calls: the next call meets the broken connection first, connects
    // again by itself and answers.
    server->stop();
    ASSERT_TRUE(server->start()) << server->log();
    EXPECT_EQ(reg::query_string(key, "After", value), reg::ERROR_SUCCESS);
    server->stop();
    ASSERT_TRUE(server->start()) << server->log();
    EXPECT_EQ(reg::set_string(key, "Again", "7"), reg::ERROR_SUCCESS);
    server->stop();
    ASSERT_TRUE(server->start()) << server->log();
    EXPECT_EQ(reg::enum_value(key, 0, name, type, value), reg::ERROR_SUCCESS);
    EXPECT_EQ(name, "Before");
}

} // namespace

// ---- portico-reg on a database ----

namespace {

// Runs portico-reg with PORTICO_REGISTRY set to `registry`; gives its exit code, its output in `out`.
int portico_reg(const std::string& registry, const std::vector<std::string>& args, std::string& out) {
    std::string capture = server->directory() + "/reg.out";
    std::string command = "PORTICO_REGISTRY='" + registry + "' " + PORTICO_REG;
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " > " + capture + " 2>&1";
    int status = std::system(command.c_str());
    out = pgtest::slurp(capture);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(DatabaseTool, PorticoRegWorksOnADatabaseAndCopiesWholeRegistriesBothWays) {
    ASSERT_NE(server, nullptr);
    std::string uri = fresh_database();
    std::string out;
    ASSERT_EQ(portico_reg(uri, {"set", "SOFTWARE\\Arvel\\WebServer", "TCP Port", "dword", "8080"}, out), 0)
        << out;
    ASSERT_EQ(portico_reg(uri, {"get", "software\\arvel\\webserver", "tcp port"}, out), 0) << out;
    EXPECT_EQ(out, "8080\n");
    ASSERT_EQ(portico_reg(uri, {"list", "HKLM", "--recursive"}, out), 0) << out;
    EXPECT_EQ(out, "SOFTWARE\\\n  Arvel\\\n    WebServer\\\n      TCP Port = 8080 (dword)\n");
    EXPECT_EQ(portico_reg(uri, {"get", "SOFTWARE\\Missing", "x"}, out), 1);
    EXPECT_EQ(out, "portico-reg: key \"SOFTWARE\\Missing\" not found\n");

    // A file full of odd cases goes into a new database and back into a new file, unchanged.
    std::string file = server->directory() + "/source.db", back = server->directory() + "/back.db";
    {
        reg::Key root;
        ASSERT_EQ(reg::open_registry_file(file, root), reg::ERROR_SUCCESS);
        regtable::run_operations(std::move(root));
    }
    std::string target = fresh_database();
    ASSERT_EQ(portico_reg(uri, {"copy", file, target}, out), 0) << out;
    ASSERT_EQ(portico_reg(uri, {"copy", target, back}, out), 0) << out;
    reg::Key a, b, c;
    ASSERT_EQ(reg::open_registry_file(file, a), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_registry_file(target, b), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_registry_file(back, c), reg::ERROR_SUCCESS);
    std::string original = regtable::dump(a);
    EXPECT_GT(original.size(), 3'000'000u);
    EXPECT_TRUE(regtable::dump(b) == original);
    EXPECT_TRUE(regtable::dump(c) == original);

    // A registry that holds something is not written over unless asked, and a failed copy writes nothing.
    EXPECT_EQ(portico_reg(uri, {"copy", uri, back}, out), 1);
    EXPECT_EQ(out, "portico-reg: the registry \"" + back +
                       "\" is not empty (--replace writes over it); nothing copied\n");
    EXPECT_TRUE(regtable::dump(c) == original);
    ASSERT_EQ(portico_reg(uri, {"copy", "--replace", uri, back}, out), 0) << out;
    reg::Key replaced;
    ASSERT_EQ(reg::open_registry_file(back, replaced), reg::ERROR_SUCCESS);
    EXPECT_EQ(regtable::dump(replaced),
              "SOFTWARE\\\n  Arvel\\\n    WebServer\\\n      TCP Port=4:\x90\x1f\0\0\n"s);
    EXPECT_EQ(portico_reg(uri, {"copy", target, target}, out), 1);
    EXPECT_EQ(out, "portico-reg: FROM and TO are the same registry\n");

    // Another machine whose registry is this database, reached with -r: its portico-reg serve works on
    // the database. The remote shell here runs the far command on this machine.
    std::string shell = server->directory() + "/here-shell";
    { std::ofstream(shell) << "#!/bin/sh\nfor a; do last=$a; done\nexec /bin/sh -c \"$last\"\n"; }
    chmod(shell.c_str(), 0755);
    setenv("PORTICO_REMOTE_SHELL", shell.c_str(), 1);
    setenv("PORTICO_REMOTE_REGISTRY_COMMAND",
           ("PORTICO_REGISTRY='" + uri + "' " + PORTICO_REG + " serve").c_str(), 1);
    EXPECT_EQ(portico_reg(back, {"-r", "web1", "set", "SOFTWARE\\Far", "Written", "sz", "there"}, out), 0)
        << out;
    EXPECT_EQ(portico_reg(back, {"-r", "web1", "get", "software\\arvel\\webserver", "tcp port"}, out), 0)
        << out;
    EXPECT_EQ(out, "8080\n");
    unsetenv("PORTICO_REMOTE_SHELL");
    unsetenv("PORTICO_REMOTE_REGISTRY_COMMAND");
    EXPECT_EQ(portico_reg(uri, {"get", "SOFTWARE\\Far", "Written"}, out), 0) << out;
    EXPECT_EQ(out, "there\n");

    // The database is named without its password when it cannot be reached.
    std::string nowhere = "postgresql://portico:s3cret@/postgres?host=" + server->directory() + "/none";
    EXPECT_EQ(portico_reg(nowhere, {"get", "SOFTWARE", "x"}, out), 1);
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_NE(out.find("postgresql://portico@/postgres"), std::string::npos) << out;
}

} // namespace
