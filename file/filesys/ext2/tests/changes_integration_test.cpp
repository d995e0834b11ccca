// Changes made through the volume on mkfs.ext2/mkfs.ext3 volumes, judged by
// e2fsck -fn, debugfs (dump, stat) and dumpe2fs.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/volume.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

// An empty file and one that cannot be opened both come back as an empty string, so a caller
// notices a missing file only by comparing the result with what it wants.
std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Takes the number after the first occurrence of the label. std::stoull skips the padding blanks
// and stops at the first non-digit, so the aligned columns of dumpe2fs and the packed lines of
// debugfs both parse. A missing label is recorded as a failure and gives 0.
uint64_t FieldOf(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    if (at == std::string::npos) return 0;
    return std::stoull(text.substr(at + label.size()));
}

// The parameters are the formatting tool and the block size in bytes. GoogleTest builds a new
// fixture for each test, so every test formats and changes an image of its own.
class Ext2ChangesIntegration : public ::testing::TestWithParam<std::tuple<const char*, uint32_t>> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({std::get<0>(GetParam()), "debugfs", "e2fsck", "dumpe2fs"}))
            return;
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image_, 24 << 20));
        auto r = RunTool({std::get<0>(GetParam()), "-q", "-F", "-b",
                          std::to_string(std::get<1>(GetParam())), "-N", "256", image_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Puts a file into the image with debugfs and returns its inode number, so the starting state
    // does not depend on the code under test. 0 is no valid inode number and stands for failure
    // here.
    uint32_t WriteIn(const std::string& content, const std::string& name) {
        const std::string local = dir_.File(name);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before debugfs opens it.
        std::ofstream(local, std::ios::binary) << content;
        auto r = RunTool({"debugfs", "-w", "-R", "write " + local + " " + name, image_});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto at = r.out.find("Allocated inode: ");
        EXPECT_NE(at, std::string::npos) << r.out;
        // 17 is the length of "Allocated inode: ".
        return at == std::string::npos ? 0 : uint32_t(std::stoul(r.out.substr(at + 17)));
    }
    // e2fsck finds nothing, and debugfs reads what we expect.
    void Judge(uint32_t ino, const std::string& want, uint32_t sectors) {
        // -f checks even a volume marked clean, and -n changes nothing, so the image can be judged
        // again or reopened afterwards.
        auto f = RunTool({"e2fsck", "-fn", image_});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
        const std::string out = dir_.File("dumped");
        RunTool({"debugfs", "-R", "dump <" + std::to_string(ino) + "> " + out, image_});
        const std::string got = ReadWhole(out);
        EXPECT_EQ(got.size(), want.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print the random bytes.
        EXPECT_TRUE(got == want) << "content differs";
        const std::string stat =
            RunTool({"debugfs", "-R", "stat <" + std::to_string(ino) + ">", image_}).out;
        EXPECT_EQ(FieldOf(stat, "Size: "), want.size());
        // Blockcount is in 512-byte units and includes indirect blocks, so a pointer block leaked
        // or counted twice shows here even when the content is right.
        EXPECT_EQ(FieldOf(stat, "Blockcount: "), sectors);
    }
    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_P(Ext2ChangesIntegration, WritesGrowAndFillHoles) {
    const uint32_t b = std::get<1>(GetParam());
    // Block pointers per indirect block, at 4 bytes each: 256 for 1024-byte blocks. Blocks 0 to 11
    // are direct, the next a blocks are single-indirect, and double-indirect starts at block 12 +
    // a.
    const uint64_t a = b / 4;
    std::string model = TestSupport::RandomBytes(5 * b + 17, 3);
    const uint32_t ino = WriteIn(model, "f");
    ASSERT_NE(ino, 0u);
    // Overwrite across a block boundary, then write far past the end into
    // the single- and double-indirect ranges (holes between), then into a
    // hole left behind.
    const struct {
        // With b = 1024 the file starts with blocks 0 to 5. The writes touch blocks 0 and 1, then
        // 13 to 15 (single-indirect), then 271 and 272 (double-indirect starts at 268), and last
        // block 7, inside the hole from 6 to 12.
        uint64_t at;
        size_t length;
    } writes[] = {
        {b - 5, 20},
        {13 * b + 3, 2 * b},
        {(12 + a + 3) * b + 1, b + 9},
        {7 * b, 100},
    };
    uint32_t seed = 10;
    uint32_t sectors = 0;
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        // One inode object serves all the writes; its size and sector count must follow each of
        // them, as both are used below.
        ext2::Inode inode = v.ReadInode(ino);
        for (const auto& w : writes) {
            const std::string data = TestSupport::RandomBytes(w.length, seed++);
            uint64_t done = 0;
            v.WriteFile(inode, w.at, data.data(), data.size(), done);
            EXPECT_EQ(done, data.size());
            // The model grows with zeros first, because a hole reads as zeros and because replace
            // throws if its start lies past the end of the string.
            if (model.size() < w.at + w.length) model.resize(w.at + w.length, '\0');
            model.replace(w.at, w.length, data);
        }
        // Read back before Flush, so the volume must give its current contents whether or not they
        // have reached the disk.
        std::string back(inode.size, '\0');
        v.ReadFile(inode, 0, back.data(), back.size());
        EXPECT_TRUE(back == model);
        v.Flush();
        sectors = inode.sectors;
    }
    Judge(ino, model, sectors);
    const std::string h = RunTool({"dumpe2fs", "-h", image_}).out;
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    // A newly opened volume must see the same free count as dumpe2fs, which shows that the total
    // was stored and not just kept in memory.
    EXPECT_EQ(v.Geo().free_blocks, FieldOf(h, "Free blocks:"));
}

TEST_P(Ext2ChangesIntegration, TruncationsFreeBlocksAndGrowthShowsZeros) {
    const uint32_t b = std::get<1>(GetParam());
    const uint64_t a = b / 4;
    const uint64_t blocks = 12 + a + 20;  // into the double-indirect range
    const std::string original = TestSupport::RandomBytes(blocks * b + 11, 4);
    const uint32_t ino = WriteIn(original, "f");
    ASSERT_NE(ino, 0u);
    // Shrinking sizes (each judged), then growing back: the bytes past
    // each cut must read as zeros, never as the old contents.
    const uint64_t sizes[] = {(12 + a + 3) * b + 7, (12 + a) * b, 20 * b + 1, 12 * b, 5 * b - 3, 0};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        uint32_t sectors = 0;
        uint32_t free_before = 0;
        {
            Fdisk::ImageFileDisk disk(image_, 512);
            ext2::Volume v(&disk, 0, disk.SectorCount());
            free_before = v.Geo().free_blocks;
            ext2::Inode inode = v.ReadInode(ino);
            const uint32_t before = inode.sectors;
            v.SetSize(inode, size);
            // Blocks given back must match the drop in sectors, pointer blocks included. For the
            // first cut with b = 1024, 289 data and 3 pointer blocks (584 sectors) become 272 and
            // 3 (550): 34 sectors at 2 per block are 17 blocks.
            EXPECT_EQ(v.Geo().free_blocks - free_before, (before - inode.sectors) / (b / 512));
            v.Flush();
            sectors = inode.sectors;
        }
        Judge(ino, original.substr(0, size), sectors);
    }
    // From empty: a size set larger reads as zeros; a write past it too.
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ext2::Inode inode = v.ReadInode(ino);
    v.SetSize(inode, 3 * b);
    uint64_t done = 0;
    v.WriteFile(inode, 2 * b + 5, "x", 1, done);
    // The cut falls inside block 2, just before the "x": with b = 1024 the "x" is at 2053 and the
    // new size is 2051. The block stays allocated, so its tail must be cleared, or the "x" would
    // reappear once the next write moves the end to 4097.
    v.SetSize(inode, 2 * b + 3);
    v.WriteFile(inode, 4 * b, "y", 1, done);
    std::string want(4 * b + 1, '\0');
    want[4 * b] = 'y';
    std::string got(inode.size, '\0');
    v.ReadFile(inode, 0, got.data(), got.size());
    EXPECT_TRUE(got == want);
    // The volume is still open when Judge runs, so the changes must be flushed before the tools
    // read the image.
    v.Flush();
    Judge(ino, want, inode.sectors);
}

TEST_P(Ext2ChangesIntegration, NewInodeHoldsDataAndPassesFsck) {
    // An earlier file's number is freed by debugfs, so the new inode reuses
    // its record: nothing of it may survive.
    const uint32_t old = WriteIn(TestSupport::RandomBytes(3000, 6), "old");
    ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "rm old", image_}).status, 0);
    const std::string data = TestSupport::RandomBytes(70000, 7);
    uint32_t ino = 0;
    uint32_t sectors = 0;
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        ext2::Inode inode = v.AllocateInode(ext2::kRootInode, 0x81A4, 1);
        EXPECT_EQ(inode.number, old);
        // Times go in as milliseconds and are stored as whole seconds: 1700000000000 becomes the
        // 1700000000 checked below.
        v.SetTimes(inode, 1700000000000, 1700000000000, 1700000000000);
        uint64_t done = 0;
        v.WriteFile(inode, 0, data.data(), data.size(), done);
        v.Flush();
        ino = inode.number;
        sectors = inode.sectors;
        const ext2::Inode back = v.ReadInode(ino);
        // debugfs rm stamped a deletion time into this record; a live inode must have 0 there.
        EXPECT_EQ(back.dtime, 0u);
        EXPECT_EQ(back.mtime, 1700000000u);
    }
    // Until now no directory names the inode, which e2fsck would report. The ln command adds the
    // name without raising the link count, so the count of 1 must come from the allocation.
    ASSERT_EQ(
        RunTool({"debugfs", "-w", "-R", "ln <" + std::to_string(ino) + "> new", image_}).status, 0);
    Judge(ino, data, sectors);
    // Freed again: links 0, blocks and number back.
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        const uint32_t free_before = v.Geo().free_blocks;
        ext2::Inode inode = v.ReadInode(ino);
        inode.links = 0;
        v.FreeInode(inode);
        EXPECT_EQ(inode.sectors, 0u);
        // With 1024-byte blocks, 70000 bytes take 69 data blocks and one pointer block: 140
        // sectors, 70 blocks returned.
        EXPECT_EQ(v.Geo().free_blocks - free_before, sectors / (std::get<1>(GetParam()) / 512));
        // The number is already free, so a second release must be refused as damage and not
        // counted twice.
        EXPECT_EQ(TestSupport::ThrownCode([&] { v.FreeInode(inode); }), Processor::Err::Corrupted);
    }
}

