// The ext2/ext3 processors on superblocks written here: the recognition
// rules (what is not this file system, what is but cannot be used), the
// layout arithmetic, the description round trip and the registration.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "processor/byte_order.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/fuzz/ext2fs_targets.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"

namespace {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using resizer::Ext2fsProcessor;

// A superblock of a 8 MiB volume with 1024-byte blocks: one group of 8192
// blocks, 2048 inodes of 128 bytes.
std::vector<uint8_t> Superblock() {
    std::vector<uint8_t> sb(1024, 0);
    PutLe32(&sb[0], 2048);     // inodes
    PutLe32(&sb[4], 8192);     // blocks
    PutLe32(&sb[12], 7000);    // free blocks
    PutLe32(&sb[16], 2000);    // free inodes
    PutLe32(&sb[20], 1);       // first data block
    PutLe32(&sb[32], 8192);    // blocks per group
    PutLe32(&sb[36], 8192);    // fragments per group
    PutLe32(&sb[40], 2048);    // inodes per group
    PutLe16(&sb[56], 0xEF53);  // magic
    PutLe32(&sb[76], 1);       // revision
    PutLe32(&sb[84], 11);      // first inode
    PutLe16(&sb[88], 128);     // inode size
    PutLe32(&sb[96], 0x2);     // file type
    PutLe32(&sb[100], 0x3);    // sparse, large files
    std::memcpy(&sb[120], "synthetic", 9);
    return sb;
}

struct Edit {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t type;      // processor
    uint32_t expected;  // 0 opens, else the error number
    bool inSuperblock;  // ErrorInSuperblock rather than InvalidFileSystem
};

uint32_t OpenWith(const std::vector<uint8_t>& sb, uint32_t type, uint64_t sectors, bool* in_sb) {
    TestSupport::TempDir dir;
    TestSupport::ImageDisk disk = TestSupport::ImageDisk::Create(dir.File("v.img"), sectors);
    disk.WriteBytes(1024, sb.data(), sb.size());
    resizer::VolumeInfo d;
    d.disk = &disk;
    d.sectorSize = 512;
    d.partitionSectors = sectors;
    *in_sb = false;
    try {
        auto p = resizer::OpenProcessor(d, type);
        EXPECT_EQ(p->GetType(), type);
        return 0;
    } catch (const resizer::ErrorInSuperblock& e) {
        *in_sb = true;
        EXPECT_EQ(e.type, type);
        return e.Code();
    } catch (const Common::Error& e) {
        return e.Code();
    }
}

TEST(Ext2Recognition, SuperblockRulesDecideBetweenNotMineAndUnusable) {
    resizer::RegisterProcessors();
    namespace E = resizer::Err;
    const uint32_t ext2 = resizer::kFsExt2, ext3 = resizer::kFsExt3;
    auto set32 = [](uint32_t off, uint32_t v) {
        return [=](std::vector<uint8_t>& s) { PutLe32(&s[off], v); };
    };
    auto set16 = [](uint32_t off, uint16_t v) {
        return [=](std::vector<uint8_t>& s) { PutLe16(&s[off], v); };
    };
    const Edit cases[] = {
        {"plain ext2", [](auto&) {}, ext2, 0, false},
        {"ext3 processor on ext2", [](auto&) {}, ext3, E::InvalidFormat, false},
        {"bad magic", set16(56, 0xEF54), ext2, E::InvalidFormat, false},
        {"block size 16 KiB", set32(24, 4), ext2, E::InvalidFormat, false},
        {"no blocks", set32(4, 0), ext2, E::InvalidFormat, false},
        {"first inode 10", set32(84, 10), ext2, E::InvalidFormat, false},
        {"first inode 12 opens", set32(84, 12), ext2, 0, false},
        {"inode count off", set32(0, 2056), ext2, E::InvalidFormat, false},
        {"blocks per group 0", set32(32, 0), ext2, E::InvalidFormat, false},
        {"journal on ext2", set32(92, 0x4), ext2, E::InvalidFormat, false},
        {"recovery on ext2", set32(96, 0x6), ext2, E::InvalidFormat, false},
        {"256-byte inodes", set16(88, 256), ext2, E::UnsupportedFsVersion, true},
        {"extents", set32(96, 0x42), ext2, E::UnsupportedFsVersion, true},
        {"creator not Linux", set32(72, 3), ext2, E::UnsupportedFsVersion, true},
        {"fragments differ", set32(28, 1), ext2, E::UnsupportedFsVersion, true},
    };
    for (const Edit& c : cases) {
        std::vector<uint8_t> sb = Superblock();
        c.change(sb);
        bool in_sb = false;
        EXPECT_EQ(OpenWith(sb, c.type, 16384, &in_sb), c.expected) << c.what;
        EXPECT_EQ(in_sb, c.inSuperblock) << c.what;
    }
    // An ext3 superblock: the journal inode must be 8 or an ordinary inode.
    std::vector<uint8_t> sb = Superblock();
    PutLe32(&sb[92], 0x4);
    PutLe32(&sb[224], 8);
    bool in_sb = false;
    EXPECT_EQ(OpenWith(sb, ext3, 16384, &in_sb), 0u);
    EXPECT_EQ(OpenWith(sb, ext2, 16384, &in_sb), E::InvalidFormat);
    PutLe32(&sb[224], 9);
    EXPECT_EQ(OpenWith(sb, ext3, 16384, &in_sb), E::InvalidFormat);
    PutLe32(&sb[224], 0);
    PutLe32(&sb[228], 0x801);
    EXPECT_EQ(OpenWith(sb, ext3, 16384, &in_sb), 0u);  // an external journal
    // A file system larger than its partition.
    EXPECT_EQ(OpenWith(Superblock(), ext2, 16000, &in_sb), E::InvalidPartitionSize);
    EXPECT_TRUE(in_sb);
    // Too small a partition to hold the superblock.
    EXPECT_EQ(OpenWith(Superblock(), ext2, 3, &in_sb), E::InvalidFormat);
}

TEST(Ext2Layout, SparseSuperblockGroupsAndOverhead) {
    TestSupport::TempDir dir;
    std::vector<uint8_t> sb = Superblock();
    // 100 groups of 256 blocks of 1 KiB, 16 inodes each.
    PutLe32(&sb[4], 25601);
    PutLe32(&sb[32], 256);
    PutLe32(&sb[36], 256);
    PutLe32(&sb[40], 16);
    PutLe32(&sb[0], 1600);
    TestSupport::ImageDisk disk = TestSupport::ImageDisk::Create(dir.File("v.img"), 51202);
    disk.WriteBytes(1024, sb.data(), sb.size());
    Ext2fsProcessor p;
    p.SetPlacement(&disk, 0, 0, 51202, nullptr, nullptr, nullptr);
    p.ReadSuperblock();
    ASSERT_EQ(p.GroupCount(), 100u);
    ASSERT_EQ(p.DescriptorBlocks(), 4u);
    std::vector<uint32_t> with;
    for (uint32_t g = 0; g < 100; ++g)
        if (p.GroupHasSuperblock(g)) with.push_back(g);
    EXPECT_EQ(with, (std::vector<uint32_t>{0, 1, 3, 5, 7, 9, 25, 27, 49, 81}));
    EXPECT_EQ(p.CountSuperblockGroups(100), 10u);
    EXPECT_EQ(p.CountSuperblockGroups(2), 2u);
    EXPECT_EQ(p.CountSuperblockGroups(26), 7u);
    EXPECT_EQ(p.GroupHeaderBlocks(25), 5u);
    EXPECT_EQ(p.GroupHeaderBlocks(26), 0u);
    // first data block + 10 superblocks + (2 inode-table blocks + 2) x 100
    // + 10 x 4 descriptor copies.
    EXPECT_EQ(p.MetadataOverhead(), 1u + 10 + 4 * 100 + 40);
}

TEST(Ext2Description, RoundTripKeepsTheTypeWords) {
    resizer::VolumeInfo d;
    d.sectorSize = 512;
    d.fsSectors = 16384;
    d.sectorsPerBlock = 2;
    d.blockCount = 8192;
    d.freeBlocks = 100;
    d.layoutWords[1] = Ext2fsProcessor::kSparseSuper | Ext2fsProcessor::kFileType;
    d.layoutWords[7] = 2048;
    d.layoutWords[8] = 8192;
    d.freeObjects = 5;
    d.objectCounts[1] = 3;
    d.journalBlocks = 1024;
    d.shrinkLimit = 4000;
    d.typeWords[0] = 77;
    d.typeWords[1] = 1030;
    d.typeWords[2] = 1;
    resizer::Ext3fsProcessor p;
    p.SetVolumeInfo(d);
    resizer::VolumeInfo out;
    p.GetVolumeInfo(out);
    EXPECT_EQ(out.type, uint32_t(resizer::kFsExt3));
    EXPECT_EQ(out.layoutWords[1], d.layoutWords[1]);
    EXPECT_EQ(out.layoutWords[7], 2048u);
    EXPECT_EQ(out.layoutWords[8], 8192u);  // bytes per inode survive
    EXPECT_EQ(out.freeObjects, 5u);
    EXPECT_EQ(out.objectCounts[1], 3u);
    EXPECT_EQ(out.journalBlocks, 1024u);
    EXPECT_EQ(out.shrinkLimit, 4000u);
    EXPECT_EQ(out.typeWords[0], 77u);
    EXPECT_EQ(out.typeWords[1], 1030u);
    EXPECT_EQ(out.typeWords[2], 1u);
    // A block size no ext2 volume has.
    d.sectorsPerBlock = 3;
    resizer::Ext2fsProcessor q;
    EXPECT_THROW(q.SetVolumeInfo(d), resizer::Error);
}

TEST(Ext2Registration, BothTypesAreEntered) {
    resizer::RegisterProcessors();
    EXPECT_TRUE(resizer::ProcessorsRegistered());
    EXPECT_EQ(resizer::CreateProcessor(resizer::kFsExt2)->GetType(), uint32_t(resizer::kFsExt2));
    EXPECT_EQ(resizer::CreateProcessor(resizer::kFsExt3)->GetType(), uint32_t(resizer::kFsExt3));
    // Formatting a target that was never planned is refused.
    auto p = resizer::CreateProcessor(resizer::kFsExt2);
    try {
        p->Format();
        ADD_FAILURE() << "Format passed";
    } catch (const resizer::Error& e) {
        EXPECT_EQ(e.Code(), resizer::Err::FormatImpossible);
    }
}

TEST(Ext2Fuzz, DamagedSuperblocksAreRefusedCleanly) {
    std::vector<uint8_t> volume(65536, 0);
    std::vector<uint8_t> sb = Superblock();
    PutLe32(&sb[4], 64);
    PutLe32(&sb[32], 64);
    PutLe32(&sb[36], 64);
    PutLe32(&sb[40], 16);
    PutLe32(&sb[0], 16);
    std::memcpy(&volume[1024], sb.data(), sb.size());
    // Descriptor pointing at block 0xFFFFFFFF, then at the superblock.
    for (uint32_t v : {0xFFFFFFFFu, 1u, 3u}) {
        PutLe32(&volume[2048], v);
        PutLe32(&volume[2052], 4);
        PutLe32(&volume[2056], 5);
        EXPECT_EQ(resizer::Fuzz::Ext2Volume(volume.data(), volume.size()), 0);
    }
    EXPECT_EQ(resizer::Fuzz::Ext2Volume(volume.data(), 1500), 0);
}

}  // namespace
