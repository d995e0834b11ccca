// The ext2/ext3 superblock: 1024 bytes at byte 1024 of the volume, and the
// geometry derived from it. Everything is checked before any of it is used
// (each failure 0x4000d):
// - magic 0xEF53, block size 1024 to 8192, clean state bit;
// - incompatible features only "filetype" (a journal that needs recovery
//   is refused);
// - inode size a power of two from 128 to the block size (revision 0: 128);
// - blocks, fragments and inodes per group within one bitmap block; none of
//   blocks or inodes per group 0;
// - first data block below the block count, the block count within the
//   volume, the inode count within groups x inodes per group, the
//   descriptor table inside the volume.
// A volume whose read-only-compatible features go beyond sparse_super and
// large_file (checksums, huge files, extra inode fields we do not keep) is
// served read-only: writing it would leave stale checksums behind.
#pragma once

#include <cstdint>

namespace ext2 {

constexpr uint32_t kSuperblockOffset = 1024;
constexpr uint32_t kSuperblockSize = 1024;
constexpr uint16_t kMagic = 0xEF53;

constexpr uint32_t kIncompatFiletype = 0x0002;
constexpr uint32_t kIncompatRecover = 0x0004;
constexpr uint32_t kRoCompatSparse = 0x0001;
constexpr uint32_t kRoCompatLargeFile = 0x0002;

struct Geometry {
    uint32_t block_size = 0;
    uint32_t inodes_count = 0;
    uint32_t blocks_count = 0;
    uint32_t free_blocks = 0;
    uint32_t free_inodes = 0;
    uint32_t first_data_block = 0;
    uint32_t blocks_per_group = 0;
    uint32_t inodes_per_group = 0;
    uint32_t group_count = 0;
    uint32_t inode_size = 0;
    uint32_t first_ino = 0;
    uint32_t rev_level = 0;
    uint32_t feature_compat = 0;
    uint32_t feature_incompat = 0;
    uint32_t feature_ro_compat = 0;
    uint64_t descriptor_block = 0;   // first block of the group table
    uint64_t descriptor_blocks = 0;  // its length in blocks
    bool writable = false;           // features within what we keep consistent
};

// Checks a superblock copy against a volume of volume_bytes; throws 0x4000d.
Geometry ParseSuperblock(const uint8_t* sb, uint64_t volume_bytes);

}  // namespace ext2
