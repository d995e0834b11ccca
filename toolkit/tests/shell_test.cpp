// Shells on the stand-in root: the size and focus they take at creation,
// Return and keypad Enter reaching the default button, Tab going round,
// the group command over owned shells, the cut of a rectangle to the root
// and the per-window table.
#include <gtest/gtest.h>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_shell.h"

namespace {

using WidgetKit::Box;

class Shells : public WidgetKit::Stage {};

TEST_F(Shells, CreateSizesTheShellAndGivesTheInitialFocus) {
    struct Case {
        int32_t width, height;
        bool initialOnLast;
        int32_t wantWidth, wantHeight;
        int wantFocus;  // index of the child that takes the focus
    } cases[] = {
        {1, 1, false, 60, 30, 1},      // default size; the first child cannot focus
        {200, 90, false, 200, 90, 1},  // a size above 1 is kept
        {1, 50, true, 60, 50, 2},      // the initial window wins over list order
    };
    for (const Case& c : cases) {
        auto* shell = keep(new FXShell(app_.get(), 0, 5, 5, c.width, c.height));
        Box* kids[] = {new Box(shell, 60, 10), new Box(shell, 40, 10, 0, true),
                       new Box(shell, 20, 10, 0, true)};
        // A plain shell's default size is the extent of its children.
        kids[0]->position(0, 0, 60, 10);
        kids[1]->position(0, 20, 40, 10);
        kids[2]->position(0, 0, 20, 10);
        if (c.initialOnLast) kids[2]->setInitial(true);
        shell->create();
        EXPECT_EQ(shell->getWidth(), c.wantWidth);
        EXPECT_EQ(shell->getHeight(), c.wantHeight);
        EXPECT_EQ(shell->FXWindow::getFocus(), kids[c.wantFocus]);
        EXPECT_TRUE(shell->isShell());
        EXPECT_EQ(shell->getOwner(), nullptr);
        EXPECT_EQ(shell->getParent(), root_);
        drop(shell);
    }
}

TEST_F(Shells, ReturnAndKeypadEnterReachTheDefaultButton) {
    AppKit::Recorder target;
    auto* shell = keep(new FXShell(app_.get()));
    auto* editor = new Box(shell, 60, 20, 0, true);
    auto* ok = new FXButton(shell, FXString(u"OK"), nullptr, &target, 5,
                            BUTTON_CAN_DEFAULT | BORDER_RAISED);
    place(shell, 0, 0, 120, 80);
    editor->setFocus();
    ASSERT_TRUE(ok->isDefault());
    auto commands = [&] {
        int32_t n = 0;
        for (const AppKit::Received& m : target.received) n += m.type == MsgCommand && m.id == 5;
        return n;
    };
    key(FXKeys::KpEnter);
    EXPECT_EQ(commands(), 1);
    key(FXKeys::Return);
    EXPECT_EQ(commands(), 2);
    key('x');  // other keys are not the default's
    EXPECT_EQ(commands(), 2);
}

TEST_F(Shells, TabGoesRoundTheChildren) {
    auto* shell = keep(new FXShell(app_.get()));
    auto* a = new Box(shell, 20, 10, 0, true);
    new Box(shell, 20, 10);  // cannot take the focus
    auto* b = new Box(shell, 20, 10, 0, true);
    place(shell, 0, 0, 100, 60);
    a->setFocus();
    const FXWindow* forward[] = {b, a, b};
    for (const FXWindow* want : forward) {
        key(FXKeys::Tab);
        EXPECT_EQ(app_->getFocusWindow(), want);
    }
    const FXWindow* back[] = {a, b};
    for (const FXWindow* want : back) {
        key(FXKeys::Tab, 0x1);
        EXPECT_EQ(app_->getFocusWindow(), want);
    }
}

TEST_F(Shells, GroupCommandShowsAgainExactlyTheShellsThatWereShown) {
    auto* main = keep(new FXShell(app_.get(), 0, 0, 0, 100, 100));
    auto* inside = new Box(main, 10, 10);
    FXShell* shown1 = keep(new FXShell(main, 0, 0, 0, 20, 20));
    FXShell* hidden = keep(new FXShell(inside, 0, 0, 0, 20, 20));  // owner inside main
    FXShell* shown2 = keep(new FXShell(inside, 0, 0, 0, 20, 20));
    auto* stranger = keep(new FXShell(app_.get(), 0, 0, 0, 20, 20));
    FXShell* notMine = keep(new FXShell(stranger, 0, 0, 0, 20, 20));
    for (FXShell* s : {main, shown1, hidden, shown2, stranger, notMine}) {
        s->create();
        s->show();
    }
    hidden->hide();
    pump();
    const auto group = [&](uintptr_t what) {
        main->handleMessage(nullptr, FXSEL(MsgCommand, FXShell::GroupCommand),
                            reinterpret_cast<void*>(what));
        pump();
    };
    group(FXShell::GroupHide);
    EXPECT_FALSE(shown1->shown());
    EXPECT_FALSE(shown2->shown());
    EXPECT_FALSE(hidden->shown());
    EXPECT_TRUE(notMine->shown());
    EXPECT_TRUE(main->shown());
    EXPECT_TRUE(shown1->getFlags() & WINFLAG_GROUP_HIDDEN);
    EXPECT_FALSE(hidden->getFlags() & WINFLAG_GROUP_HIDDEN);
    group(FXShell::GroupShow);
    EXPECT_TRUE(shown1->shown());
    EXPECT_TRUE(shown2->shown());
    EXPECT_FALSE(hidden->shown());
    EXPECT_FALSE(shown1->getFlags() & WINFLAG_GROUP_HIDDEN);
    // Owned shells go before their owners.
    drop(notMine);
    drop(shown2);
    drop(hidden);
    drop(shown1);
}

TEST_F(Shells, ClampToRootKeepsTheRectangleOnTheScreen) {
    auto* shell = keep(new FXShell(app_.get()));
    struct Case {
        int32_t x, y, w, h, wx, wy, ww, wh;
    } cases[] = {
        {10, 10, 50, 40, 10, 10, 50, 40},       // inside: unchanged
        {-20, -5, 50, 40, 0, 0, 50, 40},        // moved right and down
        {300, 220, 50, 40, 270, 200, 50, 40},   // moved left and up
        {100, 100, 800, 600, 0, 0, 320, 240},   // larger than the root: cut
        {-900, 900, 320, 10, 0, 230, 320, 10},  // far off: back on the edge
    };
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        shell->clampToRoot(x, y, w, h);
        EXPECT_EQ(x, c.wx) << c.x;
        EXPECT_EQ(y, c.wy) << c.y;
        EXPECT_EQ(w, c.ww) << c.w;
        EXPECT_EQ(h, c.wh) << c.h;
    }
}

TEST_F(Shells, WindowTableAndOwnerShellWord) {
    auto* shell = keep(new FXShell(app_.get()));
    auto* a = new Box(shell, 10, 10);
    AppKit::Recorder asked;
    auto* b = new Box(shell, 10, 10);
    b->setTarget(&asked);
    shell->setWindowValue(a, 9);  // no entry yet: nothing
    uint32_t first = 0, second = 0;
    EXPECT_FALSE(shell->getWindowEntry(a, first, second));
    shell->setWindowEntry(a, 3, 4);
    shell->setWindowValue(a, 7);
    ASSERT_TRUE(shell->getWindowEntry(a, first, second));
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 7u);
    EXPECT_EQ(shell->getHelpObject(a), 7u);
    EXPECT_EQ(shell->getHelpObject(b), 0u);
    EXPECT_EQ(shell->handleMessage(nullptr, FXSEL(MsgCommand, FXShell::QueryOwnerShell), nullptr),
              0);
    shell->setOwnerShell(shell);
    EXPECT_NE(shell->handleMessage(nullptr, FXSEL(MsgCommand, FXShell::QueryOwnerShell), nullptr),
              0);
    b->setTarget(nullptr);
}

}  // namespace
