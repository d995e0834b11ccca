/*
 * Lets the user pick an integer from a range by moving a head along a slot, with the mouse, the
 * arrow keys or commands from other objects. User input goes through userValue, which clamps the
 * number, stores it and tells the target with MsgChanged; a release that ends a changing press
 * adds MsgCommand. Program calls go through setValue, which stores silently. value_ is the truth
 * and headPos_ its pixel position, recomputed from the value in layout and at the end of a press;
 * during a left drag the head follows the pointer instead. Painting asks the theme first and falls
 * back to plain drawing.
 */
#include "toolkit/fx_slider.h"

#include <algorithm>

#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_utils.h"

namespace {

using S = FXSlider;

// Pairs a message type and id, or a type alone with id 0, with its handler. The ids of the two
// MsgTimeout rows must be the ones handed to startRepeat, or a held press would not repeat.
const FXMapEntry kSliderMap[] = {
    FXMAPFUNC(MsgMotion, 0, S, onMotion),
    FXMAPFUNC(MsgEnter, 0, S, onEnter),
    FXMAPFUNC(MsgLeave, 0, S, onLeave),
    FXMAPFUNC(MsgFocusIn, 0, S, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, S, onFocusOut),
    FXMAPFUNC(MsgLeftButtonPress, 0, S, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, S, onLeftRelease),
    FXMAPFUNC(MsgMiddleButtonPress, 0, S, onMiddlePress),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, S, onMiddleRelease),
    FXMAPFUNC(MsgKeyPress, 0, S, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, S, onKeyRelease),
    FXMAPFUNC(MsgUngrabbed, 0, S, onUngrabbed),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, S, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, S, onQueryHelp),
    FXMAPFUNC(MsgTimeout, S::RepeatUp, S, onRepeatUp),
    FXMAPFUNC(MsgTimeout, S::RepeatDown, S, onRepeatDown),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, S, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, S, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetRealValue, S, onCmdSetRealValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, S, onCmdGetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetRealValue, S, onCmdGetRealValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntRange, S, onCmdSetIntRange),
    FXMAPFUNC(MsgCommand, FXWindow::SetRealRange, S, onCmdSetRealRange),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntRange, S, onCmdGetIntRange),
    FXMAPFUNC(MsgCommand, FXWindow::GetRealRange, S, onCmdGetRealRange),
};

constexpr FXColor kTickColour = 0xff000000;

const FXEventRecord* EventOf(void* data) {
    return static_cast<const FXEventRecord*>(data);
}

// Packs the number into the pointer itself, so a receiver must convert the pointer back and not
// dereference it; onCmdSetValue unpacks the same form.
void* ValueData(int32_t v) {
    return reinterpret_cast<void*>(intptr_t(v));
}

// Takes 64 bits so that callers can add an increment or scale a span first and clamp afterwards,
// without 32-bit overflow.
int32_t Clamp64(int64_t v, int32_t low, int32_t high) {
    return int32_t(std::clamp<int64_t>(v, low, high));
}

// A double truncated toward zero and held inside the 32-bit range.
int32_t Truncated(double d) {
    // NaN is the one value unequal to itself, and it becomes 0. This and the two limit tests come
    // before the cast because casting NaN or an out-of-range double to an integer is undefined.
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int32_t(d);
}

}  // namespace

FXIMPLEMENT(FXSlider, FXFrame, kSliderMap, sizeof(kSliderMap) / sizeof(kSliderMap[0]))

FXSlider::FXSlider(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                   int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                   int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED | WINFLAG_BUFFERED;
    setTarget(target);
    setSelector(id);
    // A head inside the bar is 20 pixels long, any other 11; setSliderStyle applies the same rule.
    headSize_ = (options & SLIDE_INSIDE_BAR) ? 20 : 11;
    if (FXApp* app = getApp()) slotColor_.assign(app->getColor(5));
}

// A pending timeout holds this object as its target, so it has to be removed before the object
// goes away.
FXSlider::~FXSlider() {
    stopRepeat();
}

// The order of the fields is the stream format and load must read them in the same order. The head
// position is not stored, since layout derives it from the value.
void FXSlider::save(FXStream& stream) const {
    FXFrame::save(stream);
    stream.saveInt32(rangeLow_).saveInt32(rangeHigh_).saveInt32(value_).saveInt32(increment_);
    stream.saveInt32(tickSpacing_).saveUInt32(slotColor_.color()).saveInt32(headSize_);
    stream.saveInt32(slotSize_);
    FXString::save(stream, helpText_);
    FXString::save(stream, tipText_);
}

