// Window-less item rectangles in one scrolling window: hit tests through
// nested containers, painting children in order with the background in
// what is left, the repaint of a moved child, clearing many children, and a
// view taller than 16-bit positions reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_container.h"
#include "q_stage.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"

namespace {

// Each case builds a tree of items under a view's root container, lays the stage out, pumps
// events, and then checks the view from outside through hit tests, grabbed pixels, recorded
// repaint requests or neighbour searches. An item's position is relative to its parent, while hit
// tests and pixels use window coordinates, so nesting and scrolling both enter the sums. The
// window must be shown and pumped before its pixels mean anything, and pumped again after a move,
// clear or scroll. Colours keep red in the low byte: 0xFF0000FF is opaque red.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// A leaf that fills itself with its colour and counts its deletions.
class Cell : public FXQTerminal {
public:
    // The counter is borrowed and optional, so one that is passed in must outlive the cell, whose
    // destructor writes to it.
    Cell(FXColor colour, int32_t* deleted = nullptr) : colour_(colour), deleted_(deleted) {}
    ~Cell() override {
        if (deleted_) *deleted_ += 1;
    }
    void paint(FXPaintDevice* device, const FXQRect& area) override {
        // Only the area handed in is filled, so a partial repaint leaves the rest of the cell as
        // it was.
        device->setForeground(colour_);
        device->fillRectangle(area.x, area.y, area.w, area.h);
    }

private:
    FXColor colour_;
    int32_t* deleted_;
};

// A window that records the content rectangles it is asked to repaint.
class Recording : public FXQContainerWindow {
public:
    using FXQContainerWindow::FXQContainerWindow;
    // The request is noted as it arrives and then passed on to the base, without which the moved
    // or cleared places would not be redrawn and the pixel checks after it would fail.
    void repaintContent(int64_t x, int64_t y, int64_t w, int64_t h) override {
        asked.push_back({x, y, w, h});
        FXQContainerWindow::repaintContent(x, y, w, h);
    }
    struct R {
        int64_t x, y, w, h;
        // Lets a whole list of requests be compared in one check, order and count included.
        bool operator==(const R& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    };
    // Requests pile up from construction on, so a test that compares the list clears it just
    // before the step it watches.
    std::vector<R> asked;
};

// A view that paints its own background: stripes 10 pixels high fixed to
// the view, so that an item painted through it continues them.
class Striped : public FXQContainerWindow {
public:
    using FXQContainerWindow::FXQContainerWindow;
    static constexpr FXColor kEven = 0xFF00FF00u, kOdd = 0xFF0000FFu;
    bool paintsBackgrounds() const override { return true; }
    void paintBackgroundArea(FXPaintDevice* device, const FXQRect& area) override {
        // The colour comes from y itself and not from the distance to area.y, so a repaint that
        // starts in mid-stripe still matches its surroundings. Row 45 gives 45 / 10 = 4, even and
        // green; row 55 gives 5, odd and red.
        for (int32_t y = area.y; y < area.y + area.h; ++y) {
            device->setForeground(((y / 10) % 2) ? kOdd : kEven);
            device->fillRectangle(area.x, y, area.w, 1);
        }
    }
};

// A see-through item: the view's background shows through it, framed.
class Glass : public FXQTerminal {
public:
    void paint(FXPaintDevice* device, const FXQRect&) override {
        // The background goes first, as it would otherwise cover the frame.
        paintThroughView(device);
        device->setForeground(0xFF000000u);
        // drawRectangle reaches one pixel beyond the width and height it is given, hence the minus
        // one: an item 100 wide gets its right edge at x = 99, its last column.
        device->drawRectangle(0, 0, w_ - 1, h_ - 1);
    }
};

// Appends before positioning, so the item already has its parent when it gets its rectangle. The
// parent then owns the item, and the returned pointer, which keeps the item's own type, is good
// only until the item or its container is cleared or deleted.
template <class T>
T* Place(FXQContainer& parent, T* item, int32_t x, int32_t y, int32_t w, int32_t h) {
    parent.append(item);
    item->position(x, y, w, h);
    return item;
}

class Containers : public QKit::Stage {
protected:
    // Must run before show() and pixel(), which use view_ unchecked. The packer has no padding and
    // the view is fixed at 0, 0.
    void build(int32_t w = 200, int32_t h = 100) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        view_ = new Recording(top_, kFixed, 0, 0, w, h);
        view_->setBackColor(FXColorRef::makeColor(0xFFFFFFFFu));
    }
    void show() {
        place(top_, 0, 0, view_->getWidth() + 20, view_->getHeight() + 20);
        pump();
    }
    // Takes window coordinates, so a scrolled item is looked up where it now appears. Each call
    // grabs the view afresh, and the mask drops the alpha byte. The bounds check covers the whole
    // index only: an x beyond the width reads from a following row.
    uint32_t pixel(int32_t x, int32_t y) {
        WidgetKit::Picture p = grab(view_);
        return p.pixels.at(size_t(y * p.width + x)) & 0xFFFFFFu;
    }

