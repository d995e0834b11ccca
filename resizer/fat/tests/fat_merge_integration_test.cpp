// Two FAT volumes merged into one through the merge operation: the first's
// tree at the root, the second's under a new folder. Volumes are made by
// mkfs.fat and filled by mtools; the result is judged by fsck.fat -n, by
// every file of both volumes copied out with mcopy -s and compared with
// diff -r, and by mdir and mlabel.
#include <filesystem>

#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"

namespace {

using namespace FatTest;
namespace Err = resizer::Err;

// from must begin and end with a slash, as "/" or "/Data/". The star takes what is inside the
// folder and not the folder itself, so a merged folder can be compared directly with the root it
// came from.
std::string CopyOut(const TestSupport::TempDir& dir, const std::string& img,
                    const std::string& from, const std::string& name) {
    const std::string out = dir.File(name);
    std::filesystem::create_directories(out);
    Mt({"mcopy", "-s", "-n", "-m", "-i", img, "::" + from + "*", out});
    return out;
}

bool SameTree(const std::string& a, const std::string& b, const std::string& exclude = "") {
    std::vector<std::string> argv = {"diff", "-r"};
    // The pattern is matched against base names at every depth. It hides the folder the merge
    // added, which diff would otherwise report as present on one side only.
    if (!exclude.empty()) argv.insert(argv.end(), {"-x", exclude});
    argv.insert(argv.end(), {a, b});
    Platform::RunResult r = TestSupport::RunTool(argv);
    // A difference is recorded here, so callers may ignore the returned value.
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0;
}

// One nested file of several clusters and one of 0 bytes, which owns no cluster and must not be
// given one.
void FillFirst(const TestSupport::TempDir& dir, const std::string& img) {
    Mt({"mmd", "-i", img, "::/First folder", "::/First folder/below"});
    Mt({"mcopy", "-i", img, HostFile(dir, "f1", 30000, 1), "::/First folder/below/one.bin"});
    Mt({"mcopy", "-i", img, HostFile(dir, "f2", 0, 2), "::/empty.txt"});
}

// Shares no name with the first volume's tree, so a file that lands on the wrong side of the merge
// is noticed by the comparison.
void FillSecond(const TestSupport::TempDir& dir, const std::string& img) {
    Mt({"mmd", "-i", img, "::/Second folder", "::/Second folder/deeper"});
    Mt({"mcopy", "-i", img, HostFile(dir, "s1", 70000, 3), "::/Second folder/deeper/two.bin"});
    Mt({"mcopy", "-i", img, HostFile(dir, "s2", 4000, 4), "::/A long second name.txt"});
    Mt({"mcopy", "-i", img, HostFile(dir, "s3", 1, 5), "::/Second folder/ONE.TXT"});
}

// firstMkfs and secondMkfs also give each volume its own label, so the test can tell whose label
// the result carries. A forced value of 0 leaves the cluster size to the planner.
struct MergeCase {
    const char* name;
    uint64_t firstSectors;
    std::vector<std::string> firstMkfs;
    uint64_t secondSectors;
    std::vector<std::string> secondMkfs;
    uint32_t targetType;
    uint64_t targetSectors;
    uint8_t forced;
    bool clash;          // the first root already holds "DATA"
    const char* folder;  // expected folder name
};

// The third case joins clusters of 8 and 64 sectors in a volume with 32, so data of the first is
// gathered into larger clusters and data of the second is split into smaller ones. In the last,
// 7000 sectors in clusters of 2 can give no more than 3500 clusters, which makes it FAT12.
const MergeCase kMerges[] = {
    {"Fat16IntoFat32",
     140000,
     {"-F", "32", "-s", "1", "-n", "FIRST"},
     40000,
     {"-F", "16", "-s", "4", "-n", "SECOND"},
     resizer::kFsFAT32,
     300000,
     0,
     false,
     "Data"},
    {"NameClash",
     40000,
     {"-F", "16", "-s", "4", "-n", "FIRST"},
     40000,
     {"-F", "16", "-s", "4", "-n", "SECOND"},
     resizer::kFsFAT16,
     100000,
     0,
     true,
     "Data (2)"},
    {"FourAndThirtyTwoKiBInto16KiB",
     40000,
     {"-F", "16", "-s", "8", "-n", "FIRST"},
     300000,
     {"-F", "16", "-s", "64", "-n", "SECOND"},
     resizer::kFsFAT16,
     400000,
     32,
     false,
     "Data"},
    {"Fat32IntoFat12",
     140000,
     {"-F", "32", "-s", "1", "-n", "FIRST"},
     140000,
     {"-F", "32", "-s", "1", "-n", "SECOND"},
     resizer::kFsFAT16,
     7000,
     2,
     false,
     "Data"},
};

class FatMergeIntegration : public ::testing::TestWithParam<MergeCase> {};

// Merges onto a third disk, which leaves both sources as they were, so they can be planned again
// and copied out after the merge.
TEST_P(FatMergeIntegration, BothTreesAreFoundInTheMergedVolume) {
    if (!TestSupport::RequireTools(
            {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "mlabel", "diff"}))
        return;
    const MergeCase& c = GetParam();
    TestSupport::TempDir dir;
    const std::string a = dir.File("first.img"), b = dir.File("second.img");
    MakeFat(a, c.firstSectors, c.firstMkfs);
    MakeFat(b, c.secondSectors, c.secondMkfs);
    FillFirst(dir, a);
    FillSecond(dir, b);
    // FAT names are compared without regard to case, so "DATA" already takes the name "Data" and
    // the new folder has to become "Data (2)".
    if (c.clash) Mt({"mmd", "-i", a, "::/DATA"});
    // Kept for its serial number, which the merged volume must take over.
    const std::string serial = Mtools({"mdir", "-i", a, "::/"}).out;

    auto first_disk = TestSupport::ImageDisk::Open(a);
    auto second_disk = TestSupport::ImageDisk::Open(b);
    auto target_disk = TestSupport::ImageDisk::Create(dir.File("target.img"), c.targetSectors);
    resizer::VolumeInfo first = Volume(&first_disk), second = Volume(&second_disk);
    resizer::VolumeInfo target = Volume(&target_disk);
    resizer::FormatParameters p;
    p.targetType = c.targetType;
    p.forcedBlockSize = c.forced;
    // A question mark is not allowed in a FAT name; the folder expected in the table is "Data",
    // without it.
    const std::u16string name = u"Data?";
    // The parameters hold only a pointer, so name has to outlive the merge.
    p.mergeDirectory = name.c_str();
    bool changed = false;
    const Common::Error e = resizer::MergeVolumes(p, first, second, target, &changed);
    std::string text;
    e.Describe().toUTF8String(text);
    ASSERT_FALSE(e.Failed()) << text;

    // Planned from the two descriptions alone, the merged volume has the
    // same room left.
    resizer::VolumeInfo da = Volume(&first_disk), db = Volume(&second_disk);
    ASSERT_FALSE(resizer::AnalyseVolume(da).Failed());
    ASSERT_FALSE(resizer::AnalyseVolume(db).Failed());
    resizer::VolumeInfo plan;
    // The plan gets a size and no disk, so its numbers can come only from the two analysed
    // descriptions and the parameters.
    plan.sectorSize = 512;
    plan.partitionSectors = c.targetSectors;
    ASSERT_FALSE(resizer::PlanMerge(p, da, db, plan).Failed());
    EXPECT_EQ(plan.blockCount, target.blockCount);
    // Free room depends on how many clusters the files and directories take at the new cluster
    // size, so equal numbers mean that plan and merge count them alike.
    EXPECT_EQ(plan.freeBlocks, target.freeBlocks);

    const std::string out = target_disk.Path();
    Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", out});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string folder = std::string("/") + c.folder + "/";
    // The merged root holds the first tree and the new folder, which is left out here and compared
    // with the second volume's root next.
    SameTree(CopyOut(dir, a, "/", "a"), CopyOut(dir, out, "/", "merged"), c.folder);
    SameTree(CopyOut(dir, b, "/", "b"), CopyOut(dir, out, folder, "folder"));
    // "." and ".." come first; the label and serial are the first's.
    Platform::RunResult list = Mtools({"mdir", "-a", "-i", out, "::" + folder});
    // The newline ties each pattern to the start of a line and the spaces pad the name field, so
    // "." cannot match the line of "..".
    const size_t dot = list.out.find("\n.    "), dotdot = list.out.find("\n..   ");
    EXPECT_NE(dot, std::string::npos) << list.out;
    EXPECT_LT(dot, dotdot);
    // Also fails when ".." is missing, since npos is less than no other position.
    EXPECT_LT(dotdot, list.out.find("Second"));
    Platform::RunResult label = Mtools({"mlabel", "-s", "-i", out, "::"});
    EXPECT_NE(label.out.find("Volume label is FIRST"), std::string::npos) << label.out;
    const std::string merged = Mtools({"mdir", "-i", out, "::/"}).out;
    const auto serial_of = [](const std::string& s) {
        const size_t at = s.find("Serial Number is ");
        // Seventeen characters of text and nine of serial number, written as four digits, a dash
        // and four digits.
        return at == std::string::npos ? std::string() : s.substr(at, 26);
    };
    EXPECT_EQ(serial_of(merged), serial_of(serial));
    // The type kFsFAT16 covers two widths. Of its targets in the table, the one with 7000 sectors
    // must be FAT12, those with 100000 and 400000 must be FAT16.
    EXPECT_EQ(ReadGeometry(FileBytes(out)).bits, c.targetType == resizer::kFsFAT32 ? 32
                                                 : c.targetSectors < 20000         ? 12
                                                                                   : 16);
}

// Becomes part of the test's name, so it must be unique and hold letters and digits only.
std::string MergeName(const ::testing::TestParamInfo<MergeCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FatMergeIntegration, ::testing::ValuesIn(kMerges), MergeName);

// The merged volume may take the partition of either volume: the files of
// that volume that already lie on the new cluster grid stay where they
// are, the rest of both volumes is copied around them.
TEST(FatMergeInPlaceIntegration, EitherPartitionTakesBothTrees) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "diff"}))
        return;
    // The host is the volume of 140000 sectors whose partition takes the result, the other one has
    // 40000. ontoSecond decides whether the host is merged as the first or the second volume.
    struct InPlace {
        const char* name;
        std::vector<std::string> hostMkfs, otherMkfs;
        uint8_t forced;
        bool ontoSecond;  // the result takes the second volume's partition
    } cases[] = {
        {"SameClusters", {"-F", "16", "-s", "4"}, {"-F", "16", "-s", "4"}, 4, false},
        {"LargerClusters", {"-F", "16", "-s", "4"}, {"-F", "16", "-s", "2"}, 16, false},
        {"IntoFat32", {"-F", "32", "-s", "1"}, {"-F", "16", "-s", "4"}, 1, false},
        {"OntoTheSecond", {"-F", "16", "-s", "4"}, {"-F", "16", "-s", "2"}, 4, true},
    };
    for (const InPlace& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so the folders that CopyOut fills start out empty.
        TestSupport::TempDir dir;
        const std::string host = dir.File("host.img"), other = dir.File("other.img");
        MakeFat(host, 140000, c.hostMkfs);
        MakeFat(other, 40000, c.otherMkfs);
        // From here on a is merged as the first volume and b as the second, whichever of them is
        // the host. The trees follow these roles, while the large file goes to the host.
        const std::string& a = c.ontoSecond ? other : host;
        const std::string& b = c.ontoSecond ? host : other;
        FillFirst(dir, a);
        FillSecond(dir, b);
        // Copied last, into space no file has been deleted from. At 4 sectors per cluster it takes
        // 147 clusters.
        Mt({"mcopy", "-i", host, HostFile(dir, "big", 300000, 8), "::/BIG.BIN"});
        // Both trees have to be copied out before the merge, because it overwrites the host. The
        // same holds for the host's bytes, geometry and cluster list below.
        const std::string tree_a = CopyOut(dir, a, "/", "a"), tree_b = CopyOut(dir, b, "/", "b");
        const std::vector<uint8_t> host_bytes = FileBytes(host);
        const RawGeometry g = ReadGeometry(host_bytes);
        const std::set<uint64_t> big = Clusters(host, "/BIG.BIN");

        auto a_disk = TestSupport::ImageDisk::Open(a);
        auto b_disk = TestSupport::ImageDisk::Open(b);
        resizer::VolumeInfo first = Volume(&a_disk), second = Volume(&b_disk);
        // Names the same disk object as one of the sources, which makes this a merge in place.
        resizer::VolumeInfo target = Volume(c.ontoSecond ? &b_disk : &a_disk);
        resizer::FormatParameters p;
        // The result keeps the FAT type of the host.
        p.targetType = g.bits == 32 ? resizer::kFsFAT32 : resizer::kFsFAT16;
        p.forcedBlockSize = c.forced;
        const std::u16string name = u"Second volume";
        p.mergeDirectory = name.c_str();
        bool changed = false;
        const Common::Error e = resizer::MergeVolumes(p, first, second, target, &changed);
        std::string text;
        e.Describe().toUTF8String(text);
        ASSERT_FALSE(e.Failed()) << text;

        Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", host});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        SameTree(tree_a, CopyOut(dir, host, "/", "merged"), "Second volume");
        // The second tree is always the one below the folder, even when its own partition took the
        // result.
        SameTree(tree_b, CopyOut(dir, host, "/Second volume/", "folder"));
        // The large file was written in one run of clusters; with the same
        // or larger clusters it keeps its place.
        if (c.forced >= g.spc) {
            const std::vector<uint8_t> after = FileBytes(host);
            uint64_t moved = 0;
            for (uint64_t k : big) {
                // The byte where cluster index k began in the old layout: with 4 sectors per
                // cluster, index 10 lies 40 sectors after the first data sector. The same offset
                // is read in the new image whatever its layout is, so equal bytes mean the data
                // stayed in place.
                const size_t at = size_t((g.first + k * g.spc) * 512);
                if (!std::equal(host_bytes.begin() + at, host_bytes.begin() + at + g.spc * 512,
                                after.begin() + at))
                    ++moved;
            }
            EXPECT_EQ(moved, 0u) << "of " << big.size();
        }
    }
}

