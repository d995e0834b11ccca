// What the dynamic-disk code needs of a partition-manager disk and of the
// layer of portions beneath it. The driver fills these from its disks and
// from the portion map of the layer it works on.
#pragma once

#include <cstdint>
#include <map>

#include "processor/error.h"
#include "processor/object.h"
#include "storage/simple_disk.h"

namespace Fdisk::Ldm {

// A disk as the database code reads and writes it.
class DiskAccess {
public:
    virtual ~DiskAccess() = default;
    virtual uint32_t Id() const = 0;
    // The sector device; none when the disk cannot be read at all.
    virtual SimpleDisk* Device() = 0;
    virtual Common::Error Lock() = 0;
    virtual Common::Error Unlock() = 0;
};

// Disk id -> disk, in id order.
using DiskMap = std::map<uint32_t, DiskAccess*>;

// The kind of location of a portion of the layer beneath.
enum class LocationKind { kNone, kMbr, kGpt, kLdm, kSf, kRaw, kApple, kMd };

// One portion of the layer beneath, as the detection and the partitional
// area read it.
struct LowerPortion {
    uint32_t disk_id = 0;
    LocationKind kind = LocationKind::kNone;
    bool empty = false;    // free space
    uint8_t mbr_type = 0;  // MBR partition type
    Processor::Guid gpt_type;  // GPT type GUID, stored as GPT stores it
    uint64_t start = 0;
    uint64_t size = 0;
};

// Portion id -> portion.
using PortionMap = std::map<uint32_t, LowerPortion>;

}  // namespace Fdisk::Ldm
