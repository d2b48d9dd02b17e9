// server_root_test.cpp -- make-server-root.sh lays out a server root whose registry holds every value the
// server reads, with every relative path leading to something that exists.
#include "registry.h"
#include "tool_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace reg = portico::registry;
using tooltest::read_file;
using tooltest::TempDir;

namespace {

// The server's key path below the registry root; the tests read most values relative to it.
const std::string SERVER = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";

// Runs the setup script with bash, passing the root directory, the registry file and the port.
// SOURCE_DIR and PORTICO_REG are string macros supplied at compile time, and PORTICO_REG is also
// handed to the script through the environment. The script's output files land in the test's own
// TempDir.
tooltest::Result make_root(const TempDir& dir, const std::string& root, const std::string& registry,
                           const std::string& port) {
    return tooltest::run({"/bin/bash", SOURCE_DIR "/scripts/make-server-root.sh", root, registry, port},
                         {{"PORTICO_REG", PORTICO_REG}}, dir);
}

// Failures are non-fatal expectations, so a missing key or value records an error and returns an
// empty string instead of stopping the test.
std::string string_value(const reg::Key& root, const std::string& key, const std::string& name) {
    reg::Key k;
    std::string value;
    EXPECT_EQ(reg::open_key(root, key, k), reg::ERROR_SUCCESS) << key;
    EXPECT_EQ(reg::query_string(k, name, value), reg::ERROR_SUCCESS) << key << " " << name;
    return value;
}

// Every value of a key as (name, data) pairs, in order.
std::vector<std::pair<std::string, std::string>> values_of(const reg::Key& root, const std::string& key) {
    reg::Key k;
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_EQ(reg::open_key(root, key, k), reg::ERROR_SUCCESS) << key;
    std::string name, data;
    uint32_t type = 0;
    // Enumeration starts at index 0 and stops at the first status other than success; the type is
    // read but not kept.
    for (uint32_t i = 0; reg::enum_value(k, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
        out.emplace_back(name, data);
    return out;
}

// A path as the server resolves it: absolute as it is, else below `base`.
fs::path resolve(const fs::path& base, const std::string& value) {
    // Only a leading '/' counts as absolute; an empty value resolves to base itself.
    if (!value.empty() && value[0] == '/') return value;
    return base / value;
}

TEST(ServerRoot, SeededRegistryHoldsEveryValueTheServerReads) {
    TempDir dir;
    // The test does not create "state/", so the script's success covers a registry file whose
    // parent directory does not exist yet.
    std::string root_dir = dir.file("site"), registry = dir.file("state/registry.db");
    auto made = make_root(dir, root_dir, registry, "8123");
    ASSERT_EQ(made.code, 0) << made.err;

    reg::Key root;
    ASSERT_EQ(reg::open_registry_file(registry, root), reg::ERROR_SUCCESS);

    // STRING values must have type REG_SZ, NUMBER values must be REG_BINARY of exactly 4 bytes,
    // and KEY names must open as subkeys.
    enum Kind { STRING, NUMBER, KEY };
    struct Required {
        std::string key; // below the server key
        std::vector<std::string> names;
        Kind kind;
    };
    // key is relative to SERVER, and "" means SERVER itself. The "" under TypeMap is that key's
    // unnamed value. KEY names containing backslashes are nested subkeys opened from the row's
    // key.
    const std::vector<Required> required = {
        {"", {"ServerRoot", "TempDir", "ServerAdmin", "ServerName", "LoadLibrary"}, STRING},
        {"", {"TCP Port", "SendTimeout", "RecvTimeout", "MaxConnects", "RevNumber", "ServiceMode"}, NUMBER},
        {"", {"MaxConnectsPerHost"}, NUMBER},
        {"Logs", {"LogDir", "ServerLog", "ErrorLog", "TransferLog", "ExtLogDLL", "ExtLogEntry"}, STRING},
        {"Logs", {"LogKeepCycles", "TraceFlags", "DNSRevLookup"}, NUMBER},
        {"Access\\Basic", {"DefaultRealm"}, STRING},
        {"Authentication", {"ExtAuthDLL", "ExtAuthEntry"}, STRING},
        {"CGI",
         {"ConsExecName", "ConsExecOption", "ConsExecOptionDebug", "ConsInitTemplate", "ConsExecTemplate",
          "ConsQuietCmd", "WinExecTemplate", "ShellExecName", "ShellExecTemplate"},
         STRING},
        {"CGI", {"OldDosShell", "NCSAExtraHeaders"}, NUMBER},
        {"DirIndex",
         {"IconDir", "ReadmeName", "HeadingName", "DescriptionName", "IndexDoc", "DefaultIcon", "BlankIcon",
          "SubDirIcon", "ParDirIcon"},
         STRING},
        {"DirIndex",
         {"EnableIndexing", "FancyIndexing", "IconsAreLinks", "ExtractHTML", "DisplayContentType"},
         NUMBER},
        {"DocMap", {"/"}, STRING},
        {"TypeMap", {""}, STRING},
        {"",
         {"MultiHome\\URLPrefix", "MultiHome\\HostName", "DirIndex\\IconMap", "DirIndex\\Ignore", "RedirMap",
          "ConsExeMap", "WinExeMap", "ShellExeMap", "ImageMaps", "Authentication\\Basic"},
         KEY},
    };
    for (const auto& r : required) {
        std::string key_path = r.key.empty() ? SERVER : SERVER + "\\" + r.key;
        reg::Key key;
        ASSERT_EQ(reg::open_key(root, key_path, key), reg::ERROR_SUCCESS) << key_path;
        for (const auto& name : r.names) {
            SCOPED_TRACE(key_path + " : " + name);
            if (r.kind == KEY) {
                reg::Key sub;
                EXPECT_EQ(reg::open_key(key, name, sub), reg::ERROR_SUCCESS);
                continue;
            }
            uint32_t type = 0;
            std::string data;
            // A fatal assertion: after the first missing value the remaining checks would only add
            // noise.
            ASSERT_EQ(reg::query_value(key, name, type, data), reg::ERROR_SUCCESS);
            if (r.kind == STRING) {
                EXPECT_EQ(type, reg::REG_SZ);
            } else {
                EXPECT_EQ(type, reg::REG_BINARY);
                EXPECT_EQ(data.size(), 4u);
            }
        }
    }

    // Every protected path carries its Order number.
    reg::Key basic;
    ASSERT_EQ(reg::open_key(root, SERVER + "\\Access\\Basic", basic), reg::ERROR_SUCCESS);
    std::string path_name;
    for (uint32_t i = 0; reg::enum_key(basic, i, path_name) == reg::ERROR_SUCCESS; ++i) {
        reg::Key path_key;
        // Starts at 9, not 0, so a failed query cannot pass the range check below by accident.
        uint32_t order = 9;
        ASSERT_EQ(reg::open_key(basic, path_name, path_key), reg::ERROR_SUCCESS);
        EXPECT_EQ(reg::query_number(path_key, "Order", order), reg::ERROR_SUCCESS) << path_name;
        EXPECT_LE(order, 1u) << path_name;
    }

    // The values that belong to this machine.
    fs::path server_root = string_value(root, SERVER, "ServerRoot");
    // Compared as paths, so the registry's spelling must name the same path as the directory
    // passed to the script.
    EXPECT_EQ(server_root, fs::path(root_dir));
    EXPECT_TRUE(fs::is_directory(string_value(root, SERVER, "TempDir")));
    reg::Key server;
    ASSERT_EQ(reg::open_key(root, SERVER, server), reg::ERROR_SUCCESS);
    uint32_t port = 0;
    ASSERT_EQ(reg::query_number(server, "TCP Port", port), reg::ERROR_SUCCESS);
    EXPECT_EQ(port, 8123u);
    EXPECT_EQ(string_value(root, SERVER, "ServerName"), "localhost");
    // A second product's key must also record the same root directory.
    EXPECT_EQ(string_value(root, "SOFTWARE\\Qor\\Sitelens\\CurrentVersion", "ServerRoot"), root_dir);
    // The key where the setup program registers the performance counters; the server looks for it at
    // every start.
    reg::Key performance;
    EXPECT_EQ(reg::open_key(root, "System\\CurrentControlSet\\Services\\WebServer\\Performance", performance),
              reg::ERROR_SUCCESS);

    // Relative paths lead to what the server root holds.
    EXPECT_TRUE(fs::is_directory(resolve(server_root, string_value(root, SERVER + "\\Logs", "LogDir"))));
    // The "/" mapping is resolved against the server root; the other DocMap entries are then
    // resolved against this document root, not the server root.
    fs::path doc_root = resolve(server_root, string_value(root, SERVER + "\\DocMap", "/"));
    EXPECT_TRUE(fs::is_regular_file(doc_root / string_value(root, SERVER + "\\DirIndex", "IndexDoc")));
    for (const char* map : {"\\ShellExeMap", "\\WinExeMap", "\\ConsExeMap"})
        for (const auto& [url, data] : values_of(root, SERVER + map))
            EXPECT_TRUE(fs::is_directory(resolve(server_root, data))) << map << " " << url;
    for (const auto& [url, data] : values_of(root, SERVER + "\\DocMap"))
        if (url != "/") {
            EXPECT_TRUE(fs::is_directory(resolve(doc_root, data))) << url;
        }

    // Every icon that a listing can name is a GIF in the icon directory.
    fs::path icons = resolve(server_root, string_value(root, SERVER + "\\DirIndex", "IconDir"));
    std::vector<std::string> icon_names;
    for (const char* name : {"DefaultIcon", "BlankIcon", "SubDirIcon", "ParDirIcon"})
        icon_names.push_back(string_value(root, SERVER + "\\DirIndex", name));
    // IconMap names must contain a '/', as a content type does; their icons join the fixed icon
    // names checked below.
    for (const auto& [type, icon] : values_of(root, SERVER + "\\DirIndex\\IconMap")) {
        EXPECT_NE(type.find('/'), std::string::npos) << type;
        icon_names.push_back(icon);
    }
    for (const auto& icon : icon_names)
        EXPECT_EQ(read_file((icons / icon).string()).substr(0, 6), "GIF89a") << icon;
    // Image is read without resolve, so it must be a path that opens as it stands.
    EXPECT_EQ(read_file(string_value(root, SERVER + "\\ImageMaps\\portico", "Image")).substr(0, 6), "GIF89a");
}

// Runs the script twice over the same root. The second run must update the port, keep a value the
// user changed, and leave an edited document alone. A non-numeric port must fail with exit code 1.
TEST(ServerRoot, RunningAgainKeepsTheUsersSettings) {
    TempDir dir;
    std::string root_dir = dir.file("site"), registry = dir.file("registry.db");
    ASSERT_EQ(make_root(dir, root_dir, registry, "8123").code, 0);
    {
        reg::Key root, server;
        ASSERT_EQ(reg::open_registry_file(registry, root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::open_key(root, SERVER, server), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(server, "ServerAdmin", "admin@example.org"), reg::ERROR_SUCCESS);
    }
    // Edits a file the script created, to show that a second run does not overwrite it.
    tooltest::write_file(root_dir + "/htdocs/index.html", "edited\n");
    auto again = make_root(dir, root_dir, registry, "8124");
    ASSERT_EQ(again.code, 0) << again.err;

    reg::Key root, server;
    ASSERT_EQ(reg::open_registry_file(registry, root), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::open_key(root, SERVER, server), reg::ERROR_SUCCESS);
    EXPECT_EQ(string_value(root, SERVER, "ServerAdmin"), "admin@example.org");
    uint32_t port = 0;
    ASSERT_EQ(reg::query_number(server, "TCP Port", port), reg::ERROR_SUCCESS);
    EXPECT_EQ(port, 8124u);
    EXPECT_EQ(read_file(root_dir + "/htdocs/index.html"), "edited\n");

    // The error message must quote the rejected port.
    auto bad = make_root(dir, root_dir, registry, "http");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("port \"http\""), std::string::npos) << bad.err;
}

} // namespace
