// The size of an MD array from its geometry, the same for arrays the kernel
// runs and arrays found through their superblocks.
#pragma once

#include <cstdint>

namespace Fdisk::MD {

// Sectors of the array whose members each give member_sectors sectors of
// data; 0 for a level whose size does not follow from these numbers
// (linear, multipath) and for a geometry that cannot be: too few members,
// a striped level without a chunk, a size beyond 64 bits. Striped levels
// use whole chunks of each member only, as the kernel lays them out.
uint64_t ArraySectors(int32_t level, uint64_t member_sectors, uint32_t raid_disks,
                      uint64_t chunk_sectors, uint32_t layout);

}  // namespace Fdisk::MD
