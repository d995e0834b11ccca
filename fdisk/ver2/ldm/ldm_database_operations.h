// The database operations the driver runs by default: those of the group's
// records, the flush that writes them, turning disks dynamic and back over
// the partition tables of the deploy or remove in progress, and importing
// foreign disks.
#pragma once

#include "fdisk/ver2/ldm/ldm_requests.h"

namespace Fdisk::Ldm {

class Operations final : public DatabaseOperations {
public:
    Common::Error CreateVolume(LdmDiskGroup& group, uint32_t layout, uint64_t size,
                               uint32_t mirrors, uint64_t stripe_size, const SpaceRequests& space,
                               uint32_t partition_type, uint32_t& portion_id) override;
    Common::Error BreakMirror(LdmDiskGroup& group, LdmRecord& volume, LdmRecord& plex,
                              uint32_t& portion_id) override;
    Common::Error DeleteVolume(LdmDiskGroup& group, LdmRecord& volume) override;
    Common::Error AddMirror(LdmDiskGroup& group, LdmRecord& volume,
                            const SpaceRequests& space) override;
    Common::Error RemoveMirror(LdmDiskGroup& group, LdmRecord& volume, LdmRecord& plex) override;
    Common::Error ReplaceRaid5Column(LdmDiskGroup& group, LdmRecord& volume, uint32_t column,
                                     uint64_t disk_rid) override;
    Common::Error GrowVolume(LdmDiskGroup& group, LdmRecord& volume, uint64_t size,
                             const SpaceRequests& space, bool may_change_type,
                             bool in_memory_only) override;
    Common::Error ShrinkVolume(LdmDiskGroup& group, LdmRecord& volume, uint64_t size) override;
    Common::Error ReactivateVolume(LdmDiskGroup& group, LdmRecord& volume) override;
    Common::Error ConvertDiskToDynamic(LdmDiskGroup&, LdmDisk&) override;
    Common::Error ImportForeignDisks(LdmDiskGroup&, LdmDiskGroup&,
                                     const std::vector<LdmDisk*>&) override;
    Common::Error ConvertDiskToBasic(LdmDiskGroup&, LdmDisk&) override;
    Common::Error RemoveDiskFromVolumes(LdmDiskGroup& group, LdmDisk& disk) override;
    Common::Error FlushGroup(LdmDiskGroup&) override;
    void SetTableContext(TableContext* table) override { table_ = table; }

private:
    TableContext* table_ = nullptr;
};

}  // namespace Fdisk::Ldm
