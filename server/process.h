// process.h -- process-wide state of kestrel32 shared by start-up, the event loop and the listener:
// the run mode, the stop and pause flags, the CTRL mutex, the main thread's queue and its "window"
// (title, bell, questions), and the library loaded by LoadLibrary or -l.
#pragma once

#include <atomic>
#include <mutex>
#include <pthread.h>

#include "msgqueue.h"

namespace kestrel {

struct RunMode {
    bool service = false; // ServiceMode 1 or 2
    bool hidden = false;  // ServiceMode 2: nothing is shown, the timer leaves the title alone
    int show_command = 1; // 0 when hidden
};

extern RunMode run_mode;
extern std::atomic<bool> shutdown_flag; // set when the event loop ends; the dispatcher reads it
extern std::atomic<bool> paused_flag;   // service paused or stopping: the dispatcher answers 503
extern std::atomic<bool> failed_flag;   // the server stops because something failed: exit status 1

// Stops the server because of a failure: marks it failed and posts WM_CLOSE.
void stop_on_failure();

// The CTRL mutex: held alone by the main thread while it re-loads, cycles or zeroes, and shared by the
// connection threads around each admission and removal, so that connections start and end side by
// side but never during a re-load. A waiting main thread goes first, so a busy server cannot hold it
// off. Taken before the connection list lock, never after it.
class CtrlMutex {
  public:
    CtrlMutex();
    ~CtrlMutex();
    CtrlMutex(const CtrlMutex&) = delete;
    CtrlMutex& operator=(const CtrlMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

  private:
    pthread_rwlock_t rwlock_;
};
extern CtrlMutex ctrl_mutex;

// The main thread's queue (the control window's message queue).
portico::msgqueue::MessageQueue& main_queue();

// The control window's title: the process name, the terminal's title in desktop mode, and the
// service STATUS= line.
void set_title(const char* title);
// The bell, for a desktop program on a terminal.
void beep();
// A task-modal yes/no question captioned "Portico"; No without a terminal.
bool ask_question(const char* text);
// An error message box captioned "Portico": on standard error (and the terminal, when there is one).
void error_box(const char* text);

// The library named by LoadLibrary or -l: the server calls nothing in it. Loading replaces the
// previous one.
void load_extra_library(const char* name);
void free_extra_library();

// Thread priorities as nice values of single threads, best effort: raising a priority needs a
// privilege the server usually lacks, and then the thread simply keeps its priority.
enum ThreadPriority : int {
    PRIORITY_HIGHEST = -10,
    PRIORITY_ABOVE_NORMAL = -5,
    PRIORITY_NORMAL = 0,
    PRIORITY_BELOW_NORMAL = 5,
};
bool set_thread_priority(int tid, ThreadPriority priority); // false when it could not be set
int current_thread_id();                                    // the kernel's ID of the calling thread
extern std::atomic<int> main_thread_id;

// The server main and its parts (startup.cpp, eventloop.cpp).
int server_main(int argc, char** argv);
// False when the registry file is not there (opening it would create an empty one).
bool registry_file_exists();
void event_loop();
void timer_proc();
void remember_revision(uint32_t rev_number);
void apply_default_server_name(); // an empty ServerName becomes the local host name
void run_admin_program();
void service_control(int signal); // the control handler (runs on the control thread)
void mark_service_running();
// Reports a service state change to systemd (when started by it); a failed report stops the server.
void report_service_status(const char* state);
void repeat_service_status(); // the last title as STATUS= again

} // namespace kestrel
