// The asynchronous runner and the cross-thread chores with real threads:
// parked workers and their reuse, what jobs throw arriving on the GUI
// thread after progress ended, scripted input served while a job runs
// (nested runs started by clicks included), chores posted by many threads,
// with and without replacement, chores nobody handles, chores of a window
// that goes away, and the order across suspend and resume.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"
#include "processor/errors_base.h"
#include "processor/errors_runtime.h"
#include "processor/trace.h"
#include "q_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

using Job = FXQorvaneApp::Job;

class Runner : public QKit::Stage {
public:
    // Input into the queue from any thread (the loop runs it later).
    void clickButton() { queueClick(40, 22); }
    void clickAt(int32_t x, int32_t y) { queueClick(x, y); }
    void typeQueued(char16_t ch) {
        for (int32_t kind : {0x100, 0x101}) {
            GrEvent e;
            e.type = kind;
            e.keysym = ch;
            e.textLength = 1;
            e.text[0] = ch;
            eventTime_ += 10;
            e.time = eventTime_;
            feed_->post(e);
        }
    }

protected:
    // A button at (10, 10) and a text field at (10, 50) in a frame of their own.
    void makeWidgets() {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        button_ = new FXButton(
            top_, FXString(u"Go"), nullptr, &target_, 21,
            BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 10,
            10, 60, 24);
        field_ = new FXTextField(top_, 10, nullptr, 0,
                                 HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT,
                                 10, 50, 100, 24);
        place(top_, 0, 0, 200, 100);
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXButton* button_ = nullptr;
    FXTextField* field_ = nullptr;
};

int32_t RecordThread(void* p) {
    static_cast<std::vector<std::thread::id>*>(p)->push_back(std::this_thread::get_id());
    return 7;
}

TEST_F(Runner, ThreeRunsInARowReuseOneParkedWorker) {
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(qapp_->executeAsync(&RecordThread, &threads), 7);
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[1], threads[0]);
    EXPECT_EQ(threads[2], threads[0]);
    EXPECT_EQ(qapp_->idleWorkerCount(), 1u);
    EXPECT_EQ(qapp_->busyWorkerCount(), 0u);
}

// Four runs nested through clicks: each job clicks the button, whose
// handler starts the next run on the GUI thread, and waits for that run to
// end. Four workers are busy at once; three are parked afterwards.
struct Nest {
    Runner* fixture = nullptr;
    FXQorvaneApp* app = nullptr;
    int32_t level = 0;
    std::atomic<int32_t> finished[5] = {};
    std::atomic<int32_t> started{0};
    size_t busyAtDeepest = 0;
};
Nest* gNest = nullptr;

int32_t NestJob(void* p) {
    const int32_t level = int32_t(reinterpret_cast<intptr_t>(p));
    gNest->started.fetch_add(1);
    if (level < 4) {
        // The click goes through the input queue like the mouse thread's.
        gNest->fixture->clickButton();
        while (gNest->finished[level + 1].load() == 0) std::this_thread::yield();
    }
    return level;
}

TEST_F(Runner, FourRunsNestedFromClickHandlersLeaveThreeParked) {
    makeWidgets();
    Nest nest;
    nest.fixture = this;
    nest.app = qapp_;
    gNest = &nest;
    int32_t nextLevel = 2;
    target_.action = [&](AppKit::Recorder&, uint32_t type, uint32_t id, void*) -> int32_t {
        if (type != MsgCommand || id != 21) return 0;
        const int32_t level = nextLevel++;
        if (level == 4) nest.busyAtDeepest = qapp_->busyWorkerCount() + 1;
        const int32_t got = qapp_->executeAsync(&NestJob, reinterpret_cast<void*>(intptr_t(level)));
        EXPECT_EQ(got, level);
        nest.finished[level].store(1);
        return 1;
    };
    EXPECT_EQ(qapp_->executeAsync(&NestJob, reinterpret_cast<void*>(intptr_t(1))), 1);
    nest.finished[1].store(1);
    EXPECT_EQ(nest.started.load(), 4);
    EXPECT_EQ(nest.busyAtDeepest, 4u);
    EXPECT_EQ(qapp_->busyWorkerCount(), 0u);
    EXPECT_EQ(qapp_->idleWorkerCount(), 3u);
    gNest = nullptr;
}

