#include "toolkit/fx_matrix.h"

#include <algorithm>
#include <vector>

#include "toolkit/fx_utils.h"

namespace {

const FXMapEntry kMatrixMap[] = {
    FXMAPFUNC(MsgFocusUp, 0, FXMatrix, onFocusUp),
    FXMAPFUNC(MsgFocusDown, 0, FXMatrix, onFocusDown),
    FXMAPFUNC(MsgFocusLeft, 0, FXMatrix, onFocusLeft),
    FXMAPFUNC(MsgFocusRight, 0, FXMatrix, onFocusRight),
};

// Sizes of one direction of the grid during a layout.
struct Line {
    int32_t size = 0;
    int32_t pos = 0;
    bool stretch = true;
};

// Gives every stretchable line of non-zero size its share of the free
// room and sets the positions; answers the end position.
int32_t Distribute(std::vector<Line>& lines, int32_t start, int32_t free, int32_t spacing) {
    int64_t stretchSum = 0;
    int32_t stretchCount = 0, nonEmpty = 0;
    for (const Line& l : lines) {
        if (!l.size) continue;
        ++nonEmpty;
        if (l.stretch) {
            stretchSum += l.size;
            ++stretchCount;
        } else {
            free -= l.size;
        }
    }
    if (nonEmpty > 1) free -= (nonEmpty - 1) * spacing;
    int32_t p = start;
    int64_t error = 0;
    for (Line& l : lines) {
        l.pos = p;
        if (!l.size) continue;
        if (l.stretch) {
            if (stretchSum < 1) {
                l.size = free / stretchCount;
            } else {
                const int64_t share = int64_t(l.size) * free;
                int64_t size = share / stretchSum;
                error += share % stretchSum;
                if (error >= stretchSum) {
                    ++size;
                    error -= stretchSum;
                }
                l.size = int32_t(size);
            }
        }
        p += l.size + spacing;
    }
    return p;
}

}  // namespace

FXIMPLEMENT(FXMatrix, FXPacker, kMatrixMap, sizeof(kMatrixMap) / sizeof(kMatrixMap[0]))

FXMatrix::FXMatrix(FXWindow* parent, int32_t count, uint32_t options, int32_t x, int32_t y,
                   int32_t width, int32_t height, int32_t paddingLeft, int32_t paddingRight,
                   int32_t paddingTop, int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY),
      cellCount_(std::clamp(count, 1, kMaxCells)) {}

FXMatrix::~FXMatrix() = default;

void FXMatrix::setNumRows(int32_t count) {
    if (count < 1 || count >= kMaxCells)
        fxfatalerror("%s::setNumRows: bad number of rows specified.\n", getClassName());
    if (!byColumns()) cellCount_ = count;
}

void FXMatrix::setNumColumns(int32_t count) {
    if (count < 1 || count >= kMaxCells)
        fxfatalerror("%s::setNumColumns: bad number of columns specified.\n", getClassName());
    if (byColumns()) cellCount_ = count;
}

int32_t FXMatrix::getNumRows() const {
    if (!byColumns()) return cellCount_;
    int32_t shown = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) shown += c->shown() ? 1 : 0;
    return (shown + cellCount_ - 1) / cellCount_;
}

int32_t FXMatrix::getNumColumns() const {
    if (byColumns()) return cellCount_;
    int32_t shown = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) shown += c->shown() ? 1 : 0;
    return (shown + cellCount_ - 1) / cellCount_;
}

void FXMatrix::setMatrixStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~MATRIX_BY_COLUMNS) | (style & MATRIX_BY_COLUMNS);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

int32_t FXMatrix::rowOfChild(const FXWindow* child) const {
    const int32_t i = indexOfChild(child);
    if (i < 0) return -1;
    return byColumns() ? i / cellCount_ : i % cellCount_;
}

int32_t FXMatrix::colOfChild(const FXWindow* child) const {
    const int32_t i = indexOfChild(child);
    if (i < 0) return -1;
    return byColumns() ? i % cellCount_ : i / cellCount_;
}

