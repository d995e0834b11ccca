#include "toolkit/fx_splitter.h"

#include <algorithm>
#include <climits>

#include "graphics/context.h"
#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_window_settings.h"

namespace {

const FXMapEntry kSplitterMap[] = {
    FXMAPFUNC(MsgMotion, 0, FXSplitter, onMotion),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXSplitter, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXSplitter, onLeftRelease),
    FXMAPFUNC(MsgUngrabbed, 0, FXSplitter, onUngrabbed),
    FXMAPFUNC(MsgFocusNext, 0, FXSplitter, onFocusNextKey),
    FXMAPFUNC(MsgFocusPrev, 0, FXSplitter, onFocusPrevKey),
    FXMAPFUNC(MsgFocusDown, 0, FXSplitter, onFocusAlongNext),
    FXMAPFUNC(MsgFocusUp, 0, FXSplitter, onFocusAlongPrev),
    FXMAPFUNC(MsgFocusRight, 0, FXSplitter, onFocusAcrossNext),
    FXMAPFUNC(MsgFocusLeft, 0, FXSplitter, onFocusAcrossPrev),
};

// Application cursors of the two orientations.
constexpr uint32_t kHorizontalSplitCursor = 3;
constexpr uint32_t kVerticalSplitCursor = 4;

// The thickest bar a stream may give a splitter.
constexpr int32_t kLargestLoadedBar = 4096;

bool BothHints(const FXWindow* w, uint32_t a, uint32_t b) {
    return (w->getLayoutHints() & (a | b)) == (a | b);
}

}  // namespace

FXIMPLEMENT(FXSplitter, FXComposite, kSplitterMap, sizeof(kSplitterMap) / sizeof(kSplitterMap[0]))

FXSplitter::FXSplitter(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                       int32_t height)
    : FXSplitter(parent, nullptr, 0, options, x, y, width, height) {}

FXSplitter::FXSplitter(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                       int32_t y, int32_t width, int32_t height)
    : FXComposite(parent, options, x, y, width, height), initialOptions_(options) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    setCursors();
}

FXSplitter::~FXSplitter() = default;

void FXSplitter::setCursors() {
    FXApp* app = getApp();
    if (!app) return;
    FXId* c = app->getDefaultCursor(vertical() ? kVerticalSplitCursor : kHorizontalSplitCursor);
    if (!c) return;
    setDefaultCursor(c);
    setDragCursor(c);
}

void FXSplitter::setBarSize(int32_t size) {
    if (size == barSize_) return;
    barSize_ = size;
    recalc();
}

void FXSplitter::setSplitterStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~SPLIT_STYLE_MASK) | (style & SPLIT_STYLE_MASK);
    if (opts == options_) return;
    const uint32_t changed = opts ^ options_;
    if (changed & SPLIT_VERTICAL) {
        // Each child gets its default size in the new direction.
        for (FXWindow* c = getFirst(); c; c = c->getNext())
            if (c->shown()) {
                c->setWidth(0);
                c->setHeight(0);
            }
    }
    if ((changed & SPLIT_REVERSE) && getFirst()) {
        getFirst()->setWidth(0);
        getFirst()->setHeight(0);
        getLast()->setWidth(0);
        getLast()->setHeight(0);
    }
    options_ = opts;
    if (changed & SPLIT_VERTICAL) setCursors();
    recalc();
}

int32_t FXSplitter::getDefaultWidth() {
    int32_t w = 0, n = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        if (vertical())
            w = std::max(w, c->getDefaultWidth());
        else
            w += c->getDefaultWidth();
        ++n;
    }
    if (!vertical() && n > 1) w += barSize_ * (n - 1);
    return w;
}

int32_t FXSplitter::getDefaultHeight(int32_t) {
    int32_t h = 0, n = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        if (vertical())
            h += c->getDefaultHeight(INT32_MAX);
        else
            h = std::max(h, c->getDefaultHeight(INT32_MAX));
        ++n;
    }
    if (vertical() && n > 1) h += barSize_ * (n - 1);
    return h;
}

