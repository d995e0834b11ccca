/*
 * Lays out, paints and searches a tree of lightweight nodes inside one scrolling window. Nodes
 * hold positions relative to their container; toContent() adds these up to content coordinates,
 * and the window adds its scroll offset to reach its own. Changes travel up the tree as layout
 * marks and repaint requests, and painting travels down from the window through paintNode(), which
 * hands each node only the region still uncovered. Containers own their children, and the root
 * container's window_ is the link by which a node finds its window.
 */
#include "fox_supp/fxq_container.h"

#include <algorithm>

#include "toolkit/fx_paint_device.h"

namespace {

// The part of a rectangle (window coordinates, 64-bit) inside the window,
// which fits the toolkit's 16-bit rectangles.
FXRegion VisiblePart(int64_t x, int64_t y, int64_t w, int64_t h, int32_t winW, int32_t winH) {
    // The sums are made in 64 bits, as content positions plus sizes may pass the 32-bit range;
    // after clipping the results fit again. With x = -20, w = 100 and a window 60 wide, the part
    // runs from 0 to 60.
    const int64_t l = std::max<int64_t>(x, 0), t = std::max<int64_t>(y, 0);
    const int64_t r = std::min<int64_t>(x + w, winW), b = std::min<int64_t>(y + h, winH);
    if (r <= l || b <= t) return FXRegion();
    return FXRegion(int32_t(l), int32_t(t), int32_t(r - l), int32_t(b - t));
}

// The region's bounds in the coordinates of a node at (ox, oy).
FXQRect LocalBounds(const FXRegion& region, int64_t ox, int64_t oy) {
    const FXRectangle b = region.bounds();
    return FXQRect{int32_t(b.x - ox), int32_t(b.y - oy), b.w, b.h};
}

// A rectangle in the space of one search direction, where the search goes
// towards smaller y.
struct Span {
    int64_t l, t, r, b;
};

// Turns the four directions into one, so findNeighbour() needs only the upward search. For right,
// a reference at x = 50 and 20 wide gets t = -70, and an item at x = 100 and 20 wide gets b =
// -100; the distance t - b is 30, the real gap.
Span Oriented(int64_t x, int64_t y, int64_t w, int64_t h, int32_t direction) {
    switch (direction) {
        case 0:  // left: x and y swapped
            return Span{y, x, y + h, x + w};
        case 1:  // right: swapped, the new vertical part negated
            return Span{y, -(x + w), y + h, -x};
        case 3:  // down: the vertical part negated
            return Span{x, -(y + h), x + w, -y};
        default:  // up
            return Span{x, y, x + w, y + h};
    }
}

// Collects the non-container nodes depth first in child order. Containers are not listed
// themselves, so an empty one adds nothing.
void Leaves(FXQTerminal* t, std::vector<FXQTerminal*>& out) {
    if (auto* c = dynamic_cast<FXQContainer*>(t)) {
        for (FXQTerminal* child : c->children()) Leaves(child, out);
    } else {
        out.push_back(t);
    }
}

}  // namespace

// ---- terminal --------------------------------------------------------------

FXQTerminal::~FXQTerminal() {
    // Keeps the container from holding a dangling pointer when a node is deleted directly.
    // FXQContainer::clear() sets container_ to null first, so this is skipped there.
    if (container_) container_->remove(this);
}

FXQContainerWindow* FXQTerminal::getWindow() const {
    const FXQTerminal* t = this;
    while (t->container_) t = t->container_;
    // Only the topmost node's link is used. A tree not attached to a window gives null, and
    // repainting then does nothing.
    const auto* root = dynamic_cast<const FXQContainer*>(t);
    return root ? root->window_ : nullptr;
}

// A plain node has nothing inside it; the container that asked then reports the node itself.
FXQTerminal* FXQTerminal::hitTest(int32_t, int32_t) {
    return nullptr;
}