// Keys typed into a field and a click while a job runs: the job waits for
// the click's command, which comes after the keys in the queue.
struct Typing {
    Runner* fixture;
    std::atomic<bool> clicked{false};
};

TEST_F(Runner, ScriptedKeysAndClicksAreServedWhileAJobRuns) {
    makeWidgets();
    Typing typing{this};
    target_.action = [&](AppKit::Recorder&, uint32_t type, uint32_t id, void*) -> int32_t {
        if (type != MsgCommand || id != 21) return 0;
        typing.clicked.store(true);
        return 1;
    };
    const Job job = [](void* p) -> int32_t {
        auto* t = static_cast<Typing*>(p);
        t->fixture->clickAt(20, 60);  // into the field: it takes the focus
        t->fixture->typeQueued(u'o');
        t->fixture->typeQueued(u'k');
        t->fixture->clickButton();
        while (!t->clicked.load()) std::this_thread::yield();
        return 0;
    };
    qapp_->executeAsync(job, &typing);
    EXPECT_TRUE(typing.clicked.load());
    EXPECT_EQ(FXCharBuffer(field_->getText()).c_str(), std::string("ok"));
}

// What a job throws reaches the caller on the GUI thread as an error
// value, after the worker was parked and the progress it began ended.
TEST_F(Runner, WhatJobsThrowArrivesOnTheGuiThreadAfterProgressEnded) {
    struct Case {
        const char* name;
        Job job;
        uint32_t number;
        const char* textPart;
    } cases[] = {
        {"error value",
         [](void*) -> int32_t {
             throw Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::DiskFull, "full");
         },
         Processor::Err::DiskFull, "full"},
        {"memory exhausted", [](void*) -> int32_t { throw std::bad_alloc(); },
         Processor::Err::OutOfMemory, ""},
        {"other exception", [](void*) -> int32_t { throw std::runtime_error("boom"); },
         Processor::Err::WorkerException, "boom"},
        {"not an exception class", [](void*) -> int32_t { throw 17; },
         Processor::Err::WorkerException, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXQStatus ask;
        ask.flags = FXQStatusFlag::AskProgress | FXQStatusFlag::NoEvents;
        qapp_->setStatus(ask);
        ASSERT_TRUE(qapp_->getStatusFlags() & FXQStatusFlag::AskProgress);
        bool caught = false;
        try {
            qapp_->executeAsync(c.job, nullptr);
        } catch (const Common::Error& e) {
            caught = true;
            EXPECT_EQ(e.Code(), c.number);
            std::string text;
            e.Describe().toUTF8String(text);
            EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
            // Progress ended before the error came back.
            EXPECT_EQ(qapp_->getProgressDepth(), 0);
            EXPECT_FALSE(qapp_->isOperationTimerArmed());
            EXPECT_EQ(qapp_->busyWorkerCount(), 0u);
            EXPECT_EQ(qapp_->idleWorkerCount(), 1u);
        }
        EXPECT_TRUE(caught);
    }
}

TEST_F(Runner, WaitingForEventsFromAWorkerRunsNothing) {
    AppKit::Recorder target;
    target.answer = 1;
    qapp_->postChore(&target, 3, nullptr, 0, false);
    struct Call {
        FXQorvaneApp* app;
        bool answer = true;
        bool onGui = true;
    } call{qapp_};
    qapp_->executeAsync(
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            c->onGui = c->app->isGuiThread();
            c->answer = c->app->runModalWhileEvents(nullptr);
            return 0;
        },
        &call);
    EXPECT_FALSE(call.onGui);
    EXPECT_FALSE(call.answer);
    // The chore waited for the GUI thread, which ran it while the job ran
    // or runs it now; never the worker.
    pump();
    ASSERT_EQ(target.received.size(), 1u);
}

