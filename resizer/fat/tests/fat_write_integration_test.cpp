// What the FAT processors write, judged by fsck.fat and mtools: labels in
// place, a fresh volume from a recorded geometry, the fix-up of a volume
// restored to another start, and the directory digests of incremental
// images.
#include <filesystem>

#include "resizer/backup/snapshot_source.h"
#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"
#include "resizer/label_change.h"

namespace {

using namespace FatTest;
using resizer::FATProcessor;
namespace B = Processor::Bytes;
namespace Err = resizer::Err;

struct Config {
    const char* name;
    uint64_t sectors;
    std::vector<std::string> args;
};

// Rows without -f get the two FATs that mkfs.fat makes by default. The FAT12 row has one, so the
// comparison of FAT copies after a restore has nothing to do there.
const Config kConfigs[] = {
    {"Fat12", 6000, {"-F", "12", "-s", "2", "-f", "1"}},
    {"Fat16", 40000, {"-F", "16", "-s", "4", "-R", "2"}},
    {"Fat32", 140000, {"-F", "32", "-s", "1"}},
};

// The sizes cover a chain of many clusters and a file that barely needs one: 70000 bytes take 69
// clusters of 1024 bytes, 35 of 2048 or 137 of 512, and the one-byte file takes a whole cluster in
// each.
void Fill(const TestSupport::TempDir& dir, const std::string& img) {
    Mt({"mmd", "-i", img, "::/Some folder", "::/Some folder/deeper"});
    Mt({"mcopy", "-i", img, HostFile(dir, "x", 12345), "::/A file with a long name.dat"});
    Mt({"mcopy", "-i", img, HostFile(dir, "y", 70000, 3), "::/Some folder/deeper/Y.BIN"});
    Mt({"mcopy", "-i", img, HostFile(dir, "z", 1, 4), "::/Some folder/Z.TXT"});
}

// fsck.fat -n finds nothing to mend.
void ExpectClean(const std::string& img) {
    // With -n the tool only reads, so the check itself cannot mend the image that later steps
    // compare.
    Platform::RunResult r = TestSupport::RunTool({"fsck.fat", "-n", img});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Reads the label through mlabel, without its padding. The prefix searched for is 16 characters
// long, so the label runs from at + 16 to the end of that line. A volume without a label prints
// another sentence and gives an empty string.
std::string LabelOf(const std::string& img) {
    Platform::RunResult r = Mtools({"mlabel", "-s", "-i", img, "::"});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("Volume label is ");
    if (at == std::string::npos) return "";
    std::string label = r.out.substr(at + 16, r.out.find('\n', at) - at - 16);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

// The files of the volume copied out with mcopy -s.
std::string CopyOut(const TestSupport::TempDir& dir, const std::string& img,
                    const std::string& name) {
    // Each call in a test needs its own name: files left in the folder by an earlier copy would
    // turn up as differences.
    const std::string out = dir.File(name);
    std::filesystem::create_directories(out);
    Mt({"mcopy", "-s", "-n", "-i", img, "::/*", out});
    return out;
}

// diff ends with 0 only when both trees hold the same names and the same contents, so a lost,
// extra or damaged file is caught alike.
void ExpectSameFiles(const std::string& a, const std::string& b) {
    Platform::RunResult r = TestSupport::RunTool({"diff", "-r", a, b});
    EXPECT_EQ(r.status, 0) << r.out;
}

class FatWriteIntegration : public ::testing::TestWithParam<Config> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mlabel", "diff"}))
            return;
        img = dir.File("fat.img");
        MakeFat(img, GetParam().sectors, GetParam().args);
        Fill(dir, img);
    }
    // Goes by the row's name, so renaming that row would switch off the checks that apply to FAT32
    // alone.
    bool Fat32() const { return std::string(GetParam().name) == "Fat32"; }

    TestSupport::TempDir dir;
    std::string img;
};

TEST_P(FatWriteIntegration, LabelChangesInPlaceAndTheVolumeStaysClean) {
    // Copied out before any label is written, so the later comparison covers both label changes.
    const std::string before = CopyOut(dir, img, "before");
    // Gives the volume a label first, so that the change under test has to replace one that is
    // already there.
    Mt({"mlabel", "-i", img, "::OLDNAME"});
    auto disk = TestSupport::ImageDisk::Open(img);
    resizer::FormatParameters p;
    p.labelGiven = true;
    std::memcpy(p.label, "NEW LABEL  ", 11);
    resizer::VolumeInfo out;
    bool modified = false;
    resizer::ChangeLabel(Volume(&disk), p, out, &modified);
    EXPECT_TRUE(modified);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.label), 11), "NEW LABEL  ");
    EXPECT_EQ(LabelOf(img), "NEW LABEL");
    ExpectClean(img);
    ExpectSameFiles(before, CopyOut(dir, img, "after"));
    const std::vector<uint8_t> bytes = FileBytes(img);
    // The boot sector keeps a copy of the label besides the one in the root directory. It lies at
    // 0x2B for FAT12 and FAT16 and 28 bytes further on, at 0x47, for FAT32 with its longer
    // parameter block.
    const uint32_t at = Fat32() ? 0x47 : 0x2B;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + at, 11), "NEW LABEL  ");
    if (Fat32()) {
        // The backup boot sector agrees with the primary one.
        const uint32_t backup = B::GetLe16(bytes.data() + 0x32);
        // Stops the test if the backup lies elsewhere; with 6 the comparison below reads the 512
        // bytes from offset 3072.
        ASSERT_EQ(backup, 6u);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 512, bytes.begin() + backup * 512));
    }
}

