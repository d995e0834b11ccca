/*
 * Runs a row or column of resizable header buttons. The header owns its items; sizes are kept in
 * the items, and positions are summed from them whenever needed, counting only shown items. A left
 * press starts either a button press (kPressed) or a resize (kDragging), and stores the item, its
 * start and its size in active_, activePos_ and activeSize_; motion and release then work from
 * these, and losing the grab cancels them. Every edit of the item list also has to keep active_
 * and cursorIndex_ in step. Changes and clicks go to the target with the item index as data.
 */
#include "toolkit/fx_header.h"

#include <algorithm>
#include <unordered_set>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_utils.h"

namespace {

using H = FXHeader;

const FXMapEntry kHeaderMap[] = {
    FXMAPFUNC(MsgMotion, 0, H, onMotion),
    FXMAPFUNC(MsgLeftButtonPress, 0, H, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, H, onLeftRelease),
    FXMAPFUNC(MsgUngrabbed, 0, H, onUngrabbed),
    FXMAPFUNC(MsgTimeout, H::TipTimer, H, onTipTimer),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, H, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, H, onQueryHelp),
};

const FXEventRecord* EventOf(void* data) {
    return static_cast<const FXEventRecord*>(data);
}

// The index travels in the pointer value itself, so a receiver has to cast it back and must not
// dereference it.
void* IndexData(int32_t index) {
    return reinterpret_cast<void*>(intptr_t(index));
}

// The stock cursors: the arrow and the two resize cursors.
constexpr uint32_t kArrowCursor = 0, kResizeAcross = 3, kResizeDown = 4;

}  // namespace

FXIMPLEMENT(FXHeader, FXFrame, kHeaderMap, sizeof(kHeaderMap) / sizeof(kHeaderMap[0]))

FXHeader::FXHeader(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                   int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                   int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    if (FXApp* app = getApp()) {
        textColor_.assign(app->getColor(6));
        font_ = app->getFont0();
    }
}

FXHeader::~FXHeader() {
    // A timer left running would later call into a destroyed header.
    if (tipTimer_ && getApp()) getApp()->removeTimeout(tipTimer_);
    tipTimer_ = nullptr;
    deleteAll();
}

// Frees the items without telling the target or asking for a layout, which suits the destructor
// and load; clearItems is the form that does both.
void FXHeader::deleteAll() {
    for (FXHeaderItem* item : items_) delete item;
    items_.clear();
    active_ = cursorIndex_ = -1;
    pressed_ = 0;
}

// high is the last index allowed: the item count for an insertion, which may append, and count - 1
// for access to an existing item. With an empty header the latter is -1 and each index fails.
// Callers index the list right after this, so they rely on the fatal error not returning.
void FXHeader::check(int32_t index, int32_t high, const char* operation) const {
    if (index < 0 || index > high)
        fxfatalerror("%s::%s: index out of range.\n", getClassName(), operation);
}

void FXHeader::tell(uint32_t type, int32_t index) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(type, getSelector()), IndexData(index));
}

// Negative sizes become 0 here, as in setItemSize, so that the summed positions never run
// backwards.
FXHeaderItem* FXHeader::createItem(const FXString& text, FXIcon* icon, int32_t size, void* data) {
    return new FXHeaderItem(text, icon, std::max(size, 0), data);
}

void FXHeader::create() {
    FXFrame::create();
    if (font_) font_->create();
    for (FXHeaderItem* item : items_) item->create();
}

void FXHeader::detach() {
    FXFrame::detach();
    if (font_) font_->detach();
    for (FXHeaderItem* item : items_) item->detach();
}

// Items are drawn by the header and are not child windows, so there is nothing to place: a redraw
// is enough, and the pending flags are cleared.
void FXHeader::layout() {
    update();
    flags_ &= ~(WINFLAG_DIRTY | WINFLAG_MEASURE);
}

// --- items ---

