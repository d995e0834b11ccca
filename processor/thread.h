// Thread, event and semaphore classes of the runtime over POSIX threads.
// Every thread started here runs with all signals blocked.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "processor/event_core.h"

namespace Processor {

// Wait time that never expires.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual void Pulse() = 0;
    // True when signalled or woken, false on time-out. 0 polls, kInfinite
    // waits without limit.
    virtual bool Wait(uint32_t ms) = 0;
    virtual ~Event() = default;
};

class EventUnx final : public Event {
public:
    static std::unique_ptr<EventUnx> Create(bool manual_reset) {
        return std::unique_ptr<EventUnx>(new EventUnx(manual_reset));
    }
    explicit EventUnx(bool manual_reset) : core_(manual_reset, false) {}
    void Set() override { core_.Set(); }
    void Reset() override { core_.Reset(); }
    // Releases every thread waiting at this moment.
    void Pulse() override { core_.Pulse(false); }
    bool Wait(uint32_t ms) override { return core_.Wait(ms == kInfinite ? -1 : int64_t(ms)); }

private:
    detail::EventCore core_;
};

// An absolute point on the monotonic clock, so that setting the wall clock
// neither stretches nor cuts a wait; 64-bit seconds.
struct Deadline {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;  // 0 to 999,999,999
};

// The deadline ms milliseconds from now on the monotonic clock.
void AbsoluteDeadline(uint32_t ms, Deadline& deadline);
// The same from a given clock reading.
Deadline DeadlineAfter(const Deadline& now, uint32_t ms);

class Semaphore {
public:
    virtual void Post() = 0;
    virtual void Wait() = 0;
    virtual bool TryWait() = 0;
    virtual ~Semaphore() = default;

    // Waits on a process-private semaphore until ms milliseconds from now
    // (monotonic clock); true only when the count was taken. A positive
    // count is taken at once whatever the delay; a signal does not end the
    // wait early. Never raises: time-out and failure both answer false.
    static bool TimedWait(sem_t* semaphore, uint32_t ms) noexcept;
};

// Raw semaphore helpers used directly by other code.
namespace Sem {
void InitCount(sem_t* s, unsigned count) noexcept;
void Destroy(sem_t* s) noexcept;
void Post(sem_t* s) noexcept;
void PostMany(sem_t* s, unsigned n) noexcept;
// Resumes a wait interrupted by a signal.
void Wait(sem_t* s) noexcept;
}  // namespace Sem

class SemaphoreUnx final : public Semaphore {
public:
    static std::unique_ptr<SemaphoreUnx> Create(unsigned initial) {
        return std::unique_ptr<SemaphoreUnx>(new SemaphoreUnx(initial));
    }
    explicit SemaphoreUnx(unsigned initial) { Sem::InitCount(&sem_, initial); }
    ~SemaphoreUnx() override { Sem::Destroy(&sem_); }
    void Post() override { Sem::Post(&sem_); }
    void Wait() override { Sem::Wait(&sem_); }
    bool TryWait() override;

private:
    sem_t sem_;
};

using ThreadFunction = uint32_t (*)(void* arg);

class Thread {
public:
    virtual bool Start(ThreadFunction fn, void* arg) = 0;
    virtual void Join() = 0;
    // wait: join the thread (unless it is the caller); otherwise ask for its
    // cancellation at its next cancellation point and return.
    virtual void Stop(bool wait) = 0;
    virtual pthread_t Handle() const = 0;
    // 0 lowest, 1 middle, 2 highest priority of the thread's policy.
    virtual void SetPriority(int level) = 0;
    virtual ~Thread() = default;

    static pthread_t Current() noexcept { return pthread_self(); }
};

class ThreadUnx final : public Thread {
public:
    static std::unique_ptr<ThreadUnx> Create(bool detached) {
        return std::unique_ptr<ThreadUnx>(new ThreadUnx(detached));
    }
    explicit ThreadUnx(bool detached) : detached_(detached) {}
    ~ThreadUnx() override;

    // False when the platform could not create the thread.
    bool Start(ThreadFunction fn, void* arg) override;
    void Join() override;
    void Stop(bool wait) override;
    pthread_t Handle() const override { return id_; }
    void SetPriority(int level) override;

private:
    void JoinOnce();

    pthread_t id_{};
    bool started_ = false;
    bool joined_ = false;
    const bool detached_;
};

// Maps a priority level onto a policy's range: 0 minimum, 1 the mean, 2 the
// maximum, anything else the minimum.
int PriorityForLevel(int policy, int level) noexcept;

// Creates a thread with every signal blocked, restoring the caller's mask.
bool StartBlockedThread(pthread_t* id, void* (*entry)(void*), void* arg) noexcept;

}  // namespace Processor
