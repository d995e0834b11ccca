// The waiting machinery shared by both event kinds of the runtime. Waits use
// the monotonic clock, so setting the system clock (the agent does at start)
// neither stretches nor cuts a time-out.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace Processor::detail {

class EventCore {
public:
    EventCore(bool manual_reset, bool signalled) noexcept;
    ~EventCore();
    EventCore(const EventCore&) = delete;
    EventCore& operator=(const EventCore&) = delete;

    void Set() noexcept;
    void Reset() noexcept;
    // Releases the threads waiting at this moment without marking the event;
    // one_waiter limits it to the longest-waiting thread. A signalled event
    // is cleared instead and nobody wakes.
    void Pulse(bool one_waiter) noexcept;
    // ms < 0 waits without limit; 0 polls. True when signalled or woken.
    bool Wait(int64_t ms) noexcept;
    bool IsSignalled() noexcept;

private:
    struct Waiter {
        Waiter* next;
        bool woken;
    };
    void Unlink(Waiter* w) noexcept;

    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool manual_;
    bool signalled_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

// Absolute monotonic deadline ms milliseconds from now.
struct timespec MonotonicDeadline(int64_t ms) noexcept;
// Initialises a condition variable that times out on the monotonic clock.
void InitMonotonicCond(pthread_cond_t* cond) noexcept;

}  // namespace Processor::detail
