// listener.h -- the dispatcher thread, admission, and the list of active connections.
#pragma once

#include "tcb.h"

namespace kestrel {

// The dispatcher thread: opens the listening socket, starts the connection threads that accept on it,
// re-creates it after accept() failures; returns at the stop (or stops the server when no socket can
// be had).
void* dispatcher_main(void*);
// The stop: the dispatcher closes the listening socket and ends; waiting connection threads end.
void wake_dispatcher();
int active_connections();
bool is_listed(TCB* tcb);
// Unlinks and frees a TCB; called by its own thread as the connection's last act. Returns the count
// of connections left, or -1 when the TCB was not listed.
int remove_connection(TCB* tcb);
// The stop: shuts every connection's socket down, kills CGI children, waits up to 5 s for the
// connection threads to end and unlinks what is left.
void kill_all_connections();
// Asks for CTL_THREAD_EXIT (without a TCB) to be posted when the last active connection ends.
void request_idle_notice();
int listening_port(); // the port the listening socket is bound to, 0 when none

// The TCB's child-exit event (auto-reset): CTL_CHILD_EXIT sets it; a waiter takes the signal.
void set_child_exit_event(TCB* tcb);
bool wait_child_exit_event(TCB* tcb, unsigned milliseconds); // false on time-out

} // namespace kestrel
