// Background work of widgets: a worker restarted while it runs delivers
// only the new worker's results (a chore queued before the reset still
// arrives), a widget destroyed mid-run gets nothing and the manager goes
// with its last reference, and a second start makes no second thread.
// Workers wait on gates the test opens, never on time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "file/mount/volume/share_access.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_thread_manager.h"
#include "processor/thread.h"
#include "q_stage.h"
#include "testkit/temp_dir.h"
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

// Workers may still post or drop chores while the application is being
// torn down (a browser's last reference let go on a worker does). Once the
// teardown began, the application is still the instance, but a post through
// the open application reaches nothing (its data stays the caller's), a
// removal touches nothing, and a post to the application itself frees its
// data.
struct TeardownProbe : FXQorvaneApp::choreParam {
    FXQorvaneApp* app = nullptr;
    FXObject* target = nullptr;
    bool* ran = nullptr;
    ~TeardownProbe() override {
        *ran = true;
        EXPECT_EQ(FXApp::instance(), app) << "still the instance in its teardown";
        // The calls a worker makes (here on the tearing-down thread itself,
        // which holds the chore lock while it frees the queued chores).
        const size_t queued = app->choreCount();
        auto* late = new Result(7);
        const bool posted = FXQorvaneApp::postChoreToOpen(target, kResultId, late, 0, false);
        if (!posted) delete late;
        FXQorvaneApp::removeChoresIfOpen(app, target);
        // Freed by the application, never queued.
        app->postChore(target, kResultId, new Result(8), 0, false);
        EXPECT_FALSE(posted);
        EXPECT_EQ(app->choreCount(), queued) << "nothing was queued";
    }
};

TEST_F(ThreadManager, ChoresOfAnApplicationBeingTornDownReachNothing) {
    bool ran = false;
    auto* probe = new TeardownProbe;
    probe->app = qapp_;
    probe->target = root_;
    probe->ran = &ran;
    // Queued and never run: the teardown frees it.
    qapp_->postChore(root_, kResultId, probe, 0, false);
    app_.reset();
    qapp_ = nullptr;
    EXPECT_TRUE(ran);
    EXPECT_EQ(FXApp::instance(), nullptr);
}

// A worker that lets go of the last reference to a browser (a finished
// find's job) never tears it down itself: the browser and the pictures it
// shares go on the GUI thread, at its next chore.
class RecordedBrowser : public FXQFileBrowser {
public:
    RecordedBrowser(i_dir* root, FXQorvaneApp* app, pthread_t* where, bool* gone)
        : FXQFileBrowser(root, app), where_(where), gone_(gone) {}
    ~RecordedBrowser() override {
        *where_ = pthread_self();
        *gone_ = true;
    }

private:
    pthread_t* where_;
    bool* gone_;
};

TEST_F(ThreadManager, AWorkersLastBrowserReferenceGoesOnTheGuiThread) {
    TestSupport::TempDir dir;
    posix_dir top(dir.Path());
    pthread_t where{};
    bool gone = false;
    auto* held = new FXQBrowserRef(new RecordedBrowser(&top, qapp_, &where, &gone));
    std::thread worker([held] { delete held; });
    worker.join();
    EXPECT_FALSE(gone) << "torn down on the worker";
    for (int i = 0; i < 100 && !gone; ++i) qapp_->runOneEvent();
    EXPECT_TRUE(gone);
    EXPECT_TRUE(pthread_equal(where, pthread_self())) << "torn down off the GUI thread";
    // The GUI thread's own last reference goes at once.
    gone = false;
    delete new FXQBrowserRef(new RecordedBrowser(&top, qapp_, &where, &gone));
    EXPECT_TRUE(gone);
}

bool Grant(rio_dir*, const char16_t*) {
    return true;
}

struct Asked {
    ShareAccessHandler seen = &Grant;
    Processor::SemaphoreUnx finished{0};
};

void LookAtTheLogonHandler(FXQThreadManager*, void* data) {
    auto* asked = static_cast<Asked*>(data);
    asked->seen = GetShareAccessHandler();
    asked->finished.Post();
}

// A widget's worker (file-name completion, folder preview) reads folders
// with no logon handler in reach, though the process has one: it must never
// ask the user from its own thread.
TEST_F(ThreadManager, AWorkerHasNoLogonHandler) {
    const ShareAccessHandler before = SetShareAccessHandler(&Grant, true);
    auto* w = new Receiver(root_);
    Processor::SemaphoreUnx freed(0);
    auto* m = new Watched(w, &freed);
    w->control.hold(m);
    Asked asked;
    ASSERT_TRUE(m->start(&LookAtTheLogonHandler, &asked));
    asked.finished.Wait();
    w->control.reset();
    freed.Wait();
    EXPECT_EQ(asked.seen, nullptr);
    EXPECT_EQ(GetShareAccessHandler(), &Grant);
    SetShareAccessHandler(before, true);
    delete w;
}

}  // namespace
