// access.cpp -- access control and Basic authentication (not yet built: every target is allowed and no
// realm is enforced; the access issue replaces this file).
#include "access.h"

namespace kestrel {

void load_security_records() {}
void free_security_records() {}
void check_access(const char*, bool, TCB* tcb) {
    tcb->access_result = 1;
}
void check_special_access(const char*, TCB*) {}
void decode_authorization(TCB*) {}
void load_external_auth() {}
void unload_external_auth() {}

} // namespace kestrel
