// Push buttons as event scripts: press, leave, re-enter and release; a
// target that takes the press; keys with and without Ctrl; the hot key
// sending at the press; auto-disable and auto-hide at the next update pass;
// the skinned paint's frames, pictures and their lifetime.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

using ToolkitTest::U;

// commands() counts only messages carrying this id, so buttons built with another id and sharing
// the target would stay out of the count.
constexpr uint32_t kId = 21;

// Each test runs in a fresh fixture object, so target_ starts with nothing received and top_
// starts null.
class Buttons : public WidgetKit::Stage {
protected:
    // A button at (10, 10), 60 x 24, in a frame of its own.
    FXButton* make(uint32_t options = BORDER_RAISED, const char* text = "Press") {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* b = new FXButton(
            top_, U(text), nullptr, &target_, kId,
            options | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 10, 10,
            60, 24);
        // With the frame at the origin, the button covers x 10 to 69 and y 10 to 33 on the screen.
        // The point (30, 20) is therefore on it, while (90, 50) is off it but still over the
        // frame. The events in the tests rely on these numbers.
        place(top_, 0, 0, 100, 60);
        return b;
    }
    // The target also gets messages other than commands, such as the mouse press, so both type and
    // id are compared. The sum adds 1 for each match, and it covers everything since
    // target_.received was last cleared.
    int32_t commands() const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == MsgCommand && m.id == kId;
        return n;
    }
    AppKit::Recorder target_;
    // Holds the newest frame only. A second make() overwrites it while the earlier frame lives on,
    // so a test that still needs the earlier one must save the pointer or drop that frame first.
    FXPacker* top_ = nullptr;
};

// All scripts run on one button, so each must leave it up, not pressed, and with the pointer
// elsewhere. The command count shows that the decision falls at the release: in, press, out, in,
// release gives 1, while the same without the return gives 0.
TEST_F(Buttons, PressLeaveReenterReleaseScripts) {
    FXButton* b = make();
    enum Step { In, Out, Press, Release };
    struct Script {
        const char* name;
        std::vector<Step> steps;
        int32_t commands;
    } scripts[] = {
        {"press and release inside", {In, Press, Release}, 1},
        {"press, leave, release outside", {In, Press, Out, Release}, 0},
        {"press, leave, come back, release", {In, Press, Out, In, Release}, 1},
        {"release without a press", {In, Release}, 0},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        target_.received.clear();
        // Remembers where the last motion went, so that the release is sent at the pointer's own
        // position and not at a point it never reached.
        bool inside = false;
        for (Step st : s.steps) {
            switch (st) {
                case In:
                    motion(30, 20);
                    inside = true;
                    break;
                case Out:
                    motion(90, 50);
                    inside = false;
                    // In the scripts, Out comes only after Press, so this checks that a held
                    // button pops up as soon as the pointer leaves, before any release.
                    EXPECT_EQ(b->getState(), FXButton::StateUp) << "shown up while outside";
                    break;
                case Press:
                    press(30, 20);
                    EXPECT_EQ(b->getState(), FXButton::StateDown);
                    EXPECT_TRUE(b->getFlags() & WINFLAG_PRESSED);
                    break;
                case Release:
                    if (inside)
                        release(30, 20);
                    else
                        release(90, 50);
                    break;
            }
        }
        EXPECT_EQ(commands(), s.commands);
        EXPECT_EQ(b->getState(), FXButton::StateUp);
        EXPECT_FALSE(b->getFlags() & WINFLAG_PRESSED);
        EXPECT_TRUE(b->getFlags() & WINFLAG_UPDATE);
        // Takes the pointer off the button so that the next script's In is a real entry.
        motion(90, 50);
    }
}

TEST_F(Buttons, ATargetThatTakesThePressKeepsTheButtonUp) {
    FXButton* b = make();
    // An answer of 1 means the target has dealt with the press, and the button must then do
    // nothing of its own. The 0 for other types lets the rest of the handling go on, so the
    // missing command at the release comes from the refused press alone.
    target_.action = [](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        return type == MsgLeftButtonPress ? 1 : 0;
    };
    motion(30, 20);
    press(30, 20);
    EXPECT_EQ(b->getState(), FXButton::StateUp);
    release(30, 20);
    EXPECT_EQ(commands(), 0);
    target_.action = nullptr;
}

