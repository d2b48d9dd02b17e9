// eventloop.cpp -- the main thread's event loop: control messages, the 200 ms timer, deferred work
// (re-initialisation, log cycling, counter zeroing wait until no connection is active), and the
// service control handler.
#include <chrono>
#include <csignal>
#include <cstdint>

#include "config.h"
#include "control.h"
#include "counters.h"
#include "events.h"
#include "failure.h"
#include "listener.h"
#include "logs.h"
#include "process.h"
#include "serverlog.h"

namespace kestrel {

namespace reg = portico::registry;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto TIMER_PERIOD = std::chrono::milliseconds(200);
constexpr auto REVISION_POLL_PERIOD = std::chrono::milliseconds(5000);

// Deferred work, pending until no connection is active (main thread only).
bool need_init = false;
uint32_t cycle_mask = 0;
bool zero_stats = false;

uint32_t last_revision = 0;
int last_tick_count = -1;
Clock::time_point last_revision_poll{};

enum class ServiceState { start_pending, running, paused, stop_pending };
std::atomic<ServiceState> service_state{ServiceState::start_pending};

void post_pending_work() {
    if (need_init) post_control_message(CTL_NEED_INIT);
    if (cycle_mask != 0) post_control_message(CTL_CYCLE_LOGS, cycle_mask);
    if (zero_stats) post_control_message(CTL_ZERO_STATS);
}

// Work put off while connections are active runs when the last one ends: the connection thread that
// removes it posts CTL_THREAD_EXIT. The count is read again after asking, so that an end in between is
// not missed.
void defer_until_idle() {
    request_idle_notice();
    if (active_connections() == 0) post_pending_work();
}

const char* idle_title() {
    return run_mode.service && paused_flag ? "Portico paused" : "Portico idle";
}

// Returns false when the loop is to end.
bool on_close() {
    TRACE(TRACE_DISPATCH, "==> WM_CLOSE\n");
    if (active_connections() == 0) return false;
    TRACE(TRACE_DISPATCH, "Shutdown attempted with active threads\n");
    if (!run_mode.service) {
        beep();
        if (ask_question("There are active connections. Wait for them to finish?")) return true;
    }
    TRACE(TRACE_DISPATCH, "Terminating with active connections.\n");
    return false;
}

// The last active connection has ended (its thread removed its record and asked for this, because
// work was waiting for it).
void on_connections_ended() {
    std::lock_guard lock(ctrl_mutex);
    if (!need_init && cycle_mask == 0 && !zero_stats) return;
    if (active_connections() == 0)
        post_pending_work();
    else
        defer_until_idle(); // a new connection came first
}

// Whether the last poll found the registry unreachable (main thread only).
bool registry_lost = false;

uint32_t read_revision(bool& ok) {
    ok = false;
    reg::Key root, key;
    uint32_t value = 0;
    int32_t err = reg::open_local_machine(root);
    if (err == reg::ERROR_SUCCESS) err = reg::open_key(root, SERVER_KEY, key);
    if (err == reg::ERROR_SUCCESS) err = reg::query_number(key, "RevNumber", value);
    // A registry database may go away and come back: the running configuration stays meanwhile, the
    // next polls try again, and the log says so once each way.
    std::string registry = reg::registry_file_path();
    bool unreachable =
        err == reg::RPC_S_SERVER_UNAVAILABLE ||
        (reg::is_database_uri(registry) && err != reg::ERROR_SUCCESS && err != reg::ERROR_FILE_NOT_FOUND);
    if (unreachable && !registry_lost) {
        registry_lost = true;
        server_log("Registry %s unavailable (%s); keeping the running configuration and trying again.\n",
                   reg::printable_location(registry).c_str(), reg::error_text(err).c_str());
    } else if (!unreachable && registry_lost) {
        registry_lost = false;
        server_log("Registry %s available again.\n", reg::printable_location(registry).c_str());
    }
    ok = err == reg::ERROR_SUCCESS;
    return value;
}

void on_need_init() {
    std::lock_guard lock(ctrl_mutex);
    int count = active_connections();
    TRACE(TRACE_DISPATCH, "==> CTL_NEED_INIT: %d threads active\n", count);
    if (count > 0) {
        TRACE(TRACE_DISPATCH, "Server busy, ignoring...\n");
        defer_until_idle();
        return;
    }
    // A registry that went away since the poll leaves the running configuration in place; the poll
    // asks again once it is back.
    bool reachable = false;
    read_revision(reachable);
    if (!reachable && registry_lost) {
        need_init = false;
        last_revision = config.rev_number;
        return;
    }
    TRACE(TRACE_DISPATCH, "**Reinitializing server now...\n");
    try {
        unload_configuration();
        load_configuration();
    } catch (...) {
        need_init = false;
        throw; // the loop ends the server, the mutex is released on the way
    }
    apply_default_server_name();
    remember_revision(config.rev_number);
    beep();
    need_init = false;
}

void on_zero_stats() {
    std::lock_guard lock(ctrl_mutex);
    zero_stats = true;
    TRACE(TRACE_DISPATCH, "==> CTL_ZERO_STATS\n");
    if (active_connections() > 0) {
        TRACE(TRACE_DISPATCH, "Server busy, ignoring...\n");
        defer_until_idle();
        return;
    }
    zero_counters();
    zero_stats = false;
}

void on_cycle_logs(uintptr_t mask) {
    std::lock_guard lock(ctrl_mutex);
    TRACE(TRACE_DISPATCH, "==> CTL_CYCLE_LOGS: Mask = %04X\n", static_cast<unsigned>(mask & 0xFFFF));
    if ((mask & 3) == 0) {
        // Keeps any valid request still pending: a stray message must not cancel it.
        server_log("No valid bits in logfile cycle message.\n");
        return;
    }
    // Requests made while busy add up, so that a later one never cancels an earlier one.
    cycle_mask |= static_cast<uint32_t>(mask & 3);
    if (active_connections() > 0) {
        TRACE(TRACE_DISPATCH, "Server busy, ignoring...\n");
        defer_until_idle();
        return;
    }
    cycle_logs(cycle_mask);
    cycle_mask = 0;
}

// Returns false when the loop is to end.
bool dispatch(const portico::msgqueue::Message& m) {
    switch (m.message) {
    case WM_QUIT:
        return false;
    case WM_CLOSE:
        return on_close();
    case CTL_THREAD_EXIT:
        on_connections_ended();
        return true;
    case CTL_CHILD_EXIT: {
        auto* tcb = static_cast<TCB*>(m.lparam);
        TRACE(TRACE_SERVICE, "==> CTL_CHILD_EXIT: Thread ID = %lX\n",
              static_cast<unsigned long>(tcb->thread_id));
        set_child_exit_event(tcb);
        return true;
    }
    case CTL_NEED_INIT:
        on_need_init();
        return true;
    case CTL_ZERO_STATS:
        on_zero_stats();
        return true;
    case CTL_CYCLE_LOGS:
        on_cycle_logs(m.wparam);
        return true;
    default:
        return true;
    }
}

} // namespace

