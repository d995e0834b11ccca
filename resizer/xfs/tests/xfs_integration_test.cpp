// The XFS processor against version-4 volumes made by mkfs.xfs (filled
// from a prototype file, as the kernel here may not mount version-4
// volumes): the free extents equal xfs_db's list, copies onto larger
// partitions pass xfs_repair -n and equal the source in every used block,
// the label shows in xfs_admin, unsupported variants are refused, and a
// damaged free-space record is refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "resizer/tests/processor_kit.h"
#include "resizer/xfs/xfs_processor.h"
#include "testkit/image_disk.h"

namespace {

using resizer::FormatParameters;
using resizer::XFSProcessor;
using ResizerTest::RaisedNumber;
using ResizerTest::RaisedText;
using TestSupport::ImageDisk;
using TestSupport::RunTool;

// Returns no text on success and otherwise the tool's output, so comparing the result with an
// empty text prints the reason when a tool fails.
std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

class XfsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the tools, neither the environment nor the processors are set up.
        if (!TestSupport::RequireTools({"mkfs.xfs", "xfs_db", "xfs_repair", "xfs_admin"})) return;
        // mkfs.xfs makes volumes below 300 MiB only for test runs.
        setenv("TEST_DIR", dir.Path().c_str(), 1);
        setenv("TEST_DEV", "test", 1);
        setenv("QA_CHECK_FS", "1", 1);
        resizer::RegisterLinuxProcessors();
    }

    // A prototype file of a few directories and files of several sizes.
    std::string Prototype() {
        const std::string proto = dir.File("proto");
        // Several volumes of one test share the prototype, so it is written only on the first
        // call.
        if (std::ifstream(proto)) return proto;
        std::ofstream p(proto);
        // The lines name the boot file, then the block and inode counts, then the mode and owner
        // of the root directory.
        p << "/dev/null\n0 0\nd--755 0 0\n";
        for (int d = 0; d < 3; ++d) {
            p << "dir" << d << " d--755 0 0\n";
            for (int f = 0; f < 6; ++f) {
                const std::string src = dir.File("src" + std::to_string(d) + std::to_string(f));
                std::ofstream s(src, std::ios::binary);
                // Sizes run from 3000 bytes for d = 0, f = 0 to 3000 * (25 + 2 + 1) = 84000 bytes
                // for d = 2, f = 5. The contents also depend on f, so files differ within a
                // directory.
                for (int k = 0; k < 3000 * (f * f + d + 1); ++k) s.put(char((k * 13 + f) & 0xFF));
                s.close();
                p << "file" << f << " ---644 0 0 " << src << "\n";
            }
            // A dollar sign closes a directory. The one after the loop closes the root.
            p << "$\n";
        }
        p << "$\n";
        return proto;
    }

    // Makes an image file of the given number of MiB and formats it, with the image path as the
    // last argument. A failure is recorded, but the path is returned all the same, so the test
    // runs on.
    std::string Mkfs(const std::string& name, uint64_t mib, const std::vector<std::string>& args) {
        const std::string image = dir.File(name);
        EXPECT_TRUE(TestSupport::MakeImageFile(image, mib << 20));
        std::vector<std::string> argv{"mkfs.xfs", "-q", "-f"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(image);
        EXPECT_EQ(Tool(argv), "");
        return image;
    }

    TestSupport::TempDir dir;
};

// With sectors left at 0 the placement reaches from first to the end of the disk. The processor
// keeps using the disk, so the disk must outlive it. A superblock error is recorded as a failure,
// and the processor is still returned.
std::unique_ptr<XFSProcessor> Open(ImageDisk& disk, uint64_t first = 0, uint64_t sectors = 0) {
    auto p = std::make_unique<XFSProcessor>();
    p->SetPlacement(&disk, 0, first, sectors ? sectors : disk.SectorCount() - first, nullptr,
                    nullptr, nullptr);
    const std::string error = RaisedText([&] { p->ReadSuperblock(); });
    EXPECT_EQ(error, "");
    return p;
}

// The used blocks, or the error met while listing them.
std::string UsedBlocks(XFSProcessor& p, Bitmap& used) {
    return RaisedText([&] { p.GetBitmap(used); });
}

