// The detail lists of disks and of partitions over the disk browser: one
// row per disk of a computer, or one row per region (partitions, free and
// unsupported space, with an option the master boot record) of one disk or
// of every disk, optionally in one group per disk. Cells are the layer's
// texts; sorting by a column of numbers compares the layer's numbers, all
// of them unsigned 64-bit, so that a partition past 2^31 or 2^32 sectors
// sorts where it lies on the disk.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_icon_list.h"

class FXQDaBrowser;

// List options beside the icon list's.
namespace FXQDaListOption {
constexpr uint32_t kGroupByDisk = 0x02000000;
constexpr uint32_t kNoHiddenPlaces = 0x20000000;  // no Lockzone, no service partition
constexpr uint32_t kWithMbr = 0x40000000;
constexpr uint32_t kAllDisks = 0x80000000;  // the regions of every disk below the root
}  // namespace FXQDaListOption

// What the partition list sorts a row by, read once from the layer. A
// region that is not a partition has no letter, no free space and no
// numbers.
struct FXQDaRowKeys {
    static constexpr uint32_t kNoLetter = 0x7FFFFFFF;
    bool region = false;  // a region of a disk; else the cell texts decide
    bool partition = false;
    bool active = false;
    bool primary = false;
    uint32_t letter = kNoLetter, letter95 = kNoLetter, letter9x = kNoLetter;
    uint64_t first = 0, size = 0, free = 0;
    uint32_t type = 0, current = 0, number = 0;
    // Size less free space; a layer that reports more free space than size
    // gives 0, never a wrapped number. Free space and unsupported regions
    // hold no file system, so nothing of them is used.
    uint64_t used() const { return partition && size > free ? size - free : 0; }
};

// The order of two rows in a column: -1, 0 or 1; kByText when the cell
// texts decide (text columns, or a row that is not a region of a disk).
constexpr int32_t kDaCompareByText = 2;
int32_t FXQDaCompareRows(const FXQDaRowKeys& a, const FXQDaRowKeys& b, int32_t column,
                         bool mountPaths);
// The keys of an item of the disk browser.
FXQDaRowKeys FXQDaRowKeysOf(const FXQBrowserItem* item);

class FXQDaListViewItem : public FXQIconItem {
    FXDECLARE(FXQDaListViewItem)
public:
    FXQDaListViewItem(FXQContainer* parent, FXQBrowserItem* item) : FXQIconItem(parent, item) {}

protected:
    FXQDaListViewItem() = default;
};

class FXQDaListView : public FXQIconList {
    FXDECLARE(FXQDaListView)
public:
    FXQDaListView(FXWindow* parent, FXQDaBrowser* browser, uint32_t options = 0, int32_t x = 0,
                  int32_t y = 0, int32_t width = 0, int32_t height = 0);

    void create() override;
    FXQDaBrowser* daBrowser() const;
    uint32_t listOptions() const { return listOptions_; }

    // The columns a new list starts with.
    virtual void addDefaultColumns();
    // Fills a column record by its id; false for an id nobody knows.
    virtual bool describeColumn(FXQColumn& column);
    // Appends the column of an id as describeColumn gives it.
    void addColumn(int32_t id);
    // The group a row goes into: its disk's number, else none.
    int32_t groupKey(const FXQBrowserItem* item);
    // The note of a disk's group while it shows no rows.
    static FXString groupNote(const FXQBrowserItem* disk);

    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override;
    int32_t getGroupId(const FXQBrowserItem* item) override;
    FXQBrowserViewItem* createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) override;
    void fill(const FXQBrowserItem* container, bool recursive) override;
    virtual FXQDaListViewItem* createItem(FXQBrowserViewGroup* group, FXQBrowserItem* item);

protected:
    FXQDaListView() = default;

private:
    uint32_t listOptions_ = 0;
};

class FXQDaDiskListItem : public FXQDaListViewItem {
    FXDECLARE(FXQDaDiskListItem)
public:
    FXQDaDiskListItem(FXQContainer* parent, FXQBrowserItem* item)
        : FXQDaListViewItem(parent, item) {}

protected:
    FXQDaDiskListItem() = default;
};

// The disks of one computer.
class FXQDaDiskList : public FXQDaListView {
    FXDECLARE(FXQDaDiskList)
public:
    FXQDaDiskList(FXWindow* parent, FXQDaBrowser* browser, uint32_t options = 0, int32_t x = 0,
                  int32_t y = 0, int32_t width = 0, int32_t height = 0);

    void addDefaultColumns() override;
    bool describeColumn(FXQColumn& column) override;
    FXString cellTextFor(const FXQBrowserItem* item, int32_t column) override;
    bool isShown(const FXQBrowserItem* item) override;
    // Climbs from the item to its computer (the browser's root without
    // one); false when the list already shows that computer.
    bool setViewRoot(const FXQBrowserItem* item) override;
    FXQDaListViewItem* createItem(FXQBrowserViewGroup* group, FXQBrowserItem* item) override;

protected:
    FXQDaDiskList() = default;
};

class FXQDaPartitionListItem : public FXQDaListViewItem {
    FXDECLARE(FXQDaPartitionListItem)
public:
    FXQDaPartitionListItem(FXQContainer* parent, FXQBrowserItem* item)
        : FXQDaListViewItem(parent, item) {}

protected:
    FXQDaPartitionListItem() = default;
};

// The regions of a disk, or of every disk below the root.
class FXQDaPartitionList : public FXQDaListView {
    FXDECLARE(FXQDaPartitionList)
public:
    static constexpr int32_t kLastColumn = 18;
    FXQDaPartitionList(FXWindow* parent, FXQDaBrowser* browser, uint32_t options = 0, int32_t x = 0,
                       int32_t y = 0, int32_t width = 0, int32_t height = 0);

    void addDefaultColumns() override;
    bool describeColumn(FXQColumn& column) override;
    FXString cellTextFor(const FXQBrowserItem* item, int32_t column) override;
    // The layer shows mount paths (its computer's user word is 3).
    static bool showsMountPaths();
    bool walksTree() const;
    bool isRecursive() override { return walksTree(); }
    bool acceptsItem(const FXQBrowserItem* item);
    bool isShown(const FXQBrowserItem* item) override { return acceptsItem(item); }
    int32_t compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t column) override;
    FXQDaListViewItem* createItem(FXQBrowserViewGroup* group, FXQBrowserItem* item) override;
    // The volumes of the computer's volume disk (the entries of its GPT
    // disks, its dynamic volumes) are listed as well: the layer walks that
    // disk only while its option is set, and the list sets it for its own
    // walk.
    void setShowsVolumes(bool shows) { showsVolumes_ = shows; }
    void fill(const FXQBrowserItem* container, bool recursive) override;

protected:
    FXQDaPartitionList() = default;

private:
    bool showsVolumes_ = false;
};
