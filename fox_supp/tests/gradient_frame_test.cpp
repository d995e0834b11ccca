// The gradient frame on the stand-in screen: the left edge has the gradient
// colour, the right edge (nearly) the back colour, every channel steps
// evenly between them without going back, a new colour repaints, and with
// the children-inside option its children are drawn in it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fox_supp/fxq_gradient_frame.h"
#include "q_stage.h"
#include "toolkit/fx_label.h"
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

// Children inside that are composites hold children of their own (the
// wizard banner: a row holding a column holding the title views). They are
// drawn in the frame's window too; making them once stopped the program
// ("trying to create window before creating parent window"), a windowless
// parent having no record of its own.
TEST_F(GradientFrames, NestedChildrenInsideAreMadeAndDrawn) {
    top_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    frame_ = new FXQGradientFrame(top_, GRADIENTFRAME_CHILDREN_INSIDE | HINT_FILL_X | HINT_FILL_Y,
                                  0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    frame_->setBackColor(FXColorRef::makeColor(0xFFFFFFFFu));
    auto* row = new FXHorizontalFrame(frame_, 0x400, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* column = new FXVerticalFrame(row, 0x400, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* inner = new FXLabel(column, FXString(u"Title"), nullptr, 0, 0, 0, 0, 0, 4, 4, 4, 4);
    place(top_, 0, 0, 200, 60);
    pump();
    for (FXWindow* w : std::initializer_list<FXWindow*>{row, column, inner}) {
        EXPECT_TRUE(w->isWindowless());
        EXPECT_EQ(w->record(), nullptr);
    }
    // The innermost label is painted into the frame's window at its place,
    // its text over the gradient.
    int32_t x = 0, y = 0;
    inner->screenOrigin(x, y);
    int32_t fx = 0, fy = 0;
    frame_->screenOrigin(fx, fy);
    EXPECT_EQ(x - fx, 4 + 4);
    const WidgetKit::Picture p = grab(inner);
    int32_t dark = 0;
    for (uint32_t pixel : p.pixels)
        if (Channel(pixel, 0) < 0x40 && Channel(pixel, 8) < 0x40 && Channel(pixel, 16) < 0x40)
            ++dark;
    EXPECT_GT(dark, 10);
}

TEST_F(GradientFrames, Picture) {
    build();
    EXPECT_TRUE(WidgetKit::MatchesReference("gradient_frame", grab(top_)));
}

}  // namespace