// Return, Space and the keypad Enter act like a mouse click on the focused button, but not with
// 0x4 (Control) or 0x8 (Alt) held. The case with 'x' shows that other keys are ignored.
TEST_F(Buttons, KeysPressTheFocusedButton) {
    FXButton* b = make();
    b->setFocus();
    struct Case {
        int32_t key;
        uint32_t state;
        int32_t commands;
    } cases[] = {
        {FXKeys::Return, 0, 1},   {FXKeys::Space, 0, 1},   {FXKeys::KpEnter, 0, 1},
        {FXKeys::Return, 0x4, 0}, {FXKeys::Space, 0x8, 0}, {'x', 0, 0},
    };
    for (const Case& k : cases) {
        target_.received.clear();
        keyPress(k.key, k.state);
        // The down state is looked at only for keys that should work. The others are judged by the
        // command count and by the button being up after the release.
        if (k.commands) {
            EXPECT_EQ(b->getState(), FXButton::StateDown);
        }
        keyRelease(k.key, k.state);
        EXPECT_EQ(commands(), k.commands) << std::hex << k.key << " state " << k.state;
        EXPECT_EQ(b->getState(), FXButton::StateUp);
    }
}

TEST_F(Buttons, HotKeySendsAtThePress) {
    FXAccelTable table;
    // The accelerator table is put on the frame before the button exists, so it is already there
    // when the label's "&" names g as the hot key.
    top_ = keep(new FXPacker(root_));
    top_->setAccelTable(&table);
    auto* b = new FXButton(top_, U("&Go"), nullptr, &target_, kId);
    place(top_, 0, 0, 100, 60);
    b->setFocus();
    keyPress('g', 0x8);
    EXPECT_EQ(commands(), 1) << "sent at the press";
    EXPECT_EQ(b->getState(), FXButton::StateUp) << "without showing the button pressed";
    keyRelease('g', 0x8);
    // The count is still 1, so the release of the hot key adds no second command.
    EXPECT_EQ(commands(), 1);
    b->disable();
    key('g', 0x8);
    EXPECT_EQ(commands(), 1) << "a disabled button ignores its hot key";
    // The table is a local of this test and dies before the fixture's windows, so the frame must
    // not keep pointing at it.
    top_->setAccelTable(nullptr);
}

TEST_F(Buttons, EngagedStateAndValueCommands) {
    FXButton* b = make();
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Check), nullptr);
    EXPECT_EQ(b->getState(), FXButton::StateEngaged);
    // Starts at -1 so that a query nobody answers cannot pass for a value. The engaged state reads
    // as 2.
    int32_t v = -1;
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &v);
    EXPECT_EQ(v, 2);
    // Mouse and keys never leave the engaged state; its release still sends.
    motion(30, 20);
    press(30, 20);
    release(30, 20);
    EXPECT_EQ(b->getState(), FXButton::StateEngaged);
    EXPECT_EQ(commands(), 1);
    // SetValue carries the number in the data pointer itself, whereas GetIntValue above gets the
    // address of an int to fill. The value 1 stands for the down state.
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetValue), reinterpret_cast<void*>(1));
    EXPECT_EQ(b->getState(), FXButton::StateDown);
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Uncheck), nullptr);
    EXPECT_EQ(b->getState(), FXButton::StateUp);
}

TEST_F(Buttons, AutoDisableAndAutoHideAtTheNextUpdatePass) {
    top_ = keep(new FXVerticalFrame(root_));
    AppKit::Recorder silent;  // answers no update message
    auto* dis = new FXButton(top_, U("Dis"), nullptr, &silent, 1, BUTTON_AUTO_DISABLE);
    auto* hid = new FXButton(top_, U("Hid"), nullptr, &silent, 2, BUTTON_AUTO_HIDE);
    // Has the same auto-disable option as the first button, but its target answers 1 to the update
    // message. That answer is the only reason this button stays enabled.
    AppKit::Recorder answering;
    answering.answer = 1;
    auto* kept = new FXButton(top_, U("Kept"), nullptr, &answering, 3, BUTTON_AUTO_DISABLE);
    place(top_, 0, 0, 100, 100);
    app_->refresh();
    pump();
    EXPECT_FALSE(dis->isEnabled());
    EXPECT_FALSE(hid->shown());
    EXPECT_TRUE(kept->isEnabled());
    // Neither comes back by itself; an auto-hide button shows when enabled.
    app_->refresh();
    pump();
    EXPECT_FALSE(dis->isEnabled());
    // The update pass hid this button, so it is disabled first to give enable() a real change to
    // act on.
    hid->disable();
    hid->enable();
    EXPECT_TRUE(hid->shown());
}

