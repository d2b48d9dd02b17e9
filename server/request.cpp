// request.cpp -- one transaction (not yet built: a connection ends at once; the request path task
// replaces this file).
#include "request.h"

namespace kestrel {

void run_transaction(TCB*) {}

} // namespace kestrel
