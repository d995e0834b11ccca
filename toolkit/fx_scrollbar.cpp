#include "toolkit/fx_scrollbar.h"

#include <algorithm>

#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

const FXMapEntry kScrollbarMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXScrollbar, onEnterLeave),
    FXMAPFUNC(MsgLeave, 0, FXScrollbar, onEnterLeave),
    FXMAPFUNC(MsgMotion, 0, FXScrollbar, onMotion),
    FXMAPFUNC(MsgMouseWheel, 0, FXScrollbar, onMouseWheel),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXScrollbar, onLeftPress),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXScrollbar, onMiddlePress),
    FXMAPFUNC(MsgRightButtonPress, 0, FXScrollbar, onRightPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXScrollbar, onRelease),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXScrollbar, onRelease),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXScrollbar, onRelease),
    FXMAPFUNC(MsgUngrabbed, 0, FXScrollbar, onUngrabbed),
    FXMAPFUNC(MsgTimeout, FXScrollbar::TimerWheel, FXScrollbar, onTimeWheel),
    FXMAPFUNCS(MsgTimeout, FXScrollbar::TimerLineInc, FXScrollbar::TimerUnitDec, FXScrollbar,
               onTimeStep),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXScrollbar, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXScrollbar, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntRange, FXScrollbar, onCmdSetIntRange),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXScrollbar, onCmdGetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntRange, FXScrollbar, onCmdGetIntRange),
};

void* Word(int32_t v) {
    return reinterpret_cast<void*>(intptr_t(v));
}

int32_t Clamp64(int64_t v, int64_t lo, int64_t hi) {
    return int32_t(std::max(lo, std::min(v, hi)));
}

}  // namespace

FXIMPLEMENT(FXScrollbar, FXWindow, kScrollbarMap, sizeof(kScrollbarMap) / sizeof(kScrollbarMap[0]))
FXIMPLEMENT(FXScrollCorner, FXWindow, nullptr, 0)

FXScrollbar::FXScrollbar(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                         int32_t x, int32_t y, int32_t width, int32_t height)
    : FXWindow(parent, options, x, y, width, height) {
    if (FXApp* app = getApp()) {
        lightColour_.assign(app->getColor(2));
        darkColour_.assign(app->getColor(3));
        edgeColour_.assign(app->getColor(1));
        setBackColor(app->getColor(0));
    }
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
}

FXScrollbar::~FXScrollbar() {
    // A pending step must not reach the deleted bar.
    stopTimer();
}

int32_t FXScrollbar::thickness() const {
    return horizontal() ? getHeight() : getWidth();
}

int32_t FXScrollbar::length() const {
    return horizontal() ? getWidth() : getHeight();
}

void FXScrollbar::startTimer(uint32_t delay, uint32_t id) {
    stopTimer();
    if (FXApp* app = getApp()) repeatTimer_ = app->addTimeout(delay, this, id);
}

void FXScrollbar::stopTimer() {
    if (repeatTimer_ && getApp()) getApp()->removeTimeout(repeatTimer_);
    repeatTimer_ = nullptr;
}

int32_t FXScrollbar::getDefaultWidth() {
    int32_t t = 15;
    if (getApp() && getApp()->getTheme()) getApp()->getTheme()->getScrollbarSize(t);
    return horizontal() ? 2 * t + 8 : t;
}

int32_t FXScrollbar::getDefaultHeight(int32_t) {
    int32_t t = 15;
    if (getApp() && getApp()->getTheme()) getApp()->getTheme()->getScrollbarSize(t);
    return horizontal() ? t : 2 * t + 8;
}

void FXScrollbar::layout() {
    setPosition(position_);
    flags_ &= ~WINFLAG_DIRTY;
}

void FXScrollbar::setRange(int32_t range) {
    if (range <= 0) range = 1;
    if (range == range_) return;
    range_ = range;
    setPage(page_);
}

void FXScrollbar::setPage(int32_t page) {
    if (page <= 0) page = 1;
    if (page > range_) page = range_;
    if (page != page_) page_ = page;
    // The thumb follows a new range even when the page stays.
    setPosition(position_);
}

void FXScrollbar::setLine(int32_t line) {
    line_ = line <= 0 ? 1 : line;
}

