/*
 * Extends a header with a record per column that can mark it hidden, fixed or undeletable. A
 * hidden column stays in the item list with a flag set, so the indexes of the others do not move.
 * A right click builds a menu with one toggle per listed column; the command's id carries the
 * column index back to the toggle handlers. Changes of visibility meet in setHidden(), which tells
 * the target when asked to.
 */
#include "fox_supp/fxq_header.h"

#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"

namespace {

using H = FXQHeader;

const FXMapEntry kHeaderMap[] = {
    FXMAPFUNC(MsgRightButtonPress, 0, H, onRightPress),
    FXMAPFUNC(MsgRightButtonRelease, 0, H, onRightRelease),
    FXMAPFUNC(MsgCommand, H::ContextMenu, H, onCmdContextMenu),
    FXMAPFUNCS(MsgUpdate, H::ToggleFirst, H::ToggleLast, H, onUpdToggle),
    FXMAPFUNCS(MsgCommand, H::ToggleFirst, H::ToggleLast, H, onCmdToggle),
    FXMAPFUNC(MsgCommand, H::PassChange, H, onCmdPassChange),
};

}  // namespace

FXIMPLEMENT(FXQHeaderItem, FXHeaderItem, nullptr, 0)

FXQHeaderItem::FXQHeaderItem(const FXQColumn& column)
    : FXHeaderItem(column.caption, column.icon, column.initialWidth, column.data),
      column_(column) {}

FXIMPLEMENT(FXQHeader, FXHeader, kHeaderMap, sizeof(kHeaderMap) / sizeof(kHeaderMap[0]))

FXQHeader::~FXQHeader() {
    // The last menu pane outlives its popup and is still owned here.
    delete pane_;
    pane_ = nullptr;
}

void FXQHeader::create() {
    FXHeader::create();
    if (pane_) pane_->create();
    for (int32_t i = 0; i < getNumItems(); ++i)
        if (FXIcon* icon = getItemIcon(i)) icon->create();
}

void FXQHeader::destroy() {
    if (pane_) pane_->destroy();
    FXHeader::destroy();
}

// A non-null data pointer is taken to be an FXQColumn and replaces the other arguments. The cast
// checks nothing, so callers must pass such a record or null.
FXHeaderItem* FXQHeader::createItem(const FXString& text, FXIcon* icon, int32_t size, void* data) {
    if (auto* column = static_cast<const FXQColumn*>(data)) return createItemFromRecord(*column);
    FXQColumn plain;
    plain.caption = text;
    plain.icon = icon;
    plain.initialWidth = size;
    return createItemFromRecord(plain);
}

FXQHeaderItem* FXQHeader::createItemFromRecord(const FXQColumn& column) {
    return new FXQHeaderItem(column);
}

FXQHeaderItem* FXQHeader::qitem(int32_t index) const {
    // Gives null for an item of another class, so callers test the result before touching the
    // record.
    return dynamic_cast<FXQHeaderItem*>(retrieveItem(index));
}

const FXQColumn* FXQHeader::column(int32_t index) const {
    FXQHeaderItem* item = qitem(index);
    return item ? &item->column() : nullptr;
}

bool FXQHeader::isItemShown(int32_t index) const {
    if (index < 0 || index >= getNumItems()) return false;
    const FXQColumn* c = column(index);
    // An item without a record cannot be marked hidden and counts as shown.
    return !c || !(c->flags & COLUMN_HIDDEN);
}

// Adds the toggles and reports whether there were any, so that the caller can drop an empty menu.
bool FXQHeader::fillContextMenu(FXMenuPane* pane) {
    bool any = false;
    // The bound keeps ids within the range that the message map routes to the toggle handlers.
    for (int32_t i = 0; i < getNumItems() && uint32_t(i) <= ToggleLast - ToggleFirst; ++i) {
        const FXQColumn* c = column(i);
        if (!c || (c->flags & COLUMN_FIXED)) continue;
        // The id uses the header index, not the position in the menu: if column 1 is skipped,
        // column 2 still gets ToggleFirst + 2.
        new FXMenuCommand(pane, c->caption, nullptr, this, ToggleFirst + uint32_t(i),
                          MENU_ITEM_CLIP_TEXT);
        any = true;
    }
    return any;
}

void FXQHeader::insertColumn(int32_t index, const FXQColumn& column, bool notify) {
    insertItem(index, createItemFromRecord(column), notify);
    recalc();
}

void FXQHeader::appendColumn(const FXQColumn& column, bool notify) {
    appendItem(createItemFromRecord(column), notify);
    recalc();
}