TEST_P(FatWriteIntegration, FormatFromARecordedGeometryHoldsOnlyTheLabel) {
    auto source_disk = TestSupport::ImageDisk::Open(img);
    auto source = resizer::DetectProcessor(Volume(&source_disk));
    source->ReadControlStructures(0, nullptr);
    resizer::VolumeInfo recorded;
    source->GetVolumeInfo(recorded);
    const std::string fresh = dir.File("fresh.img");
    auto disk = TestSupport::ImageDisk::Create(fresh, GetParam().sectors);
    // The new disk is blank and offers nothing to detect, so the processor is created from the
    // recorded type. It is then told where the volume lies and what geometry to rebuild, and only
    // after that are the parameters calculated and the volume written.
    auto target = resizer::CreateProcessor(recorded.type);
    target->SetPlacement(&disk, 512, 0, GetParam().sectors, nullptr, nullptr, nullptr);
    target->SetVolumeInfo(recorded);
    resizer::FormatParameters p;
    p.targetType = recorded.type;
    p.labelGiven = true;
    // Only five bytes are set and the rest of the field stays zero, so this also covers a label
    // that ends in zeros instead of spaces.
    std::memcpy(p.label, "FRESH", 5);
    target->CalculateParameters(p, nullptr);
    target->Format();
    // The number of sectors announced beforehand must be the number written, or progress would
    // stop short of its total or run past it.
    EXPECT_EQ(target->CopiedSectors(), target->CountedSectors());
    ExpectClean(fresh);
    EXPECT_EQ(LabelOf(fresh), "FRESH");
    const Tree tree = ListTree(fresh);
    EXPECT_TRUE(tree.files.empty() && tree.dirs.empty());
    const RawGeometry a = ReadGeometry(FileBytes(img)), b = ReadGeometry(FileBytes(fresh));
    EXPECT_EQ(b.bits, a.bits);
    EXPECT_EQ(b.clusters, a.clusters);
    EXPECT_EQ(b.spf, a.spf);
    EXPECT_EQ(b.reserved, a.reserved);
    // The processors read what they wrote: one label, nothing else.
    auto again = resizer::DetectProcessor(Volume(&disk));
    again->ReadControlStructures(0, nullptr);
    resizer::VolumeInfo d;
    again->GetVolumeInfo(d);
    EXPECT_EQ(d.fileCount, 0u);
    // An empty FAT32 volume still uses one cluster for its root directory, so 1000 clusters leave
    // 999 free. In FAT12 and FAT16 the root lies outside the clusters and all of them are free.
    EXPECT_EQ(d.freeBlocks, a.clusters - (a.bits == 32 ? 1 : 0));
    EXPECT_EQ(AsFat(*again).BootKind(), resizer::Fat::kBootUnknown);
}

