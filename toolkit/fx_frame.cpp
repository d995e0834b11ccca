/*
 * Draws frames with a border and paddings, and works out the space these two take. The constructor
 * derives the border width from the option bits and fetches the colours from the application;
 * paint fills the inside and hands the outline to FXBorder, with the current colours gathered into
 * one value by borderColours. A setter stores its value and then asks for a new layout, a redraw
 * or both, depending on what the change can affect. save and load have to go through the fields in
 * the same order, since the values are written one after another without labels.
 */
#include "toolkit/fx_frame.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {
// The largest padding or border a stream may give a frame.
constexpr int32_t kLargestLoadedSize = 4096;
}  // namespace

FXIMPLEMENT(FXFrame, FXWindow, nullptr, 0)

FXFrame::FXFrame(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                 int32_t height, int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                 int32_t paddingBottom)
    : FXWindow(parent, options, x, y, width, height),
      paddingTop_(paddingTop),
      paddingBottom_(paddingBottom),
      paddingLeft_(paddingLeft),
      paddingRight_(paddingRight),
      borderWidth_(fxborderwidth(options)) {
    // Without an application there is no palette to read: the four colours stay as
    // default-constructed and no back colour is set here.
    if (FXApp* app = getApp()) {
        baseColour_.assign(app->getColor(0));
        lightColour_.assign(app->getColor(2));
        darkColour_.assign(app->getColor(3));
        edgeColour_.assign(app->getColor(1));
        setBackColor(app->getColor(0));
    }
    flags_ |= WINFLAG_SHOWN;
}

// Built anew for each drawing call, so a colour changed by a setter is used at the next paint with
// nothing cached to refresh.
FXBorderColours FXFrame::borderColours() const {
    return FXBorderColours{baseColour_.color(), lightColour_.color(), darkColour_.color(),
                           edgeColour_.color()};
}

// There is no content to measure at this level: paddings of 1 and 1 with a border of 2 give 1 + 1
// + 2 * 2 = 6.
int32_t FXFrame::getDefaultWidth() {
    return paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXFrame::getDefaultHeight(int32_t) {
    return paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXFrame::paint(FXPaintDevice* device, const FXRectangle&) {
    device->setForeground(getBackColor());
    // The fill keeps clear of the border strip: a 100 by 40 frame with a border of 2 is filled
    // from (2, 2) over 96 by 36.
    device->fillRectangle(borderWidth_, borderWidth_, getWidth() - 2 * borderWidth_,
                          getHeight() - 2 * borderWidth_);
    paintBorder(device, 0, 0, getWidth(), getHeight());
}

// The style comes from options_, unlike in the fixed-style methods below. The theme passed on is
// null when there is no application.
void FXFrame::paintBorder(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::paint(device, borderColours(), options_, false,
                    getApp() ? getApp()->getTheme() : nullptr, x, y, w, h);
}

void FXFrame::paintLineBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::line(d, borderColours(), x, y, w, h);
}
void FXFrame::paintRaisedBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::raised(d, borderColours(), x, y, w, h);
}
void FXFrame::paintSunkenBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::sunken(d, borderColours(), x, y, w, h);
}
void FXFrame::paintRidgeBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::ridge(d, borderColours(), x, y, w, h);
}
void FXFrame::paintGrooveBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    // A true result means the theme has drawn the groove, so drawing it again here would paint
    // over it.
    if (theme && theme->paintGroove(d, x, y, w, h)) return;
    FXBorder::groove(d, borderColours(), x, y, w, h);
}
void FXFrame::paintThickRaisedBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::thickRaised(d, borderColours(), x, y, w, h);
}
void FXFrame::paintThickSunkenBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::thickSunken(d, borderColours(), x, y, w, h);
}

// The device is left with these two colours, so code that goes on drawing with it has to set its
// own.
void FXFrame::paintFocusBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    d->setForeground(edgeColour_.color());
    d->setBackground(getBackColor());
    d->drawFocusRectangle(x, y, w, h);
}

void FXFrame::setFrameStyle(uint32_t style) {
    // Only the border bits of style are used; the other options of the widget survive, whatever
    // else the caller passes.
    const uint32_t opts = (options_ & ~BORDER_MASK) | (style & BORDER_MASK);
    if (opts != options_) {
        options_ = opts;
        const int32_t b = fxborderwidth(opts);
        // Two styles can have the same width. Switching between them needs a redraw but no new
        // layout.
        if (b != borderWidth_) {
            borderWidth_ = b;
            recalc();
        }
    }
    update();
}

namespace {
// Takes the padding by reference, so one helper serves all four setters. An equal value returns
// early and costs neither a layout nor a redraw.
void Change(FXWindow* w, int32_t& field, int32_t v) {
    if (field == v) return;
    field = v;
    w->recalc();
    w->update();
}
// Colours do not affect any size, so this asks for a redraw only.
void ChangeColour(FXWindow* w, FXColorRef& field, FXColor c) {
    if (field.color() == c) return;
    field.setColor(c);
    w->update();
}
}  // namespace

void FXFrame::setPaddingTop(int32_t v) {
    Change(this, paddingTop_, v);
}
void FXFrame::setPaddingBottom(int32_t v) {
    Change(this, paddingBottom_, v);
}
void FXFrame::setPaddingLeft(int32_t v) {
    Change(this, paddingLeft_, v);
}
void FXFrame::setPaddingRight(int32_t v) {
    Change(this, paddingRight_, v);
}
void FXFrame::setBaseColour(FXColor c) {
    ChangeColour(this, baseColour_, c);
}
void FXFrame::setLightColour(FXColor c) {
    ChangeColour(this, lightColour_, c);
}
void FXFrame::setDarkColour(FXColor c) {
    ChangeColour(this, darkColour_, c);
}
void FXFrame::setEdgeColour(FXColor c) {
    ChangeColour(this, edgeColour_, c);
}

void FXFrame::save(FXStream& stream) const {
    FXWindow::save(stream);
    stream.saveUInt32(baseColour_.color()).saveUInt32(lightColour_.color());
    stream.saveUInt32(darkColour_.color()).saveUInt32(edgeColour_.color());
    stream.saveInt32(paddingTop_).saveInt32(paddingBottom_).saveInt32(paddingLeft_);
    stream.saveInt32(paddingRight_).saveInt32(borderWidth_);
}

void FXFrame::load(FXStream& stream) {
    // The window part comes first, as in save; reading in another order would take its bytes for
    // colours.
    FXWindow::load(stream);
    uint32_t c[4] = {};
    stream.loadUInt32s(c, 4);
    // Only the colour words come from a stream, never a colour cell.
    baseColour_.setColor(c[0]);
    lightColour_.setColor(c[1]);
    darkColour_.setColor(c[2]);
    edgeColour_.setColor(c[3]);
    stream.loadInt32(paddingTop_).loadInt32(paddingBottom_).loadInt32(paddingLeft_);
    // The border width is taken from the stream and not worked out again from the options.
    stream.loadInt32(paddingRight_).loadInt32(borderWidth_);
    // Sizes are believed only within what a screen can show: the widgets
    // sum them, and a hostile stream's extremes would overflow.
    for (int32_t* v : {&paddingTop_, &paddingBottom_, &paddingLeft_, &paddingRight_, &borderWidth_})
        *v = std::clamp(*v, 0, kLargestLoadedSize);
}
