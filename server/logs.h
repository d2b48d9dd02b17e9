// logs.h -- the access log (common log format), the error log, log cycling and the external logger.
#pragma once

#include <cstdint>

#include "tcb.h"

namespace kestrel {

bool open_access_log(); // TransferLog, appended to; false when it cannot be opened
bool open_error_log();  // ErrorLog, appended to
void close_logs();

void log_access(TCB* tcb);
void log_error(const char* text);
void log_access_failure(const char* reason, const char* path, TCB* tcb);
void cycle_logs(uint32_t mask); // bit 0 access log, bit 1 error log

void load_external_logger();   // once at start-up, after the counter block is mapped
void unload_external_logger(); // at shutdown

} // namespace kestrel
