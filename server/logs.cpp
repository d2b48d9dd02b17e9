// logs.cpp -- access and error logs (not yet built: nothing is written; the logging and statistics issue
// replaces this file).
#include "logs.h"

#include "counters.h"

namespace kestrel {

bool open_access_log() {
    return true;
}
bool open_error_log() {
    return true;
}
void close_logs() {}
void log_access(TCB*) {}
void log_error(const char*) {
    count(CTR_LOGGED_ERRORS);
}
void log_access_failure(const char*, const char*, TCB*) {
    count(CTR_LOGGED_ERRORS);
}
void cycle_logs(uint32_t) {}
void load_external_logger() {}
void unload_external_logger() {}

} // namespace kestrel
