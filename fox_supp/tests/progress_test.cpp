// The application progress: the nesting of begins and ends, how status
// records reach the progress window and the registered views, the 5000 ms
// timer on the driven clock (wait cursor and window only after it), a
// modal dialog that steps in front of the progress window, and reports of
// the lower layers from a worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "graphics/standin/fb_standin.h"
#include "processor/resources/resources.h"
#include "q_stage.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_dialog_box.h"

namespace F = FXQStatusFlag;

namespace {

// A status view that records what it is told.
class LogView : public FXQProgressBase {
public:
    void setProgress(int32_t v) override { log.push_back("progress " + std::to_string(v)); }
    void showProgressBar() override { log.push_back("showbar"); }
    void hideProgressBar() override { log.push_back("hidebar"); }
    void setTitle(const FXString& t) override {
        log.push_back("title " + std::string(FXCharBuffer(t).c_str()));
    }
    void setText(const FXString& t) override {
        log.push_back("text " + std::string(FXCharBuffer(t).c_str()));
    }
    void setIcon(FXId*, int32_t a, int32_t b) override {
        log.push_back("icon " + std::to_string(a) + " " + std::to_string(b));
    }
    void createDefaultIcon() override {}
    void relayout() override {}
    void createView() override { log.push_back("create"); }
    void showView() override {
        log.push_back("show");
        shown = true;
    }
    void hideView() override {
        log.push_back("hide");
        shown = false;
    }
    bool isViewShown() override { return shown; }
    bool isViewEnabled() override { return true; }
    void applyAttribute(int32_t v) override { log.push_back("attribute " + std::to_string(v)); }

    std::vector<std::string> log;
    bool shown = false;
};

// The progress window of the tests: a dialog that is its own view.
class ProgressWindow : public FXDialogBox, public FXQProgressBase {
public:
    explicit ProgressWindow(FXWindow* owner) : FXDialogBox(owner, FXString(u"Progress")) {}
    ~ProgressWindow() override { deleted += 1; }
    void setProgress(int32_t v) override { last = "progress " + std::to_string(v); }
    void showProgressBar() override {}
    void hideProgressBar() override { last = "hidebar"; }
    void setText(const FXString& t) override { text = FXCharBuffer(t).c_str(); }
    void setIcon(FXId*, int32_t, int32_t) override {}
    void createDefaultIcon() override {}
    void relayout() override {}
    void createView() override {
        if (!isCreated()) create();
    }
    void showView() override {
        if (!shown()) show(PLACEMENT_DEFAULT);
    }
    void hideView() override { hide(); }
    bool isViewShown() override { return shown(); }
    bool isViewEnabled() override { return true; }
    void applyAttribute(int32_t) override {}

    std::string last, text;
    static int32_t made, deleted;
};
int32_t ProgressWindow::made = 0;
int32_t ProgressWindow::deleted = 0;

FXQProgressWindow MakeWindow(FXQorvaneApp*, FXWindow* owner, const FXString&, uint32_t options,
                             int32_t, int32_t, int32_t width, int32_t) {
    EXPECT_EQ(options, 0x20220000u);
    EXPECT_EQ(width, 250);
    ProgressWindow::made += 1;
    auto* w = new ProgressWindow(owner);
    return FXQProgressWindow{w, w};
}

class Progress : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        ProgressWindow::made = ProgressWindow::deleted = 0;
        FXQJoins().makeProgressWindow = &MakeWindow;
        qapp_->setRunning(true);
    }
    void TearDown() override {
        if (qapp_) qapp_->removeStatusListener(&view_);
        QKit::Stage::TearDown();
    }
    ProgressWindow* window() {
        return static_cast<ProgressWindow*>(qapp_->getProgressWindow().view);
    }
    FXQStatus record(uint32_t flags, uint32_t value = 0, const char16_t* text = u"") {
        FXQStatus s;
        s.flags = flags | F::NoEvents;
        s.percentage = value;
        s.second = Processor::String(text);
        return s;
    }
    LogView view_;
};

