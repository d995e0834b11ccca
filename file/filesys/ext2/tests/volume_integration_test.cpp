// Volumes made by mkfs.ext2/mkfs.ext3 and filled by debugfs; what we read
// is judged by debugfs (cat, bmap, stat) and dumpe2fs.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/volume.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

std::string ReadWhole(const std::string& path) {
    // A file that cannot be opened gives an empty string, since nothing is inserted into the
    // stream.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes `bytes` at each offset of a new (sparse) local file.
void WriteSparse(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& chunks) {
    std::fstream f(path, std::ios::binary | std::ios::out | std::ios::trunc);
    for (const auto& [at, bytes] : chunks) {
        // Seeking past the end before a write leaves the bytes between unwritten; they read as
        // zeros and can stay holes.
        f.seekp(std::streamoff(at));
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // The stream is closed first so that its buffered bytes are in the file before its length is
    // set.
    f.close();
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
}

// debugfs -w "write"; answers the inode number it allocated.
uint32_t WriteIn(const std::string& image, const std::string& local, const std::string& name) {
    auto r = RunTool({"debugfs", "-w", "-R", "write " + local + " " + name, image});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto at = r.out.find("Allocated inode: ");
    EXPECT_NE(at, std::string::npos) << r.out;
    // No inode has the number 0, so callers can test for it after a failed write.
    if (at == std::string::npos) return 0;
    // The label is 17 characters long, and the conversion stops at the first character after the
    // digits.
    return uint32_t(std::stoul(r.out.substr(at + 17)));
}

// Without -w debugfs opens the image read-only, so asking it for the expected values does not
// change what is being tested.
std::string Debugfs(const std::string& image, const std::string& request) {
    auto r = RunTool({"debugfs", "-R", request, image});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Takes the number after the first place the label occurs. The conversion skips the padding blanks
// of the tools' output and stops at the first character that is no digit; text without a number
// there makes it throw.
uint64_t FieldOf(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    if (at == std::string::npos) return 0;
    return std::stoull(text.substr(at + label.size()));
}

// One combination of formatting tool, block size, inode record size and device sector size, the
// sizes in bytes. The first three go to mkfs, while the sector size only decides how the image is
// presented to the volume.
struct Layout {
    const char* mkfs;
    uint32_t block;
    uint32_t inode;
    uint32_t sector;
};

// Each test gets its own fixture object and so its own temporary folder, which lets every test use
// the same image name.
class Ext2VolumeIntegration : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({GetParam().mkfs, "debugfs", "dumpe2fs"})) return;
    }
    std::string MakeVolume(uint64_t bytes, std::vector<std::string> extra = {}) {
        const std::string image = dir_.File("vol.img");
        // Fatal assertions need a function returning void, so the steps here are only expected to
        // succeed and the image path is returned in either case.
        EXPECT_TRUE(TestSupport::MakeImageFile(image, bytes));
        std::vector<std::string> argv = {GetParam().mkfs,
                                         "-q",
                                         "-F",
                                         "-b",
                                         std::to_string(GetParam().block),
                                         "-I",
                                         std::to_string(GetParam().inode)};
        // Extra options go before the image path, which is the last argument.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(image);
        auto r = RunTool(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return image;
    }
    TestSupport::TempDir dir_;
};

TEST_P(Ext2VolumeIntegration, GeometryMatchesDumpe2fs) {
    // 24 MiB gives 24576 blocks of 1024 bytes, which is three groups of 8192, so with this block
    // size the descriptors of more than one group are read.
    const std::string image = MakeVolume(24 << 20, {"-N", "512"});
    Fdisk::ImageFileDisk disk(image, GetParam().sector);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    const std::string h = RunTool({"dumpe2fs", "-h", image}).out;
    EXPECT_EQ(v.Geo().blocks_count, FieldOf(h, "Block count:"));
    EXPECT_EQ(v.Geo().inodes_count, FieldOf(h, "Inode count:"));
    EXPECT_EQ(v.Geo().inodes_per_group, FieldOf(h, "Inodes per group:"));
    EXPECT_EQ(v.Geo().free_blocks, FieldOf(h, "Free blocks:"));
    EXPECT_EQ(v.Geo().inode_size, FieldOf(h, "Inode size:"));
    EXPECT_TRUE(v.Geo().writable);
    uint64_t free_blocks = 0;
    // The group counts and the superblock's total are stored separately on the disk, so their sum
    // tests that each descriptor was taken from the right place.
    for (uint32_t i = 0; i < v.GroupCount(); ++i) free_blocks += v.Group(i).free_blocks;
    EXPECT_EQ(free_blocks, v.Geo().free_blocks);
    const ext2::Inode root = v.ReadInode(ext2::kRootInode);
    EXPECT_EQ(root.Type(), ext2::kTypeDirectory);
}

TEST_P(Ext2VolumeIntegration, FilesReadAsDebugfsCatsThem) {
    const uint32_t b = GetParam().block;
    const uint64_t a = b / 4;
    const std::string image = MakeVolume(24 << 20);
    // Chunks on logical blocks 0, 11, 12, 12 + A and (with 1024-byte blocks,
    // where that file stays small) 12 + A + A², the rest holes; and a plain
    // file through the single-indirect range.
    std::vector<uint64_t> logicals = {0, 11, 12, 12 + a, 12 + a + 1};
    // Logical block 12 + A + A² is the first one reached through the triple-indirect pointer. With
    // 1024-byte blocks it is block 65804, a file of about 64 MiB; with 4096-byte blocks the file
    // would be about 4 GiB, and the test holds the whole content in memory.
    if (b == 1024) logicals.push_back(12 + a + a * a);
    std::vector<std::pair<uint64_t, std::string>> chunks;
    uint32_t seed = 1;
    // Each chunk is one block long but starts 7 bytes into its block, so it spills 7 bytes into
    // the next one. Logical block 1 is therefore mapped, while blocks 2 to 10 stay holes.
    for (uint64_t logical : logicals)
        chunks.push_back({logical * b + 7, TestSupport::RandomBytes(b, seed++)});
    // The last chunk ends 7 bytes into the final block and the size reaches 100 bytes into it, so
    // the file ends with 93 zero bytes in a partly used block.
    const uint64_t sparse_size = (logicals.back() + 1) * b + 100;
    WriteSparse(dir_.File("sparse"), sparse_size, chunks);
    // 40 blocks and 333 bytes need 41 blocks: 12 direct ones and 29 through the single-indirect
    // block.
    const std::string dense = TestSupport::RandomBytes(40 * b + 333, 99);
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before debugfs copies it.
    std::ofstream(dir_.File("dense"), std::ios::binary) << dense;
    const uint32_t sparse_ino = WriteIn(image, dir_.File("sparse"), "sparse");
    const uint32_t dense_ino = WriteIn(image, dir_.File("dense"), "dense");
    ASSERT_NE(sparse_ino, 0u);

    // The volume is opened only after debugfs has finished writing. It reads the superblock and
    // group table once and keeps blocks in its cache, so later changes to the image could go
    // unnoticed.
    Fdisk::ImageFileDisk disk(image, GetParam().sector);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    for (uint32_t ino : {sparse_ino, dense_ino}) {
        SCOPED_TRACE(ino);
        const ext2::Inode inode = v.ReadInode(ino);
        const std::string stat = Debugfs(image, "stat <" + std::to_string(ino) + ">");
        EXPECT_EQ(inode.size, FieldOf(stat, "Size: "));
        // Both counts are in 512-byte units whatever the block size, and they include the indirect
        // blocks.
        EXPECT_EQ(inode.sectors, FieldOf(stat, "Blockcount: "));
        EXPECT_EQ(inode.links, FieldOf(stat, "Links: "));
        EXPECT_EQ(inode.Type(), ext2::kTypeRegular);
        // Whole content against debugfs cat (dump to a file: it is large).
        const std::string out = dir_.File("cat");
        Debugfs(image, "dump <" + std::to_string(ino) + "> " + out);
        const std::string want = ReadWhole(out);
        std::string got(inode.size, '\0');
        v.ReadFile(inode, 0, got.data(), inode.size);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which can be
        // tens of megabytes.
        EXPECT_TRUE(got == want) << "content differs";
        // Reading past the end is refused.
        char c;
        try {
            // The offset equals the size, which alone would be allowed; the one byte asked for is
            // what goes beyond the end.
            v.ReadFile(inode, inode.size, &c, 1);
            ADD_FAILURE() << "read past the end";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Processor::Err::EndOfFile);
        }
    }
    // The map at each level boundary, against debugfs bmap.
    const ext2::Inode sparse = v.ReadInode(sparse_ino);
    // With larger blocks the last two positions lie beyond the end of the file. MapBlock does not
    // look at the size, so they must come out as 0, the same as a hole.
    for (uint64_t logical : {uint64_t(0), uint64_t(1), uint64_t(11), uint64_t(12), uint64_t(13),
                             12 + a, 12 + a + 1, 12 + a + 2, 12 + a + a * a, 12 + a + a * a + 1}) {
        SCOPED_TRACE(logical);
        const std::string r =
            Debugfs(image, "bmap <" + std::to_string(sparse_ino) + "> " + std::to_string(logical));
        EXPECT_EQ(v.MapBlock(sparse, logical), std::stoull(r));
    }
    // A sector of a mapped byte, and a hole has none.
    const uint64_t per_block = b / GetParam().sector;
    // The offset is the start of the last sector in logical block 11. With 1024-byte blocks and
    // 512-byte sectors that is byte 512 of the block, so the result is twice the physical block
    // plus 1.
    EXPECT_EQ(v.SectorOf(sparse, 11ull * b + (b - GetParam().sector)),
              v.MapBlock(sparse, 11) * per_block + per_block - 1);
    // Logical block 5 lies in the gap between the chunks of blocks 0 and 11.
    EXPECT_THROW(v.SectorOf(sparse, 5ull * b), Common::Error);
}