void FXSplitter::layout() {
    const int32_t width = getWidth(), height = getHeight();
    if (!reverse()) {
        FXWindow* filler = nullptr;
        for (FXWindow* c = getLast(); c && !filler; c = c->getPrev())
            if (c->shown()) filler = c;
        int32_t p = 0;
        for (FXWindow* c = getFirst(); c; c = c->getNext()) {
            if (!c->shown()) continue;
            if (!vertical()) {
                int32_t w = c->getWidth();
                if (w < 2) w = c->getDefaultWidth();
                if (c == filler) w = std::max(0, width - p);
                c->position(p, 0, w, height);
                p += w + barSize_;
            } else {
                int32_t h = c->getHeight();
                if (h < 2 && c->getWidth() < 2) h = c->getDefaultHeight(width);
                if (c == filler) h = std::max(0, height - p);
                c->position(0, p, width, h);
                p += h + barSize_;
            }
        }
    } else {
        FXWindow* filler = nullptr;
        for (FXWindow* c = getFirst(); c && !filler; c = c->getNext())
            if (c->shown()) filler = c;
        int32_t p = vertical() ? height : width;
        for (FXWindow* c = getLast(); c; c = c->getPrev()) {
            if (!c->shown()) continue;
            if (!vertical()) {
                int32_t w = c->getWidth();
                if (w < 2 && c->getHeight() < 2) w = c->getDefaultWidth();
                if (c == filler) w = std::max(0, p);
                c->position(p - w, 0, w, height);
                p -= w + barSize_;
            } else {
                int32_t h = c->getHeight();
                if (h < 2) h = c->getDefaultHeight(width);
                if (c == filler) h = std::max(0, p);
                c->position(0, p - h, width, h);
                p -= h + barSize_;
            }
        }
    }
    flags_ &= ~WINFLAG_DIRTY;
}

FXWindow* FXSplitter::findBar(int32_t v) const {
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const int32_t start = vertical() ? c->getY() : c->getX();
        const int32_t end = start + (vertical() ? c->getHeight() : c->getWidth());
        if (!reverse() ? (v >= end && v < end + barSize_) : (v >= start - barSize_ && v < start))
            return c;
    }
    return nullptr;
}

void FXSplitter::limitSplit(int32_t pos) {
    FXWindow* c = draggedChild_;
    const bool v = vertical();
    const int32_t start = v ? c->getY() : c->getX();
    const int32_t size = v ? c->getHeight() : c->getWidth();
    // A child that fills a fixed size cannot be made smaller than its default.
    const bool keepsDefault = v ? BothHints(c, HINT_FILL_Y, HINT_FIXED_HEIGHT)
                                : BothHints(c, HINT_FILL_X, HINT_FIXED_WIDTH);
    const int32_t least = keepsDefault ? (v ? c->getDefaultHeight(0) : c->getDefaultWidth()) : 0;
    int32_t low, high;
    if (!reverse()) {
        low = start + least;
        high = (v ? getHeight() : getWidth()) - barSize_;
    } else {
        low = barSize_;
        high = start + size - least;
    }
    splitPos_ = std::min(std::max(pos, low), high);
}

void FXSplitter::applySplit() {
    FXWindow* d = draggedChild_;
    const bool v = vertical();
    const int32_t width = getWidth(), height = getHeight();
    auto place = [&](FXWindow* c, int32_t p, int32_t s) {
        if (v)
            c->position(0, p, width, s);
        else
            c->position(p, 0, s, height);
    };
    auto sizeOf = [&](FXWindow* c) {
        int32_t s = v ? c->getHeight() : c->getWidth();
        if (c->getWidth() < 2 && c->getHeight() < 2)
            s = v ? c->getDefaultHeight(width) : c->getDefaultWidth();
        return s;
    };
    const int32_t start = v ? d->getY() : d->getX();
    const int32_t size = v ? d->getHeight() : d->getWidth();
    if (!reverse()) {
        place(d, start, splitPos_ - start);
        FXWindow* last = nullptr;
        for (FXWindow* c = getLast(); c && c != d && !last; c = c->getPrev())
            if (c->shown()) last = c;
        int32_t p = splitPos_ + barSize_;
        for (FXWindow* c = d->getNext(); c; c = c->getNext()) {
            if (!c->shown()) continue;
            const int32_t s = c == last ? std::max(0, (v ? height : width) - p) : sizeOf(c);
            place(c, p, s);
            p += s + barSize_;
        }
    } else {
        place(d, splitPos_, start + size - splitPos_);
        FXWindow* first = nullptr;
        for (FXWindow* c = getFirst(); c && c != d && !first; c = c->getNext())
            if (c->shown()) first = c;
        int32_t p = splitPos_ - barSize_;
        for (FXWindow* c = d->getPrev(); c; c = c->getPrev()) {
            if (!c->shown()) continue;
            const int32_t s = c == first ? std::max(0, p) : sizeOf(c);
            place(c, p - s, s);
            p -= s + barSize_;
        }
    }
}

