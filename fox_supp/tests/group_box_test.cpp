// The collapsible group box, clicked through the mouse on the driven clock:
// collapse and expand end at the full height with the children told to
// hold (0) and go on (1), a body without height changes at once, the
// state kept in the settings file, the box following its children's
// visibility, and its pictures (plain, pointer over, pressed, collapsed).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_icon_animation.h"
#include "processor/platform.h"
#include "q_stage.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"
#include "toolkit/tests/kit/boxes.h"

namespace {

// A child that records the hold messages the box sends it.
class HoldBox : public WidgetKit::Box {
    FXDECLARE(HoldBox)
public:
    HoldBox(FXWindow* parent, std::vector<intptr_t>* log) : Box(parent, 120, 40), log_(log) {}
    // Taken before the window's own handling of the hold.
    int32_t onHold(FXObject*, FXSelector, void* data) {
        // The value travels in the pointer itself, so the cast back yields the number 0 or 1 and
        // nothing is dereferenced.
        log_->push_back(intptr_t(data));
        // In FOX a handler returning 1 marks the message as handled.
        return 1;
    }

private:
    // Not owned: both boxes append to the fixture's one list, so it shows the order of the
    // messages but not which child got them.
    std::vector<intptr_t>* log_;
};
// Pairs the message type and the id with the handler; FOX searches this table before that of the
// base class.
const FXMapEntry kHoldBoxMap[] = {
    FXMAPFUNC(MsgCommand, FXQIconAnimation::HoldAnimation, HoldBox, onHold),
};
// The last argument is the number of entries in the map and must grow with it. The abstract form
// fits because HoldBox has no default constructor.
FXIMPLEMENT_ABSTRACT(HoldBox, WidgetKit::Box, kHoldBoxMap, 1)

class GroupBoxes : public QKit::Stage {
protected:
    // Builds one box in a frame at 0, 0. With a name, the two window texts together give the
    // settings section, "Tasks" and "Disk" making "Tasks.Disk".
    void build(bool withBody, uint32_t options = 0, const char16_t* name = nullptr) {
        top_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        if (name) top_->setWindowText(FXString(u"Tasks"));
        // Without a body the padding is 0 as well, so the box is exactly as high as its header.
        box_ =
            new FXQGroupBox(top_, FXString(u"Disk tasks"), options | HINT_FILL_X, 0, 0, 0, 0,
                            withBody ? 4 : 0, withBody ? 4 : 0, withBody ? 4 : 0, withBody ? 4 : 0);
        if (name) box_->setWindowText(FXString(name));
        if (withBody) {
            a_ = new HoldBox(box_, &holds_);
            b_ = new HoldBox(box_, &holds_);
        }
        place(top_, 0, 0, 220, 160);
        pump();
    }
    // Runs the animation on the driven clock until it ends.
    void runAnimation() {
        // At most 200 steps of 10 are taken, so an animation that does not end fails the checks
        // after it instead of hanging the test.
        for (int i = 0; i < 200 && box_->isAnimating(); ++i) {
            clock_.advance(10);
            pump();
        }
    }
    // The point 60, 10 lies in the header, as the frame stands at 0, 0. The animation is merely
    // started here; the caller has to run it.
    void clickHeader() {
        motion(60, 10);
        press(60, 10);
        release(60, 10);
        pump();
    }

