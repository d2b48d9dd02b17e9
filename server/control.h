// control.h -- control messages posted to the main thread's event loop, and the process-wide state
// the other threads consult.
#pragma once

#include <cstdint>

struct TCB;

namespace kestrel {

// Private message numbers (from the Win32 private base 0x400), and the standard ones we use.
enum ControlMessage : uint32_t {
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    CTL_THREAD_EXIT = 0x409, // the last active connection ended while work waited for it (no TCB)
    CTL_CHILD_EXIT = 0x40A,  // lparam: a TCB whose child-exit event is to be set
    CTL_NEED_INIT = 0x40B,
    CTL_ZERO_STATS = 0x40C,
    CTL_CYCLE_LOGS = 0x40D, // wparam: bit 0 access log, bit 1 error log
};

// Posts a message to the main thread's queue; safe from any thread.
void post_control_message(uint32_t message, uintptr_t wparam = 0, TCB* lparam = nullptr);

// Process-wide flags (main thread writes; dispatcher and connection threads read).
bool shutdown_requested();
bool service_paused(); // only meaningful as a service
bool running_as_service();

} // namespace kestrel
