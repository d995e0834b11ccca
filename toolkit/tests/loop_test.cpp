// The event loop as event scripts on plain targets: the order of a pass,
// timers on a driven clock, chores, signals, the update walk over a small
// tree, nested modal loops and the suspension of timers and chores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"

namespace {

using AppKit::KitWindow;
using AppKit::Recorder;

// The application with input dispatch written into the log.
class LoopApp : public FXApp {
public:
    // The log is borrowed, not owned, and must outlive the application; both fixtures declare log_
    // ahead of app_.
    explicit LoopApp(std::vector<std::string>* log)
        : FXApp(FXString(u"App"), FXString(u"Vendor")), log_(log) {}
    // The event goes no further than the log, since the base method is not called. Only x is
    // written, so a motion with x = 7 appears as "input:7".
    void dispatchEvent(GrEvent* event) override {
        log_->push_back("input:" + std::to_string(event->x));
    }

private:
    std::vector<std::string>* log_;
};

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<LoopApp>(&log_);
        AppKit::Init(*app_, {"prog", "-defaults"});
        AppKit::Pump(*app_);  // the screen events and the first walk of start-up
        log_.clear();
    }
    void TearDown() override { app_.reset(); }

    // Runs one non-blocking pass; answers what it logged.
    std::vector<std::string> Pass() {
        // The log is not cleared between passes, so the entries of this pass are those past the
        // old length: with 2 before and 3 after, the third alone.
        const size_t before = log_.size();
        app_->runPass(false);
        return std::vector<std::string>(log_.begin() + std::ptrdiff_t(before), log_.end());
    }
    static GrEvent Motion(int32_t x) {
        GrEvent e;
        e.type = GrEventType::Motion;
        e.x = x;
        return e;
    }

    AppKit::Stage stage_;
    AppKit::DrivenClock clock_;
    AppKit::InputFeed feed_;
    std::vector<std::string> log_;
    std::unique_ptr<LoopApp> app_;
};

// Recorder entries read name, message type, message id: "b:53:2" is b's timeout with id 2. Both
// timers are due at 5, and the one added later fires first. The chore has to wait for the second
// pass, because the first one found input to dispatch.
TEST_F(LoopTest, PassServesTimersThenInputThenOneChore) {
    Recorder a(&log_, "a"), b(&log_, "b"), chore(&log_, "chore");
    app_->addChore(&chore, 3);
    app_->addTimeout(5, &a, 1);
    app_->addTimeout(5, &b, 2);
    feed_.post(Motion(7));
    clock_.advance(5);
    // All due timers in the first step, then the pass goes on to the input.
    EXPECT_THAT(Pass(), ::testing::ElementsAre("b:53:2", "a:53:1", "input:7"));
    EXPECT_THAT(Pass(), ::testing::ElementsAre("chore:58:3"));
    EXPECT_FALSE(app_->peekEvent());
    // The timer's data is the current event record.
    ASSERT_EQ(a.received.size(), 1u);
    EXPECT_EQ(a.received[0].data, app_->getEvent());
}

// At 9 nothing is due. At 20 all four are, and one pass serves them by due time, the 10s before
// the 20s; within one due time the timer added last comes first, which gives 4, 2, 3, 1.
TEST_F(LoopTest, EqualDueTimesFireInReverseOrderAndEarlierFirst) {
    Recorder r(&log_, "t");
    app_->addTimeout(20, &r, 1);
    app_->addTimeout(10, &r, 2);
    app_->addTimeout(20, &r, 3);
    app_->addTimeout(10, &r, 4);
    clock_.advance(9);
    EXPECT_TRUE(Pass().empty());
    clock_.advance(11);
    EXPECT_THAT(Pass(), ::testing::ElementsAre("t:53:4", "t:53:2", "t:53:3", "t:53:1"));
}

