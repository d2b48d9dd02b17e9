// msgqueue.cpp -- the main thread's message queue.
#include "msgqueue.h"

namespace portico::msgqueue {

void MessageQueue::post(const Message& message) {
    {
        std::lock_guard lock(lock_);
        messages_.push_back(message);
    }
    // The notify comes after the lock is released, so the woken getter can take the mutex without
    // waiting on the poster.
    arrived_.notify_one();
}

bool MessageQueue::get(Message& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    // The predicate is checked again on every wake, so a spurious wakeup cannot pop from an empty
    // deque. On timeout with nothing queued, `out` is left untouched.
    if (!arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return false;
    out = messages_.front();
    messages_.pop_front();
    return true;
}

bool MessageQueue::peek(Message& out) {
    std::lock_guard lock(lock_);
    if (messages_.empty()) return false;
    out = messages_.front();
    messages_.pop_front();
    return true;
}

void MessageQueue::clear() {
    std::lock_guard lock(lock_);
    messages_.clear();
}

} // namespace portico::msgqueue
