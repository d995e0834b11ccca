// The request vocabulary of the dynamic-disk driver: the volume kinds a
// caller asks for, the space requests naming where a volume's extents go,
// and the database operations that requests end in.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/named_vars.h"
#include "processor/error.h"

namespace Fdisk {

// A volume kind: the layout codes of the model.
enum LdmVolType : uint32_t {
    LdmVolInvalid = 0,
    LdmVolSimpleRestricted = 1,
    LdmVolSimple = 2,
    LdmVolSpanned = 3,
    LdmVolStriped = 4,
    LdmVolMirrored = 5,
    LdmVolRaid5 = 6,
    LdmVolStripeSetWithParity = 7,
    LdmVolRaid01 = 8,
};

// Space on one disk of the computer for a new or grown volume; the plex
// index says which mirror plex it is for.
struct LdmOpRequest {
    uint32_t disk_id = 0;
    uint64_t space = 0;
    uint32_t plex_index = 0;
};
using LdmOpRequestList = std::deque<LdmOpRequest>;

namespace Keys {
inline constexpr NamedVars::Key<LdmVolType> VolumeType{"VolumeType"};
inline constexpr NamedVars::Key<LdmOpRequestList> OpRequest{"OpRequest"};
}  // namespace Keys

namespace Ldm {

class TableContext;

// A space request as the database operations take it: the disk by the RID
// of its disk record in the group.
struct SpaceRequest {
    uint64_t disk_rid = 0;
    uint64_t space = 0;
    uint32_t plex_index = 0;
};
using SpaceRequests = std::vector<SpaceRequest>;

// The operations on a group's in-memory database that the driver's
// requests end in, and the flush that writes a group's database to its
// disks. Each either succeeds or fails leaving the group as it was.
class DatabaseOperations {
public:
    virtual ~DatabaseOperations() = default;

    virtual Common::Error CreateVolume(LdmDiskGroup& group, uint32_t layout, uint64_t size,
                                       uint32_t mirrors, uint64_t stripe_size,
                                       const SpaceRequests& space, uint32_t partition_type,
                                       uint32_t& portion_id) = 0;
    virtual Common::Error BreakMirror(LdmDiskGroup& group, LdmRecord& volume, LdmRecord& plex,
                                      uint32_t& portion_id) = 0;
    virtual Common::Error DeleteVolume(LdmDiskGroup& group, LdmRecord& volume) = 0;
    virtual Common::Error AddMirror(LdmDiskGroup& group, LdmRecord& volume,
                                    const SpaceRequests& space) = 0;
    virtual Common::Error RemoveMirror(LdmDiskGroup& group, LdmRecord& volume, LdmRecord& plex) = 0;
    virtual Common::Error ReplaceRaid5Column(LdmDiskGroup& group, LdmRecord& volume,
                                             uint32_t column, uint64_t disk_rid) = 0;
    // in_memory_only: a change that is not to be written (Windows's own
    // database handling without a real operation).
    virtual Common::Error GrowVolume(LdmDiskGroup& group, LdmRecord& volume, uint64_t size,
                                     const SpaceRequests& space, bool may_change_type,
                                     bool in_memory_only) = 0;
    virtual Common::Error ShrinkVolume(LdmDiskGroup& group, LdmRecord& volume, uint64_t size) = 0;
    virtual Common::Error ReactivateVolume(LdmDiskGroup& group, LdmRecord& volume) = 0;

    virtual Common::Error ConvertDiskToDynamic(LdmDiskGroup& group, LdmDisk& disk) = 0;
    virtual Common::Error ImportForeignDisks(LdmDiskGroup& target, LdmDiskGroup& source,
                                             const std::vector<LdmDisk*>& disks) = 0;
    virtual Common::Error ConvertDiskToBasic(LdmDiskGroup& group, LdmDisk& disk) = 0;
    // Takes the disk out of every volume of the group with a sub-disk on it.
    virtual Common::Error RemoveDiskFromVolumes(LdmDiskGroup& group, LdmDisk& disk) = 0;

    // Writes the group's database to its primary disk and replicates it to
    // the other members; fails when any of it was not written.
    virtual Common::Error FlushGroup(LdmDiskGroup& group) = 0;

    // The partition tables that converting a disk changes, for the
    // duration of one deploy or remove; none outside them.
    virtual void SetTableContext(TableContext*) {}
};

}  // namespace Ldm

}  // namespace Fdisk
