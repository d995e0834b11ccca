/*
 * Keeps the window tree and the region of the screen that is up to date, and turns the difference
 * between the two into expose events. Changes to windows subtract from the valid region;
 * nextExpose takes the screen minus that region, picks the window at its top-left point, marks the
 * part valid and hands it out. Shadows are painted here instead of by an event to their window.
 * Rects, shapes and shadows are all in screen coordinates, and child lists run from front to back.
 */
#include "graphics/window.h"

#include <memory>

#include "graphics/context.h"
#include "graphics/event_queue.h"
#include "graphics/image.h"
#include "graphics/screen.h"

namespace {

GrWindow& Root() {
    static GrWindow root;
    return root;
}

GrRegion& Valid() {
    static GrRegion valid;
    return valid;
}

GrEventHook& Hook() {
    static GrEventHook hook = nullptr;
    return hook;
}

void Send(int32_t type, GrWindow* w, const GrRect& r) {
    if (!Hook()) return;
    GrEvent e;
    e.type = type;
    e.window = w;
    e.rect = r;
    Hook()(&e);
}

GrRect ScreenRect() {
    return {0, 0, GrScreen::width, GrScreen::height};
}

GrRect Moved(const GrRect& r, int32_t dx, int32_t dy) {
    return {r.x1 + dx, r.y1 + dy, r.x2 + dx, r.y2 + dy};
}

// Visits only children that carry the flag. Clearing too many flags is harmless, because kInvalid
// just lets invalidate() skip its region work; a flag left set on a repainted window would swallow
// its next invalidation.
void ClearInvalid(GrWindow* w) {
    w->flags &= ~GrWindow::kInvalid;
    for (GrWindow* c = w->firstChild; c; c = c->next)
        if (c->flags & GrWindow::kInvalid) ClearInvalid(c);
}

void PaintShadow(GrWindow* w, GrRegion part);

// The expose event of the top-left part of damage d; false when nothing of
// it could be handed out.
bool MakeExpose(GrRegion& d, GrEvent* event, bool withShadows) {
    int32_t x, y;
    d.firstPoint(x, y);
    // The damage's top-left span: what is marked valid when nothing of it
    // can be handed out, so that every call shrinks the damage by a whole
    // span and a walk over it always ends.
    GrRect first{x, y, x + 1, y + 1};
    if (const GrBand* b = d.bandAt(y); b && b->count > 0)
        first = {b->spans[0].x1, b->y1, b->spans[0].x2, b->y2};
    // The point can belong to a window's shape or, with shadows, to its shadow. The damage is then
    // cut to what that one window shows, so a single call serves a single window.
    GrWindow* w = GrWindow::findAt(x, y, withShadows);
    if (!w) w = GrWindow::root();
    GrRegion visible;
    w->visibleRegion(visible, nullptr, false, withShadows);
    d.intersect(visible);
    if (!d.notEmpty()) {
        // Cannot happen with a consistent tree; never loop on it.
        if (withShadows) Valid().uniteRect(first);
        return false;
    }
    w->flags &= ~GrWindow::kInvalid;
    // An ancestor's flag claims its whole subtree is invalid, which stops being true once this
    // part is handed out.
    for (GrWindow* a = w->parent; a; a = a->parent) ClearInvalid(a);
    if (withShadows) {
        // Marked valid before anyone paints, so an invalidation made while painting is kept as new
        // damage. The walk without shadows, used by Darken, leaves the valid region alone.
        Valid().unite(d);
        if (w->shadow) {
            GrRegion onShadow(d);
            onShadow.intersect(*w->shadow);
            if (onShadow.notEmpty()) PaintShadow(w, onShadow);
            d.subtract(*w->shadow);
            // Everything was shadow and is already painted. The caller sees false, but the valid
            // region has grown.
            if (!d.notEmpty()) return false;
        }
    }
    GrRect b = d.bounds();
    *event = GrEvent{};
    event->type = GrEventType::Expose;
    event->window = w;
    // The event carries window coordinates: with the window at x = 100, damage from 120 to 150 is
    // reported as 20 to 50.
    event->rect = Moved(b, -w->rect.x1, -w->rect.y1);
    return true;
}

// Darkens the part q of strip r: what lies below the shadow is repainted
// off screen by its windows, blended with black and copied to the screen.
void Darken(const GrRect& r, const GrRegion& q) {
    if (!q.notEmpty() || r.isEmpty() || !GrScreen::screenContext) return;
    GrImage image;
    image.init(r.x2 - r.x1, r.y2 - r.y1, 0);
    std::unique_ptr<GrContextI> c(image.createImageContext());
    if (!c) return;
    GrRegion rest(q);
    while (rest.notEmpty()) {
        // MakeExpose cuts its argument down to one window's share, so it works on a copy and rest
        // loses just that share. When nothing is handed out, one pixel is dropped instead, which
        // keeps the loop finite.
        GrRegion part(rest);
        GrEvent e;
        if (!MakeExpose(part, &e, false)) {
            int32_t x, y;
            rest.firstPoint(x, y);
            rest.subtractRect({x, y, x + 1, y + 1});
            continue;
        }
        GrWindow* w = e.window;
        // Maps window coordinates to image pixels: for a window at x = 100 and a strip starting at
        // 140 the offset is -40, so the window's column 40 lands in image column 0.
        c->setDeviceOffset(w->rect.x1 - r.x1, w->rect.y1 - r.y1);
        GrRegion local(part);
        local.offset(-w->rect.x1, -w->rect.y1);
        c->setVisibleRegion(local);
        // While this is set, getContext() returns the off-screen context, so the window's ordinary
        // expose code paints into the image.
        w->exposeContext = c.get();
        if (Hook()) Hook()(&e);
        w->exposeContext = nullptr;
        rest.subtract(part);
    }
    // From here the context takes screen coordinates, so r and q can be used unshifted.
    c->setDeviceOffset(-r.x1, -r.y1);
    c->setVisibleRegion(q);
    c->setForeground(0);
    c->blendRegion(GrRegion(r), 40);
    GrContext* screen = GrScreen::screenContext;
    // Only q was painted into the image; the clip keeps the rest of the strip off the screen.
    screen->setClipRegion(q);
    screen->drawImage(r, &image, 0, 0);
    screen->resetClip();
}

// Works in strips to keep the off-screen images small. For a rectangular window the right strip
// ends at b.y2, where the bottom one starts, so they never overlap. What remains after both comes
// from shaped windows, whose shadow can fall inside their own bounds.
void PaintShadow(GrWindow* w, GrRegion part) {
    const GrRect& b = w->rect;
    const int32_t o = GrWindow::kShadowOffset;
    const GrRect strips[2] = {{b.x2, b.y1 + o, b.x2 + o, b.y2},
                              {b.x1 + o, b.y2, b.x2 + o, b.y2 + o}};
    for (const GrRect& s : strips) {
        GrRegion piece(part);
        piece.intersectRect(s);
        Darken(s, piece);
        part.subtract(piece);
    }
    if (part.notEmpty()) Darken(part.bounds(), part);
}

}  // namespace

