// Packers, horizontal and vertical frames, group boxes and frames as tables
// of child rectangles; the focus moving through nested composites by Tab,
// Shift+Tab and the arrows; Return reaching the default button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_separator.h"
#include "toolkit/fx_stream.h"

namespace {

using WidgetKit::Box;

// Gives composites children of known sizes and compares the rectangles, default sizes, saved bytes
// or pixels that come out; the later tests send keys and look at the focus window or at recorded
// messages. A Box asks for the width and height it is made with, so expected values can be worked
// out by hand. Child rectangles are read after place, which creates, shows and lays out the tree.
// The focus tests first set a focus window, from which the posted keys then start. Composites go
// to keep and delete their own children.
struct Rect {
    int32_t x, y, w, h;
    friend bool operator==(const Rect&, const Rect&) = default;
};
// GoogleTest finds this by argument-dependent lookup, so it stands in the namespace of Rect.
// Without it a failed comparison would print raw bytes instead of the numbers.
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}
// Reads what the last layout left in the window, so it is called after place.
Rect RectOf(FXWindow* w) {
    return Rect{w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

// The size is what the child asks for, not what it gets; the hints decide how far the layout
// departs from it.
struct Child {
    int32_t w, h;
    uint32_t hints;
    bool hidden = false;
};

// Picks the class that MakeLayout creates.
enum class Kind { Packer, Horizontal, Vertical };

// One row of the table. padding goes to all four sides and spacing to both directions. want skips
// hidden children, so it can be shorter than children.
struct LayoutCase {
    const char* name;
    Kind kind;
    uint32_t options;
    int32_t width, height, padding, spacing;
    std::vector<Child> children;
    std::vector<Rect> want;  // shown children, in list order
};

class Layouts : public WidgetKit::Stage {};

// Returns a new window that the caller has to pass to keep. The four zeros after the options are
// place and size, which place sets later.
FXPacker* MakeLayout(FXWindow* root, Kind kind, uint32_t options, int32_t pad, int32_t spacing) {
    switch (kind) {
        case Kind::Horizontal:
            return new FXHorizontalFrame(root, options, 0, 0, 0, 0, pad, pad, pad, pad, spacing,
                                         spacing);
        case Kind::Vertical:
            return new FXVerticalFrame(root, options, 0, 0, 0, 0, pad, pad, pad, pad, spacing,
                                       spacing);
        // Stands for Kind::Packer and also gives the function a return on every path.
        default:
            return new FXPacker(root, options, 0, 0, 0, 0, pad, pad, pad, pad, spacing, spacing);
    }
}

// In a packer each child cuts a strip off the remaining cavity. With padding 2 and spacing 3, a
// top child 10 high ends at 12, so the left children start at y = 2 + 10 + 3 = 15, and the second
// of them at x = 2 + 20 + 3 = 25. Bottom children count from the far edge: 100 - 10 = 90, then 90
// - 5 - 20 = 65. A child centred both ways uses up no cavity, so the next one still starts at the
// top.
TEST_F(Layouts, ChildRectangles) {
    const uint32_t top = HINT_SIDE_TOP, left = HINT_SIDE_LEFT;
    // In frames, filling children share the space in proportion to the size they ask for: 50 and
    // 100 in a row of 300 get 100 and 200. Rounding leftovers reach the last child, so 100 among
    // three equals is 33, 33 and 34. A centred child takes part in the sharing but keeps its size:
    // in a share of 50, a width of 20 starts at 15. In the column, 100 - 20 - 20 = 60 is left for
    // the fillers, split 10 to 30 into 15 and 45.
    const LayoutCase cases[] = {
        {"top side stacking with spacing",
         Kind::Packer,
         0,
         100,
         100,
         0,
         5,
         {{30, 10, top}, {40, 20, top}, {20, 5, top}},
         {{0, 0, 30, 10}, {0, 15, 40, 20}, {0, 40, 20, 5}}},
        {"far side from the bottom up",
         Kind::Packer,
         0,
         100,
         100,
         0,
         5,
         {{30, 10, HINT_SIDE_BOTTOM}, {40, 20, HINT_SIDE_BOTTOM}},
         {{0, 90, 30, 10}, {0, 65, 40, 20}}},
        {"left child after a top child",
         Kind::Packer,
         0,
         100,
         100,
         2,
         3,
         {{30, 10, top}, {20, 20, left}, {20, 20, left}},
         {{2, 2, 30, 10}, {2, 15, 20, 20}, {25, 15, 20, 20}}},
        {"centred child in the cavity; the next one takes the top",
         Kind::Packer,
         0,
         100,
         100,
         0,
         0,
         {{20, 20, top | HINT_CENTRE_Y | HINT_CENTRE_X}, {30, 10, top}},
         {{40, 40, 20, 20}, {0, 0, 30, 10}}},
        {"filling and right-aligned in a packer",
         Kind::Packer,
         BORDER_SUNKEN,
         100,
         60,
         0,
         0,
         {{30, 10, top | HINT_FILL_X}, {30, 10, top | HINT_RIGHT}, {10, 10, left | HINT_FILL_Y}},
         {{1, 1, 98, 10}, {69, 11, 30, 10}, {1, 21, 10, 38}}},
        {"100 and 200 of 300",
         Kind::Horizontal,
         0,
         300,
         20,
         0,
         0,
         {{50, 10, HINT_FILL_X}, {100, 10, HINT_FILL_X}},
         {{0, 0, 100, 10}, {100, 0, 200, 10}}},
        {"33, 33 and 34",
         Kind::Horizontal,
         0,
         100,
         20,
         0,
         0,
         {{10, 10, HINT_FILL_X}, {10, 10, HINT_FILL_X}, {10, 10, HINT_FILL_X}},
         {{0, 0, 33, 10}, {33, 0, 33, 10}, {66, 0, 34, 10}}},
        {"centred in its share; the next after the share",
         Kind::Horizontal,
         0,
         100,
         20,
         0,
         0,
         {{20, 10, HINT_CENTRE_X}, {20, 10, HINT_FILL_X}},
         {{15, 0, 20, 10}, {50, 0, 50, 10}}},
        {"right-packed order",
         Kind::Horizontal,
         0,
         100,
         20,
         0,
         4,
         {{20, 10, HINT_RIGHT}, {30, 10, HINT_RIGHT}, {10, 10, 0}},
         {{80, 0, 20, 10}, {46, 0, 30, 10}, {0, 0, 10, 10}}},
        {"row heights: filling, bottom, centred",
         Kind::Horizontal,
         0,
         100,
         40,
         0,
         0,
         {{10, 10, HINT_FILL_Y}, {10, 10, HINT_BOTTOM}, {10, 10, HINT_CENTRE_Y}},
         {{0, 0, 10, 40}, {10, 30, 10, 10}, {20, 15, 10, 10}}},
        {"hidden child left out of the row",
         Kind::Horizontal,
         0,
         100,
         20,
         0,
         0,
         {{10, 10, HINT_FILL_X}, {40, 10, HINT_FILL_X, true}, {10, 10, HINT_FILL_X}},
         {{0, 0, 50, 10}, {50, 0, 50, 10}}},
        {"column: filling shares, right and centred",
         Kind::Vertical,
         0,
         40,
         100,
         0,
         0,
         {{10, 10, HINT_FILL_Y},
          {10, 30, HINT_FILL_Y},
          {10, 20, HINT_RIGHT},
          {10, 20, HINT_CENTRE_X}},
         {{0, 0, 10, 15}, {0, 15, 10, 45}, {30, 60, 10, 20}, {15, 80, 10, 20}}},
        {"same width and height",
         Kind::Vertical,
         PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT,
         60,
         100,
         0,
         0,
         {{10, 10, 0}, {30, 20, 0}},
         {{0, 0, 30, 20}, {0, 20, 30, 20}}},
    };
    for (const LayoutCase& k : cases) {
        SCOPED_TRACE(k.name);
        FXPacker* p = keep(MakeLayout(root_, k.kind, k.options, k.padding, k.spacing));
        std::vector<FXWindow*> shown;
        for (const Child& c : k.children) {
            // Hidden boxes are still children of the layout; they are merely left out of the list
            // to be compared.
            auto* b = new Box(p, c.w, c.h, c.hints);
            if (c.hidden)
                b->hide();
            else
                shown.push_back(b);
        }
        place(p, 0, 0, k.width, k.height);
        // Stops the test here because the loop below uses the index of shown for want as well.
        ASSERT_EQ(shown.size(), k.want.size());
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(RectOf(shown[i]), k.want[i]) << i;
    }
}

TEST_F(Layouts, DefaultAndMinimumSizes) {
    // Top-side stacking: the sum of heights with spacings, the widest child.
    FXPacker* p = keep(new FXPacker(root_, BORDER_THICK_SUNKEN, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6));
    new Box(p, 30, 10);
    auto* wide = new Box(p, 40, 20);
    new Box(p, 20, 5);
    // Stacked children do not stand side by side, so the widest one counts and the horizontal
    // spacing of 5 does not.
    EXPECT_EQ(p->getDefaultWidth(), 1 + 2 + 4 + 40);
    // 35 is 10 + 20 + 5, and three children have two gaps of 6.
    EXPECT_EQ(p->getDefaultHeight(100), 3 + 4 + 4 + 35 + 2 * 6);
    wide->setMinimumWidth(25);
    // With the wide box able to shrink to 25, the box of 30 becomes the one that decides.
    EXPECT_EQ(p->getMinimumWidth(), 1 + 2 + 4 + 30);
    // A child without width demand adds nothing; it is still laid out.
    FXHorizontalFrame* h = keep(new FXHorizontalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0));
    new Box(h, 30, 10);
    auto* quiet = new Box(h, 50, 12, HINT_NO_WIDTH_DEMAND);
    // The quiet box adds no width, but the gap of 3 before it still counts.
    EXPECT_EQ(h->getDefaultWidth(), 30 + 0 + 3);
    // Only the width demand is dropped: the quiet box is the taller one and sets the height.
    EXPECT_EQ(h->getDefaultHeight(100), 12);
    place(h, 0, 0, 100, 20);
    EXPECT_EQ(quiet->getWidth(), 50);
    // Heights 0: a vertical frame asked at width 1, a row with no shown child.
    FXVerticalFrame* v = keep(new FXVerticalFrame(root_));
    new Box(v, 10, 10);
    EXPECT_EQ(v->getDefaultHeight(1), 0);
    EXPECT_GT(v->getDefaultHeight(20), 0);
    FXHorizontalFrame* empty = keep(new FXHorizontalFrame(root_, 0, 0, 0, 0, 0, 5, 5, 5, 5));
    (new Box(empty, 10, 10))->hide();
    // The paddings of 5 are not added either when no child is shown.
    EXPECT_EQ(empty->getDefaultHeight(100), 0);
}

TEST_F(Layouts, HiddenChildrenCountForTheLargestWidthOnly) {
    FXPacker* p = keep(new FXPacker(root_));
    new Box(p, 20, 10);
    (new Box(p, 70, 90))->hide();
    // The hidden box is 70 x 90: its width counts although it is hidden, but its height does not.
    EXPECT_EQ(p->largestChildWidth(), 70);
    EXPECT_EQ(p->largestChildHeight(100), 10);
}

TEST_F(Layouts, FramesWithFixedCentredAndFillingChildren) {
    FXVerticalFrame* v =
        keep(new FXVerticalFrame(root_, BORDER_RAISED, 0, 0, 0, 0, 2, 2, 2, 2, 0, 0));
    // The four fixed hints make the layout leave the rectangle alone, so it has to be set by
    // position before place runs.
    auto* fixed =
        new Box(v, 10, 10, HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT);
    fixed->position(50, 60, 17, 9);
    auto* centred = new Box(v, 20, 10, HINT_CENTRE_X);
    auto* filling = new Box(v, 20, 10, HINT_FILL_X | HINT_FILL_Y);
    place(v, 0, 0, 100, 100);
    // The fixed child also takes no room in the column: the centred one below starts at the very
    // top of the inner area.
    EXPECT_EQ(RectOf(fixed), (Rect{50, 60, 17, 9}));
    // Border 1 and padding 2 put the inner area at 3 and leave 100 - 6 = 94, so the child starts
    // at 3 + 37 = 40.
    EXPECT_EQ(RectOf(centred), (Rect{3 + (94 - 20) / 2, 3, 20, 10}));
    // Starts below the centred child, at 3 + 10 = 13, and gets the remaining 94 - 10 = 84 of
    // height.
    EXPECT_EQ(RectOf(filling), (Rect{3, 13, 94, 84}));
}

TEST_F(Layouts, FrameBorderWidthFollowsTheStyle) {
    FXFrame* f = keep(new FXFrame(root_, BORDER_THICK_SUNKEN, 0, 0, 0, 0, 1, 2, 3, 4));
    EXPECT_EQ(f->getBorderWidth(), 2);
    // Twice the border of 2 plus the paddings 1 + 2 across, and 3 + 4 down in the next check.
    EXPECT_EQ(f->getDefaultWidth(), 4 + 3);
    EXPECT_EQ(f->getDefaultHeight(0), 4 + 7);
    f->create();
    f->layout();
    // The checks below look for the flag being set again, which proves nothing unless the layout
    // has cleared it first.
    ASSERT_FALSE(f->getFlags() & WINFLAG_DIRTY);
    f->setFrameStyle(BORDER_RAISED);
    EXPECT_EQ(f->getBorderWidth(), 1);
    EXPECT_TRUE(f->getFlags() & WINFLAG_DIRTY) << "a new width asks for layout";
    f->layout();
    // Raised and sunken borders are both 1 wide, so nothing inside the frame has to move.
    f->setFrameStyle(BORDER_SUNKEN);
    EXPECT_FALSE(f->getFlags() & WINFLAG_DIRTY) << "the same width only repaints";
}

TEST_F(Layouts, GroupBoxTitleBand) {
    FXFont* font = app_->getFont(0);
    ASSERT_NE(font, nullptr);
    const int32_t fh = font->getFontHeight();
    FXGroupBox* g = keep(
        new FXGroupBox(root_, FXString(u"Options"), BORDER_GROOVE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* child = new Box(g, 20, 10);
    place(g, 0, 0, 200, 100);
    // The title band lifts the cavity by the font height and 4.
    EXPECT_EQ(RectOf(child), (Rect{2, 2 + fh - 2 + 4, 20, 10}));
    // The layout raises the top padding for the band while it runs. If the raised value stayed,
    // the next layout would start from it.
    EXPECT_EQ(g->getPaddingTop(), 0) << "the padding is restored after the layout";
    EXPECT_EQ(g->getDefaultHeight(200), 4 + 10 + fh + 4);
    // A title wider than the children decides the width.
    const int32_t t = FXFont::getStringWidth(font, FXString(u"Options"));
    // The title asks for 16 more than its own width, the child for its 20 plus the border on both
    // sides.
    EXPECT_EQ(g->getDefaultWidth(), std::max(4 + 20, t + 16));
    // A thin style gets a two-pixel band.
    FXGroupBox* line = keep(new FXGroupBox(root_, FXString(), BORDER_LINE));
    EXPECT_EQ(line->getBorderWidth(), 2);
}

TEST_F(Layouts, GroupBoxSaveWritesTheFontReferenceBeforeTheColour) {
    FXGroupBox* g = keep(new FXGroupBox(root_, FXString(u"Title"), BORDER_GROOVE));
    g->setTextColour(0xFF123456u);
    FXMemoryStream out(app_.get());
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    g->save(out);
    // Taken before the buffer is handed over. The buffer may be larger than what was written, so
    // this count, not size, limits the copy.
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // The buffer now belongs to the test, which copies the bytes and releases it with free.
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    free(data);
    // ... title, the font as an object of its class, then the colour word;
    // load reads the same items in the same order.
    const std::string text(bytes.begin(), bytes.end());
    // The stream holds the class name as readable text, so a plain search finds where the font
    // object starts.
    const size_t font = text.find("FXFontDevice");
    ASSERT_NE(font, std::string::npos);
    // Guards the subtraction of 4 from an unsigned size, which would wrap round on a shorter
    // stream.
    ASSERT_GE(bytes.size(), 4u);
    const uint8_t* tail = bytes.data() + bytes.size() - 4;
    // The colour is the last item and is put together from the lowest byte up: 56 34 12 FF gives
    // 0xFF123456.
    EXPECT_EQ(uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 |
                  uint32_t(tail[3]) << 24,
              0xFF123456u);
    EXPECT_LT(font, bytes.size() - 4);
}

// A frame's own part (colours, paddings, border width) goes through a
// stream with every class built on it; a hostile size is cut to what a
// screen can show.
TEST_F(Layouts, FramePartGoesThroughStreams) {
    struct Case {
        const char* name;
        // A plain function pointer, which a lambda without captures converts to. The return type
        // has to match exactly, so the lambdas that make derived classes spell out FXFrame*.
        FXFrame* (*make)(FXWindow* parent);
    };
    const Case cases[] = {
        {"frame", [](FXWindow* p) { return new FXFrame(p, BORDER_SUNKEN); }},
        {"separator", [](FXWindow* p) -> FXFrame* { return new FXHorizontalSeparator(p); }},
        {"label",
         [](FXWindow* p) -> FXFrame* { return new FXLabel(p, FXString(u"Name"), nullptr); }},
    };
    FXPacker* top = keep(new FXPacker(root_));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FXFrame* from = k.make(top);
        from->setFrameStyle(BORDER_THICK_RAISED);
        // Each padding and each colour gets a value of its own, so two items swapped between save
        // and load are noticed.
        from->setPaddingTop(3);
        from->setPaddingBottom(4);
        from->setPaddingLeft(5);
        from->setPaddingRight(6);
        from->setBaseColour(0xFF010203u);
        from->setLightColour(0xFF040506u);
        from->setDarkColour(0xFF070809u);
        from->setEdgeColour(0xFF0A0B0Cu);
        // A fresh object of the same class, so the values checked below come from the stream and
        // not from its own setters.
        FXFrame* to = k.make(top);
        // LoadInto also checks that the stream ends fine at the last byte, so a load that reads
        // more than was saved fails here.
        ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), from)));
        EXPECT_EQ(to->getPaddingTop(), 3);
        EXPECT_EQ(to->getPaddingBottom(), 4);
        EXPECT_EQ(to->getPaddingLeft(), 5);
        EXPECT_EQ(to->getPaddingRight(), 6);
        // The width that belongs to the thick raised style set above on the saved frame.
        EXPECT_EQ(to->getBorderWidth(), 2);
        EXPECT_EQ(to->getBaseColour(), 0xFF010203u);
        EXPECT_EQ(to->getLightColour(), 0xFF040506u);
        EXPECT_EQ(to->getDarkColour(), 0xFF070809u);
        EXPECT_EQ(to->getEdgeColour(), 0xFF0A0B0Cu);
    }
    // A hostile padding: the frame part's first padding word set to the
    // largest value is believed only up to 4096.
    FXFrame* from = new FXFrame(top, 0, 0, 0, 0, 0, 0x11223344, 0, 0, 0);
    from->setPaddingTop(0x7FFFFFFF);
    FXFrame* to = new FXFrame(top);
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), to, WidgetKit::Saved(app_.get(), from)));
    EXPECT_EQ(to->getPaddingTop(), 4096);
    EXPECT_EQ(to->getPaddingLeft(), 4096);
}

