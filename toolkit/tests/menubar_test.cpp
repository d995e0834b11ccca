// The menu bar with three titles, their panes and a cascade on the
// stand-in screen, worked only by scripted keys and pointer events: Alt
// tapped, F10, Left and Right wrapping over a disabled title, Return into
// the first entry, Escape, letters as hot keys (not with Control),
// press-drag-release across titles, a press outside reaching the window
// below as a left press, the cascade after the menu pause and at once on
// Right, the shared arrow released with the last cascade, a title deleted
// while its menu is open, and pictures plain and skinned.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_menu_cascade.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menu_title.h"
#include "toolkit/fx_menubar.h"
#include "toolkit/fx_popup.h"

namespace {

constexpr int32_t kAltL = 0xFFE9, kF10 = 0xFFC7, kEscape = 0xFF1B;

class Menubars : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        top_ = keep(
            new FXMainWindow(app_.get(), FXString(u"Menus"), nullptr, nullptr, 0, 0, 0, kW, kH));
        bar_ = new FXMenubar(top_, HINT_FILL_X);
        file_ = new FXMenuPane(top_);
        newItem_ = new FXMenuCommand(file_, FXString(u"&New"), nullptr, &heard_, 1);
        new FXMenuCommand(file_, FXString(u"&Open"), nullptr, &heard_, 2);
        recent_ = new FXMenuPane(top_);
        new FXMenuCommand(recent_, FXString(u"One"), nullptr, &heard_, 5);
        new FXMenuCommand(recent_, FXString(u"Two"), nullptr, &heard_, 6);
        cascade_ = new FXMenuCascade(file_, FXString(u"&Recent"), nullptr, recent_);
        edit_ = new FXMenuPane(top_);
        new FXMenuCommand(edit_, FXString(u"&Cut"), nullptr, &heard_, 3);
        view_ = new FXMenuPane(top_);
        new FXMenuCommand(view_, FXString(u"&Zoom"), nullptr, &heard_, 4);
        help_ = new FXMenuPane(top_);
        new FXMenuCommand(help_, FXString(u"&About"), nullptr, &heard_, 7);
        titles_[0] = new FXMenuTitle(bar_, FXString(u"&File"), nullptr, file_);
        titles_[1] = new FXMenuTitle(bar_, FXString(u"&Edit"), nullptr, edit_);
        titles_[2] = new FXMenuTitle(bar_, FXString(u"&View"), nullptr, view_);
        titles_[3] = new FXMenuTitle(bar_, FXString(u"&Help"), nullptr, help_);
        titles_[2]->disable();
        below_ = new FXButton(
            top_, FXString(u"Below"), nullptr, &pressed_, 9,
            BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 200,
            150, 80, 30);
        place(top_, 0, 0, kW, kH);
        for (FXMenuPane* p : {file_, recent_, edit_, view_, help_}) p->create();
        pump();
    }
    // The centre of a title on the screen.
    void at(FXWindow* w, int32_t& x, int32_t& y) {
        w->screenOrigin(x, y);
        x += w->getWidth() / 2;
        y += w->getHeight() / 2;
    }
    void clickOn(FXWindow* w) {
        int32_t x = 0, y = 0;
        at(w, x, y);
        press(x, y);
        release(x, y);
    }
    // Which title (0..3) is current and active; -1 for none.
    int32_t activeTitle() const {
        for (int32_t i = 0; i < 4; ++i)
            if (bar_->getCurrentTitle() == titles_[i] && titles_[i]->isActive()) return i;
        return -1;
    }
    // Which title's menu is open; -1 for none (and never two).
    int32_t openMenu() const {
        int32_t open = -1, n = 0;
        for (int32_t i = 0; i < 4; ++i)
            if (titles_[i]->isPosted()) open = i, n += 1;
        return n > 1 ? -2 : open;
    }
    int32_t commands(uint32_t id) const {
        int32_t n = 0;
        for (const AppKit::Received& m : heard_.received) n += m.type == MsgCommand && m.id == id;
        return n;
    }
    bool entryActive(FXWindow* w) const { return (w->getFlags() & WINFLAG_ACTIVE) != 0; }

    AppKit::Recorder heard_, pressed_;
    FXMainWindow* top_ = nullptr;
    FXMenubar* bar_ = nullptr;
    FXMenuPane *file_ = nullptr, *recent_ = nullptr, *edit_ = nullptr, *view_ = nullptr,
               *help_ = nullptr;
    FXMenuCommand* newItem_ = nullptr;
    FXMenuCascade* cascade_ = nullptr;
    FXMenuTitle* titles_[4] = {};
    FXButton* below_ = nullptr;
};

