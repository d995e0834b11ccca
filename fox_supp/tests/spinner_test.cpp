// The 64-bit spin box, typed and stepped through the scripted keyboard and
// mouse: numbers beyond 32 bits kept whole, text cut at the first non-digit,
// an empty text the minimum, the arrows disabled at the limits, the step
// from the value, the changed message's data at pointer width, size texts
// that parse back in their own unit, and its pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fox_supp/fxq_spinner.h"
#include "processor/tests/nls_test_support.h"
#include "q_stage.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

// With all four hints set, the position and size given to the constructor hold, so the tests can
// click at fixed coordinates.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;
constexpr int32_t kReturn = 0xff0d, kUp = 0xff52, kDown = 0xff54, kEnd = 0xff57,
                  kBackSpace = 0xff08;

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// Every test calls build() first, since top_ and spin_ are null until then. The spinner reports to
// target_ under id 7.
class Spinner : public QKit::Stage {
protected:
    void build(uint32_t options, int64_t minimum, int64_t maximum, int64_t value) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        spin_ = new FXQSpinner(top_, 14, &target_, 7, 0x3000 | kFixed | options, 10, 10, 140, 22);
        spin_->setLimits(minimum, maximum);
        spin_->setValue(value);
        spin_->refresh();
        // The 140 x 22 spinner at (10, 10) gets a margin of 10 pixels on each side: 10 + 140 + 10
        // = 160 and 10 + 22 + 10 = 42.
        place(top_, 0, 0, 160, 42);
        settle();
    }
    // Runs the GUI update of the arrows (their enabled state).
    void settle() {
        app_->refresh();
        pump();
    }
    // Clicks into the field and empties it.
    void clearField() {
        press(20, 20);
        release(20, 20);
        // End puts the cursor behind the last character, so that one BackSpace per character
        // empties the field wherever the click landed.
        key(kEnd);
        // The length is read once, before the first BackSpace, so the count does not depend on
        // when the keys are handled.
        for (int32_t i = spin_->getTextField()->getText().length(); i > 0; --i) key(kBackSpace);
        pump();
    }
    void enter(const std::string& text) {
        clearField();
        typeText(text);
        key(kReturn);
        pump();
    }

    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXQSpinner* spin_ = nullptr;
};

TEST_F(Spinner, TypedTextSetsTheValue) {
    // The cases share one spinner, so each starts from the value the one before it left: "3" is
    // typed over 1000000000000 and ends as 5.
    struct Case {
        const char* typed;
        int64_t want;
        const char* why;
    } cases[] = {
        {"5000000000", 5000000000, "beyond 32 bits is read whole"},
        {"12abc", 12, "the field takes the digits only"},
        {"", 5, "an empty text is the minimum"},
        {"99999999999999999999", 1000000000000, "beyond 64 bits is held to the maximum"},
        {"3", 5, "below the minimum is raised to it"},
    };
    build(0, 5, 1000000000000, 100);
    for (const Case& c : cases) {
        enter(c.typed);
        EXPECT_EQ(spin_->getValue(), c.want) << c.why;
        EXPECT_EQ(Utf8(spin_->getTextField()->getText()), std::to_string(c.want)) << c.why;
    }
}

TEST_F(Spinner, ChangedMessageCarriesTheValueAtPointerWidth) {
    build(0, 0, int64_t(1) << 40, 0);
    enter("4294967296");
    const AppKit::Received* changed = nullptr;
    // Keeps the last change message, the one that belongs to the finished entry if typing sent
    // others before it.
    for (const AppKit::Received& r : target_.received)
        if (r.type == MsgChanged) changed = &r;
    ASSERT_NE(changed, nullptr);
    const AppKit::Received& last = *changed;
    EXPECT_EQ(last.id, 7u);
    // The typed number is 2^32, whose low 32 bits are all zero. Pointers of 64 bits carry it
    // whole; with 32-bit pointers the outer cast leaves 0, and only getValue() still gives the
    // full number.
    EXPECT_EQ(intptr_t(last.data), intptr_t(int64_t(4294967296) & intptr_t(-1)));
    if (sizeof(void*) == 8) {
        EXPECT_NE(last.data, nullptr) << "4 GiB does not arrive as 0";
    }
    EXPECT_EQ(spin_->getValue(), int64_t(4294967296));
}