TEST_P(FatWriteIntegration, RestoredToAnotherStartIsRepairedByTheFinish) {
    const std::vector<uint8_t> original = FileBytes(img);
    // The volume starts at sector 100 on the source disk and at 2048 on the target, so start
    // values carried over unchanged are noticed.
    const uint64_t n = GetParam().sectors, from = 100, to = 2048;
    auto source_disk = TestSupport::ImageDisk::Create(dir.File("source.img"), from + n);
    source_disk.WriteBytes(from * 512, original.data(), original.size());
    // What the image engine stores: the regions and the used clusters.
    resizer::SnapshotEmulation window(&source_disk, from, n);
    resizer::VolumeInfo info = Volume(&window);
    info.type = Fat32() ? resizer::kFsFAT32 : resizer::kFsFAT16;
    resizer::NumberArray regions;
    Bitmap used;
    resizer::VolumeInfo described;
    resizer::GetBackupMaps(info, false, regions, used, described);
    auto target_disk = TestSupport::ImageDisk::Create(dir.File("target.img"), to + n + 100);
    // The second argument is the highest head number: 7 here is expected as 8 heads in the boot
    // sector below.
    target_disk.SetGeometry(32, 7);
    // Positions are relative to the volume: they index original directly and are moved by the new
    // start on the target.
    auto copy = [&](uint64_t first, uint64_t count) {
        target_disk.WriteBytes((to + first) * 512, original.data() + first * 512, count * 512);
    };
    uint64_t i = 0;
    // Copies every other region, beginning with the first. Starts of 0, 44, 84, 116 copy 0 to 43
    // and 84 to 115. The extra FAT copy in between stays blank on the target, so the finish has to
    // write it.
    for (; i + 1 < regions.Count(); i += 2)
        copy(regions.Get(i), regions.Get(i + 1) - regions.Get(i));
    // The clusters begin at the last start in both cases. With an odd count, such as 0, 52, 92,
    // the loop stops with i on that last start; with an even count i is already past the end.
    const uint64_t data = regions.Count() % 2 ? regions.Get(i) : regions.Get(regions.Count() - 1);
    for (uint64_t c = 0; c < used.Size(); ++c)
        if (used.Test(c)) copy(data + c * described.sectorsPerBlock, described.sectorsPerBlock);

    // The description still names the source window, so it has to be pointed at the target before
    // the finish writes through it.
    described.disk = &target_disk;
    described.firstSector = to;
    described.partitionSectors = n;
    resizer::FormatParameters p;
    p.targetType = described.type;
    resizer::FinishPlacement(p, described);

    // The volume is cut out into a file of its own because the tools expect the boot sector at
    // offset 0.
    const std::string restored = dir.File("restored.img");
    WriteFileBytes(restored, target_disk.ReadBytes(to * 512, size_t(n * 512)));
    ExpectClean(restored);
    ExpectSameFiles(CopyOut(dir, img, "original"), CopyOut(dir, restored, "restored"));
    const std::vector<uint8_t> bytes = FileBytes(restored);
    // The hidden-sector count at 0x1C is the new start less hiddenBase, which is 0 here, so 2048.
    EXPECT_EQ(B::GetLe32(bytes.data() + 0x1C), to);
    // Sectors per track and heads are two 16-bit fields side by side, read here as one: 32 in the
    // low half and 8 in the high half make 0x00080020.
    EXPECT_EQ(B::GetLe32(bytes.data() + 0x18), 32u | 8u << 16);
    const RawGeometry g = ReadGeometry(bytes);
    for (uint32_t k = 1; k < g.fats; ++k)
        EXPECT_TRUE(std::equal(bytes.begin() + g.reserved * 512,
                               bytes.begin() + (g.reserved + g.spf) * 512,
                               bytes.begin() + (g.reserved + k * g.spf) * 512))
            << "FAT copy " << k;
    if (Fat32()) {
        // The backup boot sector must have received the same new start and geometry as the primary
        // one.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 512, bytes.begin() + 6 * 512));
    }
}

