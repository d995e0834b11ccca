/*
 * Shows the disk browser's items as list rows: one list for disks, one for partitions and free
 * regions, both built on a common list view. The column tables give each column its caption, name
 * and flags, and create() puts them in the header through the virtual addDefaultColumns() and
 * describeColumn(). Cell text comes from the browser item by text index, while sorting reads
 * numbers from the layer's objects and falls back to text where no number decides. With grouping
 * by disk, the base fill makes the rows and their groups first, and a second walk then adds a
 * group for each visible disk that got no rows.
 */
#include "products/imager/dagui/fxq_da_list_view.h"

#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_icon_columns.h"
#include "fox_supp/fxq_icon_group.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_browser.h"

namespace {

// The group class the disk groups are known by; nothing makes it by name.
class FXQDaDiskGroup : public FXQIconGroup {
    FXDECLARE(FXQDaDiskGroup)
protected:
    FXQDaDiskGroup() = default;
};

// The item's object seen through interface I, or an empty reference when the item has no object.
// Callers test the reference, and so learn whether an item is a region, a partition or a disk.
template <class I>
Processor::AutoRef<I> Face(const FXQBrowserItem* item) {
    DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(item);
    return o ? Processor::QueryFrom<I>(o) : Processor::AutoRef<I>();
}

// Null for a null item as well as for an item of another class, so callers need only the one test.
const FXQDaBrowserItem* DaItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQDaBrowserItem*>(item);
}

FXString Text(const FXQBrowserItem* item, uint32_t index) {
    const FXQDaBrowserItem* i = DaItem(item);
    return i ? i->text(index) : FXString();
}

// Every partition without a letter gets the same key, so such rows compare equal to each other in
// the letter columns.
uint32_t LetterKey(uint32_t letter) {
    return letter ? letter : FXQDaRowKeys::kNoLetter;
}

