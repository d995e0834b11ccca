#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "processor/mutex.h"
#include "processor/plain_thread.h"
#include "processor/thread.h"

using namespace Processor;
using namespace std::chrono_literals;

namespace {

// Waits (bounded) until pred holds; tests never sleep a fixed time to
// synchronise.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

struct EventCase {
    const char* name;
    bool manual;
    bool set_first;
    bool pulse_first;
    bool expect_wait;
    bool expect_second;  // a second Wait(0)
};
// By name: the default printer would read the struct's padding bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class EventWait : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventWait, PollAfterAction) {
    const EventCase& c = GetParam();
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "EventUnx" : "Plain::Event");
        EventUnx a(c.manual);
        Plain::Event b(c.manual, false);
        auto set = [&] { kind == 0 ? a.Set() : b.Set(); };
        auto pulse = [&] { kind == 0 ? a.Pulse() : b.Pulse(); };
        auto wait0 = [&] { return kind == 0 ? a.Wait(0) : b.WaitFor(0); };
        if (c.set_first) set();
        if (c.pulse_first) pulse();
        EXPECT_EQ(wait0(), c.expect_wait);
        EXPECT_EQ(wait0(), c.expect_second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventWait,
    ::testing::Values(EventCase{"auto_unset", false, false, false, false, false},
                      EventCase{"auto_set_consumed", false, true, false, true, false},
                      EventCase{"manual_set_stays", true, true, false, true, true},
                      EventCase{"pulse_clears_signalled", true, true, true, false, false},
                      EventCase{"pulse_without_waiters", false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Events, SetTwiceReleasesOneWaiterOfAnAutoEvent) {
    EventUnx e(false);
    e.Set();
    e.Set();
    std::atomic<int> through{0};
    std::vector<std::thread> t;
    for (int i = 0; i < 2; ++i)
        t.emplace_back([&] {
            if (e.Wait(300)) ++through;
        });
    for (auto& x : t) x.join();
    EXPECT_EQ(through, 1);
}

TEST(Events, PulseWakesCurrentWaitersOnly) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "unx");
        EventUnx a(true);
        Plain::Event b(true, false);
        std::atomic<int> waiting{0}, woken{0};
        std::vector<std::thread> t;
        for (int i = 0; i < 2; ++i)
            t.emplace_back([&] {
                ++waiting;
                bool ok = plain ? b.WaitFor(10000) : a.Wait(10000);
                if (ok) ++woken;
            });
        ASSERT_TRUE(Eventually([&] { return waiting == 2; }));
        // A thread counted as waiting may not be inside the wait yet, and a
        // pulse wakes only those that are: pulse until both have woken.
        // Each pulse leaves the event unset (checked below), so a waiter
        // that comes after one is never woken by it.
        for (int i = 0; i < 250 && woken < 2; ++i) {
            std::this_thread::sleep_for(20ms);
            plain ? b.Pulse() : a.Pulse();
        }
        for (auto& x : t) x.join();
        EXPECT_EQ(woken, 2);
        EXPECT_FALSE(plain ? b.WaitFor(0) : a.Wait(0));
    }
}

TEST(Events, PulseOfAPlainAutoEventWakesOneWaiter) {
    Plain::Event e(false, false);
    std::atomic<int> waiting{0}, woken{0};
    std::vector<std::thread> t;
    for (int i = 0; i < 2; ++i)
        t.emplace_back([&] {
            ++waiting;
            if (e.WaitFor(400)) ++woken;
        });
    ASSERT_TRUE(Eventually([&] { return waiting == 2; }));
    std::this_thread::sleep_for(20ms);
    e.Pulse();
    for (auto& x : t) x.join();
    EXPECT_EQ(woken, 1);
}

TEST(Events, TimedWaitTimesOut) {
    EventUnx e(false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(150));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
}

TEST(Events, SetWakesABlockedWaiter) {
    EventUnx e(false);
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_TRUE(e.Wait(kInfinite));
        done = true;
    });
    std::this_thread::sleep_for(10ms);
    e.Set();
    t.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(e.Wait(0));
}

TEST(Locks, RecursiveMutexAndScopedLock) {
    Mutex m;
    m.Init();
    m.Lock();
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
    m.Unlock();
    {
        ScopedLock l(m);
        ScopedLock none = ScopedLock::LockIfSet(nullptr);
        std::atomic<bool> got{true};
        std::thread([&] { got = m.TryLock(); }).join();
        EXPECT_FALSE(got);
    }
    std::atomic<bool> got{false};
    std::thread([&] {
        got = m.TryLock();
        if (got) m.Unlock();
    }).join();
    EXPECT_TRUE(got);
    m.Destroy();
}

TEST(Locks, ProcessWideMutexesAreRecursiveAndDistinct) {
    EXPECT_NE(&GlobalMutex::Get(), &NodeMutex::Get());
    EXPECT_EQ(&GlobalMutex::Get(), &GlobalMutex::Get());
    GlobalMutex::Lock();
    GlobalMutex::Lock();
    GlobalMutex::Unlock();
    GlobalMutex::Unlock();
    ProtectedObject p;
    p.Lock();
    p.Lock();
    p.Unlock();
    p.Unlock();
}

