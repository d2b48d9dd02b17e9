// portico_reg_test.cpp -- portico-reg run as a real process on real registry and seed files.
#include "../registry/ssh_server.h"
#include "tool_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using tooltest::read_file;
using tooltest::Result;
using tooltest::TempDir;
using tooltest::write_file;

namespace {

// Fixture for running portico-reg as a child process: each test gets its own TempDir, and
// `registry` is a path inside it that no command has created yet.
class PorticoReg : public ::testing::Test {
  protected:
    // Runs portico-reg on this test's registry unless `env` names another.
    Result tool(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        // The program path goes in front, so callers pass only the tool's own arguments; `args` is
        // taken by value, so the caller's vector is left alone.
        args.insert(args.begin(), PORTICO_REG);
        // emplace does not overwrite an existing key, so a PORTICO_REGISTRY the caller passes in
        // `env` wins over the fixture's file; tests use this to aim at copy.db, far registries or
        // broken files.
        env.emplace("PORTICO_REGISTRY", registry);
        return tooltest::run(args, env, dir);
    }

    // Success means exit code 0 and an empty standard error; the error text is streamed into the
    // failure message so the tool's complaint shows up.
    void ok(const Result& r) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }

    // A failure is one line on standard error, nothing on standard output, and exit code 1.
    void failed(const Result& r, const std::string& part) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 only matches at the start, so this checks that standard error
        // begins with the "portico-reg: " prefix.
        EXPECT_EQ(r.err.rfind("portico-reg: ", 0), 0u) << r.err;
        // Exactly one newline character is allowed, so the complaint is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // `part` may appear anywhere in the message, so callers pass only the distinctive piece of
        // the expected text.
        EXPECT_NE(r.err.find(part), std::string::npos) << "wanted \"" << part << "\" in: " << r.err;
    }

    // `dir` must be declared before `registry`, because the initializer of `registry` calls
    // dir.file and members are built in declaration order.
    TempDir dir;
    std::string registry = dir.file("registry.db");
};

