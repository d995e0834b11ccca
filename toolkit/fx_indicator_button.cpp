#include "toolkit/fx_indicator_button.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

const FXMapEntry kIndicatorButtonMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXIndicatorButton, onUpdate),
    FXMAPFUNC(MsgFocusIn, 0, FXIndicatorButton, onFocusChange),
    FXMAPFUNC(MsgFocusOut, 0, FXIndicatorButton, onFocusChange),
    FXMAPFUNC(MsgCommand, FXWindow::Check, FXIndicatorButton, onCmdCheck),
    FXMAPFUNC(MsgCommand, FXWindow::Uncheck, FXIndicatorButton, onCmdUncheck),
    FXMAPFUNC(MsgCommand, FXWindow::CheckUnknown, FXIndicatorButton, onCmdUnknown),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXIndicatorButton, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXIndicatorButton, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXIndicatorButton, onCmdGetIntValue),
};

}  // namespace

FXIMPLEMENT_ABSTRACT(FXIndicatorButton, FXLabel, kIndicatorButtonMap,
                     sizeof(kIndicatorButtonMap) / sizeof(kIndicatorButtonMap[0]))

FXIndicatorButton::FXIndicatorButton(FXWindow* parent, const FXString& text, FXObject* target,
                                     uint32_t id, uint32_t options, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t paddingLeft,
                                     int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom)
    : FXLabel(parent, text, nullptr, options, x, y, width, height, paddingLeft, paddingRight,
              paddingTop, paddingBottom) {
    setTarget(target);
    setSelector(id);
    if (FXApp* app = getApp()) indicatorColour_.assign(app->getBackColor());
}

void FXIndicatorButton::setCheck(uint8_t value) {
    if (value == checkState_) return;
    checkState_ = value;
    update();
}

void FXIndicatorButton::setIndicatorColour(FXColor colour) {
    if (colour == indicatorColour_.color()) return;
    indicatorColour_.setColor(colour);
    update();
}

void FXIndicatorButton::setIndicatorStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~CHECK_STYLE_MASK) | (style & CHECK_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    update();
}

bool FXIndicatorButton::offer(uint32_t type, void* data) {
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

void FXIndicatorButton::sendCommand() {
    if (getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                                   reinterpret_cast<void*>(uintptr_t(checkState_)));
}

void FXIndicatorButton::beginPress() {
    savedCheck_ = checkState_;
    setCheck(pressedState());
    flags_ |= WINFLAG_PRESSED;
    flags_ &= ~WINFLAG_UPDATE;
}

FXTheme* FXIndicatorButton::theme() {
    return getApp() ? getApp()->getTheme() : nullptr;
}

void FXIndicatorButton::repaintIndicator() {
    FXTheme* t = theme();
    if (t && t->repaintOnHover(0)) updateRect(ix_, iy_, iw_, ih_);
}

int32_t FXIndicatorButton::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    if (FXWindow::onUpdate(sender, sel, data)) return 1;
    if ((options_ & BUTTON_AUTO_HIDE) && shown()) {
        hide();
        recalc();
    }
    if ((options_ & BUTTON_AUTO_DISABLE) && (flags_ & WINFLAG_ENABLED)) disable();
    return 1;
}

int32_t FXIndicatorButton::onFocusChange(FXObject* sender, FXSelector sel, void* data) {
    if (FXSELTYPE(sel) == MsgFocusIn)
        FXLabel::onFocusIn(sender, sel, data);
    else
        FXLabel::onFocusOut(sender, sel, data);
    const int32_t b = borderWidth_;
    updateRect(b, b, getWidth() - 2 * b, getHeight() - 2 * b);
    return 1;
}

int32_t FXIndicatorButton::onCmdCheck(FXObject*, FXSelector, void*) {
    setCheck(1);
    return 1;
}
int32_t FXIndicatorButton::onCmdUncheck(FXObject*, FXSelector, void*) {
    setCheck(0);
    return 1;
}
int32_t FXIndicatorButton::onCmdUnknown(FXObject*, FXSelector, void*) {
    setCheck(2);
    return 1;
}
int32_t FXIndicatorButton::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setCheck(uint8_t(reinterpret_cast<uintptr_t>(data)));
    return 1;
}
int32_t FXIndicatorButton::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setCheck(uint8_t(*static_cast<const int32_t*>(data)));
    return 1;
}
int32_t FXIndicatorButton::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = checkState_;
    return 1;
}

void FXIndicatorButton::paintPlainText(FXPaintDevice* d, const FXRectangle& area,
                                       bool focusOnIndicator) {
    if (!labelText_.empty() && font_) {
        d->setTextFont(font_);
        if (isEnabled()) {
            d->setForeground(textColour_.color());
            drawText(d, area, true);
            if (hasFocus()) paintFocusBorder(d, tx_ - 1, ty_ - 1, tw_ + 2, th_ + 2);
        } else {
            // The engraved look: light one pixel right and down, dark on top.
            d->setForeground(lightColour_.color());
            tx_ += 1;
            ty_ += 1;
            drawText(d, area, true);
            tx_ -= 1;
            ty_ -= 1;
            d->setForeground(darkColour_.color());
            drawText(d, area, true);
        }
    } else if (focusOnIndicator && isEnabled() && hasFocus()) {
        paintFocusBorder(d, ix_ - 2, iy_ - 2, iw_ + 4, ih_ + 4);
    }
    paintBorder(d, 0, 0, getWidth(), getHeight());
}

void FXIndicatorButton::save(FXStream& stream) const {
    FXLabel::save(stream);
    stream.saveUInt32(indicatorColour_.color());
}

void FXIndicatorButton::load(FXStream& stream) {
    FXLabel::load(stream);
    uint32_t colour = 0;
    stream.loadUInt32(colour);
    indicatorColour_.setColor(colour);
}
