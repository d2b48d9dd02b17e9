// cgi.cpp -- the CGI gateways (not yet built: every CGI request is answered 501).
#include "cgi.h"

#include "../response.h"

namespace kestrel {

void run_cgi(const char* method, const char*, const char*, MapKind, TCB* tcb) {
    send_error(501, method, tcb);
}

} // namespace kestrel