void FXScrollbar::setPosition(int32_t p) {
    position_ = std::min(std::max(p, 0), range_ - page_);
    const int32_t t = thickness(), track = length() - 2 * t;
    const int32_t oldSize = thumbSize_, oldPos = thumbPos_;
    // In 64 bits: page and position times the track overflow 32 bits for
    // ranges of millions of units.
    thumbSize_ = int32_t(int64_t(page_) * track / range_);
    if (thumbSize_ < 8) thumbSize_ = 8;
    thumbPos_ = t;
    if (page_ < range_)
        thumbPos_ += int32_t(int64_t(position_) * (track - thumbSize_) / (range_ - page_));
    if (thumbPos_ != oldPos || thumbSize_ != oldSize) update();
}

void FXScrollbar::setScrollbarStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~BAR_HORIZONTAL) | (style & BAR_HORIZONTAL);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

void FXScrollbar::setLightColour(FXColor c) {
    lightColour_.setColor(c);
    update();
}
void FXScrollbar::setDarkColour(FXColor c) {
    darkColour_.setColor(c);
    update();
}
void FXScrollbar::setEdgeColour(FXColor c) {
    edgeColour_.setColor(c);
    update();
}

int32_t FXScrollbar::changed(int32_t p) {
    setPosition(p);
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), Word(position_));
    flags_ |= kChanged;
    return 1;
}

int32_t FXScrollbar::onEnterLeave(FXObject* sender, FXSelector sel, void* data) {
    if (FXSELTYPE(sel) == MsgEnter)
        FXWindow::onEnter(sender, sel, data);
    else
        FXWindow::onLeave(sender, sel, data);
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    if (isEnabled() && shown() && theme && theme->repaintOnHover(1)) update();
    return 1;
}

int32_t FXScrollbar::onLeftPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!isEnabled() || !shown() || !e) return 0;
    grab();
    stopTimer();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    flags_ &= ~WINFLAG_UPDATE;
    const int32_t t = horizontal() ? getHeight() : std::min(getWidth(), getHeight() / 2);
    const int32_t v = horizontal() ? e->winX : e->winY;
    const uint32_t delay = getApp() ? getApp()->getScrollDelay() : 600;
    int64_t p = position_;
    if (v < t) {
        mode_ = BARMODE_DEC;
        startTimer(delay, TimerLineDec);
        p -= line_;
    } else if (v >= length() - t) {
        mode_ = BARMODE_INC;
        startTimer(delay, TimerLineInc);
        p += line_;
    } else if (v < thumbPos_) {
        mode_ = BARMODE_PAGE_DEC;
        startTimer(delay, TimerPageDec);
        p -= page_;
    } else if (v < thumbPos_ + thumbSize_) {
        mode_ = (!horizontal() && (e->state & 0xDu)) ? BARMODE_FINE_DRAG : BARMODE_DRAG;
        dragPoint_ = v - thumbPos_;
        flags_ |= kDragging;
    } else {
        mode_ = BARMODE_PAGE_INC;
        startTimer(delay, TimerPageInc);
        p += page_;
    }
    update();
    const int32_t np = Clamp64(p, 0, range_ - page_);
    if (np != position_) changed(np);
    return 1;
}

int32_t FXScrollbar::onMiddlePress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!isEnabled() || !shown() || !e) return 0;
    grab();
    stopTimer();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgMiddleButtonPress, getSelector()), data))
        return 1;
    mode_ = BARMODE_DRAG;
    flags_ |= kDragging;
    flags_ &= ~WINFLAG_UPDATE;
    dragPoint_ = thumbSize_ / 2;
    const int32_t t = thickness(), L = length();
    const int32_t v = horizontal() ? e->winX : e->winY;
    const int32_t tp = std::max(t, std::min(v - thumbSize_ / 2, L - t - thumbSize_));
    if (tp != thumbPos_) {
        thumbPos_ = tp;
        update();
    }
    const int32_t track = L - 2 * t - thumbSize_;
    int64_t p = track > 0 ? int64_t(range_ - page_) * (thumbPos_ - t) / track : 0;
    const int32_t np = Clamp64(p, 0, range_ - page_);
    if (np != position_) {
        position_ = np;
        if (getTarget())
            getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), Word(position_));
        flags_ |= kChanged;
    }
    return 1;
}

