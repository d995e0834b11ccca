// The boot record of an archived disk (its "MBR and Track 0" item) restored
// through the wizard onto a disk of the machine: the first 446 bytes of the
// disk become the archived ones (the boot code and the disk signature), the
// rest of the first track up to the first partition too, while the disk's
// own partition table and everything from its first partition on stay as
// they were (cmp, sfdisk -d). The disk may be the one that holds the
// archive: nothing of the archive's partition is written. A restore that
// cannot read its archive any more ends in the error text, never in the
// success text, and leaves the disk as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/filesys/probe/driver_probe.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"
#include "storage/volume_local_dir.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;
constexpr uint64_t kFatStart = 2048, kFatSectors = 20480;
constexpr uint64_t kTrack = 63;

class RestoreBootRecordIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!TestSupport::HaveTool("mkfs.fat") || !TestSupport::HaveTool("mcopy")) return false;
        const std::string source =
            MakeDisk("source.img", (kStart + kSectors) * 512,
                     "label: dos\nlabel-id: 0x5eed0001\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string target =
            MakeDisk("target.img", 24u << 20,
                     "label: dos\nlabel-id: 0x0badf00d\nstart=" + std::to_string(kFatStart) +
                         ", size=" + std::to_string(kFatSectors) + ", type=6\n");
        const std::string bystander =
            MakeDisk("bystander.img", 8u << 20,
                     "label: dos\nlabel-id: 0x0b0b0003\nstart=2048, size=8192, type=c\n");
        if (source.empty() || target.empty() || bystander.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        // Boot code and a rest of the first track of each disk's own.
        std::vector<uint8_t> code(440), track((kTrack - 1) * 512);
        for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 13 + 1);
        for (size_t i = 0; i < track.size(); ++i) track[i] = uint8_t(i * 7 + 3);
        TestSupport::WriteAt(source, 0, code.data(), code.size());
        TestSupport::WriteAt(source, 512, track.data(), track.size());
        for (uint8_t& b : code) b = uint8_t(~b);
        for (uint8_t& b : track) b = uint8_t(b ^ 0x5A);
        TestSupport::WriteAt(target, 0, code.data(), code.size());
        TestSupport::WriteAt(target, 512, track.data(), track.size());
        if (TestSupport::RunTool({"mkfs.fat", "-F", "16", "--offset", std::to_string(kFatStart),
                                  target, std::to_string(kFatSectors / 2)})
                .status != 0)
            return false;
        RestoreDiskKit::Disks() = {{source}, {target}, {bystander}};
        return true;
    }
    void TearDown() override {
        SetLocationRootDirectory(files_.get());
        fatRoot_.reset();
        RestoreDiskKit::Stage::TearDown();
    }
    // The archive copied onto the target's FAT partition, whose folder
    // becomes the location tree's root.
    bool UseFatAsLocation() {
        const std::string& target = RestoreDiskKit::Disks()[1].path;
        const std::string at = target + "@@" + std::to_string(kFatStart * 512);
        if (TestSupport::RunTool({"mcopy", "-i", at, dir_.File("Files/disk.qar"), "::/disk.qar"})
                .status != 0)
            return false;
        da_set_param(DaParam::kDiskNum, 2);
        da_set_param(DaParam::kId, 0);
        uint32_t fat = 0;
        for (int guard = 0; guard < 64 && !fat; ++guard) {
            da_set_param(DaParam::kNextDisk, 0);
            if (!da_get_param(DaParam::kHolder)) break;
            if (da_get_param(DaParam::kIsPartition) && da_get_param(DaParam::kBegin) == kFatStart)
                fat = uint32_t(da_get_param(DaParam::kId));
        }
        if (!fat) return false;
        fatRoot_.reset(GetVolumeLocalDir(FileSys::kAnyDriverOpener, fat, false));
        if (!fatRoot_) return false;
        SetLocationRootDirectory(fatRoot_.get());
        return true;
    }
    // From the source page, with the boot record picked, to the summary.
    void PlanBootRecord(FXQRestoreImageWizard* w, bool pictures) {
        PickRow(w, [](DaProcessor::BrowserItem* o) {
            return Processor::QueryFrom<DaProcessor::MBR>(o) != nullptr;
        });
        if (pictures) Picture(w, "restore_boot_record_source_page");
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::BootRecordTarget);
        PickDisk(w, Sectors(1));
        if (pictures) Picture(w, "restore_boot_record_target_page");
        NextWithoutBox(w);
        NoFurtherItem(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId) << "no Hardshift page for a boot record";
        EXPECT_EQ(CommandCount(w), 1u);
        ASSERT_EQ(w->itemPlans().size(), 1u);
        EXPECT_EQ(w->itemPlans()[0].isPartition, 0u);
    }
    // The sectors of the disk past the first track, and its table.
    static void ExpectTableAndDataKept(const std::vector<uint8_t>& before,
                                       const std::vector<uint8_t>& now) {
        ASSERT_EQ(now.size(), before.size());
        EXPECT_TRUE(std::equal(now.begin() + 446, now.begin() + 512, before.begin() + 446))
            << "the table entries and the boot signature";
        EXPECT_TRUE(
            std::equal(now.begin() + kTrack * 512, now.end(), before.begin() + kTrack * 512))
            << "nothing from the end of the first track on";
    }

    std::unique_ptr<i_dir> fatRoot_;
};