// The separators' rule sits in the middle of the inner area: two lines for
// the groove and the ridge (dark then light, light then dark), one in the
// edge colour for the plain line.
TEST_F(Layouts, SeparatorsDrawTheirRuleInTheMiddle) {
    // Four different colours, so a pixel tells which part of the rule, or the background, was
    // drawn there.
    constexpr FXColor kDark = 0xFF101010u, kLight = 0xFFE0E0E0u, kEdge = 0xFF0000C0u;
    constexpr FXColor kBack = 0xFF808080u;
    struct Case {
        const char* name;
        bool vertical;
        uint32_t rule;
        int32_t at;  // the rule's first row (column)
        std::vector<FXColor> lines;
    };
    // The area is 10 across. Two lines start at (10 - 2) / 2 = 4, and a single line at (10 - 1) /
    // 2, which integer division also makes 4.
    const Case cases[] = {
        {"horizontal groove", false, RULE_GROOVE, 4, {kDark, kLight}},
        {"horizontal ridge", false, RULE_RIDGE, 4, {kLight, kDark}},
        {"horizontal line", false, RULE_LINE, 4, {kEdge}},
        {"vertical groove", true, RULE_GROOVE, 4, {kDark, kLight}},
        {"vertical line", true, RULE_LINE, 4, {kEdge}},
    };
    // The screen's pixels have an empty top byte, so the alpha is dropped before comparing.
    auto bgr = [](FXColor c) { return c & 0xFFFFFFu; };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FXPacker* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // The casts are needed because the two separators are different classes, and the
        // conditional operator does not look for a common base by itself.
        FXFrame* s = k.vertical
                         ? static_cast<FXFrame*>(new FXVerticalSeparator(
                               top, k.rule | HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0))
                         : static_cast<FXFrame*>(new FXHorizontalSeparator(
                               top, k.rule | HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0));
        s->setBackColor(FXColorRef::makeColor(kBack));
        s->setDarkColour(kDark);
        s->setLightColour(kLight);
        s->setEdgeColour(kEdge);
        place(top, 0, 0, 10, 10);
        const WidgetKit::Picture pic = grab(0, 0, 10, 10);
        // Along the rule (the middle of the other direction).
        auto at = [&](int32_t across) {
            return k.vertical ? pic.pixels[size_t(5 * 10 + across)]
                              : pic.pixels[size_t(across * 10 + 5)];
        };
        for (int32_t i = 0; i < 10; ++i) {
            // Negative before the rule, which is why the sign is tested before the value is turned
            // into an index.
            const int32_t line = i - k.at;
            const FXColor want =
                line >= 0 && size_t(line) < k.lines.size() ? k.lines[size_t(line)] : kBack;
            EXPECT_EQ(at(i), bgr(want)) << "row or column " << i;
        }
        // The next case is placed on the same spot, so this window is removed first.
        drop(top);
    }
}

