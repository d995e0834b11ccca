/*
 * Scrolls content larger than its view, with the two bars holding the authoritative position. A
 * layout decides which bars show, gives them range, page and position, and reads the position back
 * as the scroll offset. Bar messages, page keys and the auto-scroll timer change the offset later,
 * and each change ends in the virtual shiftContents. The base version repaints the view, while the
 * scroll window moves its content child instead. Bar positions count up from 0 and offsets count
 * down from 0, so values change sign whenever they pass between the two.
 */
#include "toolkit/fx_scroll_area.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/fx_scrollbar.h"

namespace {

// Each bar's MsgCommand and MsgChanged have separate handlers, so that SCROLL_NO_TRACKING can
// ignore the second kind and still obey the first.
const FXMapEntry kScrollAreaMap[] = {
    FXMAPFUNC(MsgMouseWheel, 0, FXScrollArea, onMouseWheel),
    FXMAPFUNC(MsgCommand, FXScrollArea::HorizontalBar, FXScrollArea, onHorizontal),
    FXMAPFUNC(MsgCommand, FXScrollArea::VerticalBar, FXScrollArea, onVertical),
    FXMAPFUNC(MsgChanged, FXScrollArea::HorizontalBar, FXScrollArea, onHorizontalChanged),
    FXMAPFUNC(MsgChanged, FXScrollArea::VerticalBar, FXScrollArea, onVerticalChanged),
    FXMAPFUNC(MsgTimeout, FXScrollArea::AutoScroll, FXScrollArea, onAutoScroll),
};

const FXMapEntry kScrollWindowMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, FXScrollWindow, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXScrollWindow, onKeyRelease),
    FXMAPFUNC(MsgFocusSelf, 0, FXScrollWindow, onFocusSelf),
};

// The bars send their position as an integer inside the pointer; it must not be dereferenced.
int32_t Data(void* data) {
    return int32_t(reinterpret_cast<intptr_t>(data));
}

// Faster the deeper the pointer is in the edge zone while a button is held.
const int32_t kAcceleration[11] = {1, 1, 1, 2, 3, 4, 6, 7, 8, 16, 32};

// Keeps the sign of d, and the index stops at the table's last entry. For d = -5 the factor is 4
// and the result -20; for d = 12 the factor is 32 and the result 384.
int32_t Accelerate(int32_t d) {
    return d * kAcceleration[std::min(std::abs(d), 10)];
}

}  // namespace

FXIMPLEMENT(FXScrollArea, FXComposite, kScrollAreaMap,
            sizeof(kScrollAreaMap) / sizeof(kScrollAreaMap[0]))
FXIMPLEMENT(FXScrollWindow, FXScrollArea, kScrollWindowMap,
            sizeof(kScrollWindowMap) / sizeof(kScrollWindowMap[0]))

FXScrollArea::FXScrollArea(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                           int32_t height)
    : FXComposite(parent, options, x, y, width, height) {
    // The corner is made last of the three because contentWindow takes the corner's next sibling
    // as the content. Another child made here after it would be mistaken for the content.
    horizontalBar_ = new FXScrollbar(this, this, HorizontalBar, BAR_HORIZONTAL);
    verticalBar_ = new FXScrollbar(this, this, VerticalBar, 0);
    corner_ = new FXScrollCorner(this);
    horizontalBar_->hide();
    verticalBar_->hide();
    corner_->hide();
    flags_ |= WINFLAG_SHOWN;
    if (getApp()) setBackColor(getApp()->getColor(5));
}

FXScrollArea::~FXScrollArea() {
    // The timer holds a pointer to this object, so it must not outlive it.
    if (autoScrollTimer_ && getApp()) getApp()->removeTimeout(autoScrollTimer_);
    autoScrollTimer_ = nullptr;
}

// ALWAYS and NEVER set together mean that this axis does not scroll at all. NEVER alone only hides
// the bar, and the content can still be moved by setPosition.
bool FXScrollArea::canScrollHorizontally() const {
    return (options_ & (SCROLL_H_ALWAYS | SCROLL_H_NEVER)) != (SCROLL_H_ALWAYS | SCROLL_H_NEVER);
}