GrWindow* GrWindow::root() {
    return &Root();
}

GrRegion& GrWindow::validRegion() {
    return Valid();
}

void GrWindow::setEventHook(GrEventHook hook) {
    Hook() = hook;
}

GrEventHook GrWindow::eventHook() {
    return Hook();
}

// Puts the window in front of its siblings. It overwrites the links without looking at them, so a
// linked window must go through unlink() first.
void GrWindow::linkFirst(GrWindow* p) {
    parent = p;
    previous = nullptr;
    next = p->firstChild;
    if (next)
        next->previous = this;
    else
        p->lastChild = this;
    p->firstChild = this;
}

void GrWindow::linkLast(GrWindow* p) {
    parent = p;
    next = nullptr;
    previous = p->lastChild;
    if (previous)
        previous->next = this;
    else
        p->firstChild = this;
    p->lastChild = this;
}

void GrWindow::unlink() {
    if (!parent) return;
    if (previous)
        previous->next = next;
    else
        parent->firstChild = next;
    if (next)
        next->previous = previous;
    else
        parent->lastChild = previous;
    parent = previous = next = nullptr;
}

// x and y are screen coordinates even for a child, since the parent's origin is not added.
// Negative sizes become 0.
GrWindow* GrWindow::create(GrWindow* p, int32_t x, int32_t y, int32_t w, int32_t h, void* owner) {
    auto* win = new GrWindow;
    win->owner = owner;
    win->rect = {x, y, x + (w > 0 ? w : 0), y + (h > 0 ? h : 0)};
    win->shape.fromRect(win->rect);
    win->linkFirst(p ? p : root());
    Send(GrEventType::Create, win, win->rect);
    Send(GrEventType::Configure, win, win->rect);
    return win;
}

void GrWindow::destroy() {
    Send(GrEventType::Destroy, this, rect);
    // Must come before unlink(), because the visible region is found by climbing the parents.
    if (flags & kShown) invalidate(false);
    // Children the owner left in place are cut off, never left pointing here.
    while (firstChild) {
        // Children are detached and hidden but not deleted; their memory stays with whoever holds
        // them.
        GrWindow* c = firstChild;
        c->unlink();
        c->flags &= ~kShown;
    }
    unlink();
    delete shadow;
    shadow = nullptr;
    shape.destroy();
    if (this != root()) delete this;
}

