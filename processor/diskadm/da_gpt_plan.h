// The GUID partition tables of the disks a plan makes partitions on. A disk
// whose partition table is a protective MBR keeps its partitions in the GPT
// behind it: its free space is the table's, and a partition planned there
// is an entry of the table (its type from the file system, a new unique
// GUID), aligned to 1 MiB. Each disk's table is read once per plan: a
// replay or a commit starts over from the disks. A table damaged on the
// disk (a copy with a bad CRC, two copies that differ, entries that
// overlap) is refused, so nothing is ever written to its disk. Only the
// commit writes, both arrays and both headers with their CRCs; sector 0,
// the protective MBR, stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "processor/diskadm/da_placement.h"

class holder;
class stddisk;

namespace DaProcessor::GptPlan {

// Whether the disk's own table is a protective MBR.
bool IsGptDisk(stddisk* d);

// The planned table of a GPT disk, read from it at the first use in this
// plan. Null, with the last-error word set, when the table cannot be used.
Fdisk::Gpt::GptPartitions* Table(stddisk* d);

// The table's free regions: primary partitions only.
std::vector<Placement::FreeRegion> FreeRegions(const Fdisk::Gpt::GptPartitions& t);

// 1 MiB in sectors of the disk, for starts and ends alike.
Placement::Geometry Alignment(const stddisk* d);

// Whether the table takes a partition there, without changing it. False
// with the last-error word set.
bool Accepts(stddisk* d, uint64_t begin, uint64_t size);

// What the copy of a GPT disk's partition takes over from its entry: the
// type GUID, the name and the attribute bits. The unique GUID is the
// copy's own.
struct EntryLook {
    Fdisk::Guid type;
    std::u16string name;
    uint64_t attributes = 0;
};

// The look of the entry that the volume with that identifier shows on the
// GPT disk of that layer identifier; false for every other holder (a
// partition of an MBR disk, a dynamic volume, a volume of another disk
// that happens to carry the identifier) and when the entry's table cannot
// be used.
bool LookOfVolume(uint32_t volume_id, uint32_t disk_id, EntryLook& out);

// Enters the planned partition with the GPT type of the one-byte type, or
// with the look of the entry it copies when one is given; in real mode the
// table is written. The partition is shown among the
// computer's easy volumes at once, as the partition manager shows it after
// the commit, so that the plan's later steps find it (*shown: that holder,
// null on a computer that shows no easy volumes). False with the last-error
// word set, and then the table is as before.
bool Add(stddisk* d, uint64_t begin, uint64_t size, uint8_t table_type, holder** shown,
         const EntryLook* look = nullptr);

// The GPT disk an easy volume of one location lies on; null for another
// volume (a dynamic one, one on an MBR disk).
stddisk* DiskOf(const holder* volume);

// Takes the volume's entry out of the table (found by its place and unique
// GUID); in real mode the table is written. The shown holder goes as well.
// False with the last-error word set, and then nothing changed.
bool Remove(stddisk* d, holder* volume);

// The table's free regions with the entry at begin counted free: the room
// a change of that partition may take.
std::vector<Placement::FreeRegion> FreeRegionsAround(const Fdisk::Gpt::GptPartitions& t,
                                                     uint64_t begin, uint64_t size);

// Gives the volume's entry (found by its place and unique GUID) the new
// start and size, keeping its type, GUID and name; in real mode the table
// is written. With check only, whether the table takes it, nothing
// changed. The shown holder follows the entry. False with the last-error
// word set, and then nothing changed.
bool Move(stddisk* d, holder* volume, uint64_t begin, uint64_t size, bool check);

// By the layer's disk identifier ("cur_disk"), for the wizards that plan
// a disk's partitions through the parameters: whether the disk is a GPT
// disk; the free regions of its planned table; the identifiers of the
// volumes that show its entries, in start order. A table that cannot be
// used has no free regions and no volumes (the last-error word set).
bool IsGptDiskId(uint32_t disk_id);
std::vector<Placement::FreeRegion> FreeRegionsOfDisk(uint32_t disk_id);
std::vector<uint32_t> VolumesOfDisk(uint32_t disk_id);

// Forgets every planned table.
void Reset();

}  // namespace DaProcessor::GptPlan
