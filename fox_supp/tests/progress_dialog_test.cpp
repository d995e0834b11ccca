// The application's progress dialog and the status-bar strip, driven by the
// status records of the application progress (from a worker job too): the
// text, bar and title they get, the dialog growing for long texts and never
// shrinking while shown, the strip standing in for the status line, the
// ignored close request, the default busy picture, and their pictures.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_icon_animation.h"
#include "fox_supp/fxq_progress_dialog.h"
#include "q_stage.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_statusbar.h"
#include "toolkit/fx_statusline.h"

namespace F = FXQStatusFlag;

namespace {

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

FXQStatus Record(uint32_t flags, uint32_t value = 0, const char16_t* text = u"",
                 const char16_t* title = u"") {
    FXQStatus s;
    s.flags = flags | F::NoEvents;
    s.percentage = value;
    s.second = Processor::String(text);
    s.first = Processor::String(title);
    return s;
}

class ProgressWindows : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        FXQInstallProgressWindow();
        qapp_->setRunning(true);
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        statusbar_ = new FXStatusbar(frame_, HINT_FILL_X);
        strip_ = new FXQProgressStatusBar(statusbar_, 0xA80);
        place(frame_, 0, 200, 320, 40);
        strip_->hide();
        qapp_->addStatusListener(strip_);
        pump();
    }
    void TearDown() override {
        if (qapp_ && strip_) qapp_->removeStatusListener(strip_);
        QKit::Stage::TearDown();
    }
    FXQProgressDialog* dialog() {
        return dynamic_cast<FXQProgressDialog*>(qapp_->getProgressWindow().window);
    }

    FXVerticalFrame* frame_ = nullptr;
    FXStatusbar* statusbar_ = nullptr;
    FXQProgressStatusBar* strip_ = nullptr;
};

FXQorvaneApp* gApp = nullptr;

TEST_F(ProgressWindows, RecordsFromAJobReachTheDialogAndTheStrip) {
    EXPECT_EQ(qapp_->beginProgress(), 1);
    gApp = qapp_;
    qapp_->executeAsync(
        [](void*) -> int32_t {
            gApp->setStatus(Record(F::Text | F::Value, 40, u"Copying sectors"));
            return 0;
        },
        nullptr);
    pump();
    FXQProgressDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->shown());
    EXPECT_EQ(Utf8(d->progressLabel()->getText()), "Copying sectors");
    EXPECT_EQ(d->progressBar()->getProgress(), 40u);
    EXPECT_TRUE(d->progressBar()->shown());
    EXPECT_NE(d->progressAnimation()->getStrip(), nullptr) << "the default busy picture";
    EXPECT_TRUE(d->progressAnimation()->timerArmed());
    EXPECT_EQ(Utf8(strip_->progressLabel()->getText()), "Copying sectors");
    EXPECT_EQ(strip_->progressBar()->getProgress(), 40u);
    EXPECT_TRUE(strip_->shown());
    EXPECT_FALSE(statusbar_->getStatusline()->shown()) << "the strip stands in for the line";

    qapp_->endProgress(0);
    pump();
    EXPECT_FALSE(strip_->shown());
    EXPECT_TRUE(statusbar_->getStatusline()->shown());
}

TEST_F(ProgressWindows, ATextRecordWithoutValueHidesTheBar) {
    qapp_->setStatus(Record(F::Text | F::Value, 10, u"a"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->progressBar()->shown());
    qapp_->setStatus(Record(F::Text, 0, u"b"));
    EXPECT_FALSE(dialog()->progressBar()->shown());
    EXPECT_FALSE(strip_->progressBar()->shown());
}

TEST_F(ProgressWindows, TheShownDialogGrowsForALongTextAndKeepsItsHeight) {
    qapp_->setStatus(Record(F::Text, 0, u"Short"));
    pump();
    FXQProgressDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->shown());
    const int32_t shortHeight = d->getHeight();
    qapp_->setStatus(Record(F::Text, 0, u"First line\nsecond line\nthird line\nfourth line"));
    pump();
    const int32_t longHeight = d->getHeight();
    EXPECT_GT(longHeight, shortHeight);
    qapp_->setStatus(Record(F::Text, 0, u"Short"));
    pump();
    EXPECT_EQ(d->getHeight(), longHeight) << "never shrinks while shown";
}

TEST_F(ProgressWindows, ATitleChangesTheDialogNotTheStrip) {
    qapp_->setStatus(Record(F::Text | F::Title, 0, u"Working", u"Backing up"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(Utf8(dialog()->getTitle()), "Backing up");
    EXPECT_EQ(Utf8(strip_->progressLabel()->getText()), "Working");
}

// A shell that builds its status bar again (another page) deletes the old
// strip: the status records that follow must not reach it.
TEST_F(ProgressWindows, AStripThatGoesLeavesTheStatusListeners) {
    auto* other = new FXQProgressStatusBar(statusbar_, 0xA80);
    other->hide();
    qapp_->addStatusListener(other);
    qapp_->setStatus(Record(F::Text, 0, u"First"));
    EXPECT_EQ(Utf8(other->progressLabel()->getText()), "First");
    delete other;
    qapp_->setStatus(Record(F::Text, 0, u"Second"));
    EXPECT_EQ(Utf8(strip_->progressLabel()->getText()), "Second");
}

TEST_F(ProgressWindows, TheCloseRequestIsIgnoredOnlyWithTheOption) {
    struct Case {
        uint32_t options;
        bool stillShown;
    } cases[] = {{PROGRESSDIALOG_NO_CLOSE, true}, {0, false}};
    for (const Case& c : cases) {
        auto* d = keep(new FXQProgressDialog(root_, FXString(u"Progress"), c.options, 0, 0, 200));
        d->create();
        d->show(PLACEMENT_DEFAULT);
        pump();
        // What the window frame sends when the person asks to close it.
        d->handleMessage(nullptr, FXSEL(MsgClose, 0), nullptr);
        pump();
        EXPECT_EQ(d->shown(), c.stillShown) << std::hex << c.options;
        drop(d);
    }
}

TEST_F(ProgressWindows, Pictures) {
    qapp_->setStatus(Record(F::Text | F::Value, 40, u"Copying sectors"));
    pump();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_dialog", grab(dialog())));
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_strip", grab(statusbar_)));
}

class SkinnedProgressWindows : public ProgressWindows {
protected:
    SkinnedProgressWindows() { skinned_ = true; }
};

TEST_F(SkinnedProgressWindows, Pictures) {
    qapp_->setStatus(Record(F::Text | F::Value, 40, u"Copying sectors"));
    pump();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_dialog_skinned", grab(dialog())));
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_strip_skinned", grab(statusbar_)));
}

}  // namespace