void FXQTerminal::position(int32_t x, int32_t y, int32_t w, int32_t h) {
    const bool sized = w != w_ || h != h_;
    if (x != x_ || y != y_ || sized) {
        // One repaint before the change and one after it cover both the place left and the place
        // taken.
        repaint();
        x_ = x;
        y_ = y;
        w_ = w;
        h_ = h;
        repaint();
    }
    // A pure move keeps the inner layout, as children are placed relative to this node; a new size
    // or a pending mark runs it again.
    if (sized || (flags_ & kNeedsLayout)) layout();
}

void FXQTerminal::moveBy(int32_t dx, int32_t dy) {
    repaint();
    x_ += dx;
    y_ += dy;
    repaint();
}

void FXQTerminal::recalc() {
    // A mark here means that the containers above were marked too, so the walk upwards can stop.
    if (flags_ & kNeedsLayout) return;
    if (container_) container_->recalc();
    flags_ |= kNeedsLayout;
}

void FXQTerminal::toContent(int64_t& x, int64_t& y) const {
    // A node at (5, 7) in a container at (10, 20) below the root turns (0, 0) into (5, 7) and then
    // (15, 27).
    x += x_;
    y += y_;
    if (container_) container_->toContent(x, y);
}

void FXQTerminal::fromContent(int64_t& x, int64_t& y) const {
    if (container_) container_->fromContent(x, y);
    x -= x_;
    y -= y_;
}

void FXQTerminal::paint(FXPaintDevice* device, const FXQRect& area) {
    device->setForeground(0xFF0000FFu);
    device->fillRectangle(area.x, area.y, area.w, area.h);
    // The second colour fills nothing here; it stays set as the foreground after the call.
    device->setForeground(0xFF00FF00u);
}

void FXQTerminal::paintNode(FXPaintDevice* device, const FXRegion& region, int64_t ox, int64_t oy) {
    // The clip has to be set for each node, since the bounds passed to paint() may be larger than
    // the region when that isn't a single rectangle.
    if (FXQContainerWindow* window = getWindow()) window->clipAndPlace(device, region, ox, oy);
    paint(device, LocalBounds(region, ox, oy));
}

// The node's corner in view (window) coordinates.
static void ViewCorner(const FXQTerminal& node, FXQContainerWindow& window, int64_t& x,
                       int64_t& y) {
    x = 0;
    y = 0;
    node.toContent(x, y);
    window.contentToWindow(x, y);
}

// Paints the area (node coordinates) with the view's own background
// painter, the device moved to the view's corner for it.
static void PaintViewBackground(const FXQTerminal& node, FXQContainerWindow& window,
                                FXPaintDevice* device, const FXQRect& area) {
    int64_t vx = 0, vy = 0;
    ViewCorner(node, window, vx, vy);
    int32_t ox = 0, oy = 0;
    device->getOrigin(ox, oy);
    // Moving the origin back by (vx, vy) and the area forward by the same amount hits the same
    // pixels, while the painter sees window coordinates. With an origin of 110, vx = 30 and area.x
    // = 5, it draws at 80 + 35 = 115, as before.
    device->setOrigin(int32_t(ox - vx), int32_t(oy - vy));
    window.paintBackgroundArea(device,
                               FXQRect{int32_t(area.x + vx), int32_t(area.y + vy), area.w, area.h});
    device->setOrigin(ox, oy);
}

// Must be called with the device's origin at this node's corner, as paintNode() leaves it in a
// window.
void FXQTerminal::paintThroughView(FXPaintDevice* device) {
    FXQContainerWindow* window = getWindow();
    if (!window || !window->paintsBackgrounds()) return;
    PaintViewBackground(*this, *window, device, FXQRect{0, 0, w_, h_});
}

void FXQTerminal::repaint(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    FXQContainerWindow* window = getWindow();
    if (!window) return;
    int64_t cx = x, cy = y;
    toContent(cx, cy);
    window->repaintContent(cx, cy, w, h);
}

