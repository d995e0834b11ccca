// Splitters: child rectangles forward, reversed and one above the other;
// a drag's limits; the inverted line that moves without live mode (the
// children follow only at the release, and the line drawn twice leaves the
// screen as it was); live dragging; the orientation in the settings.
#include <gtest/gtest.h>

#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_splitter.h"

namespace {

using WidgetKit::Box;

struct Rect {
    int32_t x, y, w, h;
    friend bool operator==(const Rect&, const Rect&) = default;
};
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}
Rect RectOf(FXWindow* w) {
    return Rect{w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

constexpr uint32_t kId = 31;

class Splitters : public WidgetKit::Stage {
protected:
    // Three boxes given the sizes (0: never sized) in a splitter 300 x 100.
    FXSplitter* make(uint32_t options, std::vector<int32_t> sizes, uint32_t firstHints = 0) {
        auto* s = keep(new FXSplitter(root_, &target_, kId, options));
        bool first = true;
        for (int32_t size : sizes) {
            Box* b = new Box(s, 30, 20, first ? firstHints : 0);
            first = false;
            if (size) {
                if (options & SPLIT_VERTICAL)
                    b->setHeight(size);
                else
                    b->setWidth(size);
            }
            boxes_.push_back(b);
        }
        place(s, 0, 0, 300, 100);
        return s;
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == type && m.id == kId;
        return n;
    }
    AppKit::Recorder target_;
    std::vector<Box*> boxes_;
};

TEST_F(Splitters, ChildRectangles) {
    struct Case {
        const char* name;
        uint32_t options;
        std::vector<int32_t> sizes;
        std::vector<Rect> want;
    } cases[] = {
        {"100, 50 and 80 in 300: the last takes 142",
         0,
         {100, 50, 80},
         {{0, 0, 100, 100}, {104, 0, 50, 100}, {158, 0, 142, 100}}},
        {"a child never sized gets its default width",
         0,
         {100, 0, 80},
         {{0, 0, 100, 100}, {104, 0, 30, 100}, {138, 0, 162, 100}}},
        {"reverse: the first fills, the others counted from the right",
         SPLIT_REVERSE,
         {100, 50, 80},
         {{0, 0, 162, 100}, {166, 0, 50, 100}, {220, 0, 80, 100}}},
        {"one above the other",
         SPLIT_VERTICAL,
         {30, 20, 10},
         {{0, 0, 300, 30}, {0, 34, 300, 20}, {0, 58, 300, 42}}},
        {"one above the other, reversed",
         SPLIT_VERTICAL | SPLIT_REVERSE,
         {30, 20, 10},
         {{0, 0, 300, 62}, {0, 66, 300, 20}, {0, 90, 300, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        FXSplitter* s = make(c.options, c.sizes);
        for (size_t i = 0; i < boxes_.size(); ++i) EXPECT_EQ(RectOf(boxes_[i]), c.want[i]) << i;
        drop(s);
    }
}

TEST_F(Splitters, DefaultSizeAndStyleChanges) {
    FXSplitter* s = make(0, {100, 50, 80});
    EXPECT_EQ(s->getDefaultWidth(), 3 * 30 + 2 * 4);
    EXPECT_EQ(s->getDefaultHeight(0), 20);
    s->setSplitterStyle(SPLIT_VERTICAL);
    EXPECT_EQ(s->getSplitterStyle(), SPLIT_VERTICAL);
    EXPECT_EQ(s->getDefaultWidth(), 30);
    EXPECT_EQ(s->getDefaultHeight(0), 3 * 20 + 2 * 4);
    s->layout();
    // Every child went back to its default size in the new direction.
    EXPECT_EQ(RectOf(boxes_[0]), (Rect{0, 0, 300, 20}));
    EXPECT_EQ(RectOf(boxes_[1]), (Rect{0, 24, 300, 20}));
    EXPECT_EQ(s->getDefaultCursor(), app_->getDefaultCursor(4));
    s->setBarSize(6);
    EXPECT_EQ(s->getBarSize(), 6);
}

TEST_F(Splitters, DragLimits) {
    struct Case {
        const char* name;
        uint32_t options, firstHints;
        int32_t pressX, moveX, want;
    } cases[] = {
        {"not left of the dragged child's start", 0, 0, 101, -50, 0},
        {"not within a bar of the far end", 0, 0, 101, 400, 296},
        {"a fixed filling child keeps its default width", 0, HINT_FILL_X | HINT_FIXED_WIDTH, 101, 5,
         30},
        {"the grab offset is kept", 0, 0, 102, 152, 150},
        {"reverse: not within a bar of the start", SPLIT_REVERSE, 0, 163, -50, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        FXSplitter* s = make(c.options | SPLIT_LIVE, {100, 50, 80}, c.firstHints);
        motion(c.pressX, 50);
        press(c.pressX, 50);
        EXPECT_TRUE(s->getFlags() & FXSplitter::kDragging);
        motion(c.moveX, 50);
        EXPECT_EQ(s->getSplitPos(), c.want);
        release(c.moveX, 50);
        EXPECT_FALSE(s->getFlags() & FXSplitter::kDragging);
        drop(s);
    }
}

TEST_F(Splitters, TrackingLineMovesAloneUntilTheRelease) {
    make(0, {100, 50, 80});
    const WidgetKit::Picture before = grab(0, 0, 300, 100);
    motion(101, 50);
    press(101, 50);
    const WidgetKit::Picture pressed = grab(0, 0, 300, 100);
    EXPECT_NE(pressed.pixels, before.pixels) << "the line is shown at the bar";
    // The line covers the bar and nothing else.
    EXPECT_NE(pressed.pixels[50 * 300 + 101], before.pixels[50 * 300 + 101]);
    EXPECT_EQ(pressed.pixels[50 * 300 + 99], before.pixels[50 * 300 + 99]);
    // Released where it was pressed: the line drawn twice, nothing sent.
    release(101, 50);
    EXPECT_EQ(grab(0, 0, 300, 100).pixels, before.pixels);
    EXPECT_EQ(count(MsgChanged) + count(MsgCommand), 0);
    EXPECT_EQ(RectOf(boxes_[0]), (Rect{0, 0, 100, 100}));

    press(101, 50);
    motion(151, 50);
    EXPECT_EQ(RectOf(boxes_[0]), (Rect{0, 0, 100, 100})) << "children wait for the release";
    EXPECT_EQ(count(MsgChanged), 0);
    const WidgetKit::Picture moved = grab(0, 0, 300, 100);
    EXPECT_EQ(moved.pixels[50 * 300 + 101], before.pixels[50 * 300 + 101]) << "old line erased";
    EXPECT_NE(moved.pixels[50 * 300 + 151], before.pixels[50 * 300 + 151]) << "new line drawn";
    release(151, 50);
    EXPECT_EQ(RectOf(boxes_[0]), (Rect{0, 0, 150, 100}));
    EXPECT_EQ(RectOf(boxes_[1]), (Rect{154, 0, 50, 100}));
    EXPECT_EQ(RectOf(boxes_[2]), (Rect{208, 0, 92, 100}));
    EXPECT_EQ(count(MsgChanged), 1);
    EXPECT_EQ(count(MsgCommand), 1);
    // After the repaint no trace of the line is left.
    const WidgetKit::Picture after = grab(0, 0, 300, 100);
    EXPECT_EQ(after.pixels[50 * 300 + 151], after.pixels[50 * 300 + 50]);
}

// Another window takes the grab during a drag: the drag ends where it is,
// the line is erased, nothing is moved or sent.
TEST_F(Splitters, ALostGrabEndsTheDrag) {
    FXSplitter* s = make(0, {100, 50, 80});
    const WidgetKit::Picture before = grab(0, 0, 300, 100);
    motion(101, 50);
    press(101, 50);
    motion(151, 50);
    ASSERT_TRUE(s->getFlags() & FXSplitter::kDragging);
    boxes_[2]->grab();
    EXPECT_FALSE(s->getFlags() & FXSplitter::kDragging);
    EXPECT_EQ(grab(0, 0, 300, 100).pixels, before.pixels) << "no line left behind";
    boxes_[2]->ungrab();
    motion(171, 50);
    release(171, 50);
    EXPECT_EQ(RectOf(boxes_[0]), (Rect{0, 0, 100, 100}));
    EXPECT_EQ(count(MsgChanged) + count(MsgCommand), 0);
    EXPECT_EQ(grab(0, 0, 300, 100).pixels, before.pixels);
}

TEST_F(Splitters, LiveDraggingLaysOutAtEveryMotion) {
    FXSplitter* s = make(SPLIT_LIVE, {100, 50, 80});
    motion(101, 50);
    press(101, 50);
    motion(121, 50);
    EXPECT_EQ(RectOf(boxes_[0]), (Rect{0, 0, 120, 100}));
    EXPECT_EQ(RectOf(boxes_[2]), (Rect{178, 0, 122, 100}));
    EXPECT_EQ(count(MsgChanged), 1);
    EXPECT_EQ(count(MsgCommand), 0);
    release(121, 50);
    EXPECT_EQ(count(MsgCommand), 1);
    // A press off the bars starts nothing.
    press(50, 50);
    EXPECT_FALSE(s->getFlags() & FXSplitter::kDragging);
    release(50, 50);
    EXPECT_EQ(count(MsgCommand), 1);
}

TEST_F(Splitters, OrientationInTheSettingsOnlyWhenChanged) {
    FXRegistry* reg = app_->getRegistry();
    const FXString sec(u"Split");
    for (uint32_t made : {0u, uint32_t(SPLIT_VERTICAL)}) {
        SCOPED_TRACE(made);
        reg->deleteSection(sec);
        auto* s = keep(new FXSplitter(root_, made));
        s->setWindowText(sec);
        s->create();
        ASSERT_TRUE(s->saveSettings());
        EXPECT_EQ(reg->readIntEntry(sec, FXString(u"Vertical"), -1), -1) << "unchanged: not kept";
        // Read back without the key: the orientation stays the made one.
        ASSERT_TRUE(s->loadSettings());
        EXPECT_EQ(s->getSplitterStyle() & SPLIT_VERTICAL, made);
        s->setSplitterStyle(made ^ SPLIT_VERTICAL);
        ASSERT_TRUE(s->saveSettings());
        EXPECT_EQ(reg->readIntEntry(sec, FXString(u"Vertical"), -1), made ? 0 : 1);
        drop(s);
        // A splitter of the same name takes the orientation at its create.
        auto* next = keep(new FXSplitter(root_, made));
        next->setWindowText(sec);
        next->create();
        EXPECT_EQ(next->getSplitterStyle() & SPLIT_VERTICAL, made ^ SPLIT_VERTICAL);
        EXPECT_EQ(next->getDefaultCursor(), app_->getDefaultCursor(made ? 3 : 4));
        EXPECT_EQ(next->getDragCursor(), next->getDefaultCursor());
        drop(next);
    }
}

// The bar size goes through a stream; a hostile one is cut to what a screen
// can show, so that the layout's sums of bars cannot overflow.
TEST_F(Splitters, BarSizeGoesThroughStreamsWithinBounds) {
    struct Case {
        int32_t stored, loaded;
    };
    for (const Case& k : {Case{9, 9}, Case{0x7FFFFFFF, 4096}, Case{-5, 0}}) {
        SCOPED_TRACE(k.stored);
        auto* from = keep(new FXSplitter(root_));
        from->setBarSize(k.stored);
        auto* to = make(0, {100, 50, 0});
        ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), from)));
        EXPECT_EQ(to->getBarSize(), k.loaded);
        to->layout();
        EXPECT_EQ(RectOf(boxes_[1]).x, 100 + k.loaded);
        boxes_.clear();
        drop(to);
        drop(from);
    }
}

}  // namespace