void FXSlider::load(FXStream& stream) {
    FXFrame::load(stream);
    uint32_t colour = 0;
    stream.loadInt32(rangeLow_).loadInt32(rangeHigh_).loadInt32(value_).loadInt32(increment_);
    stream.loadInt32(tickSpacing_).loadUInt32(colour).loadInt32(headSize_).loadInt32(slotSize_);
    slotColor_.setColor(colour);
    // Strings load by appending.
    helpText_ = FXString();
    tipText_ = FXString();
    FXString::load(stream, helpText_);
    FXString::load(stream, tipText_);
    // Stored numbers are believed only as far as they keep the slider sane.
    if (rangeHigh_ < rangeLow_) std::swap(rangeLow_, rangeHigh_);
    // The swap above has to come first: std::clamp is undefined when the low bound exceeds the
    // high one.
    value_ = std::clamp(value_, rangeLow_, rangeHigh_);
    if (tickSpacing_ < 0) tickSpacing_ = 0;
}

// Can be called with no timer pending. Clearing the pointer keeps a later call from removing the
// same timeout twice.
void FXSlider::stopRepeat() {
    if (repeatTimer_ && getApp()) getApp()->removeTimeout(repeatTimer_);
    repeatTimer_ = nullptr;
}

// Drops a pending timeout first, so the slider has at most one and repeatTimer_ refers to it.
void FXSlider::startRepeat(uint32_t id, uint32_t delay) {
    stopRepeat();
    if (getApp()) repeatTimer_ = getApp()->addTimeout(delay, this, id);
}

// Sends a message to the target under the slider's own selector. True means that the target
// handled it, and the press, release and key handlers then skip their own action; without a target
// the answer is false.
bool FXSlider::offer(uint32_t type, void* data) {
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

// The pixels the head can move: the inner length less the head and a 2-pixel gap at both ends. A
// width of 119 with no border or padding and a head of 11 gives 104. The result is negative when
// the slider is too short for its head, so users of it must allow for that.
int32_t FXSlider::travel() const {
    const int32_t b = borderWidth_;
    if (vertical()) return getHeight() - 2 * b - paddingTop_ - paddingBottom_ - headSize_ - 4;
    return getWidth() - 2 * b - paddingLeft_ - paddingRight_ - headSize_ - 4;
}

// Maps a value to the head's left or top pixel, in 64 bits because travel times span can exceed
// 32. With a travel of 104, no border or padding and a range of 0 to 100, value 50 gives 104 * 50
// / 100 + 2 = 54. On a vertical slider the distance is measured from the high end, so the largest
// value is at the top. An empty range puts the head at the start and avoids a division by zero.
int32_t FXSlider::headPositionOf(int32_t v) const {
    v = std::clamp(v, rangeLow_, rangeHigh_);
    const int32_t b = borderWidth_;
    int64_t p = vertical() ? b + paddingTop_ : b + paddingLeft_;
    if (rangeLow_ < rangeHigh_) {
        const int64_t span = int64_t(rangeHigh_) - rangeLow_;
        const int64_t along = vertical() ? int64_t(rangeHigh_) - v : int64_t(v) - rangeLow_;
        p += int64_t(travel()) * along / span;
    }
    return int32_t(p + 2);
}

int32_t FXSlider::valueAtPosition(int32_t p) const {
    const int64_t t = travel();
    // With no travel there is nothing to divide by, so the low end is the answer.
    if (t < 1) return rangeLow_;
    const int64_t span = int64_t(rangeHigh_) - rangeLow_;
    const int32_t b = borderWidth_;
    const int64_t along =
        vertical() ? int64_t(b) + paddingTop_ + t - p + 2 : int64_t(p) - b - paddingLeft_ - 2;
    // The inverse of headPositionOf, rounded to the nearest value by adding half the travel before
    // dividing. With a travel of 104 and a range of 0 to 100, position 54 gives (52 + 52 * 100) /
    // 104 = 50. The clamp handles positions beyond either end.
    return Clamp64(rangeLow_ + (t / 2 + along * span) / t, rangeLow_, rangeHigh_);
}

// Invalidates the head's length over the full inner breadth of the slider, without moving the
// head.
void FXSlider::repaintHead() {
    const int32_t b = borderWidth_;
    if (vertical())
        updateRect(b, headPos_, getWidth() - 2 * b, headSize_);
    else
        updateRect(headPos_, b, headSize_, getHeight() - 2 * b);
}

// Moves the head on screen without touching value_. One rectangle covers the old and the new place
// with a pixel to spare on both sides: an 11-pixel head going from 54 to 60 repaints 53 to 71.
void FXSlider::placeHead(int32_t p) {
    if (p == headPos_) return;
    const int32_t lo = std::min(p, headPos_), hi = std::max(p, headPos_);
    const int32_t b = borderWidth_;
    if (vertical())
        updateRect(b, lo - 1, getWidth() - 2 * b, hi - lo + headSize_ + 2);
    else
        updateRect(lo - 1, b, hi - lo + headSize_ + 2, getHeight() - 2 * b);
    headPos_ = p;
}

// Clamps and stores without telling the target, so a target may call it from its own MsgChanged
// handler without setting off another message. When the new value falls on the same pixel,
// placeHead repaints nothing.
void FXSlider::setValue(int32_t v) {
    v = std::clamp(v, rangeLow_, rangeHigh_);
    placeHead(headPositionOf(v));
    value_ = v;
}

void FXSlider::setRange(int32_t low, int32_t high) {
    // A reversed pair is a fatal error, while low equal to high is accepted and leaves a single
    // value.
    if (high < low) fxfatalerror("%s::setRange: trying to set negative range.", getClassName());
    if (low == rangeLow_ && high == rangeHigh_) return;
    rangeLow_ = low;
    rangeHigh_ = high;
    // Clamps the current value to the new range and moves the head to match: 80 becomes 50 when
    // the range shrinks to 0 to 50. The target gets no message about it.
    setValue(value_);
}

void FXSlider::setSliderStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~SLIDE_STYLE_MASK) | (style & SLIDE_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    // A change of style resets the head to its default length, so a length given to setHeadSize
    // has to be set again afterwards.
    headSize_ = (options_ & SLIDE_INSIDE_BAR) ? 20 : 11;
    recalc();
    update();
}