    AppKit::DrivenClock clock_;
    FXVerticalFrame* top_ = nullptr;
    FXQGroupBox* box_ = nullptr;
    HoldBox *a_ = nullptr, *b_ = nullptr;
    std::vector<intptr_t> holds_;
};

TEST_F(GroupBoxes, CollapseAndExpandEndAtTheFullHeight) {
    build(true);
    // Header plus 92: padding 4, child 40, spacing 4, child 40, padding 4.
    const int32_t full = box_->getHeight();
    EXPECT_EQ(full, FXQGroupBox::kHeaderHeight + 4 + 40 + 4 + 40 + 4);
    clickHeader();
    EXPECT_TRUE(box_->isAnimating());
    // One jump of 250 has to land strictly between the two end heights, so neither an instant
    // change nor a stuck one passes.
    clock_.advance(250);
    pump();
    EXPECT_GT(box_->getHeight(), FXQGroupBox::kHeaderHeight);
    EXPECT_LT(box_->getHeight(), full) << "half way";
    runAnimation();
    EXPECT_FALSE(box_->isAnimating());
    EXPECT_FALSE(box_->isExpanded());
    EXPECT_EQ(box_->getHeight(), FXQGroupBox::kHeaderHeight);
    EXPECT_EQ(holds_, (std::vector<intptr_t>{0, 0}));

    clickHeader();
    EXPECT_TRUE(box_->isAnimating());
    runAnimation();
    EXPECT_TRUE(box_->isExpanded());
    EXPECT_EQ(box_->getHeight(), full);
    // The list is not cleared between the two runs, so the zeros of the collapse stay ahead of the
    // ones of the expansion.
    EXPECT_EQ(holds_, (std::vector<intptr_t>{0, 0, 1, 1}));
}

TEST_F(GroupBoxes, APressIsIgnoredWhileAnimating) {
    build(true);
    clickHeader();
    ASSERT_TRUE(box_->isAnimating());
    // The clock has not moved since the first click. Had this one counted, the box would end
    // expanded again.
    clickHeader();
    runAnimation();
    EXPECT_FALSE(box_->isExpanded()) << "the second click came during the animation";
}

// With the header as its whole height there is no distance to animate, so the state flips within
// the click, without the clock being advanced.
TEST_F(GroupBoxes, AnEmptyBodyCollapsesAtOnce) {
    build(false);
    EXPECT_EQ(box_->getHeight(), FXQGroupBox::kHeaderHeight);
    clickHeader();
    EXPECT_FALSE(box_->isAnimating());
    EXPECT_FALSE(box_->isExpanded());
    clickHeader();
    EXPECT_FALSE(box_->isAnimating());
    EXPECT_TRUE(box_->isExpanded());
}

TEST_F(GroupBoxes, AReleaseOutsideTheHeaderDoesNotToggle) {
    build(true);
    motion(60, 10);
    press(60, 10);
    // At y 60 the pointer is over the body, below the header. The pressed flag must go as well, or
    // the header would stay drawn as held down.
    motion(60, 60);
    release(60, 60);
    pump();
    EXPECT_TRUE(box_->isExpanded());
    EXPECT_FALSE(box_->getState() & FXQGroupBox::kPressed);
}

TEST_F(GroupBoxes, TheStateInTheSettingsFileRestoresACollapsedBox) {
    // The settings file beside the program, seen through the platform root.
    TestSupport::TempDir root;
    mkdir(root.File("proc").c_str(), 0755);
    mkdir(root.File("proc/self").c_str(), 0755);
    // The link stands in for the running program's path, which leads to prog.ini beside it. A
    // symlink needs no existing target, so prog.bin is not created.
    ASSERT_EQ(symlink(root.File("prog.bin").c_str(), root.File("proc/self/exe").c_str()), 0);
    Platform::SetRoot(root.Path());
    {
        // The inner block closes the stream, so the text is on disk before the registry reads it.
        std::ofstream out(root.File("prog.ini"), std::ios::binary | std::ios::trunc);
        out << "[Tasks.Disk]\nGroupState=8\n";
    }
    FXRegistry* reg = app_->getRegistry();
    const bool read = reg->read();
    // Reset before the result is checked, so a failed read does not leave the root changed for
    // later tests.
    Platform::SetRoot("");
    ASSERT_TRUE(read);
    // Built after the read, so the stored state is there for the box to take up. The children are
    // told to hold although nothing was clicked.
    build(true, 0, u"Disk");
    EXPECT_FALSE(box_->isExpanded());
    EXPECT_EQ(box_->getHeight(), FXQGroupBox::kHeaderHeight);
    EXPECT_EQ(holds_, (std::vector<intptr_t>{0, 0}));

    clickHeader();
    runAnimation();
    ASSERT_TRUE(box_->saveSettings());
    // The default of -1 tells a missing entry from a stored 0, the value of an expanded box; the 8
    // in the file meant collapsed.
    EXPECT_EQ(
        app_->getRegistry()->readIntEntry(FXString(u"Tasks.Disk"), FXString(u"GroupState"), -1), 0);
}

TEST_F(GroupBoxes, ABoxFollowingItsChildrenHidesWhenAllAreHidden) {
    build(true, GROUPBOX_FOLLOW_CHILDREN);
    a_->hide();
    // The refresh and the pump give the box a chance to look at its children again before its own
    // visibility is checked.
    app_->refresh();
    pump();
    EXPECT_TRUE(box_->shown());
    b_->hide();
    app_->refresh();
    pump();
    EXPECT_FALSE(box_->shown());
    // One visible child is enough to bring the box back; the other is still hidden.
    a_->show();
    app_->refresh();
    pump();
    EXPECT_TRUE(box_->shown());
}

TEST_F(GroupBoxes, Pictures) {
    build(true);
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box", grab(top_)));
    motion(60, 10);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_pointer_over", grab(top_)));
    press(60, 10);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_pressed", grab(top_)));
    release(60, 10);
    pump();
    runAnimation();
    // Moves the pointer below the collapsed box but still inside the frame, so the picture does
    // not show the pointer-over look.
    motion(60, 100);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_collapsed", grab(top_)));
}

}  // namespace

namespace {

class SkinnedGroupBoxes : public GroupBoxes {
protected:
    // GoogleTest constructs the fixture before it calls SetUp(), so the flag is in place when the
    // stage is set up.
    SkinnedGroupBoxes() { skinned_ = true; }
};

TEST_F(SkinnedGroupBoxes, Pictures) {
    build(true);
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_skinned", grab(top_)));
    motion(60, 10);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_pointer_over_skinned", grab(top_)));
    press(60, 10);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_pressed_skinned", grab(top_)));
    release(60, 10);
    pump();
    runAnimation();
    motion(60, 100);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("group_box_collapsed_skinned", grab(top_)));
}

}  // namespace