int32_t FXScrollbar::onRightPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!isEnabled() || !shown() || !e) return 0;
    grab();
    stopTimer();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgRightButtonPress, getSelector()), data))
        return 1;
    flags_ &= ~WINFLAG_UPDATE;
    const int32_t t = thickness();
    const int32_t v = horizontal() ? e->winX : e->winY;
    const uint32_t delay = getApp() ? getApp()->getScrollDelay() : 600;
    int64_t p = position_;
    if (v < t) {
        mode_ = BARMODE_DEC;
        startTimer(delay, TimerUnitDec);
        p -= 1;
    } else if (v >= length() - t) {
        mode_ = BARMODE_INC;
        startTimer(delay, TimerUnitInc);
        p += 1;
    } else if (v < thumbPos_) {
        mode_ = BARMODE_PAGE_DEC;
        startTimer(delay, TimerLineDec);
        p -= line_;
    } else if (v < thumbPos_ + thumbSize_) {
        mode_ = BARMODE_FINE_DRAG;
        dragPoint_ = v;
        flags_ |= kDragging;
    } else {
        mode_ = BARMODE_PAGE_INC;
        startTimer(delay, TimerLineInc);
        p += line_;
    }
    update();
    const int32_t np = Clamp64(p, 0, range_ - page_);
    if (np != position_) changed(np);
    return 1;
}

int32_t FXScrollbar::onTimeStep(FXObject*, FXSelector sel, void*) {
    // The loop freed the fired timer's record.
    repeatTimer_ = nullptr;
    const uint32_t speed = getApp() ? getApp()->getScrollSpeed() : 80;
    const int32_t limit = range_ - page_;
    int64_t p = position_;
    bool again = false;
    switch (FXSELID(sel)) {
        case TimerLineInc:
            p += line_;
            again = p < limit;
            break;
        case TimerLineDec:
            p -= line_;
            again = p > 0;
            break;
        case TimerPageInc:
            p += page_;
            again = p < limit;
            break;
        case TimerPageDec:
            p -= page_;
            again = p > 0;
            break;
        case TimerUnitInc:
            p += 1;
            again = p < limit;
            break;
        case TimerUnitDec:
            again = position_ >= 2;
            p = again ? position_ - 1 : 0;
            break;
        default:
            return 0;
    }
    const int32_t np = Clamp64(p, 0, limit);
    if (again) startTimer(speed, FXSELID(sel));
    if (np == position_) return 0;
    return changed(np);
}

int32_t FXScrollbar::onMotion(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!isEnabled() || !shown() || !e || !(flags_ & kDragging)) return 0;
    if (e->state & 0xDu) mode_ = BARMODE_FINE_DRAG;
    const int32_t t = thickness(), L = length();
    const int32_t v = horizontal() ? e->winX : e->winY;
    int64_t p = 0;
    if (mode_ == BARMODE_DRAG) {
        const int32_t tp = std::max(t, std::min(v - dragPoint_, L - t - thumbSize_));
        if (tp != thumbPos_) {
            thumbPos_ = tp;
            update();
        }
        const int64_t track = L - 2 * t - thumbSize_;
        // In 64 bits: the thumb offset times the range overflows 32 bits.
        p = track <= 0 ? 0 : (int64_t(thumbPos_ - t) * (range_ - page_) + track / 2) / track;
    } else if (mode_ == BARMODE_FINE_DRAG) {
        setPosition(position_);
        const int32_t last = horizontal() ? e->lastX : e->lastY;
        p = int64_t(position_) + (v - last);
    }
    const int32_t np = Clamp64(p, 0, range_ - page_);
    if (np == position_) return 0;
    position_ = np;
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), Word(position_));
    flags_ |= kChanged;
    return 1;
}

int32_t FXScrollbar::onRelease(FXObject*, FXSelector sel, void* data) {
    // A hidden bar still lets go of the pointer: only a disabled one keeps
    // out of the release.
    if (!isEnabled()) return 0;
    ungrab();
    const bool wasChanged = (flags_ & kChanged) != 0;
    dragPoint_ = 0;
    mode_ = BARMODE_IDLE;
    flags_ &= ~(kDragging | kChanged);
    flags_ |= WINFLAG_UPDATE;
    setPosition(position_);
    update();
    stopTimer();
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data))
        return 1;
    if (wasChanged && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), Word(position_));
    return 1;
}

int32_t FXScrollbar::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onForward(sender, sel, data);
    stopTimer();
    dragPoint_ = 0;
    mode_ = BARMODE_IDLE;
    flags_ &= ~(kDragging | kChanged);
    flags_ |= WINFLAG_UPDATE;
    setPosition(position_);
    update();
    return 1;
}

