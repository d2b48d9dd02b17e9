// access.h -- access control by client address and host name, and Basic authentication.
#pragma once

#include "../tcb.h"

namespace kestrel {

// Builds the security table from Access\Basic (part of the configuration load); raises Failure on error.
void load_security_records();
void free_security_records();

// The check for a document, directory or CGI program: sets tcb->access_result (the caller acts on a
// denial) and, when allowed by a record with require lines, authenticates (401 or 500 end the transaction).
void check_access(const char* path, bool is_directory, TCB* tcb);

// The check for a special function ("/~stats", "/~imagemap", the control URLs): returns when granted,
// otherwise ends the transaction with 403.
void check_special_access(const char* name, TCB* tcb);

// Decodes the Authorization header into tcb->user_name and tcb->password.
void decode_authorization(TCB* tcb);

// The external authentication library (Authentication: ExtAuthDLL, ExtAuthEntry), loaded at the end of
// every configuration load. Its entry, extern "C" int32_t entry(TCB*), replaces the password check: it
// returns nonzero to accept the client, or 0 to refuse it with tcb->status and the page text in tcb->work;
// the require lines of the path still apply to the user name of the Authorization header.
void load_external_auth();
void unload_external_auth();

} // namespace kestrel
