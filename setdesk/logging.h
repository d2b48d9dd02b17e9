// logging.h -- the Logging page's values: log file names, their directory, reverse lookups and the
// tracing bits, in the Logs sub-key.
#pragma once

#include "registry.h"

#include <cstdint>
#include <string>

namespace setdesk {

using portico::registry::Key;

struct TraceOption {
    const char* label;
    uint32_t bit;
};

// The tracing check boxes and their bits of TraceFlags.
inline constexpr TraceOption trace_options[] = {
    {"Dispatcher Thread", 0x10},   {"Service Threads", 0x20},   {"Back-end Exec (CGI)", 0x40},
    {"Image Maps", 0x80},          {"HTTP Protocol", 0x1000},   {"Network I/O", 0x2000},
    {"Network Buffering", 0x4000}, {"Dump Sent Data", 0x40000}, {"Authentication", 0x100000},
    {"Access Control", 0x200000},
};

struct LoggingModel {
    std::string transfer_log = "access.log"; // TransferLog
    std::string server_log = "server.log";   // ServerLog
    std::string error_log = "error.log";     // ErrorLog
    std::string log_dir = "logs";            // LogDir
    bool dns_rev_lookup = false;             // DNSRevLookup
    uint32_t trace_flags = 0;                // TraceFlags: only the bits of the check boxes count

    // Reads ErrorLog, ServerLog, TransferLog, LogDir, DNSRevLookup, TraceFlags in that order.
    void read(const Key& server_key);
    // DNSRevLookup alone, which the Access Control page may switch on.
    void read_dns(const Key& server_key);
    // Writes them in the same order; TraceFlags as exactly the check boxes' bits.
    void write(const Key& server_key) const;

    bool traced(uint32_t bit) const { return (trace_flags & bit) != 0; }
    void set_traced(uint32_t bit, bool on) { trace_flags = on ? (trace_flags | bit) : (trace_flags & ~bit); }
    void clear_tracing() { trace_flags = 0; }
    // The bits of the ten check boxes.
    static uint32_t trace_mask();
};

} // namespace setdesk