// --- focus and keys ---

class Focus : public WidgetKit::Stage {};

TEST_F(Focus, TabAndShiftTabThroughNestedComposites) {
    auto* top = keep(new FXVerticalFrame(root_));
    auto* a = new Box(top, 20, 10, 0, true);
    // A composite between the boxes: Tab has to go down into it from a and come out of it again to
    // reach d.
    auto* inner = new FXHorizontalFrame(top);
    auto* b = new Box(inner, 20, 10, 0, true);
    new Box(inner, 20, 10, 0, false);  // cannot take the focus: passed over
    auto* c = new Box(inner, 20, 10, 0, true);
    auto* d = new Box(top, 20, 10, 0, true);
    place(top, 0, 0, 200, 100);
    a->setFocus();
    const FXWindow* expectForward[] = {b, c, d};
    for (const FXWindow* want : expectForward) {
        key(FXKeys::Tab);
        EXPECT_EQ(app_->getFocusWindow(), want);
    }
    const FXWindow* expectBack[] = {c, b, a};
    for (const FXWindow* want : expectBack) {
        // State 0x1 is Shift, which turns the direction round.
        key(FXKeys::Tab, 0x1);
        EXPECT_EQ(app_->getFocusWindow(), want);
    }
    EXPECT_TRUE(a->hasFocus());
    // A composite does not count as having the focus just because it has passed through its
    // children.
    EXPECT_FALSE(inner->hasFocus());
}