void FXSplitter::drawTrackingLine(int32_t pos) {
    // The paint device clips the child windows out; the line crosses them,
    // so it is drawn through a context of the window with its children.
    FXWindow* host = this;
    while (host && !host->record()) host = host->getParent();
    if (!host || !isCreated()) return;
    GrContext* context = host->record()->createContext();
    if (!context) return;
    int32_t hx = 0, hy = 0, sx = 0, sy = 0;
    host->screenOrigin(hx, hy);
    screenOrigin(sx, sy);
    const int32_t ox = sx - hx, oy = sy - hy;
    static const uint8_t kSolid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    context->setStipple(kSolid, 0, 0, false);
    // Any raster operation other than the copy inverts the destination.
    context->setRasterOp(11);
    GrRect r = vertical() ? GrRect{ox, oy + pos, ox + getWidth(), oy + pos + barSize_}
                          : GrRect{ox + pos, oy, ox + pos + barSize_, oy + getHeight()};
    // Only over the splitter itself.
    r.x1 = std::max(r.x1, ox);
    r.y1 = std::max(r.y1, oy);
    r.x2 = std::min(r.x2, ox + getWidth());
    r.y2 = std::min(r.y2, oy + getHeight());
    if (r.x1 < r.x2 && r.y1 < r.y2) context->fillRegion(GrRegion(r));
    host->record()->releaseContext(context);
}

int32_t FXSplitter::onLeftPress(FXObject*, FXSelector, void* data) {
    if (!isEnabled() || !shown()) return 0;
    grab();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 1;
    const int32_t pointer = vertical() ? e->winY : e->winX;
    draggedChild_ = findBar(pointer);
    if (!draggedChild_) return 1;
    const bool v = vertical();
    splitPos_ = v ? draggedChild_->getY() : draggedChild_->getX();
    if (!reverse()) splitPos_ += v ? draggedChild_->getHeight() : draggedChild_->getWidth();
    grabOffset_ = pointer - splitPos_;
    moved_ = false;
    if (!(options_ & SPLIT_LIVE)) drawTrackingLine(splitPos_);
    flags_ |= kDragging;
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXSplitter::onMotion(FXObject*, FXSelector, void* data) {
    if (!(flags_ & kDragging) || !draggedChild_) return 0;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 0;
    const int32_t old = splitPos_;
    limitSplit((vertical() ? e->winY : e->winX) - grabOffset_);
    if (splitPos_ == old) return 1;
    if (options_ & SPLIT_LIVE) {
        applySplit();
        if (getTarget())
            getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), nullptr);
    } else {
        drawTrackingLine(old);
        drawTrackingLine(splitPos_);
    }
    moved_ = true;
    return 1;
}

int32_t FXSplitter::onLeftRelease(FXObject*, FXSelector, void* data) {
    // A splitter hidden during a drag still lets go of the pointer.
    if (!isEnabled()) return 0;
    ungrab();
    const bool dragging = (flags_ & kDragging) && draggedChild_;
    const bool moved = moved_;
    flags_ &= ~kDragging;
    flags_ |= WINFLAG_UPDATE;
    moved_ = false;
    FXObject* t = getTarget();
    if (t && t->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data)) {
        // The target took the release: a line still shown must not stay.
        if (dragging && !(options_ & SPLIT_LIVE)) drawTrackingLine(splitPos_);
        draggedChild_ = nullptr;
        return 1;
    }
    if (dragging) {
        if (options_ & SPLIT_LIVE) {
            if (moved && t) t->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr);
        } else {
            drawTrackingLine(splitPos_);
            applySplit();
            if (moved && t) {
                t->handleMessage(this, FXSEL(MsgChanged, getSelector()), nullptr);
                t->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr);
            }
        }
    }
    draggedChild_ = nullptr;
    return 1;
}

