// The whole-volume processor against real file systems: volumes made by
// mkfs.*, copies judged by fsck.* and cmp, a copy onto a loop device of
// 4096-byte sectors, the boot patch judged by fsck.fat, the wipe judged by
// blkid.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fdisk/ver2/image_file_disk.h"
#include "processor/byte_order.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/processor_factory.h"
#include "storage/disk_u.h"
#include "testkit/image_disk.h"

namespace {

using resizer::FormatParameters;
using resizer::NoFSProcessor;
using resizer::VolumeInfo;
using TestSupport::RunTool;

// The comma expression registers the processor during static initialisation, so the factory table
// is filled before main starts a test that calls DetectProcessor or RebuildProcessor.
const bool kRegistered = (resizer::RegisterNoFSProcessor(), true);

// Success is the empty string, so EXPECT_EQ(Tool(...), "") prints the tool's own output when it
// fails. A tool that could not be started counts as failed too.
std::string Tool(const std::vector<std::string>& argv) {
    const Platform::RunResult r = RunTool(argv);
    return r.started && r.status == 0 ? "" : argv[0] + " failed: " + r.out + r.err;
}

// A small ext2 volume with files in it, made by mkfs.ext2 from a folder.
std::string MakeExt2(const TestSupport::TempDir& dir, const std::string& name, uint64_t bytes) {
    const std::string content = dir.File("content");
    std::filesystem::create_directories(content + "/sub");
    for (int i = 0; i < 20; ++i) {
        std::ofstream f(content + "/sub/file" + std::to_string(i), std::ios::binary);
        // The factor 7 is odd, so the bytes run through all 256 values before repeating, and file
        // i starts with byte i. Sizes go from 2000 to 40000 bytes, so misplaced blocks show up in
        // a compare.
        for (int k = 0; k < 2000 * (i + 1); ++k) f.put(char((k * 7 + i) & 0xFF));
    }
    const std::string image = dir.File(name);
    // EXPECT rather than ASSERT: the fatal macros need a function returning void, and this one
    // returns the path.
    EXPECT_TRUE(TestSupport::MakeImageFile(image, bytes));
    EXPECT_EQ(Tool({"mkfs.ext2", "-q", "-F", "-d", content, image}), "");
    return image;
}

std::vector<uint8_t> FileBytes(const std::string& path, uint64_t offset, uint64_t n) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    std::vector<uint8_t> out(n);
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    // A range reaching past the end of the file comes back shorter, so the zero filler of the
    // vector is never taken for file content. Callers that need the full length compare the size.
    out.resize(size_t(f.gcount()));
    return out;
}

void PutFileBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the bytes around the written range; out alone
    // would truncate the file. The file must already exist.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A loop device over a whole image with a chosen logical sector size.
TestSupport::LoopOptions SectorLoop(uint32_t sector_size) {
    TestSupport::LoopOptions o;
    o.sector_size = sector_size;
    o.direct_io = true;
    return o;
}

// Positions and lengths are in the disk's own sectors, 512 or 4096 bytes. The volume description
// holds a plain pointer to the disk, so the disk has to outlive the returned processor.
std::unique_ptr<resizer::FSProcessor> WholeSource(Fdisk::SimpleDisk& disk, uint64_t first,
                                                  uint64_t sectors) {
    VolumeInfo d;
    d.disk = &disk;
    d.sectorSize = disk.SectorSize();
    d.firstSector = first;
    d.partitionSectors = sectors;
    return resizer::DetectProcessor(d);
}