TEST_F(Focus, ArrowsMoveByPosition) {
    auto* row = keep(new FXHorizontalFrame(root_));
    // List order differs from the positions: the arrows follow the x.
    auto* right = new Box(row, 20, 10, HINT_RIGHT, true);
    auto* left = new Box(row, 20, 10, 0, true);
    auto* middle = new Box(row, 20, 10, 0, true);
    place(row, 0, 0, 200, 30);
    // The steps rely on this order on the screen.
    ASSERT_LT(left->getX(), middle->getX());
    ASSERT_LT(middle->getX(), right->getX());
    left->setFocus();
    // The third Right finds nothing further and stays put, so there is no wrapping round. The
    // keypad arrow works like the plain one, and Down in a single row changes nothing.
    struct Step {
        int32_t key;
        FXWindow* want;
    } steps[] = {{FXKeys::Right, middle}, {FXKeys::Right, right}, {FXKeys::Right, right},
                 {FXKeys::Left, middle},  {FXKeys::KpLeft, left}, {FXKeys::Down, left}};
    for (const Step& s : steps) {
        key(s.key);
        EXPECT_EQ(app_->getFocusWindow(), s.want) << std::hex << s.key;
    }
}

TEST_F(Focus, ReturnInAConsumingChildStillPressesTheDefaultButton) {
    AppKit::Recorder target;
    auto* shell = keep(new WidgetKit::ShellFrame(root_));
    auto* editor = new Box(shell, 60, 20, 0, true);
    AppKit::Recorder consumer;
    // An answer of 1 claims a message as handled, which would normally end the key's journey at
    // the editor.
    consumer.answer = 1;  // takes every key it is offered
    editor->setTarget(&consumer);
    auto* ok = new FXButton(shell, FXString(u"OK"), nullptr, &target, 5,
                            BUTTON_CAN_DEFAULT | BORDER_RAISED);
    place(shell, 0, 0, 120, 80);
    editor->setFocus();
    // The button is the default although the editor has the focus; without that, Return would have
    // nothing to press.
    ASSERT_TRUE(ok->isDefault());
    // Counts just the button's command with id 5; other messages the target may record do not
    // disturb the number.
    auto commands = [&] {
        int32_t n = 0;
        for (const AppKit::Received& m : target.received) n += m.type == MsgCommand && m.id == 5;
        return n;
    };
    key(FXKeys::Return);
    EXPECT_EQ(commands(), 1);
    // Shows that the editor's target did receive messages, so the button was not pressed merely
    // because the editor was left out.
    EXPECT_FALSE(consumer.received.empty());
    // A focus window that owns Return keeps it from the default button.
    editor->markButton();
    key(FXKeys::Return);
    // Still one command in total: the second Return added none.
    EXPECT_EQ(commands(), 1);
    // The consumer is on the stack and is gone before TearDown deletes the editor, so the link is
    // cut here.
    editor->setTarget(nullptr);
}

TEST_F(Focus, AcceleratorTableTakesWhatTheFocusLeaves) {
    AppKit::Recorder fired;
    FXAccelTable table;
    auto* top = keep(new FXVerticalFrame(root_));
    top->setAccelTable(&table);
    auto* a = new Box(top, 20, 10, 0, true);
    place(top, 0, 0, 100, 50);
    a->setFocus();
    // State 0x4 is Ctrl, so the entry stands for Ctrl+S.
    const uint32_t ctrlS = FXAccelTable::keyOf('s', 0x4);
    table.addAccel(ctrlS, &fired, FXSEL(MsgCommand, 7), 0);
    // key posts a press and a release, yet one record is expected: the entry has a message for the
    // press and 0 for the release.
    key('s', 0x4 | 0x2);  // Caps Lock does not change the match
    ASSERT_EQ(fired.received.size(), 1u);
    EXPECT_EQ(fired.received[0].id, 7u);
    key('s', 0x4 | 0x1);  // Ctrl+Shift+S is another key
    EXPECT_EQ(fired.received.size(), 1u);
    // top outlives the table on the stack, so it has to let go of it before the test returns.
    top->setAccelTable(nullptr);
}

}  // namespace
