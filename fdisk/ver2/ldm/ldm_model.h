// The in-memory model of the dynamic disks of one computer: its disks as
// the database sees them, their disk groups with the records of each
// group's database, and a summary of every volume. Lists keep the order in
// which elements were put at their head: the reverse order of creation.
// The LdmComputer owns every element.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_record.h"
#include "fdisk/ver2/ldm/ldm_regions.h"

namespace Fdisk {

class LdmComputer;
class LdmDiskGroup;

class LdmDisk {
public:
    LdmDisk(LdmComputer* computer, Disk* object);
    // A copy for another computer: every field, no group.
    LdmDisk(const LdmDisk& other, LdmComputer* computer);
    LdmDisk(const LdmDisk&) = delete;
    LdmDisk& operator=(const LdmDisk&) = delete;

    // The id of the partition-manager disk, or this object's own id for a
    // placeholder that has none yet (the placeholder disk then takes it).
    uint32_t DiskId() const { return object ? object->GetId() : id; }
    SimpleDisk* Device() const { return object ? object->GetSimpleDisk() : nullptr; }

    bool Present() const { return type == LdmDiskType::kDynamic || type == LdmDiskType::kStalled; }

    // Free-space queries.
    uint64_t TotalFreeSpace() const { return free_space.Total(); }
    const LdmRegion* BestFreeRegion(uint64_t size) const { return free_space.BestFit(size); }
    const LdmRegion* FreeRegionAt(uint64_t start) const { return free_space.StartingAt(start); }
    const LdmRegion* FirstFreeRegion() const { return free_space.First(); }

    // For a dynamic disk: the partitional area less every sub-disk of the
    // group on this disk.
    void GetLdmFreeSpaces();

    Disk* object = nullptr;
    LdmComputer* computer = nullptr;
    LdmDiskGroup* group = nullptr;
    uint32_t id = 0;

    uint64_t rid = 0;  // RID of its disk record; 0 when none
    uint32_t type = LdmDiskType::kUnknown;
    std::string disk_guid;
    std::string host_guid;
    std::string group_guid;
    std::string group_name;

    bool gpt = false;  // private region from a GPT partition
    uint64_t private_start = 0;
    uint64_t private_size = 0;
    uint64_t public_start = 0;
    uint64_t public_size = 0;

    uint32_t db_state = LdmDbState::kUnchecked;
    uint64_t vmdb_timestamp = 0;
    uint64_t config_start = 0;
    uint64_t config_size = 0;
    uint64_t log_start = 0;
    uint64_t log_size = 0;
    uint64_t privhead_sector = 0;  // where the first copy was read
    uint64_t privhead_copy0 = 0;
    uint64_t privhead_copy1 = 0;
    uint8_t privhead[512] = {};  // the kept copy (the end-of-region one)
    // Why the disk's dynamic-disk metadata could not be used, as the load
    // found it; empty when nothing went wrong.
    std::string damage;

    LdmRegionList partitional;
    LdmRegionList free_space;

    alignas(512) uint8_t sector_buffer[2048] = {};
};

class LdmVolumeInfo {
public:
    LdmVolumeInfo(LdmComputer* computer, LdmDiskGroup* group, LdmRecord* volume);
    // Layout, size and state recomputed from the record.
    void Refresh();

    LdmComputer* computer = nullptr;
    LdmDiskGroup* group = nullptr;
    LdmRecord* volume = nullptr;
    uint32_t number = 0;
    uint64_t rid = 0;
    std::string name;
    uint32_t layout = LdmLayout::kInvalid;
    uint64_t size = 0;
    uint32_t state = LdmVolumeState::kUndetermined;
};

class LdmDiskGroup {
public:
    explicit LdmDiskGroup(LdmComputer* computer);
    LdmDiskGroup(const LdmDiskGroup&) = delete;
    LdmDiskGroup& operator=(const LdmDiskGroup&) = delete;

    // Record lookups.
    LdmRecord* FindRecord(uint64_t rid) const;
    LdmRecord* FindRecordByName(const std::string& name) const;
    LdmRecord* FindVolumeByNumber(uint32_t number) const;
    LdmRecord* FindVolumeByGuid(const uint8_t guid[16]) const;
    // The same through the value parsed from the GUID's text form.
    LdmRecord* FindVolumeByGuidText(const uint8_t guid[16]) const;
    LdmRecord* FindVolumeByPortion(uint32_t portion_id) const;
    LdmRecord* FindDiskRecord(const std::string& guid_text) const;
    // The member disk whose RID is the given one; RID 0 names none.
    LdmDisk* FindMember(uint64_t disk_rid) const;
    // The member disk a disk record stands for, by GUID text.
    LdmDisk* MemberOfDiskRecord(const LdmRecord& disk_record) const;

