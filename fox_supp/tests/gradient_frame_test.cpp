// The gradient frame on the stand-in screen: the left edge has the gradient
// colour, the right edge (nearly) the back colour, every channel steps
// evenly between them without going back, a new colour repaints, and with
// the children-inside option its children are drawn in it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fox_supp/fxq_gradient_frame.h"
#include "q_stage.h"
#include "toolkit/fx_packer.h"
#include "toolkit/tests/kit/boxes.h"

namespace {

// Channel of a screen pixel (0x00BBGGRR) or of a colour word.
int32_t Channel(uint32_t pixel, int shift) {
    return int32_t((pixel >> shift) & 0xFF);
}

class GradientFrames : public QKit::Stage {
protected:
    void build(uint32_t options = 0) {
        top_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        frame_ = new FXQGradientFrame(top_, options | HINT_FILL_X | HINT_FILL_Y);
        frame_->setBackColor(FXColorRef::makeColor(0xFFFFFFFFu));
        child_ = new WidgetKit::Box(frame_, 40, 20);
        place(top_, 0, 0, 200, 40);
        pump();
    }
    // The pixels of one row across the frame.
    std::vector<uint32_t> row(int32_t y) {
        const WidgetKit::Picture p = grab(frame_);
        return std::vector<uint32_t>(p.pixels.begin() + y * p.width,
                                     p.pixels.begin() + (y + 1) * p.width);
    }

    FXVerticalFrame* top_ = nullptr;
    FXQGradientFrame* frame_ = nullptr;
    WidgetKit::Box* child_ = nullptr;
};

TEST_F(GradientFrames, RunsFromTheGradientColourToTheBackColour) {
    build();
    ASSERT_EQ(frame_->getWidth(), 200);
    const std::vector<uint32_t> r = row(frame_->getHeight() - 2);
    const FXColor from = FXQGradientFrame::kDefaultGradientColor, to = 0xFFFFFFFFu;
    for (int shift : {0, 8, 16}) {
        SCOPED_TRACE(shift);
        // The first strip is one step past the start, the last the end.
        EXPECT_LE(std::abs(Channel(r.front(), shift) - Channel(from, shift)), 2);
        EXPECT_LE(std::abs(Channel(r.back(), shift) - Channel(to, shift)), 2);
        for (size_t x = 1; x < r.size(); ++x)
            ASSERT_GE(Channel(r[x], shift), Channel(r[x - 1], shift)) << "x " << x;
    }
    // Every column of a strip has one colour: the gradient is horizontal.
    const WidgetKit::Picture p = grab(frame_);
    for (int32_t x = 0; x < p.width; x += 37)
        EXPECT_EQ(p.pixels[size_t(x)], p.pixels[size_t((p.height - 1) * p.width + x)]) << x;
}

TEST_F(GradientFrames, ANewColourRepaints) {
    build();
    frame_->setGradientColor(0xFF000000u);
    pump();
    const std::vector<uint32_t> r = row(frame_->getHeight() - 2);
    for (int shift : {0, 8, 16}) EXPECT_LE(Channel(r.front(), shift), 2) << shift;
    EXPECT_EQ(frame_->getGradientColor(), 0xFF000000u);
}

TEST_F(GradientFrames, ChildrenInsideAreDrawnWithoutWindowsOfTheirOwn) {
    build();
    EXPECT_FALSE(child_->isWindowless());
    drop(top_);
    build(GRADIENTFRAME_CHILDREN_INSIDE);
    EXPECT_TRUE(child_->isWindowless());
}

TEST_F(GradientFrames, Picture) {
    build();
    EXPECT_TRUE(WidgetKit::MatchesReference("gradient_frame", grab(top_)));
}

}  // namespace
