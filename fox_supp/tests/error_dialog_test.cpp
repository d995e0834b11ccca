// The error dialog on the stand-in screen, driven by keys and clicks: the
// three ways out (Ignore 1, closing 0, Quit 71), an error escaping a click
// handler shown through the application's error presenter with Quit ending
// the program, the details panel toggled twice, the copy button offering
// the details on the clipboard (other types left alone), the error's own
// texts never live mark-up, its sizes, and its pictures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fox_supp/fxq_error_dialog.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/errors_runtime.h"
#include "processor/nls/message_format.h"
#include "processor/variant.h"
#include "q_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"

namespace {

// The X keysym values that the stage's key() takes.
constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;

// Gives UTF-8 so that expectations can compare with plain literals. toUTF8String appends to its
// argument, so out has to start empty.
std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// A fixed location: the details (and their picture) show it.
constexpr uint64_t kLocation = 0x5157000000001234u;

// Code and location are the same on each call, so two errors built from one text format alike. The
// last test depends on this when it compares the clipboard with an error it builds itself.
Common::Error MakeError(const char* text) {
    return Common::Error(kLocation, Processor::Err::AccessDenied, text);
}

class ErrorDialogs : public QKit::Stage {
protected:
    // gtest runs the constructor before SetUp, so the size is already in place when any SetUp
    // runs.
    ErrorDialogs() {
        // Tall enough for the open details below the centred dialog.
        screenW_ = 640;
        screenH_ = 640;
    }
    // Runs fn on the GUI thread once an error dialog is modal and shown.
    void whenShown(std::function<void(FXQErrorDialog*)> fn) {
        // Only stores the action. Call this before run() or click(), because neither returns until
        // the dialog has ended, and by then it is too late to act on it.
        action_ = std::move(fn);
        // The watcher is polled as a chore inside the dialog's own modal loop. Messages other than
        // the chore are answered with 0, as not handled.
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* d = dynamic_cast<FXQErrorDialog*>(app_->getModalWindow());
            // With no modal window, or one of another class, the cast gives null. A dialog that is
            // modal but not yet shown is also too early, so the chore queues itself again and
            // looks on a later pass.
            if (!d || !d->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            // The action is taken out of the member before it runs, so it fires once and may
            // itself arm another one. A moved-from std::function has no defined content, hence the
            // explicit reset.
            auto fn = std::move(action_);
            action_ = nullptr;
            fn(d);
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    // Blocks until the dialog ends, so the action armed by whenShown must finish with a key or
    // click that closes it.
    int32_t run(FXQErrorDialog& d) { return d.execute(PLACEMENT_SCREEN); }

    AppKit::Recorder watcher_;
    std::function<void(FXQErrorDialog*)> action_;
};

TEST_F(ErrorDialogs, IgnoreClosingAndQuitEndWithTheirResults) {
    enum Act { PressReturn, PressEscape, ClickQuit, ClickIgnore };
    struct Case {
        const char* what;
        Act act;
        int32_t result;
    } cases[] = {
        {"Return presses Ignore, the default", PressReturn, 1},
        {"Escape closes", PressEscape, 0},
        {"a click on Quit", ClickQuit, FXQErrorDialog::Quit},
        {"a click on Ignore", ClickIgnore, 1},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh dialog, so no state of an earlier ending can reach the next
        // result.
        FXQErrorDialog d(root_, MakeError("The volume is locked."));
        // Capturing c by reference is sound because run() below returns only after the action has
        // run, within the same turn of the loop.
        whenShown([&](FXQErrorDialog* shown) {
            switch (c.act) {
                case PressReturn:
                    key(kReturn);
                    break;
                case PressEscape:
                    key(kEscape);
                    break;
                case ClickQuit:
                    clickOn(shown->quitButton());
                    break;
                case ClickIgnore:
                    clickOn(shown->ignoreButton());
                    break;
            }
        });
        EXPECT_EQ(run(d), c.result) << c.what;
        // execute() has to hide the window itself: the dialog object is still alive here.
        EXPECT_FALSE(d.shown()) << c.what;
    }
}

TEST_F(ErrorDialogs, TheMessageCarriesCodeTextAndTheSupportAdvice) {
    FXQErrorDialog d(root_, MakeError("The volume is locked."));
    const std::string m = Narrow(d.messageMarkup());
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(m.rfind("E00040014: <bold>", 0), 0u) << m;
    EXPECT_NE(m.find("The volume is locked."), std::string::npos);
    // Without advice of its own the support text stands in, its link live.
    EXPECT_NE(m.find("<link href=\"string:main_support_url\">contact</link>"), std::string::npos);
    EXPECT_NE(Narrow(d.detailsText()).find("The volume is locked."), std::string::npos);
}

TEST_F(ErrorDialogs, TheErrorsOwnTextsNeverBecomeLinks) {
    FXQErrorDialog d(root_, MakeError("Label <link verb=format>x</link>"));
    // Were the error's text parsed as mark-up, there would be two links: its own with the verb
    // "format", and the support link.
    EXPECT_EQ(d.messageView()->textLayout().links().size(), 1u)
        << "only the support link of the program's own advice";
    // The count alone would also be met if the error's link had replaced the support link, so the
    // verbs are checked too.
    for (const FXQLinkRecord& l : d.messageView()->textLayout().links())
        EXPECT_NE(std::u16string(l.verb.begin(), l.verb.end()), u"format");
}

TEST_F(ErrorDialogs, TwoPressesOfDetailsRestoreTheClosedPanel) {
    FXQErrorDialog d(root_, MakeError("The volume is locked."));
    EXPECT_EQ(Narrow(d.detailsButton()->getText()), "Details >>");
    whenShown([&](FXQErrorDialog* shown) {
        // Measured before the first press; the second press must bring back exactly this height.
        const int32_t closed = shown->getHeight();
        clickOn(shown->detailsButton());
        pump();
        EXPECT_TRUE(shown->detailsPanel()->shown());
        EXPECT_EQ(Narrow(shown->detailsButton()->getText()), "Details <<");
        EXPECT_GT(shown->getHeight(), closed + 150);
        // Still on the screen: the picture reads the screen's own pixels.
        ASSERT_LE(shown->getY() + shown->getHeight(), int32_t(screenH_));
        EXPECT_TRUE(WidgetKit::MatchesReference("error_dialog_details", grab(shown)));
        clickOn(shown->detailsButton());
        pump();
        EXPECT_FALSE(shown->detailsPanel()->shown());
        EXPECT_EQ(Narrow(shown->detailsButton()->getText()), "Details >>");
        EXPECT_EQ(shown->getHeight(), closed);
        key(kEscape);
    });
    EXPECT_EQ(run(d), 0);
}

TEST_F(ErrorDialogs, TheCopyButtonOffersTheDetailsAsText) {
    FXQErrorDialog d(root_, MakeError("The volume is locked."));
    whenShown([&](FXQErrorDialog* shown) {
        clickOn(shown->detailsButton());
        pump();
        clickOn(shown->copyButton());
        pump();
        EXPECT_TRUE(shown->hasClipboard());
        FXString got;
        // The reader asks by the id registered for the type's name, the same way another program
        // would name the type.
        const uint32_t text = app_->registerDragType(FXString(u"text/plain;charset=utf-16"));
        ASSERT_TRUE(root_->getDNDText(1, text, got));
        EXPECT_EQ(Narrow(got), Narrow(shown->detailsText()));
        // Another type is not answered.
        const uint32_t other = app_->registerDragType(FXString(u"image/png"));
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(root_->getDNDData(1, other, bytes));
        key(kEscape);
    });
    EXPECT_EQ(run(d), 0);
}

TEST_F(ErrorDialogs, ShortTextsKeepTheMinimumSizeLongOnesStayAt420) {
    // "Locked." needs less room than the smallest dialog, so the lower limits decide here.
    FXQErrorDialog small(root_, MakeError("Locked."));
    whenShown([&](FXQErrorDialog* shown) {
        EXPECT_GE(shown->getWidth(), 360);
        EXPECT_GE(shown->getHeight(), 130);
        EXPECT_TRUE(WidgetKit::MatchesReference("error_dialog", grab(shown)));
        key(kEscape);
    });
    run(small);
    std::string longText;
    // 20 times 41 characters makes 820, far too much for one line of 420 pixels, so the text has
    // to wrap instead of widening the dialog.
    for (int i = 0; i < 20; ++i) longText += "The volume cannot be locked for writing. ";
    FXQErrorDialog wide(root_, MakeError(longText.c_str()));
    // This dialog is never executed: the default width and the button widths below must already
    // hold once it is constructed.
    EXPECT_EQ(wide.getDefaultWidth(), 420);
    for (FXWindow* b = wide.buttonRow()->getFirst(); b; b = b->getNext())
        EXPECT_EQ(b->getWidth(), 80);
}

// An error thrown by a click handler reaches the dialog through the
// application's error presenter; Quit there ends the program.
class ErrorPresenter : public ErrorDialogs {
protected:
    // The base SetUp goes first, as the button needs its root_. The presenter must be installed
    // before the first click, or the thrown error would find no dialog to show it.
    void SetUp() override {
        ErrorDialogs::SetUp();
        FXQInstallErrorDialog();
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        go_ = new FXButton(
            top_, FXString(u"Go"), nullptr, &target_, 21,
            BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 10,
            10, 60, 24);
        place(top_, 0, 0, 100, 50);
        // Throws only for the button's own command, id 21. Other messages the button sends, such
        // as its creation notice, must pass quietly or the error would be raised outside the
        // click.
        target_.action = [](AppKit::Recorder&, uint32_t type, uint32_t id, void*) -> int32_t {
            if (type != MsgCommand || id != 21) return 0;
            throw MakeError("The disk went away: <a href=exit>x</a> /mnt/backup/<b>disk</b>.img");
        };
    }
    void click() {
        // The middle of the button: 10 + 60/2 = 40 across and 10 + 24/2 = 22 down. The click is
        // only queued; the loop below delivers it, and the dialog runs inside one of those events,
        // so click() returns after the dialog has closed.
        queueClick(40, 22);
        while (feed_->waiting() > 0 || app_->peekEvent()) app_->runOneEvent();
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXButton* go_ = nullptr;
};

TEST_F(ErrorPresenter, IgnoreGoesOnAndQuitEndsTheProgram) {
    // Filled while the dialog is up and checked after click(), when the dialog is gone.
    std::string shown, copied, details;
    whenShown([&](FXQErrorDialog* d) {
        // The error's text with its mark-up and path, shown as it is.
        shown = Narrow(FXString(d->messageView()->textLayout().text().c_str()));
        EXPECT_EQ(d->messageView()->textLayout().links().size(), 1u) << "the support link only";
        clickOn(d->detailsButton());
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference("error_dialog_literal", grab(d)));
        clickOn(d->copyButton());
        pump();
        FXString got;
        const uint32_t text = app_->registerDragType(FXString(u"text/plain;charset=utf-16"));
        EXPECT_TRUE(root_->getDNDText(1, text, got));
        copied = Narrow(got);
        details = Narrow(d->detailsText());
        clickOn(d->ignoreButton());
    });
    click();
    EXPECT_NE(shown.find("<a href=exit>x</a> /mnt/backup/<b>disk</b>.img"), std::string::npos)
        << shown;
    // The clipboard holds the error formatted with "{0}".
    const Common::Error e =
        MakeError("The disk went away: <a href=exit>x</a> /mnt/backup/<b>disk</b>.img");
    FXString formatted(static_cast<const icu::UnicodeString&>(
        Processor::FormatMessage(Processor::String(u"{0}"), Processor::Variant::FromError(e))));
    EXPECT_EQ(copied, Narrow(formatted));
    EXPECT_EQ(copied, details);
    EXPECT_FALSE(qapp_->isExiting());
    // The first action was used up by the first dialog, so a second one is armed for the same
    // failing click.
    whenShown([&](FXQErrorDialog* d) { clickOn(d->quitButton()); });
    click();
    EXPECT_TRUE(qapp_->isExiting());
}

}  // namespace