// A first root with no room left for the folder, when its size may not
// change, is refused before anything is written; allowed to grow, it
// takes the folder.
TEST(FatMergeRootsIntegration, AFullFirstRootGrowsOrIsRefused) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mdir"})) return;
    TestSupport::TempDir dir;
    const std::string a = dir.File("first.img"), b = dir.File("second.img");
    // Sixteen root entries of 32 bytes fill exactly one sector.
    MakeFat(a, 40000, {"-F", "16", "-s", "4", "-r", "16"});
    MakeFat(b, 40000, {"-F", "16", "-s", "4"});
    FillSecond(dir, b);
    // Fill every root entry of the first (16 slots, the label's included).
    std::vector<std::string> fill = {"mcopy", "-i", a};
    // Capital letters and digits in a short name need no long-name slot, so each file takes one
    // entry and all sixteen are used up.
    for (int i = 0; i < 16; ++i) fill.push_back(HostFile(dir, "F" + std::to_string(i), 10, i));
    fill.push_back("::/");
    Mt(fill);
    // The refused run comes first and must leave both sources unwritten, so the second run starts
    // from the same volumes and differs only in noShift.
    for (bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact start" : "growing root");
        auto first_disk = TestSupport::ImageDisk::Open(a);
        auto second_disk = TestSupport::ImageDisk::Open(b);
        auto target_disk = TestSupport::ImageDisk::Create(dir.File("target.img"), 100000);
        resizer::VolumeInfo first = Volume(&first_disk), second = Volume(&second_disk);
        resizer::VolumeInfo target = Volume(&target_disk);
        resizer::FormatParameters p;
        p.targetType = resizer::kFsFAT16;
        // One sector is again 16 entries, all needed by the first volume's files, so the folder's
        // own entry has no place unless the root may become larger.
        p.rootDirectorySectors = 1;
        p.noShift = exact;
        const std::u16string name = u"More";
        p.mergeDirectory = name.c_str();
        const Common::Error e = resizer::MergeVolumes(p, first, second, target, nullptr);
        if (exact) {
            EXPECT_EQ(e.Code(), Err::ResizeImpossible);
            // The refusal has to come while planning: not even the target may have been touched.
            EXPECT_TRUE(target_disk.Written().empty());
            EXPECT_TRUE(first_disk.Written().empty() && second_disk.Written().empty());
            continue;
        }
        ASSERT_FALSE(e.Failed());
        Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", target_disk.Path()});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        // Listing a folder from inside the second tree shows that the new entry leads to its
        // contents, not just that the name exists.
        EXPECT_EQ(Mtools({"mdir", "-i", target_disk.Path(), "::/More/Second folder"}).status, 0);
    }
}

}  // namespace
