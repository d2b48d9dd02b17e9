// events.cpp -- the server's event log: source "WebServer", one message per event ID.
#include "events.h"

#include "eventlog.h"

namespace kestrel {

namespace {

// The message file of the source: what each event means, in a few words.
const char* event_message(uint32_t id) {
    // Each EventId value has its own case, so the text written always matches the ID. An ID
    // outside the enum still gets a message through the default case rather than none.
    switch (id) {
    case EV_STARTED_DESKTOP:
        return "Web server started as a desktop program.";
    case EV_STARTED_SERVICE:
        return "Web server started as a service.";
    case EV_STARTED_HIDDEN:
        return "Web server started as a hidden service.";
    case EV_SERVICE_PAUSED:
        return "Web server service paused.";
    case EV_SERVICE_CONTINUED:
        return "Web server service continued.";
    case EV_DESKTOP_STOPPED:
        return "Web server (desktop program) stopped.";
    case EV_SERVICE_STOPPED:
        return "Web server service stopped.";
    case EV_COUNTER_FILE_CREATED:
        return "Counter file created.";
    case EV_COUNTERS_ZEROED:
        return "Counters zeroed.";
    case EV_ACCESS_LOG_CYCLED:
        return "Access log cycled.";
    case EV_ERROR_LOG_CYCLED:
        return "Error log cycled.";
    case EV_CONFIG_RELOADED:
        return "Configuration re-loaded from the registry.";
    // Messages that end in a colon name only a kind of event. Its particulars are left to the
    // insertion strings passed with it.
    case EV_EXT_LOGGER_ENABLED:
        return "External logger enabled:";
    case EV_EXT_AUTH_ENABLED:
        return "External authentication library enabled:";
    case EV_SERVER_ERROR_PAGE:
        return "Server error (500) sent:";
    case EV_PERF_KEY_MISSING:
        return "The performance key is missing; counters are not visible to performance tools.";
    case EV_SERVICE_CALL_FAILED:
        return "A service control call failed:";
    case EV_COUNTER_FILE_FAILED:
        return "The counter file cannot be created.";
    case EV_COUNTER_MAPPING_FAILED:
        return "The counter mapping cannot be created.";
    case EV_COUNTER_VIEW_FAILED:
        return "The counter mapping cannot be mapped.";
    case EV_CONFIG_MISSING:
        return "Configuration key or value missing or of the wrong type:";
    case EV_DIRECTORY_MISSING:
        return "A configured directory does not exist:";
    // An unlisted ID, such as a plain number passed as uint32_t, lands here and gets this generic
    // text.
    default:
        return "Web server event.";
    }
}

} // namespace

// The message is looked up by ID on each call, so callers pass only the ID and their insertion
// strings. The list is empty by default.
void report_event(uint32_t id, std::initializer_list<const char*> strings) {
    portico::eventlog::write_event(id, event_message(id), strings);
}

} // namespace kestrel