// Onto the disk that holds the archive (read from its FAT partition): only
// the first track is written, the archive's partition keeps every byte.
TEST_F(RestoreBootRecordIntegration, TheBootCodeAndTrackComeBackAndTheTableStays) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "mkfs.fat", "mcopy"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    ASSERT_TRUE(UseFatAsLocation());
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    const std::string& target = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> table = TestSupport::SfdiskEntries(target);
    FXQRestoreImageWizard* w = Open();
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    page->selectPath(FXString(u"disk.qar"));
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source) << "the archive opened from FAT";
    PlanBootRecord(w, true);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    Picture(w, "restore_boot_record_summary");
    // Back to the target page takes the plan back (the next-selection page
    // keeps it); forwards plans it again.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
    EXPECT_FALSE(da_journal_nothing_to_do(false));
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::BootRecordTarget);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "back takes the boot record's plan back";
    EXPECT_EQ(CommandCount(w), 0u);
    PickDisk(w, Sectors(1));
    NextWithoutBox(w);
    NoFurtherItem(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return;
    delete w;

    const std::vector<std::vector<uint8_t>> after = Snapshot();
    EXPECT_TRUE(std::equal(after[1].begin(), after[1].begin() + 446, before[0].begin()))
        << "the first 446 bytes are the archived ones";
    EXPECT_TRUE(std::equal(after[1].begin() + 512, after[1].begin() + kTrack * 512,
                           before[0].begin() + 512))
        << "the rest of the first track is the archived one";
    ExpectTableAndDataKept(before[1], after[1]);
    const std::vector<TestSupport::DumpEntry> now = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(now.size(), table.size()) << TestSupport::SfdiskDump(target);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(now[i].start, table[i].start);
        EXPECT_EQ(now[i].size, table[i].size);
        EXPECT_EQ(now[i].type, table[i].type);
    }
    EXPECT_TRUE(after[0] == before[0]) << "the archived disk is untouched";
    EXPECT_TRUE(after[2] == before[2]) << "the disk standing by is untouched";
}

// The archive is cut short after the disk's restore was planned: the
// restore cannot read the archived partition, ends in the error text and
// never in the success text, and the archived disk and the one standing by
// keep every byte.
TEST_F(RestoreBootRecordIntegration, ARestoreThatCannotReadItsArchiveIsNotReportedDone) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "mkfs.fat", "mcopy"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    PickDisk(w, Sectors(0));
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickDisk(w, Sectors(1));
    NextWithoutBox(w);
    // The disk's FAT partition goes with the restore: asked first.
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NonEmptyDisk);
    Press(FindRadio(w,
                    "Yes, I want to delete all the partitions on the destination hard disk "
                    "drive before restoring."));
    NextWithoutBox(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::filesystem::resize_file(dir_.File("Files/disk.qar"), 4096);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Failed);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "Operation has completed with errors.");
    EXPECT_EQ(std::count(told.begin(), told.end(), "The data was successfully restored"), 0);
    // Each error box before the closing one says what went wrong, not its
    // code alone.
    for (size_t i = 0; i + 1 < told.size(); ++i) {
        const std::string& box = told[i];
        const size_t colon = box.find(": ");
        const std::string said = colon == std::string::npos ? box : box.substr(colon + 2);
        EXPECT_GE(said.size(), 10u) << "box " << i << ": " << box;
        EXPECT_NE(said.find("archive"), std::string::npos) << "box " << i << ": " << box;
    }
    delete w;
    const std::vector<std::vector<uint8_t>> after = Snapshot();
    EXPECT_TRUE(after[0] == before[0]) << "the archived disk is untouched";
    EXPECT_TRUE(after[2] == before[2]) << "the disk standing by is untouched";
}

}  // namespace
