/*
 * Turns the raw superblock bytes into a Geometry, raising an error at the first field that
 * contradicts the others or the volume's size. Checks come before the arithmetic that relies on
 * them, so their order matters: the block size bounds the group sizes, and these give the group
 * count and the length of the group table. Unknown read-only features do not refuse the volume but
 * clear its writable flag.
 */
#include "file/filesys/ext2/superblock.h"

#include "file/filesys/ext2/errors.h"
#include "processor/byte_order.h"

namespace ext2 {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

Geometry ParseSuperblock(const uint8_t* sb, uint64_t volume_bytes) {
    Geometry g;
    if (GetLe16(sb + 56) != kMagic) Corrupt(COMMON_HERE, "no ext2 superblock magic");
    const uint32_t log = GetLe32(sb + 24);
    // Bounds the shift below, leaving block sizes of 1024 to 8192.
    if (log > 3) Corrupt(COMMON_HERE, "block size out of range");
    g.block_size = 1024u << log;
    g.feature_compat = GetLe32(sb + 92);
    g.feature_incompat = GetLe32(sb + 96);
    g.feature_ro_compat = GetLe32(sb + 100);
    if (g.feature_incompat & kIncompatRecover) Corrupt(COMMON_HERE, "journal needs recovery");
    if (g.feature_incompat & ~kIncompatFiletype) Corrupt(COMMON_HERE, "incompatible features");
    g.rev_level = GetLe32(sb + 76);
    if (g.rev_level == 0) {
        g.inode_size = 128;
        g.first_ino = 11;
    } else {
        g.inode_size = GetLe16(sb + 88);
        g.first_ino = GetLe32(sb + 84);
        // A power of two no larger than a block lets whole inodes fill each block: 256 passes, 384
        // does not (384 & 383 is 256).
        if (g.inode_size < 128 || (g.inode_size & (g.inode_size - 1)) != 0 ||
            g.inode_size > g.block_size)
            Corrupt(COMMON_HERE, "bad inode size");
    }
    if ((GetLe16(sb + 58) & 1) == 0) Corrupt(COMMON_HERE, "volume not cleanly unmounted");
    const uint32_t bitmap_bits = 8 * g.block_size;
    g.blocks_per_group = GetLe32(sb + 32);
    g.inodes_per_group = GetLe32(sb + 40);
    const uint32_t frags_per_group = GetLe32(sb + 36);
    if (g.blocks_per_group > bitmap_bits || frags_per_group > bitmap_bits ||
        g.inodes_per_group > bitmap_bits)
        Corrupt(COMMON_HERE, "group larger than a bitmap block");
    // Zero would be a divisor in the group count below.
    if (g.blocks_per_group == 0) Corrupt(COMMON_HERE, "no blocks per group");
    if (g.inodes_per_group == 0) Corrupt(COMMON_HERE, "no inodes per group");
    g.inodes_count = GetLe32(sb + 0);
    g.blocks_count = GetLe32(sb + 4);
    g.free_blocks = GetLe32(sb + 12);
    g.free_inodes = GetLe32(sb + 16);
    g.first_data_block = GetLe32(sb + 20);
    if (g.first_data_block >= g.blocks_count)
        Corrupt(COMMON_HERE, "first data block beyond the end");
    // The superblock starts at byte 1024, which is block 1 with 1024-byte blocks but inside block
    // 0 with larger ones.
    if (g.first_data_block != (g.block_size == 1024 ? 1u : 0u))
        Corrupt(COMMON_HERE, "first data block does not hold the superblock");
    if (uint64_t(g.blocks_count) * g.block_size > volume_bytes)
        Corrupt(COMMON_HERE, "blocks beyond the volume");
    // Rounds up so that a short last group counts: with 8192 blocks per group and first block 1,
    // 8193 blocks make one group, 8194 make two.
    const uint64_t groups =
        (uint64_t(g.blocks_count) - g.first_data_block + g.blocks_per_group - 1) /
        g.blocks_per_group;
    g.group_count = uint32_t(groups);  // below 2^32: blocks_count is 32-bit
    if (uint64_t(g.inodes_count) > groups * g.inodes_per_group)
        Corrupt(COMMON_HERE, "more inodes than the groups hold");
    if (g.free_blocks > g.blocks_count || g.free_inodes > g.inodes_count)
        Corrupt(COMMON_HERE, "free counts above the totals");
    // The table starts in the block after the superblock's: block 2 with 1024-byte blocks, block 1
    // with 4096.
    g.descriptor_block = kSuperblockOffset / g.block_size + 1;
    const uint32_t per_block = g.block_size / 32;
    // Descriptors take 32 bytes, so 33 groups need two blocks of 1024.
    g.descriptor_blocks = (groups + per_block - 1) / per_block;
    if (g.descriptor_block + g.descriptor_blocks > g.blocks_count)
        Corrupt(COMMON_HERE, "group table beyond the volume");
    const uint32_t ro_known = kRoCompatSparse | kRoCompatLargeFile;
    // Bitmaps are stored in whole bytes; a group size that is not leaves a
    // partial byte we would have to merge: such a volume is only read.
    g.writable = (g.feature_ro_compat & ~ro_known) == 0 && g.blocks_per_group % 8 == 0 &&
                 g.inodes_per_group % 8 == 0;
    return g;
}

}  // namespace ext2