TEST_F(Progress, NestingOfBeginsAndEnds) {
    enum Op { Begin, End, EndAt };
    struct Step {
        Op op;
        int32_t depth;  // for EndAt
        int32_t wantDepth;
        bool wantWindow;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"two begins, two ends",
         {{Begin, 0, 1, true}, {Begin, 0, 2, true}, {End, 0, 1, true}, {End, 0, 0, false}}},
        {"end at 3 from 7 leaves 2, end at 1 removes",
         {{Begin, 0, 1, true},
          {Begin, 0, 2, true},
          {Begin, 0, 3, true},
          {Begin, 0, 4, true},
          {Begin, 0, 5, true},
          {Begin, 0, 6, true},
          {Begin, 0, 7, true},
          {EndAt, 3, 2, true},
          {EndAt, 1, 0, false}}},
        {"an end without a begin stays at 0",
         {{End, 0, 0, false}, {Begin, 0, 1, true}, {End, 0, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& s : c.steps) {
            if (s.op == Begin)
                EXPECT_EQ(qapp_->beginProgress(), s.wantDepth);
            else
                qapp_->endProgress(s.op == EndAt ? s.depth : 0);
            EXPECT_EQ(qapp_->getProgressDepth(), s.wantDepth);
            EXPECT_EQ(qapp_->getProgressWindow().window != nullptr, s.wantWindow);
        }
        EXPECT_EQ(ProgressWindow::made, ProgressWindow::deleted);
    }
}

TEST_F(Progress, ARefusedBeginShowsNothing) {
    qapp_->setStatus(record(F::NoWindow | F::Text, 0, u"hidden"));
    ASSERT_NE(window(), nullptr);
    EXPECT_FALSE(window()->shown());
    EXPECT_EQ(qapp_->beginProgress(), 0);
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
    qapp_->endProgress(0);
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
}

TEST_F(Progress, RecordsReachTheViewsAndTheWindow) {
    qapp_->addStatusListener(&view_);
    struct Step {
        const char* name;
        uint32_t flags;
        uint32_t value;
        const char16_t* text;
        std::vector<std::string> viewLog;
        bool windowShown;
    } steps[] = {
        {"text and value show bar and window",
         F::Text | F::Value,
         40,
         u"copying",
         {"text copying", "progress 40", "create", "show"},
         true},
        {"text alone hides the bar",
         F::Text,
         0,
         u"next",
         {"text next", "hidebar", "create", "show"},
         true},
        {"the status views left alone", F::WindowOnly | F::Text, 0, u"window only", {}, true},
        {"icon numbers by their bits",
         F::Icon | F::IconSecond | F::KeepBar,
         0,
         u"",
         {"icon 0 9", "create", "show"},
         true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        view_.log.clear();
        FXQStatus r = record(s.flags, s.value, s.text);
        r.iconArg1 = 8;
        r.iconArg2 = 9;
        // Views are shown unless quiet.
        EXPECT_TRUE(qapp_->setStatus(r));
        EXPECT_EQ(view_.log, s.viewLog);
        ASSERT_NE(window(), nullptr);
        EXPECT_EQ(window()->shown(), s.windowShown);
    }
    EXPECT_EQ(window()->text, "window only");
    // A status record alone never makes the window modal.
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
}

TEST_F(Progress, AQuietRecordShowsTheWindowOnlyAfterALongOperationRecord) {
    qapp_->setStatus(record(F::Quiet | F::Text, 0, u"quiet"));
    ASSERT_NE(window(), nullptr);
    EXPECT_FALSE(window()->shown());
    EXPECT_EQ(window()->text, "quiet");
    qapp_->setStatus(record(F::LongOperation));
    EXPECT_TRUE(window()->shown());
    window()->hide();
    qapp_->setStatus(record(F::Quiet | F::Text, 0, u"again"));
    EXPECT_TRUE(window()->shown());
}

// The operation timer on the driven clock: snapshots taken on the GUI
// thread (after the pass's timers) while the job moves the clock.
struct Snapshot {
    bool timerArmed = false;
    bool windowShown = false;
    bool waitCursor = false;
    std::atomic<bool> taken{false};
};
std::atomic<FXId*> gShownCursor{nullptr};

struct TimerJob {
    FXQorvaneApp* app;
    AppKit::DrivenClock* clock;
    Snapshot before, after;
    // Two passes of the GUI loop after the clock moved: whatever order the
    // loop takes chores and timers in, the timer due by then has run.
    Snapshot passes[2];
};
TimerJob* gTimerJob = nullptr;

int32_t TakeSnapshot(void* p) {
    auto* s = static_cast<Snapshot*>(p);
    FXQorvaneApp* app = gTimerJob->app;
    s->timerArmed = app->isOperationTimerArmed();
    FXQProgressWindow w = app->getProgressWindow();
    s->windowShown = w.window && w.window->shown();
    s->waitCursor = gShownCursor.load() == app->getWaitCursor();
    s->taken.store(true);
    return 0;
}

TEST_F(Progress, TheWaitCursorAndTheWindowAppearOnlyAfter5000Ms) {
    AppKit::DrivenClock clock;
    auto* savedShow = FXDesktop().showCursor;
    FXDesktop().showCursor = [](FXId* c) { gShownCursor.store(c); };
    gShownCursor.store(nullptr);
    TimerJob job{qapp_, &clock, {}, {}, {}};
    gTimerJob = &job;
    qapp_->setStatus(record(F::AskProgress | F::Quiet));
    qapp_->executeAsync(
        [](void*) -> int32_t {
            gTimerJob->clock->advance(4999);
            gTimerJob->app->postToGui(&TakeSnapshot, &gTimerJob->before);
            while (!gTimerJob->before.taken.load()) std::this_thread::yield();
            gTimerJob->clock->advance(2);
            for (Snapshot& pass : gTimerJob->passes) {
                gTimerJob->app->postToGui(&TakeSnapshot, &pass);
                while (!pass.taken.load()) std::this_thread::yield();
            }
            gTimerJob->app->postToGui(&TakeSnapshot, &gTimerJob->after);
            while (!gTimerJob->after.taken.load()) std::this_thread::yield();
            return 0;
        },
        nullptr);
    EXPECT_TRUE(job.before.timerArmed);
    EXPECT_FALSE(job.before.windowShown);
    EXPECT_FALSE(job.before.waitCursor);
    EXPECT_FALSE(job.after.timerArmed);
    EXPECT_TRUE(job.after.windowShown);
    EXPECT_TRUE(job.after.waitCursor);
    // After the job: no progress, no timer, the wait cursor ended.
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
    EXPECT_EQ(qapp_->getProgressWindow().window, nullptr);
    EXPECT_FALSE(qapp_->isOperationTimerArmed());
    EXPECT_NE(gShownCursor.load(), qapp_->getWaitCursor());
    FXDesktop().showCursor = savedShow;
    gTimerJob = nullptr;
}

// A dialog run during progress: the window steps aside and everything is
// back afterwards.
struct DialogRun {
    FXQorvaneApp* app;
    FXDialogBox* dialog = nullptr;
    int32_t depthInside = -1;
    bool windowShownInside = true;
    bool timerInside = true;
    int32_t depthAfter = -1;
    bool windowShownAfter = false;
    bool timerAfter = false;
    int32_t code = -1;
    bool waitInside = true;
    bool waitAfter = false;
    std::atomic<bool> done{false};
};
DialogRun* gDialog = nullptr;

TEST_F(Progress, AModalDialogDuringProgressHidesTheWindowAndBringsEverythingBack) {
    auto* savedShow = FXDesktop().showCursor;
    FXDesktop().showCursor = [](FXId* c) { gShownCursor.store(c); };
    gShownCursor.store(nullptr);
    DialogRun run{qapp_};
    gDialog = &run;
    qapp_->setStatus(record(F::AskProgress | F::Text, 0, u"working"));
    qapp_->executeAsync(
        [](void*) -> int32_t {
            gDialog->app->postToGui(
                [](void*) -> int32_t {
                    FXQorvaneApp* app = gDialog->app;
                    FXDialogBox dialog(app->getRootWindow(), FXString(u"Question"));
                    gDialog->dialog = &dialog;
                    // As if the operation timer had turned the wait cursor on.
                    app->beginWaitCursor(1);
                    // Answered from inside the dialog's loop.
                    app->postToGui(
                        [](void*) -> int32_t {
                            FXQorvaneApp* a = gDialog->app;
                            gDialog->depthInside = a->getProgressDepth();
                            FXQProgressWindow w = a->getProgressWindow();
                            gDialog->windowShownInside = w.window && w.window->shown();
                            gDialog->timerInside = a->isOperationTimerArmed();
                            gDialog->waitInside = gShownCursor.load() == a->getWaitCursor();
                            a->stopModal(gDialog->dialog, 3);
                            return 0;
                        },
                        nullptr);
                    gDialog->code = dialog.execute();
                    gDialog->depthAfter = app->getProgressDepth();
                    FXQProgressWindow w = app->getProgressWindow();
                    gDialog->windowShownAfter = w.window && w.window->shown();
                    gDialog->timerAfter = app->isOperationTimerArmed();
                    gDialog->waitAfter = gShownCursor.load() == app->getWaitCursor();
                    app->endWaitCursor(0);
                    gDialog->done.store(true);
                    return 0;
                },
                nullptr);
            while (!gDialog->done.load()) std::this_thread::yield();
            return 0;
        },
        nullptr);
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.depthInside, 0);
    EXPECT_FALSE(run.windowShownInside);
    EXPECT_FALSE(run.timerInside);
    EXPECT_EQ(run.depthAfter, 1);
    EXPECT_TRUE(run.windowShownAfter);
    EXPECT_TRUE(run.timerAfter);
    EXPECT_FALSE(run.waitInside);
    EXPECT_TRUE(run.waitAfter);
    FXDesktop().showCursor = savedShow;
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
    EXPECT_FALSE(qapp_->isOperationTimerArmed());
    gDialog = nullptr;
}

TEST_F(Progress, ReportsOfTheLowerLayersFromAWorkerArriveInOrder) {
    qapp_->addStatusListener(&view_);
    struct Call {
        Processor::AutoRef<Processor::Progress> progress;
    } call{qapp_->getProgress()};
    qapp_->executeAsync(
        [](void* p) -> int32_t {
            auto* c = static_cast<Call*>(p);
            for (uint32_t i = 1; i <= 5; ++i) {
                Processor::SimpleProgress s;
                s.flags = Processor::SimpleProgress::kText | Processor::SimpleProgress::kPercentage;
                s.percentage = i * 20;
                s.second = Processor::String(std::to_string(i).c_str());
                EXPECT_TRUE(c->progress->SetProgress(s));
            }
            return 0;
        },
        &call);
    std::vector<std::string> texts;
    for (const std::string& l : view_.log)
        if (l.rfind("text ", 0) == 0 || l.rfind("progress ", 0) == 0) texts.push_back(l);
    EXPECT_EQ(texts, (std::vector<std::string>{"text 1", "progress 20", "text 2", "progress 40",
                                               "text 3", "progress 60", "text 4", "progress 80",
                                               "text 5", "progress 100"}));
}

TEST_F(Progress, AReportAfterTheApplicationWentAnswersFalse) {
    Processor::AutoRef<Processor::Progress> progress = qapp_->getProgress();
    qapp_->removeStatusListener(&view_);
    app_.reset();
    qapp_ = nullptr;
    Processor::SimpleProgress s;
    s.flags = Processor::SimpleProgress::kText;
    EXPECT_FALSE(progress->SetProgress(s));
}

}  // namespace