FXHeaderItem* FXHeader::retrieveItem(int32_t index) const {
    check(index, getNumItems() - 1, "retrieveItem");
    return items_[size_t(index)];
}

int32_t FXHeader::insertItem(int32_t index, FXHeaderItem* item, bool notify) {
    if (!item) fxfatalerror("%s::insertItem: item is NULL.\n", getClassName());
    check(index, getNumItems(), "insertItem");
    // From here on the header owns the item and will delete it, so the same item must not be
    // inserted twice or deleted by the caller.
    items_.insert(items_.begin() + index, item);
    // Items added before the window exists get this call from create() instead.
    if (isCreated()) item->create();
    // Keeps active_ on the same item: with active_ 2, an insertion at 1 moves it to 3, while one
    // at 3 leaves it alone.
    if (active_ >= index) ++active_;
    // The remembered hover index may now mean another item; the next motion looks it up again.
    cursorIndex_ = -1;
    if (notify) tell(MsgInserted, index);
    recalc();
    return index;
}

int32_t FXHeader::insertItem(int32_t index, const FXString& text, FXIcon* icon, int32_t size,
                             void* data, bool notify) {
    // Checked before createItem, so no item is made for a bad index.
    check(index, getNumItems(), "insertItem");
    return insertItem(index, createItem(text, icon, size, data), notify);
}

int32_t FXHeader::appendItem(FXHeaderItem* item, bool notify) {
    return insertItem(getNumItems(), item, notify);
}

int32_t FXHeader::appendItem(const FXString& text, FXIcon* icon, int32_t size, void* data,
                             bool notify) {
    return insertItem(getNumItems(), text, icon, size, data, notify);
}

int32_t FXHeader::prependItem(FXHeaderItem* item, bool notify) {
    return insertItem(0, item, notify);
}

int32_t FXHeader::prependItem(const FXString& text, FXIcon* icon, int32_t size, void* data,
                              bool notify) {
    return insertItem(0, text, icon, size, data, notify);
}

int32_t FXHeader::replaceItem(int32_t index, FXHeaderItem* item, bool notify) {
    if (!item) fxfatalerror("%s::replaceItem: item is NULL.\n", getClassName());
    check(index, getNumItems() - 1, "replaceItem");
    // Sent before the swap, so the target can still look at the old item under this index.
    if (notify) tell(MsgReplaced, index);
    FXHeaderItem* old = items_[size_t(index)];
    // The new item takes over the old size, whatever size it was made with, so the items after it
    // keep their positions.
    item->size_ = old->size_;
    items_[size_t(index)] = item;
    // Replacing an item with itself is allowed; without this test it would be freed while still in
    // the list.
    if (old != item) delete old;
    if (isCreated()) item->create();
    recalc();
    return index;
}

int32_t FXHeader::replaceItem(int32_t index, const FXString& text, FXIcon* icon, int32_t size,
                              void* data, bool notify) {
    check(index, getNumItems() - 1, "replaceItem");
    return replaceItem(index, createItem(text, icon, size, data), notify);
}

void FXHeader::removeItem(int32_t index, bool notify) {
    check(index, getNumItems() - 1, "removeItem");
    // The target hears of the removal while the item still exists and can be read by its index.
    if (notify) tell(MsgDeleted, index);
    delete items_[size_t(index)];
    items_.erase(items_.begin() + index);
    // A press or drag under way on that item ends with it.
    if (active_ == index) {
        active_ = -1;
        pressed_ = 0;
        flags_ &= ~(kPressed | kDragging);
    } else if (active_ > index) {
        // The items behind the gap move down by one: with active_ 3, removing item 1 makes it 2.
        --active_;
    }
    cursorIndex_ = -1;
    recalc();
}

void FXHeader::clearItems(bool notify) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (notify) tell(MsgDeleted, int32_t(i));
        delete items_[i];
        // The target is told about the next items while the list is still full length, so a freed
        // slot holds null and not a dangling pointer. The list keeps its length until the end, so
        // each index sent is the original one.
        items_[i] = nullptr;
    }
    items_.clear();
    active_ = cursorIndex_ = -1;
    pressed_ = 0;
    flags_ &= ~(kPressed | kDragging);
    recalc();
}

