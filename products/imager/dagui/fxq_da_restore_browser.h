// The disk browser of the restore wizard: besides the disks and partitions
// it keeps two lists of chosen targets (the archive's items and where they
// go), marks the items of one of them in its views with a check mark, and
// remembers for each chosen disk whether it holds a Lockzone partition, so
// that a Lockzone restored over such a disk gets its label back after the
// layout has been planned.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "products/imager/dagui/fxq_da_browser.h"

class FXIcon;

class FXQDaRestoreBrowser : public FXQDaBrowser {
    FXDECLARE(FXQDaRestoreBrowser)
public:
    static constexpr uint8_t kLockzoneType = 0xBC;
    // The state code of a listed item.
    static constexpr int32_t kListed = 1;

    // marksFirst: the views mark the first list (else the second).
    FXQDaRestoreBrowser(FXQorvaneApp* app, bool marksFirst, uint32_t mode = 0, uint32_t caller = 0);
    FXQDaRestoreBrowser();
    ~FXQDaRestoreBrowser() override;

    // A copy of the item joins the list, with whether it is a disk with a
    // Lockzone among its own partitions.
    void addTarget(const FXQBrowserItem* item, bool first);
    // The list's first item (the browser keeps it), or none.
    const FXQBrowserItem* firstTarget(bool first) const;
    void removeFirstTarget(bool first);
    // The item added last leaves the list (the way back takes back the
    // latest choice, whatever was chosen before it).
    void removeLastTarget(bool first);
    size_t targetCount(bool first) const { return list(first).size(); }
    bool hasLockzone(bool first, size_t index) const;
    // The list's item is a Lockzone partition or a disk with one.
    bool bringsLockzone(bool first, size_t index) const;
    // The first selected disk (kept by the browser until the next call),
    // else the current item.
    const FXQBrowserItem* selectedTarget();
    // The partitions (the layer's ids) that chosen items are planned as:
    // a copy planned on free space is such a partition afterwards, no
    // longer the free space that was picked. They count as marked.
    void setPlannedPartitions(std::vector<uint32_t> ids) { planned_ = std::move(ids); }
    // The item is in the marked list, or one of the planned partitions.
    bool isListed(const FXQBrowserItem* item) const;
    int32_t itemStateCode(const FXQBrowserItem* item) const;
    // A place an earlier item already goes to (the targets' browser) is
    // shown checked and cannot be picked again; a chosen archive item may
    // be chosen again, for a second place.
    bool isEnabled(const FXQBrowserItem* item) override;
    // The check mark (a strip of three frames) for a listed item, whatever
    // the variant and size; for any other item the base's cross, if any.
    FXIcon* itemOverlayPicture(const FXQBrowserItem* item, int32_t variant, uint32_t size) override;
    // A disk of `other`'s second list that holds a Lockzone, where neither
    // first list at the same place did, gets its Lockzone's label written
    // and the plan committed with the boot configuration repaired; true
    // when a commit carried a label out.
    bool restoreLockzoneLabels(FXQDaRestoreBrowser* other);
    // The free regions of a GPT disk's table are listed below the disk as
    // free-space items: the layer holds no holder for them (a partition
    // planned there becomes an entry of the table), so such an item
    // selects its disk only.
    void setListsGptSpace(bool lists) { listsGptSpace_ = lists; }
    // Whether the item is such a region; its disk (cur_disk) and first
    // sector.
    static bool gptSpaceOf(const FXQBrowserItem* item, uint32_t* disk, uint64_t* begin);
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;

private:
    struct Target {
        std::unique_ptr<FXQBrowserItem> item;
        bool lockzone = false;
        bool isLockzone = false;  // the item itself
    };
    std::vector<Target>& list(bool first) { return first ? first_ : second_; }
    const std::vector<Target>& list(bool first) const { return first ? first_ : second_; }
    // The item's first own partition of the Lockzone type, as a copy; none
    // when the item is not a disk or has none.
    FXQBrowserItem* lockzoneOf(const FXQBrowserItem* item);

    bool marksFirst_ = false;
    bool listsGptSpace_ = false;
    std::vector<Target> first_;
    std::vector<Target> second_;
    std::vector<uint32_t> planned_;
    std::unique_ptr<FXIcon> check_;
    // The copy selectedTarget answers, kept until the next call.
    std::unique_ptr<FXQBrowserItem> selectedDisk_;
};