// Chores run in the order they were added, one to a pass. The motion posted after the first takes
// the second pass for itself, so chore 2 moves to the third.
TEST_F(LoopTest, ThreeChoresRunOnePerPassWithInputBetween) {
    Recorder c(&log_, "c");
    app_->addChore(&c, 1);
    app_->addChore(&c, 2);
    app_->addChore(&c, 3);
    EXPECT_THAT(Pass(), ::testing::ElementsAre("c:58:1"));
    feed_.post(Motion(1));
    EXPECT_THAT(Pass(), ::testing::ElementsAre("input:1"));
    EXPECT_THAT(Pass(), ::testing::ElementsAre("c:58:2"));
    EXPECT_THAT(Pass(), ::testing::ElementsAre("c:58:3"));
    EXPECT_FALSE(app_->peekEvent());
}

TEST_F(LoopTest, TimerAddedInHandlerFiresInLaterPassAndAddsChore) {
    Recorder later(&log_, "later"), chore(&log_, "chore"), first(&log_, "first");
    first.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        clock_.advance(1);  // time goes on while the handler runs
        // The clock has moved on since the pass began, so even with a delay of 0 this timer waits
        // for the next pass. The chore has no due time and runs in the same pass, as there is no
        // input to take its place.
        app_->addTimeout(0, &later, 2);
        app_->addChore(&chore, 3);
        return 0;
    };
    app_->addTimeout(0, &first, 1);
    EXPECT_THAT(Pass(), ::testing::ElementsAre("first:53:1", "chore:58:3"));
    EXPECT_THAT(Pass(), ::testing::ElementsAre("later:53:2"));
}

TEST_F(LoopTest, RemovedAndUnknownTimersAndChores) {
    Recorder r(&log_, "r");
    // removeTimeout answers null, so a caller can clear its handle by assigning the result. Here t
    // and c keep their old values, and the second removal of each is only reported on stderr.
    FXTimerHandle t = app_->addTimeout(0, &r, 1);
    EXPECT_EQ(app_->removeTimeout(t), nullptr);
    FXChoreHandle c = app_->addChore(&r, 2);
    app_->removeChore(c);
    EXPECT_EQ(app_->removeTimeout(nullptr), nullptr);
    ::testing::internal::CaptureStderr();
    app_->removeTimeout(t);
    app_->removeChore(c);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              " FXAppCore::removeTimeout timer not found!\r\n"
              " FXAppCore::removeChore chore not found!\r\n");
    AppKit::Pump(*app_);
    EXPECT_TRUE(log_.empty());
    // Recycled records: a periodic timer reuses the one record.
    FXTimerHandle a = app_->addTimeout(0, &r, 3);
    AppKit::Pump(*app_);
    EXPECT_EQ(app_->addTimeout(0, &r, 4), a);
}

// The suspension takes timers 1 and 2 and chore 3 out of service; timer 4, added afterwards, is
// still served. At 10 the first two would be due but the log stays empty; at 30 timer 4 fires
// alone. Resuming brings back timer 2, by now overdue, and the chore.
TEST_F(LoopTest, SuspensionSetsTimersAsideAndRemovalFindsThem) {
    Recorder r(&log_, "r");
    FXTimerHandle aside = app_->addTimeout(10, &r, 1);
    app_->addTimeout(10, &r, 2);
    app_->addChore(&r, 3);
    app_->suspendTimers();
    EXPECT_TRUE(app_->isSuspended());
    app_->addTimeout(30, &r, 4);  // runs normally meanwhile
    clock_.advance(10);
    AppKit::Pump(*app_);
    EXPECT_TRUE(log_.empty());
    ::testing::internal::CaptureStderr();
    // Nothing on stderr means the timer was found among those set aside. It must also be missing
    // from the log after resuming.
    app_->removeTimeout(aside);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    clock_.advance(20);
    AppKit::Pump(*app_);
    EXPECT_THAT(log_, ::testing::ElementsAre("r:53:4"));
    log_.clear();
    app_->resumeTimers();
    EXPECT_FALSE(app_->isSuspended());
    AppKit::Pump(*app_);
    EXPECT_THAT(log_, ::testing::ElementsAre("r:53:2", "r:58:3"));
}

