// New ext2/ext3 file systems made by the processors, judged by e2fsck,
// dumpe2fs and debugfs; a mount as root when possible.
#include <gtest/gtest.h>

#include <fstream>

#include "resizer/ext2fs/tests/ext2_kit.h"
#include "resizer/fs_operation.h"

namespace {

using namespace Ext2Test;

// One volume to format and what dumpe2fs must say of it afterwards. Format reads neither bytes nor
// the two expected fields, so a test that has already made its image passes 0 for bytes.
struct FormatCase {
    const char* name;
    uint64_t bytes;
    uint32_t sectorSize;
    uint32_t type;
    // 0 leaves the choice to the processor. Otherwise it is multiplied by the sector size: 4
    // sectors of 512 give 2048, one sector of 4096 gives 4096.
    uint8_t forced;  // block size in sectors
    bool minimal;
    uint32_t blockSize;      // expected
    uint32_t journalBlocks;  // expected, 0 for ext2
};

// The value after "name:" in dumpe2fs output, "" when no line starts with that name. The newline
// put in front lets the first line match too, and matching from the line start keeps the indented
// "  Free blocks:" lines of the groups from being taken for the volume's total.
std::string Field(const std::string& text, const std::string& name) {
    const std::string dump = "\n" + text;
    const size_t at = dump.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    const size_t from = dump.find_first_not_of(' ', at + name.size() + 2);
    return dump.substr(from, dump.find('\n', from) - from);
}

// Formats the image file with the processor of the type.
void Format(const std::string& image, const FormatCase& c) {
    // Registration comes before CreateProcessor, which is asked for the processor by type number.
    resizer::RegisterProcessors();
    Fdisk::ImageFileDisk disk(image, c.sectorSize);
    std::unique_ptr<resizer::FSProcessor> p = resizer::CreateProcessor(c.type);
    ASSERT_TRUE(p);
    p->SetPlacement(
        &disk, c.sectorSize, 0, disk.SectorCount(), nullptr, [](uint64_t, uint64_t) {}, nullptr);
    resizer::FormatParameters params;
    params.forcedBlockSize = c.forced;
    params.minimal = c.minimal;
    params.labelGiven = true;
    std::memcpy(params.label, "fresh", 5);
    // The parameters are worked out before Format writes by them. The null source means a new file
    // system; a source processor here is refused, as the last test shows.
    p->CalculateParameters(params, nullptr);
    p->Format();
    // The work counted and the work done must agree once Format returns.
    EXPECT_EQ(p->CopiedSectors(), p->CountedSectors());
}

TEST(Ext2FormatIntegration, NewVolumesPassTheCheckAndStoreFiles) {
    if (!TestSupport::RequireTools({"e2fsck", "dumpe2fs", "debugfs"})) return;
    // Sizes on both sides of each change: 511 MiB still gets 1 KiB blocks, 512 MiB gets 4 KiB. The
    // journal follows the number of blocks, not bytes: 160 MiB is 163840 blocks of 1 KiB and gets
    // 4096, 512 MiB is 131072 blocks of 4 KiB and also gets 4096, 1 GiB is 262144 blocks and gets
    // 8192. Minimal keeps 1024 although 64 MiB holds 65536 blocks.
    const std::vector<FormatCase> cases = {
        {"ext2 511 MiB", 511ull << 20, 512, resizer::kFsExt2, 0, false, 1024, 0},
        {"ext2 512 MiB", 512ull << 20, 512, resizer::kFsExt2, 0, false, 4096, 0},
        {"ext3 511 MiB", 511ull << 20, 512, resizer::kFsExt3, 0, false, 1024, 8192},
        {"ext3 512 MiB", 512ull << 20, 512, resizer::kFsExt3, 0, false, 4096, 4096},
        {"ext3 small", 20ull << 20, 512, resizer::kFsExt3, 0, false, 1024, 1024},
        {"ext3 160 MiB", 160ull << 20, 512, resizer::kFsExt3, 0, false, 1024, 4096},
        {"ext3 4096-byte sectors", 64ull << 20, 4096, resizer::kFsExt3, 0, false, 4096, 1024},
        {"ext2 forced 2 KiB", 64ull << 20, 512, resizer::kFsExt2, 4, false, 2048, 0},
        {"ext3 one forced sector of 4096", 64ull << 20, 4096, resizer::kFsExt3, 1, false, 4096,
         1024},
        {"ext3 minimal", 64ull << 20, 512, resizer::kFsExt3, 0, true, 1024, 1024},
        {"ext2 minimal 4 KiB", 64ull << 20, 512, resizer::kFsExt2, 8, true, 4096, 0},
        {"ext3 1 GiB", 1ull << 30, 512, resizer::kFsExt3, 0, false, 4096, 8192},
    };
    TestSupport::TempDir dir;
    // 70004 bytes take 69 blocks of 1 KiB or 18 of 4 KiB, more than the 12 direct pointers of an
    // inode, so an indirect block is needed as well.
    const std::string host = dir.Write("host.txt", std::string(70000, 'q') + "end\n");
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = dir.File("fresh.img");
        // All cases share one file name, so the previous case's volume goes first.
        std::filesystem::remove(image);
        ASSERT_TRUE(TestSupport::MakeImageFile(image, c.bytes));
        ASSERT_NO_THROW(Format(image, c));
        EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");
        // Taken before debugfs adds files, so the counts below are those of the fresh volume.
        const std::string dump = Output({"dumpe2fs", "-h", image});
        EXPECT_EQ(Field(dump, "Block size"), std::to_string(c.blockSize));
        EXPECT_EQ(Field(dump, "Filesystem volume name"), "fresh");
        EXPECT_EQ(Field(dump, "Filesystem state"), "clean");
        const std::string features = Field(dump, "Filesystem features");
        EXPECT_EQ(features.find("has_journal") != std::string::npos, c.journalBlocks != 0);
        if (c.journalBlocks != 0) {
            EXPECT_EQ(Field(dump, "Total journal blocks"), std::to_string(c.journalBlocks)) << dump;
        }
        const uint64_t blocks = std::stoull(Field(dump, "Block count"));
        const uint64_t free_blocks = std::stoull(Field(dump, "Free blocks"));
        if (c.minimal) {
            // A minimal volume has no room left, which is why the file round trip is done only in
            // the other branch.
            EXPECT_EQ(free_blocks, 0u);
        } else {
            // A file system never ends more than one group before the
            // partition does.
            EXPECT_LE(blocks * c.blockSize, c.bytes);
            // A group is the 8 * blockSize blocks that one bitmap block can map, each of blockSize
            // bytes: 8 MiB with 1 KiB blocks, 128 MiB with 4 KiB.
            EXPECT_GT(blocks * c.blockSize + uint64_t(8) * c.blockSize * c.blockSize, c.bytes);
            // One twentieth of the data blocks is reserved.
            const uint64_t reserved = std::stoull(Field(dump, "Reserved block count"));
            // The share is taken of the data blocks but compared with all blocks, so it may fall
            // short of a twentieth by up to a tenth: for 20480 blocks, 922 to 1024 pass.
            EXPECT_LE(reserved * 20, blocks);
            EXPECT_GE(reserved * 20, blocks * 9 / 10);
            // Files go in and come back.
            Debugfs(dir, image, {"mkdir d", "write " + host + " d/f"});
            EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");
            const std::string back = dir.File("back.txt");
            // Without this, a dump that fails could leave the previous case's copy to be compared,
            // and it would match.
            std::filesystem::remove(back);
            Debugfs(dir, image, {"dump d/f " + back}, false);
            EXPECT_EQ(TestSupport::RunTool({"cmp", host, back}).status, 0);
        }
        const std::string inodes = Field(dump, "Inode count");
        const std::string free_inodes = Field(dump, "Free inodes");
        // stoull throws on an empty string; a missing field should fail here instead.
        ASSERT_FALSE(inodes.empty());
        // The ten reserved inodes and lost+found.
        EXPECT_EQ(std::stoull(inodes) - std::stoull(free_inodes), 11u);
    }
}

