// The progress bar: the value kept within the total through setters and the
// value messages, the default sizes by style, the plain pictures (bar, bar
// from the bottom, dial, the percentage in two colours), the skinned paint
// through the look, the stream form and the misuse that stops the program.
#include <gtest/gtest.h>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_progress_bar.h"

namespace {

// The two colours differ in every channel, so one pixel is enough to tell bar from background.
constexpr FXColor kBar = 0xFF2040C0u, kBack = 0xFFE0E0E0u;

// Drops the alpha byte, because at() returns pixels masked in the same way.
uint32_t Rgb(FXColor c) {
    return c & 0xFFFFFF;
}

class ProgressBarTest : public WidgetKit::Stage {
protected:
    // Each bar starts at (10, 10) on the root window. A test that shows several at once has to
    // move them apart before taking pictures.
    FXProgressBar* bar(uint32_t options, int32_t w, int32_t h) {
        auto* b = keep(new FXProgressBar(root_, nullptr, 0, options));
        b->setBarColor(kBar);
        b->setBarBGColor(kBack);
        place(b, 10, 10, w, h);
        return b;
    }
    // Takes x and y from the widget's own corner, border included, and adds its screen position to
    // grab a single pixel.
    uint32_t at(FXWindow* w, int32_t x, int32_t y) {
        int32_t ox = 0, oy = 0;
        w->screenOrigin(ox, oy);
        return grab(ox + x, oy + y, 1, 1).pixels[0] & 0xFFFFFF;
    }
};

TEST_F(ProgressBarTest, ValueStaysWithinTheTotal) {
    auto* b = keep(new FXProgressBar(root_));
    EXPECT_EQ(b->getTotal(), 100u);
    b->setProgress(150);
    EXPECT_EQ(b->getProgress(), 100u);
    b->setProgress(30);
    b->increment(0);
    EXPECT_EQ(b->getProgress(), 30u);
    b->increment(50);
    EXPECT_EQ(b->getProgress(), 80u);
    // In 32 bits 80 + 0xFFFFFFFF would come out as 79, so the sum has to be limited before it is
    // formed.
    b->increment(0xFFFFFFFFu);  // no wrap-around
    EXPECT_EQ(b->getProgress(), 100u);
    // Lowering the total pulls the value down from 100 to 40, while the high end of the range
    // stays at 100.
    b->setTotal(40);
    EXPECT_EQ(b->getProgress(), 40u);
    EXPECT_EQ(b->getRangeHigh(), 100);
    // The total is unsigned and may exceed what the signed range can hold, so the high end stops
    // at INT32_MAX.
    b->setTotal(4000000000u);
    EXPECT_EQ(b->getRangeHigh(), INT32_MAX);

    // The value messages.
    b->setTotal(1000);
    // SetValue carries the number in the pointer argument itself, while SetIntValue below passes
    // the address of one.
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetValue),
                     reinterpret_cast<void*>(uintptr_t(250)));
    EXPECT_EQ(b->getProgress(), 250u);
    uint32_t v = 600;
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
    EXPECT_EQ(b->getProgress(), 600u);
    // The range is kept apart from the value: after setting -5 to 5 the progress is still 600, as
    // the last check shows.
    int32_t range[2] = {-5, 5};
    b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntRange), range);
    EXPECT_EQ(b->getRangeLow(), -5);
    EXPECT_EQ(b->getRangeHigh(), 5);
    uint32_t out = 0;
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &out), 1);
    EXPECT_EQ(out, 600u);
}

