// logging.cpp -- the Logging page's values.
#include "logging.h"

#include "regops.h"

namespace setdesk {

// ORs the bit of every entry of trace_options; the ten listed bits give 0x3470F0.
uint32_t LoggingModel::trace_mask() {
    uint32_t mask = 0;
    for (const TraceOption& option : trace_options)
        mask |= option.bit;
    return mask;
}

// Every value is required: a missing one raises, leaving the fields read before it already
// changed.
void LoggingModel::read(const Key& server_key) {
    Key key = open_key(server_key, "Logs");
    error_log = read_string(key, "ErrorLog");
    server_log = read_string(key, "ServerLog");
    transfer_log = read_string(key, "TransferLog");
    log_dir = read_string(key, "LogDir");
    dns_rev_lookup = read_number(key, "DNSRevLookup") != 0;
    // All 32 bits are kept as read; only write drops the ones no check box owns.
    trace_flags = read_number(key, "TraceFlags");
}

void LoggingModel::read_dns(const Key& server_key) {
    Key key = open_key(server_key, "Logs");
    dns_rev_lookup = read_number(key, "DNSRevLookup") != 0;
}

void LoggingModel::write(const Key& server_key) const {
    Key key = open_key(server_key, "Logs");
    write_string(key, "ErrorLog", error_log);
    write_string(key, "ServerLog", server_log);
    write_string(key, "TransferLog", transfer_log);
    write_string(key, "LogDir", log_dir);
    write_number(key, "DNSRevLookup", dns_rev_lookup);
    // E.g. a stored 0x11 is written back as 0x10, since 0x1 is no check box's bit.
    write_number(key, "TraceFlags", trace_flags & trace_mask());
}

} // namespace setdesk