void FXSlider::setHeadSize(int32_t n) {
    if (n == headSize_) return;
    headSize_ = n;
    recalc();
    update();
}

void FXSlider::setSlotSize(int32_t n) {
    if (n == slotSize_) return;
    slotSize_ = n;
    recalc();
    update();
}

void FXSlider::setTickSpacing(int32_t n) {
    n = std::max(n, 0);
    if (n == tickSpacing_) return;
    tickSpacing_ = n;
    // Without marks the spacing is stored and has no visible effect, so neither a layout nor a
    // repaint is needed.
    if (options_ & (SLIDE_MARKS_FIRST | SLIDE_MARKS_SECOND)) {
        recalc();
        // The marks drawn for the old spacing would stay otherwise.
        update();
    }
}

void FXSlider::setSlotColor(FXColor c) {
    if (c == slotColor_.color()) return;
    slotColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXSlider::layout() {
    // The head follows the size: re-placed from the value.
    headPos_ = headPositionOf(value_);
    flags_ &= ~WINFLAG_DIRTY;
}

// Along the slider the default is the head plus the two 2-pixel gaps, which makes the travel
// exactly 0; a usable length has to come from the layout or the caller. Across it the slot, the
// 4-pixel mark strips and the head's shape add up: a vertical slider with a slot of 5, no marks
// and a 20-pixel head inside the bar needs 5 + 6 + 10 + 4 = 25 before padding and border.
int32_t FXSlider::getDefaultWidth() {
    const int32_t marks =
        ((options_ & SLIDE_MARKS_FIRST) ? 4 : 0) + ((options_ & SLIDE_MARKS_SECOND) ? 4 : 0);
    int32_t w = 0;
    if (!vertical()) {
        w = headSize_ + 4;
    } else {
        w = slotSize_ + 6 + marks;
        if (options_ & SLIDE_INSIDE_BAR)
            w += headSize_ / 2 + 4;
        else if (options_ & (SLIDE_POINT_FIRST | SLIDE_POINT_SECOND))
            w += headSize_ / 2;
    }
    return w + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXSlider::getDefaultHeight(int32_t) {
    const int32_t marks =
        ((options_ & SLIDE_MARKS_FIRST) ? 4 : 0) + ((options_ & SLIDE_MARKS_SECOND) ? 4 : 0);
    int32_t h = 0;
    if (vertical()) {
        h = headSize_ + 4;
    } else {
        h = slotSize_ + 6 + marks;
        if (options_ & SLIDE_INSIDE_BAR)
            h += headSize_ / 2 + 4;
        else if (options_ & (SLIDE_POINT_FIRST | SLIDE_POINT_SECOND))
            h += headSize_;
    }
    return h + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXSlider::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXFrame::enable();
    // The plain look leaves the head out of a disabled slider and the skinned look picks another
    // frame, so the whole widget is repainted here and in disable.
    update();
}

void FXSlider::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXFrame::disable();
    update();
}

// ---- messages -------------------------------------------------------------

bool FXSlider::userValue(int64_t v, bool place) {
    // Callers may pass a number outside the range. One that clamps to the present value changes
    // nothing, sends nothing and answers false.
    const int32_t clamped = Clamp64(v, rangeLow_, rangeHigh_);
    if (clamped == value_) return false;
    // With place the head jumps to the pixel of the value. A left drag passes false, because it
    // has already put the head under the pointer and snapping it at each motion would make it jerk
    // on a small range.
    if (place)
        setValue(clamped);
    else
        value_ = clamped;
    offer(MsgChanged, ValueData(value_));
    // Remembered until the press ends, where endPress uses it to decide whether a MsgCommand is
    // due.
    flags_ |= WINFLAG_CHANGED;
    return true;
}

int32_t FXSlider::onEnter(FXObject* sender, FXSelector sel, void* data) {
    // The skinned head has its own frames for the pointer and the focus, so the enter, leave and
    // focus handlers repaint it.
    repaintHead();
    FXFrame::onEnter(sender, sel, data);
    if (isEnabled()) offer(MsgEnter, data);
    return 1;
}

int32_t FXSlider::onLeave(FXObject* sender, FXSelector sel, void* data) {
    repaintHead();
    FXFrame::onLeave(sender, sel, data);
    if (isEnabled()) offer(MsgLeave, data);
    return 1;
}

int32_t FXSlider::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    repaintHead();
    FXFrame::onFocusIn(sender, sel, data);
    offer(MsgFocusIn, data);
    return 1;
}