// The used blocks that xfs_db's free-extent list leaves.
Bitmap DbUsed(const std::string& image, uint64_t blocks, uint64_t ag_blocks) {
    Bitmap used(blocks);
    // Starts with every block used and clears the listed extents. If xfs_db prints nothing, all
    // blocks stay used and the comparison fails instead of passing by accident.
    used.SetRange(0, blocks, true);
    std::stringstream lines(RunTool({"xfs_db", "-r", "-c", "freesp -d", image}).out);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream f(line);
        uint64_t ag, start, len;
        std::string more;
        // Extent lines have three numbers; the summary lines more.
        if ((f >> ag >> start >> len) && !(f >> more))
            used.SetRange(ag * ag_blocks + start, ag * ag_blocks + start + len, false);
    }
    return used;
}

TEST_F(XfsIntegration, FreeExtentsEqualXfsDb) {
    struct Case {
        const char* block;
        const char* groups;
    };
    // The cases vary block size and group count, so both the division into groups and the size of
    // the free-space records' blocks change.
    for (const Case& c : {Case{"512", "1"}, Case{"1024", "3"}, Case{"2048", "4"}, Case{"4096", "2"},
                          Case{"4096", "5"}}) {
        const std::string image = Mkfs(std::string("v4-") + c.block + "-" + c.groups, 96,
                                       {"-m", "crc=0", "-b", std::string("size=") + c.block, "-d",
                                        std::string("agcount=") + c.groups, "-p", Prototype()});
        ImageDisk disk = ImageDisk::Open(image);
        auto p = Open(disk);
        EXPECT_EQ(p->GetType(), resizer::kFsXFS);
        EXPECT_EQ(p->GroupCount(), uint32_t(std::stoul(c.groups))) << c.block;
        EXPECT_EQ(p->SectorsPerBlock() * 512u, std::stoul(c.block));
        Bitmap used;
        ASSERT_EQ(UsedBlocks(*p, used), "") << c.block << "/" << c.groups;
        const Bitmap want = DbUsed(image, p->BlockCount(), p->GroupBlocks());
        ASSERT_EQ(used.Size(), want.Size());
        // Counts all differing blocks but remembers only the first, because the counter is raised
        // only for a difference and is 0 just once.
        uint64_t differ = 0, first_diff = 0;
        for (uint64_t b = 0; b < used.Size(); ++b)
            if (used.Test(b) != want.Test(b) && differ++ == 0) first_diff = b;
        EXPECT_EQ(differ, 0u) << c.block << "/" << c.groups << " first at " << first_diff;
        // The log is never free space, so each of its blocks must be marked used. The sum is made
        // in 64 bits so that it cannot wrap.
        for (uint64_t b = p->LogStart(); b < uint64_t(p->LogStart()) + p->LogBlocks(); ++b)
            ASSERT_TRUE(used.Test(b)) << "log block " << b;
    }
}

// Copies an 80 MiB volume onto a 96 MiB disk, then checks the result with xfs_repair, block by
// block, and by opening it again.
TEST_F(XfsIntegration, CopyOntoALargerPartition) {
    const std::string image = Mkfs(
        "source", 80, {"-m", "crc=0", "-b", "size=2048", "-d", "agcount=3", "-p", Prototype()});
    ImageDisk source_disk = ImageDisk::Open(image);
    auto source = Open(source_disk);
    const std::string target_image = dir.File("target");
    ImageDisk target_disk = ImageDisk::Create(target_image, (96u << 20) / 512);
    // Stale bytes where the copy must not write.
    std::vector<uint8_t> stale(512, 0xC3);
    // Marks every 977th sector of the target, well spread over groups and blocks.
    for (uint64_t s = 0; s < (96u << 20) / 512; s += 977)
        target_disk.WriteBytes(s * 512, stale.data(), 512);
    XFSProcessor target;
    target.SetPlacement(&target_disk, 0, 0, target_disk.SectorCount(), nullptr, nullptr, nullptr);
    // The target takes its layout from the source here, so this has to come before Resize.
    target.CalculateParameters(FormatParameters{}, source.get());
    target.Resize(*source);
    // With -n the tool only checks and changes nothing, so the comparison below sees what the copy
    // wrote.
    EXPECT_EQ(Tool({"xfs_repair", "-n", "-f", target_image}), "");
    Bitmap used;
    // A new processor lists the source again, so the list does not depend on anything the copy
    // left in the first one.
    Open(source_disk)->GetBitmap(used);
    const uint64_t block = uint64_t(source->SectorsPerBlock()) * 512;
    for (uint64_t b = 0; b < used.Size(); ++b) {
        // Free blocks are passed over, since they may still hold the stale bytes.
        if (!used.Test(b)) continue;
        ASSERT_EQ(source_disk.ReadBytes(b * block, block), target_disk.ReadBytes(b * block, block))
            << "block " << b;
    }
    // 95 MiB lies beyond the 80 MiB of the source. This is sector 194560, no multiple of 977, so
    // the stale pattern did not touch it and a byte other than 0 would come from the copy.
    EXPECT_EQ(target_disk.ReadBytes(uint64_t(95) << 20, 512)[0], 0u);
    // The same listing from the copy.
    auto copy = Open(target_disk);
    Bitmap copied;
    copy->GetBitmap(copied);
    EXPECT_EQ(copied.CountSet(0), used.CountSet(0));
}