TEST_F(Menubars, KeyboardWalk) {
    // Each step from where the previous one left the bar.
    struct Step {
        const char* what;
        int32_t key;
        uint32_t state;
        bool pressToo;
        int32_t active, open;
    } steps[] = {
        {"Alt tapped alone makes the first title current", kAltL, 0, true, 0, -1},
        {"Right moves on", FXKeys::Right, 0, true, 1, -1},
        {"Right skips the disabled title", FXKeys::Right, 0, true, 3, -1},
        {"Right wraps to the first", FXKeys::Right, 0, true, 0, -1},
        {"Left wraps to the last", FXKeys::Left, 0, true, 3, -1},
        {"Left skips the disabled title", FXKeys::Left, 0, true, 1, -1},
        {"Return opens the menu", FXKeys::Return, 0, true, 1, 1},
        {"Escape closes it, the title stays", kEscape, 0, true, 1, -1},
        {"F10 closes everything", kF10, 0, true, -1, -1},
        {"F10 opens the bar again", kF10, 0, true, 0, -1},
        {"Down opens the menu", FXKeys::Down, 0, true, 0, 0},
        {"Right with a menu open opens the next", FXKeys::Right, 0, true, 1, 1},
        {"Alt tapped again closes everything", kAltL, 0, true, -1, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        key(s.key, s.state);
        EXPECT_EQ(activeTitle(), s.active);
        EXPECT_EQ(openMenu(), s.open);
        // The shell hears that the menus are closed once the bar lets go.
        if (s.active < 0) {
            EXPECT_EQ(top_->getFlags() & WINFLAG_POPUP_OPEN, 0u);
        }
    }
}

TEST_F(Menubars, AltWithAnotherKeyBetweenDoesNotOpenTheBar) {
    keyPress(kAltL, 0);
    keyPress('x', 0x8);
    keyRelease('x', 0x8);
    keyRelease(kAltL, 0x8);
    EXPECT_EQ(activeTitle(), -1);
    EXPECT_EQ(bar_->getCurrentTitle(), nullptr);
}

TEST_F(Menubars, ReturnGoesIntoTheFirstEntryAndChooses) {
    key(kAltL);
    key(FXKeys::Return);
    ASSERT_EQ(openMenu(), 0);
    EXPECT_TRUE(entryActive(newItem_));
    key(FXKeys::Return);
    EXPECT_EQ(openMenu(), -1);
    EXPECT_EQ(commands(1), 1);
}

TEST_F(Menubars, LettersAreHotKeysButNotWithControl) {
    // Alt+E posts the Edit menu; with the bar active and its menus closed a
    // plain letter does the same; Control+letter does not.
    key('e', 0x8);
    EXPECT_EQ(openMenu(), 1);
    key(kEscape);
    EXPECT_EQ(openMenu(), -1);
    EXPECT_EQ(activeTitle(), 1);
    typeChar(u'h');
    EXPECT_EQ(openMenu(), 3);
    key(kEscape);
    keyPress('f', 0x4);
    keyRelease('f', 0x4);
    EXPECT_EQ(openMenu(), -1);
    EXPECT_EQ(activeTitle(), 3);
}

TEST_F(Menubars, PressDragReleaseAcrossTitles) {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    at(titles_[0], x0, y0);
    at(titles_[1], x1, y1);
    press(x0, y0);
    EXPECT_EQ(openMenu(), 0);
    motion(x0 + 3, y0);
    motion(x1, y1);
    EXPECT_EQ(openMenu(), 1);
    // Onto the disabled title: the Edit menu stays.
    int32_t x2 = 0, y2 = 0;
    at(titles_[2], x2, y2);
    motion(x2, y2);
    EXPECT_EQ(openMenu(), 1);
    // Down into the Edit menu and let go on Cut.
    int32_t cx = 0, cy = 0;
    at(edit_->getFirst(), cx, cy);
    motion(x1, y1);
    motion(cx, cy);
    release(cx, cy);
    EXPECT_EQ(openMenu(), -1);
    EXPECT_EQ(commands(3), 1);
}

TEST_F(Menubars, PressOutsideClosesAndReachesTheWindowBelowAsALeftPress) {
    for (int32_t type : {0x02, 0x08}) {
        SCOPED_TRACE(type);
        pressed_.received.clear();
        clickOn(titles_[0]);
        ASSERT_EQ(openMenu(), 0);
        post(type, 240, 165);
        EXPECT_EQ(openMenu(), -1);
        EXPECT_EQ(activeTitle(), -1);
        // The button took it as a left press: it is down until the release.
        EXPECT_EQ(below_->getState(), 1);
        post(0x04, 240, 165);
        post(type == 0x02 ? 0x04 : 0x10, 240, 165);
    }
}

TEST_F(Menubars, CascadeOpensAfterTheMenuPauseAndAtOnceOnRight) {
    AppKit::DrivenClock clock;
    clickOn(titles_[0]);
    ASSERT_EQ(openMenu(), 0);
    int32_t x = 0, y = 0;
    at(cascade_, x, y);
    motion(x, y);
    EXPECT_TRUE(cascade_->isActive());
    EXPECT_TRUE(cascade_->timerRunning());
    EXPECT_FALSE(cascade_->isPosted());
    clock.advance(app_->getMenuPause() / 2);
    pump();
    EXPECT_FALSE(cascade_->isPosted());
    clock.advance(app_->getMenuPause());
    pump();
    EXPECT_TRUE(cascade_->isPosted());
    EXPECT_EQ(recent_->getX(), cascade_->getWidth() + file_->getX() + cascade_->getX());
    // Left closes the submenu; Right opens it at once, into its first entry.
    key(FXKeys::Left);
    EXPECT_FALSE(cascade_->isPosted());
    key(FXKeys::Right);
    EXPECT_TRUE(cascade_->isPosted());
    EXPECT_TRUE(entryActive(recent_->getFirst()));
    // Return opens it at once too.
    key(FXKeys::Left);
    EXPECT_FALSE(cascade_->isPosted());
    key(FXKeys::Return);
    EXPECT_TRUE(cascade_->isPosted());
    EXPECT_TRUE(entryActive(recent_->getFirst()));
    key(FXKeys::Return);
    EXPECT_EQ(commands(5), 1);
    EXPECT_EQ(openMenu(), -1);
}

TEST_F(Menubars, TheSharedArrowGoesWithTheLastCascade) {
    ASSERT_NE(FXMenuCascade::arrowImage(), nullptr);
    auto* second = new FXMenuCascade(file_, FXString(u"More"));
    second->create();
    delete cascade_;
    cascade_ = nullptr;
    // Another cascade still uses the picture.
    EXPECT_NE(FXMenuCascade::arrowImage(), nullptr);
    EXPECT_EQ(second->iconWidth(), 22);
    delete second;
    EXPECT_EQ(FXMenuCascade::arrowImage(), nullptr);
}

TEST_F(Menubars, TitleDeletedWhileItsMenuIsOpen) {
    // Menus rebuilt while one is open: the bar forgets the title and its
    // menu goes down; the next enter, motion and unpost read nothing freed.
    clickOn(titles_[1]);
    ASSERT_EQ(openMenu(), 1);
    ASSERT_EQ(bar_->getCurrentTitle(), titles_[1]);
    delete titles_[1];
    titles_[1] = nullptr;
    EXPECT_EQ(bar_->getCurrentTitle(), nullptr);
    EXPECT_FALSE(edit_->shown());
    EXPECT_FALSE(bar_->grabbed());
    EXPECT_EQ(top_->getFlags() & WINFLAG_POPUP_OPEN, 0u);
    int32_t x = 0, y = 0;
    at(titles_[0], x, y);
    motion(x, y);
    motion(x, y + 60);
    press(10, 200);
    release(10, 200);
    key(kAltL);
    EXPECT_EQ(bar_->getCurrentTitle(), titles_[0]);
    key(kF10);
    EXPECT_EQ(bar_->getCurrentTitle(), nullptr);
}

TEST_F(Menubars, TitleSizes) {
    auto* empty = new FXMenuTitle(bar_, FXString(u""));
    EXPECT_EQ(empty->getDefaultWidth(), 12);
    delete empty;
}

TEST_F(Menubars, Pictures) {
    EXPECT_TRUE(MatchesReference("menubar_closed", grab(0, 0, 200, 24)));
    clickOn(titles_[0]);
    AppKit::DrivenClock clock;
    int32_t x = 0, y = 0;
    at(cascade_, x, y);
    motion(x, y);
    clock.advance(app_->getMenuPause() + 1);
    pump();
    ASSERT_TRUE(cascade_->isPosted());
    EXPECT_TRUE(MatchesReference("menubar_file_cascade", grab(0, 0, 200, 110)));
}

class SkinnedMenubars : public Menubars {
protected:
    SkinnedMenubars() { skinned_ = true; }
};

TEST_F(SkinnedMenubars, Pictures) {
    key(kAltL);
    key(FXKeys::Right);
    EXPECT_TRUE(MatchesReference("menubar_skinned_active", grab(0, 0, 200, 24)));
    key(FXKeys::Down);
    EXPECT_TRUE(MatchesReference("menubar_skinned_edit", grab(0, 0, 200, 80)));
}

}  // namespace