// The last layout has sectors as large as its blocks, the limit at which one block is exactly one
// sector.
const Layout kLayouts[] = {
    {"mkfs.ext2", 1024, 128, 512}, {"mkfs.ext2", 2048, 256, 512}, {"mkfs.ext2", 4096, 256, 512},
    {"mkfs.ext3", 1024, 256, 512}, {"mkfs.ext3", 4096, 128, 512}, {"mkfs.ext2", 4096, 256, 4096},
};
INSTANTIATE_TEST_SUITE_P(Layouts, Ext2VolumeIntegration, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                             // Skipping five characters drops "mkfs." because a test name may not
                             // contain a dot. The first layout becomes ext2_b1024_i128_s512, and
                             // the sizes keep the names unique.
                             return std::string(info.param.mkfs + 5) + "_b" +
                                    std::to_string(info.param.block) + "_i" +
                                    std::to_string(info.param.inode) + "_s" +
                                    std::to_string(info.param.sector);
                         });

// Volumes damaged after mkfs: every one refused or its bad structure
// reported with 0x4000d, and the image left as it was.
class Ext2DamageIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs"})) return;
    }
    TestSupport::TempDir dir_;
};

void Patch(const std::string& image, uint64_t at, const std::vector<uint8_t>& bytes) {
    // Opening for both input and output keeps the existing content, so only the patched bytes
    // change.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The bytes come out in disk order on any host, ready to be patched into the image.
std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> b(4);
    Processor::Bytes::PutLe32(b.data(), v);
    return b;
}

