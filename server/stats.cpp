// stats.cpp -- the statistics page and control URLs (not yet built: answered 501; the logging and
// statistics issue replaces this file).
#include "stats.h"

#include "response.h"

namespace kestrel {

void send_statistics(TCB* tcb) {
    send_error(501, "GET", tcb);
}
void special_function(const char*, TCB* tcb) {
    send_error(501, "POST", tcb);
}

} // namespace kestrel
