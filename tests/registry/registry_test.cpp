// registry_test.cpp -- the registry layer through real database files and real processes.
#include "registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Handed to posix_spawn, so each child gets this process's environment as it stands at the moment
// it is spawned; a variable set after the spawn never reaches that child.
extern char** environ;

namespace fs = std::filesystem;
namespace reg = portico::registry;

namespace {

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
  public:
    // mkdtemp replaces the XXXXXX in place and creates the directory. A failure throws, so the
    // test fails instead of running with no directory.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "registry-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code form of remove_all keeps the destructor from throwing; a directory that
    // cannot be removed is left behind silently.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Only joins the name to the directory and creates nothing, so a name such as
    // "no/such/dir/registry.db" gives a path whose parent directories do not exist.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// Reads the whole file as bytes, so two reads can be compared for a byte-for-byte change. A file
// that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process started with posix_spawn; its standard output can be read through a pipe.
struct Child {
    // -1 until posix_spawn fills it in.
    pid_t pid = -1;
    // Read end of the pipe carrying the child's standard output; -1 when output is not captured or
    // after wait() has closed it.
    int out = -1;

    // argv[0] must be a path to the program, because posix_spawn does not search PATH. With
    // capture false the child writes to this process's standard output.
    static Child start(const std::vector<std::string>& args, bool capture) {
        Child c;
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (capture) {
            if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
            // In the child, the pipe's write end becomes descriptor 1, and the read end is closed
            // so the child holds only the writing side.
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
        }
        // The pointers point into the strings of args, which stay alive until posix_spawn has
        // returned.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copy of the write end. Otherwise read() in read_line would never
        // see end of file after the child exits and could block for ever.
        if (capture) {
            close(fds[1]);
            c.out = fds[0];
        }
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
        return c;
    }

    // Reads one byte at a time so nothing past the newline is consumed. It returns the text
    // without the newline, or whatever came before end of file or an error: "locked\n" gives
    // "locked", and a child that exits silently gives "".
    std::string read_line() {
        std::string line;
        char ch;
        while (read(out, &ch, 1) == 1 && ch != '\n')
            line += ch;
        return line;
    }