TEST_F(Runner, PostToGuiAnswersAtOnceAndRunsOnTheGuiThread) {
    struct Call {
        FXQorvaneApp* app;
        std::atomic<int32_t> ran{0};
        std::atomic<bool> onGui{false};
        std::atomic<int32_t> answer{0};
        std::atomic<bool> ranBeforeAnswer{false};
    } call{qapp_};
    std::thread poster([&] {
        const FXQorvaneApp::Job fn = [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            c->onGui.store(c->app->isGuiThread());
            c->ran.fetch_add(1);
            return 0;
        };
        call.answer.store(qapp_->postToGui(fn, &call));
        call.ranBeforeAnswer.store(call.ran.load() != 0);
    });
    poster.join();
    EXPECT_EQ(call.answer.load(), 1);
    EXPECT_FALSE(call.ranBeforeAnswer.load());
    EXPECT_EQ(call.ran.load(), 0);
    pump();
    EXPECT_EQ(call.ran.load(), 1);
    EXPECT_TRUE(call.onGui.load());
}

TEST_F(Runner, CallLockedFromAWorkerRunsUnderTheGuiLockWhileTheGuiThreadWaits) {
    struct Call {
        FXQorvaneApp* app;
        int32_t counter = 0;
    } call{qapp_};
    qapp_->executeAsync(
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            for (int i = 0; i < 50; ++i)
                c->app->callLocked(
                    [](void* q) -> int32_t {
                        static_cast<Call*>(q)->counter += 1;
                        return 0;
                    },
                    c);
            return 0;
        },
        &call);
    EXPECT_EQ(call.counter, 50);
}

// A dialog's modal loop belongs to the GUI thread. Asked for on a worker it
// is refused at once (the worker gets a cancel, nothing is shown) and logged
// as an internal error; the same question asked through serialize is shown
// by the GUI thread, answered by a scripted click, and the worker gets that
// answer.
std::vector<std::u16string>& TracedErrors() {
    static std::vector<std::u16string> texts;
    return texts;
}

void KeepError(int32_t level, uint32_t, uint32_t code, const char16_t* text) {
    if (level >= Processor::Trace::Level::Error && code == Processor::Msg::InternalError)
        TracedErrors().push_back(text ? text : u"");
}

TEST_F(Runner, AModalLoopRunsOnlyOnTheGuiThreadAndAWorkerAsksThroughSerialize) {
    TracedErrors().clear();
    Processor::Trace::addSink(&KeepError, nullptr, nullptr);
    struct Call {
        FXQorvaneApp* app;
        FXWindow* dialog = nullptr;
        int32_t answer = -1;
        bool shownOnGui = false;
    };
    FXQMessageBoxParams params;
    params.style = FXQBoxStyle::Confirmation;
    params.text = FXString(u"Go on?");
    std::unique_ptr<FXQMessageBox> unshown(FXQMessageBox::make(params));
    unshown->create();
    {
        SCOPED_TRACE("a modal loop on the worker");
        const uint32_t refused = qapp_->refusedModalLoops();
        Call call{qapp_, unshown.get()};
        qapp_->executeAsync(
            [](void* p) -> int32_t {
                auto* c = static_cast<Call*>(p);
                c->answer = c->app->runModalFor(c->dialog);
                return 0;
            },
            &call);
        EXPECT_EQ(call.answer, 0);
        EXPECT_EQ(qapp_->refusedModalLoops(), refused + 1);
        EXPECT_FALSE(unshown->shown());
        ASSERT_EQ(TracedErrors().size(), 1u);
        EXPECT_NE(TracedErrors()[0].find(u"off the GUI thread"), std::u16string::npos);
    }
    {
        SCOPED_TRACE("the question through serialize");
        const uint32_t refused = qapp_->refusedModalLoops();
        Call call{qapp_};
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            call.shownOnGui = qapp_->isGuiThread();
            // No: the second button, clicked.
            FXWindow* no = box->buttonRow()->getFirst()->getNext();
            ASSERT_NE(no, nullptr);
            clickOn(no);
        });
        qapp_->executeAsync(
            [](void* p) -> int32_t {
                auto* c = static_cast<Call*>(p);
                c->answer = c->app->serialize(
                    [](void*) -> int32_t {
                        FXQMessageBoxParams q;
                        q.style = FXQBoxStyle::Confirmation;
                        q.text = FXString(u"Go on?");
                        std::unique_ptr<FXQMessageBox> box(FXQMessageBox::make(q));
                        return box->execute(PLACEMENT_SCREEN);
                    },
                    nullptr);
                return 0;
            },
            &call);
        EXPECT_TRUE(call.shownOnGui);
        EXPECT_EQ(call.answer, int32_t(FXQBoxButton::No));
        EXPECT_EQ(qapp_->refusedModalLoops(), refused);
    }
    Processor::Trace::removeSink(&KeepError);
    EXPECT_EQ(TracedErrors().size(), 1u);
}

