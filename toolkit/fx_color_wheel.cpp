#include "toolkit/fx_color_wheel.h"

#include <algorithm>
#include <cmath>

#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

using W = FXColorWheel;

// The release and the tip and help queries are the base's.
const FXMapEntry kColorWheelMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, 0, W, onLeftPress),
    FXMAPFUNC(MsgMotion, 0, W, onMotion),
};

constexpr int32_t kDialSize = 60;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Full circle and half circle in 1/64 degree.
constexpr int32_t kFullCircle = 23040;

}  // namespace

FXIMPLEMENT(FXColorWheel, FXColorControl, kColorWheelMap,
            sizeof(kColorWheelMap) / sizeof(kColorWheelMap[0]))

FXColorWheel::FXColorWheel(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                           int32_t x, int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                           int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXColorControl(parent, target, id, options, x, y, width, height, paddingLeft, paddingRight,
                     paddingTop, paddingBottom, kDialSize, kDialSize) {}

int32_t FXColorWheel::getDialSide() const {
    return picture_ ? picture_->getWidth() : kDialSize;
}

int32_t FXColorWheel::getDefaultWidth() {
    return paddingLeft_ + paddingRight_ + 2 * borderWidth_ + kDialSize;
}

int32_t FXColorWheel::getDefaultHeight(int32_t) {
    return paddingTop_ + paddingBottom_ + 2 * borderWidth_ + kDialSize;
}

void FXColorWheel::layout() {
    const int32_t w = getWidth() - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    const int32_t h = getHeight() - paddingTop_ - paddingBottom_ - 2 * borderWidth_;
    const int32_t side = std::max(std::min(w, h), 3);
    if (side != picture_->getWidth()) {
        picture_->resize(side, side);
        computePicture();
        picture_->render();
    }
    dialX_ = borderWidth_ + paddingLeft_ + (w - side) / 2;
    dialY_ = borderWidth_ + paddingTop_ + (h - side) / 2;
    placeSpot();
    flags_ &= ~WINFLAG_DIRTY;
}

bool FXColorWheel::hueSaturationAt(int32_t x, int32_t y, float& hue, float& saturation) const {
    const double r = getDialSide() / 2.0;
    const double dx = x - r, dy = y - r;
    const double d = std::sqrt(dy * dy + dx * dx);
    if (!(d > 0.0)) {
        hue = saturation = 0.0f;
        return false;
    }
    hue = float(std::atan2(dy, dx) * kDegreesPerRadian + 180.0);
    if (d < r) {
        saturation = float(d / r);
        return true;
    }
    saturation = 1.0f;
    return false;
}

void FXColorWheel::placeSpot() {
    const double r = getDialSide() / 2.0;
    const double theta = (double(hsv_[0]) - 180.0) * kRadiansPerDegree;
    spotX_ = int32_t(std::cos(theta) * r * hsv_[1] + r + 0.5);
    spotY_ = int32_t(r + r * hsv_[1] * std::sin(theta) + 0.5);
}

void FXColorWheel::computePicture() {
    const int32_t side = picture_->getWidth();
    const FXColor back = getBackColor();
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            float hue = 0.0f, saturation = 0.0f;
            const bool inside = hueSaturationAt(x, y, hue, saturation);
            picture_->setPixel(x, y, inside ? fxhsvtocolor(hue, saturation, hsv_[2]) : back);
        }
    }
}

void FXColorWheel::repaintSpot() {
    // Damage only: the old square is painted after the spot has moved.
    updateRect(dialX_ + spotX_ - 4, dialY_ + spotY_ - 4, 9, 9);
}

void FXColorWheel::changeHue(float hue) {
    hue = std::clamp(hue, 0.0f, 360.0f);
    if (hue == hsv_[0]) return;
    repaintSpot();
    hsv_[0] = hue;
    placeSpot();
    repaintSpot();
}

void FXColorWheel::changeSaturation(float saturation) {
    saturation = std::clamp(saturation, 0.0f, 1.0f);
    if (saturation == hsv_[1]) return;
    repaintSpot();
    hsv_[1] = saturation;
    placeSpot();
    repaintSpot();
}

void FXColorWheel::changeValue(float value) {
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == hsv_[2]) return;
    hsv_[2] = value;
    computePicture();
    picture_->render();
    updateRect(dialX_, dialY_, getDialSide(), getDialSide());
}

void FXColorWheel::moveSpot(int32_t x, int32_t y) {
    if (x == spotX_ && y == spotY_) return;
    repaintSpot();
    float hue = 0.0f, saturation = 0.0f;
    // A point outside gives saturation 1: the spot stays on the rim.
    hueSaturationAt(x, y, hue, saturation);
    hsv_[0] = hue;
    hsv_[1] = saturation;
    placeSpot();
    repaintSpot();
}

void FXColorWheel::paint(FXPaintDevice* device, const FXRectangle&) {
    if (!device) return;
    const int32_t W = getWidth(), H = getHeight(), b = borderWidth_, side = getDialSide();
    device->setForeground(getBackColor());
    device->fillRectangle(b, b, dialX_ - b, H - 2 * b);
    device->fillRectangle(dialX_ + side, b, W - b - dialX_ - side, H - 2 * b);
    device->fillRectangle(dialX_, b, side, dialY_ - b);
    device->fillRectangle(dialX_, dialY_ + side, side, H - b - dialY_ - side);
    device->drawImage(picture_, dialX_, dialY_);
    // The disc's outline: the two darker arcs upper left, the lighter ones
    // lower right, as a sunken border would be.
    device->setForeground(edgeColour_.color());
    device->drawArc(dialX_ + 1, dialY_, side, side, 5760, 2880);
    device->drawArc(dialX_, dialY_ + 1, side, side, 8640, 2880);
    device->setForeground(baseColour_.color());
    device->drawArc(dialX_ - 1, dialY_, side, side, 17280, 2880);
    device->drawArc(dialX_, dialY_ - 1, side, side, 20160, 2880);
    device->setForeground(darkColour_.color());
    device->drawArc(dialX_, dialY_, side, side, 2880, 11520);
    device->setForeground(lightColour_.color());
    device->drawArc(dialX_, dialY_, side, side, 14400, 11520);
    device->setForeground(0xFFFFFFFFu);
    device->fillArc(dialX_ + spotX_ - 3, dialY_ + spotY_ - 3, 7, 7, 0, kFullCircle);
    device->setForeground(0xFF000000u);
    device->fillArc(dialX_ + spotX_ - 2, dialY_ + spotY_ - 2, 5, 5, 0, kFullCircle);
    paintBorder(device, 0, 0, W, H);
}

int32_t FXColorWheel::onLeftPress(FXObject*, FXSelector, void* data) {
    if (!beginPress(data)) return 1;
    if (const auto* e = static_cast<const FXEventRecord*>(data))
        moveSpot(e->winX - dialX_, e->winY - dialY_);
    offer(MsgChanged, hsv_);
    flags_ |= WINFLAG_PRESSED | WINFLAG_CHANGED;
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXColorWheel::onMotion(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!(flags_ & WINFLAG_PRESSED)) return 0;
    if (const auto* e = static_cast<const FXEventRecord*>(data))
        moveSpot(e->winX - dialX_, e->winY - dialY_);
    offer(MsgChanged, hsv_);
    flags_ |= WINFLAG_CHANGED;
    return 1;
}