// Volumes of XFS that the processor knows but cannot handle raise ErrorInSuperblock, while a block
// size outside its range makes it say the volume is not its own.
TEST_F(XfsIntegration, UnsupportedVariants) {
    const std::string v5 = Mkfs("v5", 64, {"-m", "crc=1"});
    ImageDisk d5 = ImageDisk::Open(v5);
    XFSProcessor p5;
    p5.SetPlacement(&d5, 0, 0, d5.SectorCount(), nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { p5.ReadSuperblock(); }), "Unsupported FS version");
    // The second read must fail just like the first, this time checked by the type of the
    // exception.
    EXPECT_THROW(p5.ReadSuperblock(), resizer::ErrorInSuperblock);

    const std::string log = dir.File("log");
    // 2000 blocks of 4096 bytes are 8192000 bytes, which fit into these 16 MiB.
    ASSERT_TRUE(TestSupport::MakeImageFile(log, 16u << 20));
    const std::string external =
        Mkfs("external", 64, {"-m", "crc=0", "-l", "logdev=" + log + ",size=2000b"});
    ImageDisk de = ImageDisk::Open(external);
    XFSProcessor pe;
    pe.SetPlacement(&de, 0, 0, de.SectorCount(), nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedText([&] { pe.ReadSuperblock(); }), "Unsupported FS version");

    const std::string big = Mkfs("8k", 64, {"-m", "crc=0", "-b", "size=8192"});
    ImageDisk d8 = ImageDisk::Open(big);
    XFSProcessor p8;
    p8.SetPlacement(&d8, 0, 0, d8.SectorCount(), nullptr, nullptr, nullptr);
    // InvalidFileSystem, not a version error: 8192-byte blocks count as a volume of some other
    // kind.
    EXPECT_THROW(p8.ReadSuperblock(), resizer::InvalidFileSystem);
}

TEST_F(XfsIntegration, LabelChange) {
    const std::string image = Mkfs("label", 64, {"-m", "crc=0", "-L", "before"});
    ImageDisk disk = ImageDisk::Open(image);
    auto p = Open(disk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Label())), "before");
    FormatParameters none;
    // Without labelGiven the call does nothing, as the empty list of writes shows. That also
    // leaves the list clean for the check further down.
    p->SetLabel(none);
    EXPECT_TRUE(disk.Written().empty());
    FormatParameters params;
    params.labelGiven = true;
    // Twelve characters fill the XFS label completely, so there is no room for a terminator and
    // none is copied.
    std::memcpy(params.label, "after-change", 12);
    p->SetLabel(params);
    std::vector<uint64_t> copies;
    // Each group starts with a copy of the superblock. The writes run from the last group down to
    // group 0, so the primary superblock changes last. With 4 groups, the order is 3, 2, 1, 0.
    // Comparing g before lowering it lets the unsigned counter end at 0 without wrapping.
    for (uint32_t g = p->GroupCount(); g-- > 0;)
        copies.push_back(uint64_t(g) * p->GroupBlocks() * p->SectorsPerBlock());
    EXPECT_EQ(disk.Written(), copies);
    const Platform::RunResult shown = RunTool({"xfs_admin", "-l", image});
    EXPECT_NE(shown.out.find("\"after-change\""), std::string::npos) << shown.out << shown.err;
    // The repair tool would complain if the copies no longer agreed or another field had been
    // changed.
    EXPECT_EQ(Tool({"xfs_repair", "-n", "-f", image}), "");
}

