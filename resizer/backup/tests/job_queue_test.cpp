#include "resizer/backup/job_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "resizer/backup/errors.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::RaisedNumber;

std::atomic<int> g_alive{0};

struct CountedJob : JobQueue::Job {
    explicit CountedJob(int v) : value(v) { ++g_alive; }
    ~CountedJob() override { --g_alive; }
    int value;
};

// What the workers of one queue share: the scripted failure, a gate a job
// can wait at, and the record of what ran and what was dropped.
struct Script {
    int fail_at = -1;          // the job value that raises
    int gate_at = -1;          // the job value that waits for the gate
    std::latch gate{1};        // opened by the test
    std::latch at_gate{1};     // counted down when the gated job arrives
    bool hand_on = false;      // ordered hand-on of every value
    int hand_on_every = 1;     // only values divisible by this hand on
    bool slow_even = false;    // even values take a little longer
    uint32_t batch = 1;        // jobs a worker takes at once
    int prepare_fail_at = -1;  // a take holding this value fails in Prepare
    std::mutex mutex;
    std::vector<std::vector<int>> takes;  // what each Prepare saw
    std::vector<int> ran;
    std::vector<int> handed;
    std::atomic<int> discarded{0};
    std::atomic<int> raised{0};
};

class TestThread : public JobQueue::Thread {
public:
    TestThread(std::shared_ptr<Script> s, bool clones) : s_(std::move(s)), clones_(clones) {}
    void Run(std::unique_ptr<JobQueue::Job> job) override {
        int v = static_cast<CountedJob&>(*job).value;
        {
            std::lock_guard<std::mutex> l(s_->mutex);
            s_->ran.push_back(v);
        }
        if (v == s_->gate_at) {
            s_->at_gate.count_down();
            s_->gate.wait();
        }
        if (s_->slow_even && v % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (v == s_->fail_at) {
            ++s_->raised;
            Raise(COMMON_HERE, Err::WriteError);
        }
        if (s_->hand_on && v % s_->hand_on_every == 0) {
            InOrder([&] {
                std::lock_guard<std::mutex> l(s_->mutex);
                s_->handed.push_back(v);
            });
        }
    }
    uint32_t Batch() const override { return s_->batch; }
    void Prepare(const std::vector<JobQueue::Job*>& jobs) override {
        std::vector<int> values;
        for (JobQueue::Job* j : jobs) values.push_back(static_cast<CountedJob&>(*j).value);
        {
            std::lock_guard<std::mutex> l(s_->mutex);
            s_->takes.push_back(values);
        }
        if (std::find(values.begin(), values.end(), s_->prepare_fail_at) != values.end()) {
            ++s_->raised;
            Raise(COMMON_HERE, Err::WriteError);
        }
    }
    void Discard(std::unique_ptr<JobQueue::Job> job) override {
        ++s_->discarded;
        job.reset();
    }
    std::unique_ptr<JobQueue::Thread> Clone() override {
        if (!clones_) return nullptr;
        return std::make_unique<TestThread>(s_, true);
    }

private:
    std::shared_ptr<Script> s_;
    bool clones_;
};

std::unique_ptr<JobQueue> MakeQueue(std::shared_ptr<Script> s, uint32_t depth, uint32_t workers,
                                    bool ordered = false, bool clones = true) {
    return std::make_unique<JobQueue>(std::make_unique<TestThread>(s, clones), depth, ordered,
                                      workers);
}

TEST(JobQueue, EveryJobRunsOnceOnEveryWorker) {
    const int before = ImageTest::BaselineThreads();
    auto s = std::make_shared<Script>();
    auto q = MakeQueue(s, 3, 4);
    EXPECT_EQ(q->WorkerCount(), 4u);
    EXPECT_EQ(ImageTest::LiveThreads(), before + 4);
    for (int i = 0; i < 2000; ++i) q->Push(std::make_unique<CountedJob>(i));
    q->Finish(true);
    EXPECT_EQ(ImageTest::ThreadsSettledAt(before), before);
    std::sort(s->ran.begin(), s->ran.end());
    ASSERT_EQ(s->ran.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(s->ran[i], i);
    EXPECT_EQ(s->discarded, 0);
    EXPECT_EQ(g_alive, 0);
    q->Finish(true);  // a second finish does nothing
}

TEST(JobQueue, WorkerCount) {
    auto s = std::make_shared<Script>();
    // A thread class that cannot clone itself runs on one worker.
    EXPECT_EQ(MakeQueue(s, 2, 8, false, false)->WorkerCount(), 1u);
    EXPECT_EQ(MakeQueue(s, 2, 1)->WorkerCount(), 1u);
    const uint32_t online = JobQueue::OnlineProcessors();
    EXPECT_EQ(MakeQueue(s, 2, 0)->WorkerCount(), online > 1 ? online : 1u);
    EXPECT_EQ(RaisedNumber([&] { MakeQueue(s, 0, 1); }), Err::Internal);
}

TEST(JobQueue, DepthOfTheBuilder) {
    EXPECT_EQ(QueueDepth(512, 8, 64), 20u);
    EXPECT_EQ(QueueDepth(4096, 8, 64), 6u);
    EXPECT_EQ(QueueDepth(512, 1, 1), 8196u);
    EXPECT_EQ(QueueDepth(0, 8, 64), 4u);
}

// Ordered hand-on: whatever worker finishes first, the results reach the
// next stage in push order; jobs that hand nothing on pass their turn.
// Workers that take several jobs at once hand on in push order too.
TEST(JobQueue, OrderedQueueHandsOnInPushOrder) {
    for (uint32_t batch : {1u, 4u}) {
        for (int every : {1, 3}) {
            auto s = std::make_shared<Script>();
            s->hand_on = true;
            s->hand_on_every = every;
            s->slow_even = true;
            s->batch = batch;
            auto q = MakeQueue(s, 4, 4, true);
            for (int i = 0; i < 600; ++i) q->Push(std::make_unique<CountedJob>(i));
            q->Finish(true);
            std::vector<int> expected;
            for (int i = 0; i < 600; i += every) expected.push_back(i);
            EXPECT_EQ(s->handed, expected) << every << " batch " << batch;
            EXPECT_EQ(g_alive, 0);
        }
    }
}

// A take of several jobs: what is waiting, at most the thread's count,
// in push order; every job runs once. A take that fails before its jobs
// run leaves none of them lost: the error reaches the producer and each
// job is run or discarded exactly once.
TEST(JobQueue, WorkersTakeSeveralJobsAtOnce) {
    for (int fail : {-1, 250}) {
        auto s = std::make_shared<Script>();
        s->batch = 4;
        s->prepare_fail_at = fail;
        // One worker held at the first job while eight more are queued:
        // it then takes four at once.
        s->gate_at = 0;
        auto q = MakeQueue(s, 8, 1, true);
        constexpr int kJobs = 500;
        int pushed = 0;  // reached the queue (a push that raises drops its job)
        Common::Error e;
        try {
            q->Push(std::make_unique<CountedJob>(pushed++));
            s->at_gate.wait();
            while (pushed < 9) q->Push(std::make_unique<CountedJob>(pushed++));
            s->gate.count_down();
            for (; pushed < kJobs; ++pushed) {
                auto job = std::make_unique<CountedJob>(pushed);
                q->Push(std::move(job));
            }
            q->Finish(true);
        } catch (const Common::Error& raised) {
            e = raised;
            if (pushed < kJobs) ++pushed;
            q->Finish(false);
        }
        EXPECT_EQ(e.Failed(), fail >= 0);
        EXPECT_EQ(g_alive, 0);
        size_t several = 0;
        for (const std::vector<int>& take : s->takes) {
            ASSERT_GE(take.size(), 1u);
            EXPECT_LE(take.size(), 4u);
            for (size_t k = 1; k < take.size(); ++k) EXPECT_EQ(take[k], take[k - 1] + 1);
            several += take.size() > 1;
        }
        std::vector<int> ran = s->ran;
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end()) << "a job ran twice";
        ASSERT_GE(s->takes.size(), 2u);
        EXPECT_EQ(s->takes[1], (std::vector<int>{1, 2, 3, 4}));
        if (fail < 0) {
            EXPECT_EQ(ran.size(), size_t(kJobs));
            EXPECT_GT(several, 0u);
        } else {
            EXPECT_EQ(std::count(ran.begin(), ran.end(), fail), 0);
            // Pushed jobs were run or dropped; the rest never reached the queue.
            EXPECT_EQ(ran.size() + size_t(s->discarded), size_t(pushed)) << pushed;
        }
    }
}

// The failure orders: whatever fails when, the error reaches the producer
// (on a push or at finish), every job is run or discarded exactly once and
// freed, and every worker thread is joined.
TEST(JobQueue, FailureOrders) {
    enum class When {
        FirstJob,
        LastJob,
        ProducerBlocked,
        DuringCancel,
        EveryWorker,
        OrderedMiddle
    };
    const struct Case {
        const char* name;
        When when;
        uint32_t depth, workers;
        bool ordered;
    } cases[] = {
        {"first job", When::FirstJob, 4, 4, false},
        {"last job", When::LastJob, 4, 4, false},
        {"producer blocked on a full ring", When::ProducerBlocked, 1, 1, false},
        {"during cancel", When::DuringCancel, 4, 1, false},
        {"every worker at once", When::EveryWorker, 8, 4, false},
        {"ordered, behind waiting workers", When::OrderedMiddle, 4, 4, true},
    };
    const int kJobs = 200;
    for (const Case& c : cases) {
        const int before = ImageTest::BaselineThreads();
        auto s = std::make_shared<Script>();
        s->hand_on = c.ordered;
        int pushed = 0, rejected = 0;
        uint32_t push_error = 0, finish_error = 0;
        {
            if (c.when == When::FirstJob) s->fail_at = 0;
            if (c.when == When::LastJob) s->fail_at = kJobs - 1;
            if (c.when == When::ProducerBlocked || c.when == When::DuringCancel) {
                s->gate_at = 0;
                s->fail_at = 0;
            }
            if (c.when == When::OrderedMiddle) {
                s->gate_at = 5;  // later jobs finish and wait for job 5's turn
                s->fail_at = 5;
            }
            auto q = MakeQueue(s, c.depth, c.workers, c.ordered);
            std::thread opener;
            if (c.when == When::ProducerBlocked || c.when == When::OrderedMiddle) {
                // Open the gate once the producer is stuck behind the gated
                // job (or the later jobs wait for its turn).
                opener = std::thread([s] {
                    s->at_gate.wait();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    s->gate.count_down();
                });
            }
            if (c.when == When::EveryWorker) s->fail_at = -2;
            for (int i = 0; i < kJobs; ++i) {
                int value = i;
                if (c.when == When::EveryWorker) value = -2;  // every job fails
                try {
                    q->Push(std::make_unique<CountedJob>(value));
                    ++pushed;
                } catch (const Common::Error& e) {
                    push_error = e.Code();
                    ++rejected;
                    break;
                }
                if (c.when == When::DuringCancel && i == 3) break;  // the ring holds them all
            }
            if (c.when == When::DuringCancel) {
                s->at_gate.wait();
                opener = std::thread([s] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    s->gate.count_down();
                });
                EXPECT_EQ(RaisedNumber([&] { q->Finish(false); }), 0u) << c.name;
                EXPECT_EQ(q->StoredError().Code(), Err::WriteError) << c.name;
            } else {
                finish_error = RaisedNumber([&] { q->Finish(true); });
            }
            if (opener.joinable()) opener.join();
            if (c.when != When::DuringCancel) {
                // Later finishes raise nothing more.
                EXPECT_EQ(RaisedNumber([&] { q->Finish(true); }), 0u) << c.name;
            }
        }
        EXPECT_EQ(ImageTest::ThreadsSettledAt(before), before) << c.name;
        EXPECT_EQ(g_alive, 0) << c.name << ": a job was not freed";
        const int ran = int(s->ran.size());
        EXPECT_EQ(ran + s->discarded, pushed + rejected) << c.name;
        if (c.when != When::DuringCancel) {
            EXPECT_EQ(finish_error, Err::WriteError) << c.name;
            if (rejected) {
                EXPECT_EQ(push_error, Err::WriteError) << c.name;
            }
        }
        if (c.when == When::ProducerBlocked) {
            EXPECT_EQ(rejected, 1) << c.name;
            EXPECT_EQ(ran, 1) << c.name;
        }
        if (c.when == When::DuringCancel) {
            EXPECT_EQ(ran, 1) << c.name << ": a queued job ran";
        }
        if (c.when == When::OrderedMiddle) {
            for (int v : s->handed) EXPECT_LT(v, 5) << c.name << ": handed on past the failure";
        }
    }
}

