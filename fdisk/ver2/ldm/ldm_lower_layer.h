// What the dynamic-disk code is given by the driver: the partition-manager
// disks to look at, and the portions of the layer beneath them.
#pragma once

#include <cstdint>
#include <map>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/guid.h"

namespace Fdisk::Ldm {

// Disk id -> disk, in id order.
using DiskMap = std::map<uint32_t, Disk*>;

// The kind of location of a portion of the layer beneath.
enum class LocationKind { kNone, kMbr, kGpt, kLdm, kSf, kRaw, kApple, kMd };

// One portion of the layer beneath, as the detection and the partitional
// area read it; the driver fills one per portion from the portion's
// location.
struct LowerPortion {
    uint32_t disk_id = 0;
    LocationKind kind = LocationKind::kNone;
    bool empty = false;    // free space
    uint8_t mbr_type = 0;  // MBR partition type
    Guid gpt_type;         // GPT type GUID
    uint64_t start = 0;
    uint64_t size = 0;
};

// Portion id -> portion.
using PortionMap = std::map<uint32_t, LowerPortion>;

}  // namespace Fdisk::Ldm
