// events.cpp -- the server's event log (not yet built: events are dropped; the spine task replaces this).
#include "events.h"

namespace kestrel {

void report_event(uint32_t, std::initializer_list<const char*>) {}

} // namespace kestrel