// --- chores ---

struct Counted : FXQorvaneApp::choreParam {
    explicit Counted(std::atomic<int32_t>* deleted, int32_t value = 0)
        : deleted(deleted), value(value) {}
    ~Counted() override {
        if (deleted) deleted->fetch_add(1);
    }
    std::atomic<int32_t>* deleted;
    int32_t value;
};

TEST_F(Runner, EightThreadsPostWithAndWithoutReplace) {
    constexpr int kThreads = 8, kEach = 50;
    std::vector<AppKit::Recorder> targets(kThreads);
    AppKit::Recorder shared;
    for (auto& t : targets) t.answer = 1;
    shared.answer = 1;
    std::atomic<int32_t> deleted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                qapp_->postChore(&targets[size_t(t)], 5, new Counted(&deleted, i), 0, false);
                qapp_->postChore(&shared, 6, new Counted(&deleted, t * 1000 + i), 0, true);
            }
        });
    }
    for (auto& th : threads) th.join();
    // The replacing posts left one chore of the shared target.
    EXPECT_EQ(qapp_->choreCount(), size_t(kThreads * kEach + 1));
    EXPECT_EQ(deleted.load(), kThreads * kEach - 1);
    // One chore per pass, with the update walk between them.
    AppKit::Pump(*app_, 100000);
    EXPECT_EQ(deleted.load(), 2 * kThreads * kEach);
    EXPECT_EQ(shared.received.size(), 1u);
    for (int t = 0; t < kThreads; ++t) {
        const auto& got = targets[size_t(t)].received;
        ASSERT_EQ(got.size(), size_t(kEach));
        // Each thread's chores arrive in its posting order.
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(got[size_t(i)].type, uint32_t(MsgChore));
            EXPECT_EQ(got[size_t(i)].id, 5u);
        }
    }
}

TEST_F(Runner, ReplacementDropsTheSameIdOrEveryChoreOfTheTarget) {
    struct Case {
        const char* name;
        uint32_t replaceId;
        std::vector<uint32_t> left;  // ids of the target's chores afterwards
    } cases[] = {
        {"id 0 replaces all of the target's chores", 0, {0}},
        {"an id replaces only that id", 2, {1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppKit::Recorder target, other;
        target.answer = other.answer = 1;
        std::atomic<int32_t> deleted{0};
        for (uint32_t id : {1u, 2u, 3u})
            qapp_->postChore(&target, id, new Counted(&deleted), 0, false);
        qapp_->postChore(&other, 2, nullptr, 0, false);
        qapp_->postChore(&target, c.replaceId, new Counted(&deleted), 0, true);
        pump();
        std::vector<uint32_t> got;
        for (const auto& r : target.received) got.push_back(r.id);
        EXPECT_EQ(got, c.left);
        EXPECT_EQ(other.received.size(), 1u);
        EXPECT_EQ(deleted.load(), 4);
    }
}

TEST_F(Runner, AChoreNobodyHandlesStaysQueuedWithItsParameter) {
    AppKit::Recorder target;
    target.answer = 0;
    std::atomic<int32_t> deleted{0};
    qapp_->postChore(&target, 9, new Counted(&deleted, 42), 0, false);
    for (int i = 0; i < 6; ++i) qapp_->runPass(false);
    EXPECT_GE(target.received.size(), 2u);
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(qapp_->choreCount(), 1u);
    // The same parameter every time.
    EXPECT_EQ(
        static_cast<Counted*>(static_cast<FXQorvaneApp::choreParam*>(target.received.back().data))
            ->value,
        42);
    target.answer = 1;
    pump();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(qapp_->choreCount(), 0u);
}

TEST_F(Runner, AChoreWithoutParameterDeliversItsPointerSizedWord) {
    AppKit::Recorder target;
    target.answer = 1;
    const uintptr_t word = uintptr_t(sizeof(void*) == 8 ? 0x8123456789abcdefull : 0x89abcdefu);
    qapp_->postChore(&target, 4, nullptr, word, false);
    pump();
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(target.received[0].data), word);
}

// A window that goes away with chores queued never receives them, and
// their parameters are freed; another target's chore stays.
class ChoreWindow : public FXPacker {
public:
    ChoreWindow(FXWindow* parent, int32_t* got) : FXPacker(parent), got_(got) {}
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgChore) {
            *got_ += 1;
            return 1;
        }
        return FXPacker::onDefault(sender, sel, data);
    }

