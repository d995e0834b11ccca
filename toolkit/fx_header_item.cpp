/*
 * Measures, paints and stores one header caption. The content measures give the space an icon and
 * a label ask for, and the item's own size replaces one of them along the header's direction.
 * Painting moves a single x position from left to right, so icon, label and sort arrow each get
 * what the earlier ones left. Font, colours, border and padding are read from the header at each
 * call.
 */
#include "toolkit/fx_header_item.h"

#include <algorithm>

#include "toolkit/fx_font.h"
#include "toolkit/fx_header.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"

FXIMPLEMENT(FXHeaderItem, FXObject, nullptr, 0)

namespace {
const char16_t kDots[] = u"...";
}  // namespace

FXHeaderItem::FXHeaderItem(const FXString& text, FXIcon* icon, int32_t size, void* data)
    : label_(text), icon_(icon), size_(size), data_(data) {}

int32_t FXHeaderItem::contentWidth(const FXHeader* header) const {
    const FXFont* font = header->getFont();
    const int32_t tw = (!label_.empty() && font) ? FXFont::getStringWidth(font, label_) : 0;
    const int32_t iw = icon_ ? icon_->getWidth() : 0;
    // The gap of 4 and the 2 pixels free inside each border match what draw uses. A 16 pixel icon,
    // a 40 pixel label and a border of 1 give 60 + 2 + 4 = 66. The arrow is not counted.
    const int32_t w = (iw && tw) ? iw + tw + 4 : iw + tw;
    return w + 2 * header->getBorderWidth() + 4;
}

int32_t FXHeaderItem::contentHeight(const FXHeader* header) const {
    const FXFont* font = header->getFont();
    const int32_t th = (!label_.empty() && font) ? font->getFontHeight() : 0;
    const int32_t ih = icon_ ? icon_->getHeight() : 0;
    return std::max(th, ih) + header->getPaddingTop() + header->getPaddingBottom() +
           2 * header->getBorderWidth();
}

int32_t FXHeaderItem::getWidth(const FXHeader* header) const {
    // setSize stores whatever it is given, so a negative size is taken as 0 here.
    return header->vertical() ? contentWidth(header) : std::max(size_, 0);
}

int32_t FXHeaderItem::getHeight(const FXHeader* header) const {
    return header->vertical() ? std::max(size_, 0) : contentHeight(header);
}

void FXHeaderItem::draw(const FXHeader* header, FXPaintDevice* d, int32_t x, int32_t y, int32_t w,
                        int32_t h) const {
    GrRegion saved;
    d->getClipRegion(saved);
    d->intersectClipRectangle(FXRectangle(int16_t(x), int16_t(y), int16_t(w), int16_t(h)));
    const int32_t b = header->getBorderWidth();
    const int32_t right = x + w - b - 2;
    const int32_t top = y + b + header->getPaddingTop();
    const int32_t inner = h - header->getPaddingTop() - header->getPaddingBottom() - 2 * b;
    int32_t tx = x + b + 2;
    bool drewIcon = false;
    // An icon too wide for the room is left out whole, and the label then starts without the gap.
    if (icon_ && icon_->getWidth() <= right - tx) {
        d->drawIcon(icon_, tx, top + (inner - icon_->getHeight()) / 2);
        tx += icon_->getWidth();
        drewIcon = true;
    }
    FXFont* font = header->getFont();
    if (!label_.empty() && font) {
        if (drewIcon) tx += 4;
        d->setTextFont(font);
        d->setForeground(header->getTextColor());
        const int32_t baseline = top + (inner - font->getFontHeight()) / 2 + font->getFontAscent();
        const int32_t room = right - tx;
        const int32_t n = label_.length();
        const int32_t tw = font->getTextWidth(label_.text(), n);
        if (tw <= room) {
            d->drawText(tx, baseline, label_.text(), uint32_t(n));
            tx += tw;
        } else {
            // The longest beginning that fits with the dots after it.
            const int32_t dots = font->getTextWidth(kDots, 3);
            // The whole label is known not to fit, so the search starts one unit shorter. With 8
            // pixel letters, dots of 9 and a room of 50 it stops at 5 letters: 40 + 9 = 49.
            int32_t keep = n - 1;
            while (keep > 0 && font->getTextWidth(label_.text(), keep) + dots > room) --keep;
            if (keep > 0) {
                const int32_t kw = font->getTextWidth(label_.text(), keep);
                d->drawText(tx, baseline, label_.text(), uint32_t(keep));
                d->drawText(tx + kw, baseline, kDots, 3);
                tx += kw + dots;
            } else if (font->getTextWidth(label_.text(), 1) <= room) {
                d->drawText(tx, baseline, label_.text(), 1);
                tx += font->getTextWidth(label_.text(), 1);
            }
        }
    }
    if (arrow_ != HEADERARROW_NONE && font) {
        if (icon_ || !label_.empty()) tx += 8;
        // Setting the lowest bit makes the side odd, so the tip has a middle pixel: a font height
        // of 15 gives 12, then 13, with the tip 6 pixels from either end.
        const int32_t s = (font->getFontHeight() - 3) | 1;
        if (s < right - tx) {
            const int32_t ay = top + (inner - s) / 2, half = s / 2;
            const FXColor hilite = header->getLightColour(), shadow = header->getDarkColour();
            if (arrow_ == HEADERARROW_UP) {
                d->setForeground(hilite);
                d->drawLine(tx + half, ay, tx + s - 1, ay + s - 1);
                d->drawLine(tx, ay + s - 1, tx + s - 1, ay + s - 1);
                d->setForeground(shadow);
                d->drawLine(tx + half, ay, tx, ay + s - 1);
            } else {
                d->setForeground(hilite);
                d->drawLine(tx + half, ay + s - 1, tx + s - 1, ay);
                d->setForeground(shadow);
                d->drawLine(tx + half, ay + s - 1, tx, ay);
                d->drawLine(tx, ay, tx + s - 1, ay);
            }
        }
    }
    // Nothing above returns early, so the device gets its earlier clip region back on every path.
    d->setClipRegion(saved);
}

void FXHeaderItem::setText(const FXString& text) {
    label_ = text;
}

void FXHeaderItem::setIcon(FXIcon* icon) {
    icon_ = icon;
}

void FXHeaderItem::create() {
    if (icon_) icon_->create();
}

void FXHeaderItem::detach() {
    if (icon_) icon_->detach();
}

// The caller's data pointer is not written, as an address means nothing in another run. load must
// read these four values in the same order.
void FXHeaderItem::save(FXStream& stream) const {
    FXString::save(stream, label_);
    stream.saveObject(icon_);
    stream.saveInt32(size_);
    stream.saveUInt8(arrow_);
}

void FXHeaderItem::load(FXStream& stream) {
    FXString::load(stream, label_);
    FXObject* icon = nullptr;
    stream.loadObject(icon);
    // An object that is no icon becomes null; below, a negative size becomes 0 and an unknown
    // arrow such as 7 becomes none.
    icon_ = dynamic_cast<FXIcon*>(icon);
    stream.loadInt32(size_);
    stream.loadUInt8(arrow_);
    size_ = std::max(size_, 0);
    if (arrow_ > HEADERARROW_NONE) arrow_ = HEADERARROW_NONE;
}
