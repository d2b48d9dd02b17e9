// eventlog.cpp -- event log entries written through syslog(3).
#include "eventlog.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <syslog.h>

namespace portico::eventlog {

namespace {
std::mutex source_lock;
bool source_open = false;
std::string source_name; // openlog keeps the pointer, so the name must outlive the source
} // namespace

Severity severity_of(uint32_t id) {
    switch (id >> 30) {
    case 2:
        return Severity::warning;
    case 3:
        return Severity::error;
    default:
        return Severity::information;
    }
}

bool open_event_source(const char* source) {
    std::lock_guard lock(source_lock);
    if (source_open) closelog();
    source_name = source;
    openlog(source_name.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    source_open = true;
    return true;
}

void close_event_source() {
    std::lock_guard lock(source_lock);
    if (!source_open) return;
    closelog();
    source_open = false;
}

bool event_source_open() {
    std::lock_guard lock(source_lock);
    return source_open;
}

void write_event(uint32_t id, std::string_view message, std::initializer_list<const char*> strings) {
    std::lock_guard lock(source_lock);
    if (!source_open) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X ", id);
    std::string text = code;
    text += message;
    for (const char* s : strings) {
        text += text.back() == ':' ? " " : ": ";
        text += s ? s : "(null)";
    }
    int priority = LOG_INFO;
    switch (severity_of(id)) {
    case Severity::warning:
        priority = LOG_WARNING;
        break;
    case Severity::error:
        priority = LOG_ERR;
        break;
    case Severity::information:
        break;
    }
    // Insertion strings can hold client text: never let it reach syslog as a format.
    syslog(priority, "%s", text.c_str());
}

} // namespace portico::eventlog
