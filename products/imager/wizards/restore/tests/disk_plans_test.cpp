// Whole disks and boot records of one disk image planned onto others, as
// the restore wizard plans an archived disk: a disk of at least the same
// size takes it where the machine states no other geometry (smaller or
// otherwise shaped ones are refused and keep every byte, unless the
// partitions may be laid out anew, which places them on the new disk's
// cylinders), the copy leaves
// the target equal to the source over the source's sectors with its file
// system clean, and a boot record brings the boot code and the rest of the
// first track while the target's partitions stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/imager/wizards/restore/restore_archive_location.h"
#include "products/imager/wizards/restore/restore_disk_plans.h"
#include "products/imager/wizards/restore/restore_target_checks.h"
#include "products/imager/wizards/restore/tests/restore_layer_stage.h"

namespace P = DaParam;

namespace {

class RestoreDiskPlansIntegration : public RestoreKit::LayerStage {
protected:
    // Disk 1 the source, 2 of its size, 3 smaller, 4 larger.
    bool MakeDisks() {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "debugfs", "e2fsck"})) return false;
        const uint64_t sizes[] = {32ull << 20, 32ull << 20, 16ull << 20, 96ull << 20};
        for (int i = 0; i < 4; ++i)
            images_.push_back(
                TestSupport::MakeImage("disk_plan" + std::to_string(i) + ".img", sizes[i]));
        EXPECT_TRUE(TestSupport::Sfdisk(images_[0],
                                        "label: dos\nlabel-id: 0x5A5A5A5A\n"
                                        "start=2048, size=16384, type=83\n"));
        EXPECT_TRUE(MakeExt2(images_[0], 2048, 8192, 100000));
        // Boot code of its own in the first sector and the rest of track 0.
        std::vector<uint8_t> code(440), track(62 * 512);
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 13 + 1);
        for (size_t i = 0; i < track.size(); ++i) track[i] = uint8_t(i * 7 + 3);
        TestSupport::WriteAt(images_[0], 0, code.data(), code.size());
        TestSupport::WriteAt(images_[0], 512, track.data(), track.size());
        EXPECT_TRUE(TestSupport::Sfdisk(images_[1],
                                        "label: dos\nlabel-id: 0x0BADF00D\n"
                                        "start=2048, size=4096, type=c\n"
                                        "start=8192, size=8192, type=83\n"));
        EXPECT_TRUE(TestSupport::Sfdisk(
            images_[2], "label: dos\nlabel-id: 0x0C0C0C0C\nstart=2048, size=4096, type=83\n"));
        for (const std::string& img : images_) bytes_.push_back(TestSupport::ReadFile(img));
        return !HasFailure();
    }
    bool OpenAll() {
        if (!OpenDisks(images_)) return false;
        for (uint32_t d = 1; d <= 4; ++d) disks_.push_back(DiskValue(d));
        return true;
    }
    void ExpectUnchanged(size_t from) {
        for (size_t i = from; i < images_.size(); ++i)
            EXPECT_TRUE(TestSupport::ReadFile(images_[i]) == bytes_[i]) << images_[i];
    }

    std::vector<std::string> images_;
    std::vector<std::vector<uint8_t>> bytes_;
    std::vector<da_value> disks_;
    RestoreArchiveLocation where_;
    RestoreTargetChecks checks_{asker_, where_};
    RestoreDiskPlans plans_{checks_};
};

TEST_F(RestoreDiskPlansIntegration, OnlyADiskOfTheSameShapeTakesTheDiskAsItIs) {
    if (!MakeDisks()) return;
    ASSERT_TRUE(OpenAll());
    // The larger disk is blank: its geometry is the model's default, which
    // nothing states, so the source's table replaces it.
    EXPECT_EQ(RestoreDiskPlans::usableTargetDisks(disks_[0], disks_, false),
              (std::vector<bool>{false, true, false, true}))
        << "itself never; its size; smaller never; larger and blank";
    // A refused disk leaves nothing planned.
    EXPECT_FALSE(plans_.planDisk(disks_[0], disks_[2], false));
    EXPECT_TRUE(da_journal_nothing_to_do(false));
    const DaProcessor::CommitResult r = Commit();
    EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ExpectUnchanged(0);
}

