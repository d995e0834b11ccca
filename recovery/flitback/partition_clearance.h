// Which local partitions give way to a partition restored from the image.
//
// A local partition whose range contains the image partition's whole range
// is deleted before the image partition's entry is made (an extended
// partition around a logical one included). The partition holding the
// archive being read and the protected partitions (the Lockzone, the
// service partition) never give way: when one of them overlaps the image
// partition, or lies inside a partition that would be deleted, nothing is
// deleted and the image partition is not restored. A range whose end does
// not fit in 64 bits is refused the same way.
#pragma once

#include <cstdint>
#include <vector>

namespace Flitback {

// One holder of the destination disk.
struct LocalHolder {
    uint32_t id = 0;  // the disk-administration identifier
    uint64_t first = 0;
    uint64_t sectors = 0;
    bool is_partition = true;  // free regions are never deleted
    bool kept = false;         // the archive holder or a protected partition
};

struct Clearance {
    bool blocked = false;
    uint32_t blocker = 0;          // the kept holder in the way (0 for a bad range)
    std::vector<uint32_t> remove;  // in the order of the holders given
};

Clearance ClearForPartition(const std::vector<LocalHolder>& holders, uint64_t first,
                            uint64_t sectors);

}  // namespace Flitback
