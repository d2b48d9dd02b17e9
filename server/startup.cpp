// startup.cpp -- the server main: single-instance check, event log, initialisation, the dispatcher
// thread, the event loop, and the shutdown sequence that releases everything in reverse order.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config.h"
#include "control.h"
#include "counters.h"
#include "dynlib.h"
#include "eventlog.h"
#include "events.h"
#include "failure.h"
#include "instance.h"
#include "listener.h"
#include "logs.h"
#include "process.h"
#include "serverlog.h"
#include "service.h"
#include "terminal.h"
#include "util.h"

namespace kestrel {

namespace reg = portico::registry;

std::atomic<bool> failed_flag{false};

namespace {

constexpr size_t DISPATCHER_STACK_SIZE = 256 * 1024;

portico::dynlib::Library extra_library;
portico::msgqueue::TerminalKeys menu_keys;
std::mutex title_lock;
std::string current_title;  // under title_lock
bool terminal_mode = false; // desktop program on a terminal: title escapes, keys, questions

// The control window's menu on the keyboard: P Properties, X Exit.
void on_menu_key(char key) {
    switch (key) {
    case 'p':
    case 'P':
        run_admin_program();
        break;
    case 'x':
    case 'X':
        if (active_connections() == 0)
            post_control_message(WM_CLOSE);
        else
            beep(); // Exit is greyed while connections run
        break;
    default:
        break;
    }
}

// Options, scanned after the configuration is loaded: -l library, -d.
void scan_options(int argc, char** argv) {
    opterr = 0;
    optind = 1;
    int option;
    // "+": stop at the first word that is not an option; ":": report a missing argument as ':'.
    while ((option = getopt(argc, argv, "+:l:d")) != -1) {
        switch (option) {
        case 'l':
            load_extra_library(optarg);
            break;
        case 'd':
            dns_enabled = false;
            break;
        case ':':
            server_log("%s%s%c\n", argv[0], ": option requires an argument -- ", optopt);
            break;
        default:
            server_log("%s%s%c\n", argv[0], ": illegal option -- ", optopt);
            break;
        }
    }
}

void trace_sockets_vendor() {
    if (!tracing(TRACE_DISPATCH | TRACE_NETIO)) return;
    utsname system{};
    uname(&system);
    server_log("WinSock is version %d.%d\n", 1, 1);
    server_log("------ WinSock Vendor Information ------\n");
    server_log("%s\n", (std::string(system.sysname) + " " + system.release + " BSD sockets").c_str());
    server_log("----------------------------------------\n");
}

// Initialisation (the configuration, counters, options, logs, host names); false on failure.
bool initialise(int argc, char** argv) {
    set_title("Portico starting...");
    if (terminal_mode) menu_keys.start(on_menu_key);
    try {
        load_configuration();
        apply_default_server_name();
        remember_revision(config.rev_number);
        map_counters();
        load_external_logger();
    } catch (const Failure&) {
        return false;
    }
    scan_options(argc, argv);
    if (!open_access_log()) {
        int error = errno;
        server_log("Failed to open transfer log file %s.\n Error code = %ld\n",
                   config.access_log_path.c_str(), static_cast<long>(error));
        tell_failure("Failed to open transfer log file " + config.access_log_path + ": " +
                     std::strerror(error));
        return false;
    }
    if (!open_error_log()) {
        int error = errno;
        server_log("Failed to open error log file %s.\n Error code = %ld\n", config.error_log_path.c_str(),
                   static_cast<long>(error));
        tell_failure("Failed to open error log file " + config.error_log_path + ": " + std::strerror(error));
        return false;
    }
    trace_sockets_vendor();
    find_local_host_name();
    apply_default_server_name();
    return true;
}

// The server log before the configuration names one: "abort.log" in the current directory.
bool open_abort_log() {
    if (open_server_log("abort.log", false)) return true;
    int error = errno;
    char directory[4096];
    const char* where = getcwd(directory, sizeof directory) ? directory : "the current directory";
    tell_failure(std::string("cannot write abort.log in ") + where + ": " + std::strerror(error));
    return false;
}

// A registry file that cannot be opened (not a database, a directory, unreadable) is no broken
// configuration: it is the wrong file, and abort.log says which and why.
bool registry_opens(const std::string& registry) {
    reg::Key root;
    int32_t error = reg::open_local_machine(root);
    if (error == reg::ERROR_SUCCESS) return true;
    std::string why = reg::open_failure_reason(registry, error);
    if (open_abort_log())
        server_log("Registry %s %s cannot be opened: %s\n",
                   reg::is_database_uri(registry) ? "database" : "file",
                   reg::printable_location(registry).c_str(), why.c_str());
    tell_failure("cannot be opened: " + why);
    return false;
}

void open_event_log() {
    // EventLogLevel is optional and only read: every event goes to syslog, whose own configuration
    // decides what is kept.
    reg::Key root, logs;
    if (reg::open_local_machine(root) == reg::ERROR_SUCCESS &&
        reg::open_key(root, std::string(SERVER_KEY) + "\\Logs", logs) == reg::ERROR_SUCCESS) {
        uint32_t level = 0;
        reg::query_number(logs, "EventLogLevel", level);
    }
    if (!portico::eventlog::open_event_source("WebServer"))
        server_log("Failed to open NT Event Log. Installation probably incomplete.\n");
}

// Wakes the dispatcher, which closes the listening socket, and waits for it to end.
void stop_dispatcher(pthread_t dispatcher) {
    shutdown_flag = true;
    wake_dispatcher();
    pthread_join(dispatcher, nullptr);
}

void shutdown_sequence(portico::service::ControlThread& control) {
    kill_all_connections();
    menu_keys.stop();
    close_logs();
    unload_configuration();
    unmap_counters();
    unload_external_logger();
    free_extra_library();
    TRACE(TRACE_DISPATCH, "Cleanup complete. Exiting.\n");
    close_server_log();
    control.stop();
    report_event(run_mode.service ? EV_SERVICE_STOPPED : EV_DESKTOP_STOPPED);
    portico::eventlog::close_event_source();
}

} // namespace

bool registry_file_exists() {
    struct stat info {};
    return ::stat(reg::registry_file_path().c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void stop_on_failure() {
    failed_flag = true;
    post_control_message(WM_CLOSE);
}

void set_title(const char* title) {
    std::lock_guard lock(title_lock);
    current_title = title;
    portico::msgqueue::set_process_title(title, terminal_mode);
    if (run_mode.service && portico::service::notify_socket_present())
        portico::service::notify(std::string("STATUS=") + title);
}

void beep() {
    if (terminal_mode) portico::msgqueue::beep();
}

bool ask_question(const char* text) {
    if (!terminal_mode) return false;
    return portico::msgqueue::ask_yes_no("Portico", text);
}

void error_box(const char* text) {
    // A desktop program tells its failures on standard error anyway; the box is that line.
    if (!run_mode.service)
        tell_failure(text);
    else
        std::fprintf(stderr, "Portico: %s\n", text);
}

void load_extra_library(const char* name) {
    extra_library.close();
    if (!extra_library.open(name))
        server_log("Failed to load library %s: %s\n", name, extra_library.error().c_str());
}

void free_extra_library() {
    extra_library.close();
}

void apply_default_server_name() {
    if (config.server_name.empty()) config.server_name = local_host_name();
}

void run_admin_program() {
    std::string program = config.server_root + "/admin/setdesk";
    // Two forks, so the program is nobody's child here: its end needs no waiting.
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        if (fork() == 0) {
            setsid();
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

void report_service_status(const char* state) {
    if (!run_mode.service || !portico::service::notify_socket_present()) return;
    if (portico::service::notify(state)) return;
    std::string code = std::to_string(errno);
    report_event(EV_SERVICE_CALL_FAILED, {code.c_str(), "sd_notify failed."});
    stop_on_failure();
}

void repeat_service_status() {
    std::string state;
    {
        std::lock_guard lock(title_lock);
        state = "STATUS=" + current_title;
    }
    report_service_status(state.c_str());
}

namespace {

// The single-instance lock file: beside a registry file; for a registry database, shared by several
// machines, "kestrel32.lock" in this machine's server root ($PORTICO_SERVER_ROOT, else ServerRoot).
std::string instance_lock_path(const std::string& registry) {
    if (!reg::is_database_uri(registry)) return portico::instance::lock_path_for(registry);
    std::string server_root;
    reg::Key root, key;
    if (const char* own = std::getenv("PORTICO_SERVER_ROOT"); own && *own)
        server_root = own;
    else if (reg::open_local_machine(root) == reg::ERROR_SUCCESS &&
             reg::open_key(root, SERVER_KEY, key) == reg::ERROR_SUCCESS)
        reg::query_string(key, "ServerRoot", server_root);
    std::replace(server_root.begin(), server_root.end(), '\\', '/');
    // Without a server root the configuration cannot load either, and says why.
    if (server_root.empty()) return "";
    return server_root + (server_root.ends_with('/') ? "" : "/") + "kestrel32.lock";
}

} // namespace

int server_main(int argc, char** argv) {
    main_thread_id = current_thread_id();
    tell_failures_on_stderr(!run_mode.service);
    std::string registry = reg::registry_file_path();
    // No copy can run on a registry file that is missing or unusable, so these checks come before the
    // single-instance lock, whose file they would leave behind.
    if (!reg::is_database_uri(registry) && !registry_file_exists()) {
        // Opening it would leave an empty registry behind.
        if (open_abort_log()) server_log("Registry file %s does not exist.\n", registry.c_str());
        tell_failure("the file does not exist. Make one with scripts/make-server-root.sh (or the setup "
                     "program), or name another with PORTICO_REGISTRY.");
        close_server_log();
        return 1;
    }
    if (!registry_opens(registry)) {
        close_server_log();
        return 1;
    }
    portico::instance::InstanceLock instance;
    std::string lock_path = instance_lock_path(registry);
    auto lock = lock_path.empty() ? portico::instance::LockResult::acquired : instance.acquire(lock_path);
    if (lock == portico::instance::LockResult::held_elsewhere) return 0; // another copy runs: silently
    if (!open_abort_log()) return 1;
    if (lock == portico::instance::LockResult::failed)
        server_log("Cannot lock %s (%s); another copy on this registry would not be noticed.\n",
                   lock_path.c_str(), std::strerror(errno));
    terminal_mode = !run_mode.service && portico::msgqueue::on_terminal();

    open_event_log();
    portico::service::ControlThread control;
    control.start(service_control);
    report_service_status("STATUS=Portico starting...");

    bool started = initialise(argc, argv);
    pthread_t dispatcher{};
    bool dispatcher_running = false;
    if (started) {
        TRACE(TRACE_DISPATCH, "Initialization complete.\n");
        set_title("Portico idle");
        report_service_status("READY=1\nSTATUS=Portico idle");
        mark_service_running();
        report_event(run_mode.hidden    ? EV_STARTED_HIDDEN
                     : run_mode.service ? EV_STARTED_SERVICE
                                        : EV_STARTED_DESKTOP);
        TRACE(TRACE_SERVICE, "Starting dispatcher thread...\n");
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, DISPATCHER_STACK_SIZE);
        int error = pthread_create(&dispatcher, &attributes, dispatcher_main, nullptr);
        pthread_attr_destroy(&attributes);
        if (error != 0) {
            server_log("Dispatcher thread creation failed, code = %lu.\n", static_cast<unsigned long>(error));
            tell_failure(std::string("Dispatcher thread creation failed: ") + std::strerror(error));
            started = false;
        } else {
            dispatcher_running = true;
        }
    }
    if (started) {
        event_loop();
        TRACE(TRACE_DISPATCH, "Exited event loop.\n");
    }
    shutdown_flag = true;
    if (dispatcher_running) stop_dispatcher(dispatcher);
    shutdown_sequence(control);
    return started && !failed_flag ? 0 : 1;
}

} // namespace kestrel
