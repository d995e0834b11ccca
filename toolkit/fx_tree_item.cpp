#include "toolkit/fx_tree_item.h"

#include <algorithm>

#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_tree_list.h"
#include "toolkit/fx_utils.h"

FXIMPLEMENT(FXTreeItem, FXObject, nullptr, 0)

FXTreeItem::FXTreeItem(const FXString& text, FXIcon* openIcon, FXIcon* closedIcon, void* data)
    : label_(text), openIcon_(openIcon), closedIcon_(closedIcon), data_(data) {}

FXTreeItem::~FXTreeItem() {
    if ((state_ & TREEITEM_OPENICON_OWNED) && openIcon_) {
        openIcon_->destroy();
        delete openIcon_;
    }
    if ((state_ & TREEITEM_CLOSEDICON_OWNED) && closedIcon_ && closedIcon_ != openIcon_) {
        closedIcon_->destroy();
        delete closedIcon_;
    }
    openIcon_ = closedIcon_ = nullptr;
}

bool FXTreeItem::contains(const FXTreeItem* other) const {
    for (; other; other = other->parent_)
        if (other == this) return true;
    return false;
}

int32_t FXTreeItem::getCheck() const {
    if (!(state_ & TREEITEM_CHECKED)) return 0;
    return (state_ & TREEITEM_UNCHECKED) ? 2 : 1;
}

FXIcon* FXTreeItem::shownIcon(const FXTreeList* list) const {
    const bool expanded = isExpanded() || (list && (list->getListStyle() & TREELIST_TRACKING));
    FXIcon* icon = expanded ? openIcon_ : closedIcon_;
    if (!icon) icon = expanded ? closedIcon_ : openIcon_;
    return icon;
}

void FXTreeItem::draw(const FXTreeList* list, FXPaintDevice* d, int32_t width,
                      int32_t height) const {
    const FXColor back = list->getBackColor();
    d->setForeground(back);
    d->setBackground(back);
    d->fillRectangle(0, 0, width, height);
    FXIcon* icon = shownIcon(list);
    const bool checks = list->hasCheckBoxes() && (!label_.empty() || icon);
    int32_t x = 2;
    if (checks) {
        const FXImage* strip = list->getCheckImage();
        const int32_t ch = list->checkCellHeight();
        const int32_t cell = 4 * getCheck() + ((!isEnabled() || !isCheckActive()) ? 3
                                               : hasFocus()                       ? 1
                                                                                  : 0);
        d->drawImage(FXRectangle(int16_t(2), int16_t((height - ch) / 2), int16_t(strip->getWidth()),
                                 int16_t(ch)),
                     strip, 0, cell * ch);
        x = strip->getWidth() + 4;
    }
    if (icon) {
        const int32_t iy = (height - icon->getHeight()) / 2;
        if (!isEnabled())
            d->drawIconSunken(icon, x, iy);
        else if (isSelected())
            d->drawIconShaded(icon, x, iy);
        else
            d->drawIcon(icon, x, iy);
        x += icon->getWidth() + 8;
    }
    FXFont* font = list->getFont();
    if (!label_.empty() && font) {
        const bool focused = list->hasFocus();
        FXColor fore = list->getTextColor();
        if (!isEnabled())
            fore = fxdarkercolor(back);
        else if (isSelected())
            fore = focused ? list->getSelTextColor() : list->getSelTextColorUnfocused();
        const FXColor box = !isSelected() ? back
                            : focused     ? list->getSelBackColor()
                                          : list->getSelBackColorUnfocused();
        const int32_t tx = icon ? x : x + 4;
        const int32_t tw = FXFont::getStringWidth(font, label_);
        d->setForeground(box);
        d->fillRectangle(tx - 3, 0, tw + 5, height);
        d->setTextFont(font);
        d->setForeground(fore);
        d->drawText(tx, font->getFontAscent() + (height - font->getFontHeight()) / 2, label_.text(),
                    uint32_t(label_.length()));
        if (hasFocus()) {
            d->setForeground(list->getTextColor());
            d->setBackground(box);
            d->drawFocusRectangle(tx - 3, 0, tw + 5, height);
        }
    }
    if (overlayIcon_) {
        const int32_t ox = (checks ? list->checkStripWidth() + 2 : 0) + 2;
        const int32_t oy = (height - overlayIcon_->getHeight()) / 2;
        if (!isEnabled())
            d->drawIconSunken(overlayIcon_, ox, oy);
        else if (isSelected())
            d->drawIconShaded(overlayIcon_, ox, oy);
        else
            d->drawIcon(overlayIcon_, ox, oy);
    }
}

int32_t FXTreeItem::hitTest(const FXTreeList* list, int32_t x, int32_t y) const {
    const FXFont* font = list->getFont();
    int32_t iw = 0, ih = 0;
    for (const FXIcon* icon : {openIcon_, closedIcon_}) {
        if (!icon) continue;
        iw = std::max(iw, icon->getWidth());
        ih = std::max(ih, icon->getHeight());
    }
    const bool text = !label_.empty() && font;
    const int32_t tw = text ? FXFont::getStringWidth(font, label_) + 4 : 0;
    const int32_t th = text ? font->getFontHeight() + 4 : 0;
    // Icon and label start after the check box where one is drawn.
    if (list->hasCheckBoxes() && (text || iw)) x -= list->checkStripWidth() + 2;
    const int32_t tx = iw ? iw + 10 : 2;
    const int32_t rowh = std::max(ih, th);
    const int32_t iy = (rowh - ih) / 2, ty = (rowh - th) / 2;
    if (x > 1 && x < iw + 2 && y >= iy && y < iy + ih) return 1;
    if (x >= tx && x < tx + tw && y >= ty && y < ty + th) return 2;
    return 0;
}

