// Copies and resizes of FAT volumes through the copy operation: to another
// disk with other sizes, cluster sizes and FAT types, grown, shrunk and
// moved on one disk. Sources are made by mkfs.fat and filled by mtools
// (long names, deep folders, a directory of several clusters, a 0-byte
// file, a fragmented file); results are judged by fsck.fat -n, by every
// file copied out with mcopy -s and compared with diff -r, by the mdir
// listings (long names and dates), and by the boot sector's geometry.
#include <filesystem>

#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"

namespace {

using namespace FatTest;
namespace B = Processor::Bytes;
namespace Err = resizer::Err;

constexpr uint64_t kSourceAt = 4096;

// Records every transfer, passing it on.
class RecordingDisk : public Fdisk::SimpleDisk {
public:
    explicit RecordingDisk(Fdisk::SimpleDisk* inner) : inner_(inner) {
        SetUp(inner->SectorSize(), inner->LastSector(), inner->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        (op == kRead ? reads : writes).push_back({first, first + count});
        return inner_->IoOp(op, first, buffer, count);
    }
    bool Touched(uint64_t a, uint64_t b) const {
        for (const auto* list : {&reads, &writes})
            for (const auto& [x, y] : *list)
                if (x < b && a < y) return true;
        return false;
    }
    std::vector<std::pair<uint64_t, uint64_t>> reads, writes;

private:
    Fdisk::SimpleDisk* inner_;
};

void ExpectClean(const std::string& img) {
    Platform::RunResult r = TestSupport::RunTool({"fsck.fat", "-n", img});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

std::string CopyOut(const TestSupport::TempDir& dir, const std::string& img,
                    const std::string& name) {
    const std::string out = dir.File(name);
    std::filesystem::create_directories(out);
    Mt({"mcopy", "-s", "-n", "-m", "-i", img, "::/*", out});
    return out;
}

void ExpectSameFiles(const std::string& a, const std::string& b) {
    Platform::RunResult r = TestSupport::RunTool({"diff", "-r", a, b});
    EXPECT_EQ(r.status, 0) << r.out;
}

// The mdir listing without the lines that depend on the free space.
std::string Listing(const std::string& img) {
    Platform::RunResult r = Mtools({"mdir", "-/", "-a", "-i", img, "::/"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string out;
    for (std::string line; std::getline(lines, line);)
        if (line.find("bytes free") == std::string::npos) out += line + "\n";
    return out;
}

struct Case {
    const char* name;
    uint64_t sourceSectors;
    std::vector<std::string> mkfs;
    bool sameDisk;
    int64_t move;  // target start - source start, on the same disk
    uint64_t targetSectors;
    uint32_t targetType;
    uint8_t forcedCluster;
    bool minimal;
    bool noShift;
    int bits;            // expected FAT width
    uint32_t spc;        // expected sectors per cluster (0: any)
    bool exactClusters;  // some clusters stay untouched
};

// clang-format off
const Case kCases[] = {
    // name                              source  mkfs                      same   move   target  type fc  min    exact  bits spc untouched
    {"Fat12GrowsInPlaceToFat16",          6000, {"-F", "12", "-s", "2"},  true,     0,  12000,  9,  2, false, false, 16, 2,  true},
    {"Fat16ShrinksInPlace",              40000, {"-F", "16", "-s", "4"},  true,     0,  30000,  9,  4, false, false, 16, 4,  true},
    {"Fat16TightShrinkInPlace",          40000, {"-F", "16", "-s", "4"},  true,     0,  40000,  9,  4, true,  false, 12, 4,  false},
    {"Fat32ShrinksInPlace",             140000, {"-F", "32", "-s", "1"},  true,     0, 133000, 10,  1, false, false, 32, 1,  true},
    {"Fat32GrowsInPlace",               140000, {"-F", "32", "-s", "1"},  true,     0, 200000, 10,  1, false, false, 32, 1,  false},
    {"Fat32AutomaticClusterInPlace",    140000, {"-F", "32", "-s", "1"},  true,     0, 140000, 10,  0, false, false, 32, 2,  false},
    {"Fat16ToLargerDisk",                40000, {"-F", "16", "-s", "4"},  false,    0,  80000,  9,  4, false, false, 16, 4,  false},
    {"Fat16ToSmallerDiskAutomatic",      40000, {"-F", "16", "-s", "4"},  false,    0,  20000,  9,  0, false, false, 16, 1,  false},
    {"Fat16ToFat32",                     40000, {"-F", "16", "-s", "4"},  false,    0, 140000, 10,  0, false, false, 32, 2,  false},
    {"Fat32ToFat16",                    140000, {"-F", "32", "-s", "1"},  false,    0, 140000,  9,  0, false, false, 16, 4,  false},
    {"Fat12ToFat32",                      6000, {"-F", "12", "-s", "2"},  false,    0, 140000, 10,  0, false, false, 32, 2,  false},
    {"Fat32ToFat12",                    140000, {"-F", "32", "-s", "1"},  false,    0,   8000,  9,  2, false, false, 12, 2,  false},
    {"ClustersFourTimesSmaller",        300000, {"-F", "16", "-s", "16"}, false,    0, 300000,  9,  4, false, false, 16, 4,  false},
    {"ClustersFourTimesLarger",          40000, {"-F", "16", "-s", "4"},  false,    0, 160000,  9, 16, false, false, 16, 16, false},
    {"SmallerClustersInPlace",           40000, {"-F", "16", "-s", "8"},  true,     0,  40000,  9,  2, false, false, 16, 2,  true},
    {"LargerClustersInPlace",            40000, {"-F", "16", "-s", "2"},  true,     0,  40000,  9,  8, false, false, 16, 8,  false},
    {"MovesUpTheDisk",                   40000, {"-F", "16", "-s", "4"},  true,   100,  40000,  9,  4, false, false, 16, 4,  true},
    {"MovesDownTheDisk",                140000, {"-F", "32", "-s", "1"},  true, -3001, 140000, 10,  1, false, false, 32, 1,  true},
    {"MovesUpOneSectorOffTheGrid",       40000, {"-F", "16", "-s", "4"},  true,     1,  40000,  9,  4, false, true,  16, 4,  false},
    {"Fat32MovesDownOffTheGridAndGrows", 140000, {"-F", "32", "-s", "2"}, true, -1001, 200000, 10,  2, false, false, 32, 2,  true},
};
// clang-format on

class FatResizeIntegration : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdel", "mdir", "diff", "cmp"}))
            return;
    }
    TestSupport::TempDir dir;
};

TEST_P(FatResizeIntegration, CopiedVolumeIsCleanAndHoldsEveryFile) {
    const Case& c = GetParam();
    const std::string src = dir.File("source.img");
    MakeFat(src, c.sourceSectors, c.mkfs);
    Fill(dir, src);
    const std::vector<uint8_t> source_bytes = FileBytes(src);
    const uint64_t target_at = uint64_t(int64_t(kSourceAt) + c.move);
    const uint64_t disk_sectors =
        std::max(kSourceAt + c.sourceSectors, target_at + c.targetSectors) + 64;
    auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), disk_sectors);
    disk.WriteBytes(kSourceAt * 512, source_bytes.data(), source_bytes.size());
    RecordingDisk recording(&disk);
    auto other = TestSupport::ImageDisk::Create(dir.File("other.img"), c.targetSectors + 64);

