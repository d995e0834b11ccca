// What the MD code needs to know of a partition's location: where it lies
// and whether its scheme marks it as an MD member (MBR type 0xFD, the GPT
// Linux-RAID type). Other location kinds are no partitions here.
#pragma once

#include <cstdint>

#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/location.h"

namespace Fdisk::MD {

constexpr uint32_t kMbrRaidType = 0xFD;
// A19D880F-05FC-4D3B-A006-743F0F84911E as GPT stores it.
constexpr Guid kGptRaidType{{0x0F, 0x88, 0x9D, 0xA1, 0xFC, 0x05, 0x3B, 0x4D, 0xA0, 0x06, 0x74, 0x3F,
                             0x0F, 0x84, 0x91, 0x1E}};

class PartitionExtentVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& location) override;
    void Visit(GptLocation& location) override;

    bool found = false;      // an MBR or GPT partition
    bool mbr = false;        // an MBR one
    bool raid_type = false;  // marked as an MD member
    uint32_t disk_id = 0;
    uint64_t start = 0;
    uint64_t size = 0;
};

}  // namespace Fdisk::MD
