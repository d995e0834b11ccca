// Where new blocks and inodes go on a volume of eight small groups made by
// mkfs.ext2: the free-block search from a goal, files near their folder or
// spread by doubling steps when its group is full, folders under the root
// spread over the groups, and the flags a new inode inherits. Volumes the
// driver changed this way must stay clean for e2fsck.
#include <gtest/gtest.h>

#include <set>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/volume.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

class Ext2PlacementIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck"})) return;
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image_, 8 << 20));
        // 1 KiB blocks, 1024 blocks and 64 inodes per group: eight groups.
        auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-g", "1024", "-N", "512", "-I",
                          "128", image_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void Fsck() {
        auto f = RunTool({"e2fsck", "-fn", image_});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
    }
    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_F(Ext2PlacementIntegration, FreeBlockSearchFromTheGoal) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ASSERT_EQ(v.GroupCount(), 8u);
    // Group 2 has no superblock copy: its first blocks are its bitmaps and
    // inode table, the rest free.
    const uint64_t first = 2 * 1024 + 1;
    const uint64_t base = first + 512;
    // A free goal is taken as it is: this lays out used blocks at
    // base+128..137 and base+139..159, leaving base+138 alone free.
    std::vector<uint64_t> taken;
    for (uint64_t r = 128; r < 160; ++r) {
        if (r == 138) continue;
        ASSERT_EQ(v.AllocateBlock(base + r), base + r);
        taken.push_back(base + r);
    }
    const struct {
        uint64_t goal;
        uint64_t expected;
        const char* why;
    } cases[] = {
        // Inside its 64-block word the next free block is taken.
        {base + 130, base + 138, "the free block later in the goal's word"},
        // A goal in use at a word boundary looks for eight free blocks and
        // starts at the beginning of their run.
        {base + 128, base + 160, "the run of free blocks after the used stretch"},
    };
    for (const auto& c : cases) {
        const uint64_t got = v.AllocateBlock(c.goal);
        EXPECT_EQ(got, c.expected) << c.why;
        v.FreeBlock(got);
    }
    // A goal outside the volume counts as the first data block.
    const uint64_t low = v.AllocateBlock(1u << 30);
    EXPECT_LT(low, 1024u) << "group 0 is searched first";
    v.FreeBlock(low);
    for (uint64_t b : taken) v.FreeBlock(b);
    v.Flush();
    Fsck();
}

TEST_F(Ext2PlacementIntegration, FilesGoNearTheirFolderElseByDoublingSteps) {
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        // Root is inode 2 in group 0: its files stay there while it has room.
        EXPECT_EQ(v.ChooseFileGroup(ext2::kRootInode), 0u);
        // With group 0 out of blocks, (0 + 2) mod 8 and one step on: group 3.
        std::vector<uint64_t> held;
        while (v.Group(0).free_blocks > 0) held.push_back(v.AllocateBlock(1));
        EXPECT_EQ(v.ChooseFileGroup(ext2::kRootInode), 3u);
        ext2::Inode i = v.AllocateInode(ext2::kRootInode, 0x81A4, 1);
        EXPECT_EQ((i.number - 1) / 64, 3u);
        i.links = 0;
        v.FreeInode(i);
        for (uint64_t b : held) v.FreeBlock(b);
        v.Flush();
    }
    Fsck();
}

TEST_F(Ext2PlacementIntegration, FoldersUnderTheRootSpreadOverTheGroups) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    const uint32_t n = v.GroupCount();
    // From every random start, the pick is a group at least average in free
    // inodes and blocks with the fewest folders, the first such from the
    // start; group 0 already holds the root and lost+found.
    uint64_t free_blocks = 0, free_inodes = 0;
    for (uint32_t g = 0; g < n; ++g) {
        free_blocks += v.Group(g).free_blocks;
        free_inodes += v.Group(g).free_inodes;
    }
    for (uint32_t start = 0; start < n; ++start) {
        const uint32_t g = v.ChooseDirectoryGroup(ext2::kRootInode, start);
        ASSERT_LT(g, n);
        EXPECT_NE(g, 0u) << "start " << start;
        EXPECT_GE(v.Group(g).free_blocks, free_blocks / n) << "start " << start;
        EXPECT_GE(v.Group(g).free_inodes, free_inodes / n) << "start " << start;
        for (uint32_t k = 0; (start + k) % n != g; ++k) {
            const auto& d = v.Group((start + k) % n);
            EXPECT_FALSE(d.used_dirs == 0 && d.free_blocks >= free_blocks / n &&
                         d.free_inodes >= free_inodes / n)
                << "group " << (start + k) % n << " came first from " << start;
        }
    }
    // Folders made one after another go to different groups.
    std::set<uint32_t> groups;
    std::vector<ext2::Inode> made;
    for (int k = 0; k < 3; ++k) {
        ext2::Inode d = v.AllocateInode(ext2::kRootInode, 0x41ED, 2);
        groups.insert((d.number - 1) / 64);
        made.push_back(d);
    }
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.count(0), 0u);
}

TEST_F(Ext2PlacementIntegration, NewInodesInheritTheParentsFlags) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ext2::Inode root = v.ReadInode(ext2::kRootInode);
    // No-dump, folder-sync, indexed, append-only and immutable.
    root.flags = 0x40 | 0x10000 | 0x1000 | 0x20 | 0x10;
    v.StoreInode(root);
    const struct {
        uint16_t mode;
        uint32_t flags;
    } cases[] = {
        {0x81A0, 0x40 | 0x20 | 0x10},     // a file: no index, no folder-sync
        {0x41E8, 0x40 | 0x10000 | 0x30},  // a folder keeps folder-sync
        {0xA1FF, 0x40},                   // a link: neither append nor immutable
    };
    for (const auto& c : cases) {
        const ext2::Inode i = v.AllocateInode(ext2::kRootInode, c.mode, 1);
        EXPECT_EQ(i.flags, c.flags) << std::hex << c.mode;
        EXPECT_EQ(v.ReadInode(i.number).flags, c.flags) << "stored";
    }
}

}  // namespace
