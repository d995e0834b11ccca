// Check and radio buttons as event scripts: press, leave and come back;
// the unknown state; keys with and without Control or Alt; the hot key;
// commands that set the value; radio buttons in a group box. Pictures of
// every state in the plain look at 16 and 32 bits per pixel, and the
// label layout following the look's indicator size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_theme.h"

namespace {

using ToolkitTest::U;

constexpr uint32_t kId = 41;
// Makes the layout keep the position and size given to the constructor, so that the event
// coordinates in the tests stay valid.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// The fixture is rebuilt for each test, so the recorder starts empty. Unlike a push button, these
// buttons send their new value with the command, so the tests compare the values and not just a
// count.
class Checks : public WidgetKit::Stage {
protected:
    // Works for both button classes because their constructors take the same arguments. The button
    // covers x 10 to 89 and y 10 to 29, so (30, 20) hits it and (110, 50) misses it while still
    // over the frame.
    template <class B>
    B* make(const char* text = "Check") {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* b = new B(top_, U(text), &target_, kId, LABEL_ICON_LEFT | kFixed, 10, 10, 80, 20);
        place(top_, 0, 0, 120, 60);
        return b;
    }
    // The data words of the commands the target got.
    std::vector<uintptr_t> commands() const {
        // The value is read back out of the data pointer: 1 for checked, 0 for unchecked. The
        // order of sending is kept, and an empty result means that nothing was sent.
        std::vector<uintptr_t> out;
        for (const AppKit::Received& m : target_.received)
            if (m.type == MsgCommand && m.id == kId)
                out.push_back(reinterpret_cast<uintptr_t>(m.data));
        return out;
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

enum Step { In, Out, Press, Release };

// One mouse script with its expected outcome. Values are 0 for unchecked, 1 for checked and 2 for
// unknown.
struct Script {
    const char* name;
    uint8_t start;
    std::vector<Step> steps;
    uint8_t shownOutside;  // the value shown while outside (when the script leaves)
    std::vector<uintptr_t> sent;
    uint8_t end;
};

// A completed click turns 0 into 1 and both 1 and 2 into 0, and sends that new value once. Leaving
// brings back the value from before the press: starting at 2, the box shows 2 again outside, a
// release there sends nothing, and it ends at 2.
TEST_F(Checks, CheckButtonMouseScripts) {
    auto* b = make<FXCheckButton>();
    const std::vector<Script> scripts = {
        {"press and release inside", 0, {In, Press, Release}, 0, {1}, 1},
        {"a checked box is unchecked", 1, {In, Press, Release}, 0, {0}, 0},
        {"press, leave, release outside", 0, {In, Press, Out, Release}, 0, {}, 0},
        {"press, leave, come back, release", 0, {In, Press, Out, In, Release}, 0, {1}, 1},
        {"the unknown state becomes unchecked", 2, {In, Press, Release}, 2, {0}, 0},
        {"unknown, pressed and left: unknown again", 2, {In, Press, Out, Release}, 2, {}, 2},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // The start value is set before the record is cleared, so that only what the mouse does is
        // counted.
        b->setCheck(s.start);
        target_.received.clear();
        bool inside = false;
        for (Step st : s.steps) {
            switch (st) {
                case In:
                    motion(30, 20);
                    inside = true;
                    break;
                case Out:
                    motion(110, 50);
                    inside = false;
                    // The button is still held here, so this checks the value shown during the
                    // press and not the final one.
                    EXPECT_EQ(b->getCheck(), s.shownOutside);
                    break;
                case Press:
                    press(30, 20);
                    EXPECT_TRUE(b->getFlags() & WINFLAG_PRESSED);
                    // The update flag is off while the button is held and on again after the
                    // release, as checked at the end of each script.
                    EXPECT_FALSE(b->getFlags() & WINFLAG_UPDATE);
                    break;
                case Release:
                    inside ? release(30, 20) : release(110, 50);
                    break;
            }
        }
        EXPECT_EQ(commands(), s.sent);
        EXPECT_EQ(b->getCheck(), s.end);
        EXPECT_FALSE(b->getFlags() & WINFLAG_PRESSED);
        EXPECT_TRUE(b->getFlags() & WINFLAG_UPDATE);
        // Moves the pointer off the button, so that the next script enters it anew.
        motion(110, 50);
    }
}

// A radio button can be switched on by a click but not off, so a click on a checked one changes
// nothing and sends nothing.
TEST_F(Checks, RadioButtonMouseScripts) {
    auto* b = make<FXRadioButton>("Radio");
    struct Case {
        const char* name;
        uint8_t start;
        bool leave;
        std::vector<uintptr_t> sent;
        uint8_t end;
    } cases[] = {
        {"an unchecked radio is checked", 0, false, {1}, 1},
        {"a checked radio sends nothing", 1, false, {}, 1},
        {"pressed and left: unchecked again", 0, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->setCheck(c.start);
        target_.received.clear();
        motion(30, 20);
        press(30, 20);
        // The press shows the button as checked at once, whatever it was before. The command
        // follows only with a release inside.
        EXPECT_EQ(b->getCheck(), 1);
        if (c.leave) {
            motion(110, 50);
            // Only the third case leaves. Its value goes from 0 to 1 at the press and back to 0
            // here.
            EXPECT_EQ(b->getCheck(), c.start);
            release(110, 50);
        } else {
            release(30, 20);
        }
        EXPECT_EQ(commands(), c.sent);
        EXPECT_EQ(b->getCheck(), c.end);
        motion(110, 50);
    }
}

// Space works on both kinds, but Return works on radio buttons only. Control (0x4) or Alt (0x8)
// held down makes these keys do nothing.
TEST_F(Checks, KeysAndTheHotKey) {
    struct Case {
        bool radio;
        int32_t key;
        uint32_t state;
        std::vector<uintptr_t> sent;
    } cases[] = {
        {false, FXKeys::Space, 0, {1}},  {false, FXKeys::KpSpace, 0, {1}},
        {false, FXKeys::Return, 0, {}},  {false, FXKeys::Space, 0x4, {}},
        {false, FXKeys::Space, 0x8, {}}, {true, FXKeys::Return, 0, {1}},
        {true, FXKeys::Space, 0, {1}},   {true, FXKeys::Return, 0x4, {}},
        {true, FXKeys::Return, 0x8, {}}, {true, 'x', 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.radio ? "radio " : "check ") << std::hex << c.key << " " << c.state);
        // Every case gets a new table, frame and button, so no value or hot key is left over from
        // the case before. The table is set on the frame before the button with its "&" label is
        // built.
        FXAccelTable table;
        top_ = keep(new FXPacker(root_));
        top_->setAccelTable(&table);
        // The two classes are handled through their common base, and the cast gives both arms of
        // the choice one type.
        FXLabel* b = c.radio
                         ? static_cast<FXLabel*>(new FXRadioButton(top_, U("&Go"), &target_, kId))
                         : new FXCheckButton(top_, U("&Go"), &target_, kId);
        place(top_, 0, 0, 100, 60);
        b->setFocus();
        target_.received.clear();
        key(c.key, c.state);
        EXPECT_EQ(commands(), c.sent);
        EXPECT_FALSE(b->getFlags() & WINFLAG_PRESSED);
        // The hot key works with Alt whatever the keys did.
        target_.received.clear();
        // The value is asked for by message, which works through the base pointer for either kind.
        // The -1 would show up if nobody answered.
        int32_t before = -1;
        b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &before);
        key('g', 0x8);
        int32_t after = -1;
        b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &after);
        // A radio button ends at 1 in any case, but sends only if it was off. After a plain Return
        // it is already 1, so the hot key sends nothing; after Return with Control it is still 0,
        // so the hot key sends one command.
        if (c.radio) {
            EXPECT_EQ(after, 1);
            EXPECT_EQ(commands().size(), before == 1 ? 0u : 1u);
        } else {
            // A check button flips each time. After a plain Space it goes from 1 to 0 and sends 0;
            // after Return, which did nothing, it goes from 0 to 1 and sends 1.
            EXPECT_EQ(after, before == 0 ? 1 : 0);
            EXPECT_EQ(commands(), (std::vector<uintptr_t>{uintptr_t(after)}));
        }
        // The table ends with this pass of the loop, so the frame lets go of it before being
        // dropped.
        top_->setAccelTable(nullptr);
        drop(top_);
    }
}

TEST_F(Checks, ValueCommandsRepaintWithoutSending) {
    auto* b = make<FXCheckButton>();
    // The picture of value 0 is the yardstick: later pictures must equal it exactly when the value
    // is 0 and differ when it is not.
    const WidgetKit::Picture unchecked = grab(b);
    struct Step {
        uint32_t id;
        uintptr_t data;
        // In the last step 0x102 has to give 2, so the bits above the low byte are not taken into
        // the value.
        uint8_t want;
    } steps[] = {
        {FXWindow::Check, 0, 1},    {FXWindow::CheckUnknown, 0, 2}, {FXWindow::Uncheck, 0, 0},
        {FXWindow::SetValue, 1, 1}, {FXWindow::SetValue, 0x102, 2},
    };
    for (const Step& s : steps) {
        b->handleMessage(nullptr, FXSEL(MsgCommand, s.id), reinterpret_cast<void*>(s.data));
        EXPECT_EQ(b->getCheck(), s.want) << s.id;
        pump();
        EXPECT_EQ(grab(b).pixels == unchecked.pixels, s.want == 0) << "repainted for " << s.id;
    }
    // SetIntValue reads the number through the address it is given, unlike SetValue. The button
    // stands at 2 after the last step, so setting 0 is a real change that must bring back the
    // first picture.
    int32_t v = 0;
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
    EXPECT_EQ(b->getCheck(), 0);
    pump();
    EXPECT_EQ(grab(b).pixels, unchecked.pixels);
    EXPECT_TRUE(commands().empty());
}

TEST_F(Checks, RadioButtonsInAGroupBox) {
    std::vector<std::string> log;
    auto* box = keep(new FXGroupBox(root_, U("Choice")));
    // The recorders are held by pointer because the buttons keep their addresses, which must not
    // move when the vector grows.
    std::vector<std::unique_ptr<AppKit::Recorder>> targets;
    std::vector<FXRadioButton*> radios;
    for (const char* name : {"a", "b", "c"}) {
        targets.push_back(std::make_unique<AppKit::Recorder>());
        AppKit::Recorder* t = targets.back().get();
        const std::string n = name;
        // The name is copied into the lambda because it must outlive this pass of the loop, while
        // the log is shared by all three. Messages other than commands are answered with 0, so the
        // buttons go on handling them.
        t->action = [&log, n](AppKit::Recorder&, uint32_t type, uint32_t, void* data) {
            if (type != MsgCommand) return 0;
            log.push_back(n + "=" + std::to_string(reinterpret_cast<uintptr_t>(data)));
            return 1;
        };
        radios.push_back(new FXRadioButton(box, U(name), t, kId));
    }
    place(box, 0, 0, 120, 100);
    // setCheck() does not switch the neighbours off, so two buttons can be on at once. This forces
    // the click on the first one to clear both. The exact log below also shows that setCheck()
    // itself sends nothing.
    radios[1]->setCheck(1);
    radios[2]->setCheck(1);
    // The group box decides where its buttons go, so the click point is worked out from the
    // button's screen position: 4 pixels in from the left edge, at half its height.
    int32_t x = 0, y = 0;
    radios[0]->screenOrigin(x, y);
    x += 4;
    y += radios[0]->getHeight() / 2;
    motion(x, y);
    press(x, y);
    release(x, y);
    // The others are off, each having told its target, before the checked one sends 1.
    EXPECT_EQ(log, (std::vector<std::string>{"b=0", "c=0", "a=1"}));
    EXPECT_EQ(radios[0]->getCheck(), 1);
    EXPECT_EQ(radios[1]->getCheck(), 0);
    EXPECT_EQ(radios[2]->getCheck(), 0);
    // An unchecked radio told to uncheck answers 0 and sends nothing.
    log.clear();
    EXPECT_EQ(radios[1]->handleMessage(box, FXSEL(MsgUncheckRadio, 0), nullptr), 0);
    EXPECT_TRUE(log.empty());
}

// Runs a refused press, then a normal click, then a refused release, then another normal click.
// The normal clicks prove that neither refusal leaves the button stuck.
TEST_F(Checks, TargetTakingThePressLeavesTheStateAlone) {
    auto* b = make<FXCheckButton>();
    target_.action = [](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        return type == MsgLeftButtonPress ? 1 : 0;
    };
    motion(30, 20);
    press(30, 20);
    release(30, 20);
    EXPECT_EQ(b->getCheck(), 0);
    EXPECT_TRUE(commands().empty());
    // The grab went with the release: the next press works.
    target_.action = nullptr;
    press(30, 20);
    release(30, 20);
    EXPECT_EQ(commands(), (std::vector<uintptr_t>{1}));
    // A target that takes the release: nothing sent, and the button is
    // not left held (it would refuse every later press).
    target_.received.clear();
    target_.action = [](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        return type == MsgLeftButtonRelease ? 1 : 0;
    };
    press(30, 20);
    release(30, 20);
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(b->getFlags() & WINFLAG_PRESSED);
    target_.action = nullptr;
    press(30, 20);
    release(30, 20);
    // The record was not cleared after the refused release, so a count of 1 means that just this
    // last click sent anything.
    EXPECT_EQ(commands().size(), 1u);
}

// Neither button's target answers the update message, so one pass disables the first and hides the
// second.
TEST_F(Checks, AutoDisableAndAutoHideAtTheNextUpdatePass) {
    top_ = keep(new FXVerticalFrame(root_));
    AppKit::Recorder silent;
    auto* dis = new FXCheckButton(top_, U("Dis"), &silent, 1, BUTTON_AUTO_DISABLE);
    auto* hid = new FXRadioButton(top_, U("Hid"), &silent, 2, BUTTON_AUTO_HIDE);
    place(top_, 0, 0, 100, 100);
    app_->refresh();
    pump();
    EXPECT_FALSE(dis->isEnabled());
    EXPECT_FALSE(hid->shown());
    // Enabling does not show an auto-hide radio button, unlike a push button.
    hid->enable();
    EXPECT_FALSE(hid->shown());
}

// A look that answers a 16-pixel indicator, standing in for the skinned
// one in the layout rule.
class BigIndicatorLook : public FXTheme {
public:
    // Returning true tells the caller that the size in out is to be used.
    bool getIndicatorSize(int32_t& out, int32_t) override {
        out = 16;
        return true;
    }
    // Records what it was asked to paint, fills the whole button green so that the result can be
    // recognised, and returns true to say that the painting is done.
    bool paintCheckRadio(FXPaintDevice* d, FXWindow* b, int32_t isCheck, int32_t state) override {
        calls.push_back({isCheck, state});
        d->setForeground(0xFF00FF00u);
        d->fillRectangle(0, 0, b->getWidth(), b->getHeight());
        return true;
    }
    std::vector<std::pair<int32_t, int32_t>> calls;
};

TEST_F(Checks, LabelLayoutFollowsTheIndicatorSize) {
    auto* frame = keep(new FXVerticalFrame(root_));
    auto* c = new FXCheckButton(frame, U("Text"), nullptr, 0, LABEL_ICON_LEFT | LABEL_ALIGN_LEFT);
    auto* r = new FXRadioButton(frame, U("Text"), nullptr, 0, LABEL_ICON_LEFT | LABEL_ALIGN_LEFT);
    place(frame, 0, 0, 100, 60);
    // Measured while the plain look is in place, as the base for the comparison. The plain
    // indicator is 13 pixels and the gap to the text is 4, so the text starts 17 pixels right of
    // the icon.
    const int32_t plainW = c->getDefaultWidth(), plainH = c->getDefaultHeight(0);
    EXPECT_EQ(c->iconRect().w, 13);
    EXPECT_EQ(r->iconRect().h, 13);
    EXPECT_EQ(c->textRect().x, c->iconRect().x + 13 + 4);
    EXPECT_EQ(r->getDefaultWidth(), plainW);

    BigIndicatorLook look;
    FXTheme* plain = app_->core()->theme;
    app_->core()->theme = &look;
    // The sizes have to be worked out again after the switch. The indicator grows from 13 to 16,
    // so the width grows by 3, the text starts 20 pixels right of the icon, and the height is at
    // least 18.
    c->recalc();
    c->layout();
    EXPECT_EQ(c->getDefaultWidth(), plainW + 3);
    EXPECT_EQ(c->getDefaultHeight(0), std::max(plainH, 16 + 2));
    EXPECT_EQ(c->iconRect().w, 16);
    EXPECT_EQ(c->textRect().x, c->iconRect().x + 16 + 4);
    // The skinned paint choice hands the whole button to the look.
    FXTheme::setPaintChoice(FXPaintChoice::Skinned);
    c->update();
    r->update();
    pump();
    // Choice and theme are put back before the ASSERT, which would leave the test at once if it
    // failed. The look is a local, so the application must not be left pointing at it.
    FXTheme::setPaintChoice(FXPaintChoice::Plain);
    app_->core()->theme = plain;
    ASSERT_GE(look.calls.size(), 2u);
    // The plain theme is back by now, so the green pixel was painted by the earlier pass through
    // the look.
    EXPECT_EQ(grab(c).pixels[5] & 0xFFFFFF, 0x00FF00u);
    bool sawCheck = false, sawRadio = false;
    for (auto& call : look.calls) (call.first ? sawCheck : sawRadio) = true;
    EXPECT_TRUE(sawCheck && sawRadio);
}

// What the indicator slot is handed, by the stand-in skinned indicator.
struct IndicatorCall {
    int32_t x, y;
    bool isCheck;
    int32_t state;
    bool pressed;
};
// Global because the painter is a plain function and cannot carry a pointer to a test's own data.
// The test clears it before use.
std::vector<IndicatorCall> gIndicatorCalls;

// Has the signature the indicator slot expects. It fills a 16 by 16 square at the given place and
// nothing else, so whatever else appears in the picture was drawn by the button.
bool StandInIndicator(FXPaintDevice* d, FXWindow*, int32_t x, int32_t y, bool isCheck,
                      int32_t state, bool pressed) {
    gIndicatorCalls.push_back({x, y, isCheck, state, pressed});
    d->setForeground(0xFF0000FFu);
    d->fillRectangle(x, y, 16, 16);
    return true;
}

TEST_F(Checks, SkinnedIndicatorSlotDrawsTheIndicatorOnly) {
    auto* b = make<FXCheckButton>();
    const WidgetKit::Picture plain = grab(b);
    fxsetindicatorpainter(&StandInIndicator);
    gIndicatorCalls.clear();
    b->setCheck(1);
    pump();
    EXPECT_TRUE(gIndicatorCalls.empty()) << "asked only for the skinned paint";
    FXTheme::setPaintChoice(FXPaintChoice::Skinned);
    // The first painting in the skinned choice therefore reports state 2, which the checks on the
    // first recorded call expect.
    b->setCheck(2);
    pump();
    motion(30, 20);
    press(30, 20);
    // Grabbed while the button is held. Pressing an unknown box shows it as unchecked, so the last
    // call has state 0 with pressed set.
    const WidgetKit::Picture skinned = grab(b);
    release(30, 20);
    FXTheme::setPaintChoice(FXPaintChoice::Plain);
    fxsetindicatorpainter(&FXThemeXP::drawIndicator);
    ASSERT_GE(gIndicatorCalls.size(), 2u);
    EXPECT_EQ(gIndicatorCalls[0].x, b->iconRect().x);
    EXPECT_EQ(gIndicatorCalls[0].y, b->iconRect().y);
    EXPECT_TRUE(gIndicatorCalls[0].isCheck);
    EXPECT_EQ(gIndicatorCalls[0].state, 2);
    EXPECT_TRUE(gIndicatorCalls.back().pressed);
    EXPECT_EQ(gIndicatorCalls.back().state, 0);
    // The slot's indicator, the button's own text: the text column is the
    // plain one.
    const FXRectangle i = b->iconRect(), t = b->textRect();
    // Looks two pixels in from the indicator's corner, at row times width plus column, which lies
    // well within the 16-pixel square.
    EXPECT_EQ(skinned.pixels[size_t(i.y + 2) * size_t(skinned.width) + size_t(i.x + 2)] & 0xFFFFFF,
              0x0000FFu)
        << "red, as 0x00BBGGRR";
    // The text must match pixel for pixel even though the button was pressed for one picture and
    // not for the other, so the label must not move when pressed. The ASSERT stops at the first
    // difference.
    for (int32_t y = t.y; y < t.y + t.h; ++y)
        for (int32_t x = t.x; x < t.x + t.w; ++x) {
            const size_t at = size_t(y) * size_t(plain.width) + size_t(x);
            ASSERT_EQ(skinned.pixels[at], plain.pixels[at]) << x << "," << y;
        }
}

// --- pictures ---

// The skinned look without the MDI desktop: the application makes the
// skinned theme, the buttons lie straight on the plain root.
FXTheme* MakeSkinnedTheme(FXApp* app, bool) {
    FXTheme::setPaintChoice(FXPaintChoice::Skinned);
    return new FXThemeXP(app);
}

// The colour depth and the look are fixed at compile time, so each combination is a fixture of its
// own and the same shots run in all of them.
template <uint32_t Depth, bool Skinned = false>
class CheckPictures : public WidgetKit::Stage {
protected:
    uint32_t bitsPerPixel() const override { return Depth; }
    // The base class installs its hooks first and the theme maker is added after, so that the base
    // setup cannot replace it.
    void installDesktop() override {
        WidgetKit::Stage::installDesktop();
        if (Skinned) FXDesktop().makeTheme = &MakeSkinnedTheme;
    }
    // Undoes the installation in reverse order. The hook and the paint choice outlive the fixture,
    // so leaving them set would give later tests the skinned look.
    void uninstallDesktop() override {
        if (Skinned) {
            FXDesktop().makeTheme = nullptr;
            FXTheme::setPaintChoice(FXPaintChoice::Plain);
        }
        WidgetKit::Stage::uninstallDesktop();
    }
    // Builds a new button for every shot, brings it into the wanted state, compares its picture
    // and drops it, so no shot depends on the one before.
    void shoot() {
        struct Shot {
            const char* name;
            bool radio;
            const char* text;
            uint8_t state;
            bool disabled, focused, pressed;
        } shots[] = {
            {"unchecked", false, "Box", 0, false, false, false},
            {"checked", false, "Box", 1, false, false, false},
            {"unknown", false, "Box", 2, false, false, false},
            {"pressed", false, "Box", 0, false, false, true},
            {"disabled", false, "Box", 1, true, false, false},
            {"disabled-unknown", false, "Box", 2, true, false, false},
            {"focused", false, "Box", 1, false, true, false},
            {"focused-no-text", false, "", 0, false, true, false},
            {"radio-unchecked", true, "Dot", 0, false, false, false},
            {"radio-checked", true, "Dot", 1, false, false, false},
            {"radio-unknown", true, "Dot", 2, false, false, false},
            {"radio-pressed", true, "Dot", 0, false, false, true},
            {"radio-disabled", true, "Dot", 1, true, false, false},
            {"radio-focused", true, "Dot", 1, false, true, false},
            {"radio-focused-no-text", true, "", 1, false, true, false},
        };
        for (const Shot& s : shots) {
            SCOPED_TRACE(s.name);
            auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
            const uint32_t opts = LABEL_ICON_LEFT | kFixed;
            FXLabel* b = s.radio
                             ? static_cast<FXLabel*>(new FXRadioButton(top, U(s.text), nullptr, 0,
                                                                       opts, 4, 4, 50, 20))
                             : new FXCheckButton(top, U(s.text), nullptr, 0, opts, 4, 4, 50, 20);
            // The value is set by message because b is only known as a label here. The state
            // travels in the pointer itself.
            b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetValue),
                             reinterpret_cast<void*>(uintptr_t(s.state)));
            if (s.disabled) b->disable();
            place(top, 0, 0, 58, 28);
            // The focus and the press come after the frame has been placed. The button covers x 4
            // to 53 and y 4 to 23, so (20, 14) is inside it.
            if (s.focused) b->setFocus();
            if (s.pressed) {
                motion(20, 14);
                press(20, 14);
            }
            pump();
            if (Skinned) {
                // Makes sure that the theme hook really ran. Otherwise plain pictures would be
                // compared with the skinned references.
                ASSERT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
                EXPECT_EQ(b->iconRect().w, FXThemeXP::kIndicatorSize);
            }
            // Look, state and depth all go into the reference name, for example
            // "check-radio-pressed-16" or "check-skinned-unknown-32".
            EXPECT_TRUE(WidgetKit::MatchesReference(std::string("check-") +
                                                        (Skinned ? "skinned-" : "") + s.name + "-" +
                                                        std::to_string(Depth),
                                                    grab(b)));
            // The button is let go before its window is dropped, so the press does not carry over
            // into the next shot.
            if (s.pressed) release(20, 14);
            drop(top);
        }
    }
};

using CheckPictures16 = CheckPictures<16>;
using CheckPictures32 = CheckPictures<32>;

// TEST_F builds class names out of the fixture's name, which is why the template is used through
// plain aliases.
TEST_F(CheckPictures16, EveryState) {
    shoot();
}
TEST_F(CheckPictures32, EveryState) {
    shoot();
}

using SkinnedCheckPictures16 = CheckPictures<16, true>;
using SkinnedCheckPictures32 = CheckPictures<32, true>;

// Uses the same shots as the plain fixtures, but with the skinned theme and its own set of
// reference pictures.
TEST_F(SkinnedCheckPictures16, EveryState) {
    shoot();
}
TEST_F(SkinnedCheckPictures32, EveryState) {
    shoot();
}

}  // namespace
