// Snapshots of holders for the operation list: what a holder was before a
// planned command and what it will be after it, as the listing replay saw
// them. The operation-list reads (155 "op_mode") answer from them, so the
// list can be shown after the planned layout has moved on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_state.h"
#include "storage/holder.h"

class holder;

namespace DaProcessor {

struct HolderSnapshot {
    uint32_t id = 0;
    uint32_t disk_id = 0;
    uint64_t begin = 0;
    uint64_t size = 0;
    uint8_t type = 0;
    uint8_t index = 0;
    uint8_t letter = 0;
    uint32_t letter_flags = 0;
    uint32_t number = 0;
    bool active = false;
    bool hidden = false;
    bool primary = false;
    bool is_partition = false;
    bool type_present = false;
    // Where a volume lies (319 "vol_location_cnt", 320 "vol_locations"):
    // the description of a volume's step names its disks from these.
    std::vector<vol_location> locations;
    // The planned file system, when the holder carries one.
    bool has_description = false;
    PartitionParameters description;
};

// A snapshot of the holder as it is now (null for no holder).
std::shared_ptr<const HolderSnapshot> Snapshot(const holder* h);
// A snapshot of a holder (or of none) at the place a planned description
// names, with that description.
std::shared_ptr<const HolderSnapshot> SnapshotWith(const holder* h, const PartitionParameters& p);

// Adds an entry to the operation list (listing mode only; elsewhere it does
// nothing) and answers it, or null.
OperationNode* AddOperation(uint32_t code, std::shared_ptr<const HolderSnapshot> before,
                            std::shared_ptr<const HolderSnapshot> after, da_value parameter = 0);

// The operation-list read of an id from the current node (155 "op_mode"):
// false when the id is not one the snapshots answer.
bool OperationListValue(uint32_t id, da_value* out);

}  // namespace DaProcessor