int32_t FXSplitter::onUngrabbed(FXObject*, FXSelector, void*) {
    const bool dragging = (flags_ & kDragging) && draggedChild_;
    const bool moved = moved_;
    flags_ &= ~kDragging;
    flags_ |= WINFLAG_UPDATE;
    moved_ = false;
    if (dragging) {
        if (!(options_ & SPLIT_LIVE))
            drawTrackingLine(splitPos_);
        else if (moved && getTarget())
            getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr);
    }
    draggedChild_ = nullptr;
    return 1;
}

int32_t FXSplitter::onFocusNextKey(FXObject* sender, FXSelector sel, void* data) {
    return FXComposite::onFocusNext(sender, sel, data);
}
int32_t FXSplitter::onFocusPrevKey(FXObject* sender, FXSelector sel, void* data) {
    return FXComposite::onFocusPrev(sender, sel, data);
}
int32_t FXSplitter::onFocusAlongNext(FXObject* sender, FXSelector sel, void* data) {
    return vertical() ? FXComposite::onFocusNext(sender, sel, data) : 0;
}
int32_t FXSplitter::onFocusAlongPrev(FXObject* sender, FXSelector sel, void* data) {
    return vertical() ? FXComposite::onFocusPrev(sender, sel, data) : 0;
}
int32_t FXSplitter::onFocusAcrossNext(FXObject* sender, FXSelector sel, void* data) {
    return vertical() ? 0 : FXComposite::onFocusNext(sender, sel, data);
}
int32_t FXSplitter::onFocusAcrossPrev(FXObject* sender, FXSelector sel, void* data) {
    return vertical() ? 0 : FXComposite::onFocusPrev(sender, sel, data);
}

bool FXSplitter::saveSettings() {
    if (!FXComposite::saveSettings()) return false;
    // Only an orientation the user changed is kept.
    if ((options_ ^ initialOptions_) & SPLIT_VERTICAL) {
        FXWindowSettings settings(this);
        settings.writeIntEntry(u"Vertical", vertical() ? 1 : 0);
    }
    return true;
}

bool FXSplitter::loadSettings() {
    if (!FXComposite::loadSettings()) return false;
    FXWindowSettings settings(this);
    FXApp* app = getApp();
    FXId* horizontalCursor = app ? app->getDefaultCursor(kHorizontalSplitCursor) : nullptr;
    FXId* verticalCursor = app ? app->getDefaultCursor(kVerticalSplitCursor) : nullptr;
    if (settings.readIntEntry(u"Horizontal", 0) && horizontalCursor)
        setDefaultCursor(horizontalCursor);
    // The key is written only when the orientation differs from the
    // constructor's: a missing key keeps the orientation the splitter has.
    if (settings.readIntEntry(u"Vertical", vertical() ? 1 : 0)) {
        options_ |= SPLIT_VERTICAL;
        if (verticalCursor) setDefaultCursor(verticalCursor);
    } else {
        options_ &= ~SPLIT_VERTICAL;
        if (horizontalCursor) setDefaultCursor(horizontalCursor);
    }
    if (FXId* c = getDefaultCursor()) setDragCursor(c);
    return true;
}

void FXSplitter::save(FXStream& stream) const {
    FXComposite::save(stream);
    stream.saveInt32(barSize_);
}

void FXSplitter::load(FXStream& stream) {
    FXComposite::load(stream);
    stream.loadInt32(barSize_);
    // The layout sums the bars: a hostile size is believed only within
    // what a screen can show.
    barSize_ = std::clamp(barSize_, 0, kLargestLoadedBar);
}
