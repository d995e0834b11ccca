/*
 * Lays out a bar's children in wrapping rows or columns and lets the user move the bar between the
 * sides of a dock site and a floating shell. A drag runs through onBeginDrag, onDragged and
 * onEndDrag, which share the outline rectangle, the grab offset and the candidate side and
 * position. Nothing is moved while dragging: an inverted outline shows the candidate, and the
 * release commits it through dockAt or floatOut. Sizes and layout share one measuring routine,
 * demand, so that wrapping is computed from the same child sizes in both.
 */
#include "toolkit/fx_toolbar.h"

#include <algorithm>

#include "graphics/context.h"
#include "graphics/region.h"
#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_toolbar_grip.h"

namespace {

// The two dock-side ranges need DockTop to DockRight to be consecutive and in the order of the
// side values, because the handlers get the side by subtracting DockTop from the id.
const FXMapEntry kToolbarMap[] = {
    FXMAPFUNC(MsgFocusNext, 0, FXPacker, onFocusRight),
    FXMAPFUNC(MsgFocusPrev, 0, FXPacker, onFocusLeft),
    FXMAPFUNC(MsgUpdate, FXToolbar::Undock, FXToolbar, onUpdUndock),
    FXMAPFUNCS(MsgUpdate, FXToolbar::DockTop, FXToolbar::DockRight, FXToolbar, onUpdDockSide),
    FXMAPFUNC(MsgCommand, FXToolbar::Undock, FXToolbar, onCmdUndock),
    FXMAPFUNCS(MsgCommand, FXToolbar::DockTop, FXToolbar::DockRight, FXToolbar, onCmdDockSide),
    FXMAPFUNC(MsgBeginDrag, FXToolbar::Grip, FXToolbar, onBeginDrag),
    FXMAPFUNC(MsgDragged, FXToolbar::Grip, FXToolbar, onDragged),
    FXMAPFUNC(MsgEndDrag, FXToolbar::Grip, FXToolbar, onEndDrag),
};

// How close to a free edge the dragged bar docks.
constexpr int32_t kDockDistance = 30;
// A sibling filling both directions is taken as the work area: docked bars are linked before it.
// Both bits must be set, hence the comparison with the whole mask.
constexpr uint32_t kFillBoth = HINT_FILL_X | HINT_FILL_Y;

bool IsGrip(FXWindow* w) {
    return dynamic_cast<FXToolbarGrip*>(w) != nullptr;
}

// Sends a command back to the widget that asked, for example to check or disable it. A null sender
// is skipped.
void Answer(FXObject* sender, FXObject* self, uint32_t id, void* data) {
    if (sender) sender->handleMessage(self, FXSEL(MsgCommand, id), data);
}

}  // namespace

FXIMPLEMENT(FXToolbar, FXPacker, kToolbarMap, sizeof(kToolbarMap) / sizeof(kToolbarMap[0]))

FXToolbar::FXToolbar(FXWindow* parent, FXWindow* floatShell, uint32_t options, int32_t x, int32_t y,
                     int32_t width, int32_t height, int32_t paddingLeft, int32_t paddingRight,
                     int32_t paddingTop, int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY),
      dockSite_(parent),
      floatShell_(floatShell) {}

// Names no dock site and no shell; setDockSite and setFloatShell can supply them later.
FXToolbar::FXToolbar(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                     int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY) {}

// --- docking ---

void FXToolbar::linkInto(FXWindow* after) {
    // The value of afterBars() is a marker for "behind the bars already docked", which comes down
    // to just before the work area. Other values go straight to linkAfter and must be siblings
    // under the current parent, so reparenting has to come first.
    FXWindow* parent = getParent();
    if (!parent) return;
    if (after != afterBars()) {
        linkAfter(after);
        return;
    }
    FXWindow* filler = nullptr;
    // Skips this bar itself, which may carry both fill hints and cannot be linked before itself.
    for (FXWindow* c = parent->getFirst(); c; c = c->getNext())
        if (c != this && (c->getLayoutHints() & kFillBoth) == kFillBoth) {
            filler = c;
            break;
        }
    if (filler)
        linkBefore(filler);
    else
        linkBefore(nullptr);
}

