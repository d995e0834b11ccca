/*
 * Shows the messages of a log as rows of an icon list. One table, kColumns, drives the header, the
 * cell texts and the row order, so all three agree by column index. fill() walks the browser's
 * items, keeps the messages whose level bit is set in filter_ and goes down into visible
 * containers. A filter command flips a bit and asks the browser for an update; it does not touch
 * the rows itself. applyChanges() wraps the base's rebuild, remembering the cursor before it and
 * moving it afterwards if it stood on the last row.
 */
#include "products/imager/logview/fxq_log_view_list.h"

#include <memory>

#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_icon_columns.h"
#include "fox_supp/fxq_icon_group.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_browser_item.h"
#include "toolkit/fx_window.h"

namespace {

using L = FXQLogViewList;
// The two range entries rely on the toggle ids being consecutive, 2087 to 2089. A new toggle
// outside that range needs its own entry here and a case in filterBitOfCommand().
const FXMapEntry kLogViewListMap[] = {
    FXMAPFUNCS(MsgCommand, L::CmdToggleErrors, L::CmdToggleInformation, L, onCmdFilter),
    FXMAPFUNCS(MsgUpdate, L::CmdToggleErrors, L::CmdToggleInformation, L, onUpdFilter),
    FXMAPFUNC(MsgVerify, FXQDocument::kNotifyId, L, onItemChanged),
    FXMAPFUNC(MsgLeftButtonPress, 0, L, onLeftPress),
};

// A row's place in kColumns is its column id. The shown field and the compared field are separate,
// so a column can show one text and sort by another.
struct LogColumn {
    const char16_t* caption;
    const char16_t* key;
    uint32_t flags;
    int32_t field;    // the cell's field; -1: the browser's name
    int32_t compare;  // the field rows compare by; -1: the cell texts
};

// By column index; "Type" is the base's name column with its own caption.
constexpr LogColumn kColumns[] = {
    {u"Type", u"NAME", 0x10920, -1, -1},
    {u"#", u"ITEM_ID", 0x920, int32_t(LogField::Number), int32_t(LogField::Number)},
    {u"Module", u"MODULE", 0x120, int32_t(LogField::Module), int32_t(LogField::Module)},
    {u"Error (Code)", u"ERROR", 0x120, int32_t(LogField::Code), int32_t(LogField::Code)},
    // Date and Time both order by the message's time.
    {u"Date", u"DATE", 0x120, int32_t(LogField::Date), int32_t(LogField::Time)},
    {u"Time", u"TIME", 0x120, int32_t(LogField::Time), int32_t(LogField::Date)},
    {u"Message", u"MESSAGE", 0x120, int32_t(LogField::MessageLine), int32_t(LogField::Message)},
    {u"Description", u"DESCRIPTION", 0x520, int32_t(LogField::Description), -1},
};
// Eight rows, so ids 0 to 7 pass the bounds checks below. A row added to kColumns also needs its
// id in kCreationOrder, or the header never gets that column.
constexpr int32_t kColumnCount = int32_t(sizeof(kColumns) / sizeof(kColumns[0]));
// The header reads #, Type, Module, ...
constexpr int32_t kCreationOrder[] = {1, 0, 2, 3, 4, 5, 6, 7};

// Null stands both for an item that is no log item and for a log item that is not a message, so
// callers test a single pointer.
const FXQLogBrowserItem* Message(const FXQBrowserItem* item) {
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
    return log && log->isMessage() ? log : nullptr;
}

}  // namespace

FXIMPLEMENT(FXQLogViewList, FXQIconList, kLogViewListMap,
            sizeof(kLogViewListMap) / sizeof(kLogViewListMap[0]))

FXQLogViewList::FXQLogViewList(FXWindow* parent, FXQLogBrowser* browser, uint32_t options,
                               int32_t x, int32_t y, int32_t width, int32_t height)
    : FXQIconList(parent, browser, options, x, y, width, height) {
    // The first 1 is an id from kColumns, the "#" column, not a position in the header, where "#"
    // stands at 0.
    setSortColumn(1, 1);
}

// The caller sets c.id first and the rest follows from it: id 3 gives "Error (Code)" with the key
// ERROR. An id out of range leaves the record untouched.
bool FXQLogViewList::describeLogColumn(FXQColumn& c) {
    if (c.id < 0 || c.id >= kColumnCount) return false;
    const LogColumn& row = kColumns[c.id];
    c.caption = FXString(row.caption);
    c.name = FXString(row.key);
    c.flags = row.flags;
    return true;
}

