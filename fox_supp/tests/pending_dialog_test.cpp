// The pending-operations dialog on the stand-in screen: the bars of 64-bit
// positions, the remaining-time estimate on the driven clock, pauses, and
// Cancel by clicks with the confirmation answered either way while a worker
// keeps feeding the dialog through its setters.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_pending_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "processor/tests/nls_test_support.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class PendingDialog : public QKit::Stage {
protected:
    PendingDialog() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void TearDown() override {
        if (dialog_) {
            if (app_->getModalWindow() == dialog_) app_->endModalLoop(dialog_, false, false);
            dialog_->destroy();
            delete dialog_;
            dialog_ = nullptr;
        }
        QKit::Stage::TearDown();
    }
    // The dialog shown and modal without a loop of its own, as a running
    // operation shows it.
    FXQPendingDialog* open(uint32_t options = 0) {
        dialog_ = new FXQPendingDialog(root_, FXString(u"Operation Progress"), options);
        dialog_->create();
        dialog_->show(PLACEMENT_SCREEN);
        app_->beginModal(dialog_);
        pump();
        return dialog_;
    }
    FXButton* questionButton(const char* caption) {
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(dialog_->question());
        if (!box) return nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == caption)
                return static_cast<FXButton*>(c);
        return nullptr;
    }
    double barFraction(FXProgressBar* bar) {
        return bar->getTotal() ? double(bar->getProgress()) / double(bar->getTotal()) : -1;
    }
    FXQPendingDialog* dialog_ = nullptr;
};

// Sector counts of disks over 2 TiB reach the bars whole: position and
// total are scaled together into the bar's range.
TEST_F(PendingDialog, LargePositionsAndTotalsGiveTheRightFraction) {
    FXQPendingDialog* d = open(FXQPendingOption::NoEstimate);
    const uint64_t total = 6ull << 32;
    struct Case {
        uint64_t position;
        double fraction;
    } cases[] = {{0, 0.0}, {3ull << 32, 0.5}, {(6ull << 32) / 3, 1.0 / 3}, {total, 1.0}};
    d->setTotal(total);
    d->setStepTotal(total);
    for (const Case& c : cases) {
        d->setProgress(c.position);
        d->setStepProgress(c.position);
        EXPECT_NEAR(barFraction(d->totalBar()), c.fraction, 1e-6) << c.position;
        EXPECT_NEAR(barFraction(d->stepBar()), c.fraction, 1e-6) << c.position;
        EXPECT_LE(d->totalBar()->getTotal(), 0x7FFFFFFFu);
    }
    EXPECT_EQ(d->position(), total);
    EXPECT_EQ(d->total(), total);
}

// The estimate: nothing in the first 11 seconds, then elapsed × left ÷ done
// rounded up, shown again only when smaller or ten seconds later; a pause
// of 2.5 s moves the start by 2 s and counts 2500 ms as paused.
TEST_F(PendingDialog, RemainingTimeOnTheDrivenClock) {
    AppKit::DrivenClock clock;
    FXQPendingDialog* d = open();
    auto shown = [&] { return Narrow(d->remainingLabel()->getText()); };
    d->setTotal(1000);
    d->setProgress(0);  // starts timing
    clock.advance(5000);
    d->setProgress(100);
    EXPECT_EQ(shown(), "");
    clock.advance(15000);  // 20 s elapsed, 200 of 1000 done: 80 s left
    d->setProgress(200);
    EXPECT_EQ(shown(), "1 minute 20 seconds");
    clock.advance(1000);  // larger estimate within ten seconds: kept
    d->setProgress(201);
    EXPECT_EQ(shown(), "1 minute 20 seconds");
    clock.advance(19000);  // 40 s, 500 done: 40 s left, smaller: shown
    d->setProgress(500);
    EXPECT_EQ(shown(), "40 seconds");

    // Paused time is not elapsed time.
    const int64_t start = d->startMillis();
    d->pauseTiming();
    clock.advance(2500);
    d->resumeTiming();
    EXPECT_EQ(d->startMillis() - start, 2000);
    EXPECT_EQ(d->pausedMillis(), 2500);

    // Days and hours when there are any; a remaining time past 32 bits is
    // held at the largest.
    clock.advance(11000);
    d->showRemaining(2 * 86400 + 3 * 3600 + 4 * 60 + 5);
    EXPECT_EQ(shown(), "2 days 3 hours 4 minutes");
    d->setTotal(~0ull);
    clock.advance(20000);
    d->setProgress(1);
    EXPECT_EQ(shown(), "49710 days 6 hours 28 minutes");
}

