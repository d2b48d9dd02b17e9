// counters_test.cpp -- the counter block in "wwwctrs.dat": creation, persistence, zeroing and the
// temporary-name sequence, on real files.
#include <array>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "counters.h"
#include "failure.h"
#include "testutil.h"

using namespace logtest;
using namespace kestrel;
namespace reg = portico::registry;

namespace {

// The block as another process sees it: read from the file, not through our mapping.
std::array<uint32_t, CTR_SLOTS> slots_on_disk(const fs::path& file) {
    // Zero-initialised, so slots past the end of a short file read as 0.
    std::array<uint32_t, CTR_SLOTS> slots{};
    std::string bytes = read_file(file);
    // Copies at most one block. A shorter file fills only its leading slots, and a longer one is
    // cut to the block.
    std::memcpy(slots.data(), bytes.data(), std::min(bytes.size(), sizeof slots));
    return slots;
}

class Counters : public ::testing::Test {
  protected:
    // The tests expect map_counters to put wwwctrs.dat directly in root.dir().
    fs::path file() const { return root.dir() / "wwwctrs.dat"; }
    ScratchRoot root;
};

TEST_F(Counters, FirstStartCreatesAZeroedBlock) {
    // Taken before mapping, so both timestamps written during the mapping must be at least this
    // value.
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    map_counters();
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::file_size(file()), COUNTER_BLOCK_SIZE);
    auto slots = slots_on_disk(file());
    // The slots from CTR_TOTAL_REQUESTS to CTR_LOGGED_ERRORS are the counts. The slots after them
    // are checked one by one below.
    for (int i = CTR_TOTAL_REQUESTS; i <= CTR_LOGGED_ERRORS; ++i)
        EXPECT_EQ(slots[i], 0u) << i;
    EXPECT_GE(slots[CTR_LAST_STARTED], now);
    EXPECT_GE(slots[CTR_LAST_ZEROED], now);
    EXPECT_EQ(slots[CTR_TEMP_SEQUENCE], 0u);
}

TEST_F(Counters, CountsAreSharedThroughTheFileAndSurviveARestart) {
    map_counters();
    count(CTR_GET, 3);
    count(CTR_BYTES_WRITTEN, 5000);
    // Read from the file, not the mapping, so this shows that counts reach the file while the
    // block is still mapped.
    EXPECT_EQ(slots_on_disk(file())[CTR_GET], 3u); // visible to readers while we run
    // A marker value: after the restart, last-started must be rewritten (greater than 1) while
    // last-zeroed keeps its old value.
    counter_block[CTR_LAST_STARTED] = 1;
    uint32_t zeroed = counter_value(CTR_LAST_ZEROED);
    unmap_counters();

    map_counters();
    EXPECT_EQ(counter_value(CTR_GET), 3u);
    EXPECT_EQ(counter_value(CTR_BYTES_WRITTEN), 5000u);
    EXPECT_EQ(counter_value(CTR_LAST_ZEROED), zeroed);
    EXPECT_GT(counter_value(CTR_LAST_STARTED), 1u);
}

TEST_F(Counters, ExistingFileKeepsItsCountsEvenWhenShort) {
    // A block written by an earlier run, and one cut short: neither is zeroed, and mapping the short
    // one must not fault when the slots past its end are touched.
    std::array<uint32_t, CTR_SLOTS> old{};
    for (int i = 0; i < CTR_SLOTS; ++i)
        old[i] = 100 + i;
    // Tries the full block, then 8 bytes. Slot i holds 100+i. With 8 bytes only slots 0 and 1
    // (100, 101) survive, so TEMP_SEQUENCE reads 0 instead of 123, and LOGGED_ERRORS goes 0 to 1
    // instead of 120 to 121.
    for (size_t size : {sizeof old, size_t{8}}) {
        write_file(file(), std::string(reinterpret_cast<const char*>(old.data()), size));
        map_counters();
        EXPECT_EQ(counter_value(CTR_TOTAL_REQUESTS), 100u) << size;
        EXPECT_EQ(counter_value(CTR_BYTES_WRITTEN), 101u) << size;
        EXPECT_EQ(counter_value(CTR_TEMP_SEQUENCE), size == sizeof old ? 123u : 0u) << size;
        count(CTR_LOGGED_ERRORS);
        EXPECT_EQ(counter_value(CTR_LOGGED_ERRORS), size == sizeof old ? 121u : 1u) << size;
        unmap_counters();
        // Even the 8-byte file ends at COUNTER_BLOCK_SIZE once it has been mapped.
        EXPECT_EQ(fs::file_size(file()), COUNTER_BLOCK_SIZE);
    }
}