void FXQLogViewList::create() {
    // A header that already has columns is left alone, so a second create() does not append them
    // twice.
    if (getHeader() && getHeader()->getNumItems() == 0) {
        for (int32_t id : kCreationOrder) {
            FXQColumn c;
            // The id ties a header column to its table row whatever its position: the first one
            // appended has id 1.
            c.id = id;
            if (describeLogColumn(c)) getHeader()->appendColumn(c);
        }
    }
    FXQIconList::create();
}

// Levels 4 and 5 share one bit, so one button toggles both. The 0 for other levels matches no
// filter, which keeps such messages out of the list.
uint32_t FXQLogViewList::filterBitOf(uint32_t level) {
    switch (level) {
        case 1:
            return ShowDebug;
        case 2:
            return ShowInformation;
        case 3:
            return ShowWarnings;
        case 4:
        case 5:
            return ShowErrors;
        default:
            return 0;
    }
}

// No command maps to ShowDebug and DefaultFilter leaves it out, so these toggles never bring level
// 1 messages into the list.
uint32_t FXQLogViewList::filterBitOfCommand(uint32_t id) {
    switch (id) {
        case CmdToggleErrors:
            return ShowErrors;
        case CmdToggleWarnings:
            return ShowWarnings;
        case CmdToggleInformation:
            return ShowInformation;
        default:
            return 0;
    }
}

// With the default filter 0xE, level 2 gives 0x8 and is shown, while level 1 gives 0x1 and is not.
// Files and the root fail the message test, so they get no row of their own.
bool FXQLogViewList::isShown(const FXQBrowserItem* item) {
    const FXQLogBrowserItem* message = Message(item);
    if (!message) return false;
    return (filterBitOf(message->getLevel()) & filter_) != 0;
}

// Rows with the same file number share a group. The mask clears the top bit so that the id is
// never negative: 0x80000005 becomes 5.
int32_t FXQLogViewList::getGroupId(const FXQBrowserItem* item) {
    if (const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item))
        return int32_t(log->getFileNumber() & 0x7FFFFFFF);
    return FXQIconList::getGroupId(item);
}

FXQBrowserViewGroup* FXQLogViewList::createGroup(int32_t id, const FXQBrowserItem* item) {
    const FXQLogBrowserItem* message = Message(item);
    // The caption comes from the message's parent, so an item without one is left to the base.
    if (!message || !message->getParent()) return FXQIconList::createGroup(id, item);
    // A file's messages under the file's date and time.
    auto* g = new FXQIconGroup(&root(), id, nullptr, this);
    if (getBrowser()) g->setCaption(getBrowser()->getItemText(message->getParent()));
    return g;
}

FXString FXQLogViewList::cellTextFor(const FXQBrowserItem* item, int32_t column) {
    const FXQLogBrowserItem* log = FXQLogBrowserItem::cast(item);
    // Column 0 must go to the base: its field is -1, which the cast below would turn into a huge
    // field number.
    if (!log || column <= 0 || column >= kColumnCount)
        return FXQIconList::cellTextFor(item, column);
    FXString text;
    // A field the item cannot supply leaves the cell empty and does not fall back to the base's
    // text.
    if (!log->getFieldText(uint32_t(kColumns[column].field), text)) return FXString();
    // Field texts come from a log file: never mark-up in a cell.
    return (columnFlags(column) & COLUMN_MARKUP) ? FXQBrowser::plainInMarkup(text) : text;
}

int32_t FXQLogViewList::compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t column) {
    const FXQLogBrowserItem* x = FXQLogBrowserItem::cast(a ? a->getItem() : nullptr);
    const FXQLogBrowserItem* y = FXQLogBrowserItem::cast(b ? b->getItem() : nullptr);
    // Column 0 and "Description" have compare -1 and go to the base, as does a pair in which
    // either side is not a log item.
    if (x && y && column > 0 && column < kColumnCount && kColumns[column].compare >= 0)
        return x->compareField(uint32_t(kColumns[column].compare), y);
    return FXQIconList::compareItems(a, b, column);
}

