/*
 * Presents a member's data area as a disk by laying a window over the partition's device and
 * taking over the window's sector size, last sector and geometry.
 */
#include "fdisk/ver2/md/md_member_disk.h"

namespace Fdisk::MD {

// The window is built from partition_, not from the moved-from parameter; this relies on
// partition_ being declared before window_.
MemberDataDisk::MemberDataDisk(std::shared_ptr<PSPortion::Location> partition, uint64_t offset,
                               uint64_t length)
    : partition_(std::move(partition)), window_(partition_->GetDisk(), offset, length) {
    SetUp(window_.SectorSize(), window_.LastSector(), window_.GetGeometry());
}

}  // namespace Fdisk::MD