    resizer::VolumeInfo source = Volume(&recording, kSourceAt, c.sourceSectors);
    resizer::VolumeInfo target = c.sameDisk ? Volume(&recording, target_at, c.targetSectors)
                                            : Volume(&other, 0, c.targetSectors);
    resizer::FormatParameters p;
    p.targetType = c.targetType;
    p.forcedBlockSize = c.forcedCluster;
    p.minimal = c.minimal;
    p.noShift = c.noShift;
    bool changed = false;
    const Common::Error e = resizer::CopyVolume(p, source, target, &changed);
    std::string text;
    e.Describe().toUTF8String(text);
    ASSERT_FALSE(e.Failed()) << text;
    EXPECT_TRUE(changed);

    const std::string out = dir.File("target.img");
    const uint64_t first = c.sameDisk ? target_at : 0;
    Fdisk::SimpleDisk& holder = c.sameDisk ? static_cast<Fdisk::SimpleDisk&>(disk) : other;
    WriteFileBytes(out, static_cast<TestSupport::ImageDisk&>(holder).ReadBytes(
                            first * 512, size_t(c.targetSectors * 512)));
    ExpectClean(out);
    ExpectSameFiles(CopyOut(dir, src, "before"), CopyOut(dir, out, "after"));
    EXPECT_EQ(Listing(src), Listing(out));
    const RawGeometry g = ReadGeometry(FileBytes(out));
    EXPECT_EQ(g.bits, c.bits);
    if (c.spc) {
        EXPECT_EQ(g.spc, c.spc);
    }
    EXPECT_EQ(target.type, c.targetType);
    EXPECT_LE(target.fsSectors, c.targetSectors);
    if (c.minimal) {
        // Just what the data needs: no cluster to spare.
        EXPECT_EQ(target.freeBlocks, 0u);
    }
    // What the processors read back agrees.
    resizer::VolumeInfo again = Volume(&holder, first, c.targetSectors);
    ASSERT_FALSE(resizer::AnalyseVolume(again).Failed());
    EXPECT_EQ(again.freeBlocks, target.freeBlocks);
    if (!c.sameDisk) {
        resizer::VolumeInfo before = Volume(&disk, kSourceAt, c.sourceSectors);
        ASSERT_FALSE(resizer::AnalyseVolume(before).Failed());
        EXPECT_EQ(again.fileCount, before.fileCount);
        EXPECT_EQ(again.dataBytes, before.dataBytes);
    }
    if (c.exactClusters) {
        // Some clusters lie on the new grid: neither read nor written.
        const RawGeometry s = ReadGeometry(source_bytes);
        uint64_t untouched = 0;
        for (const char* file : {"/A file with a long name.dat", "/Deep/er/and/deeper/leaf.bin",
                                 "/Fragmented file.bin"})
            for (uint64_t k : Clusters(src, file)) {
                const uint64_t at = kSourceAt + s.first + k * s.spc;
                if (!recording.Touched(at, at + s.spc)) ++untouched;
            }
        EXPECT_GT(untouched, 0u);
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FatResizeIntegration, ::testing::ValuesIn(kCases), CaseName);

// Refusals leave the disk as it was.
TEST_F(FatResizeIntegration, RefusalsComeBeforeAnyWrite) {
    struct Refusal {
        const char* name;
        uint64_t targetSectors;
        bool crossLink;
        uint32_t code;
    };
    const Refusal refusals[] = {
        {"shrink below the data", 600, false, Err::ResizeImpossible},
        {"one cluster in two chains", 40000, true, Err::FatCorrupted},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string src = dir.File("source.img");
        MakeFat(src, 40000, {"-F", "16", "-s", "4"});
        Fill(dir, src);
        if (r.crossLink) {
            // The long-named file's first cluster leads into the middle of
            // the leaf's chain, so both files hold the same clusters.
            std::vector<uint8_t> bytes = FileBytes(src);
            const RawGeometry g = ReadGeometry(bytes);
            const std::set<uint64_t> a = Clusters(src, "/A file with a long name.dat");
            const std::set<uint64_t> b = Clusters(src, "/Deep/er/and/deeper/leaf.bin");
            for (uint32_t k = 0; k < 2; ++k)
                PutRawEntry(bytes, g, *a.begin() + 2, uint32_t(*std::next(b.begin()) + 2), k);
            WriteFileBytes(src, bytes);
        }
        const std::string copy = dir.File("copy.img");
        std::filesystem::copy_file(src, copy, std::filesystem::copy_options::overwrite_existing);
        auto disk = TestSupport::ImageDisk::Open(src);
        resizer::VolumeInfo source = Volume(&disk, 0, 40000);
        resizer::VolumeInfo target = Volume(&disk, 0, r.targetSectors);
        resizer::FormatParameters p;
        p.targetType = resizer::kFsFAT16;
        bool changed = false;
        const Common::Error e = resizer::CopyVolume(p, source, target, &changed);
        EXPECT_EQ(e.Code(), r.code);
        EXPECT_FALSE(changed);
        EXPECT_TRUE(disk.Written().empty());
        EXPECT_EQ(TestSupport::RunTool({"cmp", src, copy}).status, 0);
    }
}

}  // namespace

namespace {

// On one disk, a data area that would start 3 sectors off the old grid is
// shifted back onto it through the FAT16 root or the FAT32 reserved
// sectors, so that clusters stay where they are.
TEST_F(FatResizeIntegration, AThreeSectorShiftKeepsClustersInPlace) {
    struct Shift {
        const char* name;
        uint64_t sectors;
        std::vector<std::string> mkfs;
        uint32_t type;
    } shifts[] = {{"Fat16", 40000, {"-F", "16", "-s", "4"}, resizer::kFsFAT16},
                  {"Fat32", 270000, {"-F", "32", "-s", "4"}, resizer::kFsFAT32}};
    for (const Shift& c : shifts) {
        SCOPED_TRACE(c.name);
        const std::string src = dir.File(std::string(c.name) + ".img");
        MakeFat(src, c.sectors, c.mkfs);
        Fill(dir, src);
        const std::vector<uint8_t> bytes = FileBytes(src);
        auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), kSourceAt + c.sectors);
        disk.WriteBytes(kSourceAt * 512, bytes.data(), bytes.size());
        RecordingDisk recording(&disk);
        resizer::VolumeInfo source = Volume(&recording, kSourceAt, c.sectors);
        // The start moves 3 sectors down, the end stays.
        resizer::VolumeInfo target = Volume(&recording, kSourceAt - 3, c.sectors + 3);
        resizer::FormatParameters p;
        p.targetType = c.type;
        p.forcedBlockSize = 4;
        ASSERT_FALSE(resizer::CopyVolume(p, source, target, nullptr).Failed());
        const std::string out = dir.File("out.img");
        WriteFileBytes(out, disk.ReadBytes((kSourceAt - 3) * 512, size_t((c.sectors + 3) * 512)));
        ExpectClean(out);
        ExpectSameFiles(CopyOut(dir, src, std::string(c.name) + "-before"),
                        CopyOut(dir, out, std::string(c.name) + "-after"));
        const RawGeometry a = ReadGeometry(bytes), b = ReadGeometry(FileBytes(out));
        // The shift went into the root or the reserved sectors (3 sectors,
        // or, with no tail to take them, one cluster less and the FAT
        // sectors that saves), and the grid is the old one.
        if (c.type == resizer::kFsFAT16) {
            EXPECT_GT(b.rootSectors, a.rootSectors);
            EXPECT_EQ(b.reserved, a.reserved);
        } else {
            EXPECT_GT(b.reserved, a.reserved);
        }
        EXPECT_EQ((kSourceAt + a.first - (kSourceAt - 3 + b.first)) % a.spc, 0u);
        // The files stay where they were.
        for (uint64_t k : Clusters(src, "/Fragmented file.bin")) {
            const uint64_t at = kSourceAt + a.first + k * a.spc;
            EXPECT_FALSE(recording.Touched(at, at + a.spc)) << "cluster " << k;
        }
    }
}