TEST_F(ProgressBarTest, DefaultSizesByStyle) {
    FXFont* font = app_->getFont(0);
    ASSERT_NE(font, nullptr);
    // The full "100%" is measured, so the expected width does not depend on the bar's current
    // value.
    const int32_t number = font->getTextWidth(u"100%", 4);
    // Along its length a bar asks for 1 pixel, across it for 5, and the paddings add 2 each way. A
    // number widens only the cross side: by font height plus 6 for a horizontal bar, by text width
    // for a vertical one.
    struct Case {
        const char* what;
        uint32_t options;
        int32_t w, h;
    };
    // Paddings 1 on every side, no border.
    const Case cases[] = {
        {"horizontal", 0, 1 + 2, 5 + 2},
        {"horizontal with number", PROGRESSBAR_PERCENTAGE, 1 + 2,
         std::max(5, font->getFontHeight() + 6) + 2},
        {"vertical", PROGRESSBAR_VERTICAL, 5 + 2, 1 + 2},
        {"vertical with number", PROGRESSBAR_VERTICAL | PROGRESSBAR_PERCENTAGE,
         std::max(5, number) + 2, 1 + 2},
        {"dial", PROGRESSBAR_DIAL, 60 + 2, 60 + 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto* b = keep(new FXProgressBar(root_, nullptr, 0, k.options));
        EXPECT_EQ(b->getDefaultWidth(), k.w);
        EXPECT_EQ(b->getDefaultHeight(0), k.h);
    }
    auto* sunken = keep(new FXProgressBar(root_, nullptr, 0, BORDER_SUNKEN));
    // The border counts on both sides, and its width is asked of the widget so that the sum
    // follows the style.
    EXPECT_EQ(sunken->getDefaultWidth(), 1 + 2 + 2 * sunken->getBorderWidth());
}

TEST_F(ProgressBarTest, PlainBarsFillByTheValue) {
    // Horizontal, 40 %: inner 100 (no border), 40 pixels of bar.
    FXProgressBar* h = bar(0, 100, 12);
    h->setProgress(40);
    pump();
    EXPECT_EQ(at(h, 0, 5), Rgb(kBar));
    // Pixels 0 to 39 are the 40 filled ones, so 39 and 40 pin the boundary exactly.
    EXPECT_EQ(at(h, 39, 5), Rgb(kBar));
    EXPECT_EQ(at(h, 40, 5), Rgb(kBack));
    EXPECT_EQ(at(h, 99, 5), Rgb(kBack));
    // A total of 0 is a full bar.
    h->setTotal(0);
    // No share can be computed from a total of 0, so a full bar is a rule of its own.
    pump();
    EXPECT_EQ(at(h, 99, 5), Rgb(kBar));
    // Back to 0 of 100: all empty.
    h->setTotal(100);
    h->setProgress(0);
    pump();
    EXPECT_EQ(at(h, 0, 5), Rgb(kBack));

    // Vertical, a quarter: from the bottom up.
    FXProgressBar* v = bar(PROGRESSBAR_VERTICAL, 12, 80);
    // A quarter of 80 is 20 rows, counted from the bottom: 60 to 79 are bar and 59 is the first
    // row of background.
    v->setProgress(25);
    pump();
    EXPECT_EQ(at(v, 5, 79), Rgb(kBar));
    EXPECT_EQ(at(v, 5, 60), Rgb(kBar));
    EXPECT_EQ(at(v, 5, 59), Rgb(kBack));
    EXPECT_EQ(at(v, 5, 0), Rgb(kBack));
}

TEST_F(ProgressBarTest, DialAndNumberPictures) {
    FXProgressBar* half = bar(PROGRESSBAR_PERCENTAGE | BORDER_SUNKEN, 120, 20);
    half->setProgress(50);
    FXProgressBar* dial = bar(PROGRESSBAR_DIAL | PROGRESSBAR_PERCENTAGE, 80, 80);
    dial->setProgress(25);
    // The dial ends at x = 90 and the vertical bar starts at 100, both below the horizontal bar,
    // so no picture contains part of another.
    dial->move(10, 40);
    FXProgressBar* up = bar(PROGRESSBAR_VERTICAL | PROGRESSBAR_PERCENTAGE, 40, 80);
    up->setProgress(45);
    up->move(100, 40);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_plain_number", grab(half)));
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_plain_dial", grab(dial)));
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_plain_vertical", grab(up)));
    // A quarter of the dial, clockwise from twelve o'clock, is bar-coloured;
    // the opposite quarter is not.
    EXPECT_EQ(at(dial, 40 + 15, 40 - 15), Rgb(kBar));
    // Both points lie 15 pixels from the centre (40, 40) in x and in y. That puts them midway
    // through their quarters, well away from the dividing edges.
    EXPECT_EQ(at(dial, 40 - 15, 40 + 15), Rgb(kBack));
}

TEST_F(ProgressBarTest, TooSmallDialShowsNoNumber) {
    FXProgressBar* tiny = bar(PROGRESSBAR_DIAL | PROGRESSBAR_PERCENTAGE, 24, 24);
    FXProgressBar* plain = bar(PROGRESSBAR_DIAL, 24, 24);
    plain->move(40, 10);
    // Both dials show the same value, so a drawn number would be the only thing to make the
    // pictures differ.
    tiny->setProgress(100);
    plain->setProgress(100);
    pump();
    const WidgetKit::Picture a = grab(tiny), b = grab(plain);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(ProgressBarTest, StreamCarriesValueTotalSizeAndColours) {
    auto* from = keep(new FXProgressBar(root_, nullptr, 0, PROGRESSBAR_VERTICAL));
    // The total has to come first. With the default total of 100 a progress of 123 would be cut to
    // 100.
    from->setTotal(500);
    from->setProgress(123);
    from->setBarSize(9);
    from->setBarColor(0xFF010203);
    from->setTextAltColor(0xFF040506);
    // The copy starts without the vertical option, so the style checked at the end can only come
    // from the stream.
    auto* copy = keep(new FXProgressBar(root_));
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), from)));
    EXPECT_EQ(copy->getTotal(), 500u);
    EXPECT_EQ(copy->getProgress(), 123u);
    EXPECT_EQ(copy->getBarSize(), 9);
    EXPECT_EQ(copy->getBarColor(), 0xFF010203u);
    EXPECT_EQ(copy->getTextAltColor(), 0xFF040506u);
    EXPECT_EQ(copy->getBarStyle(), PROGRESSBAR_VERTICAL);
}

TEST_F(ProgressBarTest, MisuseStopsTheProgram) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* b = keep(new FXProgressBar(root_));
    // The call dies in a child process, so b is still usable here for the next check.
    EXPECT_DEATH(b->setBarSize(0),
                 "FXProgressBar::setBarSize: zero or negative barsize specified.\n");
    EXPECT_DEATH(b->setFont(nullptr), "FXProgressBar::setFont: NULL font specified.\n");
}

class SkinnedProgressBar : public WidgetKit::SkinnedStage {};

TEST_F(SkinnedProgressBar, LookPaintsTheBarUnlessItShowsTheNumber) {
    // The same picture as the look's own half-full case.
    auto* b = keep(new FXProgressBar(root_));
    b->setProgress(50);
    place(b, 10, 10, 200, 18);
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_skinned_half", grab(b)));
    // With the number the bar paints itself: its own bar colour shows.
    auto* n = keep(new FXProgressBar(root_, nullptr, 0, PROGRESSBAR_PERCENTAGE));
    n->setBarColor(kBar);
    n->setProgress(50);
    // At y = 40 this bar is clear of the first, which ends at 28.
    place(n, 10, 40, 200, 18);
    int32_t ox = 0, oy = 0;
    n->screenOrigin(ox, oy);
    // Near the left end the pixel is past the padding of 1 and well inside the filled half, away
    // from the centre of the bar.
    EXPECT_EQ(grab(ox + 2, oy + 2, 1, 1).pixels[0] & 0xFFFFFF, Rgb(kBar));
}

}  // namespace