FXWindow* FXMatrix::childAtRowCol(int32_t row, int32_t col) const {
    int64_t index = -1;
    if (byColumns()) {
        if (col >= 0 && col < cellCount_ && row >= 0) index = int64_t(row) * cellCount_ + col;
    } else {
        if (row >= 0 && row < cellCount_ && col >= 0) index = int64_t(col) * cellCount_ + row;
    }
    if (index < 0 || index > INT32_MAX) return nullptr;
    return childAtIndex(int32_t(index));
}

int32_t FXMatrix::getDefaultWidth() {
    const bool same = (options_ & PACKER_SAME_WIDTH) != 0;
    const int32_t uniform = same ? largestChildWidth() : 0;
    const int32_t columns =
        byColumns() ? cellCount_ : (numChildren() + cellCount_ - 1) / cellCount_;
    std::vector<int32_t> width(size_t(std::max(columns, 1)), 0);
    int32_t nonEmpty = 0, total = 0, index = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++index) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        const int32_t w = (hints & HINT_FIXED_WIDTH)       ? c->getWidth()
                          : same                           ? uniform
                          : (hints & HINT_NO_WIDTH_DEMAND) ? 0
                                                           : c->getDefaultWidth();
        int32_t& col = width[size_t(byColumns() ? index % cellCount_ : index / cellCount_)];
        if (w > col) {
            if (col == 0) ++nonEmpty;
            total += w - col;
            col = w;
        }
    }
    if (nonEmpty > 1) total += (nonEmpty - 1) * spacingX_;
    return paddingLeft_ + paddingRight_ + total + 2 * borderWidth_;
}

int32_t FXMatrix::getDefaultHeight(int32_t width) {
    const int32_t innerW = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    const bool same = (options_ & PACKER_SAME_HEIGHT) != 0;
    const int32_t uniform = same ? largestChildHeight(innerW) : 0;
    const int32_t rows = byColumns() ? (numChildren() + cellCount_ - 1) / cellCount_ : cellCount_;
    std::vector<int32_t> height(size_t(std::max(rows, 1)), 0);
    int32_t nonEmpty = 0, total = 0, index = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++index) {
        if (!c->shown()) continue;
        const int32_t h = (c->getLayoutHints() & HINT_FIXED_HEIGHT) ? c->getHeight()
                          : same                                    ? uniform
                                                                    : c->getDefaultHeight(innerW);
        int32_t& row = height[size_t(byColumns() ? index / cellCount_ : index % cellCount_)];
        if (h > row) {
            if (row == 0) ++nonEmpty;
            total += h - row;
            row = h;
        }
    }
    if (nonEmpty > 1) total += (nonEmpty - 1) * spacingY_;
    return paddingTop_ + paddingBottom_ + total + 2 * borderWidth_;
}