TEST_F(Buttons, FlatButtonsTakeNoFocusAndCanDefaultOnesBecomeTheDefault) {
    FXButton* flat = make(BUTTON_FLAT | BORDER_RAISED);
    EXPECT_FALSE(flat->canFocus());
    // These two buttons join a frame that make() has already placed, so they are created by hand
    // before either takes the focus.
    auto* a = new FXButton(top_, U("A"), nullptr, nullptr, 0, BUTTON_CAN_DEFAULT | BORDER_RAISED);
    auto* b = new FXButton(top_, U("B"), nullptr, nullptr, 0, BUTTON_CAN_DEFAULT | BORDER_RAISED);
    a->create();
    b->create();
    a->setFocus();
    EXPECT_TRUE(a->isDefault());
    EXPECT_FALSE(b->isDefault());
    b->setFocus();
    EXPECT_TRUE(b->isDefault());
    EXPECT_FALSE(a->isDefault()) << "one default per shell";
    // Another top-level window keeps a default of its own.
    auto* other = keep(new FXPacker(root_));
    auto* c = new FXButton(other, U("C"), nullptr, nullptr, 0, BUTTON_CAN_DEFAULT | BORDER_RAISED);
    place(other, 100, 100, 60, 40);
    // c was never given the focus here, yet it is the default of its own shell, and b keeps its
    // place in the first one.
    EXPECT_TRUE(c->isDefault());
    EXPECT_TRUE(b->isDefault());
}

// The skinned paint choice for one test, put back however it ends.
struct SkinnedChoice {
    SkinnedChoice() { FXTheme::setPaintChoice(FXPaintChoice::Skinned); }
    // Sets Plain and not a remembered value, so it must be used only where Plain was the choice
    // before. The choice is shared by the whole program and would otherwise carry over into later
    // tests.
    ~SkinnedChoice() { FXTheme::setPaintChoice(FXPaintChoice::Plain); }
};

// The frame numbers seen here are 0 for normal, 1 for hot, 2 for pressed and 3 for disabled, with
// -1 meaning that no skin is painted.
TEST_F(Buttons, SkinnedFramesByState) {
    SkinnedChoice skinned;
    FXButton* b = make();
    EXPECT_EQ(b->skinFrame(), 0);
    motion(20, 20);
    EXPECT_EQ(b->skinFrame(), 1);
    press(20, 20);
    EXPECT_EQ(b->skinFrame(), 2);
    release(20, 20);
    // The pointer leaves first, so that the disabled frame is not mixed up with hovering.
    motion(95, 55);
    b->disable();
    EXPECT_EQ(b->skinFrame(), 3);
    b->enable();
    // Without a border no skin; a toolbar button only hot or pressed.
    b->setFrameStyle(0);
    EXPECT_EQ(b->skinFrame(), -1);
    // The next button lies at the same coordinates, so the first frame has to go or it could take
    // the pointer events.
    drop(top_);
    FXButton* flat = make(BORDER_RAISED | BUTTON_FLAT);
    // The pointer is still at (95, 55), so the flat button is idle and has no skin.
    EXPECT_EQ(flat->skinFrame(), -1);
    motion(20, 20);
    EXPECT_EQ(flat->skinFrame(), 1);
    flat->setState(FXButton::StateDown);
    EXPECT_EQ(flat->skinFrame(), 2);
}

// Frame 4 marks the button that Return would suit best: the focused button if there is one, else
// the default. The focus moving from the field to Cancel moves the 4 from OK to Cancel.
TEST_F(Buttons, SkinnedDefaultButtonFollowsTheFocus) {
    SkinnedChoice skinned;
    auto* main = keep(
        new FXMainWindow(app_.get(), U("Dialog"), nullptr, nullptr, DECOR_ALL, 0, 0, 240, 120));
    auto* field = new FXTextField(main, 10);
    auto* ok = new FXButton(main, U("OK"), nullptr, &target_, kId,
                            BORDER_RAISED | BUTTON_CAN_DEFAULT | BUTTON_INITIAL_DEFAULT);
    auto* cancel =
        new FXButton(main, U("Cancel"), nullptr, &target_, kId, BORDER_RAISED | BUTTON_CAN_DEFAULT);
    main->create();
    main->show(PLACEMENT_VISIBLE);
    pump();
    field->setFocus();
    pump();
    // The frames depend on the window being active, so the test stops here if it is not.
    ASSERT_TRUE(main->hasFocus());
    EXPECT_EQ(ok->skinFrame(), 4) << "the default button while a text field has the focus";
    EXPECT_EQ(cancel->skinFrame(), 0);
    cancel->setFocus();
    pump();
    EXPECT_EQ(cancel->skinFrame(), 4) << "the focused button";
    EXPECT_EQ(ok->skinFrame(), 0) << "another button holds the focus";
}

