// listener.h -- the dispatcher thread, admission, and the list of active connections.
#pragma once

#include "tcb.h"

namespace kestrel {

void* dispatcher_main(void*);
void start_connection(int socket);
int active_connections();
bool is_listed(TCB* tcb);
void remove_connection(TCB* tcb);
// Waits up to 5 s for the connection's thread to end; once it has, remove_connection need not wait.
bool join_connection_thread(TCB* tcb);
void kill_all_connections();
int listening_port(); // the port the listening socket is bound to, 0 when none

// The TCB's child-exit event (auto-reset): CTL_CHILD_EXIT sets it; a waiter takes the signal.
void set_child_exit_event(TCB* tcb);
bool wait_child_exit_event(TCB* tcb, unsigned milliseconds); // false on time-out

} // namespace kestrel
