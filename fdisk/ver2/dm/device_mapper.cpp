/*
 * Builds a volume in steps: the plextor, then its plexes, then extents addressed by plex id.
 */
#include "fdisk/ver2/dm/device_mapper.h"

#include "fdisk/ver2/keys.h"

namespace Fdisk::DM {

DeviceMapper::DeviceMapper(const NamedVars::VarContainer& vars, const DiskMap& disks)
    : plextor_(vars), disks_(disks) {}

void DeviceMapper::Create(const NamedVars::VarContainer& vars, const DiskMap& disks,
                          SharedPtr<DeviceMapper>& out) {
    out = SharedPtr<DeviceMapper>(new DeviceMapper(vars, disks));
}

uint32_t DeviceMapper::AddPlex(DeviceMapper& dm, const NamedVars::VarContainer& vars) {
    if (vars.GetOr(Keys::Composite, false)) return 0;
    // The plex keeps a pointer to this object's own copy of the disk map, not to the creator's.
    return dm.plextor_.AddPlex(vars, &dm.disks_);
}

int DeviceMapper::AddSubDisk(DeviceMapper& dm, uint32_t plex_id, uint32_t column, uint64_t start,
                             uint64_t length, uint32_t disk_id, bool present) {
    BuildSubDisk build(column, start, length, disk_id, &dm.observers_, present);
    // A visitor carries the extent because the Plex base class has no method to add one.
    dm.plextor_.GetPlex(plex_id).Accept(build);
    return 0;
}

}  // namespace Fdisk::DM
