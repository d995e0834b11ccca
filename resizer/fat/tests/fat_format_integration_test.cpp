// Fresh FAT12, FAT16 and FAT32 volumes of several sizes formatted through
// the planner by the format operation, judged by fsck.fat -n, by a file
// stored and read back with mcopy, by the label mlabel reports and by the
// geometry in the boot sector.
#include <filesystem>

#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"

namespace {

using namespace FatTest;
namespace B = Processor::Bytes;

// A forced value of 0 leaves the cluster size to the planner. The type kFsFAT16 stands for FAT12
// as well; bits is the width the cluster count must lead to.
struct FormatCase {
    const char* name;
    uint32_t type;
    uint64_t sectors;
    uint8_t forced;
    uint16_t reserved;
    int bits;
    uint32_t spc;  // 0: not checked
};

// The boundary pair sits on both sides of 4085 clusters. With two FATs and 32 root sectors, 4141
// sectors leave 4141 - 1 - 24 - 32 = 4084 clusters, while 4150 leave 4150 - 1 - 32 - 32 = 4085.
const FormatCase kFormats[] = {
    {"Fat12Small", resizer::kFsFAT16, 3000, 0, 0, 12, 1},
    {"Fat12AtTheBoundary", resizer::kFsFAT16, 4141, 1, 1, 12, 1},
    {"Fat16AtTheBoundary", resizer::kFsFAT16, 4150, 1, 1, 16, 1},
    {"Fat16", resizer::kFsFAT16, 40000, 0, 0, 16, 1},
    {"Fat16Large", resizer::kFsFAT16, 1000000, 0, 0, 16, 16},
    {"Fat32", resizer::kFsFAT32, 140000, 0, 0, 32, 2},
    {"Fat32EightSectors", resizer::kFsFAT32, 600000, 0, 0, 32, 8},
};

// Not 0, so that the volume's start on the disk shows in its hidden-sector field.
constexpr uint64_t kAt = 63;

class FatFormatIntegration : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FatFormatIntegration, PlannedVolumeIsCleanAndStoresFiles) {
    if (!TestSupport::RequireTools({"fsck.fat", "mcopy", "mlabel", "cmp"})) return;
    const FormatCase& c = GetParam();
    TestSupport::TempDir dir;
    auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), kAt + c.sectors);
    resizer::VolumeInfo v = Volume(&disk, kAt, c.sectors);
    resizer::FormatParameters p;
    p.targetType = c.type;
    p.forcedBlockSize = c.forced;
    p.reservedSectors = c.reserved;
    p.labelGiven = true;
    std::memcpy(p.label, "PLANNED", 7);
    const Common::Error e = resizer::FormatVolume(p, v);
    std::string text;
    e.Describe().toUTF8String(text);
    ASSERT_FALSE(e.Failed()) << text;

    const std::string img = dir.File("volume.img");
    // The tools expect the volume at byte 0 of their file, so it is cut out of the disk image.
    WriteFileBytes(img, disk.ReadBytes(kAt * 512, size_t(c.sectors * 512)));
    Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::vector<uint8_t> bytes = FileBytes(img);
    const RawGeometry g = ReadGeometry(bytes);
    EXPECT_EQ(g.bits, c.bits);
    if (c.spc) {
        EXPECT_EQ(g.spc, c.spc);
    }
    // FormatVolume leaves its planned cluster count in v; the boot sector must lead to the same
    // one.
    EXPECT_EQ(g.clusters, v.blockCount);
    EXPECT_EQ(B::GetLe32(bytes.data() + 0x1C), kAt);

    Platform::RunResult label = Mtools({"mlabel", "-s", "-i", img, "::"});
    EXPECT_NE(label.out.find("Volume label is PLANNED"), std::string::npos) << label.out;
    const std::string in = HostFile(dir, "in.bin", 100000, 5);
    Mt({"mcopy", "-i", img, in, "::/A stored file.bin"});
    Mt({"mcopy", "-n", "-i", img, "::/A stored file.bin", dir.File("out.bin")});
    EXPECT_EQ(TestSupport::RunTool({"cmp", in, dir.File("out.bin")}).status, 0);
    // Checked again because mcopy has since allocated clusters and added a directory entry,
    // relying on the FATs and root the format wrote.
    fsck = TestSupport::RunTool({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
std::string FormatName(const ::testing::TestParamInfo<FormatCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FatFormatIntegration, ::testing::ValuesIn(kFormats), FormatName);

}  // namespace
