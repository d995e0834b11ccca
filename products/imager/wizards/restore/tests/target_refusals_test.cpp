// The refusals before an archive item is planned, on disk images made by
// sfdisk, mkfs and mtools: the archive's own partition (1441) and its disk
// (1437) are refused, the hidden backup partition (4096) and a disk that
// holds one (4097) only go ahead on Yes, and an archive inside the hidden
// partition may go onto that partition's disk only when nothing restored
// reaches into it. Whatever was checked or refused, a commit afterwards
// leaves every image byte for byte as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/filesys/probe/driver_probe.h"
#include "products/imager/wizards/restore/restore_archive_location.h"
#include "products/imager/wizards/restore/restore_partition_settings.h"
#include "products/imager/wizards/restore/restore_partition_target.h"
#include "products/imager/wizards/restore/restore_target_checks.h"
#include "products/imager/wizards/restore/tests/restore_layer_stage.h"
#include "storage/volume_local_dir.h"

namespace P = DaParam;

namespace {

const char* const kOnPartition =
    "Cannot restore the partition because the image archive file is on the same partition that "
    "you are going to restore. You can copy the image archive to another partition and try "
    "again.";
const char* const kOnDisk =
    "Cannot restore the partition because the image archive file is on the same hard disk that "
    "you are going to restore. You can copy the image archive to another disk and try again.";
const char* const kOverHidden =
    "Are you sure you want to restore partition over the Qorvane Lockzone?";
const char* const kOverHiddenDisk =
    "Are you sure you want to restore over the disk that contains the Qorvane Lockzone ?";

class RestoreRefusalsIntegration : public RestoreKit::LayerStage {
protected:
    // Disk 1 holds the archive file on a FAT partition, disk 2 a hidden
    // backup partition and a Linux one, disks 3 and 4 stand for archived
    // disks: one reaching into the hidden partition's sectors, one not.
    bool MakeDisks() {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mmd", "mkfs.ext2", "debugfs"}))
            return false;
        for (int i = 0; i < 4; ++i)
            images_.push_back(
                TestSupport::MakeImage("refusal" + std::to_string(i) + ".img", 32ull << 20));
        EXPECT_TRUE(TestSupport::Sfdisk(images_[0],
                                        "label: dos\nlabel-id: 0x11111111\n"
                                        "start=2048, size=20480, type=6\n"
                                        "start=22528, size=8192, type=83\n"));
        TestSupport::RunOutput({"mkfs.fat", "-F", "16", "--offset", "2048", images_[0], "10240"});
        TestSupport::RunOutput(
            {"mmd", "-i", images_[0] + "@@" + std::to_string(2048 * 512), "::/backups"});
        EXPECT_TRUE(MakeExt2(images_[0], 22528, 4096, 1000));
        EXPECT_TRUE(TestSupport::Sfdisk(images_[1],
                                        "label: dos\nlabel-id: 0x22222222\n"
                                        "start=2048, size=8192, type=bc\n"
                                        "start=10240, size=8192, type=83\n"));
        EXPECT_TRUE(TestSupport::Sfdisk(
            images_[2], "label: dos\nlabel-id: 0x33333333\nstart=4096, size=8192, type=83\n"));
        EXPECT_TRUE(TestSupport::Sfdisk(
            images_[3], "label: dos\nlabel-id: 0x44444444\nstart=20480, size=8192, type=83\n"));
        for (const std::string& img : images_) bytes_.push_back(TestSupport::ReadFile(img));
        return !HasFailure();
    }
    bool OpenAll() {
        if (!OpenDisks(images_)) return false;
        for (uint32_t d = 1; d <= 4; ++d) disks_.push_back(DiskValue(d));
        fatId_ = IdAt(1, 2048);
        extId_ = IdAt(1, 22528);
        hiddenId_ = IdAt(2, 2048);
        linuxId_ = IdAt(2, 10240);
        return fatId_ && extId_ && hiddenId_ && linuxId_;
    }
    static uint32_t IdAt(uint32_t disk, uint64_t sector) {
        if (!SelectHolderAt(disk, sector, true)) return 0;
        return uint32_t(da_get_param(P::kId));
    }
    // The archive's folder, read by the built-in FAT driver.
    i_dir* ArchiveFolder() {
        root_.reset(GetVolumeLocalDir(FileSys::kAnyDriverOpener, fatId_, false));
        if (!root_) return nullptr;
        folder_.reset(root_->OpenDirectory(u"backups"));
        return folder_.get();
    }
    // A commit of whatever the checks left planned writes nothing.
    void ExpectNothingWritten() {
        const DaProcessor::CommitResult r = Commit();
        EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        for (size_t i = 0; i < images_.size(); ++i)
            EXPECT_TRUE(TestSupport::ReadFile(images_[i]) == bytes_[i]) << images_[i];
    }