int32_t FXSlider::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    repaintHead();
    FXFrame::onFocusOut(sender, sel, data);
    offer(MsgFocusOut, data);
    return 1;
}

int32_t FXSlider::onLeftPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
    if (!isEnabled()) return 0;
    // The grab is taken before the target is asked, so a target that handles the press still
    // leaves the mouse grabbed; endPress releases it.
    grab();
    stopRepeat();
    if (offer(MsgLeftButtonPress, data)) return 1;
    const FXEventRecord* ev = EventOf(data);
    const int32_t at = vertical() ? ev->winY : ev->winX;
    const uint32_t delay = getApp() ? getApp()->getScrollDelay() : 600;
    int64_t v = value_;
    if (at < headPos_) {
        // Before the head: left on a horizontal slider is down, above the
        // head on a vertical one is up.
        if (vertical()) {
            v += increment_;
            startRepeat(RepeatUp, delay);
        } else {
            v -= increment_;
            startRepeat(RepeatDown, delay);
        }
    } else if (at > headPos_ + headSize_) {
        // The pixel just past the head still counts as the head: with the head at 54 and 11 long,
        // a press at 65 starts a drag and one at 66 steps the value.
        if (vertical()) {
            v -= increment_;
            startRepeat(RepeatDown, delay);
        } else {
            v += increment_;
            startRepeat(RepeatUp, delay);
        }
    } else {
        flags_ |= WINFLAG_PRESSED;
        // The distance from the head's start to the pointer is kept, so the head does not jump
        // when grabbed: pressed at 58 with the head at 54, the offset is 4, and a pointer at 70
        // puts the head at 66.
        dragOffset_ = at - headPos_;
    }
    // A press on the head leaves v at the current value, so this sends nothing. Beside the head it
    // makes the first step at once, and the timer makes the later ones.
    userValue(v, true);
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXSlider::repeat(int32_t direction, uint32_t id) {
    // The timeout that brought us here has fired, so its handle must not be removed later.
    repeatTimer_ = nullptr;
    int64_t v = int64_t(value_) + int64_t(direction) * increment_;
    const bool inside = direction > 0 ? v < rangeHigh_ : v > rangeLow_;
    // The timer goes on only while the step stays short of the end. From 95 with an increment of
    // 10 and a high end of 100, the step of 105 is replaced by 100 and the repeat stops. The timer
    // is set before userValue tells the target, so a stopRepeat during that message cancels it.
    if (inside) {
        if (getApp()) repeatTimer_ = getApp()->addTimeout(getApp()->getScrollSpeed(), this, id);
    } else {
        v = direction > 0 ? rangeHigh_ : rangeLow_;
    }
    return userValue(v, true) ? 1 : 0;
}

int32_t FXSlider::onRepeatUp(FXObject*, FXSelector, void*) {
    return repeat(+1, RepeatUp);
}

int32_t FXSlider::onRepeatDown(FXObject*, FXSelector, void*) {
    return repeat(-1, RepeatDown);
}

