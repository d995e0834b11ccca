#include "fox_supp/fxq_spinner.h"

#include <unicode/unistr.h>

#include <cmath>
#include <string>

#include "processor/nls/text_services.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

using B = FXQBaseSpinner;

const FXMapEntry kBaseSpinnerMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, B, onKeyPress),       FXMAPFUNC(MsgKeyRelease, 0, B, onKeyRelease),
    FXMAPFUNC(MsgFocusSelf, 0, B, onFocusSelf),     FXMAPFUNC(MsgFocusOut, 0, B, onFocusOut),
    FXMAPFUNC(MsgCommand, B::Up, B, onCmdUp),       FXMAPFUNC(MsgCommand, B::Down, B, onCmdDown),
    FXMAPFUNC(MsgUpdate, B::Up, B, onUpdUp),        FXMAPFUNC(MsgUpdate, B::Down, B, onUpdDown),
    FXMAPFUNC(MsgCommand, B::Entry, B, onCmdEntry), FXMAPFUNC(MsgChanged, B::Entry, B, onChgEntry),
};

constexpr int32_t kArrowExtra = 13;

bool IsUp(int32_t code) {
    return code == 0xff52 || code == 0xff97;
}
bool IsDown(int32_t code) {
    return code == 0xff54 || code == 0xff99;
}
bool IsEnter(int32_t code) {
    return code == 0xff0d || code == 0xff8d;
}

uint32_t FieldOptions(uint32_t spinner) {
    uint32_t o = spinner & 0x18000;
    if (spinner & QSPIN_SIZE)
        o |= spinner & FIELD_INTEGER;
    else
        o |= FIELD_INTEGER;
    if (spinner & QSPIN_NO_ARROWS) o |= FIELD_READ_ONLY;
    return o;
}

// The leading decimal number of the text (blanks before it and a sign
// allowed), read in 64 bits; a number beyond 64 bits is held to its end.
// False when no digit leads the text.
bool LeadingNumber(const FXString& text, int64_t& out) {
    int32_t i = 0;
    const int32_t n = text.length();
    while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    const char16_t group = FXTextField::groupingSeparator();
    uint64_t v = 0;
    bool over = false;
    bool any = false;
    for (; i < n; ++i) {
        const char16_t c = text[i];
        if (c == group && group != 0) continue;
        if (c < u'0' || c > u'9') break;
        any = true;
        const uint64_t d = uint64_t(c - u'0');
        if (v > (UINT64_MAX - d) / 10) {
            over = true;
            break;
        }
        v = v * 10 + d;
    }
    if (!any) return false;
    if (negative)
        out = over || v >= uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
    else
        out = over || v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
    return true;
}

}  // namespace

FXIMPLEMENT(FXQBaseSpinner, FXPacker, kBaseSpinnerMap,
            sizeof(kBaseSpinnerMap) / sizeof(kBaseSpinnerMap[0]))

FXQBaseSpinner::FXQBaseSpinner(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                               uint32_t options, int32_t x, int32_t y, int32_t width,
                               int32_t height)
    : FXPacker(parent, options, x, y, width, height, 0, 0, 0, 0, 0, 0) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    textField_ = new FXTextField(this, columns, this, Entry, FieldOptions(options));
    up_ = new FXArrowButton(this, this, Up, 0x882000);
    down_ = new FXArrowButton(this, this, Down, 0x902000);
}

void FXQBaseSpinner::layout() {
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    const int32_t half = (H - 2 * b) / 2;
    int32_t arrowW = 0;
    if (options_ & QSPIN_NO_ARROWS) {
        up_->hide();
        down_->hide();
    } else {
        arrowW = up_->getDefaultWidth();
        up_->show();
        down_->show();
    }
    if (options_ & QSPIN_NO_TEXT) {
        textField_->hide();
        up_->position(b, b, W - 2 * b, half);
        down_->position(b, H - half - b, W - 2 * b, half);
    } else {
        const int32_t T = W - arrowW - 2 * b;
        textField_->position(b, b, T, H - 2 * b);
        up_->position(b + T, b, arrowW, half);
        down_->position(b + T, H - half - b, arrowW, half);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQBaseSpinner::getDefaultWidth() {
    int32_t w = (options_ & QSPIN_NO_TEXT) ? 0 : textField_->getDefaultWidth();
    if (!(options_ & QSPIN_NO_ARROWS)) w += 2 * borderWidth_ + kArrowExtra;
    return w;
}

int32_t FXQBaseSpinner::getDefaultHeight(int32_t) {
    return textField_->getDefaultHeight(-1) + 2 * borderWidth_;
}

void FXQBaseSpinner::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    if (theme && theme->paintFieldFrame(device, this)) return;
    paint(device, area);
}

int32_t FXQBaseSpinner::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (IsUp(ev->code)) {
        if (up_->isEnabled()) handleMessage(this, FXSEL(MsgCommand, Up), nullptr);
        return 1;
    }
    if (IsDown(ev->code)) {
        if (down_->isEnabled()) handleMessage(this, FXSEL(MsgCommand, Down), nullptr);
        if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()), data);
        return 1;
    }
    return textField_->handleMessage(sender, sel, data);
}