TEST(Ext2FormatIntegration, DetectedAgainAfterFormat) {
    if (!TestSupport::RequireTools({"e2fsck"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("again.img");
    // 32 MiB is 32768 blocks of 1 KiB, the first count that gets the larger journal.
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 32 << 20));
    ASSERT_NO_THROW(Format(image, {"ext3", 0, 512, resizer::kFsExt3, 0, false, 1024, 4096}));
    // Open allows both ext2 and ext3, so the type has to be recognised from what Format wrote.
    Opened o = Open(image);
    ASSERT_TRUE(o.processor);
    EXPECT_EQ(o.processor->GetType(), uint32_t(resizer::kFsExt3));
    o.processor->ReadControlStructures(0, nullptr);
    // Past 32767 blocks the journal grows to 4096 blocks.
    EXPECT_EQ(o.Ext().JournalDataBlocks(), 4096u);
    EXPECT_EQ(o.Ext().InodeCount() - o.Ext().FreeInodes(), 11u);
}

TEST(Ext2FormatIntegration, FormatThroughTheOperationDriver) {
    if (!TestSupport::RequireTools({"e2fsck"})) return;
    resizer::RegisterProcessors();
    TestSupport::TempDir dir;
    const std::string image = dir.File("driver.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 48 << 20));
    Fdisk::ImageFileDisk disk(image);
    resizer::VolumeInfo d = Describe(disk);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsExt3;
    // Unequal at the start, so the comparison below fails if progress is never reported.
    uint64_t last_done = 0, last_total = 1;
    p.progress = [&](uint64_t done, uint64_t total) {
        last_done = done;
        last_total = total;
    };
    std::string text;
    // Errors come back in the result here rather than as exceptions; an empty description means
    // success.
    resizer::FormatVolume(p, d).Describe().toUTF8String(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(d.type, uint32_t(resizer::kFsExt3));
    // Progress ends at its total.
    EXPECT_EQ(last_done, last_total);
    EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");
    // A plan alone writes nothing.
    resizer::VolumeInfo plan = Describe(disk);
    // Describe has already taken the size from the disk, so the plan can do without it and must
    // still arrive at the same file system size.
    plan.disk = nullptr;
    EXPECT_FALSE(resizer::PlanVolume(p, plan).Failed());
    EXPECT_EQ(plan.fsSectors, d.fsSectors);
}

TEST(Ext2FormatIntegration, MountsAndStoresFiles) {
    if (!TestSupport::RequireTools({"mount", "umount", "e2fsck"})) return;
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "mount needs root";
    TestSupport::TempDir dir;
    const std::string image = dir.File("mount.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 96 << 20));
    ASSERT_NO_THROW(Format(image, {"ext3", 0, 512, resizer::kFsExt3, 0, false, 1024, 4096}));
    const std::string mnt = dir.File("mnt");
    std::filesystem::create_directory(mnt);
    const Platform::RunResult m = TestSupport::RunTool({"mount", "-o", "loop", image, mnt});
    ASSERT_EQ(m.status, 0) << "the kernel refused the formatted volume: " << m.err;
    {
        // The scope closes the file before umount, which would find the volume busy otherwise.
        std::ofstream f(mnt + "/hello.txt");
        f << "stored\n";
    }
    EXPECT_TRUE(std::filesystem::exists(mnt + "/lost+found"));
    EXPECT_EQ(Tool({"umount", mnt}), "");
    // Checked after umount, when the kernel has written everything back.
    EXPECT_EQ(Tool({"e2fsck", "-fn", image}), "");
}

TEST(Ext2FormatIntegration, CopiesWithASourceAreRefusedBeforeWriting) {
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    TestSupport::TempDir dir;
    const std::string source = Mkfs(dir, "src.img", 16 << 20, {"-t", "ext2", "-I", "128"});
    // Stays open to the end of the test, since the target is handed a bare pointer to its
    // processor. Open also registers the processors for CreateProcessor below.
    Opened s = Open(source);
    ASSERT_TRUE(s.processor);
    std::unique_ptr<resizer::FSProcessor> t = resizer::CreateProcessor(resizer::kFsExt2);
    const std::string target = dir.File("dst.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(target, 16 << 20));
    Fdisk::ImageFileDisk disk(target);
    t->SetPlacement(
        &disk, 512, 0, disk.SectorCount(), nullptr, [](uint64_t, uint64_t) {}, nullptr);
    resizer::FormatParameters params;
    // Source and target are both 16 MiB, so the refusal is not for want of room.
    EXPECT_EQ(ErrorOf([&] { t->CalculateParameters(params, s.processor.get()); }),
              resizer::Err::ResizeImpossible);
    EXPECT_EQ(t->CopiedSectors(), 0u);
}

}  // namespace
