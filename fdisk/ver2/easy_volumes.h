// Which volumes of the partition manager the disk model shows as easy
// volumes of its own: GPT partitions other than the Microsoft reserved one,
// and dynamic volumes that are healthy or have lost only their redundancy.
#pragma once

#include <memory>
#include <vector>

#include "fdisk/ver2/disk.h"
#include "storage/pm_bridge.h"

namespace Fdisk::Old {

// The description of one easy volume, with what keeps its I/O open.
struct EasyVolume {
    easy_volume_info info;
    // For a volume of several extents: the source its handler opens.
    std::shared_ptr<dynamic_volume_source> source;
};

// The easy volume of the volume, or none. The volume's portion is looked up
// in the head layer; a failed lookup is thrown.
bool FillEasyVolume(Fdisk::Volume& volume, EasyVolume* out);

}  // namespace Fdisk::Old