TEST(Semaphores, CountAndTryWait) {
    auto s = SemaphoreUnx::Create(1);
    EXPECT_TRUE(s->TryWait());
    EXPECT_FALSE(s->TryWait());
    std::thread t([&] { s->Post(); });
    s->Wait();
    t.join();
    sem_t raw;
    Sem::InitCount(&raw, 0);
    Sem::PostMany(&raw, 3);
    for (int i = 0; i < 3; ++i) Sem::Wait(&raw);
    EXPECT_NE(sem_trywait(&raw), 0);
    Sem::Destroy(&raw);
}

uint32_t ReportMask(void* arg) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    *static_cast<bool*>(arg) = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM);
    return 42;
}

TEST(Threads, ThreadUnxRunsWithSignalsBlockedAndJoins) {
    bool blocked = false;
    auto t = ThreadUnx::Create(false);
    ASSERT_TRUE(t->Start(ReportMask, &blocked));
    EXPECT_NE(t->Handle(), pthread_t{});
    t->Join();
    t->Join();  // a joined thread is not joined again
    EXPECT_TRUE(blocked);
    // The caller's own mask is unchanged.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGTERM));
}

TEST(Threads, DetachedThreadHasNoHandle) {
    static std::atomic<bool> ran{false};
    auto t = ThreadUnx::Create(true);
    ASSERT_TRUE(t->Start(
        [](void*) -> uint32_t {
            ran = true;
            return 0;
        },
        nullptr));
    EXPECT_EQ(t->Handle(), pthread_t{});
    t->Join();
    t->Stop(true);
    t.reset();
    EXPECT_TRUE(Eventually([] { return ran.load(); }));
}

TEST(Threads, StopCancelsAtACancellationPoint) {
    auto t = ThreadUnx::Create(false);
    ASSERT_TRUE(t->Start(
        [](void*) -> uint32_t {
            for (;;) pause();
        },
        nullptr));
    t->Stop(false);
    t.reset();  // the destructor waits for the cancelled thread
    SUCCEED();
}

TEST(Threads, PriorityLevelsMapOntoThePolicyRange) {
    int lo = sched_get_priority_min(SCHED_FIFO), hi = sched_get_priority_max(SCHED_FIFO);
    ASSERT_EQ(lo, 1);
    ASSERT_EQ(hi, 99);
    EXPECT_EQ(PriorityForLevel(SCHED_FIFO, 0), 1);
    EXPECT_EQ(PriorityForLevel(SCHED_FIFO, 1), 50);
    EXPECT_EQ(PriorityForLevel(SCHED_FIFO, 2), 99);
    EXPECT_EQ(PriorityForLevel(SCHED_FIFO, 7), 1);
    EXPECT_EQ(PriorityForLevel(SCHED_OTHER, 1), 0);
}

TEST(PlainThreads, StartWaitForAndJoin) {
    static Plain::Event release(true, false);
    Plain::ThreadHandle h = nullptr;
    ASSERT_TRUE(Plain::Thread::Start(
        &h,
        [](void*) -> uint32_t {
            release.Wait();
            return 3;
        },
        nullptr));
    EXPECT_FALSE(Plain::Thread::WaitFor(h, 30));
    EXPECT_FALSE(Plain::Thread::Finished(h));
    release.Set();
    EXPECT_TRUE(Plain::Thread::WaitFor(h, 10000));
    Plain::Thread::Join(h);
    Plain::Thread::Release(h);
}

TEST(PlainThreads, ReleaseOfARunningThreadDetachesIt) {
    static Plain::Event release(true, false);
    static std::atomic<bool> done{false};
    Plain::ThreadHandle h = nullptr;
    ASSERT_TRUE(Plain::Thread::Start(
        &h,
        [](void*) -> uint32_t {
            release.Wait();
            done = true;
            return 0;
        },
        nullptr));
    // Released at once: the thread's own reference keeps the record alive.
    Plain::Thread::Release(h);
    release.Set();
    EXPECT_TRUE(Eventually([] { return done.load(); }));
}

TEST(PlainThreads, CancelOtherAndSelf) {
    Plain::ThreadHandle h = nullptr;
    ASSERT_TRUE(Plain::Thread::Start(
        &h,
        [](void*) -> uint32_t {
            for (;;) Plain::Thread::Sleep(1000);
        },
        nullptr));
    Plain::Thread::Cancel(h);
    EXPECT_TRUE(Plain::Thread::Finished(h));
    Plain::Thread::Release(h);

    static Plain::ThreadHandle self = nullptr;
    static Plain::Event started(true, false);
    static std::atomic<bool> after{false};
    ASSERT_TRUE(Plain::Thread::Start(
        &self,
        [](void*) -> uint32_t {
            started.Wait();
            Plain::Thread::Cancel(self);
            after = true;  // never reached
            return 0;
        },
        nullptr));
    started.Set();
    EXPECT_TRUE(Plain::Thread::WaitFor(self, 10000));
    Plain::Thread::Join(self);
    EXPECT_FALSE(after);
    Plain::Thread::Release(self);
}

