// Menu buttons on the stand-in root: where the popup opens on each side,
// the flip above the button at the bottom of the screen, the popup as wide
// as the button, press-drag-release choosing an item, Return opening and
// closing, and pictures of the raised and flat looks.
#include <gtest/gtest.h>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_border.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"

namespace {

using WidgetKit::Box;

class MenuButtons : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        shell_ = keep(new FXShell(app_.get(), 0, 0, 0, kW, kH));
    }
    FXShell* shell_ = nullptr;
};

TEST_F(MenuButtons, PopupPlacementOnEachSide) {
    struct Case {
        uint32_t options;
        int32_t buttonY;
        int32_t x, y, w, h;
    } cases[] = {
        {MENU_BUTTON_POPUP_DOWN, 100, 100, 120, 60, 20},
        {MENU_BUTTON_POPUP_UP, 100, 100, 80, 60, 20},
        {MENU_BUTTON_POPUP_LEFT, 100, 40, 100, 60, 20},
        {MENU_BUTTON_POPUP_RIGHT, 100, 140, 100, 60, 20},
        {MENU_BUTTON_POPUP_DOWN, 225, 100, 205, 60, 20},  // flips above
        {MENU_BUTTON_ALIGN_FAR | MENU_BUTTON_ALIGN_CENTRE, 100, 100, 120, 40, 20},
        {MENU_BUTTON_ALIGN_FAR, 100, 80, 120, 60, 20},
        {MENU_BUTTON_ALIGN_CENTRE, 100, 90, 120, 60, 20},
    };
    for (const Case& c : cases) {
        auto* popup = new FXPopup(shell_);
        new Box(popup, 60, 10);
        new Box(popup, 60, 10);
        popup->position(0, 0, 60, 20);
        auto* button = new FXMenuButton(shell_, FXString(u"Menu"), nullptr, popup,
                                        c.options | BORDER_RAISED, 100, c.buttonY, 40, 20);
        int32_t x = 0, y = 0, w = 0, h = 0;
        button->placement(x, y, w, h);
        EXPECT_EQ(x, c.x) << std::hex << c.options;
        EXPECT_EQ(y, c.y) << std::hex << c.options;
        EXPECT_EQ(w, c.w) << std::hex << c.options;
        EXPECT_EQ(h, c.h) << std::hex << c.options;
        delete button;
        delete popup;
    }
}

TEST_F(MenuButtons, PressDragReleaseOnAnItemChoosesIt) {
    AppKit::Recorder heard;
    auto* pane = new FXMenuPane(shell_);
    new FXMenuCommand(pane, FXString(u"First"), nullptr, &heard, 3);
    auto* button =
        new FXMenuButton(shell_, FXString(u"Menu"), nullptr, pane, BORDER_RAISED, 100, 100, 40, 20);
    shell_->create();
    shell_->show();
    pane->create();
    pump();
    press(110, 110);
    EXPECT_TRUE(button->isPosted());
    ASSERT_TRUE(pane->shown());
    EXPECT_EQ(pane->getY(), 120);
    EXPECT_EQ(pane->getGrabOwner(), button);
    motion(112, 125);
    motion(115, 127);
    release(115, 127);
    EXPECT_FALSE(pane->shown());
    EXPECT_FALSE(button->isPosted());
    int32_t n = 0;
    for (const AppKit::Received& m : heard.received) n += m.type == MsgCommand && m.id == 3;
    EXPECT_EQ(n, 1);
    // A click (no drag) leaves it open; a second press on the button closes.
    press(110, 110);
    release(110, 110);
    EXPECT_TRUE(pane->shown());
    press(110, 110);
    release(110, 110);
    EXPECT_FALSE(pane->shown());
    EXPECT_FALSE(button->grabbed());
}

TEST_F(MenuButtons, ReturnOpensAndCloses) {
    auto* pane = new FXMenuPane(shell_);
    new FXMenuCommand(pane, FXString(u"One"));
    auto* button =
        new FXMenuButton(shell_, FXString(u"Menu"), nullptr, pane, BORDER_RAISED, 10, 10, 40, 20);
    shell_->create();
    shell_->show();
    pane->create();
    pump();
    FXEventRecord e;
    e.code = FXKeys::Return;
    button->handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &e);
    EXPECT_TRUE(button->isPosted());
    EXPECT_TRUE(pane->shown());
    // With the popup open the popup sees the key first; Return on no item
    // leaves it to the button, which closes.
    button->handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &e);
    EXPECT_FALSE(button->isPosted());
    EXPECT_FALSE(pane->shown());
}

TEST_F(MenuButtons, DefaultSizeIsPaddingsBorderAndArrow) {
    auto* down = new FXMenuButton(shell_, FXString(u"Long text"), nullptr, nullptr, BORDER_RAISED);
    EXPECT_EQ(down->getDefaultWidth(), 2 + 2 + 2 + 11);
    EXPECT_EQ(down->getDefaultHeight(0), 2 + 2 + 2 + 5);
    auto* right = new FXMenuButton(shell_, FXString(u"x"), nullptr, nullptr,
                                   MENU_BUTTON_POPUP_RIGHT | MENU_BUTTON_NO_ARROW);
    EXPECT_EQ(right->getDefaultWidth(), 4);
    EXPECT_EQ(right->getDefaultHeight(0), 4);
}

TEST_F(MenuButtons, RaisedAndFlatLooks) {
    auto* pane = new FXMenuPane(shell_);
    new FXMenuCommand(pane, FXString(u"One"));
    auto* raised =
        new FXMenuButton(shell_, FXString(u"Menu"), nullptr, pane, BORDER_RAISED, 0, 0, 30, 20);
    new FXMenuButton(shell_, FXString(u"Flat"), nullptr, nullptr,
                     BORDER_RAISED | MENU_BUTTON_FLAT | MENU_BUTTON_POPUP_RIGHT, 30, 0, 30, 20);
    new FXMenuButton(shell_, FXString(u"Up"), nullptr, nullptr,
                     BORDER_THICK_RAISED | MENU_BUTTON_POPUP_UP, 60, 0, 30, 20);
    shell_->create();
    shell_->show();
    pane->create();
    pump();
    EXPECT_TRUE(MatchesReference("menu_buttons_closed", grab(0, 0, 90, 20)));
    raised->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Post), nullptr);
    pump();
    EXPECT_TRUE(MatchesReference("menu_button_posted", grab(0, 0, 30, 20)));
    raised->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
}

}  // namespace