TEST_F(XfsIntegration, DamagedFreeSpaceRecordsAreRefused) {
    // Damage in group 1 that would free blocks outside the group: a
    // by-block leaf record running past its end, a free-list entry past
    // it, a record count larger than the block holds.
    enum Damage { kExtent, kFreeList, kRecordCount };
    for (Damage damage : {kExtent, kFreeList, kRecordCount}) {
        const std::string image = Mkfs("damaged" + std::to_string(int(damage)), 64,
                                       {"-m", "crc=0", "-b", "size=4096", "-d", "agcount=2"});
        {
            ImageDisk disk = ImageDisk::Open(image);
            // The disk in this inner block is used only to do the damage. It is gone before the
            // image is opened again for the copy.
            const uint64_t ag_blocks = Open(disk)->GroupBlocks();
            // Blocks have 8 sectors, so this is sector 1 of group 1, where the group's free-space
            // header lies.
            const auto agf = disk.ReadBytes((ag_blocks * 8 + 1) * 512, 512);
            // Offset 0x10 holds the root block of the by-block tree, relative to the group.
            const uint32_t root = Processor::Bytes::GetBe32(agf.data() + 0x10);
            // A tree of one level means that the root is itself a leaf, so its records can be
            // changed directly.
            ASSERT_EQ(Processor::Bytes::GetBe32(agf.data() + 0x1C), 1u);
            // The free list must have an entry, or changing its first one would have no effect.
            ASSERT_NE(Processor::Bytes::GetBe32(agf.data() + 0x30), 0u);
            const uint32_t fl_first = Processor::Bytes::GetBe32(agf.data() + 0x28);
            uint8_t bytes[8];
            switch (damage) {
                case kExtent:
                    // A record is a start block and a length. With 8192 blocks in the group, the
                    // record covers 8182 to 8201, ten blocks past the end. It is the first record,
                    // right after the 16-byte header.
                    Processor::Bytes::PutBe32(bytes, uint32_t(ag_blocks - 10));
                    Processor::Bytes::PutBe32(bytes + 4, 20);
                    disk.WriteBytes((ag_blocks + root) * 4096 + 16, bytes, 8);
                    break;
                case kFreeList:
                    // The free list is in sector 3 of the group with 4 bytes per entry. The first
                    // entry in use now names a block five past the group's end.
                    Processor::Bytes::PutBe32(bytes, uint32_t(ag_blocks + 5));
                    disk.WriteBytes((ag_blocks * 8 + 3) * 512 + fl_first * 4, bytes, 4);
                    break;
                case kRecordCount:
                    // The record count is at offset 6 of the block header. A block holds at most
                    // (4096 - 16) / 8 = 510 records, so reading 600 would run past it.
                    Processor::Bytes::PutBe16(bytes, 600);
                    disk.WriteBytes((ag_blocks + root) * 4096 + 6, bytes, 2);
                    break;
            }
        }
        ImageDisk disk = ImageDisk::Open(image);
        auto source = Open(disk);
        ImageDisk target_disk =
            ImageDisk::Create(dir.File("target" + std::to_string(int(damage))), disk.SectorCount());
        XFSProcessor target;
        target.SetPlacement(&target_disk, 0, 0, target_disk.SectorCount(), nullptr, nullptr,
                            nullptr);
        // Planning still succeeds, since the damage is only met when Resize lists the used blocks.
        target.CalculateParameters(FormatParameters{}, source.get());
        EXPECT_EQ(RaisedText([&] { target.Resize(*source); }), "Block bitmap corrupted") << damage;
        // The source's free space has to be read and checked completely before the first write, so
        // that a refused copy leaves the target as it was.
        EXPECT_TRUE(target_disk.Written().empty()) << damage;
    }
}

}  // namespace