// Compares instead of subtracting, because the keys include unsigned 64-bit sector counts: 3
// against 5 gives -1 here, while 3 - 5 would wrap to a huge number. For bool keys false comes
// before true.
template <class T>
int32_t Order(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

struct ColumnRow {
    int32_t id;
    const char16_t* title;
    const char16_t* key;
    uint32_t flags;
};

// Listed in the order the columns are appended. The ids have a gap (there is no 1), so a row is
// found by comparing ids and never by using the id as an index.
constexpr ColumnRow kDiskColumns[] = {
    {0, u"Drive", u"NAME", 2336},     {2, u"Capacity", u"CAPACITY", 290},
    {3, u"Model", u"MODEL", 288},     {4, u"Number", u"NUMBER", 1312},
    {5, u"Interface", u"IFACE", 288},
};

// The partition list's columns with the text index each cell shows (-1:
// the browser's name).
struct PartitionColumn {
    ColumnRow row;
    int32_t text;
};
// Indexed directly by column id in describeColumn() and cellTextFor(), so row n must hold id n
// without gaps, and kLastColumn must not pass the last row.
constexpr PartitionColumn kPartitionColumns[] = {
    {{0, u"Partition", u"NAME", 2336}, -1},
    {{1, u"Path (mount point)", u"PATH", 288}, 34},
    {{2, u"Flags", u"FLAGS", 289}, 19},
    {{3, u"Letter", u"LETTER", 1312}, 16},
    {{4, u"Label", u"LABEL", 1312}, 15},
    {{5, u"Capacity", u"CAPACITY", 290}, 8},
    {{6, u"Free Space", u"FREE", 290}, 20},
    {{7, u"Free Space (%)", u"FREEPERCENT", 9506}, 21},
    {{8, u"Used Space", u"USED", 1314}, 22},
    {{9, u"Used Space (%)", u"USEDPERCENT", 9506}, 23},
    {{10, u"Type", u"TYPE", 288}, 5},
    {{11, u"Type (number)", u"TYPENUMBER", 9504}, 17},
    {{12, u"Number", u"NUMBER", 1312}, 9},
    {{13, u"Start", u"BEGIN", 1312}, 24},
    {{14, u"End", u"END", 1312}, 25},
    {{15, u"Win95 Original Letter", u"LETTER95", 1312}, 26},
    {{16, u"Win95OSR2/98/ME Letter", u"LETTER9X", 1312}, 27},
    {{17, u"WinNT4/2000/XP Number", u"NUMBERXP", 1312}, 28},
    {{18, u"LINUX Number", u"NUMBERLINUX", 1312}, 30},
};

// Overwrites the flags and leaves the id alone, so a caller that adds a flag of its own must do it
// afterwards.
void Fill(FXQColumn& c, const ColumnRow& row) {
    c.caption = FXString(row.title);
    c.name = FXString(row.key);
    c.flags = row.flags;
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQDaDiskGroup, FXQIconGroup, nullptr, 0)
FXIMPLEMENT(FXQDaListViewItem, FXQIconItem, nullptr, 0)
FXIMPLEMENT(FXQDaDiskListItem, FXQDaListViewItem, nullptr, 0)
FXIMPLEMENT(FXQDaPartitionListItem, FXQDaListViewItem, nullptr, 0)
FXIMPLEMENT(FXQDaListView, FXQIconList, nullptr, 0)
FXIMPLEMENT(FXQDaDiskList, FXQDaListView, nullptr, 0)
FXIMPLEMENT(FXQDaPartitionList, FXQDaListView, nullptr, 0)

// ---- sort keys -------------------------------------------------------------------

FXQDaRowKeys FXQDaRowKeysOf(const FXQBrowserItem* item) {
    // Filled in two stages. An item without a sector range returns with region false, and a free
    // region returns with its range but the partition fields at their defaults. Only a partition
    // gets all the keys.
    FXQDaRowKeys k;
    auto space = Face<DaProcessor::DiskSpace>(item);
    if (!space) return k;
    k.region = true;
    k.first = space->FirstSector();
    k.size = space->SectorCount();
    auto p = Face<DaProcessor::Partition>(item);
    if (!p) return k;
    k.partition = true;
    k.active = p->IsActive();
    k.primary = p->IsPrimary();
    k.letter = LetterKey(p->Letter());
    k.letter95 = LetterKey(p->LetterScheme2());
    k.letter9x = LetterKey(p->LetterScheme3());
    k.free = p->FreeSectors();
    k.type = p->PartitionType();
    k.current = p->HolderNumber();
    k.number = p->Number();
    return k;
}

// Returns -1, 0 or 1, or kDaCompareByText when the numbers cannot decide and the caller has to
// compare the cell texts. That happens when either item has no sector range, or when the column
// has no numeric key.
int32_t FXQDaCompareRows(const FXQDaRowKeys& a, const FXQDaRowKeys& b, int32_t column,
                         bool mountPaths) {
    if (!a.region || !b.region) return kDaCompareByText;
    switch (column) {
        case 0:
            // The first column follows the partition number where mount paths are shown and the
            // letter elsewhere.
            return mountPaths ? Order(a.number, b.number) : Order(a.letter, b.letter);
        case 2:
            // Inactive first; among equally active ones logicals first. The
            // order is symmetric, so that the stable sort is well defined.
            if (a.active != b.active) return a.active ? 1 : -1;
            return Order(a.primary, b.primary);
        case 3:
            return Order(a.letter, b.letter);
        case 15:
            return Order(a.letter95, b.letter95);
        case 16:
            return Order(a.letter9x, b.letter9x);
        case 5:
            return Order(a.size, b.size);
        case 13:
            return Order(a.first, b.first);
        case 14:
            // Compares the sector after the last one: a region at 100 with 50 sectors gives 150.
            // Both sides are one too high, so the order is that of the last sectors.
            return Order(a.first + a.size, b.first + b.size);
        case 6:
        case 7:
            return Order(a.free, b.free);
        case 8:
        case 9:
            return Order(a.used(), b.used());
        case 11:
            return Order(a.type, b.type);
        case 12:
            return Order(a.current, b.current);
        case 18:
            return Order(a.number, b.number);
        // Of the partition list's columns these are 1, 4, 10 and 17: path, label, type and the XP
        // number.
        default:
            return kDaCompareByText;
    }
}

// ---- the list view ---------------------------------------------------------------

FXQDaListView::FXQDaListView(FXWindow* parent, FXQDaBrowser* browser, uint32_t options, int32_t x,
                             int32_t y, int32_t width, int32_t height)
    : FXQIconList(parent, browser, options, x, y, width, height), listOptions_(options) {}

// Null when there is no browser or it is of another class.
FXQDaBrowser* FXQDaListView::daBrowser() const {
    return dynamic_cast<FXQDaBrowser*>(getBrowser());
}

// The columns are added here and not in the constructor, where a call to the virtual
// addDefaultColumns() would not reach a derived list. A header that already has columns keeps
// them.
void FXQDaListView::create() {
    if (getHeader() && getHeader()->getNumItems() == 0) addDefaultColumns();
    FXQIconList::create();
}

void FXQDaListView::addDefaultColumns() {
    addColumn(0);
}

// Only the id is set before describeColumn() is asked; an answer of false leaves the header
// unchanged. The header must exist, which create() checks before it comes here.
void FXQDaListView::addColumn(int32_t id) {
    FXQColumn c;
    c.id = id;
    if (describeColumn(c)) getHeader()->appendColumn(c);
}

bool FXQDaListView::describeColumn(FXQColumn& c) {
    if (c.id == 0) {
        c.caption = FXString(u"Partition");
        c.name = FXString(u"NAME");
        c.flags = 2336;
        return true;
    }
    return FXQIconList::describeColumn(c);
}

// A region is keyed by the number of its parent disk. Anything without a sector range, and a
// region whose parent is not a disk, goes to the common group.
int32_t FXQDaListView::groupKey(const FXQBrowserItem* item) {
    if (!Face<DaProcessor::DiskSpace>(item)) return FXQBrowserViewGroup::kCommonGroup;
    const auto* i = DaItem(item);
    const FXQBrowserItem* parent = i ? i->getParent() : nullptr;
    auto disk = Face<DaProcessor::Disk>(parent);
    // The mask clears the top bit so that the id is never negative as an int32_t: disk number
    // 0x80000001 becomes 1. fill() must build its key the same way, or it would not find the
    // groups made from this one.
    return disk ? int32_t(disk->DiskNumber() & 0x7FFFFFFF) : FXQBrowserViewGroup::kCommonGroup;
}

FXString FXQDaListView::groupNote(const FXQBrowserItem* disk) {
    // An item of another class counts as kind 0 and so gets the note for an empty disk.
    const uint32_t kind = DaItem(disk) ? DaItem(disk)->itemKind() : 0;
    if (kind == FXQDaKind::kDiskUnsupported || kind == FXQDaKind::kDiskDynamic)
        return FXString(u"The disk contains an unsupported structure.");
    return FXString(u"The disk is empty.");
}

int32_t FXQDaListView::getGroupId(const FXQBrowserItem* item) {
    if (listOptions_ & FXQDaListOption::kGroupByDisk) return groupKey(item);
    return FXQIconList::getGroupId(item);
}

FXQBrowserViewGroup* FXQDaListView::createGroup(int32_t id, const FXQBrowserItem* item) {
    if (!(listOptions_ & FXQDaListOption::kGroupByDisk)) return FXQIconList::createGroup(id, item);
    if (!item) return nullptr;
    // A region's group is its disk's; a disk makes its own.
    const FXQBrowserItem* disk = item;
    if (!FXQDaBrowser::hasObjectOf(item)) {
        const auto* i = DaItem(item);
        disk = i ? i->getParent() : nullptr;
    }
    if (!disk || !FXQDaBrowser::hasObjectOf(disk)) return FXQIconList::createGroup(id, item);
    // The group receives its own clone and not the pointer passed in, which still belongs to the
    // caller.
    auto* g = new FXQIconGroup(&root(), id, disk->clone(), this);
    if (getBrowser()) g->setCaption(getBrowser()->getItemText(disk));
    // Set before the group has any rows; fill() clears it again once it finds children in the
    // group.
    g->setDescription(groupNote(disk));
    return g;
}

void FXQDaListView::fill(const FXQBrowserItem* container, bool recursive) {
    // The rows come first, since the walk below looks for the groups they made and judges by their
    // children which disks are empty.
    FXQIconList::fill(container, recursive);
    if (!(listOptions_ & FXQDaListOption::kGroupByDisk) || !getBrowser()) return;
    // Every disk has its group, a disk without rows too (it shows its note);
    // a group with rows shows none.
    FXQBrowser::iterator* it = getBrowser()->createChildIterator(container, 1);
    for (; it && it->hasMore(); it->next()) {
        const FXQBrowserItem* disk = it->current();
        if (!FXQDaBrowser::hasObjectOf(disk) || !getBrowser()->isVisible(disk)) continue;
        // Stays the common group for an item that has an object but no disk interface.
        int32_t key = FXQBrowserViewGroup::kCommonGroup;
        if (auto d = Face<DaProcessor::Disk>(disk)) key = int32_t(d->DiskNumber() & 0x7FFFFFFF);
        FXQIconGroup* found = nullptr;
        for (FXQTerminal* t : root().children())
            if (auto* g = dynamic_cast<FXQIconGroup*>(t); g && g->getId() == key) found = g;
        if (!found) {
            found = new FXQIconGroup(&root(), key, disk->clone(), this);
            found->setCaption(getBrowser()->getItemText(disk));
        }
        // Sets the text in both cases, because a group made by createGroup() already carries the
        // note and must lose it when it has rows.
        found->setDescription(found->children().empty() ? groupNote(disk) : FXString());
    }
    // The iterator belongs to this method; deleting a null one does nothing.
    delete it;
}

// The steps common to all the lists: the virtual createItem() picks the row class, and itemAdded()
// is told once the row is complete.
FXQBrowserViewItem* FXQDaListView::createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) {
    FXQDaListViewItem* e = createItem(group, item);
    itemAdded(e);
    return e;
}