namespace {

int32_t gSplashMade = 0;
FXQProgressWindow MakeSplash(FXQorvaneApp*, FXWindow* owner, const FXString&, FXId* picture,
                             uint32_t options) {
    EXPECT_EQ(options, 0x1000000u);
    EXPECT_NE(picture, nullptr);
    gSplashMade += 1;
    // The window owns the picture.
    delete picture;
    auto* w = new ProgressWindow(owner);
    return FXQProgressWindow{w, w};
}

// Before the event loop runs the splash window is the progress window,
// when the program carries its picture; otherwise the progress dialog.
TEST_F(Progress, TheSplashWindowStandsBeforeTheLoopWhenItsPictureExists) {
    FXQJoins().makeSplashWindow = &MakeSplash;
    qapp_->setRunning(false);
    struct Case {
        const char* name;
        bool picture;
        int32_t splashes, dialogs;
    } cases[] = {
        {"no picture: the progress dialog", false, 0, 1},
        {"with splash.png", true, 1, 0},
    };
    // Loose resources are found in the program's folder: a folder of this
    // test's own stands for it.
    QKit::WorkingFolder folder;
    const std::string picture = "splash.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Processor::detail::ResetResourceLookupForTests();
        if (c.picture) {
            ASSERT_TRUE(GrWritePng(picture, 4, 4, std::vector<uint32_t>(16, 0x804020)));
        }
        gSplashMade = 0;
        ProgressWindow::made = 0;
        EXPECT_EQ(qapp_->beginProgress(), 1);
        EXPECT_EQ(gSplashMade, c.splashes);
        EXPECT_EQ(ProgressWindow::made, c.dialogs);
        EXPECT_NE(qapp_->getProgressWindow().window, nullptr);
        qapp_->endProgress(0);
        EXPECT_EQ(qapp_->getProgressWindow().window, nullptr);
        if (c.picture) unlink(picture.c_str());
    }
    Processor::detail::ResetResourceLookupForTests();
}

}  // namespace

namespace {

// The progress window goes with its owner, whichever of the two the
// toolkit removes first, and the application never reaches it afterwards.
TEST_F(Progress, TheProgressWindowGoesWithItsOwner) {
    auto* owner = new FXDialogBox(root_, FXString(u"Owner"));
    owner->create();
    owner->show(PLACEMENT_DEFAULT);
    qapp_->setMainWindow(owner);
    qapp_->setStatus(record(F::Text, 0, u"busy"));
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->getOwner(), owner);
    delete owner;
    EXPECT_EQ(qapp_->getProgressWindow().window, nullptr);
    EXPECT_EQ(ProgressWindow::deleted, 1);
    // A new record makes a new window.
    qapp_->setMainWindow(nullptr);
    qapp_->setStatus(record(F::Text, 0, u"again"));
    EXPECT_NE(qapp_->getProgressWindow().window, nullptr);
    EXPECT_EQ(ProgressWindow::made, 2);
}

}  // namespace
