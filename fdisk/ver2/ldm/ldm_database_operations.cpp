#include "fdisk/ver2/ldm/ldm_database_operations.h"

#include "fdisk/ver2/ldm/ldm_convert.h"
#include "fdisk/ver2/ldm/ldm_import.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"

namespace Fdisk::Ldm {

Common::Error Operations::CreateVolume(LdmDiskGroup& group, uint32_t layout, uint64_t size,
                                       uint32_t mirrors, uint64_t stripe_size,
                                       const SpaceRequests& space, uint32_t partition_type,
                                       uint32_t& portion_id) {
    return Ldm::CreateVolume(group, layout, size, mirrors, stripe_size, space, partition_type,
                             portion_id, 0);
}

Common::Error Operations::DeleteVolume(LdmDiskGroup& group, LdmRecord& volume) {
    return Ldm::DeleteVolume(group, volume, 0);
}

Common::Error Operations::BreakMirror(LdmDiskGroup& g, LdmRecord& v, LdmRecord& plex,
                                      uint32_t& portion_id) {
    return Ldm::BreakMirror(g, v, plex, portion_id, 0);
}
Common::Error Operations::AddMirror(LdmDiskGroup& g, LdmRecord& v, const SpaceRequests& s) {
    return Ldm::AddMirror(g, v, s, 0);
}
Common::Error Operations::RemoveMirror(LdmDiskGroup& g, LdmRecord& v, LdmRecord& plex) {
    return Ldm::RemoveMirror(g, v, plex, 0);
}
Common::Error Operations::ReplaceRaid5Column(LdmDiskGroup& g, LdmRecord& v, uint32_t column,
                                             uint64_t disk_rid) {
    return Ldm::ReplaceRaid5Column(g, v, column, disk_rid, 0);
}
Common::Error Operations::GrowVolume(LdmDiskGroup& g, LdmRecord& v, uint64_t size,
                                     const SpaceRequests& space, bool may_change_type,
                                     bool in_memory_only) {
    // Windows's own handling adds sub-disks rather than extending them.
    return Ldm::GrowVolume(g, v, size, space, may_change_type,
                           in_memory_only ? kNoExtendInPlace : 0);
}
Common::Error Operations::ShrinkVolume(LdmDiskGroup& g, LdmRecord& v, uint64_t size) {
    return Ldm::ShrinkVolume(g, v, size, 0);
}
Common::Error Operations::ReactivateVolume(LdmDiskGroup& g, LdmRecord& v) {
    return Ldm::ReactivateVolume(g, v);
}
Common::Error Operations::ConvertDiskToDynamic(LdmDiskGroup& g, LdmDisk& d) {
    return Ldm::InitializeLdmDisk(g, d, true, table_);
}
Common::Error Operations::ImportForeignDisks(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                             const std::vector<LdmDisk*>& disks) {
    return Ldm::ImportForeignDisks(target, foreign, disks);
}
Common::Error Operations::ConvertDiskToBasic(LdmDiskGroup& g, LdmDisk& d) {
    return Ldm::ConvertDiskToBasic(g, d, table_);
}
Common::Error Operations::RemoveDiskFromVolumes(LdmDiskGroup& g, LdmDisk& disk) {
    return Ldm::RemoveDiskFromVolumes(g, disk);
}
Common::Error Operations::FlushGroup(LdmDiskGroup& g) {
    return FlushDiskGroup(g);
}

}  // namespace Fdisk::Ldm