void FXQLogViewList::fill(const FXQBrowserItem* container, bool recursive) {
    FXQBrowser* b = getBrowser();
    if (!b) return;
    // The log browser's iterators start at their first child only when
    // asked to.
    std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(container, 1));
    if (!it) return;
    for (it->first(); it->hasMore(); it->next()) {
        const FXQBrowserItem* child = it->current();
        // This test and the descent below are independent: a file fails isShown(), yet its
        // messages are still visited when the fill is recursive.
        if (isShown(child)) insertItem(child->clone());
        if (recursive && child->isContainer() && b->isVisible(child)) {
            // The iterator's current item lives until its next step only.
            std::unique_ptr<FXQBrowserItem> inner(child->clone());
            fill(inner.get(), true);
        }
    }
}

const FXQBrowserItem* FXQLogViewList::getShownContainer() {
    FXQBrowser* b = getBrowser();
    const FXQBrowserItem* current = b ? b->getCurrentItem() : nullptr;
    // Stepping through the messages of one file gives the same parent each time, so the shown
    // container does not change with the cursor.
    if (const FXQLogBrowserItem* message = Message(current)) return message->getParent();
    return FXQIconList::getShownContainer();
}

FXQTerminal* FXQLogViewList::lastRow() {
    // From the end: a walk from the first row costs a search per row.
    return iteratorItem(previous(end()));
}

void FXQLogViewList::applyChanges(uint32_t flags) {
    const bool rebuild = (flags & FXQBrowser::UpdRoot) != 0;
    bool atLast = false;
    FXQBrowserItem* cursor = nullptr;
    // For a list that was empty, atLast stays false and cursor null, so the first fill does not
    // move the cursor here.
    if (rebuild && !isEmpty()) {
        const FXQBrowserItem* item = getElementItem(getCurrentElement());
        FXQTerminal* last = lastRow();
        // No cursor row counts as the last row.
        atLast = !item || getCurrentElement() == last;
        // A clone, because the base call below may rebuild the rows, and pointers taken from them
        // beforehand must not be used after it.
        cursor = item ? item->clone() : nullptr;
    }
    FXQIconList::applyChanges(flags);
    if (rebuild && !isEmpty()) {
        // A cursor whose message has no row any more counts as the last row.
        if (cursor && !terminalFor(cursor)) atLast = true;
        FXQTerminal* last = lastRow();
        const FXQBrowserItem* lastItem = getElementItem(last);
        // With the cursor on message 9 of 9 and a tenth arriving, the last row differs from the
        // cursor and message 10 becomes current. If no row was added, the last row is still the
        // cursor's message and nothing is set.
        if (atLast && last && !(cursor && lastItem && lastItem->isSameItem(cursor)))
            setCurrentFor(lastItem);
    }
    // The clone is owned here, so a return added above this line would leak it.
    delete cursor;
}

int32_t FXQLogViewList::onCmdFilter(FXObject*, FXSelector sel, void*) {
    // Exclusive or makes one command both hide and show: 0xE with the warnings bit 0x4 becomes
    // 0xA, and the next press gives 0xE again.
    filter_ ^= filterBitOfCommand(FXSELID(sel));
    if (FXQBrowser* b = getBrowser()) b->requestUpdate(FXQLogBrowser::UpdMessageFilter);
    return 1;
}

int32_t FXQLogViewList::onUpdFilter(FXObject* sender, FXSelector sel, void*) {
    // The button keeps no state of its own for the filter: it asks, and the answer goes back to it
    // as a check or uncheck command.
    const bool on = (filter_ & filterBitOfCommand(FXSELID(sel))) != 0;
    if (sender)
        sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                              nullptr);
    return 1;
}

int32_t FXQLogViewList::onItemChanged(FXObject* sender, FXSelector sel, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    const FXQBrowserItem* shown = getShownContainer();
    // The followed file changed on disk: its rows are read anew.
    if (item && shown && item->isSameItem(shown)) markPending(FXQBrowser::UpdRoot);
    return FXQIconList::onChanged(sender, sel, data);
}

int32_t FXQLogViewList::onLeftPress(FXObject* sender, FXSelector sel, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // During an edit the press goes to the base even outside the rows, so the base can still deal
    // with the open editor.
    if (!isEditing() && ev && !elementAt(ev->winX, ev->winY)) {
        flags_ &= ~WINFLAG_HOVER;
        handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return 1;
    }
    return FXQIconList::onLeftPress(sender, sel, data);
}