// run() serves the outer timer, whose handler enters runModalFor. In that loop the quit chore
// enters runModal, and there the inner timer calls stopModal for the outer loop with 9. The
// innermost loop ends with 0, the one addressed ends with 9, and then exit(4) ends run().
TEST_F(LoopTest, NestedModalLoopsEndFromInside) {
    Recorder inner(&log_, "inner"), outer(&log_, "outer"), quit(&log_, "quit");
    int32_t innerCode = -1, outerCode = -1;
    inner.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        // Inside the second loop: stop the outer one; both end.
        app_->stopModal(reinterpret_cast<FXWindow*>(&outer), 9);
        return 0;
    };
    outer.action = [&](Recorder&, uint32_t type, uint32_t, void*) {
        // This recorder also stands as the modal loop's window and is told about that loop.
        // Without the check such a message would enter the modal loop again.
        if (type != MsgTimeout) return 0;
        app_->addChore(&quit, 0);
        outerCode = app_->runModalFor(reinterpret_cast<FXWindow*>(&outer));
        app_->exit(4);
        return 0;
    };
    quit.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        app_->addTimeout(0, &inner, 0);
        innerCode = app_->runModal();
        return 0;
    };
    app_->addTimeout(0, &outer, 1);
    EXPECT_EQ(app_->run(), 4);
    EXPECT_EQ(innerCode, 0);
    EXPECT_EQ(outerCode, 9);
    EXPECT_EQ(app_->getModalKind(), 0u);
}

TEST_F(LoopTest, StopModalEndsInnerLoopWithItsCode) {
    Recorder stopper(&log_, "stop"), starter(&log_, "start");
    int32_t code = -1;
    stopper.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        EXPECT_EQ(app_->getModalKind(), 1u);
        app_->stopModal(7);
        return 0;
    };
    starter.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        app_->addChore(&stopper, 0);
        code = app_->runModal();
        app_->exit(0);
        return 0;
    };
    app_->addTimeout(0, &starter, 0);
    EXPECT_EQ(app_->run(), 0);
    EXPECT_EQ(code, 7);
}

TEST_F(LoopTest, SignalSentWhileTheLoopWaitsReachesItsTarget) {
    Recorder target(&log_, "sig");
    target.action = [&](Recorder&, uint32_t, uint32_t, void* data) {
        app_->exit(int32_t(intptr_t(data)));
        return 1;
    };
    app_->addSignal(SIGUSR1, &target, 5, false, 0);
    // The sleep is real time, unlike clock_, and gives run() time to block before the signal is
    // sent.
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGUSR1);
    });
    // No timers and no work: the loop sleeps until the signal wakes it.
    const int32_t code = app_->run();
    sender.join();
    EXPECT_EQ(code, SIGUSR1);
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(target.received[0].type, uint32_t(MsgSignal));
    EXPECT_EQ(target.received[0].id, 5u);
    // Signal handling is process-wide and target is local to this test, so the signal is taken off
    // before the recorder is destroyed.
    app_->removeSignal(SIGUSR1);
}

TEST_F(LoopTest, ImmediateSignalsAreDeliveredFirst) {
    Recorder late(&log_, "late"), early(&log_, "early");
    app_->addSignal(SIGUSR2, &late, 1, false, 0);
    app_->addSignal(SIGHUP, &early, 2, true, 0);
    // raise() returns only after the handler has run, so both signals are already noted at
    // peekEvent. SIGUSR2 comes first, yet SIGHUP, added with true, is delivered ahead of it.
    raise(SIGUSR2);
    raise(SIGHUP);
    EXPECT_TRUE(app_->peekEvent());
    AppKit::Pump(*app_);
    EXPECT_THAT(log_, ::testing::ElementsAre("early:54:2", "late:54:1"));
    app_->removeSignal(SIGUSR2);
    app_->removeSignal(SIGHUP);
    app_->removeSignal(SIGHUP);  // not installed: left alone
}