// Laid out anew on the smaller disk, whose own partition goes: the layer
// copies a partition onto another disk at its own size (its bounds are one
// size), so the copy starts behind the first track and ends on the
// cylinder that size reaches. The file system is clean and holds its file.
TEST_F(RestoreDiskPlansIntegration, ALayoutPlacesTheCopiesOnTheNewDisk) {
    if (!MakeDisks()) return;
    ASSERT_TRUE(OpenAll());
    EXPECT_EQ(RestoreDiskPlans::usableTargetDisks(disks_[0], disks_, true),
              (std::vector<bool>{false, true, true, true}))
        << "resizing lets the smaller disk take the disk";
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "the trials left nothing planned";
    ASSERT_TRUE(plans_.planDisk(disks_[0], disks_[2], true));
    const DaProcessor::CommitResult r = Commit();
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(images_[2]);
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(images_[2]);
    da_set_param(P::kCurDisk, disks_[2]);
    const uint64_t track = uint64_t(da_get_param(P::kMaxSect));
    const uint64_t cylinder = track * (uint64_t(da_get_param(P::kMaxHead)) + 1);
    EXPECT_EQ(got[0].start, track) << TestSupport::SfdiskDump(images_[2]);
    EXPECT_EQ((got[0].start + got[0].size) % cylinder, 0u) << TestSupport::SfdiskDump(images_[2]);
    EXPECT_GE(got[0].size, 16384u);
    EXPECT_LT(got[0].size, 16384u + cylinder);
    EXPECT_EQ(
        TestSupport::ToolStatus({"e2fsck", "-fn", Extract(images_[2], got[0].start, got[0].size)}),
        0);
    const std::string dump = TestSupport::RunOutput(
        {"debugfs", "-R", "stat data.bin", Extract(images_[2], got[0].start, got[0].size)});
    EXPECT_NE(dump.find("Size: 100000"), std::string::npos) << dump;
    EXPECT_TRUE(TestSupport::ReadFile(images_[0]) == bytes_[0]) << "the source is untouched";
    EXPECT_TRUE(TestSupport::ReadFile(images_[1]) == bytes_[1]);
    EXPECT_TRUE(TestSupport::ReadFile(images_[3]) == bytes_[3]);
}

TEST_F(RestoreDiskPlansIntegration, TheDiskCopyMakesTheTargetTheSourcesTwin) {
    if (!MakeDisks()) return;
    ASSERT_TRUE(OpenAll());
    ASSERT_TRUE(plans_.planDisk(disks_[0], disks_[1], false));
    EXPECT_TRUE(asker_.errors.empty());
    EXPECT_TRUE(asker_.questions.empty());
    const DaProcessor::CommitResult r = Commit();
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_EQ(TestSupport::DifferingSectors(bytes_[0], TestSupport::ReadFile(images_[1])),
              std::vector<uint64_t>{});
    EXPECT_EQ(TestSupport::ToolStatus({"e2fsck", "-fn", Extract(images_[1], 2048, 16384)}), 0);
    EXPECT_TRUE(TestSupport::ReadFile(images_[0]) == bytes_[0]) << "the source is untouched";
    ExpectUnchanged(2);
}

TEST_F(RestoreDiskPlansIntegration, TheBootRecordBringsTheBootCodeAndKeepsTheTable) {
    if (!MakeDisks()) return;
    const std::vector<TestSupport::DumpEntry> table = TestSupport::SfdiskEntries(images_[1]);
    ASSERT_TRUE(OpenAll());
    ASSERT_TRUE(plans_.planBootRecord(disks_[0], disks_[1]));
    const DaProcessor::CommitResult r = Commit();
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<uint8_t> now = TestSupport::ReadFile(images_[1]);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 440, bytes_[0].begin())) << "the boot code";
    EXPECT_TRUE(std::equal(now.begin() + 512, now.begin() + 63 * 512, bytes_[0].begin() + 512))
        << "the rest of the first track";
    const std::vector<TestSupport::DumpEntry> after = TestSupport::SfdiskEntries(images_[1]);
    ASSERT_EQ(after.size(), table.size()) << TestSupport::SfdiskDump(images_[1]);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(after[i].start, table[i].start);
        EXPECT_EQ(after[i].size, table[i].size);
        EXPECT_EQ(after[i].type, table[i].type);
    }
    EXPECT_TRUE(std::equal(now.begin() + 446, now.begin() + 512, bytes_[1].begin() + 446))
        << "the table entries and the signature";
    EXPECT_TRUE(std::equal(now.begin() + 63 * 512, now.end(), bytes_[1].begin() + 63 * 512))
        << "nothing after the first track";
    ExpectUnchanged(2);
    EXPECT_TRUE(TestSupport::ReadFile(images_[0]) == bytes_[0]);
}

}  // namespace

namespace {

// What the destination disk's question is about, by what it holds.
TEST(RestoreDiskPlans, TheQuestionBeforeADiskIsReplacedFollowsWhatItHolds) {
    using R = RestoreDiskPlans::Replaced;
    const struct {
        bool holdsPartitions, dynamic;
        R replaced;
    } cases[] = {{false, false, R::Nothing},
                 {false, true, R::Nothing},
                 {true, false, R::Partitions},
                 {true, true, R::Volumes}};
    for (const auto& c : cases)
        EXPECT_EQ(RestoreDiskPlans::whatIsReplaced(c.holdsPartitions, c.dynamic), c.replaced)
            << c.holdsPartitions << c.dynamic;
}

}  // namespace