void FXHeader::exchangeItems(int32_t index1, int32_t index2, bool notify) {
    check(index1, getNumItems() - 1, "exchangeItems");
    check(index2, getNumItems() - 1, "exchangeItems");
    // The sizes move with their items, so the totals stay the same and a redraw will do without a
    // new layout.
    std::swap(items_[size_t(index1)], items_[size_t(index2)]);
    if (notify) {
        tell(MsgChanged, index1);
        tell(MsgChanged, index2);
    }
    update();
}

void FXHeader::setItemText(int32_t index, const FXString& text) {
    check(index, getNumItems() - 1, "setItemText");
    FXHeaderItem* item = items_[size_t(index)];
    if (FXString::compare(item->getText(), text) == 0) return;
    item->setText(text);
    update();
}

FXString FXHeader::getItemText(int32_t index) const {
    check(index, getNumItems() - 1, "getItemText");
    return items_[size_t(index)]->getText();
}

void FXHeader::setItemIcon(int32_t index, FXIcon* icon) {
    check(index, getNumItems() - 1, "setItemIcon");
    FXHeaderItem* item = items_[size_t(index)];
    if (item->getIcon() == icon) return;
    item->setIcon(icon);
    update();
}

FXIcon* FXHeader::getItemIcon(int32_t index) const {
    check(index, getNumItems() - 1, "getItemIcon");
    return items_[size_t(index)]->getIcon();
}

void FXHeader::setItemSize(int32_t index, int32_t size) {
    check(index, getNumItems() - 1, "setItemSize");
    size = std::max(size, 0);
    FXHeaderItem* item = items_[size_t(index)];
    if (item->size_ == size) return;
    item->size_ = size;
    // Other items shift and the default size may change, so this needs a layout as well as a
    // redraw.
    recalc();
    update();
}

int32_t FXHeader::getItemSize(int32_t index) const {
    check(index, getNumItems() - 1, "getItemSize");
    return items_[size_t(index)]->size_;
}

// Measured from the first item, without start(), which updateItem adds. Hidden items take no room:
// with sizes 100, 50 (hidden) and 80, item 2 has offset 100. The sum is kept in 64 bits and
// capped, so large sizes cannot wrap to a negative offset.
int32_t FXHeader::getItemOffset(int32_t index) const {
    check(index, getNumItems() - 1, "getItemOffset");
    int64_t offset = 0;
    for (int32_t i = 0; i < index; ++i)
        if (isItemShown(i)) offset += items_[size_t(i)]->size_;
    return int32_t(std::min<int64_t>(offset, INT32_MAX));
}

void FXHeader::setItemData(int32_t index, void* data) {
    check(index, getNumItems() - 1, "setItemData");
    items_[size_t(index)]->data_ = data;
}

void* FXHeader::getItemData(int32_t index) const {
    check(index, getNumItems() - 1, "getItemData");
    return items_[size_t(index)]->data_;
}

void FXHeader::setArrowDir(int32_t index, uint8_t dir) {
    check(index, getNumItems() - 1, "setArrowDir");
    FXHeaderItem* item = items_[size_t(index)];
    if (item->arrow_ == dir) return;
    item->arrow_ = dir;
    // The arrow does not change the size, so only this one item is redrawn.
    updateItem(index);
}

uint8_t FXHeader::getArrowDir(int32_t index) const {
    check(index, getNumItems() - 1, "getArrowDir");
    return items_[size_t(index)]->arrow_;
}

