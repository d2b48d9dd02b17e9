// request.h -- one transaction: the request line and headers, method dispatch, MultiHome prefixes and
// the mapping of URL paths to local paths and back.
#pragma once

#include "config.h"
#include "tcb.h"

namespace kestrel {

void run_transaction(TCB* tcb);
void read_request_headers(TCB* tcb);
void get_request(const char* method, char* path, const char* query, TCB* tcb);
void other_request(const char* method, char* path, const char* query, TCB* tcb);
void apply_local_prefix(TCB* tcb);
MapKind map_url(char* path, TCB* tcb);  // path: a buffer of TCB_NETBUF_SIZE bytes
void path_to_url(char* path, TCB* tcb); // path: a buffer of TCB_NETBUF_SIZE bytes
void send_path(char* local_path, const char* query, TCB* tcb);
void send_document(char* local_path, const char* query, TCB* tcb);

} // namespace kestrel
