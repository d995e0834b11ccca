// The file-system side of a holder as the administration layer keeps it:
// the description of a region's file system (filled by the file-system
// processor of the region) and the planned state hung on a partition
// holder through the disk model's fs_record slot. The registry slot of the
// file-system processors is declared here and filled from above.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "processor/diskadm/da_ext_shown.h"
#include "processor/error.h"
#include "resizer/backup/volume_info.h"
#include "storage/holder.h"

namespace DaProcessor {

// The file-system description of a region: the image engine's volume
// record (its fields, names and widths: the file-system processors fill it,
// the image stores it) with what the administration layer adds. The layer
// lies above the image engine, so the record is built on it, not copied.
//
// How the layer's values map onto the volume record: the file-system code
// is `type`, first sector and size `firstSector` and `partitionSectors`, the
// serial the first words of `volumeId`, the options word the feature mask
// (`layoutWords[kLayoutFeatures]`, bit 0 FAT12), the number of FATs
// `layoutWords[kLayoutC]`, the free inodes `freeObjects`, the journal
// `journalBlocks`, the safe shrink size `shrinkLimit`, the useful size (the
// bytes of file data, 315 and 314 its low and high words) `dataBytes`, and
// the six object counters `objectCounts` (hard links, symbolic links, block
// devices, character devices, sockets, pipes). Reserved sectors, FAT length, root
// entries and i-node values are read from the processors' words by
// FsFactsOf (da_fs_facts.h).
struct PartitionParameters : resizer::VolumeInfo {
    enum : size_t {
        kLinksHard = 0,
        kLinksSym = 1,
        kDevsBlk = 2,
        kDevsChar = 3,
        kSockets = 4,
        kFifos = 5,
    };
    uint32_t diskId = 0;  // the disk-model id of the disk the region lies on
    uint32_t check = 0;   // result word of the last check
    uint32_t warnings = 0;
    // Carried through copies of a planned partition.
    uint64_t bootPointerSector = 0;
    uint64_t rememberedBootSector = 0;
    uint32_t identity[2] = {};
    bool restoredFromImage = false;
    const holder* owner = nullptr;
    // An ext2/ext3 volume the processor refused: its superblock's values,
    // which the layer answers in place of the description's (empty) ones.
    ExtShown shown;

    uint32_t options() const { return layoutWords[resizer::kLayoutFeatures]; }
    void setOptions(uint32_t v) { layoutWords[resizer::kLayoutFeatures] = v; }
    // Block size in bytes (512-byte sectors when the sector size is unset).
    uint64_t blockBytes() const {
        return uint64_t(sectorsPerBlock) * (sectorSize ? sectorSize : 512);
    }
    // Serial word n (0 to 3) of the identifier.
    uint32_t serialWord(size_t n) const;
    void setSerialWord(size_t n, uint32_t v);
};

// What the layer asks of the file-system processors. Until the processor
// framework fills the slot, nothing answers and the defaults hold.
class FsProcessorRegistry {
public:
    virtual ~FsProcessorRegistry() = default;
    // Words (1 to 4) of a file system's serial; 0: it has none.
    virtual uint32_t SerialWords(uint32_t fs_code) const = 0;
    // Whether the file system can report its free space.
    virtual bool ReportsFree(uint32_t fs_code) const = 0;
    // The file-system code of a partition type (0: none).
    virtual uint32_t CodeForType(uint8_t partition_type) const = 0;
    // The processor factory's start (first da_init).
    virtual void Register() {}
    // Analyses the file system of the region the description names (disk,
    // first sector, size; the type is the code the partition type
    // suggests). The result, and a failure as its `error`, go into the
    // description. False when no analysis could be run at all.
    virtual bool Analyze(PartitionParameters& description, const std::atomic<uint8_t>* cancel) {
        (void)description;
        (void)cancel;
        return false;
    }
};
FsProcessorRegistry* FsRegistry();
// Answers the registry it installed (null clears the slot).
FsProcessorRegistry* SetFsRegistry(FsProcessorRegistry* registry);

// Mountable flags of NTFS and FAT32 (set by da_init).
struct MountableFlags {
    bool ntfs = false;
    bool fat32 = false;
};
MountableFlags& Mountable();

// What the file-system processor found on one region, shared by every
// holder over that region. Looked up by (disk, first sector, size).
struct FsStateRecord {
    PartitionParameters description;
    // The region the record is kept for (its key). The description's
    // placement is where the file system was found, which for a logical
    // partition lies past the extended table in front of it.
    uint64_t region_begin = 0, region_size = 0;
    // Every easy volume's region starts at 0 of the pseudo-disk that holds
    // them: the volume's identifier is part of its key, so that two volumes
    // of one size never share a record.
    uint32_t volume = 0;
    uint32_t write_counters[2] = {};
    uint32_t flags = 0;  // bit 0 pending work, bit 1 stop on error
    const holder* owner = nullptr;
    bool probed = false;
    bool analysed = false;  // an analysis (or its check) ran
};

// The records of the layer, and their lookup and lifetime.
FsStateRecord* FindFsRecord(uint32_t disk_id, uint64_t begin, uint64_t size, uint32_t volume = 0);
FsStateRecord* MakeFsRecord(uint32_t disk_id, uint64_t begin, uint64_t size, uint32_t volume = 0);
// Destroys a record; every planned state that refers to it forgets it.
void DestroyFsRecord(FsStateRecord* r);
bool FsRecordExists(const FsStateRecord* r);
void ForEachFsRecord(void (*fn)(FsStateRecord&));
// Destroys the records of every region of a disk (what was found there no
// longer describes it).
void DestroyFsRecordsOfDisk(uint32_t disk_id);
void ClearFsRecords();
size_t FsRecordCount();

// The planned state of a partition holder: its current description, the
// description saved when it was first read, and the user's words.
class virt_fs : public fs_record {
public:
    // The record of the region (not owned; may be null).
    FsStateRecord* record = nullptr;
    uint8_t letter = 0;
    bool letter_chosen = false;
    uint64_t region_begin = 0;
    uint64_t region_size = 0;
    uint32_t saved_word = 0;
    uint64_t holder_size = 0;  // an archive partition's size
    // Takes the record's description as the current one and, the first
    // time, as the initial one.
    void RefreshFromRecord();

    std::unique_ptr<fs_record> clone() const override;

    PartitionParameters current;
    std::unique_ptr<PartitionParameters> initial;
    // One letter, letter-flag word and number per option value, kept with
    // the initial description.
    std::array<uint8_t, 9> initial_letters{};
    std::array<uint32_t, 9> initial_letter_flags{};
    std::array<uint32_t, 3> initial_numbers{};
    uint64_t user_data = 0;
    uint8_t flag = 0;
    uint8_t pending = 0;
    uint8_t adv_boot = 0;
    uint8_t unusable = 0;
    bool check_stored = false;
    // The volume label the user set (UTF-16, 32 characters), written by the
    // label run of the partition processor.
    std::array<uint8_t, 64> label{};
    bool label_changed = false;
    // The partition a copy's data first came from (its identifier); 0 when
    // the partition was not made from another one.
    uint32_t origin_id = 0;
    // The file system is only planned: a create or format not carried out
    // yet (never set in real mode). Its description is what the format
    // would make of the region, and a planned resize describes it again.
    bool planned_new = false;
};

// The holder's planned state, or null (only partitions carry one).
virt_fs* FsStateOf(const holder* h);

}  // namespace DaProcessor
