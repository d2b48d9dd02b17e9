// config_test.cpp -- loading the configuration from the registry: every required key and value, the
// messages of a failed load, and the tables a load builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "config.h"
#include "failure.h"
#include "harness.h"
#include "registry.h"

using namespace kestrel::test;
namespace reg = portico::registry;

namespace {

// Time-zone values live under their own machine key outside the server's key, so the cases that
// change Bias and DaylightStart name it in full.
const std::string TZ_KEY = "HKLM\\System\\CurrentControlSet\\Control\\TimeZoneInformation";

// One broken configuration per case: change edits a fresh server's registry or files before start.
// Log is relative to the server root, and expected is found as a substring of that file.
struct FailureCase {
    const char* name;
    std::function<void(TestServer&)> change;
    const char* log;       // the file that receives the message
    std::string expected;  // the message, with its line end; "@" stands for the server root
    std::string told = {}; // on standard error after "registry FILE: ", when not the message's last line
};

std::string with_root(std::string text, const TestServer& server) {
    // Each "@" becomes the root path, because the messages name directories inside a temporary
    // root that changes from run to run.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
        text.replace(at, 1, server.root().string());
    return text;
}

// The line a desktop program tells on standard error for a failure whose log message is `message`:
// its last line, naming the registry.
std::string told_line(const std::string& message, const TestServer& server) {
    // end skips trailing newlines, and start follows the newline before the last line, or is 0.
    // For "Registry data corrupted. Run setup utility.\nMissing key: K\n" only "Missing key: K" is
    // told. For "Wrong type ... \"MaxConnects\".\n\n" the whole first line is told.
    size_t end = message.find_last_not_of('\n');
    size_t start = message.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return "kestrel32: registry " + server.registry_file() + ": " + message.substr(start, end + 1 - start) +
           "\n";
}

} // namespace