    uint64_t LargestRid() const;
    uint64_t LargestCommitId() const;
    // Raises the next log commit id by 2 and gives the new value.
    uint64_t NextLogCommitId();
    // A new record's RID: the next RID, which then grows by 1.
    uint64_t TakeRid();
    uint32_t FreeVolumeNumber() const;

    // Naming of new records; each sets both names of the record. Fails
    // (0x100FA4) when no name can be made: a layout without prefix, or a
    // name longer than 31 characters.
    Common::Error NameNewVolume(LdmRecord& volume, uint32_t layout) const;
    Common::Error NameNewPlex(LdmRecord& plex, const LdmRecord& volume) const;
    Common::Error NameNewSubdisk(LdmRecord& subdisk, const LdmRecord& disk_record) const;
    Common::Error NameNewDiskRecord(LdmRecord& disk_record) const;

    bool GuidValue(Guid& out) const;

    void AddMember(LdmDisk* disk);
    LdmRecord* AddRecord(std::unique_ptr<LdmRecord> record);
    // Unlinks the record from its parents (and its children from it), takes
    // it out of the list and gives it to the caller.
    std::unique_ptr<LdmRecord> RemoveRecord(LdmRecord* record);
    void RemoveDisk(LdmDisk* disk);
    void ClearRemovedRecords() { removed.clear(); }
    void DropMarkedRecords();
    // GetLdmFreeSpaces for every member of type 3 or 6.
    void RefreshFreeSpace();

    // Links every plex to the volume it names and every sub-disk to its plex
    // and disk record; records whose parent is absent stay unlinked.
    void LinkRecords();

    // The VMDB copy decoded; fails when none was loaded.
    Common::Error DecodedVmdb(Ldm::Vmdb& out) const;
    // The last VBLK slot that may be read or written: the VMDB's number,
    // bounded by the slots the primary's config area holds.
    uint32_t LastSlot() const;

    // Whether the database may be written back: every record it held was
    // read. A database written from an incomplete record list would lose
    // the records that could not be read.
    bool Writable() const { return primary != nullptr && !incomplete; }
    void MarkIncomplete(const char* why);

    LdmComputer* computer = nullptr;
    std::list<LdmDisk*> disks;
    std::list<LdmVolumeInfo*> volume_infos;
    std::string host_guid;
    std::string group_guid;
    std::string name;
    uint32_t ordinal = 0;
    LdmDisk* primary = nullptr;
    uint64_t timestamp = 0;
    bool vmdb_loaded = false;
    uint8_t vmdb[Ldm::kVmdbBufferSize] = {};
    uint32_t dirty_mark = 0;
    std::list<std::unique_ptr<LdmRecord>> records;
    uint64_t next_log_commit_id = 0;
    uint64_t next_rid = 0;
    std::list<std::unique_ptr<LdmRecord>> removed;
    bool incomplete = false;
    std::string incomplete_reason;
    alignas(512) uint8_t sector_buffer[2048] = {};

    // Set on the source group while a computer is copied.
    LdmDiskGroup* copy = nullptr;
};

class LdmComputer {
public:
    LdmComputer() = default;
    LdmComputer(const LdmComputer&) = delete;
    LdmComputer& operator=(const LdmComputer&) = delete;

    void Clear();

    LdmDisk* NewDisk(Disk* object);
    LdmDiskGroup* NewGroup();

    LdmDiskGroup* GroupOfDisk(const LdmDisk& disk) const;
    LdmDisk* FindDisk(uint32_t disk_id) const;
    LdmDiskGroup* FindGroup(const Guid& guid) const;
    LdmDiskGroup* FindGroupOfPortion(uint32_t portion_id) const;

    // Makes an LdmVolumeInfo for a volume record, registers it and puts it
    // at the head of its group's list.
    LdmVolumeInfo* NewVolumeInfo(LdmDiskGroup* group, LdmRecord* volume);
    LdmVolumeInfo* FindVolumeInfo(const LdmDiskGroup* group, const LdmRecord* volume) const;
    void RemoveVolumeInfo(LdmVolumeInfo* info);

    // A new computer with copies of every disk, group, record and volume
    // summary; its lists run in the reverse order of this one's.
    std::unique_ptr<LdmComputer> DeepCopy() const;

    std::list<std::unique_ptr<LdmDisk>> disks;
    std::list<std::unique_ptr<LdmDiskGroup>> groups;
    std::list<std::unique_ptr<LdmVolumeInfo>> volume_infos;
    uint32_t volume_counter = 0;
    uint32_t group_counter = 0;
    Ldm::PortionMap portions;
};

// Fills copy (new, empty, of the target computer) as a copy of source: the
// target's disks of the same group become its members, the records are
// copied and linked again, and the source remembers the copy.
void CopyDiskGroup(LdmDiskGroup& copy, LdmDiskGroup& source, LdmComputer& target);

}  // namespace Fdisk
