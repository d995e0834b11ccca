/*
 * Draws and drags a block that marks the range from low_ to high_ within total_, with optional
 * handles at its edges and free space around it. The amounts are the real state; place() derives
 * the block's pixels from them and has to run after each change of amounts or size. Hovering picks
 * the zone in mode_, a press fixes the grab offset for that zone, and motion turns pixels back
 * into amounts. The setters keep the block's width within its limits, and the target hears of
 * changes made by dragging, not of those made through the setters.
 */
#include "fox_supp/fxq_follow_box.h"

#include <algorithm>
#include <cstdint>

#include "toolkit/fx_app.h"
#include "toolkit/fx_cursor.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"

namespace {

// The move cursor over the block: a four-way arrow of 21 by 21 (8-bit RGBA
// PNG), its hot spot in the middle.
const uint8_t kMoveCursorPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x15, 0x08, 0x06, 0x00, 0x00, 0x00, 0xa9,
    0x17, 0xa5, 0x96, 0x00, 0x00, 0x00, 0x6a, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xbd, 0x94,
    0x51, 0x0a, 0x40, 0x21, 0x08, 0x04, 0xbd, 0xff, 0xa5, 0x37, 0x0a, 0x8a, 0xea, 0x91, 0x4a,
    0xed, 0xbe, 0x81, 0x7e, 0x27, 0x6d, 0x53, 0xb3, 0x1c, 0x98, 0x0e, 0x85, 0x26, 0xab, 0xb0,
    0xc4, 0x43, 0xd8, 0x79, 0x15, 0x7f, 0x84, 0x0c, 0x31, 0x3c, 0xae, 0xa5, 0x41, 0xfb, 0xb0,
    0x87, 0x94, 0xbd, 0x0a, 0xc3, 0x0b, 0xf6, 0x94, 0x53, 0x52, 0xef, 0x8d, 0x97, 0x36, 0xb7,
    0x0a, 0xbc, 0xf6, 0x8f, 0xe1, 0x21, 0x0a, 0x25, 0xcb, 0x2c, 0x06, 0x93, 0x21, 0x55, 0x54,
    0x2a, 0x79, 0x53, 0x59, 0xfa, 0xb2, 0x7f, 0x2a, 0x9b, 0xa8, 0x7f, 0x66, 0x9f, 0xbd, 0xa5,
    0x24, 0xfb, 0x54, 0xb6, 0xf9, 0xaf, 0x52, 0x2e, 0x95, 0x02, 0x51, 0xcb, 0x47, 0x38, 0xad,
    0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
constexpr int32_t kMoveHotSpot = 10;
// The application's cursor while the block is dragged.
constexpr uint32_t kDragCursor = 7;

// The four integer messages carry pointers to uint64_t, not to int, and the range messages carry
// two of them, minimum then maximum.
const FXMapEntry kFollowMap[] = {
    FXMAPFUNC(MsgMotion, 0, FXQFollowBox, onMotion),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXQFollowBox, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXQFollowBox, onLeftRelease),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXQFollowBox, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXQFollowBox, onCmdGetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntRange, FXQFollowBox, onCmdSetIntRange),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntRange, FXQFollowBox, onCmdGetIntRange),
};

// a - b, or 0 when b is larger.
uint64_t Less(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// a * b / c for 64-bit amounts and pixel counts, exact on 32-bit targets
// too: the 128-bit product in two words, then long division by bits. A
// quotient past 64 bits answers the largest value.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) {
    if (c == 0) return 0;
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    uint64_t lo = (ll & 0xFFFFFFFFu) | (mid << 32);
    uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    // The quotient fits in 64 bits exactly when the high word is below the divisor; this also
    // gives the loop its starting rule r < c.
    if (hi >= c) return UINT64_MAX;
    uint64_t q = 0, r = hi;
    for (int i = 0; i < 64; ++i) {
        // Shifting may push the top bit out of r. The true remainder is then above c in any case,
        // and the wrapping subtraction still leaves the right value.
        const bool carry = r >> 63;
        r = (r << 1) | (lo >> 63);
        lo <<= 1;
        q <<= 1;
        if (carry || r >= c) {
            r -= c;
            q |= 1;
        }
    }
    return q;
}

}  // namespace

FXIMPLEMENT(FXQFollowBox, FXFrame, kFollowMap, sizeof(kFollowMap) / sizeof(kFollowMap[0]))

