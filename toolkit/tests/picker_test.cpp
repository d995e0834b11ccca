// The picker: the first click arms it and sends nothing, its release keeps
// it armed, motion reports screen points (also over other windows), the
// second click anywhere sends one command and disarms; a disabled picker
// ignores presses. Pointer positions reach it through the input queue.
#include <gtest/gtest.h>

#include <vector>

#include "kit/widget_kit.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_picker.h"

namespace {

constexpr uint32_t kId = 91;

struct Point {
    uint32_t type;
    int32_t x, y;
};

class Pickers : public WidgetKit::Stage {
protected:
    void SetUp() override {
        WidgetKit::Stage::SetUp();
        target_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
            if (id == kId && data && (type == MsgChanged || type == MsgCommand)) {
                const auto* p = static_cast<const FXPoint16*>(data);
                heard_.push_back({type, p->x, p->y});
            }
            return 0;
        };
        picker_ = keep(new FXPicker(root_, FXString(u"\tPick color"), nullptr, &target_, kId));
        place(picker_, 20, 20, 40, 24);
        other_ = keep(new FXFrame(root_, BORDER_SUNKEN));
        place(other_, 150, 100, 100, 80);
    }
    AppKit::Recorder target_;
    std::vector<Point> heard_;
    FXPicker* picker_ = nullptr;
    FXFrame* other_ = nullptr;
};

TEST_F(Pickers, ArmReportAndPick) {
    motion(30, 30);
    press(30, 30);
    EXPECT_TRUE(picker_->isArmed());
    EXPECT_EQ(picker_->getState(), FXButton::StateDown);
    release(30, 30);
    EXPECT_TRUE(picker_->isArmed());
    EXPECT_TRUE(heard_.empty());
    // Motion over the other window still goes to the picker, in screen
    // coordinates.
    motion(160, 110);
    motion(200, 150);
    ASSERT_EQ(heard_.size(), 2u);
    EXPECT_EQ(heard_[0].type, uint32_t(MsgChanged));
    EXPECT_EQ(heard_[1].x, 200);
    EXPECT_EQ(heard_[1].y, 150);
    press(210, 160);
    ASSERT_EQ(heard_.size(), 3u);
    EXPECT_EQ(heard_[2].type, uint32_t(MsgCommand));
    EXPECT_EQ(heard_[2].x, 210);
    EXPECT_EQ(heard_[2].y, 160);
    EXPECT_FALSE(picker_->isArmed());
    release(210, 160);
    // Disarmed: motion reports nothing.
    motion(100, 100);
    EXPECT_EQ(heard_.size(), 3u);
    // The tip came from the text after the tab; the caption is empty.
    EXPECT_TRUE(picker_->getText().empty());
}

TEST_F(Pickers, ADisabledPickerIgnoresPresses) {
    picker_->disable();
    press(30, 30);
    release(30, 30);
    EXPECT_FALSE(picker_->isArmed());
    motion(100, 100);
    EXPECT_TRUE(heard_.empty());
}

}  // namespace
