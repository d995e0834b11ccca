// The progress dialog of a commit: records applied field by field, records
// before show and after hide dropped, a batch run on a worker against a
// real commit object whose progress reaches the dialog and whose cancel
// the dialog's Cancel (confirmed by a click) reaches, and records racing
// show and hide from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_progress_commit.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/batch/batch.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"

namespace {

using namespace Processor;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// Reports a step at a time until it is cancelled.
class SlowOperation : public virtual Operation {
    PROCESSOR_IMPLEMENTS(Operation)
public:
    bool Prepare(const AutoRef<Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Progress>& progress) override {
        AutoRef<ProgressCommit> commit = progress.Query<ProgressCommit>();
        for (uint32_t i = 0; !cancelled.load() && i < limit; ++i) {
            if (commit) {
                ProgressInfo info;
                info.SetStepTotal(1000).SetStepDone(i % 1000).SetCaption(String(u"Writing"));
                commit->Report(info);
            }
            steps += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }
    void Complete() override {}
    void Cancel() override { cancelled = true; }
    bool IsCancelled() override { return cancelled.load(); }
    int32_t GetTitle(String& title) override {
        title += String(u"Writing the partition table");
        return title.length();
    }
    std::atomic<bool> cancelled{false};
    std::atomic<uint32_t> steps{0};
    uint32_t limit = ~0u;
};

class ProgressCommit : public QKit::Stage {
protected:
    ProgressCommit() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        commitImpl_ = new CommitImpl;
        commit_ = AutoRef<Commit>(static_cast<Commit*>(commitImpl_));
        handler_ = MakeRef<FXQProgressCommit>(qapp_, commit_);
    }
    void TearDown() override {
        handler_->hide();
        handler_ = RefPtr<FXQProgressCommit>();
        commit_ = AutoRef<Commit>();
        QKit::Stage::TearDown();
    }
    FXButton* questionButton(const char* caption) {
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(handler_->dialog()->question());
        if (!box) return nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == caption)
                return static_cast<FXButton*>(c);
        return nullptr;
    }
    CommitImpl* commitImpl_ = nullptr;
    AutoRef<Commit> commit_;
    RefPtr<FXQProgressCommit> handler_;
};

TEST_F(ProgressCommit, RecordsReachTheDialogFieldByField) {
    // Before show nothing is there to change.
    ProgressInfo early;
    early.SetTotal(10).SetDone(5);
    handler_->OnProgress(early);
    EXPECT_EQ(handler_->dialog(), nullptr);

    handler_->show();
    handler_->show();  // a second show makes no second dialog
    FXQProgressCommitDialog* d = handler_->dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(app_->getModalWindow(), d);
    EXPECT_EQ(Narrow(d->getTitle()), "Operation Progress");
    ASSERT_NE(d->cancelButton(), nullptr);

    ProgressInfo totals;
    totals.SetTotal(200).SetStepTotal(50);
    handler_->OnProgress(totals);
    ProgressInfo moved;
    moved.SetDone(100);
    handler_->OnProgress(moved);
    EXPECT_EQ(d->totalBar()->getProgress(), 100u);
    EXPECT_EQ(d->totalBar()->getTotal(), 200u);
    EXPECT_EQ(d->stepBar()->getTotal(), 50u);
    EXPECT_EQ(d->stepBar()->getProgress(), 0u);

    ProgressInfo texts;
    texts.SetTitle(String(u"<b>Stage 1 of 2</b>")).SetCaption(String(u"Deleting a partition"));
    texts.SetStepDone(25).SetMode(2);
    handler_->OnProgress(texts);
    EXPECT_EQ(Narrow(d->stepLabel()->getText()), "Deleting a partition");
    EXPECT_EQ(d->stepBar()->getProgress(), 25u);
    EXPECT_EQ(handler_->state(), 2);
    EXPECT_EQ(d->totalBar()->getProgress(), 100u);

    ProgressInfo off;
    off.SetRunning(false);
    handler_->OnProgress(off);
    EXPECT_FALSE(d->cancelButton()->isEnabled());
    ProgressInfo on;
    on.SetRunning(true);
    handler_->OnProgress(on);
    EXPECT_TRUE(d->cancelButton()->isEnabled());
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_commit_dialog", grab(d)));

    handler_->hide();
    EXPECT_EQ(handler_->dialog(), nullptr);
    EXPECT_NE(app_->getModalWindow(), static_cast<FXWindow*>(d));
    handler_->OnProgress(moved);  // after hide: dropped
    handler_->hide();             // nothing to hide
}

// A batch runs on a worker against a real commit object; its records
// reach the dialog; Cancel clicked and confirmed reaches the commit and
// the batch ends cancelled (2).
TEST_F(ProgressCommit, CancelFromTheDialogEndsTheBatchOfTheCommit) {
    AutoRef<Batch> batch = CreateBatch(AutoRef<Interface>(commit_));
    auto* op = new SlowOperation;
    batch->AppendOperation(AutoRef<Operation>(static_cast<Operation*>(op)));
    // The batch polls its cancel flag before the next command.
    auto* next = new SlowOperation;
    next->limit = 1;
    batch->AppendOperation(AutoRef<Operation>(static_cast<Operation*>(next)));
    batch->SetProgressHandler(
        AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(handler_.Get())));
    handler_->show();
    FXQProgressCommitDialog* d = handler_->dialog();
    std::atomic<uint32_t> result{99};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = batch->Run();
        done = true;
        GrEventQueue::wakeUp();
    });
    runUntil([&] { return op->steps.load() > 5; });
    pump();
    EXPECT_EQ(Narrow(d->stepLabel()->getText()), "Writing");
    EXPECT_EQ(d->stepBar()->getTotal(), 1000u);

    clickOn(d->cancelButton());
    ASSERT_NE(questionButton("Yes"), nullptr);
    EXPECT_FALSE(commit_->IsCancelRequested());
    clickOn(questionButton("Yes"));
    runUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(result.load(), BatchResult::Cancelled);
    EXPECT_TRUE(commit_->IsCancelRequested());
    EXPECT_TRUE(op->cancelled.load());
    EXPECT_EQ(next->steps.load(), 0u);
    // The commit dialog leaves its own mark alone: cancelling is the
    // commit's business.
    EXPECT_FALSE(d->cancelRequested());
    handler_->hide();
}

// Records from a worker race show and hide on the GUI thread: every record
// is tested and applied under one hold of the GUI lock.
TEST_F(ProgressCommit, RecordsRacingHideNeverReachADeletedDialog) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> started{false};
    std::thread worker([&] {
        started = true;
        // At least one record, whenever the thread came to run.
        for (uint32_t i = 0;; ++i) {
            ProgressInfo info;
            info.SetTotal(1000).SetDone(i % 1000).SetCaption(String(u"Step")).SetRunning(i & 1);
            handler_->OnProgress(info);
            sent += 1;
            if (stop.load()) break;
        }
        finished = true;
        GrEventQueue::wakeUp();
    });
    // The worker is in its loop before the rounds begin: on a busy machine
    // a thread can start after all of them, and would then send nothing.
    while (!started.load()) std::this_thread::yield();
    for (int round = 0; round < 200; ++round) {
        handler_->show();
        app_->runOneEvent();
        handler_->hide();
    }
    stop = true;
    // The GUI thread lets go of the GUI lock only in its loop.
    runUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_GT(sent.load(), 0u);
    EXPECT_EQ(handler_->dialog(), nullptr);
}

}  // namespace
