// control.cpp -- the process-wide flags and the main thread's queue, which every thread may post to.
#include "control.h"

#include "process.h"

namespace kestrel {

RunMode run_mode;
std::atomic<bool> shutdown_flag{false};
std::atomic<bool> paused_flag{false};
CtrlMutex ctrl_mutex;

// Asks for glibc's writer-preferring kind: a waiting writer holds back new readers, so a stream of
// shared holders cannot starve lock(), but a thread already holding a shared lock must not take it
// again while a writer waits, or it deadlocks.
CtrlMutex::CtrlMutex() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rwlock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

CtrlMutex::~CtrlMutex() {
    pthread_rwlock_destroy(&rwlock_);
}

void CtrlMutex::lock() {
    pthread_rwlock_wrlock(&rwlock_);
}

// True only when the write lock was taken; any nonzero result counts as not acquired.
bool CtrlMutex::try_lock() {
    return pthread_rwlock_trywrlock(&rwlock_) == 0;
}

// Both unlock and unlock_shared release whatever hold the calling thread has, since a pthread
// rwlock has one unlock call.
void CtrlMutex::unlock() {
    pthread_rwlock_unlock(&rwlock_);
}

void CtrlMutex::lock_shared() {
    pthread_rwlock_rdlock(&rwlock_);
}

bool CtrlMutex::try_lock_shared() {
    return pthread_rwlock_tryrdlock(&rwlock_) == 0;
}

void CtrlMutex::unlock_shared() {
    pthread_rwlock_unlock(&rwlock_);
}

// A function-local static is built on first use with thread-safe initialisation, so a post from
// any thread always finds a constructed queue.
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