int32_t FXSlider::onMotion(FXObject*, FXSelector, void* data) {
    // Motion counts only after a press that set WINFLAG_PRESSED, which a left press beside the
    // head does not.
    if (!isEnabled() || !(flags_ & WINFLAG_PRESSED)) return 0;
    const FXEventRecord* ev = EventOf(data);
    const int32_t b = borderWidth_;
    const int64_t t = travel();
    const int64_t span = int64_t(rangeHigh_) - rangeLow_;
    int64_t v = rangeLow_;
    if (!vertical()) {
        const int32_t x = ev->winX - dragOffset_;
        const int32_t start = b + paddingLeft_ + 2;
        // The travel is raised to at least 0 here because std::clamp needs its low bound not above
        // its high one, and a slider shorter than its head has a negative travel.
        placeHead(std::clamp(x, start, start + std::max<int32_t>(int32_t(t), 0)));
        // From the unclamped pointer: the end is reached past the travel.
        if (t > 0) v = rangeLow_ + (span * (int64_t(x) - b - paddingLeft_ - 4) + t / 2) / t;
    } else {
        const int32_t start = b + paddingTop_ + 2;
        const int32_t p =
            std::clamp(ev->winY - dragOffset_, start, start + std::max<int32_t>(int32_t(t), 0));
        placeHead(p);
        // A slider shorter than its head has no travel: the low end.
        if (t > 0) v = rangeLow_ + (span * (int64_t(b) + paddingTop_ + t + 4 - p) + t / 2) / t;
    }
    // The head stays at the pointer's pixel while the value moves in whole steps; endPress later
    // snaps it to the position of the value.
    userValue(v, false);
    return 1;
}

int32_t FXSlider::onMiddlePress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    grab();
    if (offer(MsgMiddleButtonPress, data)) return 1;
    // A middle press takes hold of the head by its centre: it aims the head at the pointer
    // wherever that is, and the following motion drags it from there.
    dragOffset_ = headSize_ / 2;
    const FXEventRecord* ev = EventOf(data);
    const int32_t b = borderWidth_;
    const int64_t t = travel();
    const int64_t span = int64_t(rangeHigh_) - rangeLow_;
    int64_t v = rangeLow_;
    if (!vertical()) {
        const int32_t start = b + paddingLeft_ + 2;
        const int32_t p =
            std::clamp(ev->winX - dragOffset_, start, start + std::max<int32_t>(int32_t(t), 0));
        if (t > 0) v = rangeLow_ + (span * (int64_t(p) - b - paddingLeft_ - 4) + t / 2) / t;
    } else {
        const int32_t start = b + paddingTop_ + 2;
        const int32_t p =
            std::clamp(ev->winY - dragOffset_, start, start + std::max<int32_t>(int32_t(t), 0));
        if (t > 0) v = rangeLow_ + (span * (int64_t(b) + paddingTop_ + t + 4 - p) + t / 2) / t;
    }
    userValue(v, true);
    flags_ &= ~WINFLAG_UPDATE;
    flags_ |= WINFLAG_PRESSED;
    return 1;
}

int32_t FXSlider::endPress(uint32_t offerType, void* data) {
    if (!isEnabled()) return 0;
    // Read before ungrab, since onUngrabbed clears the flag and the MsgCommand below would be lost
    // if ungrab delivers that message at once.
    const bool changed = (flags_ & WINFLAG_CHANGED) != 0;
    if (isCreated() && grabbed()) ungrab();
    stopRepeat();
    // A drag may have left the head between two value positions; storing the same value again
    // moves it to the exact one.
    setValue(value_);
    flags_ &= ~(WINFLAG_PRESSED | WINFLAG_CHANGED);
    flags_ |= WINFLAG_UPDATE;
    // MsgCommand goes out once per press, if the value changed and the target did not handle the
    // release itself. It carries the number in the pointer.
    if (!offer(offerType, data) && changed) offer(MsgCommand, ValueData(value_));
    return 1;
}

int32_t FXSlider::onLeftRelease(FXObject*, FXSelector, void* data) {
    return endPress(MsgLeftButtonRelease, data);
}

int32_t FXSlider::onMiddleRelease(FXObject*, FXSelector, void* data) {
    return endPress(MsgMiddleButtonRelease, data);
}

namespace {

// +1, -1 or 0: what an arrow key does on a slider of that orientation.
int32_t KeyDirection(int32_t code, bool vertical) {
    if (vertical) {
        if (code == 0xff52 || code == 0x7f97) return +1;
        if (code == 0xff54 || code == 0x7f99) return -1;
    } else {
        if (code == 0xff53 || code == 0x7f98) return +1;
        if (code == 0xff51 || code == 0x7f96) return -1;
    }
    return 0;
}

}  // namespace

int32_t FXSlider::onKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    if (offer(MsgKeyPress, data)) return 1;
    const int32_t dir = KeyDirection(EventOf(data)->code, vertical());
    if (!dir) return 0;
    // Answers 1 when the value moved and 0 when it was already at that end of the range. The sum
    // is made in 64 bits, so a step near the integer limits cannot wrap round.
    return userValue(int64_t(value_) + int64_t(dir) * increment_, true) ? 1 : 0;
}

int32_t FXSlider::onKeyRelease(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    if (offer(MsgKeyRelease, data)) return 1;
    return KeyDirection(EventOf(data)->code, vertical()) ? 1 : 0;
}

