// The slot through which the partition manager reaches the file-system
// processors of the image engine, which live above it: the engine fills the
// slot at start; while it is empty every request is refused with
// NotSupported.
#pragma once

#include <cstdint>
#include <string>

#include "fdisk/ver2/fs_type.h"
#include "fdisk/ver2/keys.h"
#include "processor/string.h"
#include "storage/simple_disk.h"

namespace Fdisk {

// The partition a processor works on.
struct PartitionParameters {
    SimpleDisk* device = nullptr;
    uint32_t sector_size = 0;
    uint32_t reserved = 0;
    // Sectors; 64-bit so that a volume past 2 TiB is never described short.
    uint64_t size = 0;
    int32_t marker = -1;
    // What the last query found.
    fs_type type = fs_none;
};

// What a new file system is made with; every field zero unless set.
struct CreationParameters {
    fs_type type = fs_none;
    uint8_t block_size = 0;
    uint16_t reserved_sectors = 0;
    uint8_t fat_count = 0;
    uint16_t root_size = 0;
    bool enable_64k_clusters = false;
    uint32_t bytes_per_inode = 0;
    uint32_t options = 0;
    uint32_t options_mask = 0;
    bool disable_fitting = false;
    bool minimize_size = false;
    bool new_serial_number = false;
    bool set_volume_label = false;
    char volume_label[64] = {};  // zero-terminated
    uint32_t ext_partition_start = 0;
    bool do_not_fix_geometry = false;
    // Refers to the request's text, which outlives the request it is made for.
    const Text16* merge_dir_name = nullptr;
    ProgressCallback callback;
};

enum FileSystemRequest : uint32_t {
    kFsBasicQuery = 0x100,
    kFsSecondQuery = 0x101,
    kFsThirdQuery = 0x300,
    kFsCreate = 0x6000,
};

class FileSystemProcessors {
public:
    virtual ~FileSystemProcessors() = default;
    // `creation` is given for kFsCreate only.
    virtual Common::Error Run(uint32_t request, PartitionParameters& partition,
                              const CreationParameters* creation) = 0;
};

// The processors are not owned; null empties the slot. Gives the one held
// before.
FileSystemProcessors* SetFileSystemProcessors(FileSystemProcessors* processors);
Common::Error RunFileSystemRequest(uint32_t request, PartitionParameters& partition,
                                   const CreationParameters* creation = nullptr);

}  // namespace Fdisk
