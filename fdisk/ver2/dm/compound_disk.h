// The sector device of a multi-disk volume: every request goes to the
// volume I/O of its device mapper.
#pragma once

#include <cstdint>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/refs.h"
#include "storage/simple_disk.h"

namespace Fdisk {

// The count comes first: the object is freed through it.
class CompoundDisk final : public RefObject, public SimpleDisk {
public:
    // Takes a shared reference to the device mapper; sector size, last
    // sector and geometry are as given (the cylinder count is not
    // recomputed).
    CompoundDisk(SharedPtr<DM::DeviceMapper> mapper, uint64_t last_sector, uint32_t sector_size,
                 const Geometry& geometry);

    // Past the last sector is BeyondDevice; a count of 0 is success without
    // I/O; otherwise the volume I/O's result.
    Common::Error IoOp(int op, uint64_t sector, void* buffer, uint64_t count) override;

    DM::DeviceMapper& Mapper() const { return *mapper_; }

private:
    SharedPtr<DM::DeviceMapper> mapper_;
};

}  // namespace Fdisk
