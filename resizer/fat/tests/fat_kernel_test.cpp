// FAT volumes made by the processors, judged by a real kernel's vfat in the
// test guest, all in one boot: fresh volumes of each FAT width, copies that
// grow, shrink, move and change the cluster size, FAT12/16/32 conversions,
// and merges. Each is mounted read-only, every name is listed and every
// file's checksum compared with what mtools copies out of the source; the
// fresh volumes are also written by the kernel and then checked by
// fsck.fat -n. The kernel's log must hold no complaint.
#include <filesystem>

#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"
#include "testkit/guest_tree.h"

namespace {

using namespace FatTest;

// One copy of a filled volume. With sameDisk the target starts move sectors from the source and
// may overlap it; otherwise it fills a second disk. A forcedCluster of 0 leaves the cluster size
// to the planner.
struct CopyCase {
    const char* name;
    uint64_t sourceSectors;
    std::vector<std::string> mkfs;
    bool sameDisk;
    int64_t move;
    uint64_t targetSectors;
    uint32_t targetType;
    uint8_t forcedCluster;
};

// clang-format off
const CopyCase kCopies[] = {
    // name                       source  mkfs                      same   move   target  type           cluster
    {"Fat12GrowsInPlaceToFat16",    6000, {"-F", "12", "-s", "2"},  true,     0,  12000, resizer::kFsFAT16, 2},
    {"Fat16ShrinksInPlace",        40000, {"-F", "16", "-s", "4"},  true,     0,  30000, resizer::kFsFAT16, 4},
    {"Fat32ShrinksInPlace",       140000, {"-F", "32", "-s", "1"},  true,     0, 133000, resizer::kFsFAT32, 1},
    {"Fat16ToFat32",               40000, {"-F", "16", "-s", "4"},  false,    0, 140000, resizer::kFsFAT32, 0},
    {"Fat32ToFat16",              140000, {"-F", "32", "-s", "1"},  false,    0, 140000, resizer::kFsFAT16, 0},
    {"Fat32ToFat12",              140000, {"-F", "32", "-s", "1"},  false,    0,   8000, resizer::kFsFAT16, 2},
    {"SmallerClustersInPlace",     40000, {"-F", "16", "-s", "8"},  true,     0,  40000, resizer::kFsFAT16, 2},
    {"MovesDownAndGrows",         140000, {"-F", "32", "-s", "2"},  true, -1001, 200000, resizer::kFsFAT32, 2},
};
// clang-format on

struct MergeCase {
    // Also the stem of the case's file names and the key of its tree in the guest's output, so it
    // must differ from the name of every other case here.
    const char* name;
    uint64_t firstSectors;
    std::vector<std::string> firstMkfs;
    uint64_t secondSectors;
    std::vector<std::string> secondMkfs;
    uint32_t targetType;
    uint64_t targetSectors;
    uint8_t forced;
};

// In the second case 7000 sectors in clusters of 2 give fewer than 3500 clusters, hence FAT12.
// Both sources are far larger than the target, so only their used clusters can be carried over.
const MergeCase kMerges[] = {
    {"MergeFat16IntoFat32",
     140000,
     {"-F", "32", "-s", "1"},
     40000,
     {"-F", "16", "-s", "4"},
     resizer::kFsFAT32,
     300000,
     0},
    {"MergeFat32IntoFat12",
     140000,
     {"-F", "32", "-s", "1"},
     140000,
     {"-F", "32", "-s", "1"},
     resizer::kFsFAT16,
     7000,
     2},
};

// One fresh volume. Later loops pair the entries of kFormats with the formatted images by index,
// so both must keep the same order.
struct FormatCase {
    const char* name;
    uint32_t type;
    uint64_t sectors;
};

const FormatCase kFormats[] = {
    {"FormatFat12", resizer::kFsFAT16, 3000},
    {"FormatFat16", resizer::kFsFAT16, 40000},
    {"FormatFat32", resizer::kFsFAT32, 140000},
};

// Where the source starts on its disk. The case that moves down by 1001 sectors needs this room
// before it: its target starts at 4096 - 1001 = 3095.
constexpr uint64_t kAt = 4096;

// One volume the guest is to read, with the tree it must show.
struct Judged {
    // The guest prints the tree under this name, by which it is found again after the run.
    std::string name;
    std::string image;
    TestSupport::Tree expected;
};

std::string CopyOut(const TestSupport::TempDir& dir, const std::string& img,
                    const std::string& name) {
    const std::string out = dir.File(name);
    // Several items are copied at once, so the target folder has to exist first.
    std::filesystem::create_directories(out);
    Mt({"mcopy", "-s", "-n", "-m", "-i", img, "::/*", out});
    return out;
}

std::string ErrorText(const Common::Error& e) {
    std::string text;
    e.Describe().toUTF8String(text);
    return text;
}

// The host makes all volumes first and notes what each must show, then one script reads them all
// in one guest, and the printed trees are compared at the end. A failed assertion while the
// volumes are made ends the test before the guest starts.
TEST(FatGuest, VfatReadsEveryCopyConversionMergeAndFormat) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdel", "sha256sum"}))
        return;
    REQUIRE_GUEST();
    TestSupport::TempDir dir;
    std::vector<Judged> judged;