// Each item covers its start but not its end: with start() at 0 and sizes 100 and 50, position 99
// gives 0, 100 gives 1 and 150 gives -1. An item of size 0 is never found.
int32_t FXHeader::getItemAt(int32_t position) const {
    int64_t b = start();
    for (int32_t i = 0; i < getNumItems(); ++i) {
        if (!isItemShown(i)) continue;
        const int64_t c = b + items_[size_t(i)]->size_;
        if (position >= b && position < c) return i;
        b = c;
    }
    return -1;
}

int32_t FXHeader::headerItemWidth(int32_t index) const {
    // An index out of range gives 0 here, without the fatal error that check() raises.
    if (index < 0 || index >= getNumItems()) return 0;
    return std::max(items_[size_t(index)]->size_, 0);
}

void FXHeader::headerItemDraw(int32_t index, FXPaintDevice* device, int32_t x, int32_t y, int32_t w,
                              int32_t h) {
    if (index < 0 || index >= getNumItems()) return;
    items_[size_t(index)]->draw(this, device, x, y, w, h);
}

// --- looks ---

void FXHeader::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    recalc();
    update();
}

void FXHeader::setTextColor(FXColor c) {
    if (textColor_.color() == c) return;
    textColor_.setColor(c);
    update();
}

void FXHeader::setHeaderStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~HEADER_STYLE_MASK) | (style & HEADER_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

int32_t FXHeader::getDefaultWidth() {
    int64_t w = 0;
    for (int32_t i = 0; i < getNumItems(); ++i) {
        if (!isItemShown(i)) continue;
        const int32_t iw = items_[size_t(i)]->getWidth(this);
        // Items are stacked in a vertical header, so the widest decides; side by side their widths
        // add up. getDefaultHeight does the reverse.
        w = vertical() ? std::max<int64_t>(w, iw) : w + iw;
    }
    return int32_t(std::min<int64_t>(w, INT32_MAX));
}

int32_t FXHeader::getDefaultHeight(int32_t) {
    int64_t h = 0;
    for (int32_t i = 0; i < getNumItems(); ++i) {
        if (!isItemShown(i)) continue;
        const int32_t ih = items_[size_t(i)]->getHeight(this);
        h = vertical() ? h + ih : std::max<int64_t>(h, ih);
    }
    return int32_t(std::min<int64_t>(h, INT32_MAX));
}

void FXHeader::updateItem(int32_t index) {
    // Also called with active_, which may be -1, so an index without a visible item is ignored.
    if (index < 0 || index >= getNumItems() || !isItemShown(index)) return;
    const int32_t at = start() + getItemOffset(index), size = items_[size_t(index)]->size_;
    if (vertical())
        updateRect(0, at, getWidth(), size);
    else
        updateRect(at, 0, size, getHeight());
}

void FXHeader::paint(FXPaintDevice* d, const FXRectangle& area) {
    FXApp* app = getApp();
    FXTheme* theme = app ? app->getTheme() : nullptr;
    // A theme that returns true has painted the entire header, including the pressed state and the
    // space after the items.
    if (theme && theme->paintHeader(d, this)) return;
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    const bool thick = (options_ & HEADER_THICK_FRAMES) != 0;
    const bool across = !vertical();
    // H is the height in this method and hides the file's short name for FXHeader.
    const int32_t W = getWidth(), H = getHeight();
    // The part to repaint, measured along the header. Items outside it are skipped, but their
    // sizes still advance the position.
    const int32_t lo = across ? area.x : area.y, hi = lo + (across ? area.w : area.h);
    int64_t at = start();
    for (int32_t i = 0; i < getNumItems(); ++i) {
        if (!isItemShown(i)) continue;
        const int32_t size = std::max(items_[size_t(i)]->size_, 0);
        // at is 64 bits wide, so a long run of large items cannot wrap around and seem visible
        // again.
        if (at < hi && at + size > lo && size > 0) {
            const int32_t x = across ? int32_t(at) : 0, y = across ? 0 : int32_t(at);
            const int32_t w = across ? size : W, h = across ? H : size;
            // The item draws first and its border goes on top, so the contents cannot cover the
            // frame.
            items_[size_t(i)]->draw(this, d, x, y, w, h);
            // active_ alone is not enough: during a press pressed_ drops to 0 while the pointer is
            // outside, and the button is then drawn raised.
            const bool sunken = pressed_ && active_ == i;
            if (sunken)
                thick ? paintThickSunkenBorder(d, x, y, w, h) : paintSunkenBorder(d, x, y, w, h);
            else
                thick ? paintThickRaisedBorder(d, x, y, w, h) : paintRaisedBorder(d, x, y, w, h);
        }
        at += size;
    }
    // The space after the last item: one empty button.
    const int32_t end = across ? W : H;
    if (at < end) {
        const int32_t x = across ? int32_t(at) : 0, y = across ? 0 : int32_t(at);
        const int32_t w = across ? end - int32_t(at) : W, h = across ? H : end - int32_t(at);
        thick ? paintThickRaisedBorder(d, x, y, w, h) : paintRaisedBorder(d, x, y, w, h);
    }
}

// --- mouse ---

void FXHeader::drawLine(int32_t position) {
    FXWindow* parent = getParent();
    if (!parent || !parent->isCreated()) return;
    FXPaintDevice* d = FXPaintDevice::openWindow(parent);
    d->setFunction(10);
    d->setForeground(0xFF000000u);
    if (vertical())
        d->fillRectangle(0, getY() + position, parent->getWidth(), 2);
    else
        d->fillRectangle(getX() + position, 0, 2, parent->getHeight());
    d->setFunction(3);
    FXPaintDevice::close(d);
}

int32_t FXHeader::onTipTimer(FXObject*, FXSelector, void*) {
    // The timeout has fired, so its handle is dropped and will not be removed a second time. The
    // hover flag is what lets onQueryTip answer.
    tipTimer_ = nullptr;
    flags_ |= WINFLAG_HOVER;
    return 1;
}

int32_t FXHeader::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (!(flags_ & WINFLAG_HOVER) || !sender || cursorIndex_ < 0 || cursorIndex_ >= getNumItems())
        return 0;
    FXString text = items_[size_t(cursorIndex_)]->getText();
    // The sender gets the address of a local copy, which is valid only during this call.
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
    return 1;
}

