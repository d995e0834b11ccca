/*
 * Checks a request against the device's sector count, then hands it unchanged to the volume I/O of
 * the device mapper.
 */
#include "fdisk/ver2/dm/compound_disk.h"

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/profile.h"

namespace Fdisk {

CompoundDisk::CompoundDisk(SharedPtr<DM::DeviceMapper> mapper, uint64_t last_sector,
                           uint32_t sector_size, const Geometry& geometry)
    : mapper_(std::move(mapper)) {
    sector_size_ = sector_size;
    last_sector_ = last_sector;
    geometry_ = geometry;
}

Common::Error CompoundDisk::IoOp(int op, uint64_t sector, void* buffer, uint64_t count) {
    FDISK_PROFILE("IoOp");
    if (count == 0) return Common::Error();
    const uint64_t size = SectorCount();
    // The subtraction cannot wrap once sector <= size: with size 100 and sector 90, a count of 11
    // exceeds 10 and is refused.
    if (sector > size || count > size - sector) return Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    return mapper_->GetPlextor().GetIO()->IoOp(op, sector, buffer, count);
}

}  // namespace Fdisk
