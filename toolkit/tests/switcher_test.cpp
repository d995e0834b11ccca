// The switcher on the stand-in screen: its edge cases driven by clicks on
// buttons that send the panel ids (no children, -1, past the last child,
// the current panel's own command advancing), the update answers, only
// the current panel in the update walk, and pictures plain and skinned.
#include <gtest/gtest.h>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_border.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_shell.h"
#include "toolkit/fx_switcher.h"

namespace {

using WidgetKit::Box;

// Builds a shell with one switcher of three label panels and a row of buttons that send the
// switcher its panel ids, so tests can change panels by simulated clicks or by direct calls and
// messages. One recorder hears the switcher's own commands, while a separate recorder per panel
// hears what that panel asks. The tests compare the switcher's index with the panels really
// visible, then cover updates, default sizes, streaming and pictures.
class Switchers : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        shell_ = keep(new FXShell(app_.get(), 0, 0, 0, kW, kH));
        switcher_ = new FXSwitcher(shell_, BORDER_SUNKEN, 10, 10, 150, 80, 4, 4, 4, 4);
        switcher_->setTarget(&heard_);
        switcher_->setSelector(5);
        const char16_t* names[] = {u"First page", u"Second page", u"Third page"};
        const FXColor backs[] = {0xFFE0C0C0, 0xFFC0E0C0, 0xFFC0C0E0};
        for (int32_t i = 0; i < 3; ++i) {
            panels_[i] = new FXLabel(switcher_, FXString(names[i]));
            // A recorder per panel lets a test tell which panel was asked; the different back
            // colours make the shown panel recognisable in the pictures.
            panels_[i]->setTarget(&asked_[i]);
            panels_[i]->setBackColor(FXColorRef::makeColor(backs[i]));
            // Button i sends FirstPanel + i, so its number in the row is the index of the panel it
            // chooses.
            buttons_[i] = new FXButton(shell_, FXString::fromInt(i + 1), nullptr, switcher_,
                                       FXSwitcher::FirstPanel + uint32_t(i), BORDER_RAISED,
                                       10 + 40 * i, 100, 36, 20);
        }
        place(shell_, 0, 0, kW, kH);
    }
    // Hits the middle of a button: button 2 starts at x = 90 and is 36 wide, so the press lands at
    // 108, and y = 110 halves the 100 to 120 row.
    void click(int32_t panel) {
        press(28 + 40 * panel, 110);
        release(28 + 40 * panel, 110);
    }
    // Reads visibility from the panels themselves, not from the switcher's index: -1 means none is
    // shown, -2 more than one, which no case expects.
    int32_t shownPanel() const {
        int32_t shown = -1, count = 0;
        for (int32_t i = 0; i < 3; ++i)
            if (panels_[i]->shown()) shown = i, count += 1;
        return count > 1 ? -2 : shown;
    }
    // Counts only commands carrying selector 5, so other messages reaching the same recorder don't
    // disturb the result.
    int32_t notifications() {
        int32_t n = 0;
        for (const AppKit::Received& m : heard_.received) n += m.type == MsgCommand && m.id == 5;
        return n;
    }

    AppKit::Recorder heard_;
    FXShell* shell_ = nullptr;
    FXSwitcher* switcher_ = nullptr;
    FXLabel* panels_[3] = {};
    // The panels' targets: the update walk asks them.
    AppKit::Recorder asked_[3];
    FXButton* buttons_[3] = {};
};

