// The driver's values that say which image partition each partition of a
// restored disk is: "Volume%u" for the partitions of the boot volume's
// disk, one value each in disk order, and "Disk%u" for each further disk, a
// table of one 32-bit little-endian word per partition. A value holds the
// partition's archive index, or 0 when the selection leaves it out or its
// boot area was not restored: the driver must never fetch an image
// partition onto a disk place whose entry was not made.
#pragma once

#include <cstdint>
#include <vector>

#include "recovery/flitback/service_enumerator.h"

namespace Flitback {

// A partition of an image disk, as the image lists it.
struct VolumeEntry {
    uint32_t archive_index = 0;  // 0: left out by the selection
    uint32_t holder = 0;         // its disk-administration identifier
};

// The entries with the selection applied: an entry whose index the
// selection does not hold keeps its holder and gets index 0. An empty
// selection keeps every entry.
std::vector<VolumeEntry> ApplySelection(std::vector<VolumeEntry> entries,
                                        const std::vector<int32_t>& selection);

// "Volume0", "Volume1", ... in list order (TULong). restored[i] tells
// whether entry i's boot area was restored; a missing flag counts as not.
std::vector<ServiceParameter> VolumeParameters(const std::vector<VolumeEntry>& entries,
                                               const std::vector<bool>& restored);

// "Disk<k>" with the table as its bytes (TBinary).
ServiceParameter DiskParameter(uint32_t k, const std::vector<uint32_t>& table);

}  // namespace Flitback
