/*
 * Shifts sector requests by the view's start and hands them to the parent device after a range
 * check.
 */
#include "fdisk/ver2/contiguous_portion_disk.h"

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/profile.h"

namespace Fdisk {

ContiguousDisk::ContiguousDisk(SimpleDisk* parent, uint64_t start, uint64_t length)
    : parent_(parent), start_(start), length_(length) {
    SetSectorSize(parent->SectorSize());
    last_sector_ = length ? length - 1 : 0;
    geometry_ = parent->GetGeometry();
}

Common::Error ContiguousDisk::IoOp(int op, uint64_t sector, void* buffer, uint64_t count) {
    FDISK_PROFILE("IoOp");
    FDISK_PROFILE_VALUE("IoOp", count);
    // The subtraction runs only when sector is within length_, so it cannot wrap as a sum could:
    // with length 100, sector 90 takes count 10 but not 11.
    if (sector > length_ || count > length_ - sector)
        return Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    return parent_->IoOp(op, start_ + sector, buffer, count);
}

}  // namespace Fdisk
