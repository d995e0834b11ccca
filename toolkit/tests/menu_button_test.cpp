// Menu buttons on the stand-in root: where the popup opens on each side,
// the flip above the button at the bottom of the screen, the popup as wide
// as the button, press-drag-release choosing an item, Return opening and
// closing, the icon measured by its state and sunken while disabled, the
// arrow placed as a label places content without text, the popup and
// offsets kept through a stream, and pictures of the raised and flat looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_border.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_stream.h"

namespace {

using WidgetKit::Box;

// Holds one shell that every widget in these tests is built under. Tests that only ask for sizes
// or placement never create or show it; tests that send input or take pictures must create, show
// and pump it themselves first.
class MenuButtons : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        shell_ = keep(new FXShell(app_.get(), 0, 0, 0, kW, kH));
    }
    FXShell* shell_ = nullptr;
};

TEST_F(MenuButtons, PopupPlacementOnEachSide) {
    // The popup is 60 x 20 and the button 40 x 20 at x 100, so the rows follow by arithmetic: down
    // gives y 100 + 20, up 100 - 20, left x 100 - 60, right 100 + 40. ALIGN_FAR lines up the right
    // edges, 140 - 60 = 80; centring gives 100 + (40 - 60) / 2 = 90; both flags together take the
    // button's width of 40. At y 225 a popup below would span 245 to 265, past the bottom of the
    // screen, so it goes to 225 - 20 = 205.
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
        // Agrees with the two boxes stacked inside, 60 wide and 10 + 10 high.
        popup->position(0, 0, 60, 20);
        auto* button = new FXMenuButton(shell_, FXString(u"Menu"), nullptr, popup,
                                        c.options | BORDER_RAISED, 100, c.buttonY, 40, 20);
        int32_t x = 0, y = 0, w = 0, h = 0;
        // Fills the four values by reference; nothing is opened, so the shell need not be created.
        button->placement(x, y, w, h);
        // The option bits in hex tell which row failed. The two plain DOWN rows print the same
        // bits and are told apart by the expected y.
        EXPECT_EQ(x, c.x) << std::hex << c.options;
        EXPECT_EQ(y, c.y) << std::hex << c.options;
        EXPECT_EQ(w, c.w) << std::hex << c.options;
        EXPECT_EQ(h, c.h) << std::hex << c.options;
        // The button goes before the popup it was given, and both go before the next row builds
        // its own pair.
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
    // While the popup is open the grab belongs to the button, though the pane is the window on
    // top.
    EXPECT_EQ(pane->getGrabOwner(), button);
    // The drag leaves the button, which ends at y 120, and moves within the pane below it, so the
    // release lands on the item.
    motion(112, 125);
    motion(115, 127);
    release(115, 127);
    EXPECT_FALSE(pane->shown());
    EXPECT_FALSE(button->isPosted());
    int32_t n = 0;
    // Counts just the command with the item's id, so other messages the recorder hears do not
    // matter. Exactly one is wanted: none means the item was not chosen, two that it fired twice.
    for (const AppKit::Received& m : heard.received) n += m.type == MsgCommand && m.id == 3;
    EXPECT_EQ(n, 1);
    // A click (no drag) leaves it open; a second press on the button closes.
    press(110, 110);
    release(110, 110);
    EXPECT_TRUE(pane->shown());
    press(110, 110);
    release(110, 110);
    EXPECT_FALSE(pane->shown());
    // Closing must also give up the grab, or the button would go on receiving the pointer's
    // events.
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
    // Handed straight to the button, so the test does not depend on which widget has the focus.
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
    // The paddings give 2 + 2, the border 2 in all, and the down arrow is 11 wide and 5 high. The
    // long text adds nothing to the width.
    auto* down = new FXMenuButton(shell_, FXString(u"Long text"), nullptr, nullptr, BORDER_RAISED);
    EXPECT_EQ(down->getDefaultWidth(), 2 + 2 + 2 + 11);
    EXPECT_EQ(down->getDefaultHeight(0), 2 + 2 + 2 + 5);
    // With neither border nor arrow just the paddings remain, 2 + 2 = 4 both ways.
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
    // The three buttons are 30 wide and stand side by side, so one picture of 90 x 20 holds them
    // all.
    EXPECT_TRUE(MatchesReference("menu_buttons_closed", grab(0, 0, 90, 20)));
    // Posting by message opens the popup without a press, and the second picture covers the first
    // button alone.
    raised->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Post), nullptr);
    pump();
    EXPECT_TRUE(MatchesReference("menu_button_posted", grab(0, 0, 30, 20)));
    raised->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
}