// Losing the grab ends the press without a MsgCommand from here: the value reached so far stays,
// and the target has already had it through MsgChanged.
int32_t FXSlider::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onForward(sender, sel, data);
    stopRepeat();
    flags_ &= ~(WINFLAG_PRESSED | WINFLAG_CHANGED);
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

// Answers by sending the address of the string back to the asker. Presses and keys clear
// WINFLAG_HOVER, so the tip is refused after them until the flag is set again.
int32_t FXSlider::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (tipText_.empty() || !(flags_ & WINFLAG_HOVER) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &tipText_);
    return 1;
}

int32_t FXSlider::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !(flags_ & WINFLAG_HELP) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &helpText_);
    return 1;
}

// The number arrives in the pointer itself here, whereas the int and real variants below get an
// address and ignore null.
int32_t FXSlider::onCmdSetValue(FXObject*, FXSelector, void* data) {
    const auto v = int32_t(reinterpret_cast<intptr_t>(data));
    if (v != value_) setValue(v);
    return 1;
}

int32_t FXSlider::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data && *static_cast<int32_t*>(data) != value_) setValue(*static_cast<int32_t*>(data));
    return 1;
}

int32_t FXSlider::onCmdSetRealValue(FXObject*, FXSelector, void* data) {
    if (!data) return 1;
    // Truncated before the comparison, so 2.9 sent to a slider standing at 2 changes nothing.
    const int32_t v = Truncated(*static_cast<double*>(data));
    if (v != value_) setValue(v);
    return 1;
}

int32_t FXSlider::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = value_;
    return 1;
}

int32_t FXSlider::onCmdGetRealValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<double*>(data) = value_;
    return 1;
}

int32_t FXSlider::onCmdSetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        // Expects two numbers at the address, the low end first; setRange treats a reversed pair
        // as fatal.
        const auto* r = static_cast<const int32_t*>(data);
        setRange(r[0], r[1]);
    }
    return 1;
}

int32_t FXSlider::onCmdSetRealRange(FXObject*, FXSelector, void* data) {
    if (data) {
        const auto* r = static_cast<const double*>(data);
        setRange(Truncated(r[0]), Truncated(r[1]));
    }
    return 1;
}

int32_t FXSlider::onCmdGetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        auto* r = static_cast<int32_t*>(data);
        r[0] = rangeLow_;
        r[1] = rangeHigh_;
    }
    return 1;
}

int32_t FXSlider::onCmdGetRealRange(FXObject*, FXSelector, void* data) {
    if (data) {
        auto* r = static_cast<double*>(data);
        r[0] = rangeLow_;
        r[1] = rangeHigh_;
    }
    return 1;
}

// ---- painting -------------------------------------------------------------