TEST_F(Spinner, AtTheMaximumUpIsDisabledAndDownStillWorks) {
    build(0, 0, 1000, 1000);
    EXPECT_TRUE(spin_->atMaximum());
    EXPECT_FALSE(spin_->getUpButton()->isEnabled());
    EXPECT_TRUE(spin_->getDownButton()->isEnabled());
    // The click brings the keyboard to the field, so that Up and Down reach the spinner.
    press(20, 20);
    release(20, 20);
    key(kUp);
    pump();
    EXPECT_EQ(spin_->getValue(), 1000);
    key(kDown);
    // settle() instead of pump(), because the up arrow is enabled again only by the GUI update.
    settle();
    EXPECT_EQ(spin_->getValue(), 990) << "the step at 1000 is 10";
    EXPECT_FALSE(spin_->atMaximum());
    EXPECT_TRUE(spin_->getUpButton()->isEnabled());
}

// The step is a hundredth of the value, rounded down, but at least 1: 250 gives 2, 50 would give 0
// and so gives 1, and 2^40 gives 10995116277.
TEST_F(Spinner, TheStepFollowsTheValue) {
    struct Case {
        int64_t value, step;
    } cases[] = {{250, 2}, {50, 1}, {0, 1}, {int64_t(1) << 40, (int64_t(1) << 40) / 100}};
    build(0, 0, int64_t(1) << 50, 0);
    for (const Case& c : cases) {
        spin_->setValue(c.value);
        spin_->refresh();
        EXPECT_EQ(spin_->getStep(), c.step) << c.value;
    }
}

TEST_F(Spinner, UpArrowClickedStepsUp) {
    build(0, 0, 1000, 250);
    FXArrowButton* up = spin_->getUpButton();
    // The button's position is relative to the spinner, hence the added 10. Two pixels below its
    // top edge is still the up arrow.
    const int32_t x = 10 + up->getX() + up->getWidth() / 2, y = 10 + up->getY() + 2;
    press(x, y);
    release(x, y);
    pump();
    // One click adds the step at 250, which is 2.
    EXPECT_EQ(spin_->getValue(), 252);
}

// Size texts need the unit words of the catalogue and a known locale.
class SizeSpinner : public Spinner {
protected:
    void SetUp() override {
        NlsTest::SetUpTextTests();
        Spinner::SetUp();
    }
    // Takes down in the reverse order of SetUp, so the text data outlives the widgets that use it.
    void TearDown() override {
        Spinner::TearDown();
        NlsTest::TearDownTextTests();
    }
};

TEST_F(SizeSpinner, SizeTextParsesBackInItsUnit) {
    build(QSPIN_SIZE, 0, int64_t(1) << 50, int64_t(3) << 30);
    const std::string shown = Utf8(spin_->getTextField()->getText());
    EXPECT_NE(shown.find("GB"), std::string::npos) << shown;
    // Remembered before the next entry, to show that a bare number leaves the unit alone.
    const int32_t unit = spin_->getUnit();
    // 3 GiB is a whole number in the unit shown, so the text loses nothing to rounding and parses
    // back exactly.
    EXPECT_EQ(spin_->parse(spin_->getTextField()->getText()), int64_t(3) << 30);
    // A bare number is read in the unit shown.
    enter("2");
    EXPECT_EQ(spin_->getUnit(), unit);
    EXPECT_EQ(spin_->getValue(), int64_t(2) << 30);
}

TEST_F(Spinner, Picture) {
    build(0, 0, 1000, 1000);
    EXPECT_TRUE(WidgetKit::MatchesReference("qspinner_at_maximum", grab(top_)));
}

class SkinnedSpinner : public SizeSpinner {
protected:
    // gtest runs the constructor before SetUp, so the flag is already set when the stage is built.
    SkinnedSpinner() { skinned_ = true; }
};

TEST_F(SkinnedSpinner, Picture) {
    build(QSPIN_SIZE, 0, int64_t(1) << 50, int64_t(3) << 30);
    EXPECT_TRUE(WidgetKit::MatchesReference("qspinner_size_skinned", grab(top_)));
}

}  // namespace
