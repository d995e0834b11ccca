#include "toolkit/fx_tooltip.h"

#include <algorithm>

#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

using T = FXTooltip;

const FXMapEntry kTooltipMap[] = {
    FXMAPFUNC(MsgUpdate, 0, T, onUpdate),
    FXMAPFUNC(MsgTimeout, T::ShowTimer, T, onTipShow),
    FXMAPFUNC(MsgTimeout, T::HideTimer, T, onTipHide),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, T, onCmdSetStringValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetStringValue, T, onCmdGetStringValue),
};

// The text's lines, each as (start, length).
template <class F>
void ForEachLine(const FXString& text, F f) {
    int32_t start = 0;
    const int32_t n = text.length();
    for (int32_t i = 0; i <= n; ++i) {
        if (i == n || text[i] == u'\n') {
            f(start, i - start);
            start = i + 1;
        }
    }
}

}  // namespace

FXIMPLEMENT(FXTooltip, FXShell, kTooltipMap, sizeof(kTooltipMap) / sizeof(kTooltipMap[0]))

FXTooltip::FXTooltip(FXApp* app, uint32_t options, int32_t x, int32_t y, int32_t width,
                     int32_t height)
    : FXShell(app, options, x, y, width, height) {
    if (app) {
        font_ = app->getFont(0);
        textColor_.assign(app->getColor(10));
        setBackColor(app->getColor(9));
    }
}

FXTooltip::~FXTooltip() {
    stopTimer();
}

void FXTooltip::stopTimer() {
    if (timer_ && getApp()) getApp()->removeTimeout(timer_);
    timer_ = nullptr;
}

void FXTooltip::create() {
    FXShell::create();
    if (font_) font_->create();
}

void FXTooltip::detach() {
    FXShell::detach();
    if (font_) font_->detach();
}

int32_t FXTooltip::getDefaultWidth() {
    int32_t widest = 0;
    if (font_)
        ForEachLine(text_, [&](int32_t s, int32_t n) {
            widest = std::max(widest, n ? font_->getTextWidth(text_.text() + s, n) : 0);
        });
    return widest + 10;
}

int32_t FXTooltip::getDefaultHeight(int32_t) {
    int32_t lines = 0;
    ForEachLine(text_, [&](int32_t, int32_t) { lines += 1; });
    return lines * (font_ ? font_->getFontHeight() : 0) + 6;
}

void FXTooltip::paint(FXPaintDevice* d, const FXRectangle& area) {
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    d->setForeground(textColor_.color());
    if (font_) d->setTextFont(font_);
    d->drawRectangle(0, 0, getWidth() - 1, getHeight() - 1);
    if (!font_) return;
    int32_t y = font_->getFontAscent() + 3;
    ForEachLine(text_, [&](int32_t s, int32_t n) {
        if (n) d->drawText(5, y, text_.text() + s, uint32_t(n));
        y += font_->getFontHeight();
    });
}

void FXTooltip::show() {
    FXShell::show();
    raise();
}

void FXTooltip::setText(const FXString& text) {
    if (text == text_) return;
    text_ = text;
    recalc();
    popped_ = 0;
    update();
}

void FXTooltip::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    recalc();
    update();
}

void FXTooltip::setTextColor(FXColor colour) {
    if (colour == textColor_.color()) return;
    textColor_.assign(FXColorRef::makeColor(colour));
    update();
}

void FXTooltip::placeAt(int32_t x, int32_t y) {
    int32_t w = getDefaultWidth();
    int32_t h = getDefaultHeight(w);
    int32_t px = x - w / 3 + 16, py = y + 20;
    clampToRoot(px, py, w, h);
    h = getDefaultHeight(w);
    clampToRoot(px, py, w, h);
    position(px, py, w, h);
}

void FXTooltip::placeAtPointer() {
    FXWindow* root = getApp() ? getApp()->getRootWindow() : nullptr;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (root) root->getCursorPosition(x, y, buttons);
    placeAt(x, y);
}

int32_t FXTooltip::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    FXApp* app = getApp();
    FXWindow* under = app ? app->getCursorWindow() : nullptr;
    if (under && (under == this || under->isChildOf(this))) return 1;
    FXShell::onUpdate(sender, sel, data);
    if (under && under->handleMessage(this, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr)) {
        if (popped_) return 1;
        popped_ = 1;
        if (shown()) {
            placeAtPointer();
        } else {
            stopTimer();
            timer_ = app->addTimeout(app->getTooltipPause(), this, ShowTimer);
        }
        return 1;
    }
    stopTimer();
    popped_ = 0;
    if (shown()) hide();
    return 1;
}

int32_t FXTooltip::onTipShow(FXObject*, FXSelector, void*) {
    timer_ = nullptr;
    if (text_.empty()) return 1;
    placeAtPointer();
    show();
    if (options_ & TOOLTIP_PERMANENT) return 1;
    FXApp* app = getApp();
    uint32_t time = app->getTooltipTime();
    if (options_ & TOOLTIP_VARIABLE)
        time = uint32_t(time / 4 + uint64_t(time) * uint32_t(text_.length()) / 64);
    timer_ = app->addTimeout(time, this, HideTimer);
    return 1;
}

int32_t FXTooltip::onTipHide(FXObject*, FXSelector, void*) {
    timer_ = nullptr;
    hide();
    return 1;
}

int32_t FXTooltip::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    if (!data) fxfatalerror("%s::onCmdSetStringValue: NULL pointer.\n", getClassName());
    setText(*static_cast<const FXString*>(data));
    return 1;
}

int32_t FXTooltip::onCmdGetStringValue(FXObject*, FXSelector, void* data) {
    if (!data) fxfatalerror("%s::onCmdGetStringValue: NULL pointer.\n", getClassName());
    *static_cast<FXString*>(data) = text_;
    return 1;
}

void FXTooltip::save(FXStream& stream) const {
    FXShell::save(stream);
    FXString::save(stream, text_);
    stream.saveObject(font_);
    stream.saveUInt32(textColor_.color());
}

void FXTooltip::load(FXStream& stream) {
    FXShell::load(stream);
    text_ = FXString();
    FXString::load(stream, text_);
    FXObject* font = nullptr;
    stream.loadObject(font);
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    stream.dropLoaded(font, font_);
    uint32_t colour = 0;
    stream.loadUInt32(colour);
    textColor_.setColor(colour);
}
