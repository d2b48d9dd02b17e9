// portico_stats_test.cpp -- portico-stats run as a real process on a server root's counter block.
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "counters.h"
#include "testutil.h"

using namespace logtest;
using namespace kestrel;

namespace {

struct ToolRun {
    int status;
    std::string output; // stdout and stderr
};

ToolRun portico_stats(const std::string& arguments) {
    // Runs through the shell, so "2>&1" merges stderr into the captured output.
    std::string command = std::string(PORTICO_STATS_PATH) + " " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = ::pclose(pipe);
    // -1 when the pipe could not be opened or the tool did not exit normally.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string quoted(const fs::path& path) {
    // Single quotes pass the path to the shell as one word.
    return "'" + path.string() + "'";
}

TEST(PorticoStats, PrintsEverySlotByName) {
    ScratchRoot root;
    std::array<uint32_t, CTR_SLOTS> slots{};
    for (int i = 0; i < CTR_SLOTS; ++i)
        slots[i] = 1000 + i;
    // Above 2^31, so a signed print would show a negative number.
    slots[CTR_BYTES_WRITTEN] = 3000000000u; // past 2^31: shown unsigned
    // 365 × 86400 = 31536000 seconds after the epoch, printed as Fri, 01 Jan 1971.
    slots[CTR_LAST_STARTED] = 365 * 86400;
    // A zero time prints as "never" instead of a date.
    slots[CTR_LAST_ZEROED] = 0;
    // 0xabc is 2748. The next temporary name is that value in hex plus "pt", matching the counters
    // library's naming.
    slots[CTR_TEMP_SEQUENCE] = 0xabc;
    write_file(root.dir() / "wwwctrs.dat",
               std::string(reinterpret_cast<const char*>(slots.data()), sizeof slots));

    ToolRun run = portico_stats(quoted(root.dir()));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {
             " 0 Total requests                  1000\n",
             " 1 Bytes Written             3000000000\n",
             " 9 Special functions               1009\n",
             "14 \"Use cache\" responses           1014\n",
             "17 network I/O errors              1017\n",
             "20 Total logged errors             1020\n",
             "21 server last started         31536000  Fri, 01 Jan 1971 00:00:00 GMT\n",
             "22 counters last zeroed               0  never\n",
             "23 temporary-name sequence         2748  next temporary name abcpt\n",
         })
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\nin:\n" << run.output;
    // One line per slot, plus one more.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), CTR_SLOTS + 1);
}

TEST(PorticoStats, SeesTheCountsOfARunningServer) {
    ScratchRoot root;
    // The tool reads the file while this process still has it mapped and already sees 41 + 1 = 42.
    map_counters();
    count(CTR_GET, 41);
    count(CTR_GET);
    ToolRun run = portico_stats(quoted(root.dir()));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find(" 3 GET requests                      42\n"), std::string::npos) << run.output;
}

TEST(PorticoStats, Failures) {
    ScratchRoot root;
    fs::create_directory(root.dir() / "short");
    // Eight bytes, which the tool rejects even though the server maps a file this short.
    write_file(root.dir() / "short" / "wwwctrs.dat", "12345678");
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "usage: portico-stats SERVER_ROOT"},
        {"a b", 2, "usage: portico-stats SERVER_ROOT"},
        {quoted(root.dir() / "missing"), 1, "wwwctrs.dat: No such file or directory"},
        {quoted(root.dir() / "short"), 1, "wwwctrs.dat holds no counter block"},
    };
    for (const Case& c : cases) {
        ToolRun run = portico_stats(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
    }
}

} // namespace