    for (const CopyCase& c : kCopies) {
        SCOPED_TRACE(c.name);
        const std::string n = c.name;
        const std::string src = dir.File(n + ".source.img");
        MakeFat(src, c.sourceSectors, c.mkfs);
        // The host files are written anew for each case under the same names and with the same
        // bytes, so sharing one folder does no harm.
        Fill(dir, src);
        const std::vector<uint8_t> source_bytes = FileBytes(src);
        // Signed for the sum, because move may be negative.
        const uint64_t target_at = uint64_t(int64_t(kAt) + c.move);
        // The disk has to hold both the old and the new place. For the case that moves down this
        // is the larger of 4096 + 140000 and 3095 + 200000, plus 64: 203159 sectors.
        const uint64_t disk_sectors =
            std::max(kAt + c.sourceSectors, target_at + c.targetSectors) + 64;
        auto disk = TestSupport::ImageDisk::Create(dir.File(n + ".disk.img"), disk_sectors);
        disk.WriteBytes(kAt * 512, source_bytes.data(), source_bytes.size());
        auto other = TestSupport::ImageDisk::Create(dir.File(n + ".other.img"), c.targetSectors);
        resizer::VolumeInfo source = Volume(&disk, kAt, c.sourceSectors);
        // On the same disk the two descriptions may cover the same sectors, so the copy has to
        // read clusters before it writes over them.
        resizer::VolumeInfo target = c.sameDisk ? Volume(&disk, target_at, c.targetSectors)
                                                : Volume(&other, 0, c.targetSectors);
        resizer::FormatParameters p;
        p.targetType = c.targetType;
        p.forcedBlockSize = c.forcedCluster;
        const Common::Error e = resizer::CopyVolume(p, source, target, nullptr);
        ASSERT_FALSE(e.Failed()) << ErrorText(e);
        const std::string out = dir.File(n + ".img");
        TestSupport::ImageDisk& holder = c.sameDisk ? disk : other;
        // Cut out so that the volume starts at the first sector of the disk the guest gets.
        WriteFileBytes(out, holder.ReadBytes((c.sameDisk ? target_at : 0) * 512,
                                             size_t(c.targetSectors * 512)));
        // Read from the source file, which the copy never touched: it worked on the bytes placed
        // on the disk image. The expected tree is thus still the original one even after a copy in
        // place.
        judged.push_back({n, out, TestSupport::HostTree(CopyOut(dir, src, n + ".before"))});
    }

    for (const MergeCase& c : kMerges) {
        SCOPED_TRACE(c.name);
        const std::string n = c.name;
        const std::string a = dir.File(n + ".first.img"), b = dir.File(n + ".second.img");
        MakeFat(a, c.firstSectors, c.firstMkfs);
        MakeFat(b, c.secondSectors, c.secondMkfs);
        Mt({"mmd", "-i", a, "::/First folder", "::/First folder/below"});
        Mt({"mcopy", "-i", a, HostFile(dir, n + "f1", 30000, 1), "::/First folder/below/one.bin"});
        Mt({"mcopy", "-i", a, HostFile(dir, n + "f2", 0, 2), "::/empty.txt"});
        Fill(dir, b);
        auto first_disk = TestSupport::ImageDisk::Open(a);
        auto second_disk = TestSupport::ImageDisk::Open(b);
        auto target_disk = TestSupport::ImageDisk::Create(dir.File(n + ".img"), c.targetSectors);
        resizer::VolumeInfo first = Volume(&first_disk), second = Volume(&second_disk);
        resizer::VolumeInfo target = Volume(&target_disk);
        resizer::FormatParameters p;
        p.targetType = c.targetType;
        p.forcedBlockSize = c.forced;
        const std::u16string folder = u"Second volume";
        // Only a pointer is stored, so folder must live until the merge is done.
        p.mergeDirectory = folder.c_str();
        const Common::Error e = resizer::MergeVolumes(p, first, second, target, nullptr);
        ASSERT_FALSE(e.Failed()) << ErrorText(e);
        // The merge wrote to a third disk, so both sources can still be read for the expected
        // tree. The first keeps its paths, the second gets the folder before each:
        // "Deep/er/ONE.TXT" becomes "Second volume/Deep/er/ONE.TXT".
        TestSupport::Tree expected = TestSupport::HostTree(CopyOut(dir, a, n + ".a"));
        expected["Second volume"] = "dir";
        for (const auto& [path, what] : TestSupport::HostTree(CopyOut(dir, b, n + ".b")))
            expected["Second volume/" + path] = what;
        judged.push_back({n, target_disk.Path(), expected});
    }

