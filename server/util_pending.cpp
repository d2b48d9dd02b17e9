// util_pending.cpp -- weak stand-ins for the few shared utilities the start-up and the listener use,
// so that kestrel32 links while util.cpp is being written; util.cpp's definitions replace them.
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "config.h"
#include "util.h"

namespace kestrel {

__attribute__((weak)) bool dns_enabled = true;

namespace {
thread_local char date_buffer[64];
char host_name[256];
} // namespace

__attribute__((weak)) const char* http_date(time_t t) {
    static const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm parts{};
    gmtime_r(&t, &parts);
    std::snprintf(date_buffer, sizeof date_buffer, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year % 100, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return date_buffer;
}

__attribute__((weak)) void find_local_host_name() {
    if (gethostname(host_name, sizeof host_name - 1) != 0) std::strcpy(host_name, "localhost (error)");
}

__attribute__((weak)) const char* local_host_name() {
    return host_name;
}

} // namespace kestrel