    FXPacker* top_ = nullptr;
    Recording* view_ = nullptr;
};

TEST_F(Containers, HitTestsFindTheInnermostItem) {
    build();
    auto* group = Place(view_->root(), new FXQContainer, 10, 10, 100, 60);
    // Offsets add up: the inner cell covers 15 to 34 in both directions, so 20, 20 hits it while
    // 12, 12 touches only the group around it.
    auto* inner = Place(*group, new Cell(0xFF0000FFu), 5, 5, 20, 20);
    auto* right = Place(view_->root(), new Cell(0xFF00FF00u), 150, 10, 30, 30);
    show();
    struct Case {
        int32_t x, y;
        FXQTerminal* want;
        const char* why;
    } cases[] = {
        {1, 1, nullptr, "no child"},
        {20, 20, inner, "the nested child"},
        {12, 12, group, "the container outside its children"},
        {160, 20, right, "a top child"},
        {190, 90, nullptr, "past every child"},
    };
    // An empty spot gives null and not the root, although a nested container does answer for its
    // own empty space.
    for (const Case& c : cases) EXPECT_EQ(view_->hitTestAt(c.x, c.y), c.want) << c.why;
}

TEST_F(Containers, ChildrenPaintInOrderAndTheBackgroundTakesWhatIsLeft) {
    build();
    Place(view_->root(), new Cell(0xFF0000FFu), 10, 10, 40, 40);  // red, first: on top
    Place(view_->root(), new Cell(0xFF00FF00u), 30, 30, 40, 40);  // green, under red
    auto* group = Place(view_->root(), new FXQContainer, 100, 10, 80, 80);
    // In the window this cell starts at 110, 20, so 115, 25 falls inside it and 105, 15 on the
    // group's background.
    Place(*group, new Cell(0xFFFF0000u), 10, 10, 20, 20);  // blue, nested
    show();
    struct Case {
        int32_t x, y;
        uint32_t colour;
        const char* why;
    } cases[] = {
        {20, 20, 0x0000FF, "first child"},
        {40, 40, 0x0000FF, "the first child wins the overlap"},
        {60, 60, 0x00FF00, "second child"},
        {115, 25, 0xFF0000, "nested child"},
        {105, 15, 0xFFFFFF, "the nested container's background"},
        {5, 5, 0xFFFFFF, "the root's background"},
        {80, 20, 0xFFFFFF, "between children"},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.colour) << c.why;
    EXPECT_TRUE(WidgetKit::MatchesReference("containers", grab(view_)));
}

TEST_F(Containers, MovingAChildRepaintsItsOldAndNewRectanglesOnly) {
    build();
    auto* group = Place(view_->root(), new FXQContainer, 20, 10, 150, 80);
    auto* cell = Place(*group, new Cell(0xFF0000FFu), 5, 5, 20, 10);
    Place(view_->root(), new Cell(0xFF00FF00u), 0, 0, 10, 10);
    show();
    // The comparison below takes in the entire list, so requests from building and showing must go
    // first.
    view_->asked.clear();
    cell->position(50, 30, 20, 10);
    // The group's offset of 20, 10 turns the old 5, 5 into 25, 15 and the new 50, 30 into 70, 40.
    // Two separate rectangles are expected, old before new, rather than one of 65 by 35 around
    // both. They are checked before pumping, so the move itself has to ask for them.
    EXPECT_EQ(view_->asked, (std::vector<Recording::R>{{25, 15, 20, 10}, {70, 40, 20, 10}}));
    pump();
    EXPECT_EQ(pixel(75, 45), 0x0000FFu);
    EXPECT_EQ(pixel(30, 20), 0xFFFFFFu) << "the old place shows the background again";
}

TEST_F(Containers, ClearingDeletesEveryChildOnce) {
    build();
    int32_t deleted = 0;
    auto* group = Place(view_->root(), new FXQContainer, 0, 0, 200, 100);
    // Twenty columns of 10 pixels and fifty rows of 2 cover the group exactly; the last cell, 999,
    // lands at 190, 98.
    for (int32_t i = 0; i < 1000; ++i)
        Place(*group, new Cell(0xFF0000FFu, &deleted), i % 20 * 10, i / 20 * 2, 10, 2);
    show();
    group->clear();
    // A lower count would mean a child was left alive, a higher one that a destructor ran twice.
    // Deletion has to be finished when clear() returns, as no events run in between.
    EXPECT_EQ(deleted, 1000);
    EXPECT_TRUE(group->children().empty());
    pump();
    EXPECT_EQ(pixel(5, 1), 0xFFFFFFu) << "an empty container paints its background";
    // A child deleted on its own leaves its container.
    auto* lone = Place(*group, new Cell(0xFF0000FFu, &deleted), 0, 0, 5, 5);
    delete lone;
    EXPECT_TRUE(group->children().empty());
}

// Sets up its own view because build() makes a Recording. view_ stays null here, which is why the
// test also brings its own pixel function.
TEST_F(Containers, AnItemPaintsThroughAViewThatPaintsItsOwnBackground) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* view = new Striped(top_, kFixed, 0, 0, 200, 100);
    // The group is far taller than the 100 pixel window, which gives the view something to scroll.
    auto* group = Place(view->root(), new FXQContainer, 20, 6, 160, 600);
    auto* glass = Place(*group, new Glass, 30, 30, 100, 500);
    EXPECT_EQ(glass->query(), 1) << "a plain item answers the query with 1";
    place(top_, 0, 0, 220, 120);
    pump();
    const auto pixel = [&](int32_t x, int32_t y) {
        WidgetKit::Picture p = grab(view);
        return p.pixels.at(size_t(y * p.width + x)) & 0xFFFFFFu;
    };
    // The scrolled cases tell fixed stripes from moving ones. At an offset of -7, window row 45
    // shows content row 52, which would be odd if the stripes moved along; it must stay even. The
    // frame does move: its top is at 6 + 30 = 36, and then at 29.
    const uint32_t even = Striped::kEven & 0xFFFFFFu, odd = Striped::kOdd & 0xFFFFFFu;
    struct Case {
        int32_t scrollY;
        int32_t x, y;
        uint32_t colour;
        const char* why;
    } cases[] = {
        {0, 60, 45, even, "inside the item, stripe 4"},
        {0, 60, 55, odd, "inside the item, stripe 5"},
        {0, 30, 55, odd, "the group's background, stripe 5"},
        {0, 5, 45, even, "the view's own background"},
        {0, 50, 36, 0x000000u, "the item's frame"},
        {-7, 60, 45, even, "scrolled: the stripes stay with the view"},
        {-7, 60, 55, odd, "scrolled: stripe 5"},
        {-7, 50, 29, 0x000000u, "scrolled: the frame moved up"},
        {-7, 30, 55, odd, "scrolled: the group's background"},
    };
    for (const Case& c : cases) {
        view->setPosition(0, c.scrollY);
        pump();
        // Stops if the offset was not taken as given, since the pixels below would then be
        // compared at the wrong place.
        ASSERT_EQ(view->getScrollY(), c.scrollY);
        EXPECT_EQ(pixel(c.x, c.y), c.colour) << c.why;
    }
}