void FXSlider::drawHead(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The whole rectangle is filled with the back colour first, which wipes the slot from the
    // corners that a pointed head leaves uncovered.
    d->setForeground(getBackColor());
    d->fillRectangle(x, y, w, h);
    const bool first = (options_ & SLIDE_POINT_FIRST) != 0;
    // When both point flags are set, the first one wins.
    const bool second = !first && (options_ & SLIDE_POINT_SECOND);
    if (!first && !second) {
        paintThickRaisedBorder(d, x, y, w, h);
        if (options_ & SLIDE_INSIDE_BAR) {
            if (vertical()) {
                // A dark line with a light one beside it makes a groove across the middle of the
                // head, marking its centre.
                const int32_t m = y + h / 2;
                d->setForeground(darkColour_.color());
                d->drawLine(x + 1, m - 1, x + w - 3, m - 1);
                d->setForeground(lightColour_.color());
                d->drawLine(x + 1, m, x + w - 3, m);
            } else {
                const int32_t m = x + w / 2;
                d->setForeground(darkColour_.color());
                d->drawLine(m - 1, y + 1, m - 1, y + h - 3);
                d->setForeground(lightColour_.color());
                d->drawLine(m, y + 1, m, y + h - 3);
            }
        }
        return;
    }
    // A rectangle whose end towards the pointed side is a triangle.
    const int32_t depth = headSize_ / 2;
    const int32_t r = x + w - 1, btm = y + h - 1;
    auto P = [](int32_t px, int32_t py) { return FXPoint{int16_t(px), int16_t(py)}; };
    // The four variants list their corners clockwise on the screen. The edge loop below takes each
    // edge's facing from that order, so a corner list running the other way would swap light and
    // shadow.
    FXPoint shape[5];
    if (!vertical()) {
        const int32_t mid = x + w / 2;
        if (first) {
            shape[0] = P(x, y + depth);
            shape[1] = P(mid, y);
            shape[2] = P(r, y + depth);
            shape[3] = P(r, btm);
            shape[4] = P(x, btm);
        } else {
            shape[0] = P(x, y);
            shape[1] = P(r, y);
            shape[2] = P(r, btm - depth);
            shape[3] = P(mid, btm);
            shape[4] = P(x, btm - depth);
        }
    } else {
        const int32_t mid = y + h / 2;
        if (first) {
            shape[0] = P(x + depth, y);
            shape[1] = P(r, y);
            shape[2] = P(r, btm);
            shape[3] = P(x + depth, btm);
            shape[4] = P(x, mid);
        } else {
            shape[0] = P(x, y);
            shape[1] = P(r - depth, y);
            shape[2] = P(r, mid);
            shape[3] = P(r - depth, btm);
            shape[4] = P(x, btm);
        }
    }
    d->setForeground(baseColour_.color());
    d->fillPolygon(shape, 5);
    // Each edge by the way it faces: the outline runs clockwise, so an
    // edge from a to c faces (dy, -dx). Up or left is light, down or right
    // the edge colour with a dark line one pixel inside it.
    auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
    for (int32_t i = 0; i < 5; ++i) {
        const FXPoint a = shape[i], c = shape[(i + 1) % 5];
        const int32_t dx = c.x - a.x, dy = c.y - a.y;
        // Slanted edges count as lit when either part of the test holds. With the point up, the
        // edge from the left shoulder to the tip has dx 5, dy -5 and the one from the tip to the
        // right shoulder dx 5, dy 5; both are light.
        const bool lit = dx > 0 || dy < 0;
        d->setForeground(lit ? lightColour_.color() : edgeColour_.color());
        d->drawLine(a.x, a.y, c.x, c.y);
        if (!lit) {
            // One step towards the inside: the right edge runs down, so its dark line lies one
            // pixel to the left, and the bottom edge runs left, so its line lies one pixel higher.
            const int32_t ix = -sign(dy), iy = sign(dx);
            d->setForeground(darkColour_.color());
            d->drawLine(a.x + ix, a.y + iy, c.x + ix, c.y + iy);
        }
    }
}

void FXSlider::paint(FXPaintDevice* d, const FXRectangle&) {
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    paintBorder(d, 0, 0, W, H);
    d->setForeground(getBackColor());
    d->fillRectangle(b, b, W - 2 * b, H - 2 * b);
    const bool inside = (options_ & SLIDE_INSIDE_BAR) != 0;
    const bool enabled = isEnabled();
    int32_t xx = b + paddingLeft_, yy = b + paddingTop_;
    int32_t ww = W - 2 * b - paddingLeft_ - paddingRight_;
    int32_t hh = H - 2 * b - paddingTop_ - paddingBottom_;
    // Finds where the slot starts across the slider. A pointed head needs half its length for the
    // point on that side, and the slot is centred in what remains. For a breadth of 20, a slot of
    // 5 and a head of 11 the offset is 5 + (20 - 5 - 5) / 2 = 10 with the point first, 5 with it
    // second and 15 / 2 = 7 with none.
    auto slotOffset = [&](int32_t across) {
        if (options_ & SLIDE_POINT_FIRST)
            return headSize_ / 2 + (across - slotSize_ - headSize_ / 2) / 2;
        if (options_ & SLIDE_POINT_SECOND) return (across - slotSize_ - headSize_ / 2) / 2;
        return (across - slotSize_) / 2;
    };
    auto stippled = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        d->setForeground(slotColor_.color());
        d->setBackground(baseColour_.color());
        d->setStipplePattern(8, 0, 0);
        d->setFillStyle(3);
        d->fillRectangle(x, y, w, h);
        // The fill style is put back because the head is filled next on the same device.
        d->setFillStyle(0);
    };
    if (!vertical()) {
        // Marks on the first side take a 4-pixel strip, which moves the origin and shrinks the
        // breadth; marks on the second side shrink the breadth alone.
        if (options_ & SLIDE_MARKS_FIRST) {
            yy += 4;
            hh -= 4;
        }
        const int32_t hh2 = (options_ & SLIDE_MARKS_SECOND) ? hh - 4 : hh;
        if (!inside) {
            const int32_t off = slotOffset(hh2);
            paintThickSunkenBorder(d, xx, yy + off, ww, slotSize_);
            d->setForeground(slotColor_.color());
            d->fillRectangle(xx + 2, yy + off + 2, ww - 4, slotSize_ - 4);
            // A disabled slider shows its slot and marks without a head.
            if (enabled) drawHead(d, headPos_, yy, headSize_, hh2);
            d->setForeground(kTickColour);
            if (options_ & SLIDE_MARKS_FIRST)
                forEachTick(
                    [&](int32_t x) { d->drawLine(x, b + paddingTop_, x, b + paddingTop_ + 3); });
            if (options_ & SLIDE_MARKS_SECOND)
                forEachTick([&](int32_t x) {
                    d->drawLine(x, H - b - paddingBottom_ - 4, x, H - b - paddingBottom_ - 1);
                });
        } else {
            paintThickSunkenBorder(d, xx, yy, ww, hh2);
            stippled(xx + 2, yy + 2, ww - 4, hh2 - 4);
            if (enabled) drawHead(d, headPos_, yy + 2, headSize_, hh2 - 4);
        }
    } else {
        if (options_ & SLIDE_MARKS_FIRST) {
            xx += 4;
            ww -= 4;
        }
        const int32_t ww2 = (options_ & SLIDE_MARKS_SECOND) ? ww - 4 : ww;
        if (!inside) {
            const int32_t off = slotOffset(ww2);
            paintThickSunkenBorder(d, xx + off, yy, slotSize_, hh);
            d->setForeground(slotColor_.color());
            d->fillRectangle(xx + off + 2, yy + 2, slotSize_ - 4, hh - 4);
            if (enabled) drawHead(d, xx, headPos_, ww2, headSize_);
        } else {
            paintThickSunkenBorder(d, xx, yy, ww2, hh);
            stippled(xx + 2, yy + 2, ww2 - 4, hh - 4);
            if (enabled) drawHead(d, xx + 2, headPos_, ww2 - 4, headSize_);
        }
    }
}