private:
    int32_t* got_;
};

TEST_F(Runner, AWindowThatGoesAwayNeverReceivesItsChores) {
    int32_t got = 0;
    auto* top = keep(new FXPacker(root_));
    auto* child = new ChoreWindow(top, &got);
    place(top, 0, 0, 50, 50);
    AppKit::Recorder other;
    other.answer = 1;
    std::atomic<int32_t> deleted{0};
    qapp_->postChore(child, 1, new Counted(&deleted), 0, false);
    qapp_->postChore(child, 2, nullptr, 5, false);
    qapp_->postChore(&other, 1, new Counted(&deleted), 0, false);
    qapp_->suspendTimers();
    qapp_->postChore(child, 3, new Counted(&deleted), 0, false);
    delete child;
    EXPECT_EQ(deleted.load(), 2);
    qapp_->resumeTimers();
    pump();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(other.received.size(), 1u);
    EXPECT_EQ(deleted.load(), 3);
}

TEST_F(Runner, SuspendedChoresComeBackBehindTheNewerOnes) {
    std::vector<std::string> log;
    AppKit::Recorder a(&log, "a"), b(&log, "b"), c(&log, "c");
    a.answer = b.answer = c.answer = 1;
    qapp_->postChore(&a, 1, nullptr, 0, false);
    qapp_->postChore(&b, 1, nullptr, 0, false);
    qapp_->suspendTimers();
    qapp_->postChore(&c, 1, nullptr, 0, false);
    qapp_->resumeTimers();
    pump();
    EXPECT_EQ(log, (std::vector<std::string>{"c:58:1", "a:58:1", "b:58:1"}));
}

}  // namespace

namespace {

class Pinger {
public:
    virtual ~Pinger() = default;
    virtual bool ping(int32_t n) {
        calls.push_back(-n);
        return false;
    }
    std::vector<int32_t> calls;
    std::atomic<int32_t> onGui{0};
};
class LoudPinger : public Pinger {
public:
    explicit LoudPinger(FXQorvaneApp* app) : app_(app) {}
    bool ping(int32_t n) override {
        calls.push_back(n);
        onGui.fetch_add(app_->isGuiThread() ? 1 : 0);
        return true;
    }

private:
    FXQorvaneApp* app_;
};

TEST_F(Runner, TheTypedFrontEndCallsAMemberThroughEachExecutor) {
    LoudPinger loud(qapp_);
    Pinger* p = &loud;
    EXPECT_EQ(FXQCall(qapp_, &FXQorvaneApp::callLocked, p, &Pinger::ping, 1), 1);
    EXPECT_EQ(FXQCall(qapp_, &FXQorvaneApp::executeAsync, p, &Pinger::ping, 2), 1);
    int32_t three = 3;
    EXPECT_EQ(FXQCall(qapp_, &FXQorvaneApp::postToGui, p, &Pinger::ping, three), 1);
    three = 99;  // the queued call keeps its own copy
    EXPECT_EQ(loud.calls, (std::vector<int32_t>{1, 2}));
    pump();
    EXPECT_EQ(loud.calls, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(loud.onGui.load(), 2);  // the runner's call ran on a worker
    bool threw = false;
    try {
        FXQCall(static_cast<FXQorvaneApp*>(nullptr), &FXQorvaneApp::callLocked, p, &Pinger::ping,
                4);
    } catch (const Common::Error& e) {
        threw = e.Code() == Processor::Err::NullReference;
    }
    EXPECT_TRUE(threw);
}

}  // namespace
