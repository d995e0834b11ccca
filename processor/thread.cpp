/*
 * Implements semaphores and threads over the POSIX calls. ThreadUnx::Start passes the function and
 * its argument to the new thread in a heap record, which Entry unpacks. After that started_ and
 * joined_ decide whether Join, Stop, SetPriority and the destructor may still use the thread's id.
 */
#include "processor/thread.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>

namespace Processor {

namespace Sem {
void InitCount(sem_t* s, unsigned count) noexcept {
    sem_init(s, 0, count);
}
void Destroy(sem_t* s) noexcept {
    sem_destroy(s);
}
void Post(sem_t* s) noexcept {
    sem_post(s);
}
void PostMany(sem_t* s, unsigned n) noexcept {
    for (unsigned i = 0; i < n; ++i) sem_post(s);
}
void Wait(sem_t* s) noexcept {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}
}  // namespace Sem

bool SemaphoreUnx::TryWait() {
    for (;;) {
        if (sem_trywait(&sem_) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int PriorityForLevel(int policy, int level) noexcept {
    int lo = sched_get_priority_min(policy);
    int hi = sched_get_priority_max(policy);
    switch (level) {
        case 1:
            return (lo + hi) / 2;
        case 2:
            return hi;
        default:
            return lo;
    }
}

// A new thread inherits its creator's signal mask, so the signals are blocked before the creation
// and the old mask comes back afterwards, even on failure. Blocking them inside the new thread
// would leave a gap in which a signal could arrive there.
bool StartBlockedThread(pthread_t* id, void* (*entry)(void*), void* arg) noexcept {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(id, nullptr, entry, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc == 0;
}

namespace {
struct StartRecord {
    ThreadFunction fn;
    void* arg;
};

void* Entry(void* p) {
    StartRecord rec = *static_cast<StartRecord*>(p);
    // Freed before the function runs, so nothing leaks if the thread is cancelled inside it.
    delete static_cast<StartRecord*>(p);
    uint32_t r = rec.fn(rec.arg);
    return reinterpret_cast<void*>(uintptr_t(r));
}
}  // namespace

ThreadUnx::~ThreadUnx() {
    if (started_ && !detached_ && !pthread_equal(id_, pthread_self())) JoinOnce();
}

bool ThreadUnx::Start(ThreadFunction fn, void* arg) {
    auto* rec = new StartRecord{fn, arg};
    pthread_t id;
    if (!StartBlockedThread(&id, Entry, rec)) {
        delete rec;
        return false;
    }
    // For a detached thread started_ stays false, which turns Join, Stop and SetPriority into
    // no-ops: its id may be reused once it ends.
    if (detached_) {
        pthread_detach(id);
    } else {
        id_ = id;
        started_ = true;
        joined_ = false;
    }
    return true;
}

void ThreadUnx::JoinOnce() {
    // Joining the same thread twice is undefined, hence joined_.
    if (!started_ || joined_) return;
    pthread_join(id_, nullptr);
    joined_ = true;
}

void ThreadUnx::Join() {
    JoinOnce();
}

void ThreadUnx::Stop(bool wait) {
    if (!started_ || joined_) return;
    // A thread cannot join itself, so a call from the thread itself asks for cancellation instead.
    // joined_ stays false then, and a later Join still collects the thread.
    if (wait && !pthread_equal(id_, pthread_self())) {
        JoinOnce();
    } else {
        pthread_cancel(id_);
    }
}

void ThreadUnx::SetPriority(int level) {
    if (!started_ || joined_) return;
    int policy;
    struct sched_param param;
    if (pthread_getschedparam(id_, &policy, &param) != 0) return;
    param.sched_priority = PriorityForLevel(policy, level);
    pthread_setschedparam(id_, policy, &param);
}

}  // namespace Processor
