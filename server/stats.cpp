// stats.cpp -- the statistics page "/~stats" and the POST-only control URLs that ask the main thread to
// cycle the logs or zero the counters.
#include "stats.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "access/access.h"
#include "config.h"
#include "control.h"
#include "counters.h"
#include "netio.h"
#include "response.h"
#include "util.h"

namespace kestrel {

namespace {

struct StatisticsLine {
    const char* format; // one unsigned 32-bit value
    CounterSlot slot;
};

// Slots print unsigned: they are 32-bit counts, and "Bytes Written" passes 2^31 on any busy server.
constexpr StatisticsLine statistics_lines[] = {
    {"Total requests:           %u\n", CTR_TOTAL_REQUESTS},
    {"Bytes Written:            %u\n", CTR_BYTES_WRITTEN},
    {"HEAD requests:            %u\n", CTR_HEAD},
    {"GET requests:             %u\n", CTR_GET},
    {"PUT requests:             %u\n", CTR_PUT},
    {"POST requests:            %u\n", CTR_POST},
    {"LINK requests:            %u\n", CTR_LINK},
    {"UNLINK requests:          %u\n", CTR_UNLINK},
    {"DELETE requests:          %u\n", CTR_DELETE},
    {"Index queries:            %u\n", CTR_INDEX_QUERIES},
    {"Imagemap queries:         %u\n", CTR_IMAGEMAP},
    {"Directory listings:       %u\n", CTR_DIR_LISTINGS},
    {"External (CGI) execs:     %u\n", CTR_CGI_EXECS},
    {"Special functions:        %u\n\n", CTR_SPECIAL},
    {"Redirection responses:    %u\n", CTR_REDIRECTS},
    {"\"Use cache\" responses:    %u\n", CTR_USE_CACHE},
    {"\"Too Busy\" responses:     %u\n", CTR_TOO_BUSY},
    {"\"Auth. Req'd\" responses:  %u\n\n", CTR_AUTH_REQUIRED},
    {"Total failed requests:    %u\n", CTR_FAILED},
    {"Total logged errors:      %u\n", CTR_LOGGED_ERRORS},
};

struct SpecialFunction {
    const char* path;
    ControlMessage message;
    uintptr_t mask; // CTL_CYCLE_LOGS: bit 0 access log, bit 1 error log
    const char* text;
};

constexpr SpecialFunction special_functions[] = {
    {"/~cycle-acc", CTL_CYCLE_LOGS, 1, "Access log cycle request has been queued"},
    {"/~cycle-err", CTL_CYCLE_LOGS, 2, "Error log cycle request has been queued"},
    {"/~cycle-both", CTL_CYCLE_LOGS, 3, "Access and Error log cycle requests have been queued"},
    {"/~zero-ctrs", CTL_ZERO_STATS, 0, "Statics counter reset request has been queued"},
};

} // namespace

// The page is written whole even for HEAD and simple requests: it is a report, not a document.
void send_statistics(TCB* tcb) {
    const char* server_name = tcb->server_name ? tcb->server_name : config.server_name.c_str();
    const char* admin = config.server_admin.c_str();
    // The logged count is the whole reply, header included; "nothing sent yet" counts from zero.
    if (tcb->bytes_sent < 0) tcb->bytes_sent = 0;

    nputs("HTTP/1.0 200 OK\r\nDate: ", tcb);
    nputs(http_date(std::time(nullptr)), tcb);
    nputs("\r\nServer: ", tcb);
    nputs(SERVER_SOFTWARE, tcb);
    nputs("\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>Server Statistics for ", tcb);
    nputs(server_name, tcb);
    nputs("</TITLE></HEAD>\n<BODY><H1>Server Statistics for ", tcb);
    nputs(server_name, tcb);
    nputs("</H1>\n<HR>\n<PRE>\n", tcb);

    nputs("Server version is ", tcb);
    nputs(SERVER_SOFTWARE, tcb);
    nputs("\nServer last started at ", tcb);
    nputs(http_date(static_cast<time_t>(counter_value(CTR_LAST_STARTED))), tcb);
    nputs("\nCounters last zeroed at ", tcb);
    nputs(http_date(static_cast<time_t>(counter_value(CTR_LAST_ZEROED))), tcb);
    nputs("\n\n", tcb);

    char line[64];
    for (const StatisticsLine& s : statistics_lines) {
        std::snprintf(line, sizeof line, s.format, counter_value(s.slot));
        nputs(line, tcb);
    }

    nputs("<HR><A HREF=\"mailto:", tcb);
    nputs(admin, tcb);
    nputs("\"><ADDRESS>", tcb);
    nputs(admin, tcb);
    nputs("</ADDRESS></A></BODY></HTML>\n", tcb);

    nflush(tcb);
    tcb->status = 200;
    tcb->log_this = 1;
}

// The work itself is the main thread's: it runs once no connection is active, so never before this
// connection has ended.
void special_function(const char* path, TCB* tcb) {
    for (const SpecialFunction& f : special_functions) {
        if (std::strcmp(path, f.path) != 0) continue;
        check_special_access(path, tcb);
        count(CTR_SPECIAL);
        tcb->log_this = 1;
        post_control_message(f.message, f.mask);
        send_error(204, f.text, tcb);
    }
}

} // namespace kestrel
