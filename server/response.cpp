// response.cpp -- responses and error pages (not yet built: an error ends the transaction without a
// page; the request path task replaces this file).
#include "response.h"

#include "failure.h"

namespace kestrel {

void send_error(int, const char*, TCB*) {
    raise_failure();
}

} // namespace kestrel
