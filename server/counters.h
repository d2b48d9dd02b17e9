// counters.h -- the counter block: 24 shared 32-bit slots that count the server's work.
//
// The block is the first 96 bytes of "wwwctrs.dat" in the server root, mapped shared so that the counts
// survive restarts and other programs (portico-stats) read them while the server runs. Slots 0 to 20 are
// bumped by any thread without a lock (relaxed atomic adds: an increment is never torn); slot 23 changes
// only under the counter lock (next_temp_name).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrel {

enum CounterSlot : int {
    CTR_TOTAL_REQUESTS = 0, // a connection thread starts
    CTR_BYTES_WRITTEN = 1,  // body bytes of each logged transaction
    CTR_HEAD = 2,
    CTR_GET = 3,
    CTR_PUT = 4,
    CTR_POST = 5,
    CTR_LINK = 6,
    CTR_UNLINK = 7,
    CTR_DELETE = 8,
    CTR_SPECIAL = 9,        // "/~stats" and each special-function URL
    CTR_INDEX_QUERIES = 10, // a HEAD request with a query
    CTR_IMAGEMAP = 11,
    CTR_DIR_LISTINGS = 12,
    CTR_REDIRECTS = 13,     // each 302 page
    CTR_USE_CACHE = 14,     // each 304 page
    CTR_AUTH_REQUIRED = 15, // each 401 page
    CTR_CGI_EXECS = 16,
    CTR_NETIO_ERRORS = 17, // not shown on the statistics page
    CTR_TOO_BUSY = 18,
    CTR_FAILED = 19, // each 400, 401, 403, 404, 500 and 501 page
    CTR_LOGGED_ERRORS = 20,
    CTR_LAST_STARTED = 21, // seconds since 1970, UTC
    CTR_LAST_ZEROED = 22,
    CTR_TEMP_SEQUENCE = 23, // next number for temporary file names
    CTR_SLOTS = 24,
};

constexpr size_t COUNTER_BLOCK_SIZE = CTR_SLOTS * sizeof(uint32_t); // 96 bytes

// The mapped block; a process-local block until map_counters() has mapped the file.
extern uint32_t* counter_block;

inline void count(CounterSlot slot, uint32_t n = 1) {
    std::atomic_ref<uint32_t>(counter_block[slot]).fetch_add(n, std::memory_order_relaxed);
}

inline uint32_t counter_value(CounterSlot slot) {
    return std::atomic_ref<uint32_t>(counter_block[slot]).load(std::memory_order_relaxed);
}

// Opens (or creates) "wwwctrs.dat" in the server root and maps the block; raises Failure when it cannot.
// A new file is zeroed. Sets "server last started".
void map_counters();
void unmap_counters();

// Sets "counters last zeroed" to now and slots 0 to 20 to 0; slots 21 and 23 keep their values.
void zero_counters();

// Formats the next temporary-name number as "%xpt" into `buffer` (at least 16 bytes), under the
// counter lock; the sequence wraps to 0 after 0xFFFFFF.
void next_temp_name(char* buffer);

} // namespace kestrel
