/*
 * Shows a strip of values for the current hue and saturation, with a marker at hsv_[2]. layout()
 * fits the picture inside the sunken frame, and its pixels are computed again when that size, the
 * hue or the saturation changes; a new value just moves the marker. Pointer events turn into a
 * value in valueAt(), which mirrors the marker placement in paint(), and reach the target through
 * offer(). The press ends in FXColorControl::onLeftRelease(), which also sends the command.
 */
#include "toolkit/fx_color_bar.h"

#include <algorithm>
#include <cmath>

#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

using B = FXColorBar;

// The release and the tip and help queries are the base's.
const FXMapEntry kColorBarMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, 0, B, onLeftPress),
    FXMAPFUNC(MsgMotion, 0, B, onMotion),
};

}  // namespace

FXIMPLEMENT(FXColorBar, FXColorControl, kColorBarMap,
            sizeof(kColorBarMap) / sizeof(kColorBarMap[0]))

FXColorBar::FXColorBar(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                       int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                       int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXColorControl(parent, target, id, options, x, y, width, height, paddingLeft, paddingRight,
                     paddingTop, paddingBottom, 1, 1) {}

int32_t FXColorBar::getDefaultWidth() {
    // The strip is 30 across and at least 1 along; the last 4 is the sunken frame, 2 on each side.
    // Without padding or border a vertical bar asks for 34 by 5.
    return (vertical() ? 30 : 1) + paddingLeft_ + paddingRight_ + 2 * borderWidth_ + 4;
}

int32_t FXColorBar::getDefaultHeight(int32_t) {
    return (vertical() ? 1 : 30) + paddingTop_ + paddingBottom_ + 2 * borderWidth_ + 4;
}

void FXColorBar::layout() {
    int32_t w = getWidth() - paddingLeft_ - paddingRight_ - 2 * borderWidth_ - 4;
    int32_t h = getHeight() - paddingTop_ - paddingBottom_ - 2 * borderWidth_ - 4;
    // A window smaller than its frame still needs a picture of a valid size: 3 wide without
    // padding or border gives -1, held to 1.
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    if (w != picture_->getWidth() || h != picture_->getHeight()) {
        picture_->resize(w, h);
        computePicture();
        picture_->render();
    }
    flags_ &= ~WINFLAG_DIRTY;
}

void FXColorBar::computePicture() {
    const int32_t w = picture_->getWidth(), h = picture_->getHeight();
    // A strip of one pixel in its running direction has nothing to run over.
    if (vertical() && h > 1) {
        for (int32_t i = 0; i < h; ++i) {
            // With h = 5 the rows get 1, 0.75, 0.5, 0.25 and 0 from the top. The divisor h - 1 is
            // why one row is not enough.
            const FXColor c = fxhsvtocolor(hsv_[0], hsv_[1], 1.0f - float(i) / float(h - 1));
            for (int32_t x = 0; x < w; ++x) picture_->setPixel(x, i, c);
        }
    } else if (!vertical() && w > 1) {
        for (int32_t i = 0; i < w; ++i) {
            // Runs upwards instead: w = 5 gives 0, 0.25, 0.5, 0.75 and 1 from the left.
            const FXColor c = fxhsvtocolor(hsv_[0], hsv_[1], float(i) / float(w - 1));
            for (int32_t y = 0; y < h; ++y) picture_->setPixel(i, y, c);
        }
    }
}

void FXColorBar::repaintInterior() {
    const int32_t b = borderWidth_;
    updateRect(paddingLeft_ + b + 2, paddingTop_ + b + 2,
               getWidth() - paddingLeft_ - paddingRight_ - 2 * b - 4,
               getHeight() - paddingTop_ - paddingBottom_ - 2 * b - 4);
}

// None of the three change methods tells the target; only pointer events do.
void FXColorBar::changeHue(float hue) {
    hue = std::clamp(hue, 0.0f, 360.0f);
    if (hue == hsv_[0]) return;
    hsv_[0] = hue;
    computePicture();
    picture_->render();
    repaintInterior();
}

void FXColorBar::changeSaturation(float saturation) {
    saturation = std::clamp(saturation, 0.0f, 1.0f);
    if (saturation == hsv_[1]) return;
    hsv_[1] = saturation;
    computePicture();
    picture_->render();
    repaintInterior();
}

void FXColorBar::changeValue(float value) {
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == hsv_[2]) return;
    // The strip already shows every value of this hue and saturation, so the picture stays and
    // just the marker is repainted.
    hsv_[2] = value;
    repaintInterior();
}