void GrWindow::show() {
    if (flags & kShown) return;
    // Shown has to be set first, as a hidden window has an empty visible region and would
    // invalidate nothing. hide() uses the reverse order for the same reason.
    flags = (flags | kShown) & ~kInvalid;
    invalidate(false);
    Send(GrEventType::Show, this, rect);
}

void GrWindow::hide() {
    if (!(flags & kShown)) return;
    invalidate(false);
    flags &= ~(kShown | kInvalid);
    Send(GrEventType::Hide, this, rect);
}

void GrWindow::offsetTree(int32_t dx, int32_t dy) {
    rect = Moved(rect, dx, dy);
    shape.offset(dx, dy);
    if (shadow) shadow->offset(dx, dy);
    for (GrWindow* c = firstChild; c; c = c->next) c->offsetTree(dx, dy);
}

void GrWindow::moveTo(int32_t x, int32_t y) {
    const int32_t dx = x - rect.x1, dy = y - rect.y1;
    if (dx == 0 && dy == 0) return;
    invalidate(false);
    offsetTree(dx, dy);
    // The first invalidation set the flag for the old place; left set, it would suppress the one
    // for the new place.
    flags &= ~kInvalid;
    invalidate(false);
    Send(GrEventType::Configure, this, shape.bounds());
}

void GrWindow::computeShadow() {
    GrRegion s(shape);
    s.offset(kShadowOffset, kShadowOffset);
    s.subtract(shape);
    if (!shadow) shadow = new GrRegion;
    shadow->assign(s);
}

void GrWindow::setShape(const GrRegion& r) {
    if (this == root()) return;
    invalidate(false);
    shape.assign(r);
    // r is relative to the window, and its bounds become the new rect: at (100, 100) a region {10,
    // 10, 50, 40} gives {110, 110, 150, 140}. Children keep their screen positions.
    shape.offset(rect.x1, rect.y1);
    rect = shape.bounds();
    if (shadow) computeShadow();
    flags &= ~kInvalid;
    invalidate(false);
    Send(GrEventType::Configure, this, rect);
}

void GrWindow::setShadow(bool on) {
    if (on && !shadow) {
        computeShadow();
        // An earlier invalidation did not cover the new shadow, so the flag is cleared to let this
        // one run. When switching off, the area is invalidated while the shadow still exists.
        flags = (flags & ~kInvalid) | kHasShadow;
        invalidate(false);
    } else if (!on && shadow) {
        invalidate(false);
        delete shadow;
        shadow = nullptr;
        flags &= ~kHasShadow;
    }
}

void GrWindow::raise() {
    if (!parent || parent->firstChild == this) return;
    GrRegion before, after;
    visibleRegion(before, firstChild, false, true);
    GrWindow* p = parent;
    unlink();
    linkFirst(p);
    visibleRegion(after, firstChild, false, true);
    // Only what the raise uncovered needs painting; parts visible before keep their pixels. A
    // hidden window has empty regions and just changes its order.
    after.subtract(before);
    Valid().subtract(after);
}

void GrWindow::lower() {
    if (!parent || parent->lastChild == this) return;
    GrRegion before, after;
    visibleRegion(before, firstChild, false, false);
    GrWindow* p = parent;
    unlink();
    linkLast(p);
    visibleRegion(after, firstChild, false, false);
    // The reverse of raise(): what the window no longer shows now belongs to others and must be
    // repainted by them.
    before.subtract(after);
    Valid().subtract(before);
}

// Position and shape stay as they are. p must not lie in this window's own subtree, or the parent
// chain would become a cycle.
void GrWindow::reparent(GrWindow* p) {
    unlink();
    linkFirst(p ? p : root());
}

GrWindow* GrWindow::findAt(int32_t x, int32_t y, bool withShadows) {
    if (x < 0 || y < 0 || x >= GrScreen::width || y >= GrScreen::height) return nullptr;
    GrWindow* w = root();
    for (;;) {
        GrWindow* hit = nullptr;
        for (GrWindow* c = w->firstChild; c; c = c->next) {
            if (!(c->flags & kShown)) continue;
            if (c->shape.contains(x, y) ||
                (withShadows && c->shadow && c->shadow->contains(x, y))) {
                hit = c;
                break;
            }
        }
        if (!hit) return w;
        w = hit;
    }
}

