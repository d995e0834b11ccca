// The pie chart on the stand-in screen: the free colour where no slice is,
// the side wall only along the front half, neighbouring slices of one
// colour told apart by a darker shade, and the size of its overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fox_supp/fxq_pie_chart.h"
#include "q_stage.h"
#include "toolkit/fx_packer.h"

namespace {

// Screen pixels are 0x00BBGGRR.
uint32_t Rgb(FXColor c) {
    return c & 0xFFFFFF;
}

constexpr FXColor kBlue = 0xFFC06020u, kGreen = 0xFF30A030u;

class PieCharts : public QKit::Stage {
protected:
    void build() {
        top_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        chart_ = new FXQPieChart(top_);
        place(top_, 0, 0, 141, 78);
        pump();
    }
    uint32_t at(int32_t x, int32_t y) {
        const WidgetKit::Picture p = grab(chart_);
        return p.pixels[size_t(y * p.width + x)] & 0xFFFFFF;
    }
    // Nearly one colour: the overlay shades every pixel of the disc a little.
    static bool near(uint32_t pixel, FXColor colour, int32_t slack = 40) {
        for (int shift : {0, 8, 16})
            if (std::abs(int32_t((pixel >> shift) & 0xFF) - int32_t((colour >> shift) & 0xFF)) >
                slack)
                return false;
        return true;
    }

    FXVerticalFrame* top_ = nullptr;
    FXQPieChart* chart_ = nullptr;
};

TEST_F(PieCharts, TheOverlayGivesTheSize) {
    build();
    EXPECT_EQ(chart_->getDefaultWidth(), 141);
    EXPECT_EQ(chart_->getDefaultHeight(0), 78);
}

TEST_F(PieCharts, NoSlicesAFreeDiscWithAFreeWall) {
    build();
    // Centre of the disc, the front wall below it, the back above it.
    EXPECT_TRUE(near(at(70, 36), FXQPieChart::kDefaultFree)) << std::hex << at(70, 36);
    EXPECT_TRUE(near(at(70, 58), FXQPieChart::kDefaultFree)) << std::hex << at(70, 58);
    EXPECT_EQ(at(2, 2), Rgb(FXQPieChart::kDefaultBack));
    EXPECT_TRUE(WidgetKit::MatchesReference("pie_chart_empty", grab(chart_)));
}

TEST_F(PieCharts, NeighbouringSlicesOfOneColourAlternateWithADarkerShade) {
    build();
    for (uint32_t key = 0; key < 3; ++key) chart_->setSlice(key, 2560, kBlue);  // 40 degrees each
    chart_->setSlice(9, 0, kGreen);                                             // changes nothing
    EXPECT_EQ(chart_->sliceCount(), 3u);
    pump();
    // Clockwise from 3 o'clock: the slices lie in the lower right quarter
    // of the disc, sampled in their middles (20, 60 and 100 degrees).
    const int32_t cx = 70, cy = 26;
    auto sample = [&](double degrees) {
        const double r = degrees * 3.14159265 / 180;
        return at(int32_t(cx + 40 * std::cos(r)), int32_t(cy + 17 * std::sin(r)));
    };
    const FXColor dark = FXQPieChart::darker(kBlue);
    EXPECT_TRUE(near(sample(20), kBlue, 25)) << std::hex << sample(20);
    EXPECT_TRUE(near(sample(60), dark, 25)) << std::hex << sample(60);
    EXPECT_TRUE(near(sample(100), kBlue, 25)) << std::hex << sample(100);
    EXPECT_NE(sample(20), sample(60));
    EXPECT_TRUE(WidgetKit::MatchesReference("pie_chart_three_of_one_colour", grab(chart_)));
}

TEST_F(PieCharts, SlicesBeyondTheFrontHalfShowNoWallThere) {
    build();
    chart_->setSlice(1, 9000, kBlue);
    chart_->setSlice(2, 9000, kGreen);  // ends at 281 degrees: the back
    pump();
    // Along the front wall (5 pixels below the disc's lower edge): blue on
    // the right, green on the left, nowhere the free colour.
    auto wallAt = [&](int32_t x) {
        const double dx = (x + 0.5 - 70.5) / 60.5;
        return at(x, int32_t(26.5 + 26.5 * std::sqrt(1 - dx * dx)) + 5);
    };
    EXPECT_TRUE(near(wallAt(110), kBlue)) << std::hex << wallAt(110);
    EXPECT_TRUE(near(wallAt(20), kGreen)) << std::hex << wallAt(20);
    for (int32_t x = 14; x <= 126; ++x)
        EXPECT_FALSE(near(wallAt(x), FXQPieChart::kDefaultFree)) << x;
    EXPECT_TRUE(WidgetKit::MatchesReference("pie_chart_past_the_front", grab(chart_)));
    // A slice set again under its key replaces it: the green now ends at
    // 172 degrees, and the back it covered (250 degrees) is free again. The
    // gloss lies over that part of the disc: colours there are far lighter.
    auto discAt = [&](double degrees) {
        const double r = degrees * 3.14159265 / 180;
        return at(int32_t(70 + 40 * std::cos(r)), int32_t(26 + 17 * std::sin(r)));
    };
    EXPECT_TRUE(near(discAt(250), kGreen, 100)) << std::hex << discAt(250);
    chart_->setSlice(2, 2000, kGreen);
    EXPECT_EQ(chart_->sliceCount(), 2u);
    pump();
    EXPECT_TRUE(near(discAt(250), FXQPieChart::kDefaultFree, 100)) << std::hex << discAt(250);
    EXPECT_TRUE(near(discAt(160), kGreen)) << std::hex << discAt(160);
    // An extent of 0 under that key leaves the chart as it is.
    const WidgetKit::Picture before = grab(chart_);
    chart_->setSlice(2, 0, kBlue);
    pump();
    EXPECT_EQ(grab(chart_).pixels, before.pixels);
}

TEST(PieChartColours, DarkerShade) {
    EXPECT_EQ(FXQPieChart::darker(0x80FFFFFFu), 0xFFE5E5E5u);
    EXPECT_EQ(FXQPieChart::darker(0xFF0A0B0Cu), 0xFF09090Au);
}

}  // namespace