FXQFollowBox::FXQFollowBox(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                           int32_t x, int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                           int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    setTarget(target);
    setSelector(id);
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    // A handle takes 6 pixels only when its edge may be dragged; with width 0 it drops out of
    // layout, painting and hit testing without special cases.
    leftHandle_ = (options & FOLLOW_LEFT_EDGE) ? 6 : 0;
    rightHandle_ = (options & FOLLOW_RIGHT_EDGE) ? 6 : 0;
    if (FXApp* app = getApp()) {
        font_ = app->getFont0();
        // The box owns this cursor and deletes it in the destructor, while the font is borrowed
        // from the application. The cursor becomes usable only after create().
        moveCursor_ =
            new FXPNGCursor(app, kMoveCursorPng, sizeof kMoveCursorPng, kMoveHotSpot, kMoveHotSpot);
    }
}

FXQFollowBox::~FXQFollowBox() {
    delete moveCursor_;
    moveCursor_ = nullptr;
}

void FXQFollowBox::create() {
    FXFrame::create();
    if (moveCursor_) moveCursor_->create();
}

void FXQFollowBox::destroy() {
    // The cursor is released before the window itself, the reverse of create().
    if (moveCursor_) moveCursor_->destroy();
    FXFrame::destroy();
}

bool FXQFollowBox::setLow(uint64_t v) {
    // high - v must lie within the width limits: v in [high - max, high - min].
    const uint64_t lowest = Less(high_, maxWidth_);
    const uint64_t highest = Less(high_, minWidth_);
    // With high_ 100 and limits 10 to 60, v is held to 40..90. The inner max keeps the bounds in
    // order, since std::clamp must not be given a lower bound above the upper one.
    v = std::clamp(v, lowest, std::max(lowest, highest));
    if (v == low_) return false;
    low_ = v;
    place();
    return true;
}

// The right edge is limited against low_, so it cannot pass the left one: with low_ 20 and limits
// 10 to 60 it stays within 30..80, if the total allows that much.
bool FXQFollowBox::setHigh(uint64_t v) {
    v = std::min(v, total_);
    const uint64_t lowest = low_ + minWidth_;
    const uint64_t highest = low_ + maxWidth_;
    v = std::clamp(v, lowest, std::max(lowest, highest));
    if (v == high_) return false;
    high_ = v;
    place();
    return true;
}

// Only the scale changes: low_ and high_ keep their amounts and their pixels are worked out again.
void FXQFollowBox::setTotal(uint64_t total) {
    total_ = total;
    place();
}

void FXQFollowBox::setWidthLimits(uint64_t minimum, uint64_t maximum) {
    if (minimum == minWidth_ && maximum == maxWidth_) return;
    minWidth_ = minimum;
    maxWidth_ = maximum;
    if (total_ < Less(maximum, minimum)) total_ = maximum - minimum;
    // Setting both edges to their present values applies the new limits. The left edge gives way
    // first: a block 0..100 under limits 10 to 60 becomes 40..100, and setHigh then finds nothing
    // to change.
    setLow(low_);
    setHigh(high_);
}

uint64_t FXQFollowBox::getValue() const {
    return (options_ & (FOLLOW_LEFT_EDGE | FOLLOW_BLOCK)) ? low_ : high_;
}

// A box with the right edge and also the left edge or the block enabled ignores the value,
// although getValue answers low_ there.
void FXQFollowBox::setValue(uint64_t v) {
    const bool left = options_ & (FOLLOW_LEFT_EDGE | FOLLOW_BLOCK);
    const bool right = options_ & FOLLOW_RIGHT_EDGE;
    if (left && !right) {
        if (options_ & FOLLOW_BLOCK)
            moveBlock(v);
        else
            setLow(v);
    } else if (right && !left) {
        setHigh(v);
    }
}

bool FXQFollowBox::moveBlock(uint64_t low) {
    // Both edges move together: moving one edge after the other through
    // setLow and setHigh would stop the block short wherever the first edge
    // met the width limits against the edge not yet moved.
    const uint64_t w = high_ - low_;
    // The width is kept and the start is held back instead: a block 20..50 in a total of 100, sent
    // to 90, lands on 70..100.
    low = std::min(low, Less(total_, w));
    if (low == low_) return false;
    low_ = low;
    high_ = low + w;
    place();
    return true;
}

// A linear scale rounded down: with a span of 200 pixels and a total of 1000, amount 250 lies at
// pixel 50. A box too narrow for its parts has no positive span and maps everything to 0.
int32_t FXQFollowBox::pixelOf(uint64_t amount) const {
    // Total 0: everything sits at the origin.
    return span_ > 0 ? int32_t(MulDiv(uint64_t(span_), amount, total_)) : 0;
}