void FXTreeItem::setText(const FXString& text) {
    label_ = text;
}
void FXTreeItem::setOpenIcon(FXIcon* icon) {
    openIcon_ = icon;
}
void FXTreeItem::setOverlayIcon(FXIcon* icon) {
    overlayIcon_ = icon;
}
void FXTreeItem::setClosedIcon(FXIcon* icon) {
    closedIcon_ = icon;
}
void FXTreeItem::setFocus(bool focus) {
    setBit(TREEITEM_FOCUS, focus);
}
void FXTreeItem::setSelected(bool selected) {
    setBit(TREEITEM_SELECTED, selected);
}
void FXTreeItem::setOpened(bool opened) {
    setBit(TREEITEM_OPENED, opened);
}
void FXTreeItem::setExpanded(bool expanded) {
    setBit(TREEITEM_EXPANDED, expanded);
}
void FXTreeItem::setBusy(bool busy) {
    setBit(TREEITEM_BUSY, busy);
}
void FXTreeItem::setCheck(int32_t value) {
    state_ &= ~TREEITEM_CHECK_MASK;
    if (value == 0)
        state_ |= TREEITEM_UNCHECKED;
    else if (value == 1)
        state_ |= TREEITEM_CHECKED;
    else
        state_ |= TREEITEM_CHECKED | TREEITEM_UNCHECKED;
}
void FXTreeItem::setEnabled(bool enabled) {
    setBit(TREEITEM_DISABLED, !enabled);
}
void FXTreeItem::setDraggable(bool draggable) {
    setBit(TREEITEM_DRAGGABLE, draggable);
}
void FXTreeItem::setIconOwned(uint32_t owned) {
    state_ = (state_ & ~TREEITEM_ICONS_OWNED) | (owned & TREEITEM_ICONS_OWNED);
}
void FXTreeItem::setCheckInactive(bool inactive) {
    setBit(TREEITEM_CHECK_INACTIVE, inactive);
}

int32_t FXTreeItem::getWidth(const FXTreeList* list) const {
    const FXFont* font = list->getFont();
    int32_t w = 0;
    if (openIcon_) w = openIcon_->getWidth();
    if (closedIcon_) w = std::max(w, closedIcon_->getWidth());
    if (!label_.empty() && font) {
        const int32_t tw = FXFont::getStringWidth(font, label_);
        w = w ? w + tw + 12 : tw + 4;
    }
    return w + (list->hasCheckBoxes() ? list->checkStripWidth() + 6 : 4);
}

int32_t FXTreeItem::getHeight(const FXTreeList* list) const {
    const FXFont* font = list->getFont();
    int32_t h = 0;
    if (openIcon_) h = openIcon_->getHeight();
    if (closedIcon_) h = std::max(h, closedIcon_->getHeight());
    if (!label_.empty() && font) h = std::max(h, font->getFontHeight() + 4);
    if (list->hasCheckBoxes() && h) h = std::max(h, list->checkCellHeight());
    return h;
}

void FXTreeItem::create() {
    if (openIcon_) openIcon_->create();
    if (closedIcon_) closedIcon_->create();
}

void FXTreeItem::detach() {
    if (openIcon_) openIcon_->detach();
    if (closedIcon_) closedIcon_->detach();
}

void FXTreeItem::destroy() {
    if ((state_ & TREEITEM_OPENICON_OWNED) && openIcon_) openIcon_->destroy();
    if ((state_ & TREEITEM_CLOSEDICON_OWNED) && closedIcon_) closedIcon_->destroy();
}

void FXTreeItem::save(FXStream& stream) const {
    for (const FXTreeItem* link : {prev_, next_, parent_, first_, last_}) stream.saveObject(link);
    FXString::save(stream, label_);
    stream.saveObject(openIcon_);
    stream.saveObject(closedIcon_);
    stream.saveUInt32(state_);
}

void FXTreeItem::load(FXStream& stream) {
    FXTreeItem** links[5] = {&prev_, &next_, &parent_, &first_, &last_};
    for (FXTreeItem** link : links) {
        FXObject* object = nullptr;
        stream.loadObject(object);
        *link = dynamic_cast<FXTreeItem*>(object);
        if (object && !*link) stream.setError(FXStreamFormat);
    }
    FXString::load(stream, label_);
    FXObject* open = nullptr;
    FXObject* closed = nullptr;
    stream.loadObject(open);
    stream.loadObject(closed);
    openIcon_ = dynamic_cast<FXIcon*>(open);
    closedIcon_ = dynamic_cast<FXIcon*>(closed);
    stream.loadUInt32(state_);
    // An item owns only icons the stream named, each once; the tree that
    // loads it checks that no icon is owned by two items.
    if (!openIcon_) state_ &= ~TREEITEM_OPENICON_OWNED;
    if (!closedIcon_ || closedIcon_ == openIcon_) state_ &= ~TREEITEM_CLOSEDICON_OWNED;
}
