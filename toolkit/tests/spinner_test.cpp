// Spinners: cyclic steps, the ends without limits (64-bit steps), a cyclic
// step over the whole 32-bit range, arrows disabled at a range end, typed
// values clamped while the text stays, grouped numbers edited by typing in
// two locales, and what the target hears.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include <unicode/locid.h>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_spinner.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

constexpr uint32_t kId = 51;
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class Spinners : public WidgetKit::Stage {
protected:
    FXSpinner* make(uint32_t options = 0x3000) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* s = new FXSpinner(top_, 8, &target_, kId, options | kFixed, 10, 10, 100, 22);
        place(top_, 0, 0, 200, 60);
        return s;
    }
    void type(const std::string& text) {
        keyRelease(0xffe1, 0);
        typeText(text);
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == type && m.id == kId;
        return n;
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

TEST_F(Spinners, StepArithmeticTable) {
    const struct {
        int32_t value;
        int64_t delta;
        int32_t low, high;
        bool cyclic;
        int32_t expected;
    } cases[] = {
        {9, 1, 0, 9, true, 0},
        {0, -1, 0, 9, true, 9},
        {8, 3, 0, 9, true, 1},
        {1, -3, 0, 9, true, 8},
        {9, 1, 0, 9, false, 9},
        // Without limits the ends hold instead of wrapping to the other.
        {INT32_MAX, 1, INT32_MIN, INT32_MAX, false, INT32_MAX},
        {INT32_MIN, -1, INT32_MIN, INT32_MAX, false, INT32_MIN},
        {INT32_MAX - 1, 5, INT32_MIN, INT32_MAX, false, INT32_MAX},
        // Cyclic over the whole range wraps like the others.
        {INT32_MAX, 1, INT32_MIN, INT32_MAX, true, INT32_MIN},
        {INT32_MIN, -1, INT32_MIN, INT32_MAX, true, INT32_MAX},
        {INT32_MAX - 1, 3, INT32_MIN, INT32_MAX, true, INT32_MIN + 1},
        {5, 3, INT32_MIN, INT32_MAX, true, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " + " + std::to_string(c.delta));
        EXPECT_EQ(FXSpinner::stepped(c.value, c.delta, c.low, c.high, c.cyclic), c.expected);
    }
}

TEST_F(Spinners, CyclicArrowsAndKeys) {
    FXSpinner* s = make(0x3000 | SPIN_CYCLIC);
    s->setRange(0, 9);
    s->setValue(9);
    s->getUpButton()->handleMessage(nullptr, FXSEL(MsgCommand, 0), nullptr);
    s->handleMessage(s->getUpButton(), FXSEL(MsgCommand, FXSpinner::Increment), nullptr);
    EXPECT_EQ(s->getValue(), 0);
    s->setFocus();
    key(0xff54);
    EXPECT_EQ(s->getValue(), 9);
    s->setIncrement(3);
    s->setValue(8);
    key(0xff52);
    EXPECT_EQ(s->getValue(), 1);
    EXPECT_EQ(Utf8(s->getTextField()->getText()), "1");
    EXPECT_EQ(count(MsgCommand), 3);
}

TEST_F(Spinners, RangeEndsDisableTheArrowAndStillSendCommands) {
    FXSpinner* s = make();
    s->setRange(0, 5);
    s->setValue(5);
    app_->refresh();
    pump();
    EXPECT_FALSE(s->getUpButton()->isEnabled());
    EXPECT_TRUE(s->getDownButton()->isEnabled());
    s->setFocus();
    target_.received.clear();
    key(0xff52);
    EXPECT_EQ(s->getValue(), 5);
    EXPECT_EQ(count(MsgCommand), 1);
    // A range of one value does not step.
    s->setRange(3, 3);
    EXPECT_EQ(s->getValue(), 3);
    key(0xff54);
    EXPECT_EQ(s->getValue(), 3);
    // setRange (0, 5) on a spinner showing 50 shows 5.
    s->setRange(0, 100);
    s->setValue(50);
    target_.received.clear();
    s->setRange(0, 5);
    EXPECT_EQ(Utf8(s->getTextField()->getText()), "5");
    EXPECT_TRUE(target_.received.empty());
}

// A disabled spinner takes nothing: its field refuses typing and its arrows
// clicks; enabled again, both work and the target hears of them. The help
// and tip texts are the field's.
TEST_F(Spinners, ADisabledSpinnerTakesNoTypingAndNoClicks) {
    FXSpinner* s = make();
    s->setRange(0, 50);
    s->setValue(5);
    s->getTextField()->setFocus();
    s->disable();
    EXPECT_FALSE(s->getTextField()->isEnabled());
    EXPECT_FALSE(s->getUpButton()->isEnabled());
    EXPECT_FALSE(s->getDownButton()->isEnabled());
    target_.received.clear();
    key(0xff57);
    type("7");
    // The up arrow at the spinner's right end, upper half.
    const int32_t ax = 10 + 100 - 1 - 13 + 6, upY = 10 + 1 + 5, downY = 10 + 22 - 1 - 5;
    press(ax, upY);
    release(ax, upY);
    pump();
    EXPECT_EQ(s->getValue(), 5);
    EXPECT_EQ(Utf8(s->getTextField()->getText()), "5");
    EXPECT_TRUE(target_.received.empty());

    s->enable();
    app_->refresh();
    pump();
    EXPECT_TRUE(s->getTextField()->isEnabled());
    EXPECT_TRUE(s->getUpButton()->isEnabled());
    press(ax, upY);
    release(ax, upY);
    pump();
    EXPECT_EQ(s->getValue(), 6);
    press(ax, downY);
    release(ax, downY);
    press(ax, downY);
    release(ax, downY);
    pump();
    EXPECT_EQ(s->getValue(), 4);
    EXPECT_EQ(count(MsgCommand), 3);
    s->getTextField()->setFocus();
    key(0xff57);
    key(0xff08);
    type("2");
    EXPECT_EQ(s->getValue(), 2);
    EXPECT_EQ(count(MsgChanged), 1);

    s->setHelpText(U("Cluster size"));
    s->setTipText(U("Sectors per cluster"));
    EXPECT_EQ(Utf8(s->getTextField()->getHelpText()), "Cluster size");
    EXPECT_EQ(Utf8(s->getTipText()), "Sectors per cluster");
    EXPECT_EQ(Utf8(s->getHelpText()), "Cluster size");
}

TEST_F(Spinners, TypedValueAboveTheRangeIsClampedWhileTheTextStays) {
    FXSpinner* s = make();
    s->setRange(0, 50);
    s->getTextField()->setFocus();
    key(0xff57);
    key(0xff08);
    type("75");
    EXPECT_EQ(s->getValue(), 50);
    EXPECT_EQ(Utf8(s->getTextField()->getText()), "75");
    EXPECT_EQ(count(MsgChanged), 2) << "7, then 75 clamped to 50";
    key(0xff0d);
    EXPECT_EQ(Utf8(s->getTextField()->getText()), "75");
    s->decrement();
    EXPECT_EQ(Utf8(s->getTextField()->getText()), "49");
}

TEST_F(Spinners, GroupedValueIsEditedByTypingInTwoLocales) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    const struct {
        const char* locale;
        const char* shown;
        const char* typed;
    } cases[] = {{"en_US", "12,345", "12,3456"}, {"de_DE", "12.345", "12.3456"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        FXSpinner* s = make(0x3000 | SPIN_NO_MAX);
        s->setValue(12345);
        EXPECT_EQ(Utf8(s->getTextField()->getText()), c.shown);
        s->getTextField()->setFocus();
        key(0xff57);
        type("6");
        EXPECT_EQ(Utf8(s->getTextField()->getText()), c.typed);
        EXPECT_EQ(s->getValue(), 123456);
        drop(top_);
    }
    icu::Locale::setDefault(saved, status);
}

TEST_F(Spinners, Picture) {
    FXSpinner* s = make();
    s->setValue(42);
    pump();
    EXPECT_TRUE(MatchesReference("spinner_plain", grab(s)));
}

TEST_F(Spinners, SaveAndLoadKeepRangeIncrementAndValue) {
    FXSpinner* s = make();
    s->setRange(-40, 900);
    s->setIncrement(7);
    s->setValue(321);
    FXSpinner* copy = make();
    FXTextField* ownField = copy->getTextField();
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), s)));
    int32_t low = 0, high = 0;
    copy->getRange(low, high);
    EXPECT_EQ(low, -40);
    EXPECT_EQ(high, 900);
    EXPECT_EQ(copy->getIncrement(), 7);
    EXPECT_EQ(copy->getValue(), 321);
    // The spinner keeps its own parts and shows the loaded value in them.
    EXPECT_EQ(copy->getTextField(), ownField);
    EXPECT_EQ(Utf8(ownField->getText()), "321");

    // Damaged bytes, one at a time: parts the spinner does not keep go
    // with the stream, even when a later reference names them again (the
    // address sanitizer sees a part freed while the stream still names it).
    const std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), s);
    for (size_t at = 0; at < bytes.size(); at += 2) {
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= 0x81;
        FXSpinner* other = make();
        (void)WidgetKit::LoadInto(app_.get(), other, damaged);
        // Whatever loads keeps the value within the range.
        int32_t lo = 0, hi = 0;
        other->getRange(lo, hi);
        EXPECT_LE(lo, other->getValue());
        EXPECT_LE(other->getValue(), hi);
    }
}

class SkinnedSpinners : public Spinners {
protected:
    SkinnedSpinners() { skinned_ = true; }
};

// The field frame of the look with the skinned arrow buttons in it.
TEST_F(SkinnedSpinners, Picture) {
    ASSERT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
    FXSpinner* s = make();
    s->setValue(42);
    pump();
    EXPECT_TRUE(MatchesReference("spinner_skinned", grab(s)));
}

}  // namespace