void FXQFollowBox::place() {
    const int32_t b = getBorderWidth();
    origin_ = b + leftMargin_ + leftHandle_;
    // The smallest block width is taken out of the scale and added back to the right edge below,
    // so an empty range still shows. With width 220, border 2, no margins, two handles of 6 and a
    // smallest block of 4, the span is 200 and origin_ 8; the range 250..750 of 1000 gives blockX_
    // 58 and blockWidth_ 104.
    inner_ = getWidth() - 2 * b - leftMargin_ - rightMargin_ - minimumBlockPixels();
    span_ = inner_ - leftHandle_ - rightHandle_;
    const int32_t oldX = blockX_, oldW = blockWidth_;
    blockX_ = origin_ + pixelOf(low_);
    blockWidth_ = origin_ + minimumBlockPixels() + pixelOf(high_) - blockX_;
    // Repaints only when a pixel moved; small steps in a large total often change nothing visible.
    if (oldX != blockX_ || oldW != blockWidth_) update();
}

void FXQFollowBox::layout() {
    FXFrame::layout();
    place();
}

int32_t FXQFollowBox::getDefaultHeight(int32_t) {
    return (font_ ? font_->getFontHeight() : 0) + 10 + 2 * getBorderWidth();
}

void FXQFollowBox::drawBlock(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    d->setForeground(getDarkColour());
    d->fillRectangle(x, y, w, h);
    d->setForeground(getBaseColour());
    d->fillRectangle(x + 1, y + 1, w - 2, h - 2);
}

void FXQFollowBox::drawLeftMargin(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    d->setForeground(getBaseColour());
    d->fillRectangle(x, y, w, h);
}

void FXQFollowBox::drawRightMargin(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    drawLeftMargin(d, x, y, w, h);
}

void FXQFollowBox::drawHandle(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    drawBlock(d, x, y, w, h);
    // The grip is a dark line beside a light one: for a handle 6 wide they stand at x + 2 and x +
    // 3.
    const int32_t mid = x + w / 2;
    d->setForeground(getDarkColour());
    d->fillRectangle(mid - 1, y + 3, 1, h - 7);
    d->setForeground(getLightColour());
    d->fillRectangle(mid, y + 3, 1, h - 7);
}

void FXQFollowBox::drawFree(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    // A checked pattern of the back and shadow colours.
    d->setForeground(getDarkColour());
    d->fillRectangle(x, y, w, h);
    d->setForeground(getBackColor());
    // Odd rows start one pixel later, which makes the checks: row 0 fills columns 0, 2, 4 and row
    // 1 fills 1, 3, 5.
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = (j & 1); i < w; i += 2) d->fillRectangle(x + i, y + j, 1, 1);
}

void FXQFollowBox::paint(FXPaintDevice* d, const FXRectangle&) {
    if (!d) return;
    const int32_t W = getWidth(), H = getHeight(), b = getBorderWidth();
    paintBorder(d, 0, 0, W, H);
    const int32_t y = b, h = H - 2 * b;
    if (h <= 0) return;
    drawLeftMargin(d, b, y, leftMargin_, h);
    // The scale starts at origin_, but the left handle sits before the block, so free space begins
    // one handle width earlier. At low_ 0 there is none.
    const int32_t freeStart = origin_ - leftHandle_;
    if (low_ != 0 && blockX_ - leftHandle_ > freeStart)
        drawFree(d, freeStart, y, blockX_ - leftHandle_ - freeStart, h);
    if (leftHandle_) drawHandle(d, blockX_ - leftHandle_, y, leftHandle_, h);
    if (blockWidth_ > 0) drawBlock(d, blockX_, y, blockWidth_, h);
    const int32_t afterBlock = blockX_ + blockWidth_;
    if (rightHandle_) drawHandle(d, afterBlock, y, rightHandle_, h);
    const int32_t rightEdge = W - b - rightMargin_;
    const int32_t freeEnd = afterBlock + rightHandle_;
    if (high_ != total_ && rightEdge > freeEnd) drawFree(d, freeEnd, y, rightEdge - freeEnd, h);
    drawRightMargin(d, rightEdge, y, rightMargin_, h);
}

// Margins are tested before the handles and block. The handle and block ranges are half open, so a
// pixel on a shared edge belongs to one zone only; free space answers Nowhere.
int32_t FXQFollowBox::hitTest(int32_t x, int32_t y) {
    const int32_t b = getBorderWidth(), W = getWidth(), H = getHeight();
    if (x < b + 1 || x > W - b || y < b + 1 || y > H - b) return Nowhere;
    const int32_t xr = x - b;
    if (xr <= leftMargin_) return LeftMargin;
    if (xr >= W - 2 * b - rightMargin_) return RightMargin;
    if (x >= blockX_ - leftHandle_ && x < blockX_) return LeftHandle;
    if (x >= blockX_ + blockWidth_ && x < blockX_ + blockWidth_ + rightHandle_) return RightHandle;
    if (x >= blockX_ && x < blockX_ + blockWidth_) return Block;
    return Nowhere;
}