bool FXScrollArea::canScrollVertically() const {
    return (options_ & (SCROLL_V_ALWAYS | SCROLL_V_NEVER)) != (SCROLL_V_ALWAYS | SCROLL_V_NEVER);
}

void FXScrollArea::setScrollStyle(uint32_t style) {
    // Only the scroll style bits are replaced; the window's other options stay as they are.
    const uint32_t opts = (options_ & ~SCROLL_STYLE_MASK) | (style & SCROLL_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
}

int32_t FXScrollArea::getDefaultWidth() {
    int32_t w = queryExtentWidth();
    // NEVER wins over ALWAYS here. A bar that merely happens to show counts too, unlike in
    // getDefaultHeight, where only ALWAYS adds the horizontal bar.
    if (!(options_ & SCROLL_V_NEVER) && ((options_ & SCROLL_V_ALWAYS) || verticalBar_->shown()))
        w += verticalBar_->getDefaultWidth();
    return std::max(w, 2);
}

int32_t FXScrollArea::getDefaultHeight(int32_t) {
    int32_t h = queryExtentHeight();
    if ((options_ & SCROLL_H_ALWAYS) && !(options_ & SCROLL_H_NEVER))
        h += horizontalBar_->getDefaultHeight(0);
    return std::max(h, 1);
}

void FXScrollArea::layout() {
    viewWidth_ = queryViewWidth();
    viewHeight_ = queryViewHeight();
    extentWidth_ = queryExtentWidth();
    extentHeight_ = queryExtentHeight();
    // Both bars are assumed needed unless forbidden, and the tests below take away those that are
    // not.
    int32_t hb = (options_ & SCROLL_H_NEVER) ? 0 : horizontalBar_->getDefaultHeight(0);
    int32_t vb = (options_ & SCROLL_V_NEVER) ? 0 : verticalBar_->getDefaultWidth();
    // Content that fits the full view needs no bars. Without this test each bar would justify the
    // other: with 15-pixel bars, a 95 by 95 content in a 100 by 100 view would fail both tests
    // below, as only 85 is left.
    if (!(options_ & (SCROLL_H_ALWAYS | SCROLL_V_ALWAYS)) && viewWidth_ >= extentWidth_ &&
        viewHeight_ >= extentHeight_)
        hb = vb = 0;
    // The width must fit beside the vertical bar. In a 100 by 100 view with 15-pixel bars, content
    // of 80 by 150 gets the vertical bar only, but 90 by 150 gets both, because 90 exceeds the
    // remaining 85.
    if (!(options_ & SCROLL_H_ALWAYS) && viewWidth_ - vb >= extentWidth_) hb = 0;
    if (!(options_ & SCROLL_V_ALWAYS) && viewHeight_ - hb >= extentHeight_) vb = 0;
    // A vertical bar found unneeded must not keep the horizontal one.
    if (!(options_ & SCROLL_H_ALWAYS) && viewWidth_ - vb >= extentWidth_) hb = 0;
    viewHeight_ -= hb;
    viewWidth_ -= vb;
    // An axis that does not scroll gets an extent equal to its view, which leaves no room to move.
    if (!canScrollHorizontally()) extentWidth_ = viewWidth_;
    if (!canScrollVertically()) extentHeight_ = viewHeight_;
    // The extent is never less than the view, so a bar's range is never less than its page.
    extentWidth_ = std::max(extentWidth_, viewWidth_);
    extentHeight_ = std::max(extentHeight_, viewHeight_);
    // Range and page go in before the position, so that the bar judges the position by the new
    // sizes. When the content has shrunk, the old offset may lie past the end.
    horizontalBar_->setRange(extentWidth_);
    horizontalBar_->setPage(viewWidth_);
    horizontalBar_->setPosition(-scrollX_);
    verticalBar_->setRange(extentHeight_);
    verticalBar_->setPage(viewHeight_);
    verticalBar_->setPosition(-scrollY_);
    const int32_t nx = -horizontalBar_->getPosition(), ny = -verticalBar_->getPosition();
    if (nx != scrollX_ || ny != scrollY_) shiftContents(nx, ny);
    // Stored again after the virtual call, so that the offsets agree with the bars whatever an
    // override did.
    scrollX_ = -horizontalBar_->getPosition();
    scrollY_ = -verticalBar_->getPosition();
    const int32_t w = getWidth(), h = getHeight();
    if (hb > 0) {
        // Each bar stops where the other begins. In a 100 by 100 area with 15-pixel bars this one
        // lies at y 85 and is 85 wide, and the corner fills the 15 by 15 square left over.
        horizontalBar_->position(0, h - hb, w - vb, hb);
        horizontalBar_->show();
        horizontalBar_->raise();
    } else {
        horizontalBar_->hide();
    }
    if (vb > 0) {
        verticalBar_->position(w - vb, 0, vb, h - hb);
        verticalBar_->show();
        verticalBar_->raise();
        if (hb > 0) {
            corner_->position(w - vb, h - hb, vb, hb);
            corner_->show();
            corner_->raise();
        } else {
            corner_->hide();
        }
    } else {
        verticalBar_->hide();
        corner_->hide();
    }
    flags_ &= ~WINFLAG_DIRTY;
}

// The offset is stored before the repaint is asked for, so that painting sees the new one.
// Overrides must store it too, as the callers compare against it.
void FXScrollArea::shiftContents(int32_t x, int32_t y) {
    const bool moved = x != scrollX_ || y != scrollY_;
    scrollX_ = x;
    scrollY_ = y;
    if (moved && isCreated()) updateRect(0, 0, viewWidth_, viewHeight_);
    update();
}

// Takes an offset, 0 or negative. The bars get the first word, and what they then report is used,
// so content moves only if the position they accepted differs.
void FXScrollArea::setPosition(int32_t x, int32_t y) {
    horizontalBar_->setPosition(-x);
    verticalBar_->setPosition(-y);
    const int32_t nx = -horizontalBar_->getPosition(), ny = -verticalBar_->getPosition();
    if (nx != scrollX_ || ny != scrollY_) shiftContents(nx, ny);
}

bool FXScrollArea::startAutoScroll(int32_t x, int32_t y, bool insideOnly) {
    autoScrollInsideOnly_ = insideOnly ? 1 : 0;
    const FXScrollbar* h = horizontalBar_;
    const FXScrollbar* v = verticalBar_;
    // Scrolling sideways needs content wider than the page, a point in the 10-pixel zone at an
    // edge, and room left towards that edge. With a view 200 wide the zones are x up to 9 and x
    // from 190; points beyond the edges count too unless insideOnly is set.
    const bool wantH = h->getPage() < h->getRange() &&
                       ((x <= 9 && h->getPosition() > 0) ||
                        (x >= viewWidth_ - 10 && h->getPosition() < h->getRange() - h->getPage()));
    const bool wantV = v->getPage() < v->getRange() &&
                       ((y <= 9 && v->getPosition() > 0) ||
                        (y >= viewHeight_ - 10 && v->getPosition() < v->getRange() - v->getPage()));
    const bool inside = x >= 0 && x < viewWidth_ && y >= 0 && y < viewHeight_;
    if ((!insideOnly || inside) && (wantH || wantV)) {
        // A timer already running is kept, so repeated calls during pointer motion neither add a
        // second nor delay the first.
        if (!autoScrollTimer_ && getApp())
            autoScrollTimer_ = getApp()->addTimeout(getApp()->getScrollSpeed(), this, AutoScroll);
        return true;
    }
    if (autoScrollTimer_ && getApp()) getApp()->removeTimeout(autoScrollTimer_);
    autoScrollTimer_ = nullptr;
    return false;
}

void FXScrollArea::stopAutoScroll() {
    if (autoScrollTimer_ && getApp()) getApp()->removeTimeout(autoScrollTimer_);
    autoScrollTimer_ = nullptr;
    autoScrollInsideOnly_ = 0;
}

int32_t FXScrollArea::onAutoScroll(FXObject*, FXSelector, void*) {
    // The timer has fired, so its handle is spent and must be forgotten before a new one is stored
    // below.
    autoScrollTimer_ = nullptr;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (!getCursorPosition(x, y, buttons)) return 0;
    const bool outside = x < 0 || y < 0 || x >= viewWidth_ || y >= viewHeight_;
    if ((buttons & 0x1u) && outside) return 0;
    // The step grows with the depth in the zone. In a view 200 wide, x = 3 gives 7, moving the
    // content right, and x = 195 gives -5, moving it left.
    int32_t dx = x < 10 ? 10 - x : x >= viewWidth_ - 10 ? viewWidth_ - x - 10 : 0;
    int32_t dy = y < 10 ? 10 - y : y >= viewHeight_ - 10 ? viewHeight_ - y - 10 : 0;
    if (dx || dy) {
        if (buttons & 0x1u) {
            dx = Accelerate(dx);
            dy = Accelerate(dy);
        }
        const int32_t ox = scrollX_, oy = scrollY_;
        setPosition(scrollX_ + dx, scrollY_ + dy);
        // The next tick is ordered only if this one moved something, so scrolling ends by itself
        // at the end of the range.
        if ((ox != scrollX_ || oy != scrollY_) && getApp())
            autoScrollTimer_ = getApp()->addTimeout(getApp()->getScrollSpeed(), this, AutoScroll);
    }
    flags_ &= ~WINFLAG_HOVER;
    return 0;
}

// The vertical bar has precedence; the horizontal one gets the wheel only when the vertical is
// hidden. The answer is 1 whatever the bar returned, and 0 when neither shows.
int32_t FXScrollArea::onMouseWheel(FXObject* sender, FXSelector sel, void* data) {
    if (verticalBar_->shown()) {
        verticalBar_->handleMessage(sender, sel, data);
        return 1;
    }
    if (horizontalBar_->shown()) {
        horizontalBar_->handleMessage(sender, sel, data);
        return 1;
    }
    return 0;
}

int32_t FXScrollArea::onHorizontal(FXObject*, FXSelector, void* data) {
    // A bar position of 200 becomes an offset of -200. The other axis keeps its offset, and an
    // unchanged position causes no shift.
    if (-Data(data) != scrollX_) shiftContents(-Data(data), scrollY_);
    flags_ &= ~WINFLAG_HOVER;
    return 1;
}

int32_t FXScrollArea::onVertical(FXObject*, FXSelector, void* data) {
    if (-Data(data) != scrollY_) shiftContents(scrollX_, -Data(data));
    flags_ &= ~WINFLAG_HOVER;
    return 1;
}

int32_t FXScrollArea::onHorizontalChanged(FXObject* sender, FXSelector sel, void* data) {
    // Answered as handled, so the content waits for the bar's MsgCommand.
    if (options_ & SCROLL_NO_TRACKING) return 1;
    return onHorizontal(sender, sel, data);
}

int32_t FXScrollArea::onVerticalChanged(FXObject* sender, FXSelector sel, void* data) {
    if (options_ & SCROLL_NO_TRACKING) return 1;
    return onVertical(sender, sel, data);
}

// --- scroll window ---

FXScrollWindow::FXScrollWindow(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                               int32_t width, int32_t height)
    : FXScrollArea(parent, options, x, y, width, height) {}

// Null until a child has been added after the corner; callers must check.
FXWindow* FXScrollWindow::contentWindow() const {
    return corner_ ? corner_->getNext() : nullptr;
}

int32_t FXScrollWindow::getDefaultWidth() {
    FXWindow* c = contentWindow();
    return c ? c->getDefaultWidth() : 1;
}

int32_t FXScrollWindow::getDefaultHeight(int32_t width) {
    FXWindow* c = contentWindow();
    return c ? c->getDefaultHeight(width) : 1;
}

int32_t FXScrollWindow::queryExtentWidth() {
    FXWindow* c = contentWindow();
    if (!c) return 1;
    const int32_t d = c->getDefaultWidth(), m = c->getMinimumWidth();
    const int32_t a = getWidth() - verticalBar_->getWidth();
    // The content gets its default width when there is room, else what there is, but not less than
    // its minimum. With default 300 and minimum 120, room for 400 gives 300, 200 gives 200 and 100
    // gives 120.
    return a >= d ? d : std::max(a, m);
}

int32_t FXScrollWindow::queryExtentHeight() {
    FXWindow* c = contentWindow();
    if (!c) return 1;
    // Without horizontal scrolling the content is stretched to the width
    // beside the vertical bar (when it shows), so its height is asked for
    // that width, not for its own.
    if (!canScrollHorizontally()) {
        const int32_t bar = verticalBar_->shown() ? verticalBar_->getWidth() : 0;
        return c->getDefaultHeight(std::max(getWidth() - bar, 1));
    }
    // The height is asked for the width the content will have, since wrapped content grows taller
    // as it gets narrower.
    return c->getDefaultHeight(queryExtentWidth());
}

// Moving the child replaces the base version's repaint. Without content only the offset is kept.
void FXScrollWindow::shiftContents(int32_t x, int32_t y) {
    if (FXWindow* c = contentWindow()) c->move(x, y);
    scrollX_ = x;
    scrollY_ = y;
}

void FXScrollWindow::layout() {
    FXScrollArea::layout();
    // Without horizontal scrolling the content wraps to the width it is
    // given. A vertical bar that came up in this layout took its share of
    // the width the content's height was asked for, so a wrapped text needs
    // more lines than it was given: the area is laid out once more, with
    // the bar's width known.
    if (FXWindow* c = contentWindow();
        c && !canScrollHorizontally() &&
        std::max(c->getDefaultHeight(viewWidth_), viewHeight_) != extentHeight_)
        FXScrollArea::layout();
    if (FXWindow* c = contentWindow()) {
        // The extent is at least the view, so small content is stretched to fill it. Lowering it
        // keeps the bars and the corner on top.
        c->position(scrollX_, scrollY_, extentWidth_, extentHeight_);
        c->lower();
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXScrollWindow::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    // The composite has the first chance at the key; paging is done only with what it leaves.
    if (FXComposite::onKeyPress(sender, sel, data)) return 1;
    const int32_t code = data ? static_cast<const FXEventRecord*>(data)->code : 0;
    switch (code) {
        case FXKeys::PageUp:
        case FXKeys::KpPageUp:
            // Adding a page brings the offset nearer to 0, which shows earlier content: from -300
            // with a page of 200 to -100.
            setPosition(scrollX_, scrollY_ + verticalBar_->getPage());
            return 1;
        case FXKeys::PageDown:
        case FXKeys::KpPageDown:
            setPosition(scrollX_, scrollY_ - verticalBar_->getPage());
            return 1;
        default:
            return 0;
    }
}

// Claims the release of the same four keys that onKeyPress pages with, so that press and release
// are both handled here.
int32_t FXScrollWindow::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    if (FXComposite::onKeyRelease(sender, sel, data)) return 1;
    const int32_t code = data ? static_cast<const FXEventRecord*>(data)->code : 0;
    return code == FXKeys::PageUp || code == FXKeys::KpPageUp || code == FXKeys::PageDown ||
                   code == FXKeys::KpPageDown
               ? 1
               : 0;
}

int32_t FXScrollWindow::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    FXWindow* c = contentWindow();
    // Focus goes to the content if it can take it, and the request then counts as handled whatever
    // the content answers. A composite that cannot take it itself may still pass it to a child;
    // only when that fails does this window take the request.
    if (c && c->isEnabled() && c->shown() && c->canFocus()) {
        c->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return 1;
    }
    if (c && c->isComposite() && c->handleMessage(this, FXSEL(MsgFocusSelf, 0), data)) return 1;
    return FXWindow::onFocusSelf(sender, sel, data);
}