void FXMatrix::layout() {
    const int32_t innerW = getWidth() - 2 * borderWidth_ - paddingRight_ - paddingLeft_;
    const int32_t innerH = getHeight() - 2 * borderWidth_ - paddingBottom_ - paddingTop_;
    const bool sameW = (options_ & PACKER_SAME_WIDTH) != 0;
    const bool sameH = (options_ & PACKER_SAME_HEIGHT) != 0;
    const int32_t uniformW = sameW ? largestChildWidth() : 0;
    const int32_t uniformH = sameH ? largestChildHeight(innerW) : 0;
    // The grid from all children: the direction the count does not fix
    // grows with them, so the tables are made to fit.
    const int32_t n = numChildren();
    const int32_t other = std::max((n + cellCount_ - 1) / cellCount_, 1);
    std::vector<Line> cols(size_t(byColumns() ? cellCount_ : other));
    std::vector<Line> rows(size_t(byColumns() ? other : cellCount_));
    auto cellOf = [&](int32_t index, int32_t& r, int32_t& c) {
        r = byColumns() ? index / cellCount_ : index % cellCount_;
        c = byColumns() ? index % cellCount_ : index / cellCount_;
    };
    int32_t index = 0;
    for (FXWindow* ch = getFirst(); ch; ch = ch->getNext(), ++index) {
        if (!ch->shown()) continue;
        const uint32_t hints = ch->getLayoutHints();
        int32_t r = 0, c = 0;
        cellOf(index, r, c);
        const int32_t w = (hints & HINT_FIXED_WIDTH) ? ch->getWidth()
                          : sameW                    ? uniformW
                                                     : std::min(ch->getDefaultWidth(), innerW);
        const int32_t h = (hints & HINT_FIXED_HEIGHT) ? ch->getHeight()
                          : sameH                     ? uniformH
                                                      : ch->getDefaultHeight(w);
        cols[size_t(c)].size = std::max(cols[size_t(c)].size, w);
        rows[size_t(r)].size = std::max(rows[size_t(r)].size, h);
        if (!(hints & HINT_FILL_COLUMN)) cols[size_t(c)].stretch = false;
        if (!(hints & HINT_FILL_ROW)) rows[size_t(r)].stretch = false;
    }
    const int32_t endX = Distribute(cols, borderWidth_ + paddingLeft_, innerW, spacingX_);
    const int32_t endY = Distribute(rows, borderWidth_ + paddingTop_, innerH, spacingY_);
    index = 0;
    for (FXWindow* ch = getFirst(); ch; ch = ch->getNext(), ++index) {
        if (!ch->shown()) continue;
        const uint32_t hints = ch->getLayoutHints();
        int32_t r = 0, c = 0;
        cellOf(index, r, c);
        const int32_t x0 = cols[size_t(c)].pos, y0 = rows[size_t(r)].pos;
        const int32_t nextX = size_t(c) + 1 < cols.size() ? cols[size_t(c) + 1].pos : endX;
        const int32_t nextY = size_t(r) + 1 < rows.size() ? rows[size_t(r) + 1].pos : endY;
        const int32_t cw = nextX - x0 - spacingX_, chh = nextY - y0 - spacingY_;
        const int32_t w = (hints & HINT_FIXED_WIDTH) ? ch->getWidth()
                          : (hints & HINT_FILL_X)    ? cw
                          : sameW                    ? uniformW
                                                     : ch->getDefaultWidth();
        int32_t x = x0;
        if (hints & HINT_CENTRE_X)
            x = x0 + (cw - w) / 2;
        else if (hints & HINT_RIGHT)
            x = x0 + cw - w;
        const int32_t h = (hints & HINT_FIXED_HEIGHT) ? ch->getHeight()
                          : (hints & HINT_FILL_Y)     ? chh
                          : sameH                     ? uniformH
                                                      : ch->getDefaultHeight(w);
        int32_t y = y0;
        if (hints & HINT_CENTRE_Y)
            y = y0 + (chh - h) / 2;
        else if (hints & HINT_BOTTOM)
            y = y0 + chh - h;
        ch->position(x, y, w, h);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXMatrix::moveFocus(FXSelector sel, void* data, int32_t dr, int32_t dc, bool forward) {
    FXWindow* focus = getFocus();
    if (!focus) {
        if (forward) {
            for (FXWindow* c = getFirst(); c; c = c->getNext())
                if (tryFocus(c, sel, data)) return 1;
        } else {
            for (FXWindow* c = getLast(); c; c = c->getPrev())
                if (tryFocus(c, sel, data)) return 1;
        }
        return 0;
    }
    int32_t r = rowOfChild(focus), c = colOfChild(focus);
    for (;;) {
        r += dr;
        c += dc;
        FXWindow* w = childAtRowCol(r, c);
        if (!w) return 0;
        // A hidden child is stepped over; so is one that takes no focus.
        if (tryFocus(w, sel, data)) return 1;
    }
}

int32_t FXMatrix::onFocusUp(FXObject*, FXSelector sel, void* data) {
    return moveFocus(sel, data, -1, 0, false);
}
int32_t FXMatrix::onFocusDown(FXObject*, FXSelector sel, void* data) {
    return moveFocus(sel, data, 1, 0, true);
}
int32_t FXMatrix::onFocusLeft(FXObject*, FXSelector sel, void* data) {
    return moveFocus(sel, data, 0, -1, false);
}
int32_t FXMatrix::onFocusRight(FXObject*, FXSelector sel, void* data) {
    return moveFocus(sel, data, 0, 1, true);
}