// In place from 4-sector to 16-sector clusters: a target cluster takes four
// source clusters of one chain, and the data area may start at any of four
// places on the old grid. Whichever of the four a large file's clusters
// start on, the data area is placed so that the file stays untouched.
TEST_F(FatResizeIntegration, LargerClustersInPlaceKeepTheLargestFileWhereItIs) {
    for (uint64_t before = 0; before < 4; ++before) {
        SCOPED_TRACE("clusters before the file: " + std::to_string(before));
        const std::string src = dir.File("larger" + std::to_string(before) + ".img");
        const uint64_t sectors = 90000;
        MakeFat(src, sectors, {"-F", "16", "-s", "4"});
        if (before > 0)
            Mt({"mcopy", "-i", src, HostFile(dir, "pad", size_t(before) * 2048, 4), "::/PAD.BIN"});
        Mt({"mcopy", "-i", src, HostFile(dir, "large", 400000, 5), "::/LARGE.BIN"});
        Fill(dir, src);
        const std::vector<uint8_t> bytes = FileBytes(src);
        auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), kSourceAt + sectors);
        disk.WriteBytes(kSourceAt * 512, bytes.data(), bytes.size());
        RecordingDisk recording(&disk);
        resizer::VolumeInfo source = Volume(&recording, kSourceAt, sectors);
        resizer::VolumeInfo target = Volume(&recording, kSourceAt, sectors);
        resizer::FormatParameters p;
        p.targetType = resizer::kFsFAT16;
        p.forcedBlockSize = 16;
        ASSERT_FALSE(resizer::CopyVolume(p, source, target, nullptr).Failed());
        const std::string out = dir.File("out.img");
        WriteFileBytes(out, disk.ReadBytes(kSourceAt * 512, size_t(sectors * 512)));
        ExpectClean(out);
        ExpectSameFiles(CopyOut(dir, src, "before" + std::to_string(before)),
                        CopyOut(dir, out, "after" + std::to_string(before)));
        EXPECT_EQ(ReadGeometry(FileBytes(out)).spc, 16u);
        const RawGeometry a = ReadGeometry(bytes);
        const std::set<uint64_t> large = Clusters(src, "/LARGE.BIN");
        ASSERT_EQ(large.size(), 196u);
        ASSERT_EQ(*large.begin(), before);
        uint64_t touched = 0;
        for (uint64_t k : large) {
            const uint64_t at = kSourceAt + a.first + k * a.spc;
            if (recording.Touched(at, at + a.spc)) ++touched;
        }
        EXPECT_EQ(touched, 0u);
    }
}

