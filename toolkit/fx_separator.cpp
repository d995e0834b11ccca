#include "toolkit/fx_separator.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_paint_device.h"

FXIMPLEMENT(FXHorizontalSeparator, FXFrame, nullptr, 0)
FXIMPLEMENT(FXVerticalSeparator, FXFrame, nullptr, 0)

namespace {

int32_t Thickness(uint32_t options) {
    return (options & (RULE_GROOVE | RULE_RIDGE)) ? 2 : 1;
}

}  // namespace

FXHorizontalSeparator::FXHorizontalSeparator(FXWindow* parent, uint32_t options, int32_t x,
                                             int32_t y, int32_t width, int32_t height,
                                             int32_t paddingLeft, int32_t paddingRight,
                                             int32_t paddingTop, int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    if ((options & RULE_LINE) && getApp()) edgeColour_.assign(getApp()->getColor(3));
}

int32_t FXHorizontalSeparator::getDefaultWidth() {
    return paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXHorizontalSeparator::getDefaultHeight(int32_t) {
    return Thickness(options_) + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXHorizontalSeparator::paint(FXPaintDevice* device, const FXRectangle& area) {
    if (!isWindowless()) {
        device->setForeground(getBackColor());
        device->fillRectangle(area.x, area.y, area.w, area.h);
    }
    paintBorder(device, 0, 0, getWidth(), getHeight());
    const int32_t t = Thickness(options_);
    const int32_t c = getHeight() - paddingBottom_ - paddingTop_ - 2 * borderWidth_ - t;
    const int32_t y = borderWidth_ + paddingTop_ + c / 2;
    const int32_t x1 = paddingLeft_ + borderWidth_;
    const int32_t x2 = getWidth() - paddingRight_ - paddingLeft_ - 2 * borderWidth_;
    if (options_ & RULE_GROOVE) {
        device->setForeground(darkColour_.color());
        device->fillRectangle(x1, y, x2, 1);
        device->setForeground(lightColour_.color());
        device->fillRectangle(x1, y + 1, x2, 1);
    } else if (options_ & RULE_RIDGE) {
        device->setForeground(lightColour_.color());
        device->fillRectangle(x1, y, x2, 1);
        device->setForeground(darkColour_.color());
        device->fillRectangle(x1, y + 1, x2, 1);
    } else if (options_ & RULE_LINE) {
        device->setForeground(edgeColour_.color());
        device->fillRectangle(x1, y, x2, 1);
    }
}

FXVerticalSeparator::FXVerticalSeparator(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                         int32_t width, int32_t height, int32_t paddingLeft,
                                         int32_t paddingRight, int32_t paddingTop,
                                         int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    if ((options & RULE_LINE) && getApp()) edgeColour_.assign(getApp()->getColor(3));
}

int32_t FXVerticalSeparator::getDefaultWidth() {
    return Thickness(options_) + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXVerticalSeparator::getDefaultHeight(int32_t) {
    return paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXVerticalSeparator::paint(FXPaintDevice* device, const FXRectangle& area) {
    if (!isWindowless()) {
        device->setForeground(getBackColor());
        device->fillRectangle(area.x, area.y, area.w, area.h);
    }
    paintBorder(device, 0, 0, getWidth(), getHeight());
    const int32_t t = Thickness(options_);
    const int32_t c = getWidth() - paddingLeft_ - paddingRight_ - 2 * borderWidth_ - t;
    const int32_t x = borderWidth_ + paddingLeft_ + c / 2;
    const int32_t y1 = paddingTop_ + borderWidth_;
    const int32_t y2 = getHeight() - paddingTop_ - paddingBottom_ - 2 * borderWidth_;
    if (options_ & RULE_GROOVE) {
        device->setForeground(darkColour_.color());
        device->fillRectangle(x, y1, 1, y2);
        device->setForeground(lightColour_.color());
        device->fillRectangle(x + 1, y1, 1, y2);
    } else if (options_ & RULE_RIDGE) {
        device->setForeground(lightColour_.color());
        device->fillRectangle(x, y1, 1, y2);
        device->setForeground(darkColour_.color());
        device->fillRectangle(x + 1, y1, 1, y2);
    } else if (options_ & RULE_LINE) {
        device->setForeground(edgeColour_.color());
        device->fillRectangle(x, y1, 1, y2);
    }
}
