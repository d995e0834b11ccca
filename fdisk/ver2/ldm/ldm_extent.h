// One sub-disk extent of a dynamic volume as its location carries it: the
// driver fills them from the volume's layout, the volume I/O builds its
// plexes from them.
#pragma once

#include <cstdint>
#include <map>

namespace Fdisk {

struct LdmVolumeExtent {
    uint32_t disk_id = 0;  // the disk, or its missing-disk placeholder
    uint64_t start = 0;    // sector on that disk
    uint64_t size = 0;
    uint64_t offset = 0;  // where the extent lies in its column
    uint32_t plex_index = 0;
    uint32_t column = 0;
    uint32_t plex_flag = 0;   // 1: the plex's data is not to be trusted
    uint32_t disk_state = 0;  // 3 dynamic, 5 missing, 6 stalled

    friend bool operator==(const LdmVolumeExtent&, const LdmVolumeExtent&) = default;
};

// Extent ordinal (from 0, in the order the layout gave them) to extent.
using LdmExtentMap = std::map<uint32_t, LdmVolumeExtent>;

}  // namespace Fdisk
