// The file-system side of a holder as the administration layer keeps it:
// the description of a region's file system (filled by the file-system
// processor of the region) and the planned state hung on a partition
// holder through the disk model's fs_record slot. The registry slot of the
// file-system processors is declared here and filled from above.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "processor/error.h"
#include "storage/holder.h"

namespace DaProcessor {

// The file-system description of a region.
struct PartitionParameters {
    uint32_t disk = 0;  // disk id
    uint64_t begin = 0;
    uint64_t size = 0;
    uint32_t fs = 0;  // code of da_fs_names
    uint32_t check = 0;
    std::array<uint8_t, 64> label{};
    std::array<uint32_t, 4> serial{};  // the serial words stored after the label
    uint32_t block = 0;
    uint32_t boot = 0;
    uint32_t fats = 0;
    uint32_t inode_bytes = 0;
    uint32_t root_entries16 = 0;  // root-directory entries / 16
    uint64_t blocks = 0;
    uint64_t blocks_bad = 0;
    uint64_t blocks_free = 0;
    uint32_t options = 0;  // option bits of the desired-option table
    uint64_t fs_size = 0;
    uint32_t warnings = 0;
    Common::Error error;
    uint64_t inode = 0;
    uint64_t inodes = 0;
    uint64_t inodes_free = 0;
    uint32_t journal = 0;
    uint64_t links_hard = 0;
    uint64_t links_sym = 0;
    uint64_t devs_blk = 0;
    uint64_t devs_char = 0;
    uint64_t dirs = 0;
    uint64_t fifos = 0;
    uint64_t files = 0;
    uint64_t sockets = 0;
    uint64_t root_used = 0;
    uint64_t safe_shrink_size = 0;
    uint64_t useful = 0;
    uint64_t count314 = 0;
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

// The planned state of a partition holder: its current description, the
// description saved when it was first read, and the user's words.
class virt_fs : public fs_record {
public:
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
};

// The holder's planned state, or null (only partitions carry one).
virt_fs* FsStateOf(const holder* h);

}  // namespace DaProcessor