TEST_F(LoopTest, SignalNumbersOutsideTheTableAreFatal) {
    // This style starts the test binary again for each death check and repeats the test up to that
    // statement, so the lines before it run in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Recorder r;
    app_->addSignal(63, &r, 0, false, 0);
    app_->removeSignal(63);
    EXPECT_DEATH(app_->addSignal(64, &r, 0, false, 0),
                 ToolkitTest::Exactly("FXApp::addSignal: bad signal number\n"));
    EXPECT_DEATH(app_->addSignal(0, &r, 0, false, 0),
                 ToolkitTest::Exactly("FXApp::addSignal: bad signal number\n"));
    EXPECT_DEATH(app_->removeSignal(64),
                 ToolkitTest::Exactly("FXApp::removeSignal: bad signal number\n"));
}

TEST_F(LoopTest, WhileEventsRunsOnlyTheWorkThereIsAndUntilWaitsForItsWord) {
    Recorder c(&log_, "c");
    app_->addChore(&c, 1);
    app_->addChore(&c, 2);
    EXPECT_TRUE(app_->runModalWhileEvents(nullptr));
    EXPECT_THAT(log_, ::testing::ElementsAre("c:58:1", "c:58:2"));
    EXPECT_EQ(app_->getModalKind(), 0u);

    // A chore that posts itself again (a watch waiting for a window) runs
    // once a loop: the loop ends, the chore stays for the next one, and a
    // loop that waits for its word inside still runs every chore.
    log_.clear();
    int watched = 0;
    Recorder watch(&log_, "w");
    // The chore posted from inside the handler is not served by the loop that is running: each
    // call logs the watch once, and the new chore waits for the next call.
    watch.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        ++watched;
        app_->addChore(&watch, 3);
        return 0;
    };
    app_->addChore(&watch, 3);
    app_->addChore(&c, 4);
    EXPECT_TRUE(app_->runModalWhileEvents(nullptr));
    EXPECT_EQ(watched, 1);
    EXPECT_THAT(log_, ::testing::ElementsAre("w:58:3", "c:58:4"));
    EXPECT_TRUE(app_->runModalWhileEvents(nullptr));
    EXPECT_EQ(watched, 2);
    volatile uint32_t inner = 0;
    Recorder nested(&log_, "n");
    nested.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        // This recorder is local to the handler, so its chore must run before the handler returns.
        // runUntil sees to that, as it comes back only once the word is set.
        Recorder last(&log_, "l");
        last.action = [&](Recorder&, uint32_t, uint32_t, void*) {
            inner = 7;
            return 0;
        };
        app_->addChore(&last, 5);
        EXPECT_EQ(app_->runUntil(inner, true), 7);
        return 0;
    };
    watch.action = [&](Recorder&, uint32_t, uint32_t, void*) { return 0; };
    AppKit::Pump(*app_);
    log_.clear();
    app_->addChore(&nested, 6);
    EXPECT_TRUE(app_->runModalWhileEvents(nullptr));
    EXPECT_EQ(inner, 7u) << "the inner loop ran the chore queued after the outer one began";

    volatile uint32_t word = 0;
    Recorder setter(&log_, "set");
    setter.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        word = 5;
        return 0;
    };
    app_->addTimeout(0, &setter, 0);
    EXPECT_EQ(app_->runUntil(word, false), 5);
    // The word has to go back to zero first: runUntil waits for a non-zero word and answers its
    // value, and at 5 there would be nothing to wait for.
    word = 0;
    app_->addChore(&setter, 0);
    EXPECT_EQ(app_->runUntil(word, true), 5);
    EXPECT_EQ(app_->getModalKind(), 0u);
}

TEST_F(LoopTest, QuitCommandEndsTheOuterLoop) {
    Recorder quit;
    quit.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        // Both commands are sent from inside the running loop and each answers 1. The handler does
        // not call exit, so it is a command that makes run() return 0.
        EXPECT_EQ(app_->handleMessage(nullptr, FXSEL(MsgCommand, 1), nullptr), 1);
        EXPECT_EQ(app_->handleMessage(nullptr, FXSEL(MsgCommand, 0), nullptr), 1);
        return 0;
    };
    app_->addChore(&quit, 0);
    EXPECT_EQ(app_->run(), 0);
    ASSERT_EQ(quit.received.size(), 1u);
}

