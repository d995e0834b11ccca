// Background work of widgets: a worker restarted while it runs delivers
// only the new worker's results (a chore queued before the reset still
// arrives), a widget destroyed mid-run gets nothing and the manager goes
// with its last reference, and a second start makes no second thread.
// Workers wait on gates the test opens, never on time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "fox_supp/fxq_thread_manager.h"
#include "processor/thread.h"
#include "q_stage.h"
#include "toolkit/fx_frame.h"

namespace {

constexpr uint32_t kResultId = 5;

struct Result : FXQorvaneApp::choreParam {
    explicit Result(int32_t v) : value(v) {}
    int32_t value;
};

class Receiver : public FXFrame {
    FXDECLARE(Receiver)
public:
    explicit Receiver(FXWindow* parent) : FXFrame(parent) {}
    int32_t onResult(FXObject*, FXSelector, void* data) {
        seen.push_back(static_cast<Result*>(data)->value);
        return 1;
    }
    std::vector<int32_t> seen;
    FXQThreadControl control;

protected:
    Receiver() = default;
};

const FXMapEntry kReceiverMap[] = {
    FXMAPFUNC(MsgChore, kResultId, Receiver, onResult),
};
FXIMPLEMENT(Receiver, FXFrame, kReceiverMap, sizeof(kReceiverMap) / sizeof(kReceiverMap[0]))

// A manager that says when it is freed.
class Watched : public _taskManager {
public:
    Watched(FXWindow* widget, Processor::Semaphore* freed) : _taskManager(widget), freed_(freed) {}
    ~Watched() override { freed_->Post(); }

private:
    Processor::Semaphore* freed_;
};

// One worker's job: an optional result before the gate, one after it.
struct Job {
    int32_t before = -1;
    int32_t after = 0;
    Processor::SemaphoreUnx gate{0};
    Processor::SemaphoreUnx postedBefore{0};
    Processor::SemaphoreUnx finished{0};
    std::atomic<int32_t> runs{0};
    std::atomic<bool> afterPosted{false};
};

bool Post(FXQThreadManager* m, int32_t value) {
    auto* r = new Result(value);
    if (m->postChore(kResultId, r)) return true;
    delete r;
    return false;
}

void Work(FXQThreadManager* m, void* data) {
    auto* job = static_cast<Job*>(data);
    job->runs.fetch_add(1);
    if (job->before >= 0) Post(m, job->before);
    job->postedBefore.Post();
    job->gate.Wait();
    job->afterPosted.store(Post(m, job->after));
    job->finished.Post();
}

class ThreadManager : public QKit::Stage {
protected:
    void drainChores() {
        while (qapp_->choreCount() != 0) qapp_->runOneEvent();
    }
};

TEST_F(ThreadManager, ARestartDeliversOnlyTheNewWorkersResults) {
    auto* w = new Receiver(root_);
    w->create();
    Processor::SemaphoreUnx freed1(0), freed2(0);
    Job one, two;
    one.before = 1;
    one.after = 11;
    two.after = 2;
    two.gate.Post();

    auto* first = new Watched(w, &freed1);
    w->control.hold(first);
    ASSERT_TRUE(first->start(&Work, &one));
    one.postedBefore.Wait();

    auto* second = new Watched(w, &freed2);
    w->control.hold(second);
    EXPECT_FALSE(first->isAlive());
    ASSERT_TRUE(second->start(&Work, &two));
    two.finished.Wait();

    one.gate.Post();
    freed1.Wait();  // the first worker is done and its manager gone
    EXPECT_FALSE(one.afterPosted.load());
    EXPECT_TRUE(two.afterPosted.load());
    drainChores();
    EXPECT_EQ(w->seen, (std::vector<int32_t>{1, 2}));
    delete w;
    freed2.Wait();
}

TEST_F(ThreadManager, AWidgetDestroyedMidRunGetsNothingAndTheManagerGoesLast) {
    auto* w = new Receiver(root_);
    w->create();
    Processor::SemaphoreUnx freed(0);
    Job job;
    auto* m = new Watched(w, &freed);
    w->control.hold(m);
    ASSERT_TRUE(m->start(&Work, &job));
    job.postedBefore.Wait();
    delete w;
    // The worker still holds its reference: the manager lives on.
    EXPECT_FALSE(freed.TryWait());
    job.gate.Post();
    freed.Wait();
    EXPECT_FALSE(job.afterPosted.load());
    EXPECT_EQ(qapp_->choreCount(), 0u);
}

TEST_F(ThreadManager, ASecondStartMakesNoSecondThread) {
    auto* w = new Receiver(root_);
    Processor::SemaphoreUnx freed(0);
    Job job;
    job.after = 7;
    auto* m = new Watched(w, &freed);
    w->control.hold(m);
    EXPECT_TRUE(m->start(&Work, &job));
    EXPECT_FALSE(m->start(&Work, &job));
    // Enough passes for two workers; the manager goes only when every
    // worker let go.
    job.gate.Post();
    job.gate.Post();
    job.finished.Wait();
    w->control.reset();
    freed.Wait();
    EXPECT_EQ(job.runs.load(), 1);
    drainChores();
    EXPECT_EQ(w->seen, (std::vector<int32_t>{7}));
    delete w;
}

}  // namespace