// Draws the slider with pictures: a trough and a column of five stacked head frames. It answers
// false before touching the device for a vertical slider, a head inside the bar or a picture
// without pixels, so the caller can still draw it another way.
bool FXSlider::paintWithSkins(FXPaintDevice* d, const FXImage* trough, const FXImage* heads) {
    if (vertical() || (options_ & SLIDE_INSIDE_BAR) || !trough || !heads || !trough->hasPixels() ||
        !heads->hasPixels())
        return false;
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    paintBorder(d, 0, 0, W, H);
    d->setForeground(getBackColor());
    d->fillRectangle(b, b, W - 2 * b, H - 2 * b);
    const FXColor savedBack = d->getBackground();
    d->setBackground(getBackColor());
    // The trough is always 7 pixels high and centred in the full height, whatever the slot size or
    // marks: in a height of 24 it covers rows 8 to 14.
    FXThemeXP::drawSkinRect(
        d, FXRectangle(int16_t(b), int16_t((H - 7) / 2), int16_t(W - 2 * b), 7), trough,
        FXRectangle(0, 0, int16_t(trough->getWidth()), int16_t(trough->getHeight())),
        FXThemeXP::SkinAll);
    int32_t yy = b + paddingTop_;
    int32_t hh = H - 2 * b - paddingTop_ - paddingBottom_;
    if (options_ & SLIDE_MARKS_FIRST) {
        yy += 4;
        hh -= 4;
    }
    const int32_t hh2 = (options_ & SLIDE_MARKS_SECOND) ? hh - 4 : hh;
    // The order decides when several states hold: disabled comes before the pointer, and the
    // pointer before the focus.
    const int32_t frame = !isEnabled() ? 3 : underCursor() ? 1 : hasFocus() ? 2 : 0;
    // Frames are equal fifths of the picture's height: in a picture 105 high a frame has 21 rows,
    // and the focus frame starts at row 42.
    const int32_t fh = heads->getHeight() / 5;
    FXThemeXP::drawSkinRect(
        d, FXRectangle(int16_t(headPos_), int16_t(yy), int16_t(headSize_), int16_t(hh2)), heads,
        FXRectangle(0, int16_t(frame * fh), int16_t(heads->getWidth()), int16_t(fh)),
        FXThemeXP::SkinAll);
    // The device goes back with the background it came with, so what is drawn after the slider is
    // not affected.
    d->setBackground(savedBack);
    d->setForeground(kTickColour);
    if (options_ & SLIDE_MARKS_FIRST)
        forEachTick([&](int32_t x) { d->drawLine(x, b + paddingTop_, x, b + paddingTop_ + 3); });
    if (options_ & SLIDE_MARKS_SECOND)
        forEachTick([&](int32_t x) {
            d->drawLine(x, H - b - paddingBottom_ - 4, x, H - b - paddingBottom_ - 1);
        });
    return true;
}

void FXSlider::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXApp* app = getApp();
    // The theme draws first if there is one; when it answers false, or no theme is set, the plain
    // look is drawn.
    if (app && app->getTheme() &&
        app->getTheme()->paintSlider(device, int16_t(area.x), int16_t(area.y), int16_t(area.w),
                                     int16_t(area.h), this))
        return;
    paint(device, area);
}
