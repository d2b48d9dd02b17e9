// events.h -- the server's event log (source "WebServer"): IDs carry their severity in the top two bits.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kestrel {

enum EventId : uint32_t {
    EV_STARTED_DESKTOP = 0x4FEE07D0,
    EV_STARTED_SERVICE = 0x4FEE07D1,
    EV_STARTED_HIDDEN = 0x4FEE07D2,
    EV_SERVICE_PAUSED = 0x4FEE07D3,
    EV_SERVICE_CONTINUED = 0x4FEE07D4,
    EV_DESKTOP_STOPPED = 0x4FEE07D5,
    EV_SERVICE_STOPPED = 0x4FEE07D6,
    EV_COUNTER_FILE_CREATED = 0x4FEE07D7,
    EV_COUNTERS_ZEROED = 0x4FEE07D8,
    EV_ACCESS_LOG_CYCLED = 0x4FEE07D9,
    EV_ERROR_LOG_CYCLED = 0x4FEE07DA,
    EV_CONFIG_RELOADED = 0x4FEE07DB,
    EV_EXT_LOGGER_ENABLED = 0x4FEE07DC,
    EV_EXT_AUTH_ENABLED = 0x4FEE07DD,
    EV_SERVER_ERROR_PAGE = 0x8FEE0FA0,
    EV_PERF_KEY_MISSING = 0x8FEE0FA1,
    EV_SERVICE_CALL_FAILED = 0xCFEE1F40,
    EV_COUNTER_FILE_FAILED = 0xCFEE1F41,
    EV_COUNTER_MAPPING_FAILED = 0xCFEE1F42,
    EV_COUNTER_VIEW_FAILED = 0xCFEE1F43,
    EV_CONFIG_MISSING = 0xCFEE1F44,
    EV_DIRECTORY_MISSING = 0xCFEE1F45,
};

// Reports an event with its insertion strings; does nothing while no event source is open.
void report_event(uint32_t id, std::initializer_list<const char*> strings = {});

} // namespace kestrel