// Imports two seed files, exports SOFTWARE, then imports that export into a second registry and
// checks that exporting and listing it give the same text again, so nothing is lost on the way
// through export.
TEST_F(PorticoReg, SeedFilesRoundTripThroughExport) {
    ok(tool({"import", SOURCE_DIR "/data/admin/ARVEL.INI", "--under", "SOFTWARE\\Arvel"}));
    // The HKEY_LOCAL_MACHINE prefix is accepted and dropped: the case below reads this file's data
    // back as SOFTWARE\Qor.
    ok(tool({"import", SOURCE_DIR "/data/admin/QOR.INI", "--under", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor"}));
    Result first = tool({"export", "SOFTWARE"});
    ok(first);
    Result first_list = tool({"list", "SOFTWARE", "--recursive"});
    ok(first_list);

    std::string copy = dir.file("copy.db");
    write_file(dir.file("export.ini"), first.out);
    // The env override points this import at copy.db instead of the fixture's registry.
    ok(tool({"import", dir.file("export.ini"), "--under", "SOFTWARE"}, {{"PORTICO_REGISTRY", copy}}));
    Result second = tool({"export", "SOFTWARE"}, {{"PORTICO_REGISTRY", copy}});
    ok(second);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(tool({"list", "SOFTWARE", "--recursive"}, {{"PORTICO_REGISTRY", copy}}).out, first_list.out);

    struct Case {
        const char* key;
        const char* name;
        const char* data;
    };
    // The cases include names with "/", "~", "*" and "." in them (only the backslash splits a key
    // path), an all-lowercase key that must match the mixed-case import, an empty name for the
    // default value and empty data.
    const Case cases[] = {
        {"SOFTWARE\\Arvel\\WebServer\\CurrentVersion", "TCP Port", "80"},
        {"SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\CGI", "ConsInitTemplate", "~s ~x ~j  > ~o"},
        {"SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\CGI", "ConsExecOption", ""},
        {"SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\TypeMap", "", "text/plain"},
        {"SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\Access\\Basic\\/~stats\\*allow", "0001", "127.0.0.1"},
        {"software\\arvel\\webserver\\currentversion\\dirindex\\ignore", "0001", "#*"},
        {"SOFTWARE\\Qor\\Sitelens\\CurrentVersion", "OutBound", "1"},
    };
    for (const auto& c : cases) {
        Result r = tool({"get", c.key, c.name});
        ok(r);
        // get prints the bare data followed by one newline.
        EXPECT_EQ(r.out, std::string(c.data) + "\n") << c.key << " " << c.name;
    }
}

// The seed uses CRLF line endings, a ";" comment, hex and dword data, a quoted empty name for the
// default value, quoted data with spaces, and sections with no values.
TEST_F(PorticoReg, ImportReadsEveryFormAndKeepsExistingValues) {
    write_file(dir.file("seed.ini"), "; sample\r\n"
                                     "[Server]\r\n"
                                     "Name=new\r\n"
                                     "Port=hex:90,1f,00,00\r\n"
                                     "Flags=dword:0000000a\r\n"
                                     "\"\"=unnamed\r\n"
                                     "Padded=\"  x \"\r\n"
                                     "Blob=hex:01,02,ff\r\n"
                                     "[Server\\Empty]\r\n"
                                     "[Server\\Maps]\r\n"
                                     "/=htdocs\r\n");
    // Name is set to "old" beforehand; the listing below still shows "old", so import leaves
    // values that already exist alone.
    ok(tool({"set", "SOFTWARE\\Test\\Server", "Name", "sz", "old"}));
    ok(tool({"import", dir.file("seed.ini"), "--under", "SOFTWARE\\Test"}));
    // A second import of the same file must leave the listing exactly as after the first.
    ok(tool({"import", dir.file("seed.ini"), "--under", "SOFTWARE\\Test"})); // again: nothing changes
    Result r = tool({"list", "SOFTWARE\\Test", "--recursive"});
    ok(r);
    // The four bytes 90,1f,00,00 read little-endian give 0x1f90 = 8080, listed as binary;
    // dword:0000000a lists as 10; the three-byte Blob is not shown as a number but as its hex
    // bytes with its type number.
    EXPECT_EQ(r.out, "Server\\\n"
                     "  Name = \"old\"\n"
                     "  Port = 8080 (binary)\n"
                     "  Flags = 10 (dword)\n"
                     "  (default) = \"unnamed\"\n"
                     "  Padded = \"  x \"\n"
                     "  Blob = hex:01,02,ff (type 3)\n"
                     "  Empty\\\n"
                     "  Maps\\\n"
                     "    / = \"htdocs\"\n");
    EXPECT_EQ(tool({"get", "SOFTWARE\\Test\\Server", "Blob"}).out, "hex:01,02,ff\n");
}

// binary takes decimal or 0x hex (0x1F90 prints as 8080); dword "-60" wraps to 2^32 - 60 =
// 4294967236, while sz keeps "-60" as text.
TEST_F(PorticoReg, SetStoresTypesAndGetPrintsThem) {
    struct Case {
        const char* type;
        const char* data;
        const char* printed;
        const char* listed;
    };
    const Case cases[] = {
        {"sz", "hello world", "hello world", "\"hello world\""},
        {"sz", "", "", "\"\""},
        {"sz", "-60", "-60", "\"-60\""},
        {"binary", "8080", "8080", "8080 (binary)"},
        {"binary", "0x1F90", "8080", "8080 (binary)"},
        {"binary", "0", "0", "0 (binary)"},
        {"dword", "4294967295", "4294967295", "4294967295 (dword)"},
        {"dword", "-60", "4294967236", "4294967236 (dword)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        // Every case writes the same key and value name, so each set has to replace the value left
        // by the previous case.
        ok(tool({"set", "K\\Sub", "Value", c.type, c.data}));
        // The lowercase "value" still finds "Value", so value names are matched without regard to
        // case.
        Result got = tool({"get", "K\\Sub", "value"});
        ok(got);
        EXPECT_EQ(got.out, std::string(c.printed) + "\n");
        Result listed = tool({"list", "K\\Sub"});
        // The listing keeps the spelling given to set and shows exactly one line.
        EXPECT_EQ(listed.out, std::string("Value = ") + c.listed + "\n"); // replaced in place, never doubled
    }
    // An empty value name sets the key's default value.
    ok(tool({"set", "K\\Sub", "", "sz", "unnamed"}));
    EXPECT_EQ(tool({"get", "K\\Sub", ""}).out, "unnamed\n");

    // 4294967296 is 2^32, one above the largest 32-bit value; "12ab" is not taken as hex without
    // 0x; "0x" has no digits; -2147483649 is one below -2^31.
    failed(tool({"set", "K", "v", "binary", "4294967296"}), "is not a 32-bit number");
    failed(tool({"set", "K", "v", "binary", "12ab"}), "\"12ab\" is not a 32-bit number");
    failed(tool({"set", "K", "v", "dword", "0x"}), "is not a 32-bit number");
    failed(tool({"set", "K", "v", "dword", "-2147483649"}), "is not a 32-bit number");
    failed(tool({"set", "K", "v", "string", "x"}), "unknown value type \"string\"");
}

TEST_F(PorticoReg, DeleteValuesKeysAndTrees) {
    ok(tool({"set", "A\\B\\C", "v", "sz", "x"}));
    ok(tool({"set", "A\\B\\C", "", "sz", "unnamed"}));
    ok(tool({"delete", "A\\B\\C", "v"}));
    // The message quotes both the value name and the key path.
    failed(tool({"get", "A\\B\\C", "v"}), "value \"v\" not found in key \"A\\B\\C\"");
    ok(tool({"delete", "A\\B\\C", ""}));
    // In messages the default value is written as (default), without quotes.
    failed(tool({"delete", "A\\B\\C", ""}), "value (default) not found");

    // A still has the sub-key B, so a plain delete is refused and the message points to --tree.
    failed(tool({"delete", "A"}), "cannot delete key \"A\": it has sub-keys (use --tree)");
    failed(tool({"delete", "A\\Missing"}), "key \"A\\Missing\" not found");
    // C has no sub-keys, so the plain delete succeeds.
    ok(tool({"delete", "A\\B\\C"}));
    ok(tool({"set", "A\\B\\D", "v", "sz", "x"}));
    // --tree removes A together with B and the new D.
    ok(tool({"delete", "--tree", "A"}));
    failed(tool({"list", "A"}), "key \"A\" not found");
    // An empty key path names the root, and its message mentions HKEY_LOCAL_MACHINE.
    failed(tool({"delete", ""}), "HKEY_LOCAL_MACHINE");
}

// Values come out in the order they were set (Second before First), then sub-keys sorted without
// regard to case (Alpha, beta, zeta), although they were made as zeta, Alpha, beta; without
// --recursive beta's own sub-key is not shown.
TEST_F(PorticoReg, ListShowsValuesThenSubKeysInTheirOrder) {
    for (const char* key : {"R\\zeta", "R\\Alpha", "R\\beta\\deep"})
        ok(tool({"set", key, "x", "sz", "1"}));
    ok(tool({"set", "R", "Second", "binary", "2"}));
    ok(tool({"set", "R", "First", "sz", "tab\there"}));
    Result r = tool({"list", "R"});
    ok(r);
    // A tab in sz data is listed as the escape \x09.
    EXPECT_EQ(r.out, "Second = 2 (binary)\n"
                     "First = \"tab\\x09here\"\n"
                     "Alpha\\\n"
                     "beta\\\n"
                     "zeta\\\n");
}

TEST_F(PorticoReg, FailuresAreOneLineWithExitCodeOne) {
    ok(tool({"set", "K", "v", "sz", "x"}));
    std::string text = dir.file("text.db");
    write_file(text, "not a database\n");
    std::filesystem::create_directory(dir.file("folder"));

    struct Case {
        std::vector<std::string> args;
        // An empty string means the fixture's registry.
        std::string registry; // "" for the test's registry
        std::string message;
    };
    // Besides each message, the cases with none.db, no/dir and text.db are checked afterwards for
    // no side effects on those paths.
    const std::vector<Case> cases = {
        {{}, "", "no command given"},
        {{"frobnicate"}, "", "unknown command \"frobnicate\""},
        {{"get", "K"}, "", "wrong number of arguments for get"},
        {{"list", "K", "--bogus"}, "", "unknown option \"--bogus\""},
        {{"import", "x.ini"}, "", "import wants --under KEY"},
        {{"get", "No\\Such", "v"}, "", "key \"No\\Such\" not found"},
        {{"get", "K", "missing"}, "", "value \"missing\" not found in key \"K\""},
        {{"import", dir.file("missing.ini"), "--under", "X"}, "", "cannot read seed file"},
        {{"import", dir.file("folder"), "--under", "X"}, "", "cannot read seed file"},
        {{"list", ""}, dir.file("none.db"), "does not exist"},
        {{"set", "K", "v", "sz", "x"},
         dir.file("no/dir/r.db"),
         "the directory \"" + dir.file("no/dir") + "\" does not exist"},
        {{"list", ""}, text, "not a registry database"},
        {{"set", "K", "v", "sz", "x"}, text, "not a registry database"},
        {{"set", "K", "v", "sz", "x"}, dir.file("folder"), "it is a directory"},
    };
    for (const auto& c : cases) {
        std::string args;
        for (const auto& a : c.args)
            args += " [" + a + "]";
        SCOPED_TRACE(args);
        std::map<std::string, std::string> env;
        // Only a non-empty path is set here; otherwise tool() adds the fixture's registry itself.
        if (!c.registry.empty()) env["PORTICO_REGISTRY"] = c.registry;
        failed(tool(c.args, env), c.message);
    }
    // A file that is not a registry database is left byte for byte as it was, even by set.
    EXPECT_EQ(read_file(text), "not a database\n");
    // A reading command on a missing registry does not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
    // set does not create the missing parent directories.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(PorticoReg, MalformedSeedFileImportsNothing) {
    struct Case {
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"[Good]\nA=1\n[Good\\Sub]\nB=hex:01,02\n\nthis line is wrong\n", 6},
        {"A=1\n[Good]\n", 1},
        {"[Good]\nA=1\nPort=hex:1,2,3,zz\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string file = dir.file("bad.ini");
        write_file(file, c.text);
        failed(tool({"import", file, "--under", "SOFTWARE\\Bad"}),
               file + ":" + std::to_string(c.line) + ": ");
        // No earlier command in this test made the registry, so any import that creates the file,
        // even an empty one, fails this check.
        EXPECT_FALSE(std::filesystem::exists(registry)); // not even an empty registry was made
    }
}

// A value that cannot be written half-way through an import (here a trigger refuses it, as a full disk
// would) leaves the registry as it was: the sections before it are not written either.
TEST_F(PorticoReg, ImportThatFailsPartWayWritesNothing) {
    // Setting a value first creates the registry and its vals table, which the trigger below
    // needs.
    ok(tool({"set", "SOFTWARE\\Kept", "before", "sz", "x"}));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry.c_str(), &db), SQLITE_OK);
    // The trigger makes SQLite abort any insert into vals of a value named Refused.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON vals WHEN NEW.name = 'Refused' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string file = dir.file("part.ini");
    write_file(file, "[Kept]\nadded=\"new\"\n[New]\nfine=\"yes\"\nRefused=\"no\"\n");
    failed(tool({"import", file, "--under", "SOFTWARE"}), file + ":5: cannot set value \"Refused\"");
    EXPECT_NE(tool({"get", "SOFTWARE\\Kept", "added"}).code, 0) << "the first section was written";
    EXPECT_NE(tool({"list", "SOFTWARE\\New"}).code, 0) << "the second section's key was created";
    // The value set before the failed import is still there.
    EXPECT_EQ(tool({"get", "SOFTWARE\\Kept", "before"}).out, "x\n");
}

TEST_F(PorticoReg, LockedRegistryFailsAndWritesNothing) {
    ok(tool({"set", "K", "before", "sz", "x"}));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry.c_str(), &db), SQLITE_OK);
    // This test process holds an exclusive transaction, so the tool cannot write until it ends.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The short timeout lets the tool give up on the lock after about 200 ms instead of waiting
    // long.
    failed(tool({"set", "K", "v", "sz", "x"}, {{"PORTICO_REGISTRY_TIMEOUT_MS", "200"}}),
           "locked by another process");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // After the lock is released, v is absent, so the refused set wrote nothing.
    failed(tool({"get", "K", "v"}), "not found");
    EXPECT_EQ(tool({"get", "K", "before"}).out, "x\n");
}

