// counters.cpp -- the counter block (not yet built: a process-local block that does not persist; the
// logging and statistics issue replaces this file).
#include "counters.h"

#include <cstdio>
#include <mutex>

namespace kestrel {

namespace {
uint32_t local_block[CTR_SLOTS];
std::mutex counter_lock;
} // namespace

uint32_t* counter_block = local_block;

void map_counters() {}
void unmap_counters() {}
void zero_counters() {}

void next_temp_name(char* buffer) {
    std::lock_guard lock(counter_lock);
    uint32_t n = counter_block[CTR_TEMP_SEQUENCE]++;
    if (counter_block[CTR_TEMP_SEQUENCE] > 0xFFFFFF) counter_block[CTR_TEMP_SEQUENCE] = 0;
    std::snprintf(buffer, 16, "%xpt", n);
}

} // namespace kestrel