TEST(LoopClockTest, TimersRunOnTheMonotonicClock) {
    // The wall clock is decades away from the monotonic one; setting it
    // must move no timer.
    timespec mono{}, wall{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t monoUs = int64_t(mono.tv_sec) * 1000000 + mono.tv_nsec / 1000;
    const int64_t wallUs = int64_t(wall.tv_sec) * 1000000 + wall.tv_nsec / 1000;
    // No DrivenClock exists in this test, so now() reads real time, in microseconds like the two
    // values above; 2 s and 500000 ns give 2000500. The first limit leaves a second for the time
    // between the readings.
    const int64_t now = FXApp::now();
    EXPECT_LT(std::llabs(now - monoUs), 1000000);
    EXPECT_GT(std::llabs(now - wallUs), 1000000);
}

// --- with a tree of windows ---

class WindowLoopTest : public ::testing::Test {
protected:
    // The tree is a root with children a and b, and a1 below a. It is made before the application
    // and TearDown goes the other way, so the application is gone before the windows whose handles
    // it was given.
    void SetUp() override {
        windows_ = std::make_unique<AppKit::KitWindows>(&log_);
        a_ = windows_->make("a");
        a1_ = windows_->make("a1", a_);
        b_ = windows_->make("b");
        app_ = std::make_unique<LoopApp>(&log_);
        AppKit::Init(*app_, {"prog", "-defaults"});
        AppKit::Pump(*app_);
        log_.clear();
    }
    void TearDown() override {
        app_.reset();
        windows_.reset();
    }

    AppKit::Stage stage_;
    AppKit::DrivenClock clock_;
    AppKit::InputFeed feed_;
    std::vector<std::string> log_;
    std::unique_ptr<AppKit::KitWindows> windows_;
    KitWindow *a_ = nullptr, *a1_ = nullptr, *b_ = nullptr;
    std::unique_ptr<LoopApp> app_;
};

TEST_F(WindowLoopTest, UpdateWalkVisitsEveryWindowBeforeInput) {
    GrEvent e;
    e.type = GrEventType::Motion;
    e.x = 5;
    // A walk from a window is followed by a full one; input waits for both.
    app_->refresh(a_->handle());
    feed_.post(e);
    AppKit::Pump(*app_);
    EXPECT_THAT(log_, ::testing::ElementsAre("a:32:0", "a1:32:0", "b:32:0", "root:32:0", "a:32:0",
                                             "a1:32:0", "b:32:0", "input:5"));
}

TEST_F(WindowLoopTest, ModalLoopEndsWhenItsWindowIsHiddenAndRecordsAreReEntered) {
    Recorder hider(&log_, "hide"), starter(&log_, "start");
    int32_t code = -1;
    hider.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        EXPECT_TRUE(app_->isModal(a_->handle()));
        EXPECT_EQ(app_->getModalWindow(), a_->handle());
        EXPECT_FALSE(app_->isInputAllowed(b_->handle()));
        // Clearing the flag is enough: nobody calls stopModal, so the loop must notice by itself
        // that its window is not shown, and it ends with 0.
        a_->shown = false;
        return 0;
    };
    starter.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        app_->addChore(&hider, 0);
        code = app_->runModalFor(a_->handle());
        app_->exit(0);
        return 0;
    };
    app_->addTimeout(0, &starter, 0);
    app_->run();
    EXPECT_EQ(code, 0);
    // Entering and leaving the loop told the window.
    EXPECT_THAT(log_, ::testing::Contains("a:84:0"));
    ASSERT_FALSE(a_->received.empty());
    bool entered = false, left = false;
    // The data tells the two messages apart: 1 on entering, null on leaving. Their order is not
    // checked.
    for (const AppKit::Received& r : a_->received) {
        if (r.type == MsgModalLoop && r.data == reinterpret_cast<void*>(1)) entered = true;
        if (r.type == MsgModalLoop && r.data == nullptr) left = true;
    }
    EXPECT_TRUE(entered);
    EXPECT_TRUE(left);
}