void FXQHeader::setHidden(int32_t index, bool hidden, bool notify) {
    FXQHeaderItem* item = qitem(index);
    if (!item) return;
    const bool was = (item->column().flags & COLUMN_HIDDEN) != 0;
    if (was == hidden) return;
    // The XOR sets or clears correctly only because equal states returned above. The flag changes
    // before the message goes out, so a target that asks isItemShown() gets the new answer.
    item->column().flags ^= COLUMN_HIDDEN;
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(hidden ? MsgDeleted : MsgInserted, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(index)));
    recalc();
    update();
}

void FXQHeader::showColumn(int32_t index, bool notify) {
    setHidden(index, false, notify);
}

void FXQHeader::hideColumn(int32_t index, bool notify) {
    setHidden(index, true, notify);
}

int32_t FXQHeader::getColumnSize(int32_t index) const {
    const int32_t size = getItemSize(index);  // refuses an index out of range
    // The item keeps its own size while hidden, so the column comes back at its former width.
    return isItemShown(index) ? size : 0;
}

int32_t FXQHeader::getNaturalWidth(int32_t index) const {
    if (index < 0 || index >= getNumItems()) return 0;
    const FXString text = getItemText(index);
    int32_t w = 0;
    if (text.length() > 0 && getFont()) w = getFont()->getTextWidth(text.text(), text.length());
    // The icon brings a gap of 4 pixels: text of 40 and an icon of 16 make 60 before padding and
    // borders.
    if (FXIcon* icon = getItemIcon(index)) w += icon->getWidth() + 4;
    return w + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXQHeader::findColumnById(int32_t id) const {
    // The lowest index wins if an id occurs twice, and items without a record are passed over.
    for (int32_t i = 0; i < getNumItems(); ++i)
        if (const FXQColumn* c = column(i); c && c->id == id) return i;
    return -1;
}

int32_t FXQHeader::findColumnByName(const FXString& name) const {
    for (int32_t i = 0; i < getNumItems(); ++i)
        if (const FXQColumn* c = column(i); c && c->name == name) return i;
    return -1;
}

int32_t FXQHeader::onRightPress(FXObject*, FXSelector, void*) {
    // Consumed without action; the menu opens on release.
    return 1;
}

int32_t FXQHeader::onRightRelease(FXObject*, FXSelector, void*) {
    handleMessage(this, FXSEL(MsgCommand, ContextMenu), nullptr);
    return 1;
}

int32_t FXQHeader::onCmdContextMenu(FXObject*, FXSelector, void*) {
    // The pane from the previous request is freed here, not after its popup, because this method
    // returns without deleting the one it shows.
    if (pane_) {
        pane_->destroy();
        delete pane_;
        pane_ = nullptr;
    }
    pane_ = new FXMenuPane(this);
    if (!fillContextMenu(pane_)) {
        // The pane has not been created yet, so deleting it is enough.
        delete pane_;
        pane_ = nullptr;
        return 1;
    }
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    getCursorPosition(x, y, buttons);
    int32_t ox = 0, oy = 0;
    // The pointer position is relative to the header, while the popup takes screen coordinates: an
    // origin of 300, 200 and a pointer at 40, 10 open it at 340, 210.
    screenOrigin(ox, oy);
    pane_->create();
    pane_->popup(nullptr, ox + x, oy + y);
    return 1;
}

// Sets the menu entry from the column's state whenever the entry asks for an update. An
// undeletable column shows as checked but greyed.
int32_t FXQHeader::onUpdToggle(FXObject* sender, FXSelector sel, void*) {
    const int32_t index = int32_t(FXSELID(sel) - ToggleFirst);
    const FXQColumn* c = column(index);
    if (!c || !sender) return 0;
    if (c->flags & COLUMN_UNDELETABLE) {
        sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::Disable), nullptr);
        sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::Check), nullptr);
    } else {
        sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::Enable), nullptr);
        sender->handleMessage(
            this, FXSEL(MsgCommand, isItemShown(index) ? FXWindow::Check : FXWindow::Uncheck),
            nullptr);
    }
    return 1;
}

int32_t FXQHeader::onCmdToggle(FXObject*, FXSelector sel, void*) {
    const int32_t index = int32_t(FXSELID(sel) - ToggleFirst);
    const FXQColumn* c = column(index);
    if (!c) return 0;
    const bool hide = !(c->flags & COLUMN_HIDDEN);
    // A column that cannot be hidden stays, however the command came.
    if (hide && (c->flags & COLUMN_UNDELETABLE)) return 0;
    // Notification is on, so the target learns of a change made through the menu.
    setHidden(index, hide, true);
    return 0;
}

int32_t FXQHeader::onCmdPassChange(FXObject*, FXSelector, void*) {
    if (!getTarget()) return 0;
    // Passes the change on with -1 in place of a column index, as no single column is meant.
    return getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                      reinterpret_cast<void*>(intptr_t(-1)));
}