FXQDaListViewItem* FXQDaListView::createItem(FXQBrowserViewGroup* group, FXQBrowserItem* item) {
    return new FXQDaListViewItem(group, item);
}

// ---- the disk list ---------------------------------------------------------------

FXQDaDiskList::FXQDaDiskList(FXWindow* parent, FXQDaBrowser* browser, uint32_t options, int32_t x,
                             int32_t y, int32_t width, int32_t height)
    : FXQDaListView(parent, browser, options, x, y, width, height) {}

void FXQDaDiskList::addDefaultColumns() {
    for (const ColumnRow& row : kDiskColumns) addColumn(row.id);
}

bool FXQDaDiskList::describeColumn(FXQColumn& c) {
    for (const ColumnRow& row : kDiskColumns)
        if (row.id == c.id) {
            Fill(c, row);
            return true;
        }
    // The check and details columns are not in the table, so the base classes describe them.
    if (c.id == COLUMN_CHECK_ID || c.id == COLUMN_DETAILS_ID)
        return FXQDaListView::describeColumn(c);
    // An id nobody knows: answered, the record left as it is.
    return true;
}

FXString FXQDaDiskList::cellTextFor(const FXQBrowserItem* item, int32_t column) {
    switch (column) {
        case 2:
            return Text(item, 8);
        case 3:
            return Text(item, 11);
        case 4:
            return Text(item, 9);
        // The interface and the position are joined without a separator. The position is added
        // only to a non-empty interface, so a disk with text 13 but no text 12 shows an empty
        // cell.
        case 5: {
            FXString iface = Text(item, 12);
            FXString position;
            const FXQDaBrowserItem* i = DaItem(item);
            if (i && !iface.empty() && i->getText(13, position)) iface += position;
            return iface;
        }
        default:
            return FXQDaListView::cellTextFor(item, column);
    }
}