    std::vector<std::string> images_;
    std::vector<std::vector<uint8_t>> bytes_;
    std::vector<da_value> disks_;
    uint32_t fatId_ = 0, extId_ = 0, hiddenId_ = 0, linuxId_ = 0;
    std::unique_ptr<i_dir> root_, folder_;
};

TEST_F(RestoreRefusalsIntegration, TheArchivesOwnPartitionAndDiskAreRefused) {
    if (!MakeDisks()) return;
    ASSERT_TRUE(OpenAll());
    RestoreArchiveLocation where;
    where.folder = ArchiveFolder();
    ASSERT_NE(where.folder, nullptr);
    RestoreTargetChecks checks(asker_, where);
    EXPECT_EQ(checks.archiveDisk(), disks_[0]);
    const struct {
        const char* name;
        bool answer;
        std::vector<std::string> errors;
    } cases[] = {
        {"the archive's partition", checks.isArchiveOnTargetPartition(fatId_), {kOnPartition}},
        {"another partition of its disk", checks.isArchiveOnTargetPartition(extId_), {}},
        {"a partition of another disk", checks.isArchiveOnTargetPartition(linuxId_), {}},
        {"the archive's disk", checks.checkArchiveDisk(disks_[0], disks_[2]), {kOnDisk}},
        {"another disk", checks.checkArchiveDisk(disks_[1], disks_[2]), {}},
    };
    // The table is filled in order: each case's messages are those after
    // the previous one's.
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, c.errors.empty());
        const size_t n = c.errors.size();
        ASSERT_LE(seen + n, asker_.errors.size());
        EXPECT_EQ(std::vector<std::string>(asker_.errors.begin() + long(seen),
                                           asker_.errors.begin() + long(seen + n)),
                  c.errors);
        seen += n;
    }
    EXPECT_EQ(seen, asker_.errors.size());
    EXPECT_TRUE(asker_.questions.empty());
    // The planning step refuses the archive's partition before anything
    // is planned.
    ASSERT_TRUE(SelectHolderAt(2, 10240, true));
    RestoreItemPlan plan;
    uint32_t resize = RestorePartitionTarget::KeepSizes;
    ASSERT_TRUE(RestorePartitionTarget::readSourcePlan(plan, resize));
    RestorePartitionSettings settings(asker_);
    RestorePartitionTarget target(settings, checks);
    EXPECT_FALSE(target.planTarget(plan, SelectHolderAt(1, 2048, true), resize));
    EXPECT_EQ(asker_.errors.back(), kOnPartition);
    RestorePartitionSettings::dropContext();
    ExpectNothingWritten();
}

TEST_F(RestoreRefusalsIntegration, TheHiddenPartitionIsOverwrittenOnlyOnYes) {
    if (!MakeDisks()) return;
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        asker_ = RestoreKit::RecordingAsker{};
        asker_.answer = yes;
        ASSERT_TRUE(OpenAll());
        RestoreArchiveLocation where;
        where.folder = ArchiveFolder();
        RestoreTargetChecks checks(asker_, where);
        EXPECT_EQ(checks.confirmOverHiddenPartition(hiddenId_), yes);
        EXPECT_TRUE(checks.confirmOverHiddenPartition(linuxId_)) << "an ordinary partition";
        EXPECT_EQ(checks.confirmOverDiskWithHidden(disks_[1]), yes);
        EXPECT_TRUE(checks.confirmOverDiskWithHidden(disks_[2])) << "a disk without one";
        EXPECT_EQ(asker_.questions, (std::vector<std::string>{kOverHidden, kOverHiddenDisk}));
        EXPECT_TRUE(asker_.errors.empty());
        if (!yes) {
            // Refused while planning: nothing is planned.
            ASSERT_TRUE(SelectHolderAt(1, 22528, true));
            RestoreItemPlan plan;
            uint32_t resize = RestorePartitionTarget::KeepSizes;
            ASSERT_TRUE(RestorePartitionTarget::readSourcePlan(plan, resize));
            RestorePartitionSettings settings(asker_);
            RestorePartitionTarget target(settings, checks);
            EXPECT_FALSE(target.planTarget(plan, SelectHolderAt(2, 2048, true), resize));
            EXPECT_EQ(asker_.questions.back(), kOverHidden);
            RestorePartitionSettings::dropContext();
        }
        ExpectNothingWritten();
        root_.reset();
        folder_.reset();
        da_shutdown();
        disks_.clear();
    }
}

TEST_F(RestoreRefusalsIntegration, AnArchiveInTheHiddenPartitionKeepsItsSectors) {
    if (!MakeDisks()) return;
    ASSERT_TRUE(OpenAll());
    RestoreArchiveLocation where;
    where.placePartitionId = hiddenId_;
    RestoreTargetChecks checks(asker_, where);
    EXPECT_EQ(checks.archiveDisk(), disks_[1]);
    // Disk 3's partition lies on the hidden partition's sectors; disk 4's
    // lies behind them, and the copied table only takes sector 0.
    EXPECT_TRUE(RestoreTargetChecks::regionOverlapsPartition(disks_[2], 2048, 8192, true));
    EXPECT_FALSE(RestoreTargetChecks::regionOverlapsPartition(disks_[3], 2048, 8192, true));
    EXPECT_FALSE(checks.checkArchiveDisk(disks_[1], disks_[2]));
    EXPECT_EQ(asker_.errors, std::vector<std::string>{kOnDisk});
    const uint32_t before = DaProcessor::Journal::Length();
    EXPECT_TRUE(checks.checkArchiveDisk(disks_[1], disks_[3]));
    EXPECT_EQ(asker_.errors.size(), 1u);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "the trial copy is gone";
    EXPECT_EQ(DaProcessor::Journal::Length(), before);
    // Its own disk asks nothing more: the check above judged it.
    EXPECT_TRUE(checks.confirmOverDiskWithHidden(disks_[1]));
    EXPECT_TRUE(asker_.questions.empty());
    ExpectNothingWritten();
}

}  // namespace