// The side is set first, then the parent, then the place among the siblings, since linkInto
// searches the children of whatever parent the bar has by then. The shell is hidden after the bar
// has left it. Without a dock site the bar stays with its parent and is merely relinked.
void FXToolbar::dockAt(uint32_t side, FXWindow* after) {
    setDockSide(side);
    if (dockSite_ && getParent() != dockSite_) {
        reparent(dockSite_);
        if (floatShell_) floatShell_->hide();
    }
    linkInto(after);
    recalc();
}

// Does nothing without a shell or when the bar already floats, so repeated calls do not shift the
// shell.
void FXToolbar::floatOut() {
    if (!floatShell_ || !isInDockSite()) return;
    int32_t rx = 0, ry = 0;
    // Read before reparenting, while the origin is still that of the docked place. A bar at
    // 100,200 on the screen puts the shell at 108,208.
    screenOrigin(rx, ry);
    reparent(floatShell_);
    floatShell_->position(rx + 8, ry + 8, floatShell_->getDefaultWidth(),
                          floatShell_->getDefaultHeight(floatShell_->getDefaultWidth()));
    floatShell_->show();
}

void FXToolbar::setDockSite(FXWindow* site) {
    // The bar moves along only if it is docked now and the new site is already created; otherwise
    // the site is just remembered. Null is accepted and stored.
    if (site && site->isCreated() && isInDockSite() && getParent() != site) {
        reparent(site);
        FXWindow* filler = nullptr;
        for (FXWindow* c = site->getFirst(); c; c = c->getNext())
            if (c != this && (c->getLayoutHints() & kFillBoth) == kFillBoth) {
                filler = c;
                break;
            }
        // With no work area in the new site the bar stays where reparent put it.
        if (filler) linkBefore(filler);
    }
    dockSite_ = site;
}

void FXToolbar::setFloatShell(FXWindow* shell) {
    // The counterpart of setDockSite: a floating bar follows to a created new shell, a docked one
    // stays put.
    if (shell && shell->isCreated() && !isInDockSite() && getParent() != shell) reparent(shell);
    floatShell_ = shell;
}

void FXToolbar::setDockSide(uint32_t side) {
    // The side occupies the low two bits of the layout hints, so larger values are cut down to 0
    // to 3.
    side &= 3u;
    const uint32_t old = getDockSide();
    if (side == old) return;
    uint32_t hints = getLayoutHints();
    const uint32_t fixed = hints & (HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT);
    const bool toVertical = side >= SideLeft, fromVertical = old >= SideLeft;
    // The conversions below see only bits lying within these four hints; fixed width and height
    // are kept apart because they do not turn with the bar.
    uint32_t position = hints & (HINT_FIXED_X | HINT_FIXED_Y | HINT_FILL_X | HINT_FILL_Y);
    // Position hints change meaning with the orientation; those already of
    // the new orientation stay.
    constexpr uint32_t kVertical = HINT_FIXED_Y | HINT_FILL_Y,
                       kHorizontal = HINT_FIXED_X | HINT_FILL_X;
    // Turning a horizontal bar vertical maps right to bottom, centre X to centre Y and fill X to
    // fill Y. A top bar with fill X moved to the left side ends up with fill Y and no fill X.
    // Moving from top to bottom takes neither branch and keeps the hints.
    if (toVertical && !fromVertical) {
        uint32_t v = position & kVertical;
        if (position & HINT_RIGHT) v |= HINT_BOTTOM;
        if (position & HINT_CENTRE_X) v |= HINT_CENTRE_Y;
        if (position & HINT_FILL_X) v |= HINT_FILL_Y;
        position = v;
    } else if (!toVertical && fromVertical) {
        uint32_t h = position & kHorizontal;
        if (position & HINT_BOTTOM) h |= HINT_RIGHT;
        if (position & HINT_CENTRE_Y) h |= HINT_CENTRE_X;
        if (position & HINT_FILL_Y) h |= HINT_FILL_X;
        position = h;
    }
    // Clears the side and the position and size bits before putting the new ones in, so no bit of
    // the old orientation survives; other hints pass through.
    hints = (hints & ~(3u | HINT_FIXED_X | HINT_FIXED_Y | HINT_FILL_X | HINT_FILL_Y |
                       HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT)) |
            side | position | fixed;
    setLayoutHints(hints);
}