TEST_P(Ext2ChangesIntegration, TimesOutsideTheFieldAreRefused) {
    const uint32_t ino = WriteIn("abc", "f");
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ext2::Inode inode = v.ReadInode(ino);
    const uint32_t mtime = inode.mtime;
    // The values are one second before 0 and 2^32 seconds, the first value too large for an
    // unsigned 32-bit field.
    for (int64_t t : {int64_t(-1000), int64_t(4294967296000)}) {
        EXPECT_EQ(TestSupport::ThrownCode([&] { v.SetTimes(inode, t, 0, 0); }),
                  Processor::Err::OpenError)
            << t;
        // A refused call leaves the inode as it was, so the range check has to come before any
        // field is stored.
        EXPECT_EQ(inode.mtime, mtime);
    }
    EXPECT_FALSE(v.Changed());
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ext2ChangesIntegration,
                         ::testing::Values(std::make_tuple("mkfs.ext2", 1024u),
                                           std::make_tuple("mkfs.ext2", 4096u),
                                           std::make_tuple("mkfs.ext3", 2048u)),
                         [](const auto& info) {
                             // Adding 5 skips "mkfs.", giving names such as ext2_b1024; the dot is
                             // not allowed in a GoogleTest name.
                             return std::string(std::get<0>(info.param) + 5) + "_b" +
                                    std::to_string(std::get<1>(info.param));
                         });