void FXColorBar::setOrientation(uint32_t orientation) {
    const uint32_t want = (options_ & ~COLORBAR_VERTICAL) | (orientation & COLORBAR_VERTICAL);
    if (want == options_) return;
    options_ = want;
    recalc();
    update();
}

bool FXColorBar::valueAt(int32_t x, int32_t y, float& value) const {
    const int32_t iw = picture_->getWidth(), ih = picture_->getHeight();
    int32_t span = 0, pos = 0;
    if (vertical()) {
        // The marker takes 4 pixels along the strip, so its start can travel the length less 4.
        span = ih - 4;
        pos = imageY() + ih - y;
    } else {
        span = iw - 4;
        pos = x - imageX();
    }
    if (span <= 0) return false;
    // Taking off 2, half the marker, centres it on the pointer. With iw = 104 the span is 100: 52
    // pixels in gives (52 - 2) / 100 = 0.5, and paint() puts the marker on pixels 50 to 53.
    // Positions past the ends are held to 0 or 1.
    value = float(std::min(span, std::max(pos - 2, 0))) / float(span);
    return true;
}

void FXColorBar::paint(FXPaintDevice* device, const FXRectangle&) {
    if (!device) return;
    const int32_t W = getWidth(), H = getHeight(), b = borderWidth_;
    const int32_t innerW = W - paddingLeft_ - paddingRight_ - 2 * b;
    device->setForeground(getBackColor());
    // Background goes on the padding alone; the picture and the frame around it cover the rest.
    device->fillRectangle(b, b, paddingLeft_, H - 2 * b);
    device->fillRectangle(W - paddingRight_ - b, b, paddingRight_, H - 2 * b);
    device->fillRectangle(paddingLeft_ + b, b, innerW, paddingTop_);
    device->fillRectangle(paddingLeft_ + b, H - paddingBottom_ - b, innerW, paddingBottom_);
    device->drawImage(picture_, imageX(), imageY());
    paintThickSunkenBorder(device, b + paddingLeft_, b + paddingTop_, innerW,
                           H - paddingBottom_ - paddingTop_ - 2 * b);
    paintBorder(device, 0, 0, W, H);
    const int32_t iw = picture_->getWidth(), ih = picture_->getHeight();
    if (vertical()) {
        // Value 1 is at the top, hence the subtraction: with ih = 104, a value of 0.75 puts the
        // marker 25 pixels below imageY().
        const int32_t at = imageY() + fxtruncate((1.0 - hsv_[2]) * double(ih - 4));
        paintRaisedBorder(device, imageX(), at, iw, 4);
    } else {
        const int32_t at = imageX() + fxtruncate(double(hsv_[2]) * double(iw - 4));
        paintRaisedBorder(device, at, imageY(), 4, ih);
    }
}

int32_t FXColorBar::onLeftPress(FXObject*, FXSelector, void* data) {
    // False means disabled or taken by the target. WINFLAG_PRESSED then stays off, so onMotion()
    // ignores the drag.
    if (!beginPress(data)) return 1;
    float v = hsv_[2];
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (e && valueAt(e->winX, e->winY, v) && v != hsv_[2]) {
        flags_ |= WINFLAG_CHANGED;
        hsv_[2] = v;
        repaintInterior();
        offer(MsgChanged, hsv_);
    }
    flags_ |= WINFLAG_PRESSED;
    // Off while the button is held; the release sets it again.
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXColorBar::onMotion(FXObject*, FXSelector, void* data) {
    if (!(flags_ & WINFLAG_PRESSED)) return 0;
    float v = hsv_[2];
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (e && valueAt(e->winX, e->winY, v) && v != hsv_[2]) {
        // Stored before the offer, because the target gets the address of hsv_ and reads the new
        // value there.
        hsv_[2] = v;
        repaintInterior();
        offer(MsgChanged, hsv_);
    }
    flags_ |= WINFLAG_CHANGED;
    return 1;
}