bool FXQDaDiskList::isShown(const FXQBrowserItem* item) {
    return FXQDaBrowser::hasObjectOf(item) && FXQDaListView::isShown(item);
}

// Climbs from the item to the computer above it, so choosing a disk or a partition still lists all
// the computer's disks. A null item, or one with no computer among its parents, falls back to the
// browser's root.
bool FXQDaDiskList::setViewRoot(const FXQBrowserItem* item) {
    const FXQBrowserItem* computer = nullptr;
    for (const FXQBrowserItem* at = item; at;) {
        if (FXQDaBrowser::isComputer(at)) {
            computer = at;
            break;
        }
        const auto* i = DaItem(at);
        at = i ? i->getParent() : nullptr;
    }
    if (!computer && getBrowser()) computer = getBrowser()->getRoot();
    // The base keeps a clone and answers false for the same item.
    return FXQDaListView::setViewRoot(computer);
}

FXQDaListViewItem* FXQDaDiskList::createItem(FXQBrowserViewGroup* group, FXQBrowserItem* item) {
    return new FXQDaDiskListItem(group, item);
}

// ---- the partition list ----------------------------------------------------------

FXQDaPartitionList::FXQDaPartitionList(FXWindow* parent, FXQDaBrowser* browser, uint32_t options,
                                       int32_t x, int32_t y, int32_t width, int32_t height)
    : FXQDaListView(parent, browser, options, x, y, width, height) {
    // The list starts out sorted by column 3, the letter.
    setSortColumn(3, 1);
}

