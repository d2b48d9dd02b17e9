// msgqueue.h -- the main thread's message queue, which stands in for a window's queue: any thread
// posts, the main thread takes messages in order, waiting at most a given time so its timer can run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace portico::msgqueue {

struct Message {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    void* lparam = nullptr;
};

class MessageQueue {
  public:
    void post(const Message& message);

    // Takes the oldest message; waits up to `timeout` for one. False when none arrived in time.
    bool get(Message& out, std::chrono::milliseconds timeout);

    // Takes the oldest message without waiting.
    bool peek(Message& out);

    void clear();

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Message> messages_;
};

} // namespace portico::msgqueue