int32_t FXHeader::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (help_.empty() || !shown() || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &help_);
    return 1;
}

int32_t FXHeader::onMotion(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    if (!e) return 0;
    const int32_t pos = vertical() ? e->winY : e->winX;
    if (flags_ & kDragging) {
        // Keeps the distance between pointer and edge from the press. An item at 100 of size 80
        // has its edge at 180; pressed at 183 the offset is 3, so a move to 203 gives 203 - 3 -
        // 100 = 100. Moving past the item's start gives 0.
        const int32_t size = std::max(pos - dragOffset_ - activePos_, 0);
        if (size == activeSize_) return 1;
        // With tracking the item is resized and reported at each step. Otherwise only the line
        // moves, and the size is applied once, on release.
        if (options_ & HEADER_TRACKING) {
            activeSize_ = size;
            setItemSize(active_, size);
            tell(MsgChanged, active_);
        } else {
            // Drawn at the old size to remove the line, before activeSize_ changes and the line is
            // drawn at the new one.
            drawLine(activePos_ + activeSize_);
            activeSize_ = size;
            drawLine(activePos_ + activeSize_);
        }
        return 1;
    }
    if (flags_ & kPressed) {
        const int32_t other = vertical() ? e->winX : e->winY;
        const int32_t extent = vertical() ? getWidth() : getHeight();
        // Both directions count, so leaving the header sideways lifts the button as well. kPressed
        // stays set, so coming back pushes it down again.
        const bool inside =
            pos >= activePos_ && pos < activePos_ + activeSize_ && other >= 0 && other < extent;
        if (inside != (pressed_ != 0)) {
            pressed_ = inside ? 1 : 0;
            updateItem(active_);
        }
        return 1;
    }
    // Hovering: the resize cursor near a trailing edge.
    bool nearEdge = false;
    int64_t b = start();
    for (int32_t i = 0; i < getNumItems() && !nearEdge; ++i) {
        if (!isItemShown(i)) continue;
        const int64_t c = b + items_[size_t(i)]->size_;
        nearEdge = pos >= c - kEdgeZone && pos < c + kEdgeZone;
        b = c;
    }
    if (FXApp* app = getApp()) {
        if (FXId* cursor = app->getDefaultCursor(
                nearEdge ? (vertical() ? kResizeDown : kResizeAcross) : kArrowCursor))
            setDefaultCursor(cursor);
        // Each motion restarts the wait, so the tip comes only after the pointer has rested for
        // the full pause.
        if (tipTimer_) app->removeTimeout(tipTimer_);
        tipTimer_ = app->addTimeout(app->getMenuPause(), this, TipTimer);
    }
    const bool hadTip = (flags_ & WINFLAG_HOVER) != 0;
    flags_ &= ~WINFLAG_HOVER;
    const int32_t old = cursorIndex_;
    cursorIndex_ = getItemAt(pos);
    // The result is 1 only if the pointer reached another item or a rest period has just ended.
    return (old != cursorIndex_ || hadTip) ? 1 : 0;
}