TEST(WholeVolumeIntegration, CopyOntoLoopDeviceOfFourKiBSectors) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices need root");
    if (!TestSupport::RequireTools({"losetup", "mkfs.ext2", "fsck.ext2", "cmp"})) return;
    TestSupport::TempDir dir;
    // 16387 sectors: the last 4096-byte target sector is only partly filled.
    const uint64_t source_bytes = 16387 * 512;
    const std::string source = MakeExt2(dir, "source.img", source_bytes);
    const std::string target = dir.File("target.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(target, 12 << 20));
    // A filler that is neither zero nor likely in the source lets the tail check below tell
    // sectors written as zeros from sectors never touched.
    PutFileBytes(target, 0, std::vector<uint8_t>(12 << 20, 0xEE));
    {
        // The block ends both loop devices before the image files are examined by path.
        TestSupport::LoopDevice a(source, SectorLoop(512)), b(target, SectorLoop(4096));
        if (a.Device().empty() || b.Device().empty())
            return TestSupport::Skip("losetup --sector-size failed: " + a.Why() + b.Why());
        bool ok_a = false, ok_b = false;
        disk_u da(nullptr, a.Device(), &ok_a), db(nullptr, b.Device(), &ok_b);
        ASSERT_TRUE(ok_a && ok_b);
        ASSERT_EQ(db.SectorSize(), 4096u);
        auto from = WholeSource(da, 0, da.SectorCount());
        ASSERT_EQ(from->GetType(), 0u);
        NoFSProcessor to;
        to.SetPlacement(&db, 0, 0, db.SectorCount(), nullptr, nullptr, nullptr);
        to.CalculateParameters(FormatParameters{}, from.get());
        // Rounded up to whole target sectors: (16387 + 7) / 8 = 2049, of which the last holds only
        // 3 source sectors of 512 bytes.
        EXPECT_EQ(to.FsSectors(), (16387u + 7) / 8);
        to.Resize(*from);
        EXPECT_EQ(to.CopiedSectors(), to.FsSectors());
        da.close_device();
        db.close_device();
    }
    // The target image is longer than the source, so the compare is limited to the source's
    // length.
    EXPECT_EQ(Tool({"cmp", "-n", std::to_string(source_bytes), source, target}), "");
    // The rest of the last 4096-byte sector is zeros; what follows it was
    // not written.
    const uint64_t end = (source_bytes + 4095) / 4096 * 4096;
    // The source ends at byte 8390144 and its last target sector at 8392704. The tail is therefore
    // 2560 bytes of padding plus 512 bytes beyond it, 3072 in all.
    const auto tail = FileBytes(target, source_bytes, end - source_bytes + 512);
    ASSERT_EQ(tail.size(), end - source_bytes + 512);
    for (size_t i = 0; i < tail.size(); ++i)
        ASSERT_EQ(tail[i], source_bytes + i < end ? 0 : 0xEE) << i;
    // The -f option forces a full check even if the volume is marked clean, and -n keeps the check
    // from changing the image.
    EXPECT_EQ(Tool({"fsck.ext2", "-fn", target}), "");
}

TEST(WholeVolumeIntegration, MovesUpAndDownOneDisk) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "fsck.ext2", "cmp"})) return;
    TestSupport::TempDir dir;
    const uint64_t volume_bytes = 12 << 20, sectors = volume_bytes / 512;
    const std::string volume = MakeExt2(dir, "volume.img", volume_bytes);
    const std::string disk_path = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk_path, 64 << 20));
    PutFileBytes(disk_path, 4096 * 512, FileBytes(volume, 0, volume_bytes));
    Fdisk::ImageFileDisk disk(disk_path);
    uint64_t at = 4096;
    // The start goes from 4096 to 4101, 4089, 74089 and 74086. The volume has 24576 sectors, so
    // all shifts but 70000 overlap their source: moving up must not overwrite sectors still to be
    // read further on, and moving down has the opposite hazard.
    for (int64_t shift : {5, -12, 70000, -3}) {
        auto from = WholeSource(disk, at, sectors);
        NoFSProcessor to;
        to.SetPlacement(&disk, 0, uint64_t(int64_t(at) + shift), sectors, nullptr, nullptr,
                        nullptr);
        to.CalculateParameters(FormatParameters{}, from.get());
        to.Resize(*from);
        // The next round reads from where this one wrote, so damage done by one move carries on
        // into the later compares.
        at = to.FirstSector();
        EXPECT_EQ(Tool({"cmp", "-n", std::to_string(volume_bytes), "-i",
                        "0:" + std::to_string(at * 512), volume, disk_path}),
                  "")
            << shift;
    }
    // The volume is cut out into its own file because fsck.ext2 expects the file system to begin
    // at byte 0.
    const std::string moved = dir.File("moved.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(moved, volume_bytes));
    PutFileBytes(moved, 0, FileBytes(disk_path, at * 512, volume_bytes));
    EXPECT_EQ(Tool({"fsck.ext2", "-fn", moved}), "");
}