// The step's bytes on the driven clock: no line until the operation gives
// bytes; then the bytes of the total, the rate once two seconds passed,
// and none once ten seconds passed without bytes; another step starts
// without a rate; a count past the total shows the
// total. When the overall bar is full the time left goes.
TEST_F(PendingDialog, StepBytesAndRateOnTheDrivenClock) {
    NlsTest::SetUpTextTests();
    AppKit::DrivenClock clock;
    FXQPendingDialog* d = open();
    auto line = [&] { return Narrow(d->bytesLabel()->getText()); };
    constexpr uint64_t kMiB = 1024 * 1024;
    EXPECT_FALSE(d->bytesLabel()->shown());
    d->setStepText(FXString(u"Copying"));
    d->setStepBytes(0, 100 * kMiB);
    EXPECT_TRUE(d->bytesLabel()->shown());
    EXPECT_EQ(line(), "0 bytes of 100 MB");
    clock.advance(1000);
    d->setStepBytes(10 * kMiB, 100 * kMiB);
    EXPECT_EQ(line(), "10 MB of 100 MB");  // one second: no rate yet
    clock.advance(3000);
    d->setStepBytes(50 * kMiB, 100 * kMiB);
    EXPECT_EQ(line(), "50 MB of 100 MB, 12.5 MB/s");
    // No bytes for ten seconds: the window's own look takes the rate away.
    clock.advance(9000);
    pump();
    EXPECT_EQ(line(), "50 MB of 100 MB, 12.5 MB/s");
    clock.advance(1000);
    pump();
    EXPECT_EQ(line(), "50 MB of 100 MB");
    clock.advance(1000);
    d->setStepBytes(52 * kMiB, 100 * kMiB);
    EXPECT_EQ(line(), "52 MB of 100 MB, 186.2 KB/s");  // 2 MiB over the 11 s since
    d->setStepText(FXString(u"Checking"));
    EXPECT_EQ(line(), "");
    d->setStepBytes(kMiB, 0);
    EXPECT_EQ(line(), "1 MB");
    clock.advance(2000);
    d->setStepBytes(300 * kMiB, 200 * kMiB);
    EXPECT_EQ(line(), "200 MB of 200 MB, 99.5 MB/s");

    d->setTotal(100);
    d->setProgress(0);
    clock.advance(20000);
    d->setProgress(50);
    EXPECT_EQ(Narrow(d->remainingLabel()->getText()), "20 seconds");
    d->setProgress(100);
    EXPECT_EQ(Narrow(d->remainingLabel()->getText()), "");
    NlsTest::TearDownTextTests();
}

// Cancel asks; the worker keeps feeding the dialog while the question is
// open. No closes only the question; Yes sets the mark the worker polls,
// and the worker stops.
TEST_F(PendingDialog, CancelAskedAndAnsweredWhileTheWorkerRuns) {
    FXQPendingDialog* d = open();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reports{0};
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        d->setTotal(1ull << 40);
        d->setMessage(FXString(u"Backing up the partition {0}."), nullptr, 0);
        const AnyValue name[] = {FXString(u"<a href=\"verb:format\">Data</a>")};
        d->setMessage(FXString(u"Backing up <b>{0}</b>."), name, 1);
        for (uint64_t i = 1; !stop.load(); ++i) {
            if (d->cancelRequested()) {
                sawCancel = true;
                break;
            }
            d->setProgress(i << 20);
            d->setStepText(FXString(u"Copying"));
            reports += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        finished = true;
        GrEventQueue::wakeUp();
    });
    runUntil([&] { return reports.load() > 3; });

    clickOn(d->cancelButton());
    ASSERT_NE(d->question(), nullptr);
    EXPECT_TRUE(d->question()->shown());
    EXPECT_EQ(app_->getModalWindow(), d->question());
    // The worker is not held by the question.
    const uint64_t before = reports.load();
    runUntil([&] { return reports.load() > before + 5; });
    ASSERT_NE(questionButton("No"), nullptr);
    clickOn(questionButton("No"));
    runUntil([&] { return d->question() == nullptr; });
    EXPECT_FALSE(d->cancelRequested());
    EXPECT_EQ(app_->getModalWindow(), d);

    clickOn(d->cancelButton());
    ASSERT_NE(questionButton("Yes"), nullptr);
    clickOn(questionButton("Yes"));
    runUntil([&] { return d->question() == nullptr; });
    EXPECT_TRUE(d->cancelRequested());
    // The worker may be past its last look at the mark and waiting for the
    // GUI lock in a setter: the GUI thread lets go of it only in its loop.
    runUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_TRUE(sawCancel.load());
    EXPECT_EQ(Narrow(d->stepLabel()->getText()), "Copying");

    // A disabled Cancel asks nothing.
    d->enableCancel(false);
    clickOn(d->cancelButton());
    EXPECT_EQ(d->question(), nullptr);
}

TEST_F(PendingDialog, Picture) {
    FXQPendingDialog* d = open(FXQPendingOption::NoEstimate);
    const AnyValue name[] = {FXString(u"Data")};
    d->setMessage(FXString(u"<b>Backing up</b> the partition <b>{0}</b>."), name, 1);
    d->setStepText(FXString(u"Copying the used blocks"));
    d->setStepTotal(400);
    d->setStepProgress(100);
    d->setTotal(6ull << 32);
    d->setProgress(4ull << 32);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("pending_dialog", grab(d)));
}

}  // namespace