int32_t FXHeader::onLeftPress(FXObject*, FXSelector, void* data) {
    const FXEventRecord* e = EventOf(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled() || !e) return 0;
    grab();
    // The target sees the press first. A nonzero answer means it took the press, and neither a
    // button press nor a resize begins.
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    const int32_t pos = vertical() ? e->winY : e->winX;
    const bool button = (options_ & HEADER_BUTTON) != 0;
    int32_t b = start();
    bool first = true;
    for (int32_t i = 0; i < getNumItems(); ++i) {
        if (!isItemShown(i)) continue;
        const int32_t size = items_[size_t(i)]->size_;
        const int32_t c = b + size;
        // The first item of a horizontal header is pressed right from its
        // left edge: nothing before it can be resized.
        const int32_t from = (first && !vertical()) ? b : b + kEdgeZone;
        first = false;
        // The edge zones are left out of the button, so this range and the resize range below
        // never overlap and one press cannot start both.
        if (button && pos >= from && pos < c - kEdgeZone) {
            active_ = i;
            activePos_ = b;
            activeSize_ = size;
            pressed_ = 1;
            flags_ |= kPressed;
            updateItem(i);
            return 1;
        }
        // The zone reaches to both sides of the trailing edge. Going on past an edge keeps an item
        // of size 0 within reach: with sizes 100 and 0 both edges lie at 100, so a press at 100
        // ends up on the second item, which can be pulled open, while 99 takes the first.
        if (pos >= c - kEdgeZone && pos < c + kEdgeZone) {
            active_ = i;
            activePos_ = b;
            activeSize_ = size;
            flags_ |= kDragging;
            // Just after the edge a later item may still take the press.
            if (pos < c) break;
        }
        b = c;
    }
    if (flags_ & kDragging) {
        if (FXApp* app = getApp())
            if (FXId* cursor = app->getDefaultCursor(vertical() ? kResizeDown : kResizeAcross))
                setDefaultCursor(cursor);
        // Negative when the press came before the edge; onMotion takes it off again, so the edge
        // does not jump to the pointer.
        dragOffset_ = pos - activePos_ - activeSize_;
        if (!(options_ & HEADER_TRACKING)) drawLine(activePos_ + activeSize_);
    }
    return 1;
}