TEST_F(Switchers, EdgeCases) {
    // Each step from the state the previous one left.
    enum Kind { Click, Set, SetNotify, Value, IntValue };
    // The last three numbers are the expected index, visible panel and notifications. Index and
    // panel differ when the index is out of range: clicking panel 2 while it is current gives
    // index 3 and no visible panel.
    struct Case {
        const char* what;
        Kind kind;
        int32_t arg;
        int32_t current, shown, notified;
    } cases[] = {
        {"click the second panel's button", Click, 1, 1, 1, 1},
        {"set -1 changes nothing", SetNotify, -1, 1, 1, 0},
        {"set the current panel changes nothing", SetNotify, 1, 1, 1, 0},
        {"the current panel's command advances, silently", Click, 1, 2, 2, 0},
        {"from the last panel past the end: none shown", Click, 2, 3, -1, 0},
        {"a value message never notifies", Value, 0, 0, 0, 0},
        {"an integer value message never notifies", IntValue, 2, 2, 2, 0},
        {"set past the last child is kept", Set, 7, 7, -1, 0},
        {"set with notify tells the target", SetNotify, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes the notification count belong to this step alone, although the switcher's state
        // carries over.
        heard_.received.clear();
        switch (c.kind) {
            case Click:
                click(c.arg);
                break;
            case Set:
            case SetNotify:
                switcher_->setCurrent(c.arg, c.kind == SetNotify);
                break;
            case Value:
                // SetValue carries the number in the pointer itself, whereas SetIntValue below
                // takes the address of an integer.
                switcher_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetValue),
                                         reinterpret_cast<void*>(intptr_t(c.arg)));
                break;
            case IntValue: {
                int32_t v = c.arg;
                switcher_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
                break;
            }
        }
        pump();
        EXPECT_EQ(switcher_->getCurrent(), c.current);
        EXPECT_EQ(shownPanel(), c.shown);
        EXPECT_EQ(notifications(), c.notified);
        // No case expects -5, so a query that leaves the variable unwritten fails.
        int32_t read = -5;
        switcher_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &read);
        EXPECT_EQ(read, c.current);
        // The buttons' updates answer check for the current panel only.
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(buttons_[i]->getState(), i == c.current ? 2 : 0) << i;  // engaged
    }
}

TEST_F(Switchers, OnlyTheCurrentPanelIsRefreshed) {
    switcher_->setCurrent(1);
    pump();
    // Drops what setup and the panel change produced, leaving only messages from the refresh
    // below.
    for (AppKit::Recorder& r : asked_) r.received.clear();
    motion(300, 200);
    app_->refresh();
    pump();
    EXPECT_TRUE(asked_[0].received.empty());
    EXPECT_FALSE(asked_[1].received.empty());
    EXPECT_TRUE(asked_[2].received.empty());
}

TEST_F(Switchers, DefaultSizes) {
    // Without children only paddings and border count: 3 + 5 plus 2 for each border side gives a
    // width of 12.
    auto* empty = new FXSwitcher(shell_, BORDER_THICK_SUNKEN, 0, 0, 0, 0, 3, 5, 7, 11);
    EXPECT_EQ(empty->getDefaultWidth(), 3 + 5 + 4);
    EXPECT_EQ(empty->getDefaultHeight(0), 7 + 11 + 4);
    empty->position(0, 0, 50, 50);
    // Layout must clear the dirty flag even when there is no child to place.
    empty->layout();
    EXPECT_EQ(empty->getFlags() & WINFLAG_DIRTY, 0u);
    // The largest child counts, hidden or shown.
    auto* two = new FXSwitcher(shell_, 0, 0, 0, 0, 0, 1, 1, 1, 1);
    new Box(two, 30, 10);
    new Box(two, 20, 25);
    EXPECT_EQ(two->getDefaultWidth(), 32);
    EXPECT_EQ(two->getDefaultHeight(0), 27);
    delete two;
    delete empty;
}

TEST_F(Switchers, StreamKeepsTheCurrentPanel) {
    switcher_->setCurrent(2);
    const std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), switcher_);
    // The new instance gets its state from the stream alone, and the test must delete it.
    auto* loaded = static_cast<FXSwitcher*>(FXSwitcher::metaClassCell->makeInstance());
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), loaded, bytes));
    EXPECT_EQ(loaded->getCurrent(), 2);
    delete loaded;
}

TEST_F(Switchers, Picture) {
    click(1);
    EXPECT_TRUE(MatchesReference("switcher_second", grab(0, 0, 170, 130)));
}

class SkinnedSwitchers : public Switchers {
protected:
    // Set in the constructor because the test framework runs SetUp, which builds the widgets, only
    // afterwards.
    SkinnedSwitchers() { skinned_ = true; }
};

TEST_F(SkinnedSwitchers, Picture) {
    click(2);
    EXPECT_TRUE(MatchesReference("switcher_skinned_third", grab(0, 0, 170, 130)));
}

}  // namespace