// ---- container -------------------------------------------------------------

FXQContainer::~FXQContainer() {
    clear();
}

void FXQContainer::append(FXQTerminal* child) {
    // Adding a child already in this container changes nothing, not even its place in the order.
    if (!child || child->container_ == this) return;
    // A child may be in one container only, so it leaves the old one first. From here on this
    // container owns it and deletes it in clear().
    if (child->container_) child->container_->remove(child);
    children_.push_back(child);
    child->container_ = this;
    recalc();
}

void FXQContainer::remove(FXQTerminal* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    // The repaint comes before the link is cut, because it finds the window and the position
    // through container_. The child isn't deleted; it belongs to the caller again.
    child->repaint();
    children_.erase(it);
    child->container_ = nullptr;
    recalc();
}

void FXQContainer::clear() {
    // Each child is taken out before it is deleted: a child's destructor
    // takes itself out of its container, which must not be the list being
    // walked.
    while (!children_.empty()) {
        FXQTerminal* child = children_.back();
        children_.pop_back();
        child->container_ = nullptr;
        delete child;
    }
    // The children's pixels go with them.
    repaint();
    recalc();
}

FXQTerminal* FXQContainer::hitTest(int32_t x, int32_t y) {
    // The first child that holds the point wins, which matches paintNode(), where earlier children
    // cover later ones.
    for (FXQTerminal* c : children_) {
        if (!c->rect().contains(x, y)) continue;
        FXQTerminal* inner = c->hitTest(x - c->x_, y - c->y_);
        return inner ? inner : c;
    }
    return nullptr;
}

void FXQContainer::create() {
    FXQTerminal::create();
    for (FXQTerminal* c : children_) c->create();
}

void FXQContainer::destroy() {
    for (FXQTerminal* c : children_) c->destroy();
    FXQTerminal::destroy();
}

void FXQContainer::recalc() {
    // The mark is read before the base method sets it. The root thus tells the window once, not
    // again for further changes while it is still marked.
    const bool marked = (flags_ & kNeedsLayout) != 0;
    FXQTerminal::recalc();
    if (!marked && !container_ && window_) window_->recalc();
}

void FXQContainer::toContent(int64_t& x, int64_t& y) const {
    if (!container_) return;  // the root lies at the content origin
    FXQTerminal::toContent(x, y);
}

void FXQContainer::fromContent(int64_t& x, int64_t& y) const {
    if (!container_) return;
    FXQTerminal::fromContent(x, y);
}

void FXQContainer::paintNode(FXPaintDevice* device, const FXRegion& region, int64_t ox,
                             int64_t oy) {
    FXQContainerWindow* window = getWindow();
    // Without a window the size is 0 by 0, so the children are skipped and only the background is
    // painted.
    const int32_t winW = window ? window->getWidth() : 0, winH = window ? window->getHeight() : 0;
    FXRegion left = region;
    for (FXQTerminal* c : children_) {
        if (left.empty()) break;
        if (c->w_ <= 0 || c->h_ <= 0) continue;
        const int64_t cx = ox + c->x_, cy = oy + c->y_;
        FXRegion part = VisiblePart(cx, cy, c->w_, c->h_, winW, winH);
        part.intersect(left);
        if (part.empty()) continue;
        c->paintNode(device, part, cx, cy);
        // What a child has painted is taken away from the rest, so later siblings and the
        // background can't draw over it. If two children 50 wide overlap by 10, the second gets
        // only its remaining 40.
        left.subtract(part);
    }
    if (!left.empty()) {
        if (window) window->clipAndPlace(device, left, ox, oy);
        paintBackground(device, LocalBounds(left, ox, oy));
    }
}

