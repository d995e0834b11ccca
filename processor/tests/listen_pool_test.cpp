/*
 * Runs small functions through Listener and ListenPool and checks which thread ran them, what came
 * back and what was left behind. A job is a function and a pointer, often to a variable on the
 * test's stack, so a test has to wait for its jobs before that variable goes. Execute and Run wait
 * and return the result or throw the job's error; Post only queues. Thread serials and a count of
 * live worker threads make reuse and joining visible. Later tests nest calls, pass jobs back to
 * the calling thread and stop a pool in the middle of a call.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "processor/errors_base.h"
#include "processor/listen_pool.h"
#include "processor/string.h"

using namespace Processor;

namespace {

// Counts the threads that have run a worker function and not yet ended.
std::atomic<int> g_worker_threads{0};
struct ThreadPresence {
    ThreadPresence() { ++g_worker_threads; }
    ~ThreadPresence() { --g_worker_threads; }
};
// Destroyed when its thread ends, which lowers the count. After a join the drop is therefore
// already visible.
thread_local std::unique_ptr<ThreadPresence> t_presence_owner;
std::atomic<int> g_thread_serials{0};
// 0 means the thread has no serial yet; real ones start at 1.
thread_local int t_serial = 0;

// The first call on a thread assigns its serial and counts the thread; later calls return the same
// number. The system may reuse a pthread_t after a join, but a serial is never handed out twice,
// so equal serials mean the same thread.
int Serial() {
    if (!t_serial) {
        t_serial = ++g_thread_serials;
        t_presence_owner.reset(new ThreadPresence);
    }
    return t_serial;
}

uint32_t ReturnSerial(void*) {
    return uint32_t(Serial());
}
uint32_t Add(void* p) {
    return *static_cast<uint32_t*>(p) + 1;
}

const uint64_t kFailLocation = Common::Location(0x12345678, 0x9abcdef0);
uint32_t ThrowError(void*) {
    // Enters the thread in the count before the throw, so a test can tell whether the worker of a
    // failed call was joined.
    Serial();
    throw Common::Error(kFailLocation, 0x40011, "not found");
}
uint32_t ThrowForeign(void*) {
    Serial();
    throw std::runtime_error("disk on fire");
}
uint32_t ThrowInt(void*) {
    throw 42;
}

struct Counter {
    std::atomic<int> runs{0};
    std::atomic<pthread_t> where{};
};
uint32_t Count(void* p) {
    auto* c = static_cast<Counter*>(p);
    // Stored before the run is counted. With several jobs, the thread of the last one remains.
    c->where = pthread_self();
    ++c->runs;
    return 0;
}

uint32_t ErrorNumber(const Common::Error& e) {
    return e.Code();
}

std::string Text(const Common::Error& e) {
    return String(e.Describe()).ToUtf8();
}

struct ListenerWithThread {
    // Declared before thread, whose initialiser starts the loop on it; it is also destroyed after
    // the thread is gone.
    RefPtr<Listener> listener = MakeRef<Listener>();
    std::unique_ptr<ThreadUnx> thread = listener->StartLoop();
    ~ListenerWithThread() {
        // Stop has to come first: the reset joins the thread, and its loop ends only once stopped.
        // Some tests have called Stop already, so a second call must do no harm.
        listener->Stop();
        thread.reset();
    }
};

TEST(Listener, ExecuteReturnsTheResultAndPostRunsLater) {
    ListenerWithThread w;
    uint32_t x = 41;
    EXPECT_EQ(w.listener->Execute(&Add, &x), 42u);
    // Destroyed before w, so the posted job must have finished by the end of the test. The second
    // Execute sees to that.
    Counter c;
    EXPECT_TRUE(w.listener->Post(&Count, &c));
    // A synchronous job after it waits for it: one queue, in order.
    EXPECT_EQ(w.listener->Execute(&Add, &x), 42u);
    EXPECT_EQ(c.runs.load(), 1);
    EXPECT_TRUE(pthread_equal(c.where.load(), w.thread->Handle()));
}

TEST(Listener, ExecuteThrowsTheFunctionsErrorAgain) {
    ListenerWithThread w;
    try {
        w.listener->Execute(&ThrowError, nullptr);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x40011u);
        // The location survives the trip between threads, so the caller sees where the error arose
        // and not where it was thrown again.
        EXPECT_EQ(e.LocationCode(), kFailLocation);
    }
    // The worker outlived the exception and still serves jobs.
    uint32_t x = 1;
    EXPECT_EQ(w.listener->Execute(&Add, &x), 2u);
}

struct ForeignCase {
    const char* name;
    Serializer::Function fn;
    // Only a fragment, because the description may hold more text around it.
    const char* text_part;
};

class ForeignExceptions : public ::testing::TestWithParam<ForeignCase> {};

// An exception that is not an error value comes back as one, on both paths;
// the caller is woken and the worker lives on.
TEST_P(ForeignExceptions, ComeBackAsWorkerErrors) {
    const ForeignCase& c = GetParam();
    ListenerWithThread w;
    try {
        w.listener->Execute(c.fn, nullptr);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(ErrorNumber(e), Err::WorkerException);
        EXPECT_NE(Text(e).find(c.text_part), std::string::npos) << Text(e);
    }
    // With room for one idle worker, the one whose function threw must go back to waiting instead
    // of being lost.
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(1);
    try {
        pool->Run(c.fn, nullptr);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(ErrorNumber(e), Err::WorkerException);
        EXPECT_NE(Text(e).find(c.text_part), std::string::npos) << Text(e);
    }
    EXPECT_EQ(pool->IdleWorkers(), 1u);
    uint32_t x = 5;
    EXPECT_EQ(pool->Run(&Add, &x), 6u);
}

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

// A standard exception must keep its own message in the description. A thrown int has none, so
// fixed wording is expected.
INSTANTIATE_TEST_SUITE_P(Kinds, ForeignExceptions,
                         ::testing::Values(ForeignCase{"std_exception", &ThrowForeign,
                                                       "disk on fire"},
                                           ForeignCase{"other", &ThrowInt, "unexpected exception"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Listener, StoppedListenerRefusesWorkAtOnce) {
    ListenerWithThread w;
    w.listener->Stop();
    Counter c;
    // Post reports the refusal as false, while Execute throws.
    EXPECT_FALSE(w.listener->Post(&Count, &c));
    try {
        uint32_t x = 0;
        w.listener->Execute(&Add, &x);
        FAIL() << "a stopped listener ran a job";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::ListenerStopped);
    }
    EXPECT_EQ(c.runs.load(), 0);
}

// Keeps the worker busy until the event is set, so jobs posted after it stay queued.
uint32_t Block(void* p) {
    static_cast<Plain::Event*>(p)->Wait();
    return 0;
}

TEST(Listener, StopRunsEveryQueuedJobBeforeTheLoopEnds) {
    Counter c;
    Plain::Event gate(true, false);
    {
        ListenerWithThread w;
        ASSERT_TRUE(w.listener->Post(&Block, &gate));
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.listener->Post(&Count, &c));
        // The order matters: Stop comes while the gate still holds back the five jobs. If the gate
        // opened first, they could finish before Stop and the test would prove nothing.
        w.listener->Stop();
        gate.Set();
        w.thread.reset();  // joins: the loop has ended
        EXPECT_FALSE(w.listener->Running());
        EXPECT_EQ(c.runs.load(), 5);
    }
}

TEST(Listener, LoopOfAListenerStoppedBeforeItStartedStillRunsItsQueue) {
    RefPtr<Listener> l = MakeRef<Listener>();
    Counter c;
    // Accepted although no thread runs yet; the job waits in the queue, and the later Stop does
    // not drop it.
    ASSERT_TRUE(l->Post(&Count, &c));
    l->Stop();
    std::unique_ptr<ThreadUnx> t = l->StartLoop();
    t.reset();
    EXPECT_EQ(c.runs.load(), 1);
}

TEST(Listener, TakeJobsFromMovesQueuedJobsAndRunAllServesThem) {
    RefPtr<Listener> idle = MakeRef<Listener>();  // no thread
    Counter c;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(idle->Post(&Count, &c));
    ListenerWithThread w;
    w.listener->TakeJobsFrom(idle.Get());
    uint32_t x = 0;
    // Waits its turn behind the three moved jobs, so the count is settled when it returns.
    w.listener->Execute(&Add, &x);  // queued after the moved ones
    EXPECT_EQ(c.runs.load(), 3);
    EXPECT_FALSE(idle->RunOne());

    ASSERT_TRUE(idle->Post(&Count, &c));
    ASSERT_TRUE(idle->Post(&Count, &c));
    // Without a thread of its own, the listener's jobs run right here: 3 earlier runs plus these 2
    // make 5.
    idle->RunAll();
    EXPECT_EQ(c.runs.load(), 5);
    EXPECT_TRUE(pthread_equal(c.where.load(), pthread_self()));
}

TEST(Listener, AnswersItsInterfacesAndSharesItsRecordPool) {
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(0);
    Interface* i = static_cast<Interface*>(pool.Get());
    EXPECT_TRUE(QueryFrom<ListenPool>(i));
    EXPECT_TRUE(QueryFrom<Listener>(i));
    EXPECT_TRUE(QueryFrom<Serializer>(i));
    EXPECT_EQ(i->GetMetaClass(), InterfaceMetaClass<ListenPool>::Instance());
    RefPtr<Listener> plain = MakeRef<Listener>();
    // The reverse must not hold: a plain Listener does not pass for a pool.
    EXPECT_FALSE(QueryFrom<ListenPool>(static_cast<Interface*>(plain.Get())));
}

TEST(ListenPool, WithoutIdleWorkersEveryRunGetsAThreadThatIsJoined) {
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(0);
    // The counter is shared by all tests and may include the main thread, which calls Serial
    // itself in another test. Only the difference from this value means something.
    const int before = g_worker_threads;
    uint32_t a = pool->Run(&ReturnSerial, nullptr);
    EXPECT_EQ(g_worker_threads.load(), before);  // joined before Run returned
    uint32_t b = pool->Run(&ReturnSerial, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(pool->IdleWorkers(), 0u);
}

TEST(ListenPool, AnIdleWorkerIsUsedAgain) {
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(3);
    uint32_t a = pool->Run(&ReturnSerial, nullptr);
    uint32_t b = pool->Run(&ReturnSerial, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool->IdleWorkers(), 1u);
    // The function ran on a worker, not on the thread that called Run.
    EXPECT_NE(a, uint32_t(Serial()));
}

// Each level's function posts a job to the pool that runs the next level
// nested on the calling thread, and waits for it: all levels are busy at
// once.
struct Nest {
    ListenPool* pool = nullptr;
    int depth = 0;
    Plain::Event done{true, false};
    int max_busy = 0;
};
uint32_t NestJob(void* p);
// Runs on a worker and posts NestJob, which the thread waiting in Run picks up. NestJob calls Run
// again while this worker still waits, so another worker is needed at each level. Depth 0 ends the
// chain.
uint32_t NestLevel(void* p) {
    auto* n = static_cast<Nest*>(p);
    if (n->depth == 0) return 0;
    auto* inner = new Nest;
    inner->pool = n->pool;
    inner->depth = n->depth - 1;
    n->pool->Post(&NestJob, inner);
    inner->done.Wait();
    // The deepest count travels up level by level, and has to be read before inner is deleted.
    n->max_busy = std::max(n->max_busy, inner->max_busy);
    delete inner;
    return 0;
}
uint32_t NestJob(void* p) {
    auto* n = static_cast<Nest*>(p);
    // The added 1 is the worker that the Run below is about to occupy.
    n->max_busy = int(n->pool->BusyWorkers()) + 1;
    n->pool->Run(&NestLevel, n);
    n->done.Set();
    return 0;
}

TEST(ListenPool, KeepsAtMostItsMaximumOfIdleWorkersAfterNestedCalls) {
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(3);
    Nest top;
    top.pool = pool.Get();
    top.depth = 5;
    pool->Run(&NestLevel, &top);
    // Starting at depth 5, the jobs for depths 4 down to 0 find 1 to 5 busy workers. The last one
    // records 5 + 1 = 6.
    EXPECT_EQ(top.max_busy, 6);  // six levels below the top call
    EXPECT_EQ(pool->BusyWorkers(), 0u);
    // Of the six workers only three may stay idle; the rest have to go.
    EXPECT_EQ(pool->IdleWorkers(), 3u);
}

// The worker needs the calling thread to run a job before it can finish.
struct Handoff {
    ListenPool* pool = nullptr;
    Counter counter;
    Plain::Event served{true, false};
};
uint32_t ServeAndSignal(void* p) {
    auto* h = static_cast<Handoff*>(p);
    // Must precede the signal, so that the counter is filled in once the waiting worker goes on.
    Count(&h->counter);
    h->served.Set();
    return 0;
}
uint32_t PostToPoolAndWait(void* p) {
    auto* h = static_cast<Handoff*>(p);
    // Returns 1 if the post was refused, so the 7 the test expects also proves that the job was
    // accepted.
    if (!h->pool->Post(&ServeAndSignal, h)) return 1;
    h->served.Wait();
    return 7;
}

TEST(ListenPool, JobsPostedToThePoolRunOnTheCallingThreadDuringRun) {
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(1);
    Handoff h;
    h.pool = pool.Get();
    // The worker blocks until its posted job has run. If Run merely waited without serving jobs,
    // this call would never return.
    EXPECT_EQ(pool->Run(&PostToPoolAndWait, &h), 7u);
    EXPECT_EQ(h.counter.runs.load(), 1);
    EXPECT_TRUE(pthread_equal(h.counter.where.load(), pthread_self()));
}

TEST(ListenPool, AFailedRunKeepsOrRetiresItsWorker) {
    const int before = g_worker_threads;
    {
        RefPtr<ListenPool> pool = MakeRef<ListenPool>(0);
        EXPECT_THROW(pool->Run(&ThrowError, nullptr), Common::Error);
        // The worker of the failed call was joined, not left waiting.
        EXPECT_EQ(g_worker_threads.load(), before);
    }
    RefPtr<ListenPool> pool = MakeRef<ListenPool>(2);
    try {
        pool->Run(&ThrowError, nullptr);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x40011u);
    }
    EXPECT_EQ(pool->IdleWorkers(), 1u);
    uint32_t x = 9;
    EXPECT_EQ(pool->Run(&Add, &x), 10u);
    // Still one: the worker from the failed call was used again, with no second one started beside
    // it.
    EXPECT_EQ(pool->IdleWorkers(), 1u);
}

struct StopCase {
    ListenPool* pool;
    bool fail;
};
uint32_t StopPool(void* p) {
    auto* s = static_cast<StopCase*>(p);
    // Stops the pool from inside a job, while the calling thread is still waiting in Run.
    s->pool->Stop();
    if (s->fail) throw Common::Error(kFailLocation, 0x40001, "read error");
    return 3;
}

TEST(ListenPool, StoppedWhileWaitingFailsOnceTheWorkerIsDone) {
    for (bool fail : {false, true}) {
        RefPtr<ListenPool> pool = MakeRef<ListenPool>(2);
        StopCase s{pool.Get(), fail};
        try {
            pool->Run(&StopPool, &s);
            FAIL() << "no error";
        } catch (const Common::Error& e) {
            if (fail) {
                EXPECT_EQ(e.Code(), 0x40001u);  // the function's own error wins
            } else {
                // The function returned 3, but the caller gets the stop error instead of that
                // result.
                EXPECT_EQ(e.Code(), Err::ListenerStopped);
                EXPECT_EQ(e.LocationCode(), Common::Location(0x74463afc, 0x2a52aa2b));
            }
        }
        EXPECT_EQ(pool->IdleWorkers(), 0u);  // a stopped pool keeps no workers
        Counter c;
        // A later Run is refused before the function starts, so the counter stays at 0.
        EXPECT_THROW(pool->Run(&Count, &c), Common::Error);
        EXPECT_EQ(c.runs.load(), 0);
    }
}

}  // namespace