// Each broken configuration ends the start with its own message and a non-zero exit status; before the
// server log is open the message lands in abort.log. The desktop program also tells it, and only it,
// on standard error, naming the registry.
TEST(ConfigurationFailure, EachMissingOrWrongItemStopsTheStart) {
    // Cases run in load order: failures before the server log opens, including the failure to open
    // it, write to abort.log, and later ones write to logs/server.log.
    const FailureCase cases[] = {
        {"server key missing", [](TestServer& s) { s.delete_key("HKLM\\SOFTWARE\\Arvel\\WebServer"); },
         "abort.log",
         "Registry data corrupted. Run setup utility.\nMissing key: "
         "SOFTWARE\\Arvel\\WebServer\\CurrentVersion\n"},
        {"DaylightStart missing", [](TestServer& s) { s.set_number(TZ_KEY, "Bias", 0); }, "abort.log",
         "Missing registry data for \"DaylightStart\".\n"},
        {"string missing", [](TestServer& s) { s.delete_value("", "ServerAdmin"); }, "abort.log",
         "Bad or missing data \"ServerAdmin\" in registry.\n"},
        {"string longer than a path",
         [](TestServer& s) { s.set_string("", "ServerAdmin", std::string(1024, 'a')); }, "abort.log",
         "Bad or missing data \"ServerAdmin\" in registry.\n"},
        {"string of wrong type", [](TestServer& s) { s.set_number("", "ServerName", 1); }, "abort.log",
         "Wrong type of data in registry for \"ServerName\".\n"},
        {"number missing", [](TestServer& s) { s.delete_value("", "TCP Port"); }, "abort.log",
         "Missing registry data for \"TCP Port\".\n"},
        {"number of wrong type", [](TestServer& s) { s.set_string("", "MaxConnects", "10"); }, "abort.log",
         "Wrong type of registry data for \"MaxConnects\".\n\n"},
        {"server root missing", [](TestServer& s) { s.set_string("", "ServerRoot", "/no/such/root/"); },
         "abort.log", "Server root directory \"/no/such/root\" does not exist.\n\n"},
        {"temporary directory missing",
         [](TestServer& s) { s.set_string("", "TempDir", s.root().string() + "\\gone"); }, "abort.log",
         "Temporary directory \"@/gone\" does not exist.\n\n"},
        {"Logs key missing", [](TestServer& s) { s.delete_key("Logs"); }, "abort.log",
         "Registry data corrupted. Run setup utility.\nMissing key: "
         "SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\Logs\n"},
        {"log directory missing", [](TestServer& s) { s.set_string("Logs", "LogDir", "nologs"); },
         "abort.log", "Logfile directory \"@/nologs\" does not exist.\n\n"},
        {"server log cannot be opened",
         [](TestServer& s) { s.set_string("Logs", "ServerLog", "none/server.log"); }, "abort.log",
         "Failed to open the server log \"@/logs/none/server.log\". There is no way to continue.\n"},
        {"log number missing", [](TestServer& s) { s.delete_value("Logs", "LogKeepCycles"); },
         "logs/server.log", "Missing registry data for \"LogKeepCycles\".\n"},
        {"CGI string missing", [](TestServer& s) { s.delete_value("CGI", "ShellExecTemplate"); },
         "logs/server.log", "Bad or missing data \"ShellExecTemplate\" in registry.\n"},
        {"CGI number missing", [](TestServer& s) { s.delete_value("CGI", "NCSAExtraHeaders"); },
         "logs/server.log", "Missing registry data for \"NCSAExtraHeaders\".\n"},
        {"MultiHome list missing", [](TestServer& s) { s.delete_key("MultiHome\\HostName"); },
         "logs/server.log", "Missing key: SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\MultiHome\\HostName\n"},
        {"icon directory missing", [](TestServer& s) { s.set_string("DirIndex", "IconDir", "/no/icons"); },
         "logs/server.log", "Icon directory \"/no/icons\" does not exist.\n\n"},
        {"DirIndex number missing", [](TestServer& s) { s.delete_value("DirIndex", "DisplayContentType"); },
         "logs/server.log", "Missing registry data for \"DisplayContentType\".\n"},
        {"document root missing", [](TestServer& s) { s.set_string("DocMap", "/", "nodocs"); },
         "logs/server.log", "Document root directory \"@/nodocs\" does not exist.\n\n"},
        {"document root value missing", [](TestServer& s) { s.delete_value("DocMap", "/"); },
         "logs/server.log", "Bad or missing data \"/\" in registry.\n"},
        {"RedirMap missing", [](TestServer& s) { s.delete_key("RedirMap"); }, "logs/server.log",
         "Missing key: SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\RedirMap\n"},
        {"CGI map missing", [](TestServer& s) { s.delete_key("ShellExeMap"); }, "logs/server.log",
         "Missing key: SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\ShellExeMap\n"},
        {"default content type missing", [](TestServer& s) { s.delete_value("TypeMap", ""); },
         "logs/server.log", "Bad or missing data \"\" in registry.\n"},
        {"counter file unusable",
         [](TestServer& s) { std::filesystem::create_directory(s.root() / "wwwctrs.dat"); },
         "logs/server.log", "Failed to create persistent counters file. Code=21\n",
         "Failed to create persistent counters file @/wwwctrs.dat: Is a directory"},
        {"access log cannot be opened",
         [](TestServer& s) { s.set_string("Logs", "TransferLog", "none/access.log"); }, "logs/server.log",
         "Failed to open transfer log file @/logs/none/access.log.\n Error code = 2\n",
         "Failed to open transfer log file @/logs/none/access.log: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new TestServer per case keeps one registry change from leaking into the next case.
        TestServer server;
        c.change(server);
        EXPECT_FALSE(server.start());
        // start alone does not reveal the exit status, so the test waits up to ten seconds for the
        // process to end and requires a status that is both present and non-zero.
        auto status = server.wait_exit(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        std::string log = server.read_file(c.log);
        EXPECT_NE(log.find(with_root(c.expected, server)), std::string::npos) << c.log << ":\n" << log;
        // Standard error must hold exactly one line. By default it is the message's last line; the
        // counter and access-log cases supply told because there the log gives a numeric code but
        // standard error gives the system's error text.
        EXPECT_EQ(server.output(), c.told.empty() ? told_line(with_root(c.expected, server), server)
                                                  : "kestrel32: registry " + server.registry_file() + ": " +
                                                        with_root(c.told, server) + "\n");
    }
}

// The tables a load builds, read in-process from a real registry file.
class ConfigurationLoad : public ::testing::Test {
  protected:
    // The test server's registry file is named in PORTICO_REGISTRY, so load_configuration in this
    // same process reads it. The server member is built before SetUp runs.
    void SetUp() override { setenv("PORTICO_REGISTRY", server.registry_file().c_str(), 1); }
    void TearDown() override {
        // Unloading empties the global config, so the next test starts from nothing before the
        // variable is removed.
        kestrel::unload_configuration();
        unsetenv("PORTICO_REGISTRY");
    }
    // The server log is printed when loading throws. A fatal assertion here leaves only load, not
    // the test that called it.
    void load() { ASSERT_NO_THROW(kestrel::load_configuration()) << server.server_log(); }
    // A linear search returns the first alias with this URL, or null. The pointer points into
    // config.aliases and is valid only until the next unload.
    const kestrel::Alias* alias(std::string_view url) {
        for (const auto& a : kestrel::config.aliases)
            if (a.url == url) return &a;
        return nullptr;
    }

    TestServer server;
};

TEST_F(ConfigurationLoad, ScalarsPathsAndTimeZone) {
    const std::string root = server.root().string();
    // Only the low 16 bits of the stored value become the port: 0x12345 gives 0x2345.
    server.set_number("", "TCP Port", 0x12345, reg::REG_BINARY); // the low 16 bits
    server.set_number("", "SendTimeout", 7);
    // The trailing "/" on ServerRoot is dropped, and the backslash in LogDir becomes "/". The log,
    // document and icon paths are then built under the root.
    server.set_string("", "ServerRoot", root + "/");
    server.set_string("Logs", "LogDir", root + "\\logs");
    // A Bias of 300 minutes becomes "+05:00" in TZ. Together with this DaylightStart, the TZ value
    // also gains the daylight name YYY.
    server.set_number(TZ_KEY, "Bias", 300);
    server.set_value(TZ_KEY, "DaylightStart", reg::REG_BINARY,
                     std::string("\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    load();
    const auto& c = kestrel::config;
    EXPECT_EQ(c.port, 0x2345);
    EXPECT_EQ(c.send_timeout_ms, 7000u);
    EXPECT_EQ(c.server_root, root);
    EXPECT_EQ(c.log_dir, root + "/logs");
    EXPECT_EQ(c.server_log_path, root + "/logs/server.log");
    EXPECT_EQ(c.access_log_path, root + "/logs/access.log");
    EXPECT_EQ(c.document_root, root + "/htdocs");
    EXPECT_EQ(c.icon_dir, root + "/icons");
    EXPECT_STREQ(std::getenv("TZ"), "XXX+05:00YYY");

    // The global config is unloaded before the registry is edited again, because load fills that
    // shared state.
    kestrel::unload_configuration();
    // A negative bias of 90 minutes gives "-01:30" with no daylight name.
    server.set_number(TZ_KEY, "Bias", static_cast<uint32_t>(-90));
    server.set_value(TZ_KEY, "DaylightStart", reg::REG_BINARY, std::string(16, '\0'));
    load();
    EXPECT_STREQ(std::getenv("TZ"), "XXX-01:30");
}

TEST_F(ConfigurationLoad, AliasesRedirectsAndTheirOrder) {
    const std::string root = server.root().string();
    // A relative DocMap value is placed under the document root, so "manual" becomes
    // htdocs/manual. An absolute one has its dot segments and trailing slash removed, and "/abs/"
    // is listed as "/abs".
    server.set_string("DocMap", "/docs", "manual");
    server.set_string("DocMap", "/abs/", "/srv/www/./abs/../other/");
    server.set_string("RedirMap", "/old", "http://example.org/new");
    server.set_string("RedirMap", "/gone/", "/here/");
    load();
    const auto& c = kestrel::config;
    ASSERT_NE(alias("/~icons"), nullptr);
    EXPECT_EQ(alias("/~icons")->path, root + "/icons");
    ASSERT_NE(alias("/docs"), nullptr);
    EXPECT_EQ(alias("/docs")->path, root + "/htdocs/manual");
    ASSERT_NE(alias("/abs"), nullptr);
    EXPECT_EQ(alias("/abs")->path, "/srv/www/other");
    // The three CGI aliases come from the test server's default registry, each tagged with the
    // kind of its map.
    ASSERT_NE(alias("/cgi-win"), nullptr);
    EXPECT_EQ(alias("/cgi-win")->path, root + "/cgi-win");
    EXPECT_EQ(alias("/cgi-win")->kind, kestrel::MAP_WINDOWS_CGI);
    EXPECT_EQ(alias("/cgi-dos")->kind, kestrel::MAP_CONSOLE_CGI);
    EXPECT_EQ(alias("/cgi-bin")->kind, kestrel::MAP_SHELL_CGI);
    // Icon alias first, then DocMap, then the CGI maps, each in registry order.
    std::vector<std::string> urls;
    for (const auto& a : c.aliases)
        urls.push_back(a.url);
    EXPECT_EQ(urls,
              (std::vector<std::string>{"/~icons", "/docs", "/abs", "/cgi-dos", "/cgi-win", "/cgi-bin"}));
    ASSERT_EQ(c.redirects.size(), 2u);
    EXPECT_EQ(c.redirects[0].url, "/old");
    EXPECT_EQ(c.redirects[1].url, "/gone/"); // redirects keep their names as they are
    EXPECT_EQ(c.redirects[1].target, "/here/");
}

TEST_F(ConfigurationLoad, MultiHomePrefixesGiveOneIconAliasEach) {
    // Two addresses share the prefix "/a". The list keeps all three entries, but an icon alias is
    // made once per distinct prefix and the bare "/~icons" is left out.
    server.set_string("MultiHome\\URLPrefix", "10.0.0.1", "/a");
    server.set_string("MultiHome\\URLPrefix", "10.0.0.2", "/a");
    server.set_string("MultiHome\\URLPrefix", "10.0.0.3", "/b");
    server.set_string("MultiHome\\HostName", "10.0.0.1", "one.example");
    load();
    const auto& c = kestrel::config;
    ASSERT_EQ(c.url_prefixes.size(), 3u);
    EXPECT_EQ(c.url_prefixes.front().address, "10.0.0.3"); // newest at the head
    EXPECT_EQ(c.host_names.front().value, "one.example");
    EXPECT_EQ(alias("/~icons"), nullptr);
    EXPECT_NE(alias("/a/~icons"), nullptr);
    EXPECT_NE(alias("/b/~icons"), nullptr);
    int icon_aliases = 0;
    for (const auto& a : c.aliases)
        icon_aliases += a.url.find("/~icons") != std::string::npos;
    EXPECT_EQ(icon_aliases, 2);
}

// Extensions lose their leading dot and keep their case. Each goes to the bucket of its first
// letter, regardless of case: 'h' - 'a' = 7. Entries that do not start with a letter, such as ""
// and "7z", go to bucket 26, and each bucket is kept in byte order.
TEST_F(ConfigurationLoad, ContentTypesInSortedBuckets) {
    server.delete_key("TypeMap");
    server.set_string("TypeMap", "", "application/octet-stream");
    server.set_string("TypeMap", "html", "text/html");
    server.set_string("TypeMap", ".HTML", "text/x-upper");
    server.set_string("TypeMap", ".htm", "text/html");
    server.set_string("TypeMap", ".7z", "application/x-7z");
    load();
    const auto& c = kestrel::config;
    EXPECT_EQ(c.default_type, "application/octet-stream");
    std::vector<std::string> h;
    for (const auto& e : c.type_map[7])
        h.push_back(e.extension);
    EXPECT_EQ(h, (std::vector<std::string>{"HTML", "htm", "html"}));
    std::vector<std::string> other;
    for (const auto& e : c.type_map[26])
        other.push_back(e.extension);
    EXPECT_EQ(other, (std::vector<std::string>{"", "7z"}));
}

TEST_F(ConfigurationLoad, TooManyAliasesAreRefused) {
    // 520 DocMap entries, together with the default aliases, pass the alias table's limit. The
    // load raises Failure and writes the message to the server log.
    for (int i = 0; i < 520; ++i)
        server.set_string("DocMap", "/d" + std::to_string(i), "sub");
    EXPECT_THROW(kestrel::load_configuration(), kestrel::Failure);
    EXPECT_NE(server.server_log().find("Exceeded alias table maximum.\n"), std::string::npos);
}

TEST_F(ConfigurationLoad, ReloadAppendsTheBanner) {
    const char* banner =
        "\n============================\nServer Configuration Updated\n============================\n\n";
    load();
    // count_of counts occurrences of the banner in the text, so the check does not depend on how
    // many times earlier runs wrote it.
    int before = count_of(server.server_log(), banner);
    kestrel::unload_configuration();
    EXPECT_TRUE(kestrel::config.aliases.empty());
    EXPECT_TRUE(kestrel::config.server_root.empty());
    // The second load appends to the same server log instead of truncating it: the banner appears
    // once more and the first startup line is still there.
    load();
    std::string log = server.server_log();
    EXPECT_EQ(count_of(log, banner), before + 1);
    EXPECT_NE(log.find("Server startup: Portico/1.0g\n"), std::string::npos) << "a re-load appends";
}
