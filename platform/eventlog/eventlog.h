// eventlog.h -- the system event log for a named source: syslog(3), facility daemon.
//
// Event IDs carry their severity in their top two bits (01 information, 10 warning, 11 error); an
// entry reads "0x%08X " with the ID, the message for that ID, then the insertion strings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace portico::eventlog {

enum class Severity { information, warning, error };

// The severity the ID's top two bits select: 2 warning, 3 error, anything else information.
Severity severity_of(uint32_t id);

// Registers the source; returns false when it cannot (syslog always can).
bool open_event_source(const char* source);
void close_event_source();
bool event_source_open();

// Writes one entry; does nothing while no source is open.
void write_event(uint32_t id, std::string_view message, std::initializer_list<const char*> strings);

} // namespace portico::eventlog
