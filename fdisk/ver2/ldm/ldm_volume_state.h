// The read-side queries of a volume that loading and volume I/O use: its
// extents (one entry per sub-disk) and its state.
#pragma once

#include <cstdint>
#include <vector>

#include "fdisk/ver2/ldm/ldm_model.h"
#include "processor/error.h"

namespace Fdisk {

struct LdmLayoutEntry {
    LdmDisk* disk = nullptr;
    uint64_t start = 0;  // absolute for a present disk, else the sub-disk's own start
    uint64_t size = 0;
    uint64_t volume_offset = 0;
    uint32_t plex_index = 0;
    uint32_t column = 0;
    uint32_t needs_resync = 0;  // plex flag 0x02 or sub-disk flag 0x08 (rebuild), as 0 or 1
    bool present = false;       // the disk is dynamic or stalled
    uint32_t disk_state = 0;    // 3 or 6 when present, else 5
};

// With count 0 on input, sets count to the number of sub-disks of all
// plexes and succeeds. A smaller non-zero count is set to that number and
// fails with 0x100FA3. Otherwise fills one entry per sub-disk, plex by plex
// in child order. A sub-disk on a disk the group does not have fails with
// 6; one that does not lie inside its present disk's public region fails
// with 0x100FA0.
Common::Error GetVolumeLayout(const LdmDiskGroup& group, const LdmRecord& volume,
                              LdmLayoutEntry* entries, uint32_t& count);
Common::Error GetVolumeLayout(const LdmDiskGroup& group, const LdmRecord& volume,
                              std::vector<LdmLayoutEntry>& entries);

// 0 undetermined, 1 healthy, 2 failed redundancy, 3 failed.
uint32_t GetVolumeState(const LdmDiskGroup& group, const LdmRecord& volume);

}  // namespace Fdisk