void FXQContainer::paintBackground(FXPaintDevice* device, const FXQRect& area) {
    FXQContainerWindow* window = getWindow();
    if (!window) {
        FXQTerminal::paint(device, area);
    } else if (window->paintsBackgrounds()) {
        // The clip is kept: the area is the bounds of what no child covers
        // and may reach over children already painted.
        PaintViewBackground(*this, *window, device, area);
    } else {
        window->paintBackgroundArea(device, area);
    }
}

void FXQContainer::moveChildren(int32_t dx, int32_t dy) {
    // Shifts the positions directly instead of calling moveBy(), so there is one repaint for the
    // container and not two for each child. Deeper nodes follow, as their positions are relative.
    for (FXQTerminal* c : children_) {
        c->x_ += dx;
        c->y_ += dy;
    }
    repaint();
}

int32_t FXQContainer::getDefaultWidth() {
    // The width reaches to the furthest right edge and is at least 1. Children at x = 10 with
    // width 30 and x = 25 with width 5 give 40; a sum too large for 32 bits is cut to the maximum.
    int64_t r = 1;
    for (FXQTerminal* c : children_) r = std::max<int64_t>(r, int64_t(c->x_) + c->w_);
    return int32_t(std::min<int64_t>(r, INT32_MAX));
}

int32_t FXQContainer::getDefaultHeight() {
    int64_t b = 1;
    for (FXQTerminal* c : children_) b = std::max<int64_t>(b, int64_t(c->y_) + c->h_);
    return int32_t(std::min<int64_t>(b, INT32_MAX));
}

// ---- container window ------------------------------------------------------

FXIMPLEMENT(FXQContainerWindow, FXScrollArea, nullptr, 0)

FXQContainerWindow::FXQContainerWindow(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                       int32_t width, int32_t height)
    : FXScrollArea(parent, options, x, y, width, height) {
    // This link lets nodes find the window and lets the root's recalc() reach it.
    root_.window_ = this;
    flags_ |= WINFLAG_SHOWN;
}

FXQContainerWindow::~FXQContainerWindow() {
    // The children go while the window can still be asked to repaint. The link is then cut,
    // because root_ runs clear() once more in its own destructor, after this body has ended.
    root_.clear();
    root_.window_ = nullptr;
}

void FXQContainerWindow::create() {
    FXScrollArea::create();
    root_.create();
}

