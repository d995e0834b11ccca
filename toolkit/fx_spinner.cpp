/*
 * Runs an integer control built from a text field and two arrow buttons, which are its child
 * windows and send their messages back to it. Arrow clicks and arrow keys go through increment or
 * decrement to stepped, which clamps or wraps the result, and then to setValue, which rewrites the
 * text. Typing goes the other way: onChgEntry parses the text and stores the value without
 * touching what was typed. The handlers for user actions then call notify, which passes the new
 * value to the target, while the setters called from code do not. The layout, painting and stream
 * methods work on the same three children and on the stored range, step and value.
 */
#include "toolkit/fx_spinner.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>

#include "toolkit/fx_app.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

using S = FXSpinner;

// The entries for Increment, Decrement and Entry receive what the children send, since the
// constructor makes the spinner their target under those ids. Each button id is mapped twice:
// MsgUpdate decides whether the button is enabled, MsgCommand performs the step.
const FXMapEntry kSpinnerMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, S, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, S, onKeyRelease),
    FXMAPFUNC(MsgUpdate, S::Increment, S, onUpdIncrement),
    FXMAPFUNC(MsgCommand, S::Increment, S, onCmdIncrement),
    FXMAPFUNC(MsgUpdate, S::Decrement, S, onUpdDecrement),
    FXMAPFUNC(MsgCommand, S::Decrement, S, onCmdDecrement),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, S, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, S, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, S, onCmdGetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntRange, S, onCmdSetIntRange),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntRange, S, onCmdGetIntRange),
    FXMAPFUNC(MsgCommand, S::Entry, S, onCmdEntry),
    FXMAPFUNC(MsgChanged, S::Entry, S, onChgEntry),
};

constexpr int32_t kButtonWidth = 13;

bool IsUp(int32_t code) {
    return code == 0xff52 || code == 0x7f97;
}
bool IsDown(int32_t code) {
    return code == 0xff54 || code == 0x7f99;
}

// The typed text as an integer: the locale's grouping separators are
// dropped first, since the field shows grouped numbers.
int64_t ParseTyped(const FXString& text) {
    // With a comma as separator, "1,234" becomes "1234" and parses as 1234. The result stays 64
    // bits wide so that the caller can clamp it to the range before narrowing it.
    const char16_t group = FXTextField::groupingSeparator();
    FXString plain;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text[i] != group) plain.appendUnit(text[i]);
    return FXString::toLong(plain, 10);
}

}  // namespace

FXIMPLEMENT(FXSpinner, FXPacker, kSpinnerMap, sizeof(kSpinnerMap) / sizeof(kSpinnerMap[0]))

FXSpinner::FXSpinner(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                     uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                     int32_t paddingBottom)
    : FXPacker(parent, options, x, y, width, height, 0, 0, 0, 0, 0, 0) {
    // The paddings go to the text field below; the packer itself gets zeros, so layout places the
    // children against the border alone.
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    textField_ = new FXTextField(this, columns, this, Entry, FIELD_INTEGER | 0x10000, 0, 0, 0, 0,
                                 paddingLeft, paddingRight, paddingTop, paddingBottom);
    upButton_ = new FXArrowButton(this, this, Increment, 0x886000);
    downButton_ = new FXArrowButton(this, this, Decrement, 0x906000);
    textField_->setText(FXString(u"0"));
    // A missing limit is stored as the extreme of the 32-bit type, so the clamping and stepping
    // code needs no special case for open ranges.
    if (options & SPIN_NO_MIN) rangeLow_ = INT32_MIN;
    if (options & SPIN_NO_MAX) rangeHigh_ = INT32_MAX;
}

void FXSpinner::save(FXStream& stream) const {
    // The order here is the stream format: base, three objects, three integers, then the value as
    // four raw bytes. load reads in exactly this order, so a change to one must be made in the
    // other.
    FXPacker::save(stream);
    stream.saveObject(textField_);
    stream.saveObject(upButton_);
    stream.saveObject(downButton_);
    stream.saveInt32(rangeLow_).saveInt32(rangeHigh_).saveInt32(increment_);
    stream.saveBytes(&value_, 4);
}