// A boot-sector copy kept in "BOOTSECTDOS" on a volume converted from
// FAT32 to FAT16 gets the FAT16 sector of its kind with the new BPB, and
// the first marked sector follows its cluster.
TEST_F(FatResizeIntegration, BootSectorCopiesFollowTheirCluster) {
    if (!TestSupport::RequireTools({"mshowfat"})) return;
    const std::string src = dir.File("source.img");
    MakeFat(src, 140000, {"-F", "32", "-s", "1"});
    Fill(dir, src);
    std::string copy(512, '\0');
    resizer::Fat::CopyBootTemplate(reinterpret_cast<uint8_t*>(copy.data()), resizer::Fat::kBootDos,
                                   true);
    Mt({"mcopy", "-i", src, dir.Write("bootsect.dos", copy), "::/BOOTSECT.DOS"});
    const std::vector<uint8_t> bytes = FileBytes(src);
    const RawGeometry a = ReadGeometry(bytes);
    const uint64_t old_cluster = *Clusters(src, "/BOOTSECT.DOS").begin();

    auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), kSourceAt + 140000);
    disk.WriteBytes(kSourceAt * 512, bytes.data(), bytes.size());
    constexpr uint64_t kTargetAt = 63;
    auto other = TestSupport::ImageDisk::Create(dir.File("other.img"), kTargetAt + 140000);
    resizer::VolumeInfo source = Volume(&disk, kSourceAt, 140000);
    source.markedSectors[0] = kSourceAt + a.first + old_cluster * a.spc;
    resizer::VolumeInfo target = Volume(&other, kTargetAt, 140000);
    resizer::FormatParameters p;
    p.targetType = resizer::kFsFAT16;
    ASSERT_FALSE(resizer::CopyVolume(p, source, target, nullptr).Failed());

    const std::string out = dir.File("out.img");
    WriteFileBytes(out, other.ReadBytes(kTargetAt * 512, size_t(140000 * 512)));
    ExpectClean(out);
    const std::vector<uint8_t> result = FileBytes(out);
    const RawGeometry b = ReadGeometry(result);
    ASSERT_EQ(b.bits, 16);
    const uint64_t new_cluster = *Clusters(out, "/BOOTSECT.DOS").begin();
    EXPECT_EQ(target.markedSectors[0], kTargetAt + b.first + new_cluster * b.spc);
    const std::vector<uint8_t> patched = FileBytes([&] {
        Mt({"mcopy", "-n", "-i", out, "::/BOOTSECT.DOS", dir.File("patched.dos")});
        return dir.File("patched.dos");
    }());
    ASSERT_EQ(patched.size(), 512u);
    EXPECT_EQ(resizer::Fat::DetectBootCode(patched.data(), false), resizer::Fat::kBootDos);
    EXPECT_TRUE(
        std::equal(patched.begin() + 0x0B, patched.begin() + 0x0B + 0x33, result.begin() + 0x0B));
    EXPECT_EQ(B::GetLe32(patched.data() + 0x1C), kTargetAt);
}

}  // namespace