TEST(JobQueue, CancelDiscardsQueuedJobsUnrun) {
    auto s = std::make_shared<Script>();
    s->gate_at = 0;
    auto q = MakeQueue(s, 8, 1);
    for (int i = 0; i < 8; ++i) q->Push(std::make_unique<CountedJob>(i));
    s->at_gate.wait();
    std::thread opener([s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s->gate.count_down();
    });
    q->Finish(false);
    opener.join();
    EXPECT_EQ(s->ran.size(), 1u);
    EXPECT_EQ(s->discarded, 7);
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(RaisedNumber([&] { q->Push(std::make_unique<CountedJob>(9)); }), Err::Internal);
    EXPECT_EQ(g_alive, 0);
}

// A cancel while workers hold takes of several jobs: the jobs of a take not
// run yet are dropped, and in an ordered queue pass their turns, so a
// worker waiting for its turn behind them ends too.
TEST(JobQueue, CancelDropsTheRestOfATake) {
    for (uint32_t workers : {1u, 2u}) {
        auto s = std::make_shared<Script>();
        s->gate_at = 0;
        s->batch = 4;
        s->hand_on = true;
        auto q = MakeQueue(s, 8, workers, true);
        for (int i = 0; i < 8; ++i) q->Push(std::make_unique<CountedJob>(i));
        s->at_gate.wait();
        std::thread opener([s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s->gate.count_down();
        });
        q->Finish(false);
        opener.join();
        EXPECT_EQ(s->ran.size() + size_t(s->discarded), 8u) << workers;
        EXPECT_EQ(g_alive, 0);
    }
}

// A finish without rethrow after a failure raises nothing; the queue's
// destruction joins its workers whatever state it is in.
TEST(JobQueue, DestructionJoinsAfterFailure) {
    const int before = ImageTest::BaselineThreads();
    {
        auto s = std::make_shared<Script>();
        s->fail_at = 3;
        auto q = MakeQueue(s, 2, 3);
        for (int i = 0; i < 6; ++i) {
            try {
                q->Push(std::make_unique<CountedJob>(i));
            } catch (const Common::Error&) {
                break;
            }
        }
    }
    EXPECT_EQ(ImageTest::ThreadsSettledAt(before), before);
    EXPECT_EQ(g_alive, 0);
}

}  // namespace
}  // namespace resizer