    // Fresh volumes: read empty, then written by the kernel.
    std::vector<std::string> formatted;
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        auto disk =
            TestSupport::ImageDisk::Create(dir.File(std::string(c.name) + ".img"), c.sectors);
        resizer::VolumeInfo v = Volume(&disk);
        resizer::FormatParameters p;
        p.targetType = c.type;
        const Common::Error e = resizer::FormatVolume(p, v);
        ASSERT_FALSE(e.Failed()) << ErrorText(e);
        // A failed format has already left the test, so no case is skipped and formatted[i]
        // belongs to kFormats[i].
        formatted.push_back(disk.Path());
    }

    std::vector<TestSupport::GuestDisk> disks;
    std::string script;
    // The guest names its disks in the order of this list, so position and device letter must
    // agree. The ten copies and merges are vda to vdj, the fresh volumes vdk to vdm.
    for (size_t i = 0; i < judged.size(); ++i) {
        disks.push_back({judged[i].image, false});
        script += TestSupport::TreeScript(std::string("/dev/vd") + char('a' + i), "vfat", "ro",
                                          judged[i].name);
    }
    // The kernel fills each fresh volume until it is full, deletes half,
    // and leaves a tree that the host checks.
    for (size_t i = 0; i < formatted.size(); ++i) {
        const std::string dev = std::string("/dev/vd") + char('a' + judged.size() + i);
        const std::string label = kFormats[i].name;
        // The flag is true just for the disks that the script mounts for writing.
        disks.push_back({formatted[i], true});
        script += TestSupport::TreeScript(dev, "vfat", "ro", label + ".empty");
        // The files have i * 37 + 1 KiB. On the FAT12 volume of 1500 KiB the first nine take 1341,
        // the tenth needs 334 more, dd fails and the loop ends; the larger volumes take all
        // twelve, 2454 KiB. Removing file 3 gives back 112 KiB, which leaves room for the text
        // file. The closing message appears only if umount succeeds.
        script += "mkdir -p /mnt/w && mount -t vfat " + dev +
                  " /mnt/w && mkdir -p '/mnt/w/Written by the kernel/below' && "
                  "i=0; while [ $i -lt 12 ]; do "
                  "dd if=/dev/urandom of=\"/mnt/w/Written by the kernel/file $i.bin\" bs=1k "
                  "count=$((i * 37 + 1)) 2>/dev/null || break; i=$((i + 1)); done; "
                  "rm -f '/mnt/w/Written by the kernel/file 3.bin'; "
                  "echo kernel text > '/mnt/w/Written by the kernel/below/Readme file.txt'; "
                  "umount /mnt/w && echo " +
                  label + " written\n";
        // Mounted afresh, so the tree is read through a new mount rather than the one that wrote
        // it.
        script += TestSupport::TreeScript(dev, "vfat", "ro", label + ".written");
    }
    const TestSupport::GuestRun run = TestSupport::RunInGuest(script, disks);
    // Without a finished run the output may stop in the middle, and the missing trees would be
    // blamed on the volumes.
    ASSERT_TRUE(run.exited) << TestSupport::Describe(run);
    const auto trees = TestSupport::ParseTrees(run.output);

    for (const Judged& j : judged) {
        SCOPED_TRACE(j.name);
        const auto it = trees.find(j.name);
        // Must stop here when the name is missing, as the iterator is used next.
        ASSERT_NE(it, trees.end()) << run.output;
        const TestSupport::GuestTree& t = it->second;
        EXPECT_TRUE(t.mounted) << t.mount_error;
        // Guards the comparison below: if copying out of the source had failed, two empty trees
        // would count as equal.
        EXPECT_GT(j.expected.size(), 10u);
        EXPECT_EQ(TestSupport::TreeDifferences(j.expected, t.tree), "");
        EXPECT_EQ(TestSupport::KernelComplaints(t), std::vector<std::string>());
    }
    for (size_t i = 0; i < formatted.size(); ++i) {
        const std::string label = kFormats[i].name;
        SCOPED_TRACE(label);
        const auto empty = trees.find(label + ".empty");
        const auto written = trees.find(label + ".written");
        ASSERT_NE(empty, trees.end()) << run.output;
        ASSERT_NE(written, trees.end()) << run.output;
        EXPECT_TRUE(empty->second.mounted) << empty->second.mount_error;
        // A fresh volume must show no names at all.
        EXPECT_EQ(empty->second.tree, TestSupport::Tree());
        EXPECT_EQ(TestSupport::KernelComplaints(empty->second), std::vector<std::string>());
        // Shows that the volume was unmounted without error, so the kernel's writes should have
        // reached the image that fsck.fat checks below.
        EXPECT_NE(run.output.find(label + " written\n"), std::string::npos) << run.output;
        EXPECT_EQ(written->second.tree.count("Written by the kernel/below/Readme file.txt"), 1u);
        // Checks that the removal was stored too, not just the new files.
        EXPECT_EQ(written->second.tree.count("Written by the kernel/file 3.bin"), 0u);
        EXPECT_EQ(TestSupport::KernelComplaints(written->second), std::vector<std::string>());
        // What the kernel wrote into our volume is consistent.
        const Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", formatted[i]});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        // And mtools reads the kernel's files back.
        const Platform::RunResult mdir =
            Mtools({"mdir", "-/", "-b", "-i", formatted[i], "::/Written by the kernel"});
        EXPECT_NE(mdir.out.find("Readme file.txt"), std::string::npos) << mdir.out;
    }
}

}  // namespace