// What must not be written: a read-only volume, and one whose counters
// disagree with its bitmaps.
class Ext2RefusalIntegration : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
};

TEST_F(Ext2RefusalIntegration, NothingIsWritten) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "mkfs.ext4", "debugfs"})) return;
    const std::string csum = dir_.File("csum.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(csum, 16 << 20));
    // The features switched off here are not what makes the volume read-only to the driver;
    // something mkfs.ext4 leaves on has to.
    ASSERT_EQ(RunTool({"mkfs.ext4", "-q", "-F", "-O", "^extent,^64bit,^flex_bg,^has_journal", csum})
                  .status,
              0);
    const std::string plain = dir_.File("plain.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(plain, 8 << 20));
    // The block size is fixed because the edit below relies on it: the superblock is then in block
    // 1 and the group descriptors start at byte 2048.
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", plain}).status, 0);
    std::ofstream(dir_.File("f"), std::ios::binary) << TestSupport::RandomBytes(5000, 1);
    for (const std::string& img : {csum, plain}) {
        auto r = RunTool({"debugfs", "-w", "-R", "write " + dir_.File("f") + " f", img});
        ASSERT_EQ(r.status, 0);
    }
    // The plain volume's group 0 claims one free block more than its bitmap.
    {
        // Opening for both reading and writing keeps the existing contents. Byte 12 of a group
        // descriptor is its 16-bit free block count.
        std::fstream f(plain, std::ios::binary | std::ios::in | std::ios::out);
        uint8_t count[2];
        f.seekg(2048 + 12);
        f.read(reinterpret_cast<char*>(count), 2);
        Processor::Bytes::PutLe16(count, uint16_t(Processor::Bytes::GetLe16(count) + 1));
        // A file stream has one position for reading and writing, and the read moved it from 2060
        // to 2062, so it is set back.
        f.seekp(2048 + 12);
        f.write(reinterpret_cast<const char*>(count), 2);
    }
    const struct {
        const std::string* image;
        uint32_t error;
        uint32_t flush;  // nothing changed on a read-only volume: nothing to refuse
    } cases[] = {{&csum, Processor::Err::ReadOnly, 0},
                 {&plain, Processor::Err::Corrupted, Processor::Err::Corrupted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.image);
        const std::string before = ReadWhole(*c.image);
        {
            Fdisk::ImageFileDisk disk(*c.image, 512);
            ext2::Volume v(&disk, 0, disk.SectorCount());
            // Inode 11 is lost+found on a new volume, so the file debugfs wrote is inode 12.
            ext2::Inode inode = v.ReadInode(12);
            uint64_t done = 0;
            const std::string data = TestSupport::RandomBytes(20000, 2);
            // The range overlaps the last 1000 bytes of the 5000-byte file and runs to 24000, so
            // it needs new blocks as well as changed ones.
            EXPECT_EQ(TestSupport::ThrownCode(
                          [&] { v.WriteFile(inode, 4000, data.data(), data.size(), done); }),
                      c.error);
            EXPECT_EQ(TestSupport::ThrownCode([&] { v.Flush(); }), c.flush);
            // Read again so that shrinking starts from the stored record, not from an object the
            // failed write has handled. Freeing blocks must be refused just as allocating them is.
            ext2::Inode again = v.ReadInode(12);
            EXPECT_EQ(TestSupport::ThrownCode([&] { v.SetSize(again, 0); }), c.error);
        }
        // Compared after the volume and disk are destroyed, so a write made while closing would
        // show too.
        EXPECT_TRUE(ReadWhole(*c.image) == before) << "image changed";
    }
}

// A disk that fails the write of the inode table or of a bitmap: the
// write-back reports it, never success.
TEST_F(Ext2RefusalIntegration, FailedMetadataWritesAreReported) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs"})) return;
    const std::string image = dir_.File("v.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", image}).status, 0);
    std::ofstream(dir_.File("f"), std::ios::binary) << "x";
    ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "write " + dir_.File("f") + " f", image}).status, 0);
    const std::string pristine = ReadWhole(image);
    const uint8_t* table = reinterpret_cast<const uint8_t*>(pristine.data()) + 2048;
    // The sector of the block bitmap, and the one holding inode 12's record.
    const uint64_t inode_size =
        Processor::Bytes::GetLe16(reinterpret_cast<const uint8_t*>(pristine.data()) + 1024 + 88);
    // A 1024-byte block is two sectors, hence the factor 2. Inode numbers start at 1, so 11
    // records precede inode 12: with 128-byte records its sector is 1408 / 512 = 2 past the
    // table's start, with 256-byte records 5.
    const struct {
        const char* name;
        uint64_t sector;
    } cases[] = {{"block bitmap", uint64_t(Processor::Bytes::GetLe32(table + 0)) * 2},
                 {"inode table",
                  uint64_t(Processor::Bytes::GetLe32(table + 8)) * 2 + 11 * inode_size / 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same image, as the previous one may have written part of its
        // changes.
        std::ofstream(image, std::ios::binary | std::ios::trunc) << pristine;
        auto disk = TestSupport::ImageDisk::Open(image, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        ext2::Inode inode = v.ReadInode(12);
        const std::string data = TestSupport::RandomBytes(5000, 3);
        uint64_t done = 0;
        v.WriteFile(inode, 0, data.data(), data.size(), done);
        // Armed only after WriteFile, so the failure falls in the write-back. Growing from 1 to
        // 5000 bytes takes four more blocks, which changes both the bitmap and the inode record.
        disk.FailAt(c.sector);
        EXPECT_EQ(TestSupport::ThrownCode([&] { v.Flush(); }), Processor::Err::WriteError);
        // After a failed write-back the volume must still count as changed, or the unsaved changes
        // would be taken as stored.
        EXPECT_TRUE(v.Changed());
    }
}

}  // namespace