// A FAT32 volume made by mkfs.fat, written sector by sector to another
// start of a disk (as a restore writes the stored blocks), then finished.
class BootPatchIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "cmp"})) return;
        volume_ = dir_.File("fat.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(volume_, kBytes));
        // The volume is made with 63 hidden sectors, which differs from kStart, so a missing patch
        // cannot go unnoticed.
        ASSERT_EQ(Tool({"mkfs.fat", "-F", "32", "-h", "63", volume_}), "");
        disk_path_ = dir_.File("disk.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(disk_path_, 128 << 20));
        PutFileBytes(disk_path_, kStart * 512, FileBytes(volume_, 0, kBytes));
    }
    std::string Restored() {
        const std::string out = dir_.File("restored.img");
        EXPECT_TRUE(TestSupport::MakeImageFile(out, kBytes));
        PutFileBytes(out, 0, FileBytes(disk_path_, kStart * 512, kBytes));
        return out;
    }
    void Finish(bool keep) {
        Fdisk::ImageFileDisk disk(disk_path_);
        // The second argument is the highest head number, not the head count: 63 here becomes 64
        // heads in the boot sector, beside 32 sectors per track.
        disk.SetGeometry(32, 63);
        VolumeInfo d;
        d.disk = &disk;
        d.sectorSize = 512;
        d.firstSector = kStart;
        d.partitionSectors = kBytes / 512;
        d.type = resizer::kFsFAT32;
        auto p = resizer::RebuildProcessor(d, 0, false, true);
        FormatParameters params;
        params.keepBootSector = keep;
        p->FinishRestore(params);
    }

    static constexpr uint64_t kBytes = 64 << 20;
    // In sectors. The volume takes 131072 sectors from here and ends at 141072, within the 262144
    // of the 128 MiB disk.
    static constexpr uint64_t kStart = 10000;
    TestSupport::TempDir dir_;
    std::string volume_, disk_path_;
};

TEST_F(BootPatchIntegration, HiddenSectorsNameTheNewStart) {
    Finish(false);
    const std::string restored = Restored();
    const auto boot = FileBytes(restored, 0, 512);
    // FAT boot sector fields: hidden sectors at 0x1C, sectors per track at 0x18, number of heads
    // at 0x1A.
    EXPECT_EQ(Processor::Bytes::GetLe32(boot.data() + 0x1C), kStart);
    EXPECT_EQ(Processor::Bytes::GetLe16(boot.data() + 0x18), 32u);
    EXPECT_EQ(Processor::Bytes::GetLe16(boot.data() + 0x1A), 64u);
    const Platform::RunResult r = RunTool({"fsck.fat", "-n", restored});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The backup boot sector was patched alike.
    EXPECT_EQ(r.out.find("differences between boot sector and its backup"), std::string::npos)
        << r.out;
}

TEST_F(BootPatchIntegration, KeepBootSectorChangesNothing) {
    Finish(true);
    // No length limit is given, so cmp would also report a difference in size.
    EXPECT_EQ(Tool({"cmp", volume_, Restored()}), "");
}

// The wipe leaves no signature that blkid finds, for each kind of volume.
struct WipeCase {
    // Used as the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<std::string> mkfs;  // the image path is appended
};

class WipeIntegration : public ::testing::TestWithParam<WipeCase> {};

TEST_P(WipeIntegration, BlkidFindsNoSignature) {
    const WipeCase& c = GetParam();
    if (!TestSupport::RequireTools({c.mkfs[0], "blkid"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("volume.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 48 << 20));
    std::vector<std::string> argv = c.mkfs;
    argv.push_back(image);
    ASSERT_EQ(Tool(argv), "");
    const Platform::RunResult before = RunTool({"blkid", "-p", image});
    // Without a signature at the start, the check after the wipe would pass whatever Format did.
    ASSERT_EQ(before.status, 0) << "no signature to begin with: " << before.err;
    {
        Fdisk::ImageFileDisk disk(image);
        NoFSProcessor p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        // There is no source volume here, hence the null pointer and Format in place of Resize.
        p.CalculateParameters(FormatParameters{}, nullptr);
        p.Format();
        // 136 sectors at the front (69632 bytes) and the last sector of the volume.
        EXPECT_EQ(p.CopiedSectors(), 137u);
    }
    const Platform::RunResult after = RunTool({"blkid", "-p", image});
    // With -p, blkid probes the image itself instead of its cache, and exit status 2 means that
    // nothing was identified.
    EXPECT_EQ(after.status, 2) << after.out;
    EXPECT_EQ(after.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WipeIntegration,
    ::testing::Values(WipeCase{"ext3", {"mkfs.ext3", "-q", "-F"}}, WipeCase{"fat", {"mkfs.fat"}},
                      WipeCase{"ntfs", {"mkntfs", "-q", "-F", "-Q"}}, WipeCase{"swap", {"mkswap"}}),
    [](const ::testing::TestParamInfo<WipeCase>& i) { return std::string(i.param.name); });

}  // namespace