TEST(PlainThreads, ProcessLevelCalls) {
    EXPECT_GE(Plain::ProcessorCount(), 1u);
    uint64_t total = 0, avail = 0;
    Plain::MemorySize(&total, &avail);
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
}

TEST(PlainThreads, MachineControlGoesThroughTheHook) {
    std::vector<Plain::MachineAction> seen;
    Plain::SetMachineControlHook([&](Plain::MachineAction a) { seen.push_back(a); });
    Plain::RebootMachine();
    Plain::PowerOffMachine();
    Plain::SetMachineControlHook(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], Plain::MachineAction::Reboot);
    EXPECT_EQ(seen[1], Plain::MachineAction::PowerOff);
}

TEST(PlainThreads, TlsValuesArePerThreadAndDestroyed) {
    static std::atomic<int> destroyed{0};
    Plain::TlsKey k = Plain::TlsKey::Create([](void*) { ++destroyed; });
    static int here = 1, there = 2;
    Plain::TlsKey::Set(k, &here);
    std::thread([&] {
        EXPECT_EQ(Plain::TlsKey::Get(k), nullptr);
        Plain::TlsKey::Set(k, &there);
        EXPECT_EQ(Plain::TlsKey::Get(k), &there);
    }).join();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Plain::TlsKey::Get(k), &here);
    Plain::TlsKey::Set(k, nullptr);
    Plain::TlsKey::Delete(k);
}

TEST(SharedLocks, ExclusiveHolderMayRelockEitherWay) {
    Plain::SharedLock l;
    l.LockExclusive();
    l.LockShared();
    l.LockExclusive();
    l.Unlock();
    l.Unlock();
    std::atomic<bool> got{false};
    std::thread t([&] {
        l.LockShared();
        got = true;
        l.Unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got);  // still held exclusively once
    l.Unlock();
    t.join();
    EXPECT_TRUE(got);
}

TEST(SharedLocks, ReadersShareAndAWriterWaitsForBoth) {
    Plain::SharedLock l;
    l.LockShared();
    std::atomic<bool> reader2{false}, writer{false};
    Plain::Event let_go(true, false);
    std::thread r2([&] {
        l.LockShared();
        reader2 = true;
        let_go.Wait();
        l.Unlock();
    });
    ASSERT_TRUE(Eventually([&] { return reader2.load(); }));  // two readers at once
    std::thread w([&] {
        l.LockExclusive();
        writer = true;
        l.Unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer);
    l.Unlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer);  // the second reader still holds it
    let_go.Set();
    r2.join();
    w.join();
    EXPECT_TRUE(writer);
}

TEST(SharedLocks, ReadersArrivingDuringAWriteRunTogetherAfterIt) {
    Plain::SharedLock l;
    std::atomic<int> inside{0}, max_inside{0}, done{0};
    l.LockExclusive();
    std::vector<std::thread> readers;
    Plain::Event both_in(true, false);
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            l.LockShared();
            int n = ++inside;
            int m = max_inside;
            while (n > m && !max_inside.compare_exchange_weak(m, n)) {
            }
            if (n == 2) both_in.Set();
            both_in.WaitFor(5000);
            --inside;
            l.Unlock();
            ++done;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(inside, 0);
    l.Unlock();
    for (auto& r : readers) r.join();
    EXPECT_EQ(max_inside, 2);
    EXPECT_EQ(done, 2);
    // And a writer gets in once they are gone.
    l.LockExclusive();
    l.Unlock();
}

TEST(SharedLocks, WritersExcludeEachOtherAndReaders) {
    Plain::SharedLock l;
    long counter = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> t;
    for (int i = 0; i < 4; ++i)
        t.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                l.LockExclusive();
                long v = counter;
                counter = v + 1;
                l.Unlock();
            }
        });
    for (int i = 0; i < 4; ++i)
        t.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                l.LockShared();
                long a = counter;
                long b = counter;
                if (a != b) torn = true;
                l.Unlock();
            }
        });
    for (auto& x : t) x.join();
    EXPECT_EQ(counter, 8000);
    EXPECT_FALSE(torn);
}

}  // namespace

namespace {
void NoteSignal(int) {}
}  // namespace

TEST(Threads, InterruptedSleepIsNotResumed) {
    // Without SA_RESTART: a signal ends the nanosleep with EINTR.
    struct sigaction quiet {
    }, old{};
    quiet.sa_handler = NoteSignal;
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &quiet, &old), 0);
    std::atomic<bool> done{false};
    // Ten minutes: only the signal ends it within the test's life.
    std::thread sleeper([&] {
        Processor::SleepMicroseconds(uint64_t(600) * 1000000u);
        done = true;
    });
    // Signalled until it wakes: the first signal may come before the sleep.
    while (!done.load()) {
        pthread_kill(sleeper.native_handle(), SIGUSR2);
        std::this_thread::yield();
    }
    sleeper.join();
    EXPECT_TRUE(done.load());
    sigaction(SIGUSR2, &old, nullptr);
}
