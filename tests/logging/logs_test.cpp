// logs_test.cpp -- the access and error logs, their cycling and the external logger, on real files.
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "counters.h"
#include "failure.h"
#include "logs.h"
#include "serverlog.h"
#include "testutil.h"

using namespace logtest;
namespace reg = portico::registry;

namespace {

// Matches a date such as [dd/Mon/yyyy:hh:mm:ss +zzzz] with a four-digit zone offset.
const std::regex log_date_pattern(R"(\[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\])");

// The line with its date replaced by "[D]", after checking the date's form.
std::string without_date(const std::string& line) {
    std::smatch m;
    // Returns the complaint as text instead of failing, so the EXPECT_EQ that follows prints the
    // offending line.
    if (!std::regex_search(line, m, log_date_pattern)) return "no log date in: " + line;
    return m.prefix().str() + "[D]" + m.suffix().str();
}

size_t count_lines(const std::string& text) {
    // Log lines end in "\r\n", so each line counts once here.
    return std::count(text.begin(), text.end(), '\n');
}

struct Transaction {
    const char* client_host;
    const char* remote_identity;
    const char* user_name;
    std::string request_line;
    int status;
    int bytes_sent;
};

// client_host is stored as a pointer and remote_identity has its const cast away. Both must
// outlive the log_access call. user_name and request_line are copied and cut to the TCB's buffer
// sizes.
void fill(TCB* tcb, const Transaction& t) {
    tcb->client_host = t.client_host;
    tcb->remote_identity = const_cast<char*>(t.remote_identity);
    std::snprintf(tcb->user_name, sizeof tcb->user_name, "%s", t.user_name);
    std::snprintf(tcb->request_line, sizeof tcb->request_line, "%s", t.request_line.c_str());
    tcb->status = t.status;
    tcb->bytes_sent = t.bytes_sent;
    // Without log_this set, log_access writes no line, as BytesWrittenCountsLoggedBodiesOnly
    // shows.
    tcb->log_this = 1;
}

class Logs : public ::testing::Test {
  protected:
    // ASSERT inside SetUp skips the test body if a log cannot be opened. root is a member, so it
    // already exists when SetUp runs.
    void SetUp() override {
        ASSERT_TRUE(kestrel::open_access_log());
        ASSERT_TRUE(kestrel::open_error_log());
    }
    ScratchRoot root;
};

TEST_F(Logs, AccessLineInCommonLogFormat) {
    struct Case {
        const char* what;
        Transaction t;
        const char* expected;
    } cases[] = {
        {"document",
         {"client.example", nullptr, "", "GET /a.html HTTP/1.0", 200, 1234},
         "client.example - - [D] \"GET /a.html HTTP/1.0\" 200 1234\r\n"},
        {"HEAD has no body",
         {"10.0.0.1", nullptr, "", "HEAD / HTTP/1.0", 200, -1},
         "10.0.0.1 - - [D] \"HEAD / HTTP/1.0\" 200 -\r\n"},
        {"304 with its short body",
         {"10.0.0.1", nullptr, "", "GET / HTTP/1.0", 304, 0},
         "10.0.0.1 - - [D] \"GET / HTTP/1.0\" 304 0\r\n"},
        {"identity and user",
         {"h", "ident", "alice", "GET /private/ HTTP/1.0", 401, 312},
         "h ident alice [D] \"GET /private/ HTTP/1.0\" 401 312\r\n"},
        {"empty identity", {"h", "", "", "GET / HTTP/1.0", 200, 5}, "h - - [D] \"GET / HTTP/1.0\" 200 5\r\n"},
        {"empty request line", {"h", nullptr, "", "", 400, 180}, "h - - [D] \"\" 400 180\r\n"},
        // A client must not be able to write a second line or fake the fields after the request.
        {"CR LF in request line",
         {"h", nullptr, "", "GET /a\r\nh - - [x] \"GET /b HTTP/1.0\" 200 1", 404, 200},
         "h - - [D] \"GET /a\\x0d\\x0ah - - [x] \\\"GET /b HTTP/1.0\\\" 200 1\" 404 200\r\n"},
        {"LF in user name",
         {"h", nullptr, "bob\nforged", "GET / HTTP/1.0", 200, 1},
         "h - bob\\x0aforged [D] \"GET / HTTP/1.0\" 200 1\r\n"},
        {"quote and backslash",
         {"h", nullptr, "", "GET /a\"b\\c HTTP/1.0", 200, 1},
         "h - - [D] \"GET /a\\\"b\\\\c HTTP/1.0\" 200 1\r\n"},
        {"other controls",
         {"h", nullptr, "", std::string("GET /\x01\x1b[2J\x7f HTTP/1.0"), 200, 1},
         "h - - [D] \"GET /\\x01\\x1b[2J\\x7f HTTP/1.0\" 200 1\r\n"},
        {"8-bit text kept",
         {"h", nullptr, "jos\xc3\xa9", "GET /caf\xc3\xa9 HTTP/1.0", 200, 1},
         "h - jos\xc3\xa9 [D] \"GET /caf\xc3\xa9 HTTP/1.0\" 200 1\r\n"},
    };
    // Truncating the log before each case leaves exactly the one line that case writes.
    for (const Case& c : cases) {
        ::truncate(root.access_log().c_str(), 0);
        auto tcb = make_tcb();
        fill(tcb.get(), c.t);
        kestrel::log_access(tcb.get());
        std::string log = read_file(root.access_log());
        // Checks the cases: a null or empty identity and an empty user both print "-", and
        // bytes_sent -1 prints "-". CR, LF, other controls and 0x7f become \xNN, quote and
        // backslash are escaped with a backslash, and bytes of 0x80 and above pass unchanged.
        EXPECT_EQ(without_date(log), c.expected) << c.what;
        EXPECT_EQ(count_lines(log), 1u) << c.what;
    }
}

TEST_F(Logs, BytesWrittenCountsLoggedBodiesOnly) {
    struct Case {
        int log_this;
        int bytes_sent;
        uint32_t added;
        size_t lines;
    } cases[] = {{1, 1000, 1000, 1}, {1, -1, 0, 1}, {1, 0, 0, 1}, {0, 500, 0, 0}};
    for (const Case& c : cases) {
        ::truncate(root.access_log().c_str(), 0);
        auto tcb = make_tcb();
        fill(tcb.get(), {"h", nullptr, "", "GET / HTTP/1.0", 200, c.bytes_sent});
        tcb->log_this = c.log_this;
        uint32_t before = kestrel::counter_value(kestrel::CTR_BYTES_WRITTEN);
        kestrel::log_access(tcb.get());
        EXPECT_EQ(kestrel::counter_value(kestrel::CTR_BYTES_WRITTEN) - before, c.added) << c.bytes_sent;
        EXPECT_EQ(count_lines(read_file(root.access_log())), c.lines) << c.log_this;
    }
}

TEST_F(Logs, OverlongRequestLineIsCutBeforeItsFields) {
    // Every byte escapes to four, so the escaped request line is four times the buffer.
    auto tcb = make_tcb();
    // 8000 LFs escape to 32000 characters, far more than the buffer holds.
    fill(tcb.get(), {"h", nullptr, "", std::string(8000, '\n'), 400, 77});
    kestrel::log_access(tcb.get());
    std::string log = read_file(root.access_log());
    EXPECT_EQ(count_lines(log), 1u);
    EXPECT_LE(log.size(), 8192u);
    // The line stays within 8192 bytes yet over 8000. It ends in a whole \x0a escape, the closing
    // quote and both fields, so the cut falls inside the request and never splits an escape or
    // loses status and size.
    EXPECT_GT(log.size(), 8000u);
    EXPECT_TRUE(log.ends_with("\\x0a\" 400 77\r\n")) << log.substr(log.size() - 20); // a whole escape
    EXPECT_NE(log.find("\"\\x0a\\x0a"), std::string::npos);
}

TEST_F(Logs, ErrorLinesAreDatedCountedAndOneLineEach) {
    auto tcb = make_tcb();
    tcb->client_host = "bad.example";
    uint32_t before = kestrel::counter_value(kestrel::CTR_LOGGED_ERRORS);

    kestrel::log_error("Something failed");
    // The path carries a newline and a fake date. Escaping keeps it on the same line, so it cannot
    // start a forged entry.
    kestrel::log_access_failure("file does not exist", "/no/such\n[01/Jan/2000:00:00:00 +0000] forged",
                                tcb.get());
    kestrel::log_error(std::string(10000, 'x').c_str());

    EXPECT_EQ(kestrel::counter_value(kestrel::CTR_LOGGED_ERRORS) - before, 3u);
    std::string log = read_file(root.error_log());
    ASSERT_EQ(count_lines(log), 3u);
    // Offsets just past the first and second newlines, which split the log into its three lines.
    size_t first = log.find('\n') + 1, second = log.find('\n', first) + 1;
    EXPECT_EQ(without_date(log.substr(0, first)), "[D] Something failed\r\n");
    EXPECT_EQ(
        without_date(log.substr(first, second - first)),
        "[D] Access to /no/such\\x0a[01/Jan/2000:00:00:00 +0000] forged failed for bad.example, reason: file "
        "does not exist\r\n");
    std::string cut = log.substr(second);
    // The 10000-byte message is cut to at most 4096 bytes but still ends with "\r\n".
    EXPECT_LE(cut.size(), 4096u);
    EXPECT_EQ(cut.substr(cut.size() - 4), "xx\r\n");
}

TEST_F(Logs, ClosedLogsDropLinesSilently) {
    // After closing, both log calls must return without writing anything.
    kestrel::close_logs();
    auto tcb = make_tcb();
    fill(tcb.get(), {"h", nullptr, "", "GET / HTTP/1.0", 200, 1});
    kestrel::log_access(tcb.get());
    kestrel::log_error("lost");
    EXPECT_EQ(read_file(root.access_log()), "");
    EXPECT_EQ(read_file(root.error_log()), "");
}

// Log cycling ------------------------------------------------------------------------------------

std::string generation(const fs::path& log, int n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    return log.parent_path() / (log.stem().string() + "." + number);
}

TEST_F(Logs, CyclingShiftsThirtyGenerations) {
    for (int n = 1; n <= 30; ++n)
        write_file(generation(root.access_log(), n), "generation " + std::to_string(n));
    auto tcb = make_tcb();
    fill(tcb.get(), {"h", nullptr, "", "GET /before HTTP/1.0", 200, 1});
    kestrel::log_access(tcb.get());

    // The 1 cycles only the access log: the error log gets no generation below. The next test
    // passes 3 and both logs are cycled.
    kestrel::cycle_logs(1);

    EXPECT_NE(read_file(generation(root.access_log(), 1)).find("GET /before"), std::string::npos);
    // Each old generation moves up one: .002 now holds the former .001, and so on. The former .030
    // is dropped rather than becoming .031.
    for (int n = 2; n <= 30; ++n)
        EXPECT_EQ(read_file(generation(root.access_log(), n)), "generation " + std::to_string(n - 1)) << n;
    EXPECT_FALSE(fs::exists(generation(root.access_log(), 31)));
    EXPECT_EQ(read_file(root.access_log()), "");

    // The new log is the one written to now; the error log was not touched.
    fill(tcb.get(), {"h", nullptr, "", "GET /after HTTP/1.0", 200, 1});
    kestrel::log_access(tcb.get());
    EXPECT_NE(read_file(root.access_log()).find("GET /after"), std::string::npos);
    EXPECT_FALSE(fs::exists(generation(root.error_log(), 1)));
}

TEST_F(Logs, CyclingSkipsMissingGenerationsAndTakesBothLogs) {
    write_file(generation(root.access_log(), 2), "two");
    kestrel::log_error("old error");
    // Generation 1 is missing: .002 still moves to .003, the current log becomes .001, and no .002
    // is left.
    kestrel::cycle_logs(3);
    EXPECT_EQ(read_file(generation(root.access_log(), 3)), "two");
    EXPECT_TRUE(fs::exists(generation(root.access_log(), 1)));
    EXPECT_FALSE(fs::exists(generation(root.access_log(), 2)));
    EXPECT_NE(read_file(generation(root.error_log(), 1)).find("old error"), std::string::npos);
    EXPECT_TRUE(fs::exists(root.error_log()));
}

TEST_F(Logs, CyclingADeletedLogDoesNothing) {
    write_file(generation(root.access_log(), 1), "one");
    fs::remove(root.access_log());
    // With the current file gone, nothing is renamed and no new log is created.
    kestrel::cycle_logs(1);
    EXPECT_EQ(read_file(generation(root.access_log(), 1)), "one");
    EXPECT_FALSE(fs::exists(generation(root.access_log(), 2)));
    EXPECT_FALSE(fs::exists(root.access_log()));
}

TEST_F(Logs, GenerationsOfALogWithoutDotStayBesideIt) {
    fs::create_directory(root.dir() / "logs.d");
    fs::path log = root.dir() / "logs.d" / "access";
    kestrel::close_logs();
    kestrel::config.access_log_path = log.string();
    ASSERT_TRUE(kestrel::open_access_log());
    kestrel::cycle_logs(1);
    // For a name without a dot, the number is appended directly ("access001") in the log's own
    // directory. It is not derived from the directory's dotted name.
    EXPECT_TRUE(fs::exists(root.dir() / "logs.d" / "access001"));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_FALSE(fs::exists(root.dir() / "logs.001"));
}

TEST_F(Logs, FailedReopenLeavesTheLogClosedAndSaysSo) {
    // Run unprivileged in a child so that a read-only directory and file really refuse the re-open.
    fs::path dir = root.dir() / "locked";
    fs::create_directory(dir);
    // Lets an unprivileged child pass through the scratch directory to reach "locked".
    fs::permissions(root.dir(), fs::perms::others_exec, fs::perm_options::add);
    kestrel::close_logs();
    kestrel::config.access_log_path = (dir / "access.log").string();
    ASSERT_TRUE(kestrel::open_access_log());
    fs::permissions(dir / "access.log",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Runs in a forked child. When run as root, the child drops to uid and gid 65534 so the
    // read-only file and directory really refuse it. If the drop fails, it exits with 3, which
    // fails ExitedWithCode(0).
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
                _exit(3);
            kestrel::cycle_logs(1);
            auto tcb = make_tcb();
            fill(tcb.get(), {"h", nullptr, "", "GET /lost HTTP/1.0", 200, 1});
            kestrel::log_access(tcb.get());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child wrote this to the shared server log file. 13 is the errno for permission denied.
    EXPECT_NE(root.server_log().find("Failed to open new transfer log file " + (dir / "access.log").string() +
                                     ".\n Error code = 13\n"),
              std::string::npos)
        << root.server_log();
    // After the failed reopen, the line logged next does not reach the old file.
    EXPECT_EQ(read_file(dir / "access.log").find("GET /lost"), std::string::npos);
    // Gives the owner back full access to the directory.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
}

// The external logger ----------------------------------------------------------------------------

TEST_F(Logs, ExternalLoggerSuppressesTheLinesItRefuses) {
    reg::set_string(root.logs_key(), "ExtLogDLL", EXTLOGGER_PATH);
    reg::set_string(root.logs_key(), "ExtLogEntry", "count_and_skip");
    kestrel::load_external_logger();
    EXPECT_NE(root.server_log().find(std::string("External logger DLL ") + EXTLOGGER_PATH +
                                     " (count_and_skip) enabled.\n"),
              std::string::npos);

    uint32_t before = kestrel::counter_value(kestrel::CTR_BYTES_WRITTEN);
    // count_and_skip returns call % 2. Calls 1 and 3 return 1 and their lines are written. Calls 2
    // and 4 return 0 and are suppressed.
    for (int i = 1; i <= 4; ++i) {
        auto tcb = make_tcb();
        fill(tcb.get(), {"h", nullptr, "", "GET /" + std::to_string(i) + " HTTP/1.0", 200, 100});
        kestrel::log_access(tcb.get());
    }
    std::string log = read_file(root.access_log());
    EXPECT_EQ(count_lines(log), 2u);
    EXPECT_NE(log.find("GET /1 "), std::string::npos);
    EXPECT_NE(log.find("GET /3 "), std::string::npos);
    // All four transactions add their 100 bytes, including the two suppressed ones.
    EXPECT_EQ(kestrel::counter_value(kestrel::CTR_BYTES_WRITTEN) - before, 400u);

    // RTLD_NOLOAD returns a handle only if the server already loaded the library. The dlclose
    // below drops just the reference taken here.
    void* library = ::dlopen(EXTLOGGER_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto calls = reinterpret_cast<int (*)()>(::dlsym(library, "extlogger_calls"));
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 4);
    ::dlclose(library);
}

TEST_F(Logs, ExternalLoggerSettings) {
    struct Case {
        const char* what;
        const char* library;
        const char* entry;
        bool enabled;        // the enabled line in the server log, lines vetoed
        bool stays_loaded;   // the library is still mapped after the load
        const char* failure; // the configuration failure's message, or null
    } cases[] = {
        {"no logger", "", "", false, false, nullptr},
        {"entry found", EXTLOGGER_PATH, "count_and_skip", true, true, nullptr},
        {"entry empty frees the library", EXTLOGGER_PATH, "", false, false, nullptr},
        {"entry not found keeps the library", EXTLOGGER_PATH, "no_such_entry", false, true, nullptr},
        {"library not found", "/no/such/library.so", "count_and_skip", false, false, nullptr},
        {"ExtLogDLL missing", nullptr, "x", false, false, "Bad or missing data \"ExtLogDLL\" in registry."},
        {"ExtLogEntry missing", "", nullptr, false, false,
         "Bad or missing data \"ExtLogEntry\" in registry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrel::unload_external_logger();
        // Each case starts with the library unmapped, so its static call count starts again at 0.
        ASSERT_EQ(::dlopen(EXTLOGGER_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
        ::truncate(root.access_log().c_str(), 0);
        kestrel::open_server_log((root.dir() / "server.log").c_str(), false);
        // A null value deletes the registry value, and any other value (even empty) is stored.
        for (auto [name, value] : {std::pair{"ExtLogDLL", c.library}, std::pair{"ExtLogEntry", c.entry}}) {
            if (value)
                reg::set_string(root.logs_key(), name, value);
            else
                reg::delete_value(root.logs_key(), name);
        }

        bool failed = false;
        try {
            kestrel::load_external_logger();
        } catch (const kestrel::Failure&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.failure != nullptr);
        if (c.failure) {
            EXPECT_NE(root.server_log().find(std::string(c.failure) + "\n"), std::string::npos);
        }
        EXPECT_EQ(root.server_log().find("enabled.") != std::string::npos, c.enabled) << root.server_log();

        void* library = ::dlopen(EXTLOGGER_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(library != nullptr, c.stays_loaded);
        if (library) ::dlclose(library);

        auto tcb = make_tcb();
        for (int i = 0; i < 2; ++i) {
            fill(tcb.get(), {"h", nullptr, "", "GET / HTTP/1.0", 200, 1});
            kestrel::log_access(tcb.get());
        }
        // With the logger enabled, the first call (1) writes and the second (0) suppresses,
        // leaving one line. Without it, both lines are written.
        EXPECT_EQ(count_lines(read_file(root.access_log())), c.enabled ? 1u : 2u);
    }
}

TEST_F(Logs, ExternalLoggerWrongTypeFails) {
    // A numeric value where a string is expected makes loading fail with the wrong-type message.
    reg::set_number(root.logs_key(), "ExtLogEntry", 1);
    EXPECT_THROW(kestrel::load_external_logger(), kestrel::Failure);
    EXPECT_NE(root.server_log().find("Wrong type of data in registry for \"ExtLogEntry\".\n"),
              std::string::npos);
}

} // namespace