void FXQContainerWindow::layout() {
    // The scroll area is laid out first, as the view size read next may depend on its bars.
    if (!holdScrollBars_) FXScrollArea::layout();
    // The root fills the view at least and grows with its content: a view 200 wide with content
    // 350 wide gives a root of 350.
    root_.position(0, 0, std::max(getViewWidth(), root_.getDefaultWidth()),
                   std::max(getViewHeight(), root_.getDefaultHeight()));
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQContainerWindow::queryExtentWidth() {
    return root_.getDefaultWidth();
}

int32_t FXQContainerWindow::queryExtentHeight() {
    return root_.getDefaultHeight();
}

// Returns null when nothing lies in the given direction. Distances are measured between turned
// spans, so "above" in the steps below stands for whichever direction was asked for.
FXQTerminal* FXQContainerWindow::findNeighbour(FXQTerminal* from, Direction direction) {
    if (!from) return nullptr;
    std::vector<FXQTerminal*> items;
    Leaves(&root_, items);
    const auto spanOf = [&](FXQTerminal* t) {
        int64_t x = 0, y = 0;
        t->toContent(x, y);
        return Oriented(x, y, t->getWidth(), t->getHeight(), direction);
    };
    const Span ref = spanOf(from);
    // Gather: the nearest items beside the reference on either side bound
    // the window an item above must reach into.
    int64_t low = INT64_MIN, high = INT64_MAX;
    // If the nearest item on the left ends at 40 and the nearest on the right starts at 100, an
    // item above must reach into 40 to 100; one spanning 100 to 150 is passed over in both rounds.
    for (FXQTerminal* t : items) {
        if (t == from) continue;
        const Span s = spanOf(t);
        if (!(s.t < ref.b && s.b > ref.t)) continue;
        if (s.r <= ref.l) low = std::max(low, s.r);
        if (s.l >= ref.r) high = std::min(high, s.l);
    }
    // Choose: first among the items overlapping the reference across, then
    // among all, by distance and then by the smaller left edge.
    for (int mode : {0, 2}) {
        FXQTerminal* best = nullptr;
        int64_t bestDistance = INT64_MAX, bestLeft = INT64_MAX;
        for (FXQTerminal* t : items) {
            if (t == from || t->getWidth() <= 0 || t->getHeight() <= 0) continue;
            const Span s = spanOf(t);
            // Items that reach past the reference's near edge are not candidates, while one that
            // just touches it has distance 0.
            if (s.b > ref.t || s.r <= low || s.l >= high) continue;
            if (mode == 0 && !(s.l < ref.r && s.r > ref.l)) continue;
            int64_t distance = ref.t - s.b;
            if (mode == 2) distance += ref.l > s.r ? ref.l - s.r : s.r - ref.l;
            if (distance < bestDistance || (distance == bestDistance && s.l < bestLeft)) {
                best = t;
                bestDistance = distance;
                bestLeft = s.l;
            }
        }
        // The second round runs only if no item overlaps the reference across.
        if (best) return best;
    }
    return nullptr;
}

void FXQContainerWindow::contentToWindow(int64_t& x, int64_t& y) const {
    x += getScrollX();
    y += getScrollY();
}

void FXQContainerWindow::windowToContent(int64_t& x, int64_t& y) const {
    x -= getScrollX();
    y -= getScrollY();
}

FXQTerminal* FXQContainerWindow::hitTestAt(int32_t x, int32_t y) {
    int64_t cx = x, cy = y;
    windowToContent(cx, cy);
    // Checked before narrowing to 32 bits, where a value out of range would turn into a wrong
    // position.
    if (cx < INT32_MIN || cx > INT32_MAX || cy < INT32_MIN || cy > INT32_MAX) return nullptr;
    if (!root_.rect().contains(int32_t(cx), int32_t(cy))) return nullptr;
    return root_.hitTest(int32_t(cx), int32_t(cy));
}

void FXQContainerWindow::repaintContent(int64_t x, int64_t y, int64_t w, int64_t h) {
    contentToWindow(x, y);
    // Parts scrolled out of sight cause no update, so nodes may ask for repaints wherever they
    // are.
    const FXRegion part = VisiblePart(x, y, w, h, getWidth(), getHeight());
    if (part.empty()) return;
    const FXRectangle b = part.bounds();
    updateRect(b.x, b.y, b.w, b.h);
}

void FXQContainerWindow::clipAndPlace(FXPaintDevice* device, const FXRegion& region, int64_t ox,
                                      int64_t oy) {
    // The region is in window coordinates, so the origin is put at the window's corner while the
    // clip is set, and only then moved to the node. baseX_ and baseY_ come from paint(), so this
    // is meant to run during it.
    device->setOrigin(baseX_, baseY_);
    device->setClipRegion(region.list());
    device->setOrigin(int32_t(baseX_ + ox), int32_t(baseY_ + oy));
}

void FXQContainerWindow::paint(FXPaintDevice* device, const FXRectangle& area) {
    int32_t ox = 0, oy = 0;
    device->getOrigin(ox, oy);
    baseX_ = ox;
    baseY_ = oy;
    FXRegion region(area);
    region.intersect(FXRegion(0, 0, getWidth(), getHeight()));
    if (!region.empty()) root_.paintNode(device, region, getScrollX(), getScrollY());
    // The nodes leave their own clip and origin on the device; both are reset so that the caller
    // can go on drawing.
    device->clearClipRegion();
    device->setOrigin(ox, oy);
}

void FXQContainerWindow::paintBackgroundArea(FXPaintDevice* device, const FXQRect& area) {
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
}