TEST_F(PorticoReg, ExportRefusesValuesItCannotWrite) {
    ok(tool({"set", "K", "Fine", "sz", "x"}));
    ok(tool({"set", "K\\Sub", "Two lines", "sz", "a\nb"}));
    // A value with a newline cannot be exported; the whole export of K fails and the message names
    // the sub-key that holds it.
    failed(tool({"export", "K"}), "cannot export value \"Two lines\" in key \"K\\Sub\"");
}

// Every command with -r works on the far machine's registry (through a real sshd; its registry file is
// far.db here), and gives what it gives on a local file.
TEST_F(PorticoReg, RemoteCommandsWorkOnTheFarRegistry) {
    sshtest::SshServer ssh;
    std::string far = dir.file("far.db");
    std::map<std::string, std::string> env = {
        {"PORTICO_REMOTE_SHELL", ssh.remote_shell()},
        {"PORTICO_REMOTE_REGISTRY_COMMAND", "PORTICO_REGISTRY=" + far + " " PORTICO_REG " serve"}};
    // Puts "-r MACHINE" in front of the command and passes the remote environment.
    auto remote = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-r", ssh.machine()});
        return tool(args, env);
    };

    // Reading commands do not create a missing far registry file.
    failed(remote({"get", "SOFTWARE", "x"}),
           "registry file \"" + far + "\" on \"" + ssh.machine() + "\" does not exist");
    EXPECT_FALSE(std::filesystem::exists(far));

    ok(remote({"import", SOURCE_DIR "/data/admin/ARVEL.INI", "--under", "SOFTWARE\\Arvel"}));
    // The local registry gets the same import and the same changes below, so each remote output
    // can be compared with the local one.
    ok(tool({"import", SOURCE_DIR "/data/admin/ARVEL.INI", "--under", "SOFTWARE\\Arvel"}));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"set", "SOFTWARE\\Arvel\\WebServer\\CurrentVersion", "TCP Port", "dword", "8080"},
             {"set", "SOFTWARE\\New", "Name", "sz", "value"},
             {"delete", "SOFTWARE\\Arvel\\WebServer\\CurrentVersion", "ServerAdmin"},
             {"delete", "--tree", "SOFTWARE\\Arvel\\Setdesk"}}) {
        ok(remote(args));
        ok(tool(args));
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"get", "SOFTWARE\\Arvel\\WebServer\\CurrentVersion", "TCP Port"},
             {"list", "SOFTWARE", "--recursive"},
             {"export", "SOFTWARE"}}) {
        // The outputs must not be empty, so that equal outputs are not simply both empty.
        Result there = remote(args), here = tool(args);
        ok(there);
        EXPECT_EQ(there.out, here.out);
        EXPECT_FALSE(there.out.empty());
    }
    failed(remote({"get", "SOFTWARE\\New", "Missing"}),
           "value \"Missing\" not found in key \"SOFTWARE\\New\"");
    failed(remote({"delete", "SOFTWARE"}), "it has sub-keys (use --tree)");

    // A machine that cannot be reached, and names that are no machine names.
    env["PORTICO_REMOTE_REGISTRY_COMMAND"] = "/nonexistent/portico-reg serve";
    failed(remote({"list", "SOFTWARE"}), "Failed to connect to registry on \"" + ssh.machine() +
                                             "\": The RPC server is unavailable. (error 1722)");
    // An argument that looks like an ssh option is refused as a machine name.
    failed(tool({"-r", "-oProxyCommand=sh", "list", "SOFTWARE"}), "is not a machine name");
    failed(tool({"-r"}), "-r wants a MACHINE");
    // serve cannot be combined with -r.
    failed(tool({"-r", "web1", "serve"}), "serve works on this machine's registry");
}

} // namespace