void FXQDaPartitionList::addDefaultColumns() {
    for (const PartitionColumn& c : kPartitionColumns) addColumn(c.row.id);
}

bool FXQDaPartitionList::describeColumn(FXQColumn& c) {
    // Keeps the id inside the table before it is used as an index; negative ids and those past the
    // end go to the base.
    if (c.id < 0 || c.id > kLastColumn) return FXQDaListView::describeColumn(c);
    Fill(c, kPartitionColumns[c.id].row);
    // The path column is added even when it is not shown, only flagged as hidden. This must follow
    // Fill(), which replaces the flags.
    if (c.id == 1 && !showsMountPaths()) c.flags |= COLUMN_HIDDEN;
    return true;
}

FXString FXQDaPartitionList::cellTextFor(const FXQBrowserItem* item, int32_t column) {
    // Column 0 must go to the base as well: its text index is -1, which the cast below would turn
    // into 4294967295. Column 5, for example, reads text 8.
    if (column <= 0 || column > kLastColumn) return FXQDaListView::cellTextFor(item, column);
    return Text(item, uint32_t(kPartitionColumns[column].text));
}

// Asked of the layer on each call and not kept, so every comparison sees the present value, while
// the path column's hidden flag dates from when the column was described.
bool FXQDaPartitionList::showsMountPaths() {
    return da_get_param(DaParam::kComputerUserWord) == 3;
}

bool FXQDaPartitionList::walksTree() const {
    return (listOptions() & FXQDaListOption::kAllDisks) != 0;
}

bool FXQDaPartitionList::acceptsItem(const FXQBrowserItem* item) {
    FXQDaBrowser* b = daBrowser();
    if (!item || !b || !b->isVisible(item)) return false;
    // Stands before the tests by kind, because those accept an item at once and would let a
    // service partition through as a partition.
    if ((listOptions() & FXQDaListOption::kNoHiddenPlaces) &&
        (FXQDaBrowser::isLockzone(item) || FXQDaBrowser::isServicePartition(item)))
        return false;
    if (FXQDaBrowser::isPartition(item) || FXQDaBrowser::isFreeSpace(item) ||
        FXQDaBrowser::isUnsupportedSpace(item))
        return true;
    // An MBR row appears only on request.
    return FXQDaBrowser::isMBR(item) && (listOptions() & FXQDaListOption::kWithMbr);
}

int32_t FXQDaPartitionList::compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b,
                                         int32_t column) {
    // A column that is not in the header gives no order: all rows count as equal.
    if (getHeader()->findColumnById(column) < 0) return 0;
    const int32_t r = FXQDaCompareRows(FXQDaRowKeysOf(a->getItem()), FXQDaRowKeysOf(b->getItem()),
                                       column, showsMountPaths());
    // kDaCompareByText is a marker and not an order, so it must not reach the sort; the base
    // compares the rows instead.
    return r == kDaCompareByText ? FXQDaListView::compareItems(a, b, column) : r;
}

void FXQDaPartitionList::fill(const FXQBrowserItem* container, bool recursive) {
    if (!showsVolumes_) return FXQDaListView::fill(container, recursive);
    // The option as the list found it comes back, whatever the walk did.
    da_set_param(DaParam::kPush, DaParam::kStackMark);
    // The old value has to be pushed before the next line sets the option to 1, and after the
    // mark, so that the pop down to the mark brings it back.
    da_set_param(DaParam::kPush, DaParam::kEasyVolShow);
    da_set_param(DaParam::kEasyVolShow, 1);
    FXQDaListView::fill(container, recursive);
    da_set_param(DaParam::kPop, DaParam::kStackMark);
}

FXQDaListViewItem* FXQDaPartitionList::createItem(FXQBrowserViewGroup* group,
                                                  FXQBrowserItem* item) {
    return new FXQDaPartitionListItem(group, item);
}
