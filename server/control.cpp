// control.cpp -- the process-wide flags and the main thread's queue, which every thread may post to.
#include "control.h"

#include "process.h"

namespace kestrel {

RunMode run_mode;
std::atomic<bool> shutdown_flag{false};
std::atomic<bool> paused_flag{false};
std::mutex ctrl_mutex;

portico::msgqueue::MessageQueue& main_queue() {
    static portico::msgqueue::MessageQueue queue;
    return queue;
}

void post_control_message(uint32_t message, uintptr_t wparam, TCB* lparam) {
    main_queue().post({message, wparam, lparam});
}

bool shutdown_requested() {
    return shutdown_flag.load();
}

bool service_paused() {
    return paused_flag.load();
}

bool running_as_service() {
    return run_mode.service;
}

} // namespace kestrel
