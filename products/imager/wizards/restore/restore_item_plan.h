// One archive item chosen for restoring and what is planned for it: where
// the source lies in the archive's computer, the copy's planned kind, file
// system and place. The current item is the last of the wizard's list.
//
// Every sector number and count is 64-bit: sources and targets past 2 TiB
// would otherwise be found or placed on the wrong sectors.
#pragma once

#include <cstdint>

struct RestoreItemPlan {
    uint32_t isPartition = 0;
    uint32_t sourceDisk = 0;  // cur_disk of the source in the archive's computer
    uint64_t sourceBegin = 0;
    uint32_t sourceId = 0;
    uint32_t sortDisk = 0;
    // The source's file system; once a target is planned, the copy's.
    uint32_t fsType = 0;
    uint32_t fsArchived = 0;
    uint32_t targetId = 0;
    uint32_t targetDisk = 0;  // cur_disk of the disk the copy is planned on
    uint32_t desiredFs = 0;
    uint64_t sourceHolder = 0;  // the layer's handle of the open copy's source
    uint32_t letter = 0;
    uint32_t assignLetter = 0;
    uint32_t primary = 0;
    uint32_t active = 0;
    // The source partition was the one its disk started (a primary copy of
    // it is planned active, as the type page's original choice).
    uint32_t sourceActive = 0;
    uint8_t primaryLocked = 0;
    uint8_t activeIfPrimary = 0;
    uint64_t begin = 0;
    uint64_t size = 0;
    uint32_t plannedId = 0;
    // The partition-table entry to use (0-based), -1 for a logical source.
    int32_t number = -1;
    // A copy out of an archive is written back with the file system it was
    // stored with: the layer converts file systems only of the machine's
    // own partitions, so such a copy has no other file system to become.
    bool fromArchive = true;
};
