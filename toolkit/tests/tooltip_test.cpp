// Tooltips with the driven clock: shown after the pause, hidden after the
// tooltip time (longer for long texts with the variable option), the text
// of another window taken at once while shown, hidden over a window without
// a tip; the default size of a two-line tip; pictures of one- and two-line
// tips.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_tooltip.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class Tooltips : public WidgetKit::Stage {
protected:
    // Three editors side by side; the first two have tips.
    void build(uint32_t tipOptions, const std::string& firstTip) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        a_ = new FXText(top_, nullptr, 0, kFixed, 0, 0, 100, 50);
        b_ = new FXText(top_, nullptr, 0, kFixed, 100, 0, 100, 50);
        c_ = new FXText(top_, nullptr, 0, kFixed, 200, 0, 100, 50);
        a_->setTipText(U(firstTip));
        b_->setTipText(U("Second tip\nwith two lines"));
        place(top_, 0, 0, 320, 60);
        tip_ = keep(new FXTooltip(app_.get(), tipOptions));
        tip_->create();
        pump();
    }
    void after(int64_t ms) {
        clock_.advance(ms);
        pump();
    }

    AppKit::DrivenClock clock_;
    FXPacker* top_ = nullptr;
    FXText *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
    FXTooltip* tip_ = nullptr;
};

TEST_F(Tooltips, ShownAfterThePauseAndHiddenAfterItsTime) {
    build(0, "First tip");
    motion(50, 20);
    EXPECT_FALSE(tip_->shown());
    after(799);
    EXPECT_FALSE(tip_->shown()) << "not before the pause";
    after(1);
    ASSERT_TRUE(tip_->shown());
    EXPECT_EQ(Utf8(tip_->getText()), "First tip");
    // Placed below the pointer, a third of its width to the left of it.
    EXPECT_EQ(tip_->getX(), 50 - tip_->getWidth() / 3 + 16);
    EXPECT_EQ(tip_->getY(), 40);
    after(2999);
    EXPECT_TRUE(tip_->shown());
    after(1);
    EXPECT_FALSE(tip_->shown()) << "hidden after the tooltip time";
    after(5000);
    EXPECT_FALSE(tip_->shown()) << "the same tip does not come back while the pointer stays";
}

TEST_F(Tooltips, AnotherWindowsTextAtOnceAndNoneOverAWindowWithoutTip) {
    build(0, "First tip");
    motion(50, 20);
    after(800);
    ASSERT_TRUE(tip_->shown());
    motion(150, 20);
    EXPECT_TRUE(tip_->shown());
    EXPECT_EQ(Utf8(tip_->getText()), "Second tip\nwith two lines") << "without a new pause";
    EXPECT_EQ(tip_->getX(), 150 - tip_->getWidth() / 3 + 16);
    motion(250, 20);
    EXPECT_FALSE(tip_->shown()) << "the third editor has no tip";
    EXPECT_FALSE(tip_->timerRunning());
}

TEST_F(Tooltips, VariableTimeGrowsWithTheText) {
    build(TOOLTIP_VARIABLE, std::string(64, 'x'));
    motion(50, 20);
    after(800);
    ASSERT_TRUE(tip_->shown());
    after(3749);
    EXPECT_TRUE(tip_->shown());
    after(1);
    EXPECT_FALSE(tip_->shown()) << "3000 / 4 + 3000 * 64 / 64";
}

TEST_F(Tooltips, PermanentTipsStay) {
    build(TOOLTIP_PERMANENT, "Stays");
    motion(50, 20);
    after(800);
    after(60000);
    EXPECT_TRUE(tip_->shown());
    EXPECT_FALSE(tip_->timerRunning());
}

TEST_F(Tooltips, DefaultSizeAndPictures) {
    build(0, "One line tip");
    FXFont* font = tip_->getFont();
    motion(50, 20);
    after(800);
    ASSERT_TRUE(tip_->shown());
    EXPECT_EQ(tip_->getWidth(), font->getTextWidth(u"One line tip", 12) + 10);
    EXPECT_EQ(tip_->getHeight(), font->getFontHeight() + 6);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("tooltip_one_line", grab(tip_)));
    motion(150, 20);
    pump();
    const FXString two = U("Second tip\nwith two lines");
    EXPECT_EQ(tip_->getWidth(), std::max(font->getTextWidth(u"Second tip", 10),
                                         font->getTextWidth(u"with two lines", 14)) +
                                    10);
    EXPECT_EQ(tip_->getHeight(), 2 * font->getFontHeight() + 6);
    EXPECT_TRUE(WidgetKit::MatchesReference("tooltip_two_lines", grab(tip_)));
}

}  // namespace
