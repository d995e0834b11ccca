// What the partition pages of the hidden-zone wizards show and offer: the
// estimate of the room a new or grown zone can have, and which partitions
// may give or take room at all. The estimate is only a guide: the real
// bounds come from the size operation's bounds probe.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/diskadm/da_objects.h"

// One region of the disk, as the estimate counts it.
struct ZoneSpaceRegion {
    bool free_region = false;  // unallocated space
    uint32_t type = 0;         // partition type byte
    bool checked = false;      // a partition chosen to give room
    double size = 0;           // bytes
    double free = 0;           // bytes free in the partition's file system
};

// The bytes available for the zone: every free region and every partition
// of type 0xBC whole, and of every other checked partition what remains
// when it keeps its used data and a tenth more; unchecked partitions give
// nothing.
double EstimateZoneSpace(const std::vector<ZoneSpaceRegion>& regions);

// Whether a partition can give or take room: not the service partition,
// not without a file system or with swap, not with a damaged file system,
// and only a file system the layer can resize (one compatible with itself).
bool CanTakePartInZoneResize(DaProcessor::Partition& partition);
