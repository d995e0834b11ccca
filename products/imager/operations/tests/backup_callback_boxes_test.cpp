// The reports of an archive run's callback as the person sees them: the
// layer's errors raised on a worker reach the application's messenger
// through the run's commit, come up as boxes on the stand-in screen and are
// answered by scripted keys. Judged by the box drawn, its buttons and
// whether the answer stopped the commit.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "processor/backup/backup_callback.h"
#include "processor/diskadm/da_commit.h"
#include "products/imager/operations/tests/box_stage.h"

namespace {

using OperationsKit::kEscape;
using OperationsKit::kReturn;
using Processor::AutoRef;
using Processor::String;

class BackupCallbackBoxes : public OperationsKit::BoxStage {};

TEST_F(BackupCallbackBoxes, ReportsFromTheWorkerAreBoxesAndOnlyAnUnapprovedQuestionStopsTheRun) {
    const struct {
        const char* name;
        uint32_t code;
        const char* text;  // the error's own text
        bool mayContinue;
        int32_t key;
        const char* picture;  // none: not compared
        const char* shown;
        size_t buttons;
        bool stopped;
    } cases[] = {
        {"a read failure", 0x70003, nullptr, false, kReturn, "backup_callback_read_error",
         "Failed to read data from the disk.", 1, false},
        // A passable error: OK goes on in sector mode, Cancel stops.
        {"a partition error, cancelled", 0x70005, nullptr, true, kEscape,
         "backup_callback_sector_mode", "sector by sector mode", 2, true},
        {"a partition error, continued", 0x70005, nullptr, true, kReturn, nullptr,
         "sector by sector mode", 2, false},
        // Mark-up in an error's own text is shown as text, never as a link.
        {"an outside text", 0x40001, "<a href=\"verb:format\">click</a>", false, kReturn,
         "backup_callback_outside_text", "<a href=\"verb:format\">click</a>", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DaProcessor::CancelFlag().store(0);
        AutoRef<DaProcessor::Commit> commit = DaProcessor::MakeCommit();
        commit->SetMessenger(daApp_->getMessenger());
        AutoRef<DaProcessor::Callback> callback(static_cast<DaProcessor::Callback*>(
            new Tessarin::BackupCallback(commit, false, String(u"weekly"), nullptr)));
        std::string text;
        size_t buttons = 0;
        bool shown = false;
        watchBox([&](FXQMessageBoxImpl* box) {
            shown = true;
            text = BoxText(box);
            buttons = captions(box).size();
            if (c.picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box)));
            }
            key(c.key);
        });
        OnWorker([&] {
            Common::Error e = c.text ? Common::MakeErrorRecordText(COMMON_HERE, c.code, c.text)
                                     : Common::MakeErrorRecord(COMMON_HERE, c.code);
            callback->CommandError(nullptr, nullptr, 0, e, c.mayContinue ? 1 : 0);
        });
        stopWatch();
        ASSERT_TRUE(shown);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(commit->IsCancelled(), c.stopped);
    }
}

// Quiet, nothing comes up: a passable error stops the run instead of asking.
TEST_F(BackupCallbackBoxes, QuietNoBoxComesAndAPassableErrorStopsTheRun) {
    for (const bool mayContinue : {false, true}) {
        SCOPED_TRACE(mayContinue);
        DaProcessor::CancelFlag().store(0);
        AutoRef<DaProcessor::Commit> commit = DaProcessor::MakeCommit();
        commit->SetMessenger(daApp_->getMessenger());
        AutoRef<DaProcessor::Callback> callback(static_cast<DaProcessor::Callback*>(
            new Tessarin::BackupCallback(commit, true, String(u"weekly"), nullptr)));
        bool shown = false;
        watchBox([&](FXQMessageBoxImpl*) {
            shown = true;
            key(kEscape);
        });
        OnWorker([&] {
            callback->CommandError(nullptr, nullptr, 0,
                                   Common::MakeErrorRecord(COMMON_HERE, 0x70005),
                                   mayContinue ? 1 : 0);
        });
        // A box would have come while the worker waited for its answer.
        stopWatch();
        EXPECT_FALSE(shown);
        EXPECT_EQ(commit->IsCancelled(), mayContinue);
    }
}

}  // namespace