int32_t FXQFollowBox::onLeftPress(FXObject*, FXSelector, void* data) {
    if (!isEnabled() || !data) return 0;
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    // The target is asked first, and a press it handles starts no drag.
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    // While the block is dragged the pointer shows the drag cursor.
    if (mode_ == Block)
        if (FXApp* app = getApp()) setDefaultCursor(app->getDefaultCursor(kDragCursor));
    // The zone comes from the last hover in onMotion, not from this event. For the left handle and
    // the block, the pointer position less grab_ is the block's present offset from origin_, so
    // the block does not jump when the drag begins.
    if (mode_ == LeftHandle || mode_ == Block)
        grab_ = e->winX + origin_ - blockX_;
    else if (mode_ == RightHandle)
        grab_ = e->winX + origin_ - blockWidth_ - blockX_;
    else
        return 1;
    grab();
    flags_ |= WINFLAG_PRESSED;
    return 1;
}

int32_t FXQFollowBox::onMotion(FXObject*, FXSelector, void* data) {
    if (!isEnabled() || !data) return 0;
    const auto* e = static_cast<const FXEventRecord*>(data);
    FXApp* app = getApp();
    // Without a pressed button, motion only chooses the zone and cursor. A zone whose option is
    // off counts as Nowhere, so a later press there drags nothing.
    if (!(flags_ & WINFLAG_PRESSED)) {
        const int32_t zone = hitTest(e->winX, e->winY);
        uint32_t cursor = 0;
        if (zone == RightHandle && (options_ & FOLLOW_RIGHT_EDGE)) {
            mode_ = RightHandle;
            cursor = 3;
        } else if (zone == Block && (options_ & FOLLOW_BLOCK)) {
            mode_ = Block;
            // The box's own cursor serves only once created; otherwise the application's drag
            // cursor stands in.
            if (moveCursor_ && moveCursor_->isCreated()) {
                setDefaultCursor(moveCursor_);
                return 0;
            }
            cursor = kDragCursor;
        } else if (zone == LeftHandle && (options_ & FOLLOW_LEFT_EDGE)) {
            mode_ = LeftHandle;
            cursor = 3;
        } else {
            mode_ = Nowhere;
        }
        if (app) setDefaultCursor(app->getDefaultCursor(cursor));
        return 0;
    }
    // A box too narrow to map the total takes no drag.
    if (span_ <= 0) return 1;
    // A pointer left of the start counts as 0, since a negative value would turn huge when
    // converted to unsigned.
    const int64_t px = std::max<int64_t>(0, int64_t(e->winX) - grab_);
    // The inverse of pixelOf: with a span of 200 and a total of 1000, pixel 50 gives 250, and each
    // pixel of travel is worth 5.
    const uint64_t amount = MulDiv(uint64_t(px), total_, uint64_t(span_));
    bool changed = false;
    if (mode_ == RightHandle) {
        const uint64_t a = std::min(amount, total_);
        if (a != high_) changed = setHigh(a);
    } else if (mode_ == Block) {
        // The block's start may go no further than the total less its width, so its right edge
        // stops at the end.
        const uint64_t a = std::min(amount, Less(total_, high_ - low_));
        if (a != low_) changed = moveBlock(a);
    } else if (mode_ == LeftHandle) {
        const uint64_t a = std::min(amount, Less(high_, minWidth_));
        if (a + (high_ - low_) > total_) onOverflow(total_ - std::min(a, total_));
        if (a != low_) {
            const uint64_t high = high_;
            changed = setLow(a);
            changed = setHigh(high) || changed;
        }
    }
    // The target is told only when an edge really moved, not for each motion event.
    if (changed) {
        flags_ |= WINFLAG_CHANGED;
        if (getTarget())
            getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), nullptr);
    }
    return 1;
}

int32_t FXQFollowBox::onLeftRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled() || !mayEndDrag()) return 0;
    ungrab();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data))
        return 1;
    flags_ &= ~WINFLAG_PRESSED;
    mode_ = Nowhere;
    // The pressed flag is already cleared, so this runs the hover branch and picks the zone and
    // cursor afresh for where the pointer now is.
    onMotion(sender, sel, data);
    return 1;
}

int32_t FXQFollowBox::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setValue(*static_cast<const uint64_t*>(data));
    return 1;
}

int32_t FXQFollowBox::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<uint64_t*>(data) = getValue();
    return 1;
}

// The range set here is the pair of width limits of the block, not the total.
int32_t FXQFollowBox::onCmdSetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        const auto* v = static_cast<const uint64_t*>(data);
        setWidthLimits(v[0], v[1]);
    }
    return 1;
}

int32_t FXQFollowBox::onCmdGetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        auto* v = static_cast<uint64_t*>(data);
        v[0] = minWidth_;
        v[1] = maxWidth_;
    }
    return 1;
}