// Starts from the screen or the valid region at the root, then at each level cuts to the window
// and removes shown children in front of stopChild. Passing firstChild removes no children, null
// removes them all. Example in x: screen 0 to 100, front sibling 0 to 50, this window 30 to 80;
// the parent yields 50 to 100, the result is 50 to 80.
void GrWindow::visibleRegion(GrRegion& out, GrWindow* stopChild, bool fromValid,
                             bool withShadows) const {
    if (!(flags & kShown)) {
        out.destroy();
        return;
    }
    if (this == root()) {
        if (fromValid)
            out.assign(Valid());
        else
            out.fromRect(ScreenRect());
    } else if (!parent) {
        out.destroy();
        return;
    } else {
        parent->visibleRegion(out, const_cast<GrWindow*>(this), fromValid, withShadows);
        if (withShadows && shadow) {
            GrRegion area(shape);
            area.unite(*shadow);
            out.intersect(area);
        } else {
            out.intersect(shape);
        }
    }
    for (GrWindow* c = firstChild; c && c != stopChild && out.notEmpty(); c = c->next) {
        if (!(c->flags & kShown)) continue;
        out.subtract(c->shape);
        if (withShadows && c->shadow) out.subtract(*c->shadow);
    }
}

bool GrWindow::alreadyInvalid() const {
    for (const GrWindow* w = this; w; w = w->parent)
        if (w->flags & kInvalid) return true;
    // A detached window's parent chain does not reach the root, so the root is asked separately.
    return (root()->flags & kInvalid) != 0;
}

void GrWindow::invalidate(bool force) {
    if (!force && alreadyInvalid()) return;
    GrRegion area;
    // Takes in the children's area too, which is what lets kInvalid stand for the whole subtree.
    visibleRegion(area, firstChild, true, shadow != nullptr);
    Valid().subtract(area);
    flags |= kInvalid;
}

// Leaves the children's areas valid, so kInvalid must not be set here: it would claim them as
// well.
void GrWindow::invalidateClient() {
    if (alreadyInvalid()) return;
    GrRegion area;
    visibleRegion(area, nullptr, true, false);
    Valid().subtract(area);
}

void GrWindow::invalidateRect(const GrRect& r) {
    if (alreadyInvalid()) return;
    GrRegion area;
    visibleRegion(area, nullptr, true, false);
    area.intersectRect(Moved(r, rect.x1, rect.y1));
    Valid().subtract(area);
}

GrContext* GrWindow::createContext() {
    if (!GrScreen::screenContextFactory) return nullptr;
    GrRegion visible;
    visibleRegion(visible, firstChild, false, false);
    return GrScreen::screenContextFactory(visible, rect.x1, rect.y1);
}

GrContext* GrWindow::getContext() {
    if (exposeContext) return exposeContext;
    if (!GrScreen::screenContextFactory) return nullptr;
    GrRegion visible;
    visibleRegion(visible, nullptr, false, true);
    return GrScreen::screenContextFactory(visible, rect.x1, rect.y1);
}

void GrWindow::releaseContext(GrContext* c) {
    // The off-screen context belongs to Darken. One obtained during such an expose must be
    // released before the hook returns, since exposeContext is null afterwards and the comparison
    // no longer spares it.
    if (c && c != exposeContext) delete c;
}

bool GrWindow::exposeReady() {
    if (!GrScreen::displayActive) return false;
    GrRegion damage(ScreenRect());
    damage.subtract(Valid());
    return damage.notEmpty();
}

bool GrWindow::nextExpose(GrEvent* event) {
    if (!GrScreen::displayActive) return false;
    for (;;) {
        GrRegion damage(ScreenRect());
        damage.subtract(Valid());
        if (!damage.notEmpty()) return false;
        // False means a shadow was painted or a span was written off; both enlarge the valid
        // region, so the loop ends. A returned event is already counted as valid, so its receiver
        // has to paint it.
        if (MakeExpose(damage, event, true)) return true;
    }
}

// Without a hook the events are still taken, and their areas become valid unpainted.
void GrWindow::repaintNow() {
    GrEvent e;
    while (GrScreen::displayActive && nextExpose(&e))
        if (Hook()) Hook()(&e);
}

void GrWindow::openRoot() {
    GrWindow& r = Root();
    r.flags |= kShown;
    r.rect = ScreenRect();
    r.shape.fromRect(r.rect);
}

void GrWindow::closeRoot() {
    GrWindow& r = Root();
    r.flags &= ~kShown;
    Hook() = nullptr;
    Valid().destroy();
    r.shape.destroy();
}

void GrWindow::syncRoot() {
    // An empty valid region makes the whole screen damaged, even if its size is unchanged.
    Valid().destroy();
    GrWindow& r = Root();
    const GrRect s = ScreenRect();
    if (!(r.rect == s)) {
        r.rect = s;
        r.shape.fromRect(s);
        Send(GrEventType::Configure, &r, s);
    }
}