// --- sizes and layout ---

FXToolbar::Demand FXToolbar::demand(FXWindow* child, int32_t uniformW, int32_t uniformH) {
    Demand d;
    // A grip is measured by its own defaults and is exempt from uniform sizes; layout later
    // stretches it across the line.
    if (IsGrip(child)) {
        d.w = child->getDefaultWidth();
        d.h = child->getDefaultHeight(0);
        return d;
    }
    const uint32_t hints = child->getLayoutHints();
    // A fixed size wins over a uniform size, which wins over the default; a uniform size of 0
    // means none. The width is settled first because the default height is asked for that width.
    d.w = (hints & HINT_FIXED_WIDTH) ? child->getWidth()
          : uniformW                 ? uniformW
                                     : child->getDefaultWidth();
    d.h = (hints & HINT_FIXED_HEIGHT) ? child->getHeight()
          : uniformH                  ? uniformH
                                      : child->getDefaultHeight(d.w);
    return d;
}

// Counts the rows, or columns, needed to fit the shown children in limit pixels. Zero means no
// limit and gives one line; no shown children give zero lines. Widths 40, 40, 40 with spacing 4
// and limit 90 run to 40, then 84, then 128, which is too much, so the third child starts a second
// row.
int32_t FXToolbar::flowCount(int32_t limit, bool columns) {
    const int32_t uw = (options_ & PACKER_SAME_WIDTH) ? uniformWidth() : 0;
    const int32_t uh = (options_ & PACKER_SAME_HEIGHT) ? uniformHeight(0) : 0;
    int32_t lines = 0, run = 0;
    bool empty = true;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const Demand d = demand(c, uw, uh);
        const int32_t size = columns ? d.h : d.w;
        const int32_t spacing = columns ? spacingY_ : spacingX_;
        // The first child opens a line whatever its size, and an oversized one later gets a new
        // line rather than being split or dropped.
        if (empty || (limit > 0 && run + spacing + size > limit)) {
            lines += 1;
            run = size;
            empty = false;
        } else {
            run += spacing + size;
        }
    }
    return lines;
}

int32_t FXToolbar::getDefaultWidth() {
    const int32_t uw = (options_ & PACKER_SAME_WIDTH) ? uniformWidth() : 0;
    const int32_t uh = (options_ & PACKER_SAME_HEIGHT) ? uniformHeight(0) : 0;
    int32_t sum = 0, widest = 0, count = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const Demand d = demand(c, uw, uh);
        sum += d.w;
        widest = std::max(widest, d.w);
        count += 1;
    }
    // A horizontal bar asks for one unwrapped row: widths 30, 50 and 20 with spacing 4 give 100 +
    // 8 = 108 before padding and border. A vertical one asks for its widest child, here 50.
    int32_t w = isVertical() ? widest : sum + (count > 1 ? spacingX_ * (count - 1) : 0);
    return w + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXToolbar::getDefaultHeight(int32_t width) {
    const int32_t uw = (options_ & PACKER_SAME_WIDTH) ? uniformWidth() : 0;
    const int32_t uh = (options_ & PACKER_SAME_HEIGHT) ? uniformHeight(0) : 0;
    int32_t tallest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) tallest = std::max(tallest, demand(c, uw, uh).h);
    int32_t limit = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    // A width too small to hold anything, such as 0, is read as "no limit", so the answer is the
    // height of a single row.
    if (limit < 1) limit = 0;
    return paddingTop_ + paddingBottom_ + 2 * borderWidth_ + flowCount(limit, false) * tallest;
}

int32_t FXToolbar::getWidthForHeight(int32_t height) {
    const int32_t uw = (options_ & PACKER_SAME_WIDTH) ? uniformWidth() : 0;
    const int32_t uh = (options_ & PACKER_SAME_HEIGHT) ? uniformHeight(0) : 0;
    int32_t widest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) widest = std::max(widest, demand(c, uw, uh).w);
    // Held at 1 or more, unlike in getDefaultHeight, because flowCount would take 0 as no limit
    // and report one column for a bar with no height.
    const int32_t limit = std::max(1, height - paddingTop_ - paddingBottom_ - 2 * borderWidth_);
    return paddingLeft_ + paddingRight_ + 2 * borderWidth_ + flowCount(limit, true) * widest;
}

