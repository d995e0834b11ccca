/*
 * Implements an event with manual or automatic reset on a mutex, a condition variable and a list
 * of waiters. Set leaves a lasting signal that Wait tests, while Pulse marks waiters already in
 * the list and leaves no signal behind. The mutex guards the signal, the list and each waiter's
 * woken flag.
 */
#include "processor/event_core.h"

#include <time.h>

namespace Processor::detail {

struct timespec MonotonicDeadline(int64_t ms) noexcept {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += time_t(ms / 1000);
    ts.tv_nsec += long(ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 2700 ms added to 0.6 s gives 2 s and
    // 1.3 s, hence 3 s and 0.3 s.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void InitMonotonicCond(pthread_cond_t* cond) noexcept {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The clock must match MonotonicDeadline, since timed waits compare the two. Changes of the
    // wall clock then do not affect a timeout.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

EventCore::EventCore(bool manual_reset, bool signalled) noexcept
    : manual_(manual_reset), signalled_(signalled) {
    pthread_mutex_init(&mutex_, nullptr);
    InitMonotonicCond(&cond_);
}

EventCore::~EventCore() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

void EventCore::Set() noexcept {
    pthread_mutex_lock(&mutex_);
    if (!signalled_) {
        signalled_ = true;
        // Waiters check for themselves whether the signal is theirs; an
        // automatic-reset event is consumed by the first one to run.
        pthread_cond_broadcast(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
}

void EventCore::Reset() noexcept {
    pthread_mutex_lock(&mutex_);
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
}

void EventCore::Pulse(bool one_waiter) noexcept {
    pthread_mutex_lock(&mutex_);
    if (signalled_) {
        signalled_ = false;
    } else {
        bool any = false;
        for (Waiter* w = head_; w; w = w->next) {
            if (w->woken) continue;
            w->woken = true;
            any = true;
            if (one_waiter) break;
        }
        // All are woken because a single signal might reach a thread whose flag is not set, which
        // would just sleep again.
        if (any) pthread_cond_broadcast(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
}

bool EventCore::IsSignalled() noexcept {
    pthread_mutex_lock(&mutex_);
    bool s = signalled_;
    pthread_mutex_unlock(&mutex_);
    return s;
}

void EventCore::Unlink(Waiter* w) noexcept {
    Waiter* prev = nullptr;
    for (Waiter* p = head_; p; prev = p, p = p->next) {
        if (p != w) continue;
        if (prev)
            prev->next = p->next;
        else
            head_ = p->next;
        if (tail_ == p) tail_ = prev;
        return;
    }
}

// A negative ms waits without limit, 0 only polls, and a positive value is a limit in
// milliseconds.
bool EventCore::Wait(int64_t ms) noexcept {
    pthread_mutex_lock(&mutex_);
    if (signalled_ || ms == 0) {
        bool result = signalled_;
        if (signalled_ && !manual_) signalled_ = false;
        pthread_mutex_unlock(&mutex_);
        return result;
    }
    // This entry lives on the stack, so it must be unlinked before the function returns.
    Waiter self{nullptr, false};
    if (tail_)
        tail_->next = &self;
    else
        head_ = &self;
    tail_ = &self;
    // The condition waits are cancellation points: a cancelled waiter must
    // still leave the list and give the mutex back.
    struct Leave {
        EventCore* e;
        Waiter* w;
        ~Leave() {
            e->Unlink(w);
            pthread_mutex_unlock(&e->mutex_);
        }
    } leave{this, &self};
    struct timespec deadline = MonotonicDeadline(ms < 0 ? 0 : ms);
    for (;;) {
        if (self.woken) return true;
        if (signalled_) {
            if (!manual_) signalled_ = false;
            return true;
        }
        int rc = ms < 0 ? pthread_cond_wait(&cond_, &mutex_)
                        : pthread_cond_timedwait(&cond_, &mutex_, &deadline);
        // A timeout that coincides with a signal or pulse goes round once more and counts as
        // success.
        if (rc != 0 && !self.woken && !signalled_) return false;
    }
}

}  // namespace Processor::detail
