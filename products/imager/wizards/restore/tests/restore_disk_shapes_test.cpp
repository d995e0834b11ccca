// A whole archived disk of two ext3 partitions restored through the wizard
// onto disks of other sizes and shapes, the archive read from a folder (so
// resizing is chosen without asking): a disk of the same size, and a larger
// one, of the same geometry take the disk as it is (the table the archive's, sector for sector); a
// disk whose heads and sectors per track differ gets the partitions laid
// out anew on its own cylinder boundaries, each grown to its share. Both keep the archive's active
// partition (the second) the only active one. Each case is judged by sfdisk,
// e2fsck and the trees (debugfs rdump, diff -r); the archived disk and a
// disk standing by keep every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "processor/diskadm/da_journal.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kFirst = 2048, kFirstSize = 16384;
constexpr uint64_t kSecond = kFirst + kFirstSize, kSecondSize = 8192;
constexpr uint64_t kSourceSectors = kSecond + kSecondSize + 2048;

// For each entry of an "sfdisk -d" dump, in order, whether it is marked
// bootable.
std::vector<bool> BootableFlags(const std::string& dump) {
    std::vector<bool> flags;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("start=") != std::string::npos)
            flags.push_back(line.find("bootable") != std::string::npos);
    return flags;
}

struct ShapeCase {
    const char* name;
    uint64_t targetMiB;
    uint8_t sectorsPerTrack;  // 0: the machine's usual geometry
    uint8_t maxHead;
    bool keepsLayout;  // the disk is copied as it is
};

class RestoreDiskShapesIntegration : public RestoreDiskKit::Stage,
                                     public ::testing::WithParamInterface<ShapeCase> {
protected:
    bool makeDisks() override {
        const ShapeCase& c = GetParam();
        const std::string source =
            MakeDisk("source.img", kSourceSectors * 512,
                     "label: dos\nlabel-id: 0x5eed0001\nstart=" + std::to_string(kFirst) +
                         ", size=" + std::to_string(kFirstSize) +
                         ", type=83\nstart=" + std::to_string(kSecond) +
                         ", size=" + std::to_string(kSecondSize) + ", type=83, bootable\n");
        const std::string target =
            MakeDisk("target.img", c.targetMiB << 20, "label: dos\nlabel-id: 0x7a7a0002\n");
        const std::string bystander =
            MakeDisk("bystander.img", 8u << 20,
                     "label: dos\nlabel-id: 0x0b0b0003\nstart=2048, size=8192, type=c\n");
        if (source.empty() || target.empty() || bystander.empty()) return false;
        if (!MakeExt3WithTree(source, kFirst, kFirstSize, "first") ||
            !MakeExt3WithTree(source, kSecond, kSecondSize, "second"))
            return false;
        RestoreDiskKit::Disks() = {{source}, {target, c.sectorsPerTrack, c.maxHead}, {bystander}};
        return true;
    }
};

TEST_P(RestoreDiskShapesIntegration, TheDiskIsRestoredAndItsFilesAreWhole) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff", "dumpe2fs"}))
        return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const ShapeCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    PickDisk(w, kSourceSectors);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget)
        << "an archive in a folder asks nothing about resizing";
    // A disk of the archived one's size is the second such disk of the
    // machine, after the archived disk itself.
    const size_t twin = Sectors(1) == Sectors(0) ? 1 : 0;
    PickDisk(w, Sectors(1), twin);
    NextWithoutBox(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u);
    // Back to the target page takes the whole plan back; forwards plans it
    // again.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "back takes the disk's plan back";
    PickDisk(w, Sectors(1), twin);
    NextWithoutBox(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(told, std::vector<std::string>{"The data was successfully restored"});
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(got.size(), 2u) << TestSupport::SfdiskDump(target);
    for (const TestSupport::DumpEntry& e : got) EXPECT_EQ(e.type, 0x83u);
    EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "--verify", target}), 0)
        << TestSupport::SfdiskDump(target);
    // Either way the archive's active partition, the second, is the only
    // active one: the disk starts the same system.
    const std::vector<bool> want = {false, true};
    EXPECT_EQ(BootableFlags(TestSupport::SfdiskDump(target)), want)
        << TestSupport::SfdiskDump(target);
    if (c.keepsLayout) {
        EXPECT_EQ(got[0].start, kFirst);
        EXPECT_EQ(got[0].size, kFirstSize);
        EXPECT_EQ(got[1].start, kSecond);
        EXPECT_EQ(got[1].size, kSecondSize);
        EXPECT_EQ(TestSupport::SfdiskLabelId(target), 0x5eed0001u) << "the archive's table";
    } else {
        // Laid out anew on the new disk's cylinders: the first copy right
        // after the first track, each ending on a cylinder end. Each
        // archived ext3 is resized to its share of the larger disk, and
        // the last takes the rest of it.
        const uint64_t cylinder = uint64_t(c.sectorsPerTrack) * (uint64_t(c.maxHead) + 1);
        EXPECT_EQ(got[0].start, uint64_t(c.sectorsPerTrack)) << TestSupport::SfdiskDump(target);
        EXPECT_EQ(got[1].start, got[0].start + got[0].size) << TestSupport::SfdiskDump(target);
        const uint64_t sizes[] = {kFirstSize, kSecondSize};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((got[i].start + got[i].size) % cylinder, 0u)
                << TestSupport::SfdiskDump(target);
            EXPECT_GT(got[i].size, sizes[i] * 2) << "grown to its share";
            ExpectExtFills(target, got[i].start, got[i].size);
        }
        EXPECT_GT(got[1].start + got[1].size + cylinder, Sectors(1)) << "the copies fill the disk";
        EXPECT_NE(TestSupport::SfdiskLabelId(target), 0x7a7a0002u) << "a table of the archive's";
    }
    ExpectTree(target, got[0].start, got[0].size, "first");
    ExpectTree(target, got[1].start, got[1].size, "second");
    const std::vector<std::vector<uint8_t>> after = Snapshot();
    EXPECT_TRUE(after[0] == before[0]) << "the archived disk is untouched";
    EXPECT_TRUE(after[2] == before[2]) << "the disk standing by is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RestoreDiskShapesIntegration,
    ::testing::Values(ShapeCase{"EqualSameGeometry", kSourceSectors / 2048, 0, 0, true},
                      ShapeCase{"LargerSameGeometry", 40, 0, 0, true},
                      ShapeCase{"OtherGeometry", 40, 32, 63, false}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

}  // namespace
