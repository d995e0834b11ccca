/*
 * Gives a sector device an id and fills the disk properties from its sector size, geometry and
 * last sector, replacing the defaults of the base.
 */
#include "fdisk/ver2/device_disk.h"

#include "fdisk/ver2/keys.h"

namespace Fdisk {

DeviceDisk::DeviceDisk(uint32_t id, std::unique_ptr<SimpleDisk> device)
    : device_(std::move(device)) {
    SetId(id);
    const Geometry& g = device_->GetGeometry();
    Properties().Set(Keys::SectorSize, device_->SectorSize());
    AdvancedLocus locus;
    locus.Set(g.sectors_per_track, g.max_head, device_->LastSector());
    Properties().Set(Keys::AdvancedLocusKey, locus);
}

}  // namespace Fdisk