TEST_P(FatWriteIntegration, RestoreRefusesHiddenSectorsBeyondThirtyTwoBits) {
    auto disk = TestSupport::ImageDisk::Open(img);
    auto p = resizer::DetectProcessor(Volume(&disk));
    resizer::VolumeInfo d;
    p->GetVolumeInfo(d);
    // With the volume at sector 0 and a base of 1, the hidden-sector count would have to be -1.
    d.firstSector = 0;
    auto q = resizer::RebuildProcessor(d, d.type, false, true);
    // A hidden base past the start cannot be stored.
    resizer::FormatParameters params;
    params.hiddenBase = 1;
    EXPECT_EQ(RaisedNumber([&] { q->FinishRestore(params); }), Err::InvalidPartitionSize);
    // The refusal has to come before the first write, so that a failed finish leaves the disk as
    // it was.
    EXPECT_TRUE(disk.Written().empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatWriteIntegration, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT16 root of 112 entries: full of deleted entries it takes the label,
// full of files it asks for a resize and writes nothing.
TEST(FatRootLabelIntegration, DeletedEntriesMakeRoomAFullRootNeedsAResize) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mlabel"})) return;
    for (bool deleted : {true, false}) {
        TestSupport::TempDir dir;
        const std::string img = dir.File("fat.img");
        MakeFat(img, 8000, {"-F", "16", "-s", "1", "-r", "112"});
        std::vector<std::string> argv = {"mcopy", "-i", img};
        // The names F1000 to F1111 fit the short form and take one entry each, so 112 files fill
        // the 112 entries exactly.
        for (int i = 0; i < 112; ++i)
            argv.push_back(HostFile(dir, "F" + std::to_string(1000 + i), 100, i));
        argv.push_back("::/");
        Mt(argv);
        // The pattern matches all 112 files, which leaves the root with deleted entries alone.
        if (deleted) Mt({"mdel", "-i", img, "::/F1*"});
        const std::vector<uint8_t> before = FileBytes(img);
        auto disk = TestSupport::ImageDisk::Open(img);
        auto p = resizer::DetectProcessor(Volume(&disk));
        resizer::FormatParameters label;
        label.labelGiven = true;
        std::memcpy(label.label, "ROOMY      ", 11);
        if (deleted) {
            p->SetLabel(label);
            EXPECT_EQ(LabelOf(img), "ROOMY");
            ExpectClean(img);
        } else {
            bool resize = false;
            try {
                p->SetLabel(label);
            } catch (const resizer::ResizeRequired&) {
                resize = true;
            }
            EXPECT_TRUE(resize);
            // Checks both that no write reached the disk and that the image file is unchanged byte
            // for byte.
            EXPECT_TRUE(disk.Written().empty());
            EXPECT_EQ(FileBytes(img), before);
        }
    }
}

// Digests of incremental images: a directory whose content stayed the same
// keeps its clusters in the unchanged set and one that changed leaves it; a
// file's clusters are never in it, since its entry and chain say nothing
// about its data.
TEST(FatDigestIntegration, OnlyUnchangedDirectoriesStayInTheUnchangedSet) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mmd", "mshowfat", "mdir"})) return;
    TestSupport::TempDir dir;
    const std::string img = dir.File("fat.img");
    MakeFat(img, 40000, {"-F", "16", "-s", "2"});
    Mt({"mmd", "-i", img, "::/SUB", "::/SUB2"});
    Mt({"mcopy", "-i", img, HostFile(dir, "k1", 9000, 1), "::/K1.BIN"});
    Mt({"mcopy", "-i", img, HostFile(dir, "k2", 7000, 2), "::/SUB2/K2.BIN"});
    Mt({"mcopy", "-i", img, HostFile(dir, "k3", 5000, 3), "::/SUB/K3.BIN"});
    auto disk = TestSupport::ImageDisk::Open(img);
    resizer::VolumeInfo info = Volume(&disk);
    info.type = resizer::kFsFAT16;
    Bitmap items, unchanged;
    // The digests carry over from call to call: each call compares the directories with those of
    // the call before and leaves the new ones behind. On the first call there are none, so nothing
    // counts as unchanged.
    std::vector<uint8_t> hashes;
    resizer::GetAuxiliaryMapsOf(info, items, hashes, unchanged);
    EXPECT_TRUE(SetBits(unchanged).empty());
    // Sixteen bytes for each of the two folders. The fixed root of FAT16 has no clusters and adds
    // no digest.
    ASSERT_EQ(hashes.size(), 2u * 16);  // SUB and SUB2

    // Nothing changed: the directories' clusters, and no file's.
    resizer::GetAuxiliaryMapsOf(info, items, hashes, unchanged);
    std::set<uint64_t> directories = Clusters(img, "/SUB");
    for (uint64_t c : Clusters(img, "/SUB2")) directories.insert(c);
    EXPECT_EQ(SetBits(unchanged), directories);

    // Replacing the file changes its size from 7000 to 7700 bytes, which is recorded in its entry
    // in SUB2. That folder's digest no longer matches, while SUB was not touched and stays.
    Mt({"mcopy", "-o", "-i", img, HostFile(dir, "k2new", 7700, 9), "::/SUB2/K2.BIN"});
    resizer::GetAuxiliaryMapsOf(info, items, hashes, unchanged);
    EXPECT_EQ(SetBits(unchanged), Clusters(img, "/SUB"));
}

}  // namespace
