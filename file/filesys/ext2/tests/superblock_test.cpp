// The superblock checks over synthesized superblocks: one valid copy, then
// one fault per case.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "file/filesys/ext2/superblock.h"
#include "file/filesys/ext2/volume.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

namespace {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

// 8 MiB is 8192 blocks of 1024 bytes, so the valid block count fills the volume exactly and a
// count of 8193 is one block too many.
constexpr uint64_t kVolume = 8ull << 20;

// What mkfs.ext2 writes for 8 MiB with 1024-byte blocks.
std::vector<uint8_t> ValidSuper() {
    std::vector<uint8_t> s(1024, 0);
    PutLe32(&s[0], 2048);   // inodes
    PutLe32(&s[4], 8192);   // blocks
    PutLe32(&s[12], 7000);  // free blocks
    PutLe32(&s[16], 2000);  // free inodes
    // With 1024-byte blocks the superblock at byte 1024 is block 1 and the descriptors follow in
    // block 2, the value the first test expects.
    PutLe32(&s[20], 1);     // first data block
    PutLe32(&s[24], 0);     // 1024-byte blocks
    PutLe32(&s[32], 8192);
    PutLe32(&s[36], 8192);
    PutLe32(&s[40], 2048);
    PutLe16(&s[56], 0xEF53);
    PutLe16(&s[58], 1);
    PutLe32(&s[76], 1);
    PutLe32(&s[84], 11);
    PutLe16(&s[88], 256);
    PutLe32(&s[96], 0x0002);
    PutLe32(&s[100], 0x0003);
    return s;
}

// The damage function changes one field of a fresh valid copy in place, so a refusal can only come
// from that field and the limits it is checked against.
struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
};

TEST(Ext2Superblock, ValidCopyIsAccepted) {
    auto s = ValidSuper();
    ext2::Geometry g = ext2::ParseSuperblock(s.data(), kVolume);
    EXPECT_EQ(g.block_size, 1024u);
    EXPECT_EQ(g.group_count, 1u);
    EXPECT_EQ(g.inode_size, 256u);
    EXPECT_EQ(g.descriptor_block, 2u);
    EXPECT_TRUE(g.writable);
}