void FXSpinner::load(FXStream& stream) {
    FXPacker::load(stream);
    FXObject* parts[3] = {};
    // All three references are read before any is taken, because they stand together in the stream
    // ahead of the numbers.
    for (FXObject*& o : parts) stream.loadObject(o);
    // A loaded part of the expected class is taken when the spinner has
    // none, into the spinner's window tree: kept outside it, the stream
    // would delete it at its close when another loader hands it back. One
    // that would stand beside the spinner's own part, or that cannot be
    // taken in (it belongs to a tree already, or is the spinner or one of
    // its ancestors), is handed back to the stream, not deleted here: a
    // later reference in the stream may still name it.
    auto take = [&](auto*& part, FXObject* loaded) {
        if (!loaded || loaded == part) return;
        using Part = std::remove_reference_t<decltype(*part)>;
        auto* p = dynamic_cast<Part*>(loaded);
        if (p && !part && adoptLoaded(this, p)) {
            part = p;
            return;
        }
        // Only a window without a parent is handed back; one already in a tree stays with that
        // tree.
        if (auto* w = dynamic_cast<FXWindow*>(loaded); w && !w->getParent())
            stream.discardLoaded(w);
    };
    take(textField_, parts[0]);
    take(upButton_, parts[1]);
    take(downButton_, parts[2]);
    int32_t low = 0, high = 0, increment = 0, value = 0;
    stream.loadInt32(low).loadInt32(high).loadInt32(increment);
    stream.loadBytes(&value, 4);
    // The numbers were read into locals, so a failed stream leaves the spinner's range, step and
    // value as they were. Children taken above stay in place.
    if (stream.status() != FXStreamOK) return;
    // Stored numbers are believed only as far as they keep the spinner sane.
    if (high < low) std::swap(low, high);
    // The bounds are in order by now, which std::clamp requires. A stored range of 10 to 0 with
    // value 25 loads as 0 to 10 with value 10.
    rangeLow_ = low;
    rangeHigh_ = high;
    increment_ = increment;
    value_ = std::clamp(value, low, high);
    // The text is set directly, since setValue would skip it for a value that is already stored.
    // The field can be null here if the stream supplied none that could be taken.
    if (textField_) textField_->setText(shown(value_));
}

void FXSpinner::create() {
    // The children are marked before the base class create runs, so they already carry the mark
    // when it does.
    if (flags_ & (WINFLAG_WINDOWLESS | WINFLAG_MADE_WINDOWLESS))
        for (FXWindow* c = getFirst(); c; c = c->getNext()) c->markWindowless();
    FXPacker::create();
}

// Gives the digits for the field, grouped by ICU for the default locale unless SPIN_PLAIN_DIGITS
// is set. If ICU cannot supply a formatter, plain digits are used, so there is always a text to
// show.
FXString FXSpinner::shown(int32_t v) const {
    if (options_ & SPIN_PLAIN_DIGITS) return FXString::fromInt(v);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
    if (U_FAILURE(status) || !format) return FXString::fromInt(v);
    icu::UnicodeString out;
    format->format(int32_t(v), out);
    return FXString(out);
}

// The value travels inside the data pointer itself, not behind it, so a target must cast the
// pointer back to an integer and never dereference it. onCmdSetValue reads its data the same way.
void FXSpinner::notify(uint32_t type) {
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(type, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(value_)));
}

void FXSpinner::setValue(int32_t v) {
    // Relies on rangeLow_ not exceeding rangeHigh_, which setRange and load both see to.
    // Out-of-range input is clamped, not refused: 150 in a range of 0 to 100 stores 100.
    v = std::clamp(v, rangeLow_, rangeHigh_);
    if (v == value_) return;
    textField_->setText(shown(v));
    value_ = v;
}

void FXSpinner::setRange(int32_t low, int32_t high) {
    // Equal bounds are allowed; they pin the value, and increment and decrement then do nothing.
    if (high < low) fxfatalerror("%s::setRange: trying to set negative range.", getClassName());
    if (low == rangeLow_ && high == rangeHigh_) return;
    rangeLow_ = low;
    rangeHigh_ = high;
    // The value and its text follow the new range.
    setValue(value_);
}