int32_t FXScrollbar::onMouseWheel(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!isEnabled() || !shown() || !e) return 0;
    stopTimer();
    if (e->state & 0x380u) return 0;
    int64_t amount;
    if (e->state & 0x8u)
        amount = line_;
    else if (e->state & 0x4u)
        amount = page_;
    else
        amount =
            std::min<int64_t>(int64_t(getApp() ? getApp()->getWheelLines() : 1) * line_, page_);
    int64_t target = dragPoint_ ? dragPoint_ : position_;
    target -= amount * e->code / 120;
    dragPoint_ = Clamp64(target, 0, range_ - page_);
    if (dragPoint_ == position_) return 1;
    wheelStep_ = dragPoint_ - position_;
    if (wheelStep_ > 16 || wheelStep_ < -16) wheelStep_ /= 16;
    startTimer(5, TimerWheel);
    return 1;
}

int32_t FXScrollbar::onTimeWheel(FXObject*, FXSelector, void*) {
    repeatTimer_ = nullptr;
    const int64_t next = int64_t(position_) + wheelStep_;
    const bool short_ = wheelStep_ > 0 ? next < dragPoint_ : next > dragPoint_;
    if (short_) {
        changed(int32_t(next));
        startTimer(5, TimerWheel);
        return 1;
    }
    setPosition(dragPoint_);
    dragPoint_ = 0;
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), Word(position_));
    return 1;
}

int32_t FXScrollbar::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setPosition(int32_t(reinterpret_cast<intptr_t>(data)));
    return 1;
}

int32_t FXScrollbar::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setPosition(*static_cast<const int32_t*>(data));
    return 1;
}

int32_t FXScrollbar::onCmdSetIntRange(FXObject*, FXSelector, void* data) {
    if (data) setRange(static_cast<const int32_t*>(data)[1]);
    return 1;
}

int32_t FXScrollbar::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = position_;
    return 1;
}

int32_t FXScrollbar::onCmdGetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        static_cast<int32_t*>(data)[0] = 0;
        static_cast<int32_t*>(data)[1] = range_;
    }
    return 1;
}

void FXScrollbar::save(FXStream& stream) const {
    FXWindow::save(stream);
    stream.saveUInt32(lightColour_.color()).saveUInt32(darkColour_.color());
    stream.saveUInt32(edgeColour_.color());
    stream.saveInt32(range_).saveInt32(page_).saveInt32(line_).saveInt32(position_);
}

void FXScrollbar::load(FXStream& stream) {
    FXWindow::load(stream);
    uint32_t c[3] = {};
    stream.loadUInt32s(c, 3);
    lightColour_.setColor(c[0]);
    darkColour_.setColor(c[1]);
    edgeColour_.setColor(c[2]);
    int32_t range = 1, page = 1, line = 1, position = 0;
    stream.loadInt32(range).loadInt32(page).loadInt32(line).loadInt32(position);
    // Through the setters: stored values are clamped as set ones are.
    range_ = range <= 0 ? 1 : range;
    setPage(page);
    setLine(line);
    setPosition(position);
}

// --- painting ---

void FXScrollbar::drawButton(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h,
                             bool pressed) {
    auto fill = [d](FXColor c, int32_t fx, int32_t fy, int32_t fw, int32_t fh) {
        d->setForeground(c);
        d->fillRectangle(fx, fy, fw, fh);
    };
    const FXColor back = getBackColor();
    fill(back, x + 2, y + 2, w - 4, h - 4);
    if (!pressed) {
        fill(back, x, y, w - 1, 1);
        fill(back, x, y, 1, h - 1);
        fill(lightColour_.color(), x + 1, y + 1, w - 2, 1);
        fill(lightColour_.color(), x + 1, y + 1, 1, h - 2);
        fill(darkColour_.color(), x + 1, y + h - 2, w - 2, 1);
        fill(darkColour_.color(), x + w - 2, y + 1, 1, h - 2);
        fill(edgeColour_.color(), x, y + h - 1, w, 1);
        fill(edgeColour_.color(), x + w - 1, y, 1, h);
    } else {
        fill(edgeColour_.color(), x, y, w - 2, 1);
        fill(edgeColour_.color(), x, y, 1, h - 2);
        fill(darkColour_.color(), x + 1, y + 1, w - 3, 1);
        fill(darkColour_.color(), x + 1, y + 1, 1, h - 3);
        fill(lightColour_.color(), x, y + h - 1, w - 1, 1);
        fill(lightColour_.color(), x + w - 1, y + 1, 1, h - 1);
        fill(back, x + 1, y + h - 2, w - 1, 1);
        fill(back, x + w - 2, y + 2, 1, h - 2);
    }
}

