#include "fox_supp/fxq_sizer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"

namespace {

// A format with up to two "%d" and "%%": the only forms the sizer's texts
// take; anything else is copied as it stands.
FXString Format(const FXString& format, int64_t a, int64_t b) {
    std::u16string out;
    int used = 0;
    for (int32_t i = 0; i < format.length(); ++i) {
        const char16_t c = format.charAt(i);
        if (c == u'%' && i + 1 < format.length()) {
            const char16_t n = format.charAt(i + 1);
            if (n == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (n == u'd') {
                const std::string digits = std::to_string(used++ == 0 ? a : b);
                for (char d : digits) out += char16_t(d);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return FXString(out.c_str());
}

}  // namespace

FXIMPLEMENT(FXQSizer, FXSlider, nullptr, 0)

FXQSizer::FXQSizer(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                   int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                   int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXSlider(parent, target, id, (options & ~0x38000u) | 0x40000u, x, y, width, height,
               paddingLeft, paddingRight, paddingTop, paddingBottom),
      leftFormat_(u"%d%%"),
      rightFormat_(u"%d%%") {
    if (FXApp* app = getApp()) font_ = app->getFont0();
}

void FXQSizer::setLeftFormat(const FXString& format) {
    leftFormat_ = format;
    leftAmount_ = -1;
    updateTexts(getValue());
    update();
}

void FXQSizer::setRightFormat(const FXString& format) {
    rightFormat_ = format;
    leftAmount_ = -1;
    updateTexts(getValue());
    update();
}

void FXQSizer::setColors(FXColor first, FXColor second) {
    first_ = first;
    second_ = second;
    update();
}

void FXQSizer::setSizerValue(int32_t v) {
    FXSlider::setValue(v);
    updateTexts(getValue());
}

void FXQSizer::updateTexts(int32_t v) {
    int32_t low = 0, high = 0;
    getRange(low, high);
    const int64_t range = int64_t(high) - low;
    // An empty range has no share to show.
    const int32_t amount = range > 0 ? int32_t(int64_t(v) * total_ / range) : 0;
    if (amount == leftAmount_) return;
    leftAmount_ = amount;
    leftText_ = Format(leftFormat_, amount, v);
    rightText_ = Format(rightFormat_, int64_t(total_) - amount, int64_t(high) - v);
    update();
}

int32_t FXQSizer::getDefaultHeight(int32_t) {
    return (font_ ? font_->getFontHeight() : 0) + 10;
}

void FXQSizer::paint(FXPaintDevice* device, const FXRectangle&) {
    if (!device) return;
    updateTexts(getValue());
    const int32_t W = getWidth(), H = getHeight(), b = getBorderWidth();
    const int32_t pl = getPaddingLeft(), pr = getPaddingRight(), pt = getPaddingTop(),
                  pb = getPaddingBottom();
    paintBorder(device, 0, 0, W, H);
    device->setForeground(getBackColor());
    device->fillRectangle(b, b, W - 2 * b, pt);
    device->fillRectangle(b, H - b - pb, W - 2 * b, pb);
    device->fillRectangle(b, b, pl, H - 2 * b);
    device->fillRectangle(W - b - pr, b, pr, H - 2 * b);
    const int32_t ix = b + pl, iy = b + pt;
    const int32_t iw = W - 2 * b - pl - pr, ih = H - 2 * b - pt - pb;
    if (iw <= 4 || ih <= 4) return;
    const int32_t head = std::clamp(getHeadPosition(), ix, ix + iw);
    const int32_t headSize = getHeadSize();
    const int32_t fh = font_ ? font_->getFontHeight() : 0;
    auto text = [&](const FXString& s, int32_t from, int32_t to, FXColor colour) {
        if (!font_ || !font_->isCreated() || s.empty()) return;
        const int32_t tw = font_->getTextWidth(s.text(), s.length());
        const int32_t x = std::max(from + 2, from + (to - from - tw) / 2);
        const int32_t y = iy + (ih - fh) / 2 + font_->getFontAscent();
        device->setTextFont(font_);
        device->setForeground(colour);
        device->drawText(x, y, s.text(), uint32_t(s.length()));
    };
    const int32_t leftEnd = head;
    if (leftEnd > ix + 2) {
        device->setForeground(first_);
        device->fillRectangle(ix + 2, iy + 2, leftEnd - ix - 2, ih - 4);
        text(leftText_, ix + 2, leftEnd, second_);
    }
    drawHead(device, head, iy, headSize, ih);
    const int32_t rightStart = head + headSize;
    if (rightStart < ix + iw - 2) {
        device->setForeground(second_);
        device->fillRectangle(rightStart, iy + 2, ix + iw - 2 - rightStart, ih - 4);
        text(rightText_, rightStart, ix + iw - 2, first_);
    }
}