void FXSpinner::setIncrement(int32_t n) {
    // The step must be positive because its sign carries no direction: decrement negates it.
    if (n < 1)
        fxfatalerror("%s::setIncrement: negative or zero increment specified.", getClassName());
    increment_ = n;
}

int32_t FXSpinner::stepped(int32_t value, int64_t delta, int32_t low, int32_t high, bool cyclic) {
    // The sum is formed in 64 bits, so INT32_MAX plus a step cannot overflow before it is clamped
    // or wrapped.
    const int64_t next = int64_t(value) + delta;
    if (!cyclic) return int32_t(std::clamp<int64_t>(next, low, high));
    // The span of the whole 32-bit range is 2^32: it fits in 64 bits.
    const int64_t span = int64_t(high) - int64_t(low) + 1;
    // In a range of 0 to 9, 8 plus 3 gives 11, offset 1, result 1. Going down, 1 minus 3 gives -2,
    // and % keeps the negative sign in C++, so the span of 10 is added to reach offset 8, result
    // 8.
    int64_t offset = (next - low) % span;
    if (offset < 0) offset += span;
    return int32_t(int64_t(low) + offset);
}

void FXSpinner::increment() {
    if (rangeLow_ < rangeHigh_)
        setValue(stepped(value_, increment_, rangeLow_, rangeHigh_, isCyclic()));
}

void FXSpinner::decrement() {
    // The step is widened before it is negated, so the negation itself cannot overflow.
    if (rangeLow_ < rangeHigh_)
        setValue(stepped(value_, -int64_t(increment_), rangeLow_, rangeHigh_, isCyclic()));
}

void FXSpinner::setCyclic(bool cyclic) {
    if (cyclic)
        options_ |= SPIN_CYCLIC;
    else
        options_ &= ~SPIN_CYCLIC;
}

bool FXSpinner::isTextVisible() const {
    return textField_->shown();
}

void FXSpinner::setTextVisible(bool shown) {
    const uint32_t opts = shown ? (options_ & ~SPIN_NO_TEXT) : (options_ | SPIN_NO_TEXT);
    if (opts == options_) return;
    options_ = opts;
    recalc();
}

void FXSpinner::setSpinnerStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~SPIN_STYLE_MASK) | (style & SPIN_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    // These assignments can only widen the range, so the current value still lies inside it and
    // needs no clamping.
    if (opts & SPIN_NO_MIN) rangeLow_ = INT32_MIN;
    if (opts & SPIN_NO_MAX) rangeHigh_ = INT32_MAX;
    recalc();
}

void FXSpinner::setEditable(bool editable) {
    textField_->setEditable(editable);
}

bool FXSpinner::isEditable() const {
    return textField_->isEditable();
}

void FXSpinner::setFont(FXFont* font) {
    textField_->setFont(font);
}

FXFont* FXSpinner::getFont() const {
    return textField_->getFont();
}

void FXSpinner::setHelpText(const FXString& text) {
    textField_->setHelpText(text);
}

const FXString& FXSpinner::getHelpText() const {
    return textField_->getHelpText();
}

void FXSpinner::setTipText(const FXString& text) {
    textField_->setTipText(text);
}

const FXString& FXSpinner::getTipText() const {
    return textField_->getTipText();
}