// Places children from both ends of a line: lead moves forward from the start, trail moves back
// from the end for children with the right or bottom hint. Between 0 and 100 with spacing 4, a
// child of 40 goes to 0 and moves lead to 44, and a right-hand child of 30 goes to 70 and moves
// trail to 66. Another child of 40 would reach 84, past 66, so it opens a new line.
void FXToolbar::layout() {
    const int32_t b = borderWidth_;
    const int32_t uw = (options_ & PACKER_SAME_WIDTH) ? uniformWidth() : 0;
    const int32_t uh = (options_ & PACKER_SAME_HEIGHT) ? uniformHeight(0) : 0;
    const bool vertical = isVertical();
    // The row height (column width): the largest child.
    int32_t line = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const Demand d = demand(c, uw, uh);
        line = std::max(line, vertical ? d.w : d.h);
    }
    const int32_t start = vertical ? b + paddingTop_ : b + paddingLeft_;
    const int32_t end =
        vertical ? getHeight() - b - paddingBottom_ : getWidth() - b - paddingRight_;
    const int32_t spacing = vertical ? spacingY_ : spacingX_;
    int32_t across = vertical ? b + paddingLeft_ : b + paddingTop_;
    int32_t lead = start, trail = end;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const Demand d = demand(c, uw, uh);
        const int32_t along = vertical ? d.h : d.w;
        const bool fromEnd = (c->getLayoutHints() & (vertical ? HINT_BOTTOM : HINT_RIGHT)) != 0;
        // The second half of the test keeps an untouched line from being skipped: a child longer
        // than the whole line is placed there instead of leaving an empty line before it.
        if (lead + along > trail && (lead != start || trail != end)) {
            // A new row (column) one line further.
            across += line + (vertical ? spacingX_ : spacingY_);
            lead = start;
            trail = end;
        }
        int32_t pos = 0;
        if (fromEnd) {
            pos = trail - along;
            trail = pos - spacing;
        } else {
            pos = lead;
            lead += along + spacing;
        }
        const bool grip = IsGrip(c);
        if (vertical) {
            // A grip takes the full thickness of the line; other children keep their own and are
            // centred in it.
            const int32_t w = grip ? line : d.w;
            c->position(across + (line - w) / 2, pos, w, d.h);
        } else {
            const int32_t h = grip ? line : d.h;
            c->position(pos, across + (line - h) / 2, d.w, h);
        }
    }
    flags_ &= ~WINFLAG_DIRTY;
}

void FXToolbar::save(FXStream& stream) const {
    // This class adds no data of its own to the stream, so load reads back just what the packer
    // wrote.
    FXPacker::save(stream);
}

void FXToolbar::load(FXStream& stream) {
    FXPacker::load(stream);
}

// --- messages ---

int32_t FXToolbar::onUpdUndock(FXObject* sender, FXSelector, void*) {
    // The undock entry shows a check while the bar floats, and is disabled when there is no shell
    // to float in.
    Answer(sender, this, isInDockSite() ? FXWindow::Uncheck : FXWindow::Check, nullptr);
    Answer(sender, this, floatShell_ ? FXWindow::Enable : FXWindow::Disable, nullptr);
    return 1;
}

int32_t FXToolbar::onUpdDockSide(FXObject* sender, FXSelector sel, void*) {
    const uint32_t side = FXSELID(sel) - DockTop;
    // While the bar floats, no side is checked, even though the hints still hold the last one.
    Answer(sender, this,
           isInDockSite() && getDockSide() == side ? FXWindow::Check : FXWindow::Uncheck, nullptr);
    return 1;
}

int32_t FXToolbar::onCmdUndock(FXObject*, FXSelector, void*) {
    floatOut();
    return 1;
}

int32_t FXToolbar::onCmdDockSide(FXObject*, FXSelector sel, void*) {
    // A docking command names no neighbour, so the bar goes behind the bars already in the site.
    dockAt(FXSELID(sel) - DockTop, afterBars());
    return 1;
}

