// Texts typed into the size spinner: sizes held to the limits, texts that
// read as no size (and the empty field) keeping the value and showing it
// again, and Return over the field's own rounded text keeping the exact
// value rather than the rounded one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fox_supp/fxq_spinner.h"
#include "processor/tests/nls_test_support.h"
#include "q_stage.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;
constexpr int32_t kReturn = 0xff0d, kEnd = 0xff57, kBackSpace = 0xff08;
constexpr int64_t kMiB = int64_t(1) << 20, kGiB = int64_t(1) << 30, kTiB = int64_t(1) << 40;

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class SpinnerText : public QKit::Stage {
protected:
    void SetUp() override {
        NlsTest::SetUpTextTests();
        QKit::Stage::SetUp();
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        spin_ =
            new FXQSpinner(top_, 14, &target_, 7, 0x3000 | kFixed | QSPIN_SIZE, 10, 10, 140, 22);
        spin_->setLimits(kMiB, kTiB);
        place(top_, 0, 0, 160, 42);
    }
    void TearDown() override {
        QKit::Stage::TearDown();
        NlsTest::TearDownTextTests();
    }
    void show(int64_t value) {
        spin_->setValue(value);
        spin_->refresh();
        app_->refresh();
        pump();
    }
    // Clicks into the field, empties it, types the text and presses Return.
    void enter(const std::string& text) {
        press(20, 20);
        release(20, 20);
        key(kEnd);
        for (int32_t i = spin_->getTextField()->getText().length(); i > 0; --i) key(kBackSpace);
        typeText(text);
        key(kReturn);
        pump();
    }
    std::string shown() const { return Utf8(spin_->getTextField()->getText()); }

    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXQSpinner* spin_ = nullptr;
};

TEST_F(SpinnerText, TypedSizesAreHeldToTheLimitsAndNoSizeKeepsTheValue) {
    constexpr int64_t kStart = 5 * kGiB + 12345;
    struct Case {
        const char* typed;
        int64_t want;
        const char* why;
    } cases[] = {
        {"2 GB", 2 * kGiB, "a size with its unit"},
        {"1.5MB", kMiB + kMiB / 2, "a fraction, no blank before the unit"},
        {"3", 3 * kGiB, "a bare number is read in the unit shown"},
        {"512 KB", kMiB, "below the minimum is raised to it"},
        {"5 TB", kTiB, "above the maximum is held to it"},
        {"abc", kStart, "no number keeps the value"},
        {"12 parsecs", kStart, "no unit of size keeps the value"},
        {"", kStart, "an empty field keeps the value"},
        {"GB", kStart, "a unit alone keeps the value"},
    };
    for (const Case& c : cases) {
        show(kStart);
        enter(c.typed);
        EXPECT_EQ(spin_->getValue(), c.want) << c.typed << ": " << c.why;
        // The field shows the value it holds, never the refused text.
        EXPECT_EQ(shown(), Utf8(spin_->format(c.want))) << c.typed << ": " << c.why;
    }
}

TEST_F(SpinnerText, ReturnOverTheShownRoundedTextKeepsTheExactValue) {
    // 3600 bytes above 5 GiB: the field rounds it away.
    constexpr int64_t kExact = 5 * kGiB + 3600;
    show(kExact);
    const std::string rounded = shown();
    ASSERT_NE(spin_->parse(spin_->getTextField()->getText()), kExact)
        << "the shown text " << rounded << " must be rounded for this case to mean anything";
    press(20, 20);
    release(20, 20);
    key(kReturn);
    pump();
    EXPECT_EQ(spin_->getValue(), kExact);
    EXPECT_EQ(shown(), rounded);
    // Typing the same text again is no new size either.
    enter(rounded);
    EXPECT_EQ(spin_->getValue(), kExact);
    // A different text is read as typed.
    enter("4 GB");
    EXPECT_EQ(spin_->getValue(), 4 * kGiB);
}

}  // namespace