void FXSpinner::layout() {
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    // Both buttons get the rounded-down half, one placed from the top and the other from the
    // bottom. With height 25 and border 2 each is 10 high, at 2 and at 13, and the odd pixel row
    // falls between them.
    const int32_t bh = (H - 2 * b) / 2;
    if (!(options_ & SPIN_NO_TEXT)) {
        textField_->position(b, b, W - kButtonWidth - 2 * b, H - 2 * b);
        upButton_->position(W - kButtonWidth - b, b, kButtonWidth, bh);
        downButton_->position(W - kButtonWidth - b, H - bh - b, kButtonWidth, bh);
    } else {
        upButton_->position(b, b, W - 2 * b, bh);
        downButton_->position(b, H - bh - b, W - 2 * b, bh);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXSpinner::getDefaultWidth() {
    const int32_t field = (options_ & SPIN_NO_TEXT) ? 0 : textField_->getDefaultWidth();
    return field + kButtonWidth + 2 * borderWidth_;
}

int32_t FXSpinner::getDefaultHeight(int32_t) {
    // The text field sets the height even when SPIN_NO_TEXT leaves it out of the width.
    return textField_->getDefaultHeight(-1) + 2 * borderWidth_;
}

void FXSpinner::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    // A theme that returns false has declined the frame, so the plain look is drawn, as it is when
    // there is no app or theme.
    if (theme && theme->paintFieldFrame(device, this)) return;
    paint(device, area);
}

// ---- messages -------------------------------------------------------------

int32_t FXSpinner::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    // The target sees the key first, and a nonzero answer consumes it: neither the stepping below
    // nor the text field gets it then.
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (IsUp(ev->code) || IsDown(ev->code)) {
        if (IsUp(ev->code))
            increment();
        else
            decrement();
        notify(MsgCommand);
        return 1;
    }
    return textField_->handleMessage(sender, sel, data);
}

int32_t FXSpinner::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // The release of a stepping key is swallowed, matching onKeyPress, so the text field does not
    // receive a release for a press it never saw.
    if (IsUp(ev->code) || IsDown(ev->code)) return 1;
    return textField_->handleMessage(sender, sel, data);
}

int32_t FXSpinner::onUpdIncrement(FXObject* sender, FXSelector, void*) {
    // A cyclic spinner keeps the button enabled at the upper limit, because the next step wraps to
    // the other end. The answer goes back to the sender as an Enable or Disable command.
    const bool on = isEnabled() && (isCyclic() || value_ < rangeHigh_);
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Enable : FXWindow::Disable),
                          nullptr);
    return 1;
}

int32_t FXSpinner::onUpdDecrement(FXObject* sender, FXSelector, void*) {
    const bool on = isEnabled() && (isCyclic() || value_ > rangeLow_);
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Enable : FXWindow::Disable),
                          nullptr);
    return 1;
}

int32_t FXSpinner::onCmdIncrement(FXObject*, FXSelector, void*) {
    if (!isEnabled()) return 0;
    increment();
    // The command is sent for the click itself, even when the value was already at its limit and
    // did not change.
    notify(MsgCommand);
    return 1;
}

int32_t FXSpinner::onCmdDecrement(FXObject*, FXSelector, void*) {
    if (!isEnabled()) return 0;
    decrement();
    notify(MsgCommand);
    return 1;
}

int32_t FXSpinner::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setValue(int32_t(intptr_t(data)));
    return 1;
}

int32_t FXSpinner::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setValue(*static_cast<const int32_t*>(data));
    return 1;
}

int32_t FXSpinner::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = value_;
    return 1;
}

int32_t FXSpinner::onCmdSetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        // The data points to two consecutive integers, low then high; onCmdGetIntRange fills the
        // same layout. A null pointer changes nothing, yet the message still counts as handled.
        const auto* r = static_cast<const int32_t*>(data);
        setRange(r[0], r[1]);
    }
    return 1;
}

int32_t FXSpinner::onCmdGetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        auto* r = static_cast<int32_t*>(data);
        r[0] = rangeLow_;
        r[1] = rangeHigh_;
    }
    return 1;
}

int32_t FXSpinner::onCmdEntry(FXObject*, FXSelector, void*) {
    setValue(value_);
    notify(MsgCommand);
    return 1;
}

int32_t FXSpinner::onChgEntry(FXObject*, FXSelector, void*) {
    const FXString text = textField_->getText();
    // An emptied field is taken as typing still under way: the last value stays and no message
    // goes out.
    if (text.empty()) return 1;
    const int64_t typed = ParseTyped(text);
    // With a range of 0 to 100, typing 250 stores 100 and reports 100, while the field goes on
    // showing 250. If the value was already 100, nothing is sent.
    const int32_t v = int32_t(std::clamp<int64_t>(typed, rangeLow_, rangeHigh_));
    if (v != value_) {
        // The text stays as typed; only the value follows it.
        value_ = v;
        notify(MsgChanged);
    }
    return 1;
}