TEST_F(Buttons, SkinnedPicturesAndTheirLifetime) {
    SkinnedChoice skinned;
    FXButton* b = make();
    motion(95, 55);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("button_skinned_normal", grab(b)));
    // The plain theme of the stage asks no repaint on hovering.
    motion(20, 20);
    b->update();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("button_skinned_hot", grab(b)));
    press(20, 20);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("button_skinned_pressed", grab(b)));
    release(20, 20);
    motion(95, 55);
    b->disable();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("button_skinned_disabled", grab(b)));
    // The pictures are shared by all buttons: 0 is for push buttons and 1 for toolbar ones. Each
    // is made when first needed by a paint, which is why 1 is still null below. The push button
    // picture is 5 * 23 = 115 pixels high, the toolbar one 6 * 23 = 138.
    const FXImage* normal = FXButton::skinPicture(0);
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->getWidth(), 20);
    EXPECT_EQ(normal->getHeight(), 5 * 23);
    EXPECT_EQ(FXButton::skinPicture(1), nullptr) << "no toolbar button was painted";
    // Saved because make() overwrites top_, and this frame must be hidden and later destroyed.
    // Both frames lie at the same place, so the first is hidden to let the pointer reach the flat
    // button.
    FXPacker* first = top_;
    FXButton* flat = make(BORDER_RAISED | BUTTON_FLAT);
    first->hide();
    motion(95, 55);
    motion(20, 20);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("button_skinned_flat_hot", grab(flat)));
    const FXImage* toolbar = FXButton::skinPicture(1);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->getWidth(), 20);
    EXPECT_EQ(toolbar->getHeight(), 6 * 23);
    // The last created button destroyed frees both; the next paint makes
    // them again.
    const int32_t before = FXButton::createdCount();
    EXPECT_GE(before, 2);
    // Destroying the two frames takes their buttons along, which the count of 0 confirms. Both
    // pictures must be gone at that point, not just the one used by the last button.
    first->destroy();
    flat->getParent()->destroy();
    EXPECT_EQ(FXButton::createdCount(), 0);
    EXPECT_EQ(FXButton::skinPicture(0), nullptr);
    EXPECT_EQ(FXButton::skinPicture(1), nullptr);
    FXButton* again = make();
    pump();
    // Only the push button picture is asked for, since the new button is not a toolbar one.
    EXPECT_NE(FXButton::skinPicture(0), nullptr);
    EXPECT_EQ(FXButton::createdCount(), 1);
    (void)again;
}

}  // namespace

namespace {

// A 4 x 4 icon: a dark 2 x 2 square in a light frame of its transparent
// colour.
std::unique_ptr<FXIcon> DarkSquareIcon(FXApp* app) {
    auto icon = std::make_unique<FXIcon>(app, nullptr, 0xFFC0C0C0u, IMAGE_OWNED | IMAGE_KEEP, 4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // True for x and y of 1 and 2, which gives the four dark pixels that the test below
            // counts.
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            icon->setPixel(x, y, inside ? 0xFF102030u : 0xFFC0C0C0u);
        }
    return icon;
}

}  // namespace

// A toolbar button's icon shows plain while the pointer is elsewhere, shaded
// (the selection colour's checkerboard over its square) while the pointer is
// over the button, and plain again once the pointer left.
TEST_F(Buttons, IconIsShadedUnderThePointer) {
    auto icon = DarkSquareIcon(app_.get());
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* b = new FXButton(top_, FXString(), icon.get(), &target_, kId,
                           BUTTON_FLAT | BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y |
                               HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT,
                           10, 10, 24, 24);
    place(top_, 0, 0, 100, 60);
    // The alpha byte is masked off here and in the grabbed pixels, so only the colours are
    // compared.
    const uint32_t square = 0x102030u, sel = app_->getColor(7).color() & 0xFFFFFFu;
    // Takes a new picture on each call and sorts the square's four pixels into plain and shaded. A
    // pixel of any third colour counts as neither, so the sum would fall below 4 and the
    // comparison would fail.
    auto squarePixels = [&] {
        const WidgetKit::Picture p = grab(b);
        const FXRectangle at = b->iconRect();
        int32_t plain = 0, shaded = 0;
        for (int32_t y = 1; y <= 2; ++y)
            for (int32_t x = 1; x <= 2; ++x) {
                // Row times width plus column, shifted by the icon's place. With the icon at (10,
                // 10) in a picture 24 wide, the square's first pixel is 11 * 24 + 11 = 275.
                const uint32_t got = p.pixels[size_t((at.y + y) * p.width + at.x + x)] & 0xFFFFFFu;
                plain += got == square;
                shaded += got == sel;
            }
        return std::pair<int32_t, int32_t>(plain, shaded);
    };
    motion(95, 55);
    EXPECT_EQ(squarePixels(), std::make_pair(4, 0));
    motion(20, 20);
    ASSERT_TRUE(b->underCursor());
    // A checkerboard covers every other pixel, so two of the four keep the icon's colour and two
    // take the selection colour.
    EXPECT_EQ(squarePixels(), std::make_pair(2, 2));
    motion(95, 55);
    EXPECT_EQ(squarePixels(), std::make_pair(4, 0));
}