TEST_F(MenuButtons, IconIsMeasuredByItsStateAndDrawnSunkenWhileDisabled) {
    // Three states of 8 x 8 stacked: the default height takes one of them.
    FXIcon three(app_.get(), nullptr, 0, ICON_THREE_STATES, 8, 24);
    auto* measured = new FXMenuButton(shell_, FXString(), &three, nullptr, BORDER_RAISED);
    EXPECT_EQ(measured->getDefaultHeight(0), 2 + 2 + 2 + 8);
    EXPECT_EQ(measured->getDefaultWidth(), 2 + 2 + 2 + 8);
    delete measured;

    // A dark square in a frame of the transparent colour: shown while the
    // button is enabled, embossed in the look's colours while it is not.
    FXIcon icon(app_.get(), nullptr, 0xFFC0C0C0u, IMAGE_OWNED | IMAGE_KEEP, 4, 4);
    // Sets the middle 2 x 2 pixels dark and the twelve around them to the transparent colour.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            icon.setPixel(x, y, x >= 1 && x <= 2 && y >= 1 && y <= 2 ? 0xFF102030u : 0xFFC0C0C0u);
    icon.create();
    auto* button =
        new FXMenuButton(shell_, FXString(), &icon, nullptr, BORDER_RAISED, 10, 10, 20, 20);
    shell_->create();
    shell_->show();
    pump();
    // Looks for a colour anywhere in the button's picture; the mask drops the top byte, so
    // 0xFF102030 matches 0x102030.
    auto shows = [&](uint32_t colour) {
        const WidgetKit::Picture p = grab(button);
        return std::any_of(p.pixels.begin(), p.pixels.end(),
                           [&](uint32_t px) { return (px & 0xFFFFFFu) == colour; });
    };
    // Finding the colour while enabled gives meaning to its absence later.
    EXPECT_TRUE(shows(0x102030u));
    button->disable();
    pump();
    EXPECT_FALSE(shows(0x102030u));
    // The icon is a local, so the button that uses it must go before the function ends.
    delete button;
}

TEST_F(MenuButtons, ArrowIsPlacedAsALabelPlacesContentWithoutText) {
    // A 40 x 20 button without border: content between x 2 and 38; the
    // down arrow's first column is one right of its place.
    const struct {
        // Content is 36 wide and the arrow 11. Centred, (36 - 11) / 2 is 12 in whole numbers,
        // giving 2 + 12 + 1 = 15; at the left it is 2 + 1 = 3, at the right 38 - 11 + 1 = 28. With
        // both sides set, LABEL_ICON_RIGHT decides which end the arrow takes.
        uint32_t options;
        int32_t firstColumn;
    } cases[] = {
        {0, 2 + (36 - 11) / 2 + 1},
        {LABEL_ALIGN_LEFT, 3},
        {LABEL_ALIGN_RIGHT, 38 - 11 + 1},
        {LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT, 3},
        {LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT | LABEL_ICON_RIGHT, 38 - 11 + 1},
    };
    shell_->create();
    shell_->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto* button =
            new FXMenuButton(shell_, FXString(), nullptr, nullptr, c.options, 0, 0, 40, 20);
        // The shell was created and shown before the loop, so a button added later needs its own
        // create and show.
        button->create();
        button->show();
        pump();
        const WidgetKit::Picture p = grab(0, 0, 40, 20);
        const uint32_t back = button->getBackColor() & 0xFFFFFFu;
        // Scans column by column from the left for a pixel that differs from the background. The
        // inner break ends the column and the outer condition the scan; -1 stays if nothing was
        // drawn and matches no row.
        int32_t first = -1;
        for (int32_t x = 0; x < p.width && first < 0; ++x)
            for (int32_t y = 0; y < p.height; ++y)
                if ((p.pixels[size_t(y) * size_t(p.width) + size_t(x)] & 0xFFFFFFu) != back) {
                    first = x;
                    break;
                }
        EXPECT_EQ(first, c.firstColumn);
        delete button;
        // Lets the removal take effect before the next button is drawn in the same place.
        pump();
    }
}

TEST_F(MenuButtons, StreamKeepsThePopupAndTheOffsets) {
    auto* popup = new FXPopup(shell_);
    popup->position(0, 0, 60, 20);
    auto* button = new FXMenuButton(shell_, FXString(u"Menu"), nullptr, popup,
                                    BORDER_RAISED | MENU_BUTTON_POPUP_RIGHT, 10, 10, 40, 20);
    button->setOffsets(3, -2);
    FXMemoryStream out(app_.get());
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    out.saveObject(button);
    // Read before the buffer is taken: this count, not the size takeBuffer reports, says how many
    // bytes were written.
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    // The buffer belongs to the caller after takeBuffer; the vector already has its copy.
    free(data);

    FXObject* made = nullptr;
    FXMemoryStream in(app_.get());
    ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
    in.loadObject(made);
    EXPECT_EQ(in.status(), FXStreamOK);
    in.close();
    std::unique_ptr<FXMenuButton> loaded(dynamic_cast<FXMenuButton*>(made));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getOffsetX(), 3);
    EXPECT_EQ(loaded->getOffsetY(), -2);
    // Only the side is reported; the border bit passed to the constructor is not part of it.
    EXPECT_EQ(loaded->getPopupStyle(), MENU_BUTTON_POPUP_RIGHT);
    EXPECT_FALSE(loaded->isPosted());
    std::unique_ptr<FXPopup> loadedPopup(loaded->getMenu());
    ASSERT_NE(loadedPopup, nullptr);
    // Loading must build a popup of its own, not point back at the saved one; the width of 60
    // shows its geometry came through too.
    EXPECT_NE(loadedPopup.get(), popup);
    EXPECT_EQ(loadedPopup->getWidth(), 60);
    // Locals die in reverse order, which would delete the loaded popup before its button, so the
    // button is released here first.
    loaded.reset();
    delete button;
    delete popup;
}

}  // namespace