int32_t FXHeader::onLeftRelease(FXObject*, FXSelector, void* data) {
    // The tests below use the state from before the release, as kPressed is cleared at once.
    const uint32_t was = flags_;
    flags_ &= ~kPressed;
    if (!isEnabled()) return 0;
    ungrab();
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data)) {
        // A target that takes the release also ends the resize: the line is removed and, without
        // tracking, the new size is dropped.
        if (was & kDragging) {
            if (!(options_ & HEADER_TRACKING)) drawLine(activePos_ + activeSize_);
            flags_ &= ~kDragging;
        }
        return 1;
    }
    if (was & kDragging) {
        if (FXApp* app = getApp())
            if (FXId* cursor = app->getDefaultCursor(kArrowCursor)) setDefaultCursor(cursor);
        if (!(options_ & HEADER_TRACKING)) {
            // The line goes first, while activeSize_ still says where it was drawn. With tracking
            // the size has been set and reported during the motion, so nothing is left to do.
            drawLine(activePos_ + activeSize_);
            setItemSize(active_, activeSize_);
            tell(MsgChanged, active_);
        }
        flags_ &= ~kDragging;
    } else if ((was & kPressed) && pressed_) {
        // The button is raised before the target is told, since its handler may change the items
        // and active_ with them.
        pressed_ = 0;
        updateItem(active_);
        tell(MsgCommand, active_);
    }
    pressed_ = 0;
    return 1;
}

// Cancels what was under way: no command is sent, and an untracked resize is not applied. Sizes
// set while tracking stay.
int32_t FXHeader::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onForward(sender, sel, data);
    // A line still on the parent goes with the drag.
    if ((flags_ & kDragging) && !(options_ & HEADER_TRACKING)) drawLine(activePos_ + activeSize_);
    if (pressed_) updateItem(active_);
    flags_ &= ~(kPressed | kDragging);
    pressed_ = 0;
    return 1;
}

// --- streams ---

void FXHeader::save(FXStream& stream) const {
    FXFrame::save(stream);
    // The count has to come before the items, because load checks it against the bytes left before
    // reading any of them.
    stream.saveInt32(getNumItems());
    for (const FXHeaderItem* item : items_) stream.saveObject(item);
    stream.saveUInt32(textColor_.color());
    stream.saveObject(font_);
    FXString::save(stream, help_);
}

void FXHeader::load(FXStream& stream) {
    FXFrame::load(stream);
    // The old items go before the new ones are read, so a failed load leaves the header empty.
    deleteAll();
    int32_t count = 0;
    stream.loadInt32(count);
    // Every item takes at least one object reference (4 bytes) of what is
    // left: a larger count is a damaged stream, not a size to reserve.
    if (count < 0 || uint64_t(count) > stream.available() / 4) stream.setError(FXStreamFormat);
    std::vector<FXHeaderItem*> loaded;
    // One object may be referenced several times in a stream. Here each item has a single owner,
    // so a repeated one would later be deleted twice; it is treated as a format error.
    std::unordered_set<FXObject*> seen;
    for (int32_t i = 0; i < count && stream.status() == FXStreamOK; ++i) {
        FXObject* object = nullptr;
        stream.loadObject(object);
        auto* item = dynamic_cast<FXHeaderItem*>(object);
        if (!item || !seen.insert(item).second) {
            stream.setError(FXStreamFormat);
            // Reached by an object of the wrong class or a repeated item. A repeated item is
            // already in seen and gets discarded with the loaded list below, so only an object not
            // met before is discarded here.
            if (object && seen.insert(object).second) stream.discardLoaded(object);
            break;
        }
        loaded.push_back(item);
    }
    uint32_t colour = 0;
    stream.loadUInt32(colour);
    FXObject* font = nullptr;
    stream.loadObject(font);
    FXString help;
    FXString::load(stream, help);
    // Nothing read above is stored until the entire stream is known to be good. On failure the
    // items are given back, and the text colour, font and help text stay as they were.
    if (stream.status() != FXStreamOK) {
        for (FXHeaderItem* item : loaded) stream.discardLoaded(item);
        recalc();
        return;
    }
    items_ = std::move(loaded);
    textColor_.setColor(colour);
    // Without a usable font in the stream the present one is kept.
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    help_ = help;
    recalc();
}