    // Blocks until the child ends, then releases the pipe. A normal exit gives its exit code, and
    // death by a signal gives 128 plus the signal number; SIGKILL (9), for example, gives 137.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        if (out >= 0) close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Asks for indices 0, 1, 2 and so on until enum_key answers anything but ERROR_SUCCESS. The list
// is in the registry's own enumeration order, and any failure ends it just as the end of the list
// would.
std::vector<std::string> sub_key_names(const reg::Key& key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; reg::enum_key(key, i, name) == reg::ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

// Same walk as sub_key_names, over values; the type and data of each value are fetched and thrown
// away.
std::vector<std::string> value_names(const reg::Key& key) {
    std::vector<std::string> names;
    std::string name, data;
    uint32_t type = 0;
    for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

// Each test gets its own directory and a new registry.db. Members are destroyed in reverse order,
// so root is closed before dir removes the file.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test before its body runs when the file cannot be opened.
        ASSERT_EQ(reg::open_registry_file(dir.file("registry.db"), root), reg::ERROR_SUCCESS);
    }
    TempDir dir;
    reg::Key root;
};

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCreatedCase) {
    reg::Key created, opened;
    ASSERT_EQ(reg::create_key(root, "SOFTWARE\\Arvel\\WebServer", created), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(root, "software\\ARVEL\\webserver", opened), reg::ERROR_SUCCESS);
    // The key answers with the case it was created in, not the case used to open it.
    EXPECT_EQ(opened.path(), "SOFTWARE\\Arvel\\WebServer");

    // Creating the same key in other letters opens the existing one instead of adding a twin.
    reg::Key again;
    ASSERT_EQ(reg::create_key(root, "software\\arvel\\WEBSERVER", again), reg::ERROR_SUCCESS);
    reg::Key arvel;
    ASSERT_EQ(reg::open_key(root, "SOFTWARE\\Arvel", arvel), reg::ERROR_SUCCESS);
    // The lower-case create above found the existing key, so Arvel still has exactly one sub-key.
    EXPECT_EQ(sub_key_names(arvel), std::vector<std::string>{"WebServer"});

    ASSERT_EQ(reg::set_string(created, "ServerRoot", "/srv/a"), reg::ERROR_SUCCESS);
    // Writing "SERVERROOT" replaces the value made as "ServerRoot"; the name keeps its first
    // spelling, as the check on value_names shows.
    ASSERT_EQ(reg::set_string(opened, "SERVERROOT", "/srv/b"), reg::ERROR_SUCCESS);
    std::string value;
    ASSERT_EQ(reg::query_string(created, "serverroot", value), reg::ERROR_SUCCESS);
    EXPECT_EQ(value, "/srv/b");
    EXPECT_EQ(value_names(created), std::vector<std::string>{"ServerRoot"});
}

TEST_F(RegistryTest, SubKeysEnumerateAlphabeticallyAndValuesInCreationOrder) {
    reg::Key key, child;
    ASSERT_EQ(reg::create_key(root, "Order", key), reg::ERROR_SUCCESS);
    for (const char* name : {"gamma", "Beta", "alpha", "Delta", "/~stats", "*allow"})
        ASSERT_EQ(reg::create_key(key, name, child), reg::ERROR_SUCCESS);
    // Expected order: "*" (0x2A) and "/" (0x2F) sort before letters, and letters compare without
    // case, so alpha < Beta < Delta < gamma.
    EXPECT_EQ(sub_key_names(key),
              (std::vector<std::string>{"*allow", "/~stats", "alpha", "Beta", "Delta", "gamma"}));

    for (const char* name : {"zeta", "Alpha", "mu"})
        ASSERT_EQ(reg::set_string(key, name, "1"), reg::ERROR_SUCCESS);
    // This replaces a string value with a number under a name in other case, and it still keeps
    // position 1.
    ASSERT_EQ(reg::set_number(key, "ALPHA", 7), reg::ERROR_SUCCESS); // replacing keeps the place
    EXPECT_EQ(value_names(key), (std::vector<std::string>{"zeta", "Alpha", "mu"}));
    ASSERT_EQ(reg::delete_value(key, "zeta"), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::set_string(key, "Zeta", "2"), reg::ERROR_SUCCESS); // deleted and made again: last
    EXPECT_EQ(value_names(key), (std::vector<std::string>{"Alpha", "mu", "Zeta"}));

    std::string name;
    // Six sub-keys occupy indices 0 to 5, so 6 is the first index past the end.
    EXPECT_EQ(reg::enum_key(key, 6, name), reg::ERROR_NO_MORE_ITEMS);
    uint32_t type = 0;
    std::string data;
    EXPECT_EQ(reg::enum_value(key, 3, name, type, data), reg::ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    reg::Key key;
    ASSERT_EQ(reg::create_key(root, "A\\B\\C", key), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::set_string(key, "v", "x"), reg::ERROR_SUCCESS);

    // A key that still has a sub-key cannot be removed with delete_key; delete_tree further down
    // removes A with everything below it.
    EXPECT_EQ(reg::delete_key(root, "A\\B"), reg::ERROR_ACCESS_DENIED); // it still has C
    EXPECT_EQ(reg::delete_key(root, "A\\Missing"), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg::delete_value(key, "nothing"), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg::delete_key(root, "A\\B\\C"), reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::delete_key(root, "A\\B"), reg::ERROR_SUCCESS);

    // A handle to a key deleted meanwhile answers that, and the key's values went with it.
    reg::Key again, other;
    ASSERT_EQ(reg::create_key(root, "A\\B\\C", again), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::create_key(root, "A\\D", other), reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::delete_tree(root, "A"), reg::ERROR_SUCCESS);
    std::string value;
    // Both handles were opened before delete_tree removed their keys, and both now answer
    // ERROR_KEY_DELETED for reads and writes alike.
    EXPECT_EQ(reg::query_string(again, "v", value), reg::ERROR_KEY_DELETED);
    EXPECT_EQ(reg::set_string(other, "v", "x"), reg::ERROR_KEY_DELETED);
    reg::Key gone;
    EXPECT_EQ(reg::open_key(root, "A", gone), reg::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SmallBufferGivesMoreDataAndTheSizeNeeded) {
    reg::Key key;
    ASSERT_EQ(reg::create_key(root, "K", key), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::set_string(key, "Name", "abcdef"), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::set_number(key, "Port", 8080), reg::ERROR_SUCCESS);

    char buffer[16];
    // 4 bytes is less than the 7 that "abcdef" needs with its terminating zero, so the call
    // answers ERROR_MORE_DATA and sets size to 7.
    uint32_t type = 0, size = 4;
    EXPECT_EQ(reg::query_value(key, "Name", type, buffer, size), reg::ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u); // the text and its terminating zero
    size = 0;
    // With no buffer the call is a size query: it succeeds and reports the size needed.
    EXPECT_EQ(reg::query_value(key, "Name", type, nullptr, size), reg::ERROR_SUCCESS);
    EXPECT_EQ(size, 7u);
    size = 7;
    ASSERT_EQ(reg::query_value(key, "Name", type, buffer, size), reg::ERROR_SUCCESS);
    EXPECT_EQ(type, reg::REG_SZ);
    EXPECT_STREQ(buffer, "abcdef");

    size = 3;
    // A number takes 4 bytes, so a 3-byte buffer is one byte short.
    EXPECT_EQ(reg::query_value(key, "Port", type, buffer, size), reg::ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    uint32_t port = 0;
    ASSERT_EQ(reg::query_number(key, "Port", port), reg::ERROR_SUCCESS);
    EXPECT_EQ(port, 8080u);
    std::string text;
    // Typed queries refuse a value of the other type instead of converting it.
    EXPECT_EQ(reg::query_string(key, "Port", text), reg::ERROR_INVALID_PARAMETER); // not a string
    EXPECT_EQ(reg::query_number(key, "Name", port), reg::ERROR_INVALID_PARAMETER); // not a number
}

// Two separate opens of one file: the value written through other_root must be visible through
// root, so neither handle may answer from a stale copy.
TEST_F(RegistryTest, WritesThroughOneFileAreSeenThroughAnother) {
    reg::Key other_root, mine, theirs;
    ASSERT_EQ(reg::open_registry_file(dir.file("registry.db"), other_root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::create_key(root, "Shared", mine), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(other_root, "Shared", theirs), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::set_number(theirs, "RevNumber", 2), reg::ERROR_SUCCESS);
    uint32_t rev = 0;
    ASSERT_EQ(reg::query_number(mine, "RevNumber", rev), reg::ERROR_SUCCESS);
    EXPECT_EQ(rev, 2u);
}

// Trace: after v0 is deleted the values are v1..v7, so index 2 is v3. After v3 goes they are v1 v2
// v4 v5 v6 v7, giving v5 at 3 and v6 at 4. Adding v9 puts v7 at 5, v9 at 6, and nothing at 7.
TEST_F(RegistryTest, EnumerationByIndexSeesChangesMadeBetweenCalls) {
    // An enumeration continues where the last call stopped; a change in between, through this file
    // or another connection to it, must still leave index i meaning the i-th entry as the key is now.
    reg::Key other_root, key, theirs, child;
    ASSERT_EQ(reg::create_key(root, "Listing", key), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_registry_file(dir.file("registry.db"), other_root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(other_root, "Listing", theirs), reg::ERROR_SUCCESS);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(reg::set_string(key, "v" + std::to_string(i), "x"), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(key, "k" + std::to_string(i), child), reg::ERROR_SUCCESS);
    }
    std::string name, data;
    uint32_t type = 0;
    // Both lambdas write into the shared name, type and data, and give "-" for any failure,
    // including the end of the list.
    auto value_at = [&](uint32_t i) {
        return reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS ? name : std::string("-");
    };
    auto key_at = [&](uint32_t i) { return reg::enum_key(key, i, name) == reg::ERROR_SUCCESS ? name : "-"; };

    EXPECT_EQ(value_at(0), "v0");
    EXPECT_EQ(value_at(1), "v1");
    ASSERT_EQ(reg::delete_value(theirs, "v0"), reg::ERROR_SUCCESS); // another connection
    EXPECT_EQ(value_at(2), "v3");
    ASSERT_EQ(reg::delete_value(key, "v3"), reg::ERROR_SUCCESS); // this one
    EXPECT_EQ(value_at(3), "v5");
    EXPECT_EQ(value_at(4), "v6");
    ASSERT_EQ(reg::set_string(theirs, "v9", "x"), reg::ERROR_SUCCESS);
    EXPECT_EQ(value_at(5), "v7");
    EXPECT_EQ(value_at(6), "v9");
    EXPECT_EQ(value_at(7), "-");

    EXPECT_EQ(key_at(0), "k0");
    EXPECT_EQ(key_at(1), "k1");
    // Sub-keys k0..k7 become k1..k7, so index 2 is k3. Adding k25 shifts k3 to index 3 and puts
    // k25 at 2.
    ASSERT_EQ(reg::delete_key(other_root, "Listing\\k0"), reg::ERROR_SUCCESS);
    EXPECT_EQ(key_at(2), "k3");
    ASSERT_EQ(reg::create_key(key, "k25", child), reg::ERROR_SUCCESS); // sorts between k2 and k3
    EXPECT_EQ(key_at(3), "k3");
    EXPECT_EQ(key_at(2), "k25"); // going back is answered too
    EXPECT_EQ(value_names(key), (std::vector<std::string>{"v1", "v2", "v4", "v5", "v6", "v7", "v9"}));
    EXPECT_EQ(sub_key_names(key),
              (std::vector<std::string>{"k1", "k2", "k25", "k3", "k4", "k5", "k6", "k7"}));
}

// The system's time zone answers the TimeZoneInformation key when the file does not hold it.
TEST(RegistryTimeZone, AnsweredFromTheSystemTimeZone) {
    // The POSIX TZ offset is positive west of UTC, so "EST5..." gives 5 × 60 = 300 and "IST-5:30"
    // gives -(5 × 60 + 30) = -330. The daylight month comes from the first Mm rule: M3 gives 3,
    // M10 gives 10.
    struct Case {
        const char* tz;
        int32_t bias;            // minutes to add to local standard time to get UTC
        uint16_t daylight_month; // 0 without daylight saving
    };
    const Case cases[] = {
        {"UTC0", 0, 0},        {"EST5EDT,M3.2.0,M11.1.0", 300, 3},
        {"JST-9", -540, 0},    {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, 10},
        {"IST-5:30", -330, 0},
    };
    // The value is copied because the pointer getenv returns may not survive the setenv calls
    // below.
    const char* saved = std::getenv("TZ");
    std::string saved_tz = saved ? saved : "";
    TempDir dir;
    reg::Key root;
    ASSERT_EQ(reg::open_registry_file(dir.file("tz.db"), root), reg::ERROR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        // The key is opened afresh after each change of TZ, so each case reads the answer for its
        // own zone.
        setenv("TZ", c.tz, 1);
        reg::Key key;
        ASSERT_EQ(reg::open_key(root, "System\\CurrentControlSet\\Control\\TimeZoneInformation", key),
                  reg::ERROR_SUCCESS);
        uint32_t bias = 0;
        ASSERT_EQ(reg::query_number(key, "Bias", bias), reg::ERROR_SUCCESS);
        EXPECT_EQ(static_cast<int32_t>(bias), c.bias);
        uint32_t type = 0;
        std::string start;
        ASSERT_EQ(reg::query_value(key, "DaylightStart", type, start), reg::ERROR_SUCCESS);
        // The month is read as a little-endian 16-bit field at byte offset 2 of the 16 bytes;
        // bytes 0x03 0x00, for example, give 3.
        ASSERT_EQ(start.size(), 16u);
        uint16_t month = static_cast<uint8_t>(start[2]) | static_cast<uint8_t>(start[3]) << 8;
        EXPECT_EQ(month, c.daylight_month);
    }

    // Reached from a key on its path that the file holds, too; never written.
    setenv("TZ", "UTC0", 1);
    reg::Key control, below;
    // Only the keys down to Control exist in the file. Opening the time-zone key below them in
    // lower case still gives the canonical path.
    ASSERT_EQ(reg::create_key(root, "System\\CurrentControlSet\\Control", control), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(control, "timezoneinformation", below), reg::ERROR_SUCCESS);
    EXPECT_EQ(below.path(), "System\\CurrentControlSet\\Control\\TimeZoneInformation");
    EXPECT_EQ(reg::set_string(below, "Bias", "x"), reg::ERROR_ACCESS_DENIED);
    reg::Key elsewhere;
    // The answer exists only at the full path from the root, not under any key that happens to be
    // named Control.
    EXPECT_EQ(reg::open_key(root, "Control\\TimeZoneInformation", elsewhere), reg::ERROR_FILE_NOT_FOUND);

    // Values the file holds win over the system's.
    reg::Key stored;
    // "SYSTEM" matches the existing "System" key without regard to case.
    ASSERT_EQ(reg::create_key(root, "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", stored),
              reg::ERROR_SUCCESS);
    // -60 goes in as 4294967236, and the cast back to int32_t gives -60 again.
    ASSERT_EQ(reg::set_number(stored, "Bias", static_cast<uint32_t>(-60)), reg::ERROR_SUCCESS);
    reg::Key key;
    ASSERT_EQ(reg::open_key(root, "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", key),
              reg::ERROR_SUCCESS);
    uint32_t bias = 0;
    ASSERT_EQ(reg::query_number(key, "Bias", bias), reg::ERROR_SUCCESS);
    EXPECT_EQ(static_cast<int32_t>(bias), -60);

    // Restores TZ so later tests in the same process see the zone they started with.
    if (saved)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
}

TEST(RegistryFile, ForeignFilesAreRefusedAndLeftAlone) {
    TempDir dir;
    // A text file, and an SQLite database of some other program.
    std::string text = dir.file("notes.txt");
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read below.
    std::ofstream(text) << "[WebServer]\nthis is not a database\n";
    std::string other = dir.file("other.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    for (const std::string& file : {text, other}) {
        SCOPED_TRACE(file);
        std::string before = read_all(file);
        reg::Key root;
        // The file is refused with ERROR_BADDB and no handle is opened, and its bytes must be the
        // same afterwards.
        EXPECT_EQ(reg::open_registry_file(file, root), reg::ERROR_BADDB);
        EXPECT_FALSE(root.is_open());
        EXPECT_EQ(read_all(file), before);
    }
}

TEST(RegistryFile, MissingDirectoryCannotBeOpened) {
    TempDir dir;
    reg::Key root;
    // The open fails with ERROR_CANTOPEN, and no missing directory may be created on the way.
    EXPECT_EQ(reg::open_registry_file(dir.file("no/such/dir/registry.db"), root), reg::ERROR_CANTOPEN);
    EXPECT_FALSE(fs::exists(dir.file("no")));
}

TEST(RegistryFile, TheEnvironmentNamesTheFile) {
    TempDir dir;
    // setenv changes the whole process, so the variable is removed again before the test ends.
    setenv("PORTICO_REGISTRY", dir.file("env.db").c_str(), 1);
    EXPECT_EQ(reg::registry_file_path(), dir.file("env.db"));
    reg::Key root, key;
    ASSERT_EQ(reg::open_local_machine(root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::create_key(root, "X", key), reg::ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(dir.file("env.db")));
    unsetenv("PORTICO_REGISTRY");
    // With the variable unset, the path falls back to this fixed location.
    EXPECT_EQ(reg::registry_file_path(), "/var/lib/portico/registry.db");
}

// A writer that finds the file locked past the busy time-out gets ERROR_BUSY and writes nothing.
TEST(RegistryFile, LockedFileGivesBusyAndWritesNothing) {
    TempDir dir;
    std::string file = dir.file("locked.db");
    {
        reg::Key root, key;
        ASSERT_EQ(reg::open_registry_file(file, root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root, "K", key), reg::ERROR_SUCCESS);
    }
    Child holder = Child::start({REGISTRY_WORKER, "lock", file, "1000"}, true);
    // Blocks until the worker reports "locked", so the write below is attempted only while the
    // lock is held.
    ASSERT_EQ(holder.read_line(), "locked");

    // Set just for this open and removed at once, so no later test in the process sees the short
    // time-out.
    setenv("PORTICO_REGISTRY_TIMEOUT_MS", "200", 1);
    reg::Key root, key;
    ASSERT_EQ(reg::open_registry_file(file, root), reg::ERROR_SUCCESS);
    unsetenv("PORTICO_REGISTRY_TIMEOUT_MS");
    ASSERT_EQ(reg::open_key(root, "K", key), reg::ERROR_SUCCESS);
    EXPECT_EQ(reg::set_string(key, "v", "x"), reg::ERROR_BUSY);
    // The worker must exit with 0; wait() also closes the pipe.
    EXPECT_EQ(holder.wait(), 0);

    std::string value;
    // The refused write left no value behind, and once the worker has exited the same write goes
    // through.
    EXPECT_EQ(reg::query_string(key, "v", value), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg::set_string(key, "v", "x"), reg::ERROR_SUCCESS);
}

// Several processes create one new file and write into it at once: no errors, no lost writes.
TEST(RegistryFile, SeveralProcessesWriteOneFileAtOnce) {
    TempDir dir;
    std::string file = dir.file("shared.db");
    // 4 workers writing 60 values each must give 240 values under Shared, and SOFTWARE must hold
    // Shared plus Worker0..Worker3, 5 sub-keys in all.
    constexpr int workers = 4, count = 60;
    std::vector<Child> children;
    // Every worker is started before any wait, so all of them run at once and race to create the
    // new file.
    for (int w = 0; w < workers; ++w)
        children.push_back(
            Child::start({REGISTRY_WORKER, "write", file, std::to_string(w), std::to_string(count)}, false));
    for (auto& c : children)
        EXPECT_EQ(c.wait(), 0);

    reg::Key root, shared;
    ASSERT_EQ(reg::open_registry_file(file, root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(root, "SOFTWARE\\Shared", shared), reg::ERROR_SUCCESS);
    EXPECT_EQ(value_names(shared).size(), static_cast<size_t>(workers * count));
    reg::Key software;
    ASSERT_EQ(reg::open_key(root, "SOFTWARE", software), reg::ERROR_SUCCESS);
    EXPECT_EQ(sub_key_names(software).size(), static_cast<size_t>(workers + 1));
    for (int w = 0; w < workers; ++w) {
        reg::Key own;
        ASSERT_EQ(reg::open_key(root, "SOFTWARE\\Worker" + std::to_string(w), own), reg::ERROR_SUCCESS);
        auto names = value_names(own);
        ASSERT_EQ(names.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Each worker's values must appear in the order it wrote them, and each value must
            // read "w:i", so worker 2's value v17 reads "2:17".
            EXPECT_EQ(names[i], "v" + std::to_string(i)); // each writer's order kept
            std::string value;
            ASSERT_EQ(reg::query_string(own, names[i], value), reg::ERROR_SUCCESS);
            EXPECT_EQ(value, std::to_string(w) + ":" + std::to_string(i));
        }
    }
}

} // namespace
