// A whole archived disk restored through the wizard onto a disk that holds
// partitions of its own: the wizard asks before they go, and Next waits for
// leave to delete them. Kept ("No"), the wizard stays, Back takes the plan
// back and nothing is written; let go ("Yes"), the disk becomes the
// archived one, judged by sfdisk, e2fsck and the tree, the other disks
// keeping every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor/diskadm/da_journal.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;
constexpr uint64_t kSourceSectors = kStart + kSectors + 2048;
constexpr const char* kDelete =
    "Yes, I want to delete all the partitions on the destination hard disk drive before "
    "restoring.";
constexpr const char* kKeep = "No, I do not want to delete the partitions.";

class RestoreNonEmptyDiskIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("mkfs.fat")) return false;
        const std::string source =
            MakeDisk("source.img", kSourceSectors * 512,
                     "label: dos\nlabel-id: 0x5eed0001\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string target =
            MakeDisk("target.img", 24u << 20,
                     "label: dos\nlabel-id: 0x0badf00d\nstart=2048, size=20480, type=6\n");
        const std::string bystander =
            MakeDisk("bystander.img", 8u << 20,
                     "label: dos\nlabel-id: 0x0b0b0003\nstart=2048, size=8192, type=c\n");
        if (source.empty() || target.empty() || bystander.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        if (TestSupport::RunTool({"mkfs.fat", "-F", "16", "--offset", "2048", target, "10240"})
                .status != 0)
            return false;
        RestoreDiskKit::Disks() = {{source}, {target}, {bystander}};
        return true;
    }
    // From the source page to the non-empty disk's page.
    void ToNonEmptyDiskPage(FXQRestoreImageWizard* w) {
        PickDisk(w, kSourceSectors);
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        PickDisk(w, Sectors(1));
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NonEmptyDisk);
    }
};

TEST_F(RestoreNonEmptyDiskIntegration, ThePartitionsGoOnlyWithLeave) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.ext3", "mkfs.fat", "e2fsck", "debugfs", "diff"}))
        return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (!HasFatalFailure()) ToNonEmptyDiskPage(w);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    Picture(w, "restore_non_empty_disk_page");
    EXPECT_FALSE(w->getNextButton()->isEnabled()) << "Next waits for leave to delete";
    // Kept: Next stays off and does nothing; Back takes the plan back.
    Press(FindRadio(w, kKeep));
    EXPECT_FALSE(w->getNextButton()->isEnabled());
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::NonEmptyDisk) << "the page stays";
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "back takes the disk's plan back";
    EXPECT_TRUE(Snapshot() == before) << "nothing was written";
    // Let go: the restore runs over it.
    PickDisk(w, Sectors(1));
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NonEmptyDisk);
    EXPECT_FALSE(w->getNextButton()->isEnabled()) << "asked again for the new plan";
    Press(FindRadio(w, kDelete));
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    NextWithoutBox(w);
    NoFurtherItem(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return;
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(target);
    EXPECT_EQ(got[0].start, kStart);
    EXPECT_EQ(got[0].size, kSectors);
    EXPECT_EQ(got[0].type, 0x83u);
    EXPECT_EQ(TestSupport::SfdiskLabelId(target), 0x5eed0001u);
    ExpectTree(target, got[0].start, got[0].size, "tree");
    const std::vector<std::vector<uint8_t>> after = Snapshot();
    EXPECT_TRUE(after[0] == before[0]) << "the archived disk is untouched";
    EXPECT_TRUE(after[2] == before[2]) << "the disk standing by is untouched";
}

}  // namespace
