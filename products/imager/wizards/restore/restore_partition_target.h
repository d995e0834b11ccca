// An archive partition planned onto a partition or free space of the
// machine: the item's plan read from its source holder (with the copy
// context opened over it), and the target planned: refused when the
// archive lies on the target or the person keeps the hidden partition,
// otherwise the copy placed there (another kind, FAT or a sector copy
// when its own does not fit) and recorded as one journal operation, whose
// result the plan takes.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "products/imager/wizards/restore/restore_item_plan.h"

class RestorePartitionSettings;
class RestoreTargetChecks;

class RestorePartitionTarget {
public:
    // The choices of the resize page.
    enum : uint32_t { Resize = 0, KeepSizes = 1 };

    RestorePartitionTarget(RestorePartitionSettings& settings, RestoreTargetChecks& checks)
        : settings_(settings), checks_(checks) {}

    // The plan of the source holder currently selected; false when a
    // partition cannot be locked. A source that cannot be resized (no file
    // system the layer knows, or one it converts) turns resizeChoice to
    // KeepSizes.
    static bool readSourcePlan(RestoreItemPlan& plan, uint32_t& resizeChoice);
    // Selects the plan's source again by the sector it starts at (the way
    // back onto the target page finds it).
    static bool reselectSource(const RestoreItemPlan& plan);
    // Opens the copy context of the plan's source, with its resizes kept,
    // and remembers its handle, the file system first set back to the
    // source's when resizing was chosen.
    static void openSourceCopy(RestoreItemPlan& plan, uint32_t resizeChoice);
    // One place of a disk walked for the target list.
    struct Place {
        da_value holder = 0;
        uint32_t id = 0;  // 0 for free space
        uint64_t begin = 0, size = 0;
        bool partition = false;
        bool usable = false;
    };
    // The partitions, then the free spaces, of the disks, each marked
    // usable when the plan's copy can be placed there; a partition that an
    // earlier item's copy is planned as is not. The copy context is opened
    // again for every place, so that no probe sees another's leftovers.
    std::vector<Place> usableTargets(const RestoreItemPlan& plan,
                                     const std::vector<da_value>& disks,
                                     const std::vector<uint32_t>& plannedIds);
    // Plans the copy onto the target holder (a partition or free space).
    // A refusal of the checks has told or asked the person already
    // (refusalTold); any other refusal is the layer's, which gives no text.
    bool planTarget(RestoreItemPlan& plan, da_value targetHolder, uint32_t resizeChoice);
    bool refusalTold() const { return told_; }
    // Plans the copy as a new entry of a GPT disk's table (cur_disk value)
    // in the free region that starts at the sector: the layer holds no
    // holder for such a region.
    bool planIntoGptSpace(RestoreItemPlan& plan, uint32_t disk, uint64_t begin,
                          uint32_t resizeChoice);
    // Makes the open copy as the new entry of the GPT disk it is planned
    // on, recorded as one journal operation; the plan takes the volume
    // that shows the entry (a GPT's entries are the computer's volumes,
    // not holders of their disk).
    static bool closeGptEntry(RestoreItemPlan& plan);

private:
    // The probed copy recorded as one journal operation and checked by a
    // trial flush; the plan takes the layer's result.
    bool recordProbedCopy(RestoreItemPlan& plan, uint32_t targetDisk);

    RestorePartitionSettings& settings_;
    RestoreTargetChecks& checks_;
    bool told_ = false;
};
