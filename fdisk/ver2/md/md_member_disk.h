// The data area of one array member: the sectors of its partition from the
// superblock's data offset on, so that the array's layout never reaches the
// member's metadata. It keeps a copy of the partition's location alive,
// whose device it reads and writes through.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk::MD {

class MemberDataDisk final : public SimpleDisk {
public:
    // The area must lie inside the partition (the superblock check has made
    // sure of it).
    MemberDataDisk(std::shared_ptr<PSPortion::Location> partition, uint64_t offset,
                   uint64_t length);

    Common::Error IoOp(int op, uint64_t sector, void* buffer, uint64_t count) override {
        return window_.IoOp(op, sector, buffer, count);
    }
    uint64_t Offset() const { return window_.Start(); }

private:
    std::shared_ptr<PSPortion::Location> partition_;
    ContiguousDisk window_;
};

}  // namespace Fdisk::MD
