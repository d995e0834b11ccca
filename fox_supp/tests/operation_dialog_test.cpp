// The operation dialog frame on the stand-in screen: the banner and the
// button row, the closing protocol while an operation runs (clicks through
// the input queue), the apply button, and the pictures with banner and
// with the drag corner.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "fox_supp/fxq_operation_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_drag_corner.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

constexpr int32_t kEscape = 0xFF1B;

// A dialog whose operation the test ends, recording every poll.
class BusyDialog : public FXQOperationDialog {
public:
    using FXQOperationDialog::FXQOperationDialog;
    bool canAccept() override { return acceptAllowed; }
    bool isIdle() override {
        polls += 1;
        if (getAcceptButton()) acceptEnabledWhilePolled.push_back(getAcceptButton()->isEnabled());
        return idle.load();
    }
    bool apply() override {
        applies += 1;
        return true;
    }
    std::atomic<bool> idle{true};
    bool acceptAllowed = true;
    int polls = 0;
    int applies = 0;
    std::vector<bool> acceptEnabledWhilePolled;
};

double ProcessorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class OperationDialog : public QKit::Stage {
protected:
    OperationDialog() {
        screenW_ = 640;
        screenH_ = 480;
    }
    // Runs fn on the GUI thread once the dialog is modal and shown.
    void whenShown(FXWindow* dialog, std::function<void()> fn) {
        action_ = std::move(fn);
        watcher_.action = [this, dialog](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            if (app_->getModalWindow() != dialog || !dialog->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(action_);
            action_ = nullptr;
            fn();
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    AppKit::Recorder watcher_;
    std::function<void()> action_;
};

TEST_F(OperationDialog, BannerOnlyWithTextOrPictureAndTheButtonsOfTheMask) {
    {
        BusyDialog plain(root_, FXString(u"Plain"), FXString(), nullptr,
                         DECOR_TITLE | DECOR_BORDER);
        EXPECT_EQ(plain.getBanner(), nullptr);
        // The content frame's own frame is the first child.
        EXPECT_EQ(plain.getFirst(), plain.getContentFrame()->getParent());
        plain.createButtons(FXQOperationButton::Accept | FXQOperationButton::Help, 1);
        EXPECT_NE(plain.getAcceptButton(), nullptr);
        EXPECT_EQ(plain.getCancelButton(), nullptr);
        EXPECT_EQ(plain.getApplyButton(), nullptr);
        // Help only when the application offers help.
        EXPECT_EQ(plain.getHelpButton(), nullptr);
        EXPECT_TRUE(plain.getAcceptButton()->getOptions() & 0x4000000);
    }
    BusyDialog withBanner(root_, FXString(u"Banner"), FXString(u"<b>Back up</b> a disk"), nullptr,
                          DECOR_TITLE | DECOR_BORDER);
    ASSERT_NE(withBanner.getBanner(), nullptr);
    EXPECT_EQ(withBanner.getFirst(), withBanner.getBanner());
    withBanner.createButtons(FXQOperationButton::Accept | FXQOperationButton::Cancel, 2);
    EXPECT_FALSE(withBanner.getAcceptButton()->getOptions() & 0x4000000);
    EXPECT_TRUE(withBanner.getCancelButton()->getOptions() & 0x4000000);
    // A fixed-size dialog keeps a right margin beside its buttons, and has
    // no drag corner.
    EXPECT_EQ(withBanner.getButtonFrame()->getPaddingRight(), 10);
}

// A resizable dialog carries the 32 x 17 grip picture, made on the screen
// with the dialog; its area is the dialog's bottom-right corner, half the
// picture wide, wherever the dialog is shown and however large it is.
TEST_F(OperationDialog, OnlyAResizableDialogHasItsGripInTheBottomRightCorner) {
    struct Case {
        uint32_t options;
        bool grip;
    } cases[] = {{DECOR_TITLE | DECOR_BORDER, false},
                 {DECOR_TITLE | DECOR_BORDER | DECOR_RESIZE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        BusyDialog dialog(root_, FXString(u"Options"), FXString(), nullptr, c.options);
        new FXLabel(dialog.getContentFrame(), FXString(u"The content of the dialog."));
        dialog.createButtons(FXQOperationButton::Accept | FXQOperationButton::Cancel, 1);
        whenShown(&dialog, [&] {
            FXImage* grip = dialog.getGripPicture();
            ASSERT_EQ(grip != nullptr, c.grip);
            if (grip) {
                EXPECT_EQ(grip->getWidth(), 32);
                EXPECT_EQ(grip->getHeight(), 17);
                EXPECT_TRUE(grip->isCreated());
                const FXRectangle& r = dialog.getGripRectangle();
                EXPECT_EQ(r.x, dialog.getWidth() - 16);
                EXPECT_EQ(r.y, dialog.getHeight() - 17);
                EXPECT_EQ(r.w, 16);
                EXPECT_EQ(r.h, 17);
            }
            key(kEscape);
        });
        EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    }
}

// With help on offer the button row starts with the help button, which
// shows the first state of the look's help picture (three 24 x 24 states)
// beside its caption.
TEST_F(OperationDialog, TheHelpButtonShowsItsPicture) {
    qapp_->setHelpHandler(FXString(u"help.xml"), [](FXQHelpRequest*) { return true; });
    BusyDialog dialog(root_, FXString(u"Options"), FXString(), nullptr, DECOR_TITLE | DECOR_BORDER);
    new FXLabel(dialog.getContentFrame(), FXString(u"The content of the dialog."));
    dialog.createButtons(
        FXQOperationButton::Accept | FXQOperationButton::Cancel | FXQOperationButton::Help, 1);
    FXButton* help = dialog.getHelpButton();
    ASSERT_NE(help, nullptr);
    auto* icon = dynamic_cast<FXIcon*>(help->getIcon());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->getWidth(), 24);
    EXPECT_EQ(icon->getHeight(), 24);
    whenShown(&dialog, [&] {
        EXPECT_TRUE(icon->isCreated());
        EXPECT_TRUE(WidgetKit::MatchesReference("operation_dialog_help", grab(&dialog)));
        key(kEscape);
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    qapp_->setHelpHandler(FXString(), nullptr);
}

// Accept while the operation runs disables the three buttons and shows the
// wait cursor; the dialog closes with accept at the first poll after the
// operation ended. Polling is a 100 ms timer: over a two-second wait the
// process uses little processor time (re-arming an idle chore on every
// pass kept the loop spinning for the whole wait).
TEST_F(OperationDialog, AcceptWhileBusyWaitsAndClosesWithAcceptWithoutSpinning) {
    BusyDialog dialog(root_, FXString(u"Busy"), FXString(), nullptr, DECOR_TITLE | DECOR_BORDER);
    dialog.createButtons(
        FXQOperationButton::Accept | FXQOperationButton::Cancel | FXQOperationButton::Apply, 1);
    dialog.idle = false;
    std::thread ender;
    double before = 0;
    whenShown(&dialog, [&] {
        before = ProcessorSeconds();
        clickOn(dialog.getAcceptButton());
        ender = std::thread([&dialog] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            dialog.idle = true;
            GrEventQueue::wakeUp();
        });
    });
    const int32_t result = dialog.execute(PLACEMENT_SCREEN);
    const double used = ProcessorSeconds() - before;
    ender.join();
    EXPECT_EQ(result, 1);
    // The click's own question found the buttons enabled; every timed poll
    // found them disabled.
    ASSERT_GE(dialog.acceptEnabledWhilePolled.size(), 2u);
    EXPECT_TRUE(dialog.acceptEnabledWhilePolled.front());
    for (size_t i = 1; i < dialog.acceptEnabledWhilePolled.size(); ++i)
        EXPECT_FALSE(dialog.acceptEnabledWhilePolled[i]) << i;
    EXPECT_FALSE(dialog.getCancelButton()->isEnabled());
    EXPECT_FALSE(dialog.getApplyButton()->isEnabled());
    // About one poll per 100 ms (the click's own poll included).
    EXPECT_GE(dialog.polls, 10);
    EXPECT_LE(dialog.polls, 40);
    EXPECT_LT(used, 0.2);
    EXPECT_FALSE(dialog.isWaiting());
}

// A refused accept leaves the dialog open and its buttons as they were;
// the apply button starts disabled and a successful apply disables it
// again.
TEST_F(OperationDialog, RefusedAcceptStaysOpenAndApplyDisablesItself) {
    BusyDialog dialog(root_, FXString(u"Refuse"), FXString(), nullptr, DECOR_TITLE | DECOR_BORDER);
    dialog.createButtons(
        FXQOperationButton::Accept | FXQOperationButton::Cancel | FXQOperationButton::Apply, 1);
    EXPECT_FALSE(dialog.getApplyButton()->isEnabled());
    dialog.acceptAllowed = false;
    bool stillOpen = false, acceptEnabled = false, applyAfter = true;
    whenShown(&dialog, [&] {
        clickOn(dialog.getAcceptButton());
        stillOpen = dialog.shown() && app_->getModalWindow() == &dialog;
        acceptEnabled = dialog.getAcceptButton()->isEnabled();
        dialog.enableApply(true);
        pump();
        clickOn(dialog.getApplyButton());
        applyAfter = dialog.getApplyButton()->isEnabled();
        key(kEscape);
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(acceptEnabled);
    EXPECT_EQ(dialog.applies, 1);
    EXPECT_FALSE(applyAfter);
    EXPECT_EQ(dialog.polls, 1);  // the cancel asked once and closed
}

TEST_F(OperationDialog, Pictures) {
    struct Case {
        uint32_t options;
        const char* picture;
    } cases[] = {
        {DECOR_TITLE | DECOR_BORDER, "operation_dialog_banner"},
        {DECOR_TITLE | DECOR_BORDER | DECOR_RESIZE, "operation_dialog_resizable"},
    };
    for (const Case& c : cases) {
        BusyDialog dialog(root_, FXString(u"Options"),
                          FXString(u"<b>Options</b><br/>Settings of the backup of <i>Data</i>."),
                          nullptr, c.options);
        new FXLabel(dialog.getContentFrame(), FXString(u"The content of the dialog."));
        dialog.createButtons(
            FXQOperationButton::Accept | FXQOperationButton::Cancel | FXQOperationButton::Apply, 1);
        const bool resizable = (c.options & DECOR_RESIZE) != 0;
        bool corner = false;
        for (FXWindow* w = dialog.getButtonFrame()->getParent()->getParent()->getFirst(); w;
             w = w->getNext())
            if (dynamic_cast<FXDragCorner*>(w)) corner = true;
        EXPECT_EQ(corner, resizable);
        EXPECT_EQ(dialog.getButtonFrame()->getPaddingRight(), resizable ? 0 : 10);
        whenShown(&dialog, [&] {
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(&dialog)));
            key(kEscape);
        });
        EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    }
}

}  // namespace