TEST_F(Counters, ZeroingKeepsStartTimeAndTemporaryNames) {
    map_counters();
    // Every slot set to 7, so any slot that zeroing keeps still shows 7 and any it clears shows 0.
    for (int i = 0; i < CTR_SLOTS; ++i)
        counter_block[i] = 7;
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    zero_counters();
    for (int i = CTR_TOTAL_REQUESTS; i <= CTR_LOGGED_ERRORS; ++i)
        EXPECT_EQ(counter_value(CounterSlot(i)), 0u) << i;
    EXPECT_EQ(counter_value(CTR_LAST_STARTED), 7u);
    EXPECT_GE(counter_value(CTR_LAST_ZEROED), now);
    EXPECT_EQ(counter_value(CTR_TEMP_SEQUENCE), 7u);
}

TEST_F(Counters, TemporaryNamesWrapAfterFFFFFF) {
    map_counters();
    // Names are the sequence in lowercase hex followed by "pt". Starting at fffffe, the four calls
    // give fffffe, ffffff, 0, 1, and the block then holds 2, the next value to hand out.
    counter_block[CTR_TEMP_SEQUENCE] = 0xFFFFFE;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        char name[16];
        next_temp_name(name);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"fffffept", "ffffffpt", "0pt", "1pt"}));
    EXPECT_EQ(slots_on_disk(file())[CTR_TEMP_SEQUENCE], 2u);
}

TEST_F(Counters, ConcurrentTemporaryNamesAreUnique) {
    map_counters();
    // 8 × 2000 = 16000 names. The set size shows no name was handed out twice, and the fresh
    // block's sequence ends at exactly 16000.
    constexpr int threads = 8, each = 2000;
    std::vector<std::vector<std::string>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&taken, t] {
            for (int i = 0; i < each; ++i) {
                char name[16];
                next_temp_name(name);
                taken[t].push_back(name);
            }
        });
    for (auto& w : workers)
        w.join();
    std::set<std::string> unique;
    for (auto& names : taken)
        unique.insert(names.begin(), names.end());
    EXPECT_EQ(unique.size(), size_t{threads * each});
    EXPECT_EQ(counter_value(CTR_TEMP_SEQUENCE), uint32_t{threads * each});
}

TEST_F(Counters, UnusableFileStopsTheStart) {
    // A server root that does not exist makes creation fail. Code=2 is the errno for a missing
    // path.
    config.server_root = (root.dir() / "no-such-dir").string();
    EXPECT_THROW(map_counters(), Failure);
    EXPECT_NE(root.server_log().find("Failed to create persistent counters file. Code=2\n"),
              std::string::npos)
        << root.server_log();
    // After the failed mapping, counting still works instead of faulting.
    count(CTR_GET); // the process-local block still takes counts
}

TEST_F(Counters, MissingPerformanceKeyOnlyWarns) {
    // Without the Performance key, the server only logs a warning and still creates the counter
    // file.
    reg::delete_key(root.root_key(), "System\\CurrentControlSet\\Services\\WebServer\\Performance");
    map_counters();
    EXPECT_NE(
        root.server_log().find("Registry data corrupted. Run setup utility.\n"
                               "Missing key: System\\CurrentControlSet\\Services\\WebServer\\Performance\n"),
        std::string::npos)
        << root.server_log();
    EXPECT_TRUE(fs::exists(file()));
}

} // namespace