TEST_F(Ext2DamageIntegration, DamagedStructuresAreRefused) {
    const std::string base = dir_.File("base.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(base, 8 << 20));
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-I", "128", base}).status, 0);
    // 20 blocks of 1024 bytes use all 12 direct pointers and 8 behind the single-indirect one, so
    // reading the file is sure to reach both of the pointers damaged below.
    std::ofstream(dir_.File("f"), std::ios::binary) << TestSupport::RandomBytes(20 * 1024, 5);
    const uint32_t ino = WriteIn(base, dir_.File("f"), "f");
    ASSERT_NE(ino, 0u);
    // Group 0's descriptor at block 2; its inode table first block there.
    const std::string pristine = ReadWhole(base);
    const uint32_t table =
        Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(pristine.data()) + 2048 + 8);
    // Inode numbers start at 1 and records are 128 bytes here. Inode 12, for example, starts 11 *
    // 128 = 1408 bytes into the table. Group 0's table is enough because 8 MiB in 1024-byte blocks
    // makes a single group.
    const uint64_t record = uint64_t(table) * 1024 + uint64_t(ino - 1) * 128;

    // Positions are absolute bytes of the image: 1024 plus a superblock field, 2048 plus a field
    // of the first descriptor, or the inode record plus 40 and 4 for each block pointer. The inode
    // table at block 8190 starts inside the 8192 blocks, so there the check of the table's whole
    // length has to refuse it.
    const struct {
        const char* name;
        uint64_t at;
        std::vector<uint8_t> bytes;
        bool at_open;  // refused when the volume is opened, else when the file is read
    } cases[] = {
        {"bad magic", 1024 + 56, {0x00, 0x00}, true},
        {"log block size 4", 1024 + 24, Le32(4), true},
        {"inodes per group 0", 1024 + 40, Le32(0), true},
        {"blocks beyond the volume", 1024 + 4, Le32(9000), true},
        {"journal needs recovery", 1024 + 96, Le32(0x0006), true},
        {"inode table beyond the volume", 2048 + 8, Le32(8190), true},
        {"block bitmap beyond the volume", 2048 + 0, Le32(123456), true},
        {"single-indirect pointer beyond the volume", record + 40 + 4 * 12, Le32(77777), false},
        {"direct pointer beyond the volume", record + 40 + 4 * 3, Le32(0x7FFFFFFF), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir_.File("damaged.img");
        // Every case starts from the undamaged bytes, so faults do not add up.
        std::ofstream(image, std::ios::binary | std::ios::trunc) << pristine;
        Patch(image, c.at, c.bytes);
        const std::string before = ReadWhole(image);
        try {
            // The disk and the volume live inside the try block, so both are gone before the image
            // is compared, and anything written on closing would show up.
            Fdisk::ImageFileDisk disk(image, 512);
            ext2::Volume v(&disk, 0, disk.SectorCount());
            // Reached only when the constructor accepted the volume, which is right just for the
            // two cases whose damage lies in the file's block pointers.
            EXPECT_FALSE(c.at_open) << "opened";
            const ext2::Inode inode = v.ReadInode(ino);
            std::string got(inode.size, '\0');
            v.ReadFile(inode, 0, got.data(), inode.size);
            ADD_FAILURE() << "read";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
        }
        EXPECT_TRUE(ReadWhole(image) == before) << "image changed";
    }
}

TEST_F(Ext2DamageIntegration, ChecksummedVolumeIsReadOnly) {
    if (!TestSupport::RequireTool("mkfs.ext4")) return;
    const std::string image = dir_.File("csum.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 16 << 20));
    // Extents are turned off so that the file is stored with a block map, the only form MapBlock
    // can follow; the features that remain must still leave the volume readable.
    ASSERT_EQ(
        RunTool({"mkfs.ext4", "-q", "-F", "-O", "^extent,^64bit,^flex_bg,^has_journal", image})
            .status,
        0);
    // 70000 bytes need 18 blocks of 4096 or more of a smaller size, so the read goes past the 12
    // direct pointers.
    const std::string data = TestSupport::RandomBytes(70000, 8);
    std::ofstream(dir_.File("f"), std::ios::binary) << data;
    const uint32_t ino = WriteIn(image, dir_.File("f"), "f");
    Fdisk::ImageFileDisk disk(image, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    EXPECT_FALSE(v.Geo().writable);
    const ext2::Inode inode = v.ReadInode(ino);
    std::string got(inode.size, '\0');
    v.ReadFile(inode, 0, got.data(), inode.size);
    EXPECT_TRUE(got == data);
}

}  // namespace

namespace {

TEST(Ext2JournalIntegration, VolumeWhoseJournalNeedsRecoveryIsRefused) {
    if (!TestSupport::RequireTools({"mkfs.ext3", "debugfs"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("j.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 16 << 20));
    ASSERT_EQ(RunTool({"mkfs.ext3", "-q", "-F", image}).status, 0);
    {
        // The same volume is opened before the flag is set, which shows that the later refusal is
        // due to the flag alone. The inner scope closes the disk before debugfs writes to the
        // image.
        Fdisk::ImageFileDisk disk(image, 512);
        EXPECT_NO_THROW(ext2::Volume(&disk, 0, disk.SectorCount()));
    }
    ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "feature needs_recovery", image}).status, 0);
    const std::string before = ReadWhole(image);
    try {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        ADD_FAILURE() << "accepted";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
    }
    // Opening raises the mount count only in memory, and a refused volume must not leave even that
    // on the disk.
    EXPECT_TRUE(ReadWhole(image) == before);
}

}  // namespace

namespace {

// Sectors larger than the block cannot be served.
TEST(Ext2SectorIntegration, SectorLargerThanTheBlockIsRefused) {
    if (!TestSupport::RequireTool("mkfs.ext2")) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("s.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", image}).status, 0);
    // 4096 passes the constructor's own test of sector sizes, and the superblock can still be cut
    // out of the first sector. The refusal comes from 1024 not being a multiple of 4096.
    Fdisk::ImageFileDisk disk(image, 4096);
    try {
        ext2::Volume v(&disk, 0, disk.SectorCount());
        ADD_FAILURE() << "accepted";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::Err::Corrupted);
    }
}

}  // namespace