// The last row starts at 2999 * 20 = 59980, which a signed 16-bit position would wrap to -5556.
TEST_F(Containers, TheLastOfThreeThousandRowsIsHitAndPainted) {
    build(200, 100);
    std::vector<Cell*> rows;
    for (int32_t i = 0; i < 3000; ++i)
        rows.push_back(Place(view_->root(), new Cell(i == 2999 ? 0xFF0000FFu : 0xFF00FF00u), 0,
                             i * 20, 180, 20));
    show();
    const int32_t viewH = view_->getViewHeight();
    // Scrolls to the very end, using the height the window reports after layout. With a height of
    // 100 the offset is -59900, so window row 95 is content row 59995, in item 2999, and row 75 is
    // 59975, in item 2998.
    view_->setPosition(0, -(3000 * 20 - viewH));
    pump();
    ASSERT_EQ(view_->getScrollY(), -(3000 * 20 - viewH));
    EXPECT_EQ(view_->hitTestAt(10, viewH - 5), rows[2999]);
    EXPECT_EQ(view_->hitTestAt(10, viewH - 25), rows[2998]);
    EXPECT_EQ(pixel(10, viewH - 5), 0x0000FFu) << "the last row";
    EXPECT_EQ(pixel(10, viewH - 25), 0x00FF00u);
}

}  // namespace

namespace {

// Cells are 20 pixels wide at a step of 25, so the third column starts at x = 50, past the wide
// item's end at 45; going down from there finds nothing. Going up from the wide item, the first
// two columns are equally near, and the left one must win.
TEST_F(Containers, ArrowNavigationFindsTheNearestItem) {
    build(200, 100);
    // A grid of three by three, then a ragged row: one wide item under the
    // first two columns and nothing under the third.
    Cell* g[3][3];
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            g[r][c] = Place(view_->root(), new Cell(0xFF00FF00u), c * 25, r * 25, 20, 20);
    auto* wide = Place(view_->root(), new Cell(0xFF0000FFu), 0, 75, 45, 20);
    show();
    using D = FXQContainerWindow::Direction;
    struct Case {
        FXQTerminal* from;
        D direction;
        FXQTerminal* want;
        const char* why;
    } cases[] = {
        {g[1][1], D::Up, g[0][1], "grid up"},
        {g[1][1], D::Down, g[2][1], "grid down"},
        {g[1][1], D::Left, g[1][0], "grid left"},
        {g[1][1], D::Right, g[1][2], "grid right"},
        {g[0][0], D::Up, nullptr, "nothing above the top row"},
        {g[0][2], D::Right, nullptr, "nothing right of the last column"},
        {g[2][0], D::Down, wide, "the wide item below"},
        {g[2][2], D::Down, nullptr, "a ragged row: the items beside it bound the search"},
        {g[1][2], D::Down, g[2][2], "down the last column"},
        {wide, D::Up, g[2][0], "up from the wide item: the leftmost of equals"},
        {wide, D::Right, nullptr, "nothing beside the wide item"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view_->findNeighbour(c.from, c.direction), c.want) << c.why;
}

}  // namespace
