// The disk-administration steps of the mover wizards: what a disk
// holds, where a partition fits, and the deletion of the partitions it
// holds. Only journal commands are written; nothing touches a disk.
//
// Rules:
// - Every helper leaves the caller's selection as it was.
// - Sectors and sizes are 64-bit.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_api.h"

namespace MoverDiskPlan {

// A free region of a disk that can take a new partition.
struct FreeSpace {
    uint64_t begin = 0;
    uint64_t size = 0;
};

// Whether the disk's partitions are entries of a GUID partition table:
// they are all primary, and the free space is the table's.
bool IsGptDisk(da_value disk);
// Whether the disk holds a partition (a disk the layer cannot read counts
// as holding some: it is never taken for empty).
bool DiskHasPartitions(da_value disk);
// The largest region of the disk that can take a partition; false when
// none can.
bool FindFreeSpace(da_value disk, FreeSpace* out);
// The region proposed for the next partition: the first that can take a
// logical drive, else the first that can take a partition (on a GPT disk
// the first of its table that holds an aligned MiB); false when none can.
bool ProposeFreeSpace(da_value disk, FreeSpace* out);
// Plans the deletion of every partition of the disk, the last one first
// (on a GPT disk every entry of its table, which stays a GPT).
// False when the layer refused one (its error stays in "error").
bool DeleteAllPartitions(da_value disk);
// Whether the journal holds an operation to carry out.
bool JournalHasOperations();

}  // namespace MoverDiskPlan