// Inverts the outline on the top window, so calls must come in pairs with the same rectangle: one
// shows it, the next removes it. An empty rectangle draws nothing.
void FXToolbar::drawOutline() {
    FXWindow* top = getTopAncestor();
    GrWindow* screen = top ? top->record() : nullptr;
    if (!screen || outW_ <= 0 || outH_ <= 0) return;
    GrContext* c = screen->createContext();
    if (!c) return;
    // Three pixels wide, every pixel once: drawn again, it is gone.
    GrRegion ring(GrRect{outX_, outY_, outX_ + outW_, outY_ + outH_});
    // An outline of 6 pixels or less in either direction has no room for a hole and is filled
    // whole. One of 100 by 20 gets a hole of 94 by 14.
    if (outW_ > 6 && outH_ > 6)
        ring.subtract(GrRegion(GrRect{outX_ + 3, outY_ + 3, outX_ + outW_ - 3, outY_ + outH_ - 3}));
    c->setRasterOp(kRasterInvert);
    c->setForeground(0xFFFFFFFFu);
    c->fillRegion(ring);
    screen->releaseContext(c);
    // Sends the drawing out now, so the outline keeps up with the pointer.
    if (FXApp* app = getApp()) app->flush();
}

int32_t FXToolbar::onBeginDrag(FXObject* sender, FXSelector, void*) {
    FXWindow* top = getTopAncestor();
    if (!top) return 0;
    int32_t x = 0, y = 0, tx = 0, ty = 0;
    screenOrigin(x, y);
    top->screenOrigin(tx, ty);
    // The difference of two screen origins gives the bar's corner in the top window's coordinates,
    // which drawOutline uses.
    outX_ = int16_t(x - tx);
    outY_ = int16_t(y - ty);
    outW_ = int16_t(getWidth());
    outH_ = int16_t(getHeight());
    // Start from the present place, so that releasing a docked bar without moving it docks it
    // where it was.
    insertAfter_ = getPrev();
    dragSide_ = getDockSide();
    docking_ = isInDockSite();
    grabX_ = grabY_ = 0;
    if (auto* grip = dynamic_cast<FXToolbarGrip*>(sender)) {
        // The offset of the pointer from the bar's corner: the press point inside the grip plus
        // the grip's place in the bar. A press at 3,5 in a grip at 2,2 gives 5,7. With another
        // sender it stays 0,0.
        grabX_ = grip->pressX() + grip->getX();
        grabY_ = grip->pressY() + grip->getY();
    }
    drawOutline();
    return 1;
}