int32_t FXQBaseSpinner::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (IsEnter(ev->code)) {
        handleMessage(this, FXSEL(MsgCommand, Entry), nullptr);
        return 1;
    }
    if (IsUp(ev->code) || IsDown(ev->code)) return 1;
    return textField_->handleMessage(sender, sel, data);
}

int32_t FXQBaseSpinner::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    return textField_->handleMessage(sender, sel, data);
}

int32_t FXQBaseSpinner::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    if (data) return textField_->handleMessage(sender, sel, data);
    return 1;
}

int32_t FXQBaseSpinner::onCmdUp(FXObject*, FXSelector, void*) {
    if (isEnabled() && up_->isEnabled()) {
        textField_->flushChange();
        increment();
        refresh();
    }
    return 1;
}

int32_t FXQBaseSpinner::onCmdDown(FXObject*, FXSelector, void*) {
    if (isEnabled() && down_->isEnabled()) {
        textField_->flushChange();
        decrement();
        refresh();
    }
    return 1;
}

int32_t FXQBaseSpinner::onUpdUp(FXObject* sender, FXSelector, void*) {
    const bool on = isEnabled() && !atMaximum();
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Enable : FXWindow::Disable),
                          nullptr);
    return 1;
}

int32_t FXQBaseSpinner::onUpdDown(FXObject* sender, FXSelector, void*) {
    const bool on = isEnabled() && !atMinimum();
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Enable : FXWindow::Disable),
                          nullptr);
    return 1;
}

int32_t FXQBaseSpinner::onCmdEntry(FXObject*, FXSelector, void*) {
    setFromText(textField_->getText());
    refresh();
    return 1;
}

int32_t FXQBaseSpinner::onChgEntry(FXObject*, FXSelector, void*) {
    setDefault(1);
    return 1;
}

// ---- FXQSpinner -----------------------------------------------------------

FXIMPLEMENT(FXQSpinner, FXQBaseSpinner, nullptr, 0)

FXQSpinner::FXQSpinner(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                       uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height)
    : FXQBaseSpinner(parent, columns, target, id, options, x, y, width, height) {
    refresh();
}

void FXQSpinner::increment() {
    const int64_t v = value_ > INT64_MAX - step_ ? INT64_MAX : value_ + step_;
    setClampedValue(v);
}

void FXQSpinner::decrement() {
    const int64_t v = value_ < INT64_MIN + step_ ? INT64_MIN : value_ - step_;
    setClampedValue(v);
}

void FXQSpinner::setClampedValue(int64_t v) {
    if (v > maximum_) v = maximum_;
    if (v < minimum_) v = minimum_;
    setValue(v);
}

void FXQSpinner::setValue(int64_t v) {
    value_ = v;
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(v)));
}

void FXQSpinner::setFromText(const FXString& text) {
    // The field's own text stands for the exact value; read back, a size
    // would be rounded to the digits shown.
    if (shownValid_ && text == shown_) return;
    // A text that reads as nothing changes nothing; the refresh after the
    // entry shows the value again.
    int64_t v = 0;
    if (!readText(text, v)) return;
    setClampedValue(v);
}

bool FXQSpinner::readText(const FXString& text, int64_t& v) {
    if (options_ & QSPIN_SIZE) {
        int32_t count = -1;
        const double bytes = Processor::ParseSize(Processor::String(text.str()), unit_, &count);
        if (count < 0 || !std::isfinite(bytes)) return false;
        // Beyond 64 bits the limits hold it.
        if (!(bytes < 9.2e18))
            v = INT64_MAX;
        else if (!(bytes > -9.2e18))
            v = INT64_MIN;
        else
            v = int64_t(std::llround(bytes));
        return true;
    }
    if (text.length() == 0) {
        v = minimum_;
        return true;
    }
    return LeadingNumber(text, v);
}

int64_t FXQSpinner::parse(const FXString& text) {
    int64_t v = value_;
    return readText(text, v) ? v : value_;
}

FXString FXQSpinner::format(int64_t v) {
    if (options_ & QSPIN_SIZE) {
        unit_ = Processor::PickSizeUnit(double(v), 0);
        digits_ = Processor::SizeDigits(double(v), unit_, 1000);
        return FXString(Processor::FormatSize(double(v), unit_, digits_));
    }
    const std::string digits = std::to_string(v);
    return FXString(icu::UnicodeString::fromUTF8(digits));
}

void FXQSpinner::refresh() {
    step_ = value_ / 100;
    if (step_ < 1) step_ = 1;
    if (!(options_ & QSPIN_NO_ARROWS)) {
        atMinimum_ = value_ <= minimum_;
        atMaximum_ = value_ >= maximum_;
    }
    shown_ = format(value_);
    shownValid_ = true;
    if (FXTextField* field = getTextField()) field->setText(shown_);
    if (isDefault()) setDefault(0);
    FXQBaseSpinner::refresh();
}
