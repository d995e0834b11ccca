#include <gtest/gtest.h>
#include <time.h>

#include "processor/thread.h"

namespace Processor {
namespace {

TEST(Deadline, ArithmeticCases) {
    struct Case {
        int64_t sec;
        uint32_t nsec;
        uint32_t ms;
        int64_t want_sec;
        uint32_t want_nsec;
    };
    const Case cases[] = {
        {100, 600000000, 1500, 102, 100000000},
        {5, 999999000, 999, 6, 998999000},
        {0, 0, 0, 0, 0},
        // Past 2038 and with the longest delay: 64-bit seconds, no wrap.
        {int64_t(1) << 32, 999999999, 0xFFFFFFFFu, (int64_t(1) << 32) + 4294967 + 1, 294999999},
    };
    for (const Case& c : cases) {
        Deadline d = DeadlineAfter(Deadline{c.sec, c.nsec}, c.ms);
        EXPECT_EQ(d.seconds, c.want_sec) << c.ms;
        EXPECT_EQ(d.nanoseconds, c.want_nsec) << c.ms;
    }
}

int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST(TimedWait, CountAndTimeout) {
    sem_t s;
    Sem::InitCount(&s, 2);
    EXPECT_TRUE(Semaphore::TimedWait(&s, 0));
    EXPECT_TRUE(Semaphore::TimedWait(&s, 0));
    EXPECT_FALSE(Semaphore::TimedWait(&s, 0));
    // A 200 ms wait, measured on the monotonic clock.
    int64_t before = MonotonicMs();
    EXPECT_FALSE(Semaphore::TimedWait(&s, 200));
    int64_t waited = MonotonicMs() - before;
    EXPECT_GE(waited, 199);
    Sem::Post(&s);
    EXPECT_TRUE(Semaphore::TimedWait(&s, 5000));
    Sem::Destroy(&s);
}

}  // namespace
}  // namespace Processor