TEST_F(WindowLoopTest, WindowRemovedInsideItsLoopEndsItAndIsNotTouchedAgain) {
    auto* dialog = new KitWindow(&log_, "dialog");
    windows_->root()->add(dialog);
    Recorder remover(&log_, "remove"), starter(&log_, "start");
    int32_t code = -1;
    remover.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        app_->addTimeout(50, dialog, 1);  // goes with the window
        // The order matters: unlink and handle() need the living object, and windowRemoved lets
        // the application drop its timer and its loop before the memory is freed.
        dialog->unlink();
        app_->windowRemoved(dialog->handle());
        delete dialog;  // the sanitizer build reports any later touch
        return 0;
    };
    starter.action = [&](Recorder&, uint32_t, uint32_t, void*) {
        app_->addChore(&remover, 0);
        code = app_->runModalFor(dialog->handle());
        app_->exit(2);
        return 0;
    };
    app_->addTimeout(0, &starter, 0);
    EXPECT_EQ(app_->run(), 2);
    EXPECT_EQ(code, 0);
    clock_.advance(60);
    AppKit::Pump(*app_);
    EXPECT_THAT(log_, ::testing::Not(::testing::Contains("dialog:53:1")));
}

TEST_F(WindowLoopTest, ScreenEventsAndModeChangesReachTheRoot) {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    FXVideoMode seen;
    windows_->root()->action = [&](Recorder&, uint32_t type, uint32_t, void* data) {
        if (type == MsgScreenEvents)
            for (auto* e = static_cast<FXScreenEvent*>(data); e; e = e->next)
                records.emplace_back(e->kind, e->index);
        if (type == MsgDisplayChanged) seen = *static_cast<FXVideoMode*>(data);
        return 0;
    };
    app_->setColor(5, 0xFF112233u, 0);
    app_->setColor(6, 0xFF445566u, 0);
    AppKit::Pump(*app_);
    // One message with the whole queue, newest first.
    EXPECT_THAT(records, ::testing::ElementsAre(std::make_pair(1u, 6u), std::make_pair(1u, 5u)));
    records.clear();
    ASSERT_TRUE(app_->setVideoMode(FXVideoMode{800, 600, 16, 0}));
    // This is checked before the pump: the root gets the message inside setVideoMode, while the
    // screen events wait for the loop.
    EXPECT_EQ(seen, (FXVideoMode{800, 600, 16, 0}));
    AppKit::Pump(*app_);
    // The new look is announced with the changes of the default resources.
    EXPECT_THAT(records, ::testing::Contains(std::make_pair(3u, 0u)));
}

TEST_F(WindowLoopTest, BeginAndEndModalLoopWithoutRunning) {
    // No loop runs, yet its rules hold from here on: input is allowed for a and its child a1, and
    // refused for the sibling b and even for the root above.
    app_->beginModal(a_->handle());
    EXPECT_EQ(app_->getModalKind(), 1u);
    EXPECT_TRUE(app_->isInputAllowed(a1_->handle()));
    EXPECT_TRUE(app_->isInputAllowed(a_->handle()));
    EXPECT_FALSE(app_->isInputAllowed(b_->handle()));
    EXPECT_FALSE(app_->isInputAllowed(windows_->root()->handle()));
    EXPECT_EQ(app_->endModalLoop(b_->handle(), false, false), 0);  // not the innermost
    app_->stopModal(a_->handle(), 6);
    // The call for b left the loop in place, so the code 6 can still be collected here, which ends
    // it.
    EXPECT_EQ(app_->endModalLoop(a_->handle(), false, false), 6);
    EXPECT_EQ(app_->getModalKind(), 0u);
    EXPECT_EQ(app_->getActiveWindow(true), windows_->root()->handle());
}

}  // namespace
