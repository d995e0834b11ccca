// Deadlines and timed semaphore waits on the monotonic clock.
#include <errno.h>
#include <time.h>

#include "processor/thread.h"

namespace Processor {

// Both nanosecond parts are below one second, so at most one second carries over. For example, 5 s
// and 999,000,000 ns plus 2500 ms gives 1,499,000,000 ns, hence 8 s and 499,000,000 ns.
Deadline DeadlineAfter(const Deadline& now, uint32_t ms) {
    uint64_t nanos = uint64_t(now.nanoseconds) + uint64_t(ms % 1000) * 1000000u;
    Deadline d;
    d.seconds = now.seconds + int64_t(ms / 1000) + int64_t(nanos / 1000000000u);
    d.nanoseconds = uint32_t(nanos % 1000000000u);
    return d;
}

void AbsoluteDeadline(uint32_t ms, Deadline& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    deadline = DeadlineAfter(Deadline{int64_t(now.tv_sec), uint32_t(now.tv_nsec)}, ms);
}

bool Semaphore::TimedWait(sem_t* semaphore, uint32_t ms) noexcept {
    Deadline d;
    AbsoluteDeadline(ms, d);
    timespec at{};
    at.tv_sec = time_t(d.seconds);
    at.tv_nsec = long(d.nanoseconds);
    // The deadline is absolute and computed once, so retries after signals do not lengthen the
    // wait.
    for (;;) {
        if (sem_clockwait(semaphore, CLOCK_MONOTONIC, &at) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace Processor
