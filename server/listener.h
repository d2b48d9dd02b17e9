// listener.h -- the dispatcher thread, admission, and the list of active connections.
#pragma once

#include "tcb.h"

namespace kestrel {

void* dispatcher_main(void*);
void start_connection(int socket);
int active_connections();
bool is_listed(TCB* tcb);
void remove_connection(TCB* tcb);
void kill_all_connections();
int listening_port(); // the port the listening socket is bound to, 0 when none

} // namespace kestrel
