#include "toolkit/fx_list_item.h"

#include <algorithm>

#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

FXIMPLEMENT(FXListItem, FXObject, nullptr, 0)

FXListItem::FXListItem(const FXString& text, FXIcon* icon, void* data)
    : label_(text), icon_(icon), userData_(data) {}

FXListItem::~FXListItem() {
    if (state_ & ITEM_ICON_OWNED) delete icon_;
    icon_ = nullptr;
}

void FXListItem::draw(const FXList* list, FXPaintDevice* d, int32_t x, int32_t y, int32_t w,
                      int32_t h) const {
    const FXColor back = list->getBackColor();
    d->setForeground(isSelected() ? list->getSelBackColour() : back);
    d->fillRectangle(x, y, w, h);
    if (hasFocus()) {
        d->setFillStyle(3);
        d->setStipplePattern(8, x, y);
        d->setForeground(list->getTextColour());
        d->setBackground(back);
        d->drawRectangle(x + 1, y + 1, w - 3, h - 3);
        d->setFillStyle(0);
    }
    int32_t tx = x + 3;
    if (icon_) {
        d->drawIcon(icon_, x + 3, y + (h - icon_->getHeight()) / 2);
        tx = x + icon_->getWidth() + 7;
    }
    FXFont* font = list->getFont();
    if (label_.empty() || !font) return;
    d->setTextFont(font);
    d->setForeground(!isEnabled()   ? fxdarkercolor(back)
                     : isSelected() ? list->getSelTextColour()
                                    : list->getTextColour());
    d->drawText(tx, y + (h - font->getFontHeight()) / 2 + font->getFontAscent(), label_.text(),
                uint32_t(label_.length()));
}

int32_t FXListItem::hitItem(const FXList* list, int32_t x, int32_t y) const {
    const FXFont* font = list->getFont();
    const int32_t iw = icon_ ? icon_->getWidth() : 0;
    const int32_t ih = icon_ ? icon_->getHeight() : 0;
    const int32_t th = (!label_.empty() && font) ? font->getFontHeight() + 4 : 0;
    const int32_t tw = (!label_.empty() && font) ? FXFont::getStringWidth(font, label_) : 0;
    const int32_t g = std::max(ih, th) + 4;
    const int32_t s = icon_ ? iw + 7 : 3;
    if (x > 2 && y >= (g - ih) / 2 && x < iw + 3 && y < ih + (g - ih) / 2) return 1;
    if (x >= s && y >= (g - th) / 2 && x < tw + 4 + s && y < th + (g - th) / 2) return 2;
    return 0;
}

void FXListItem::setText(const FXString& text) {
    label_ = text;
}
void FXListItem::setIcon(FXIcon* icon) {
    icon_ = icon;
}
void FXListItem::setFocus(bool focus) {
    state_ = focus ? state_ | ITEM_FOCUS : state_ & ~ITEM_FOCUS;
}
void FXListItem::setSelected(bool selected) {
    state_ = selected ? state_ | ITEM_SELECTED : state_ & ~ITEM_SELECTED;
}
void FXListItem::setEnabled(bool enabled) {
    state_ = enabled ? state_ & ~ITEM_DISABLED : state_ | ITEM_DISABLED;
}
void FXListItem::setDraggable(bool draggable) {
    state_ = draggable ? state_ | ITEM_DRAGGABLE : state_ & ~ITEM_DRAGGABLE;
}
void FXListItem::setIconOwned(uint32_t owned) {
    state_ = (state_ & ~ITEM_ICON_OWNED) | (owned & ITEM_ICON_OWNED);
}

int32_t FXListItem::getWidth(const FXList* list) const {
    const FXFont* font = list->getFont();
    const int32_t tw = (!label_.empty() && font) ? FXFont::getStringWidth(font, label_) : 0;
    if (icon_) return icon_->getWidth() + (label_.empty() ? 6 : tw + 10);
    return tw + 6;
}

int32_t FXListItem::getHeight(const FXList* list) const {
    const FXFont* font = list->getFont();
    const int32_t th = font ? font->getFontHeight() : 0;
    return std::max(th, icon_ ? icon_->getHeight() : 0) + 4;
}

void FXListItem::create() {
    if (icon_) icon_->create();
}
void FXListItem::detach() {
    if (icon_) icon_->detach();
}
void FXListItem::destroy() {
    if (icon_ && (state_ & ITEM_ICON_OWNED)) icon_->destroy();
}

void FXListItem::save(FXStream& stream) const {
    FXString::save(stream, label_);
    stream.saveObject(icon_);
    stream.saveUInt32(state_);
}

void FXListItem::load(FXStream& stream) {
    FXString::load(stream, label_);
    FXObject* icon = nullptr;
    stream.loadObject(icon);
    icon_ = dynamic_cast<FXIcon*>(icon);
    stream.loadUInt32(state_);
    // A stream that named no icon cannot have the item own one.
    if (!icon_) state_ &= ~ITEM_ICON_OWNED;
}
