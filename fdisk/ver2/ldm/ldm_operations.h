// The operations on a disk group's in-memory database that create and
// delete volumes, and what they share: the check of space requests, the
// reactivation of stalled disks, the transaction that makes an operation
// all or nothing, and the placing of sub-disks in free space. Nothing here
// writes to a disk; the driver flushes a changed database afterwards.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/ldm/ldm_requests.h"
#include "processor/error.h"

namespace Fdisk::Ldm {

// Bits of an operation's options word.
constexpr uint32_t kReactivateStalled = 0x04;  // reactivate stalled disks first
constexpr uint32_t kNoExtendInPlace = 0x01;    // growth: add sub-disks, extend none

// Every request names a disk of the group that may take space: dynamic,
// foreign or stalled. The first failing entry decides.
Common::Error ValidateSpaceRequests(const LdmDiskGroup& group, const SpaceRequests& requests);

// A stalled disk becomes dynamic again; the redundant volumes on it are
// marked so that their copies on it are not trusted until resynchronised.
void ReactivateStalledDisk(LdmDiskGroup& group, LdmDisk& disk);
Common::Error ReactivateVolumeDisks(LdmDiskGroup& group, const LdmRecord& volume);
Common::Error ReactivateRequestDisks(LdmDiskGroup& group, const SpaceRequests& requests);

// All or nothing: the group's records as they were at construction come
// back unless Commit is called. Inside it, the records made or changed
// carry their changed mark. RIDs and commit ids taken meanwhile are
// not given back.
class Transaction {
public:
    explicit Transaction(LdmDiskGroup& group);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    // Clears the marks of the records changed inside the transaction.
    void Commit();
    // Puts the record list back as it was. A record that is still in the
    // group gets its saved fields back in place, so every pointer a caller
    // holds to it stays valid; a record made inside the transaction is
    // freed, one removed inside it comes back as a new object.
    void Rollback();

private:
    // A record as it was at the start, and the record object itself.
    struct Saved {
        const LdmRecord* original;
        std::unique_ptr<LdmRecord> copy;
    };
    LdmDiskGroup& group_;
    std::vector<Saved> saved_;
    bool committed_ = false;
};

// Places amount sectors of plex on the disk from the given volume (or
// column) offset, best-fit region by region, each piece a new sub-disk of
// the disk's record. 0x100FB0 when the free space runs out, 0x101B5C when
// the disk has no record; the caller's transaction undoes what was placed.
Common::Error AllocateSubdisks(LdmDiskGroup& group, LdmRecord& plex, LdmDisk& disk, uint64_t amount,
                               uint64_t offset, uint32_t column);

// A new volume of the kind (layout code) over the requested disks; gives
// its portion id. Redundant copies that hold no data yet are recorded as
// needing resynchronisation.
Common::Error CreateVolume(LdmDiskGroup& group, uint32_t kind, uint64_t size, uint32_t mirrors,
                           uint64_t stripe_size, const SpaceRequests& requests,
                           uint32_t partition_type, uint32_t& portion_id, uint32_t options);

// New records of the group, with new RIDs and commit ids, at the head of
// its list: a volume of the kind (named as name_kind is), "ACTIVE", with a
// new number and GUID; a plex of the volume, linked under it. None, with
// the error, when no name can be made.
LdmRecord* NewVolume(LdmDiskGroup& group, uint32_t kind, uint32_t name_kind, uint64_t size,
                     uint32_t partition_type, Common::Error& error);
LdmRecord* NewPlex(LdmDiskGroup& group, LdmRecord& volume, uint8_t layout, uint64_t stripe_size,
                   uint32_t columns, Common::Error& error);
// Removes a sub-disk, or a plex with its sub-disks, and gives the space
// back to the disks.
void RemoveSubdisk(LdmDiskGroup& group, LdmRecord& subdisk);
void RemovePlex(LdmDiskGroup& group, LdmRecord& plex);

// Removes the volume with its plexes and sub-disks and its summary. Fails
// only when the asked-for reactivation fails, leaving the volume.
Common::Error DeleteVolume(LdmDiskGroup& group, LdmRecord& volume, uint32_t options);

// Whether a plex can serve: unusable when a sub-disk lies on a disk the
// group lacks, or on a missing or corrupted one; healthy when usable, in
// sync, on dynamic or foreign disks only and not half imported.
bool PlexUnusable(const LdmDiskGroup& group, const LdmRecord& plex);
bool PlexNeedsReactivation(const LdmDiskGroup& group, const LdmRecord& plex);
bool PlexHealthy(const LdmDiskGroup& group, const LdmRecord& plex);

// A new plex over the requested space, recorded as waiting for
// resynchronisation: nothing copies the volume's data into it.
Common::Error AddMirror(LdmDiskGroup& group, LdmRecord& volume, const SpaceRequests& requests,
                        uint32_t options);
// The plex becomes a volume of its own; it must be healthy.
Common::Error BreakMirror(LdmDiskGroup& group, LdmRecord& volume, LdmRecord& plex,
                          uint32_t& portion_id, uint32_t options);
// Removes a plex with its sub-disks; the only healthy plex of a volume is
// refused, since its data would go with it.
Common::Error RemoveMirror(LdmDiskGroup& group, LdmRecord& volume, LdmRecord& plex,
                           uint32_t options);
// A parity volume's column moves to new space on the disk, recorded as
// waiting for its rebuild. Refused for volumes without parity, whose column
// would simply be lost.
Common::Error ReplaceRaid5Column(LdmDiskGroup& group, LdmRecord& volume, uint32_t column,
                                 uint64_t disk_rid, uint32_t options);
// Brings a volume's stalled disks and states back to "ACTIVE". Copies that
// wait for resynchronisation or rebuild keep that mark: nothing here copies
// data into them.
Common::Error ReactivateVolume(LdmDiskGroup& group, LdmRecord& volume);

// Grows the volume to size over the requested space, extending the last
// sub-disk of a column in place where the space right after it is free
// (unless options forbid it) and placing new sub-disks for the rest. All or
// nothing.
Common::Error GrowVolume(LdmDiskGroup& group, LdmRecord& volume, uint64_t size,
                         const SpaceRequests& requests, bool may_change_kind, uint32_t options);
// Cuts every plex (every column of a striped plex) at what the new size
// needs and gives the rest back.
Common::Error ShrinkVolume(LdmDiskGroup& group, LdmRecord& volume, uint64_t size, uint32_t options);
// Takes the disk out of every volume of the group: a parity volume loses
// its column there, a mirror its plexes there; a volume left without data
// is deleted.
Common::Error RemoveDiskFromVolumes(LdmDiskGroup& group, LdmDisk& disk);

}  // namespace Fdisk::Ldm