TEST(Ext2Superblock, HostileCopiesAreRefused) {
    // The limits follow from the valid copy. One block of 1024 bytes is a bitmap of 8192 bits, so
    // 8193 blocks or inodes per group cannot be tracked. The single group holds 2048 inodes, so
    // 2049 do not fit. A first data block of 9000 is above the 8192 blocks, and their unsigned
    // difference would wrap to a huge group count.
    const Case cases[] = {
        {"bad magic", [](auto& s) { PutLe16(&s[56], 0xEF52); }},
        {"log block size 4", [](auto& s) { PutLe32(&s[24], 4); }},
        {"inode size 192", [](auto& s) { PutLe16(&s[88], 192); }},
        {"inode size 64", [](auto& s) { PutLe16(&s[88], 64); }},
        {"inode size above the block", [](auto& s) { PutLe16(&s[88], 2048); }},
        {"not cleanly unmounted", [](auto& s) { PutLe16(&s[58], 0); }},
        {"journal needs recovery", [](auto& s) { PutLe32(&s[96], 0x0006); }},
        {"extents", [](auto& s) { PutLe32(&s[96], 0x0042); }},
        {"inodes per group 0", [](auto& s) { PutLe32(&s[40], 0); }},
        {"blocks per group 0", [](auto& s) { PutLe32(&s[32], 0); }},
        {"blocks per group 8193", [](auto& s) { PutLe32(&s[32], 8193); }},
        {"inodes per group 8193", [](auto& s) { PutLe32(&s[40], 8193); }},
        {"blocks beyond the volume", [](auto& s) { PutLe32(&s[4], 8193); }},
        {"first data block at the block count", [](auto& s) { PutLe32(&s[4], 1); }},
        {"first data block wraps the group count", [](auto& s) { PutLe32(&s[20], 9000); }},
        {"more inodes than the groups hold", [](auto& s) { PutLe32(&s[0], 2049); }},
        {"free blocks above the total", [](auto& s) { PutLe32(&s[12], 9000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ValidSuper();
        c.damage(s);
        try {
            ext2::ParseSuperblock(s.data(), kVolume);
            // This failure does not end the test, so the remaining cases still run after one is
            // wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
        }
    }
}

TEST(Ext2Superblock, ReadOnlyCompatibleFeaturesDecideWriting) {
    // Each row must still parse without a throw; these bits decide only between a writable and a
    // read-only volume, unlike the incompatible ones at offset 96.
    const struct {
        uint32_t ro_compat;
        bool writable;
    } cases[] = {{0x0, true},   {0x1, true},  {0x3, true},  {0x400, false},
                 {0x10, false}, {0x8, false}, {0x40, false}};
    for (const auto& c : cases) {
        auto s = ValidSuper();
        PutLe32(&s[100], c.ro_compat);
        EXPECT_EQ(ext2::ParseSuperblock(s.data(), kVolume).writable, c.writable) << c.ro_compat;
    }
}

TEST(Ext2Superblock, GroupsOfPartialBytesAreReadOnly) {
    auto s = ValidSuper();
    // 2044 inodes per group fill 255 bitmap bytes and half of another.
    PutLe32(&s[40], 2044);
    // The total has to follow the group size: 2048 inodes in one group of 2044 would be refused
    // before the writable flag could be looked at.
    PutLe32(&s[0], 2044);
    PutLe32(&s[16], 2000);
    EXPECT_FALSE(ext2::ParseSuperblock(s.data(), kVolume).writable);
}

TEST(Ext2Superblock, RevisionZeroUsesFixedInodeSize) {
    auto s = ValidSuper();
    PutLe32(&s[76], 0);
    // With the stored size zeroed, the 128 expected below can only come from the fixed value of
    // revision 0.
    PutLe16(&s[88], 0);
    ext2::Geometry g = ext2::ParseSuperblock(s.data(), kVolume);
    EXPECT_EQ(g.inode_size, 128u);
    EXPECT_EQ(g.first_ino, 11u);
}

TEST(Ext2BlockPath, LevelsAndRange) {
    // A block holds 256 pointers of 4 bytes. Logical block 12 + 256 + 257 leaves 257 after the
    // direct and single-indirect ranges, which is slot 1 of the double-indirect block and slot 1
    // below it.
    const uint32_t a = 256;  // 1024-byte blocks
    const struct {
        uint64_t logical;
        uint32_t depth;
        uint32_t s0, s1, s2, s3;
    } cases[] = {
        {0, 1, 0, 0, 0, 0},
        {11, 1, 11, 0, 0, 0},
        {12, 2, 12, 0, 0, 0},
        {12 + 255, 2, 12, 255, 0, 0},
        {12 + 256, 3, 13, 0, 0, 0},
        {12 + 256 + 257, 3, 13, 1, 1, 0},
        {12 + 256 + 65536, 4, 14, 0, 0, 0},
        {12 + 256 + 65536 + 65536 * 256 - 1, 4, 14, 255, 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logical);
        ext2::BlockPath p = ext2::PathOf(c.logical, a);
        EXPECT_EQ(p.depth, c.depth);
        const uint32_t want[4] = {c.s0, c.s1, c.s2, c.s3};
        // Slots past the depth are not compared; the zeros in those columns are only filling.
        for (uint32_t i = 0; i < p.depth; ++i) EXPECT_EQ(p.slot[i], want[i]) << i;
    }
    // Beyond the triple-indirect range, including a block of byte 2^44 that
    // would wrap onto block 0 in 32 bits.
    for (uint64_t beyond :
         {uint64_t(12 + 256 + 65536 + 65536 * 256), uint64_t(1) << 34, uint64_t(1) << 32}) {
        try {
            ext2::PathOf(beyond, a);
            ADD_FAILURE() << beyond;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
        }
    }
}

}  // namespace
