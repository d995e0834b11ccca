// A disk this system wrote boots after the user's road through the
// programs' pages: a disk of two partitions (this system's master boot
// record, an active FAT32 partition whose boot sector is our NTLDR template
// written by the FAT16 to FAT32 conversion, the test loader put in by mcopy
// as NTLDR, and an ext3 partition behind it) is backed up whole by the
// create-image wizard and restored by the Restore Data wizard onto a blank
// disk partition by partition. Judged by sfdisk -d (the FAT32 partition
// comes back active), fsck.fat -n and e2fsck -fn of the partitions, and by
// SeaBIOS booting the restored disk: the test loader reports that it was
// started as NTLDR from the first hard disk with its whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/wizards/backup/fxq_backup_subwizard.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"
#include "resizer/fat/tests/fat_boot_volume.h"
#include "storage/structure_walk.h"
#include "testkit/boot_fixture.h"
#include "testkit/image_disk.h"

namespace {

constexpr uint64_t kFatStart = 2048, kFatSectors = 140000;
constexpr uint64_t kExtStart = 143360, kExtSectors = 16384;
constexpr uint64_t kSourceSectors = 163840, kTargetSectors = 196608;

class RestoreBootsIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        for (const char* tool : {"mkfs.fat", "mcopy", "fsck.fat", "e2fsck", "debugfs", "diff"})
            if (!TestSupport::HaveTool(tool)) return false;
        const std::string source =
            MakeDisk("source.img", kSourceSectors * 512,
                     "label: dos\nlabel-id: 0x5eed0057\nstart=" + std::to_string(kFatStart) +
                         ", size=" + std::to_string(kFatSectors) +
                         ", type=c, bootable\nstart=" + std::to_string(kExtStart) +
                         ", size=" + std::to_string(kExtSectors) + ", type=83\n");
        const std::string target = MakeDisk("target.img", kTargetSectors * 512, "");
        if (source.empty() || target.empty()) return false;
        // The source as this system leaves a disk: its master boot record,
        // its FAT32 volume with our NTLDR template.
        TestSupport::WriteAt(source, 0, DefaultBootCode(), kDefaultBootCodeBytes);
        {
            auto disk = TestSupport::ImageDisk::Open(source);
            FatTest::WriteTemplateVolume(dir_, &disk, kFatStart, kFatSectors,
                                         resizer::Fat::kBootNtldr, 16, resizer::kFsFAT32);
        }
        if (HasFailure()) return false;
        const std::vector<uint8_t> loader = TestSupport::TestLoader("NTLDR");
        const std::string host = dir_.Write("NTLDR", std::string(loader.begin(), loader.end()));
        const std::string at = source + "@@" + std::to_string(kFatStart * 512);
        if (TestSupport::RunTool({"mcopy", "-i", at, host, "::/NTLDR"}).status != 0) return false;
        if (!MakeExt3WithTree(source, kExtStart, kExtSectors, "tree")) return false;
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }

    // The create-image wizard over the machine: the first disk checked with
    // its partitions in the source list, the archive's name chosen in the
    // location folder, the pages after with their defaults, Proceed.
    void BackUpFirstDisk(const std::string& name) {
        auto* w = new FXQCreateImageWizard(
            root_, nullptr, 0, FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
        w->create();
        w->show(PLACEMENT_OWNER);
        settle();
        const auto next = [&] { Press(w->getNextButton()); };
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
        FXQDaBrowser* b = w->getDaBrowser();
        ASSERT_NE(b, nullptr);
        FXQBrowser::iterator* it = b->createChildIterator(b->getRoot(), 1);
        FXQBrowserItem* disk = it && it->hasMore() ? it->current()->clone() : nullptr;
        delete it;
        ASSERT_NE(disk, nullptr);
        b->setItemInSet(FXQBrowser::SetChecked, disk, true, true);
        delete disk;
        b->Release();
        settle();
        next();
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        page->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/" + name))));
        settle();
        for (int32_t id : {FXQBackupPageId::Protection, FXQBackupPageId::Options,
                           FXQBackupPageId::Comment, kSummaryPageId}) {
            next();
            ASSERT_EQ(w->getCurrentPageId(), id);
        }
        const std::vector<std::string> told = WithBoxes({}, [&] {
            next();
            while (w->lastResult() == 0) app_->runOneEvent();
            settle();
        });
        EXPECT_EQ(w->lastResult(), FXQSubwizardResult::Finished);
        const std::vector<std::string> want = {
            "Backup archive creation has been completed successfully."};
        EXPECT_EQ(told, want);
        delete w;
        ASSERT_TRUE(std::filesystem::exists(dir_.File("Files/" + name)));
    }

    void PickSource(FXQRestoreImageWizard* w, uint64_t start) {
        PickRow(w, [start](DaProcessor::BrowserItem* o) {
            auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
            return part && part->FirstSector() == start;
        });
    }
    // The free space of the target disk that the partition fits.
    void PickFreeSpace(FXQRestoreImageWizard* w, uint64_t sectors) {
        PickRow(w, [sectors](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            return space && space->SectorCount() >= sectors;
        });
    }
    // From the target page: the item's place, its settings as proposed,
    // and on the next-selection page whether another item follows.
    void PlaceAndGoOn(FXQRestoreImageWizard* w, uint64_t sectors, bool another) {
        PickFreeSpace(w, sectors);
        if (HasFatalFailure()) return;
        NextWithoutBox(w);
        PastSettingsPages(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
        Press(FindRadio(w, another ? "Yes, I want to restore another partition or hard disk drive."
                                   : "No, I do not."));
        NextWithoutBox(w);
    }
};

TEST_F(RestoreBootsIntegration, APartitionByPartitionRestoreOfABootDiskBoots) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "mkfs.ext3", "e2fsck", "debugfs", "diff"}))
        return;
    if (!TestSupport::RequireFirmware()) return;
    ASSERT_TRUE(haveDisks_);
    const std::string& source = RestoreDiskKit::Disks()[0].path;
    const std::string& target = RestoreDiskKit::Disks()[1].path;
    // The source boots before anything else is judged.
    {
        const TestSupport::FirmwareBootResult b = TestSupport::FirmwareBoot(source);
        ASSERT_EQ(b.debugcon, TestSupport::kNtldrReached) << "the source disk does not boot";
    }
    const std::vector<uint8_t> sourceBefore = TestSupport::ReadFile(source);

    BackUpFirstDisk("boot.qar");
    if (HasFatalFailure()) return;

    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "boot.qar");
    if (!HasFatalFailure()) PickSource(w, kFatStart);
    if (!HasFatalFailure()) NextWithoutBox(w);
    if (!HasFatalFailure()) {
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        PlaceAndGoOn(w, kFatSectors, true);
    }
    if (!HasFatalFailure()) {
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::MoreSources);
        PickSource(w, kExtStart);
    }
    if (!HasFatalFailure()) NextWithoutBox(w);
    if (!HasFatalFailure()) {
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        PlaceAndGoOn(w, kExtSectors, false);
    }
    if (!HasFatalFailure()) ProceedToSuccess(w);
    delete w;
    if (HasFatalFailure()) return;
    EXPECT_TRUE(TestSupport::ReadFile(source) == sourceBefore) << "the source disk was written";

    // The table: both partitions, the FAT32 one active.
    const std::string dump = TestSupport::RunTool({"sfdisk", "-d", target}).out;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(entries.size(), 2u) << dump;
    const auto fat = std::find_if(entries.begin(), entries.end(),
                                  [](const auto& e) { return e.type == 0xC || e.type == 0xB; });
    ASSERT_NE(fat, entries.end()) << dump;
    const auto ext =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.type == 0x83; });
    ASSERT_NE(ext, entries.end()) << dump;
    size_t bootable = 0;
    std::string fatLine;
    for (size_t at = 0, end; at < dump.size(); at = end + 1) {
        end = dump.find('\n', at);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(at, end - at);
        if (line.find("bootable") != std::string::npos) ++bootable;
        if (line.find("start=" + std::string(12 - std::to_string(fat->start).size(), ' ') +
                      std::to_string(fat->start)) != std::string::npos)
            fatLine = line;
    }
    EXPECT_EQ(bootable, 1u) << dump;
    EXPECT_NE(fatLine.find("bootable"), std::string::npos) << "the FAT32 partition is active\n"
                                                           << dump;

    // What the boot runs through: the new table's master boot record is
    // ours, the FAT32 boot sector our NTLDR code with the partition's new
    // start as its hidden sectors (the copy moved it).
    const std::vector<uint8_t> disk = TestSupport::ReadFile(target);
    ASSERT_GE(disk.size(), (fat->start + 1) * 512);
    EXPECT_EQ(std::memcmp(disk.data(), DefaultBootCode(), kDefaultBootCodeBytes), 0);
    const uint8_t* boot = disk.data() + fat->start * 512;
    EXPECT_EQ(resizer::Fat::DetectBootCode(boot, true), resizer::Fat::kBootNtldr);
    EXPECT_EQ(Processor::Bytes::GetLe32(boot + 0x1C), uint32_t(fat->start));

    // The partitions' file systems.
    const std::string part = DaKit::ExtractSectors(target, fat->start, fat->size);
    const Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const Platform::RunResult listed = TestSupport::RunTool({"mdir", "-b", "-i", part, "::/"});
    EXPECT_NE(listed.out.find("NTLDR"), std::string::npos) << listed.out << listed.err;
    ExpectTree(target, ext->start, ext->size, "tree");

    // And the disk boots to the loader.
    const TestSupport::FirmwareBootResult b = TestSupport::FirmwareBoot(target);
    EXPECT_EQ(b.status, TestSupport::kLoaderExit) << b.debugcon;
    EXPECT_EQ(b.debugcon, TestSupport::kNtldrReached);
}

}  // namespace