void FXScrollbar::drawArrow(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h,
                            bool pressed, bool increasing) {
    const int32_t o = pressed ? 1 : 0;
    FXPoint p[3];
    auto pt = [](int32_t px, int32_t py) { return FXPoint{int16_t(px), int16_t(py)}; };
    if (!horizontal()) {
        const int32_t n = (w - 7) | 1, k = (w - 7) >> 1;
        const int32_t left = o + x + ((w - n) >> 1);
        if (!increasing) {
            const int32_t top = y + ((h - k) >> 1);
            p[0] = pt(left + k, top - 1 + o);
            p[1] = pt(left, top + k + o);
            p[2] = pt(left + n, top + k + o);
        } else {
            const int32_t top = o + y + ((h - k) >> 1);
            p[0] = pt(left + 1, top);
            p[1] = pt(left + n - 1, top);
            p[2] = pt(left + k, top + k);
        }
    } else {
        const int32_t n = (h - 7) | 1, k = (h - 7) >> 1;
        const int32_t top = o + y + ((h - n) >> 1);
        const int32_t x0 = o + x + ((w - k) >> 1);
        if (!increasing) {
            p[0] = pt(x0 + k, top);
            p[1] = pt(x0 + k, top + n - 1);
            p[2] = pt(x0, top + k);
        } else {
            p[0] = pt(x0, top);
            p[1] = pt(x0, top + n - 1);
            p[2] = pt(x0 + k, top + k);
        }
    }
    d->setForeground(edgeColour_.color());
    d->fillPolygon(p, 3);
}

void FXScrollbar::paint(FXPaintDevice* d, const FXRectangle&) {
    const int32_t t = thickness(), L = length();
    const bool h = horizontal();
    auto rect = [h](int32_t along, int32_t size, int32_t t2, int32_t out[4]) {
        if (h) {
            out[0] = along, out[1] = 0, out[2] = size, out[3] = t2;
        } else {
            out[0] = 0, out[1] = along, out[2] = t2, out[3] = size;
        }
    };
    int32_t r[4];
    auto stipple = [&](int32_t from, int32_t to, bool held) {
        if (to <= from) return;
        rect(from, to - from, t, r);
        d->setStipplePattern(8, 0, 0);
        d->setFillStyle(3);
        if (held) {
            d->setForeground(getBackColor());
            d->setBackground(darkColour_.color());
        } else {
            d->setForeground(lightColour_.color());
            d->setBackground(getBackColor());
        }
        d->fillRectangle(r[0], r[1], r[2], r[3]);
        d->setFillStyle(0);
    };
    if (thumbSize_ < L - 2 * t) {
        rect(thumbPos_, thumbSize_, t, r);
        drawButton(d, r[0], r[1], r[2], r[3], false);
        stipple(t, thumbPos_, mode_ == BARMODE_PAGE_DEC);
        stipple(thumbPos_ + thumbSize_, L - t, mode_ == BARMODE_PAGE_INC);
    } else {
        stipple(t, L - t, false);
    }
    d->setFillStyle(0);
    rect(L - t, t, t, r);
    drawButton(d, r[0], r[1], r[2], r[3], mode_ == BARMODE_INC);
    drawArrow(d, r[0], r[1], r[2], r[3], mode_ == BARMODE_INC, true);
    drawButton(d, 0, 0, t, t, mode_ == BARMODE_DEC);
    drawArrow(d, 0, 0, t, t, mode_ == BARMODE_DEC, false);
}

void FXScrollbar::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    if (theme && theme->paintScrollbar(d, this, mode_, thumbSize_, thumbPos_)) return;
    paint(d, area);
}

// --- corner ---

FXScrollCorner::FXScrollCorner(FXWindow* parent) : FXWindow(parent) {
    if (getApp()) setBackColor(getApp()->getColor(0));
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
}

void FXScrollCorner::paint(FXPaintDevice* device, const FXRectangle& area) {
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
}