// Looks for a docking place by walking the site's children in order and shrinking the free area by
// each shown bar, testing its four edges before each child. A match thus lies behind the bars
// passed so far. With one 30-pixel bar on top and the candidate's corner at 200,40, far from the
// other edges, the first test fails at distance 40; the second, with the top now at 30, docks the
// bar beneath.
int32_t FXToolbar::onDragged(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    FXWindow* site = dockSite_ ? dockSite_ : getParent();
    FXWindow* top = getTopAncestor();
    if (!e || !site || !top) return 0;
    int32_t sx = 0, sy = 0, tx = 0, ty = 0;
    site->screenOrigin(sx, sy);
    top->screenOrigin(tx, ty);
    // The candidate's top-left corner in the dock site.
    const int32_t cx = e->rootX - grabX_ - sx, cy = e->rootY - grabY_ - sy;
    int32_t left = 0, top0 = 0, right = site->getWidth(), bottom = site->getHeight();
    int32_t rx = 0, ry = 0, rw = 0, rh = 0;
    bool found = false;
    FXWindow* last = nullptr;
    const int32_t fixedW = (getLayoutHints() & HINT_FIXED_WIDTH) ? getWidth() : 0;
    const int32_t fixedH = (getLayoutHints() & HINT_FIXED_HEIGHT) ? getHeight() : 0;
    for (FXWindow* c = site->getFirst(); c && !found; c = c->getNext()) {
        const bool inY = cy >= top0 && cy < bottom, inX = cx >= left && cx < right;
        // Left and right are tested before top and bottom, so near a corner the vertical docking
        // wins. The distance must be under 30: a left edge at 0 catches a corner at 29 but not at
        // 30.
        if (inY && std::abs(cx - left) < kDockDistance) {
            dragSide_ = SideLeft;
            // A side bar takes the full free height and as many columns as that needs; a top or
            // bottom bar takes the full free width and wraps into rows. A fixed size hint
            // overrides the computed thickness.
            rw = fixedW ? fixedW : getWidthForHeight(bottom - top0);
            rh = bottom - top0;
            rx = left;
            ry = top0;
            found = true;
        } else if (inY && std::abs(cx - right) < kDockDistance) {
            dragSide_ = SideRight;
            rw = fixedW ? fixedW : getWidthForHeight(bottom - top0);
            rh = bottom - top0;
            rx = right - rw;
            ry = top0;
            found = true;
        } else if (inX && std::abs(cy - top0) < kDockDistance) {
            dragSide_ = SideTop;
            rw = right - left;
            rh = fixedH ? fixedH : getDefaultHeight(right - left);
            rx = left;
            ry = top0;
            found = true;
        } else if (inX && std::abs(cy - bottom) < kDockDistance) {
            dragSide_ = SideBottom;
            rw = right - left;
            rh = fixedH ? fixedH : getDefaultHeight(right - left);
            rx = left;
            ry = bottom - rh;
            found = true;
        }
        if (found) break;
        // Checked after the edge tests, so the edges right beside the work area are still tried.
        // Children behind it are not looked at.
        if ((c->getLayoutHints() & kFillBoth) == kFillBoth) break;
        // The dragged bar's own space counts as free, since it will leave it, and it must not
        // become its own insertAfter_.
        if (c != this && c->shown()) {
            // A bar docked on a side takes its extent off the free area.
            switch (c->getLayoutHints() & 3u) {
                case SideTop:
                    top0 = std::max(top0, c->getY() + c->getHeight());
                    break;
                case SideBottom:
                    bottom = std::min(bottom, c->getY());
                    break;
                case SideLeft:
                    left = std::max(left, c->getX() + c->getWidth());
                    break;
                default:
                    right = std::min(right, c->getX());
                    break;
            }
            last = c;
        }
    }
    int32_t nx = 0, ny = 0, nw = outW_, nh = outH_;
    if (found) {
        docking_ = true;
        insertAfter_ = last;
        // From dock site coordinates to the screen, then to the top window, where the outline is
        // kept.
        nx = rx + sx - tx;
        ny = ry + sy - ty;
        nw = rw;
        nh = rh;
    } else {
        docking_ = false;
        nx = e->rootX - grabX_ - tx;
        ny = e->rootY - grabY_ - ty;
        // A docked bar may be stretched along its side, so its floating outline uses the default
        // size; a floating bar keeps its current one.
        nw = isInDockSite() ? getDefaultWidth() : getWidth();
        nh = isInDockSite() ? getDefaultHeight(nw) : getHeight();
    }
    // An unchanged rectangle is left alone to avoid flicker. Otherwise the first draw must come
    // before the fields change, since it erases the old outline by inverting the same pixels
    // again.
    if (nx != outX_ || ny != outY_ || nw != outW_ || nh != outH_) {
        drawOutline();
        outX_ = int16_t(nx);
        outY_ = int16_t(ny);
        outW_ = int16_t(nw);
        outH_ = int16_t(nh);
        drawOutline();
    }
    return 1;
}

int32_t FXToolbar::onEndDrag(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    // Erases the outline before any window moves, while the pixels under it are still the ones
    // inverted. The zeroed size makes a stray later draw do nothing.
    drawOutline();
    outW_ = outH_ = 0;
    if (docking_) {
        dockAt(dragSide_, insertAfter_);
    } else {
        floatOut();
        // Replaces the shell position chosen by floatOut with the release point less the grab
        // offset. For a bar that already floated, floatOut does nothing and this move is the whole
        // effect.
        if (floatShell_ && e) floatShell_->move(e->rootX - grabX_, e->rootY - grabY_);
    }
    // The sibling may be moved or destroyed after the drag, so the pointer is not kept.
    insertAfter_ = nullptr;
    return 1;
}