void remember_revision(uint32_t rev_number) {
    last_revision = rev_number;
}

void timer_proc() {
    if (!run_mode.hidden) {
        int count = active_connections();
        if (count != last_tick_count) {
            char title[64];
            if (count > 0) std::snprintf(title, sizeof title, "Portico busy (%d)", count);
            set_title(count > 0 ? title : idle_title());
            last_tick_count = count;
        }
    }
    auto now = Clock::now();
    if (now - last_revision_poll < REVISION_POLL_PERIOD) return;
    last_revision_poll = now;
    bool ok = false;
    uint32_t revision = read_revision(ok);
    if (ok && revision > last_revision) {
        need_init = true;
        post_control_message(CTL_NEED_INIT);
        last_revision = revision;
    }
}

void event_loop() {
    TRACE(TRACE_DISPATCH | TRACE_SERVICE, "Entering event loop\n");
    last_revision_poll = Clock::now();
    auto next_tick = Clock::now() + TIMER_PERIOD;
    while (!shutdown_flag) {
        auto now = Clock::now();
        if (now >= next_tick) {
            timer_proc();
            next_tick = now + TIMER_PERIOD;
            continue;
        }
        portico::msgqueue::Message m;
        if (!main_queue().get(m, std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now) +
                                     std::chrono::milliseconds(1)))
            continue;
        try {
            if (!dispatch(m)) break;
        } catch (...) {
            // Only a re-load raises here: the configuration is gone, the server cannot go on.
            server_log("Server re-init failed. Exiting.\n");
            tell_failure("Server re-init failed. Exiting.");
            failed_flag = true;
            post_control_message(WM_CLOSE);
        }
    }
    if (!run_mode.service) beep();
    shutdown_flag = true;
}

// ---- service control --------------------------------------------------------------------------------

void mark_service_running() {
    service_state = ServiceState::running;
}

void service_control(int signal) {
    if (!run_mode.service) {
        // A desktop program closes on an interrupt, a termination request or the loss of its terminal.
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) post_control_message(WM_CLOSE);
        return;
    }
    switch (signal) {
    case SIGTERM:
    case SIGINT:
        paused_flag = true;
        service_state = ServiceState::stop_pending;
        report_service_status("STOPPING=1\nSTATUS=Portico stopping");
        post_control_message(WM_CLOSE);
        return;
    case SIGUSR1:
        if (service_state != ServiceState::running) break;
        // The flag first: once the title says paused, no new client is admitted.
        paused_flag = true;
        if (active_connections() == 0) set_title("Portico paused");
        report_event(EV_SERVICE_PAUSED);
        service_state = ServiceState::paused;
        report_service_status("STATUS=Portico paused");
        return;
    case SIGUSR2:
        if (service_state != ServiceState::paused) break;
        paused_flag = false;
        if (active_connections() == 0) set_title("Portico idle");
        report_event(EV_SERVICE_CONTINUED);
        service_state = ServiceState::running;
        report_service_status("STATUS=Portico idle");
        return;
    default:
        break;
    }
    // A control that does not apply now: the current state is reported again.
    repeat_service_status();
}

} // namespace kestrel
