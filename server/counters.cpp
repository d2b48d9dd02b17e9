// counters.cpp -- the counter block: "wwwctrs.dat" in the server root, mapped shared so that counts
// survive restarts and other programs can read them while the server runs.
//
// Invariants:
//  - counter_block always points at 24 valid slots: the mapped file between map_counters() and
//    unmap_counters(), a process-local block before and after, so a stray count never faults.
//  - The file is at least COUNTER_BLOCK_SIZE bytes long while it is mapped (a shorter file is extended
//    with zeros first: touching a mapped page beyond the end of a file would raise SIGBUS).
//  - Slot 23 changes only under counter_lock.
#include "counters.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "events.h"
#include "failure.h"
#include "serverlog.h"

namespace kestrel {

// The block's slots are little-endian 32-bit values; mapping them as native integers needs a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "the counter block is little-endian");

namespace {

constexpr const char* COUNTER_FILE = "wwwctrs.dat";
constexpr const char* PERFORMANCE_KEY = "System\\CurrentControlSet\\Services\\WebServer\\Performance";
constexpr uint32_t TEMP_SEQUENCE_LIMIT = 0xFFFFFF;

uint32_t local_block[CTR_SLOTS];
std::mutex counter_lock;
int counter_fd = -1;
void* counter_view = nullptr;

uint32_t now_seconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

void store(CounterSlot slot, uint32_t value) {
    std::atomic_ref<uint32_t>(counter_block[slot]).store(value, std::memory_order_relaxed);
}

// The performance monitor extension registers itself under this key; without it the counters are
// still kept, only nobody outside may be looking. A missing key is logged and reported like any missing
// key, but only warns: the start goes on (and nothing is told on standard error).
void check_performance_key() {
    portico::registry::Key root, key;
    if (portico::registry::open_local_machine(root) == portico::registry::ERROR_SUCCESS &&
        portico::registry::open_key(root, PERFORMANCE_KEY, key) == portico::registry::ERROR_SUCCESS)
        return;
    std::string message = std::string("Missing key: ") + PERFORMANCE_KEY;
    server_log("Registry data corrupted. Run setup utility.\n");
    server_log("%s\n", message.c_str());
    report_event(EV_CONFIG_MISSING, {message.c_str()});
    report_event(EV_PERF_KEY_MISSING);
}

// The counter file's trouble in words, for the person at the terminal.
void tell_counter_failure(const char* what, const std::string& path, int error) {
    tell_failure(std::string(what) + " " + path + ": " + std::strerror(error));
}

void close_counter_file() {
    if (counter_fd >= 0) ::close(counter_fd);
    counter_fd = -1;
}

} // namespace

uint32_t* counter_block = local_block;

void map_counters() {
    check_performance_key();

    std::string path = config.server_root;
    if (path.empty() || path.back() != '/') path += '/';
    path += COUNTER_FILE;

    // Create exclusively first, so that we know whether the counts are new.
    bool created = true;
    counter_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (counter_fd < 0 && errno == EEXIST) {
        created = false;
        counter_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (counter_fd < 0) {
        int error = errno;
        server_log("Failed to create persistent counters file. Code=%d\n", error);
        tell_counter_failure("Failed to create persistent counters file", path, error);
        report_event(EV_COUNTER_FILE_FAILED);
        raise_failure();
    }

    // Size the file to hold the block. A file left empty (a crash between creating and sizing it)
    // holds no counts: it is treated as new.
    struct stat st {};
    bool sized = ::fstat(counter_fd, &st) == 0;
    if (sized && st.st_size == 0) created = true;
    if (sized && st.st_size < static_cast<off_t>(COUNTER_BLOCK_SIZE))
        sized = ::ftruncate(counter_fd, COUNTER_BLOCK_SIZE) == 0;
    if (!sized) {
        int error = errno;
        server_log("Could not create mapping object for counters. Code=%d\n", error);
        tell_counter_failure("Could not size the counters file", path, error);
        report_event(EV_COUNTER_MAPPING_FAILED);
        close_counter_file();
        raise_failure();
    }

    void* view = ::mmap(nullptr, COUNTER_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, counter_fd, 0);
    if (view == MAP_FAILED) {
        int error = errno;
        server_log("Failed to map global section for counters. Code=%d\n", error);
        tell_counter_failure("Failed to map the counters file", path, error);
        report_event(EV_COUNTER_VIEW_FAILED);
        close_counter_file();
        raise_failure();
    }
    counter_view = view;
    counter_block = static_cast<uint32_t*>(view);

    if (created) {
        zero_counters();
        report_event(EV_COUNTER_FILE_CREATED);
        store(CTR_TEMP_SEQUENCE, 0);
    }
    store(CTR_LAST_STARTED, now_seconds());
}

void unmap_counters() {
    if (counter_view) {
        // Keep the last counts even if the machine goes down right after the server.
        ::msync(counter_view, COUNTER_BLOCK_SIZE, MS_SYNC);
        for (int i = 0; i < CTR_SLOTS; ++i)
            local_block[i] = counter_block[i];
        counter_block = local_block;
        ::munmap(counter_view, COUNTER_BLOCK_SIZE);
        counter_view = nullptr;
    }
    close_counter_file();
}

void zero_counters() {
    store(CTR_LAST_ZEROED, now_seconds());
    for (int slot = CTR_TOTAL_REQUESTS; slot <= CTR_LOGGED_ERRORS; ++slot)
        store(static_cast<CounterSlot>(slot), 0);
    report_event(EV_COUNTERS_ZEROED);
}

void next_temp_name(char* buffer) {
    uint32_t taken;
    {
        std::lock_guard lock(counter_lock);
        taken = counter_value(CTR_TEMP_SEQUENCE);
        uint32_t next = taken + 1;
        store(CTR_TEMP_SEQUENCE, next > TEMP_SEQUENCE_LIMIT ? 0 : next);
    }
    std::snprintf(buffer, 16, "%xpt", taken);
}

} // namespace kestrel
