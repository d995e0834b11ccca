// Matrix layouts as tables of child rectangles: filling by columns and by
// rows, hidden children keeping their cells, stretching columns sharing
// the free room, arrow-key focus over the cells, a grid far taller than
// the count and the constructor's clamps and the setter's fatal error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_matrix.h"

namespace {

using WidgetKit::Box;

struct Rect {
    int32_t x, y, w, h;
    friend bool operator==(const Rect&, const Rect&) = default;
};
// GoogleTest finds this operator through the type's namespace and prints both rectangles when a
// comparison fails.
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}
Rect RectOf(FXWindow* w) {
    return Rect{w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

struct Child {
    int32_t w, h;
    uint32_t hints = 0;
    bool hidden = false;
};

// The count means columns with MATRIX_BY_COLUMNS and rows without it. The wanted rectangles run
// parallel to the children by index, so a hidden child needs an entry there too, written {}.
struct MatrixCase {
    const char* name;
    int32_t count;
    uint32_t options;
    int32_t width, height, spacing;
    std::vector<Child> children;
    std::vector<Rect> want;  // every child; hidden ones are not checked
};

class Matrices : public WidgetKit::Stage {};

TEST_F(Matrices, ChildRectangles) {
    // The two hints do different things: the first lets the column grow, the second lets the child
    // fill it. The last case shows this for rows: with HINT_FILL_ROW alone the child stays 10 high
    // in a row of 50.
    const uint32_t col = HINT_FILL_COLUMN | HINT_FILL_X;
    // Before any stretching, a column is as wide as its widest shown child and a row as high as
    // its highest. In the first case the columns are 10 and 20 wide, so the second starts at 10 +
    // 2 = 12; rows of 10 and 15 put the third at 10 + 2 + 15 + 2 = 29. In the last, the second row
    // keeps 10 of the 60 and the first gets 50; centring 20 in a column of 30 that starts at 40
    // gives 45.
    const MatrixCase cases[] = {
        {"a to e in 2 columns: rows of two, e alone in row 2",
         2,
         MATRIX_BY_COLUMNS,
         200,
         200,
         2,
         {{10, 10}, {20, 10}, {10, 15}, {20, 15}, {10, 10}},
         {{0, 0, 10, 10}, {12, 0, 20, 10}, {0, 12, 10, 15}, {12, 12, 20, 15}, {0, 29, 10, 10}}},
        {"a to e in 2 rows: columns of two, e alone in column 2",
         2,
         0,
         200,
         200,
         2,
         {{10, 10}, {20, 10}, {10, 15}, {20, 15}, {10, 10}},
         {{0, 0, 10, 10}, {0, 17, 20, 10}, {22, 0, 10, 15}, {22, 17, 20, 15}, {44, 0, 10, 10}}},
        {"a hidden b keeps its cell: c stays in row 1",
         2,
         MATRIX_BY_COLUMNS,
         200,
         200,
         2,
         {{10, 10}, {20, 10, 0, true}, {10, 15}, {20, 15}},
         {{0, 0, 10, 10}, {}, {0, 12, 10, 15}, {12, 12, 20, 15}}},
        {"a column of hidden children takes no room and no spacing",
         3,
         MATRIX_BY_COLUMNS,
         200,
         200,
         5,
         {{10, 10}, {30, 10, 0, true}, {20, 10}, {10, 10}, {30, 10, 0, true}, {20, 10}},
         {{0, 0, 10, 10}, {}, {15, 0, 20, 10}, {0, 15, 10, 10}, {}, {15, 15, 20, 10}}},
        {"stretching columns of 40 and 80 share 180 pixels as 60 and 120",
         3,
         MATRIX_BY_COLUMNS,
         200,
         50,
         0,
         {{20, 10}, {40, 10, col}, {80, 10, col}},
         {{0, 0, 20, 10}, {20, 0, 60, 10}, {80, 0, 120, 10}}},
        {"a column stretches only when every shown child in it asks",
         2,
         MATRIX_BY_COLUMNS,
         100,
         50,
         0,
         {{20, 10, col}, {30, 10, col}, {20, 10}, {30, 10, col}},
         {{0, 0, 20, 10}, {20, 0, 80, 10}, {0, 10, 20, 10}, {20, 10, 80, 10}}},
        {"centred and right-aligned inside the cell; a row that stretches",
         2,
         MATRIX_BY_COLUMNS,
         100,
         60,
         0,
         {{40, 10, HINT_FILL_ROW},
          {20, 10, HINT_CENTRE_X | HINT_FILL_ROW | HINT_FILL_Y},
          {20, 10, HINT_RIGHT},
          {30, 6, HINT_CENTRE_Y}},
         {{0, 0, 40, 10}, {45, 0, 20, 50}, {20, 50, 20, 10}, {40, 52, 30, 6}}},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* m = keep(
            new FXMatrix(root_, c.count, c.options, 0, 0, 0, 0, 0, 0, 0, 0, c.spacing, c.spacing));
        std::vector<Box*> boxes;
        for (const Child& ch : c.children) {
            boxes.push_back(new Box(m, ch.w, ch.h, ch.hints));
            // Hidden before the matrix is placed, so the layout being checked already leaves it
            // out.
            if (ch.hidden) boxes.back()->hide();
        }
        place(m, 0, 0, c.width, c.height);
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (c.children[i].hidden) continue;
            EXPECT_EQ(RectOf(boxes[i]), c.want[i]) << "child " << i;
        }
        drop(m);
    }
}

TEST_F(Matrices, DefaultSizeFollowsTheWidestAndTallestCells) {
    auto* m = keep(new FXMatrix(root_, 2, MATRIX_BY_COLUMNS, 0, 0, 0, 0, 3, 3, 2, 2, 4, 5));
    new Box(m, 10, 12);
    new Box(m, 30, 8);
    new Box(m, 25, 20);
    // This child is the largest, so it would show in both sums if hidden children counted. It
    // still holds the fourth cell, row 1 and column 1.
    Box* hidden = new Box(m, 100, 100);
    hidden->hide();
    // Columns 25 and 30, rows 12 and 20.
    EXPECT_EQ(m->getDefaultWidth(), 3 + 3 + 25 + 4 + 30);
    EXPECT_EQ(m->getDefaultHeight(200), 2 + 2 + 12 + 5 + 20);
    // Shown children count for the rows reported; all of them for cells.
    EXPECT_EQ(m->getNumRows(), 2);
    EXPECT_EQ(m->getNumColumns(), 2);
    EXPECT_EQ(m->rowOfChild(hidden), 1);
    EXPECT_EQ(m->colOfChild(hidden), 1);
    EXPECT_EQ(m->childAtRowCol(1, 1), hidden);
    EXPECT_EQ(m->childAtRowCol(1, 2), nullptr);
    EXPECT_EQ(m->childAtRowCol(2, 0), nullptr);
    EXPECT_EQ(m->rowOfChild(root_), -1);
    // Without MATRIX_BY_COLUMNS the columns reported count shown children.
    auto* byRows = keep(new FXMatrix(root_, 2, 0));
    for (int32_t i = 0; i < 5; ++i) new Box(byRows, 5, 5);
    byRows->getFirst()->hide();
    byRows->getLast()->hide();
    // Three of the five children are shown, and three over 2 rows make 2 columns; counting all
    // five would make 3.
    EXPECT_EQ(byRows->getNumColumns(), 2);
    EXPECT_EQ(byRows->getNumRows(), 2);
}

TEST_F(Matrices, ArrowKeysMoveTheFocusOverTheCells) {
    // 3 columns: a b c / d e f / g; e is hidden, f takes no focus.
    auto* m = keep(new FXMatrix(root_, 3, MATRIX_BY_COLUMNS));
    std::vector<Box*> b;
    // The last argument decides whether the box takes the focus, which f, index 5, does not.
    for (int32_t i = 0; i < 7; ++i) b.push_back(new Box(m, 10, 10, 0, i != 5));
    b[4]->hide();
    place(m, 0, 0, 100, 100);
    // A move goes on in its direction past children that cannot take the focus until it finds one
    // or leaves the grid. Down is a step of 3 in the list: from a (0) to d (3) to g (6), and from
    // b (1) over e (4) to 7, which does not exist.
    struct Step {
        uint32_t type;
        int32_t from, to;  // -1: the move answers 0 and the focus stays
    } steps[] = {
        {MsgFocusDown, 1, -1},  // e hidden, then h beyond the list
        {MsgFocusDown, 0, 3},   {MsgFocusDown, 3, 6},  {MsgFocusDown, 6, -1},
        {MsgFocusRight, 3, -1},  // e hidden, f takes no focus, then outside
        {MsgFocusRight, 0, 1},  {MsgFocusLeft, 2, 1},  {MsgFocusUp, 6, 3},
        {MsgFocusUp, 0, -1},    {MsgFocusLeft, 0, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "type " << s.type << " from " << s.from);
        b[size_t(s.from)]->setFocus();
        const int32_t r = m->handleMessage(nullptr, FXSEL(s.type, 0), nullptr);
        EXPECT_EQ(r, s.to >= 0 ? 1 : 0);
        EXPECT_EQ(m->getFocus(), b[size_t(s.to >= 0 ? s.to : s.from)]);
    }
    // Without a focus child: down starts at the first, up at the last.
    m->getFocus()->killFocus();
    EXPECT_EQ(m->handleMessage(nullptr, FXSEL(MsgFocusDown, 0), nullptr), 1);
    EXPECT_EQ(m->getFocus(), b[0]);
    m->getFocus()->killFocus();
    EXPECT_EQ(m->handleMessage(nullptr, FXSEL(MsgFocusUp, 0), nullptr), 1);
    EXPECT_EQ(m->getFocus(), b[6]);
}

// 2 columns of 2000 children need 1000 rows: more than the count's limit
// of 512, which the layout's tables once held per direction.
TEST_F(Matrices, TwoThousandChildrenInTwoColumns) {
    auto* m = keep(new FXMatrix(root_, 2, MATRIX_BY_COLUMNS, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    std::vector<Box*> boxes;
    // Even children are 10 wide and fall in column 0, odd ones are 11 wide and fall in column 1,
    // so the width is 21. Child i is in row i / 2: 1999 is in row 999 at y = 2997, and 1024 is in
    // row 512 at y = 1536, the first row past the count's limit.
    for (int32_t i = 0; i < 2000; ++i) boxes.push_back(new Box(m, 10 + i % 2, 3));
    EXPECT_EQ(m->getDefaultHeight(100), 3000);
    EXPECT_EQ(m->getDefaultWidth(), 21);
    m->create();
    m->position(0, 0, 21, 3000);
    m->layout();
    EXPECT_EQ(RectOf(boxes[0]), (Rect{0, 0, 10, 3}));
    EXPECT_EQ(RectOf(boxes[1999]), (Rect{10, 2997, 11, 3}));
    EXPECT_EQ(RectOf(boxes[1024]), (Rect{0, 1536, 10, 3}));
    EXPECT_EQ(m->getNumRows(), 1000);
    // The same with the rows as the count: 1000 columns.
    auto* wide = keep(new FXMatrix(root_, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // Here the children fill each column downwards: child 1999 is in column 999 and row 1, hence x
    // = 999 and y = 2.
    for (int32_t i = 0; i < 2000; ++i) new Box(wide, 1, 2);
    wide->create();
    wide->position(0, 0, 1000, 4);
    wide->layout();
    EXPECT_EQ(RectOf(wide->getLast()), (Rect{999, 2, 1, 2}));
}

TEST_F(Matrices, ConstructorClampsTheCount) {
    struct Case {
        int32_t given, kept;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {512, 512}, {600, 512}};
    for (const Case& c : cases) {
        FXMatrix* m = keep(new FXMatrix(root_, c.given, MATRIX_BY_COLUMNS));
        // The constructor brings the count into 1 to 512 without an error: -5 becomes 1 and 600
        // becomes 512.
        EXPECT_EQ(m->getCellCount(), c.kept) << c.given;
        EXPECT_EQ(m->getNumColumns(), c.kept);
    }
    auto* m = keep(new FXMatrix(root_, 3, MATRIX_BY_COLUMNS));
    m->setNumRows(7);  // counts the columns: nothing changes
    EXPECT_EQ(m->getCellCount(), 3);
    m->setNumColumns(511);
    EXPECT_EQ(m->getCellCount(), 511);
    m->setMatrixStyle(0);
    EXPECT_EQ(m->getMatrixStyle(), 0u);
    // After the style change the count means rows, so setNumRows takes effect where it did nothing
    // before.
    m->setNumRows(4);
    EXPECT_EQ(m->getNumRows(), 4);
}

TEST_F(Matrices, BadCountsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* m = keep(new FXMatrix(root_, 3, 0));
    EXPECT_DEATH(m->setNumRows(512), "FXMatrix::setNumRows: bad number of rows specified\\.");
    EXPECT_DEATH(m->setNumRows(0), "FXMatrix::setNumRows: bad number of rows specified\\.");
    // This matrix counts rows, so a column count would not apply to it, yet -1 still ends the
    // process: the range is checked whatever the style.
    EXPECT_DEATH(m->setNumColumns(-1),
                 "FXMatrix::setNumColumns: bad number of columns specified\\.");
}

}  // namespace
