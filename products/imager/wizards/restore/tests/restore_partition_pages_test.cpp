// The restored partition's type, file-system and size pages, driven
// through the wizard: an archived primary ext3 partition restored into the
// free space of MBR disks as Logical (its size typed, then its right
// border dragged, the space before it typed), as Active, and refused as
// Logical where only a primary fits (the box names the kind, the page
// stays). Back through the pages
// and Next again plans the same. Each restore is judged by sfdisk -d,
// e2fsck, debugfs rdump and diff -r.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "processor/diskadm/da_names.h"
#include "products/imager/dagui/fxq_da_resizer.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace RId = FXQRestorePageId;

constexpr uint64_t kStart = 2048, kSectors = 16384;
constexpr uint64_t kMiB = 2048;

// Disk 2: an empty table. Disk 3: a primary, an extended one with a
// logical, another primary, then free space (no second extended partition
// is made there).
constexpr const char* kFullLayout =
    "label: dos\nlabel-id: 0x0B0C0D0E\nstart=2048, size=4096, type=83\n"
    "start=6144, size=16384, type=5\nstart=8192, size=4096, type=83\n"
    "start=22528, size=4096, type=83\n";
constexpr uint64_t kFullDiskSectors = 98304;

class RestorePartitionPagesIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        const std::string source =
            MakeDisk("source.img", (kStart + kSectors + 2048) * 512,
                     "label: dos\nlabel-id: 0x5eed0041\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string empty = MakeDisk("empty.img", 32u << 20, "label: dos\n");
        const std::string full = MakeDisk("full.img", kFullDiskSectors * 512, kFullLayout);
        if (source.empty() || empty.empty() || full.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        RestoreDiskKit::Disks() = {{source}, {empty}, {full}};
        return true;
    }
    bool Ready() {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"}))
            return false;
        EXPECT_TRUE(haveDisks_);
        return haveDisks_ && MakeArchive("disk.qar");
    }
    // From the welcome page to the target page with the source partition
    // picked.
    void ToTargetPage(FXQRestoreImageWizard* w) { ToPartitionTarget(w, "disk.qar", kStart); }
    // The free space of the disk with the sector count.
    void PickFreeSpaceOf(FXQRestoreImageWizard* w, uint64_t diskSectors) {
        PickRow(w, [&](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            if (!space || space->SectorCount() <= kSectors) return false;
            return space->FirstSector() + space->SectorCount() <= diskSectors &&
                   space->FirstSector() + space->SectorCount() + 2 * 16065 > diskSectors;
        });
    }
    // The entries of the disk that were not there before.
    static std::vector<TestSupport::DumpEntry> NewEntries(
        const std::string& img, const std::vector<TestSupport::DumpEntry>& before) {
        std::vector<TestSupport::DumpEntry> added;
        for (const TestSupport::DumpEntry& e : TestSupport::SfdiskEntries(img)) {
            bool old = false;
            for (const TestSupport::DumpEntry& b : before)
                old = old || (b.start == e.start && b.size == e.size && b.type == e.type);
            if (!old) added.push_back(e);
        }
        return added;
    }
};

// Logical into the free space of the empty table, its size typed and its
// right border dragged, then the space before it typed: the table gains an
// extended partition holding one logical partition where the page showed
// it at the end.
TEST_F(RestorePartitionPagesIntegration, ALogicalCopyGoesWhereTheSizePageShowsIt) {
    if (!Ready()) return;
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToTargetPage(w);
    if (HasFatalFailure()) return delete w;
    PickFreeSpaceOf(w, Sectors(1));
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionType) << "an MBR place: its kind is asked";
    FXRadioButton* logical = FindRadio(w, "Logical");
    ASSERT_NE(logical, nullptr);
    ASSERT_TRUE(logical->isEnabled());
    Press(logical);
    Picture(w, "restore_partition_type_page");
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionSize)
        << "an archived ext3 comes back as ext3: no file-system page";
    std::vector<FXQSpinnerDA*> spinners;
    Collect(w->getCurrentPage()->getPacker(), spinners);
    // Minimum, maximum, free space before, size, free space after.
    ASSERT_EQ(spinners.size(), 5u);
    // An archived ext3 is resized by its own processor: the limits are its
    // least size and the free room, and a size typed, then a drag of its
    // right border, is the size planned.
    const std::string least = ArchiveWizardKit::Narrow(spinners[0]->getTextField()->getText());
    EXPECT_NE(least, ArchiveWizardKit::Narrow(spinners[1]->getTextField()->getText()));
    TypeInto(spinners[3]->getTextField(), "14");
    const std::string typed = ArchiveWizardKit::Narrow(spinners[3]->getTextField()->getText());
    EXPECT_EQ(typed.rfind("14", 0), 0u) << typed;
    std::vector<FXQDaResizer*> bars;
    Collect(w->getCurrentPage()->getPacker(), bars);
    ASSERT_EQ(bars.size(), 1u);
    FXQDaResizer* bar = bars[0];
    settle();
    const int32_t right = bar->getBlockX() + bar->getBlockWidth() + 3;
    const int32_t to = bar->getBlockX() + bar->getBlockWidth() * 3 / 4;
    int32_t sx = 0, sy = 0;
    bar->screenOrigin(sx, sy);
    const int32_t y = sy + bar->getHeight() / 2;
    motion(sx + right, y);
    press(sx + right, y);
    for (int32_t step = 1; step <= 4; ++step) motion(sx + right + (to - right) * step / 4, y);
    release(sx + to, y);
    settle();
    const std::string dragged = ArchiveWizardKit::Narrow(spinners[3]->getTextField()->getText());
    EXPECT_NE(dragged, typed) << "the drag resized it";
    // The free space before it typed: the copy moves 4 MB on.
    TypeInto(spinners[2]->getTextField(), "4 MB");
    Picture(w, "restore_partition_size_page");
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::NextSelection);
    ASSERT_EQ(w->itemPlans().size(), 1u);
    const RestoreItemPlan plan = w->itemPlans()[0];
    EXPECT_EQ(plan.primary, 0u);
    // (the layer keeps a place on its cylinders)
    EXPECT_NEAR(double(plan.begin), double(4 * kMiB + 63), 2048.0) << "moved by the space typed";
    EXPECT_GE(plan.size, kSectors) << "never below the data";
    NoFurtherItem(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    const std::string& img = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(img);
    EXPECT_TRUE(e[0].type == 0x05 || e[0].type == 0x0F) << TestSupport::SfdiskDump(img);
    EXPECT_EQ(e[1].type, 0x83u);
    // The logical one starts a track into the place shown, inside the
    // extended partition.
    EXPECT_GE(e[1].start, plan.begin) << TestSupport::SfdiskDump(img);
    EXPECT_LE(e[1].start, plan.begin + 63) << TestSupport::SfdiskDump(img);
    EXPECT_LE(e[1].start + e[1].size, plan.begin + plan.size) << TestSupport::SfdiskDump(img);
    EXPECT_GE(e[1].start + e[1].size + 63, plan.begin + plan.size) << TestSupport::SfdiskDump(img);
    EXPECT_GE(e[1].start, e[0].start);
    EXPECT_LE(e[1].start + e[1].size, e[0].start + e[0].size);
    ExpectTree(img, e[1].start, e[1].size, "tree");
    const std::vector<std::vector<uint8_t>> after = Snapshot();
    EXPECT_TRUE(after[0] == before[0] && after[2] == before[2]) << "the other disks are untouched";
}

// Past the last primary of a table that has its extended partition
// already, Logical is refused (the box names it, the page stays); Active
// is taken and made a bootable primary. Back from the summary through the
// size, file-system and type pages and Next again plans the same.
TEST_F(RestorePartitionPagesIntegration, LogicalIsRefusedWhereOnlyAPrimaryFitsAndActiveIsMade) {
    if (!Ready()) return;
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    const std::string& img = RestoreDiskKit::Disks()[2].path;
    const std::vector<TestSupport::DumpEntry> entriesBefore = TestSupport::SfdiskEntries(img);
    FXQRestoreImageWizard* w = Open();
    ToTargetPage(w);
    if (HasFatalFailure()) return delete w;
    PickFreeSpaceOf(w, kFullDiskSectors);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionType);
    Press(FindRadio(w, "Logical"));
    const std::vector<std::string> told = WithBoxes({}, [&] { Next(w); });
    EXPECT_EQ(told, std::vector<std::string>{"Cannot change the partition type to Logical."});
    EXPECT_EQ(w->getCurrentPageId(), RId::PartitionType) << "the page stays";
    EXPECT_TRUE(Snapshot() == before) << "nothing was written";
    FXRadioButton* active = FindRadio(w, "Active");
    ASSERT_NE(active, nullptr);
    Press(active);
    std::vector<int32_t> pages = {w->getCurrentPageId()};
    for (int32_t guard = 0; guard < 4 && w->getCurrentPageId() != RId::NextSelection; ++guard) {
        NextWithoutBox(w);
        pages.push_back(w->getCurrentPageId());
    }
    const std::vector<int32_t> flow = {RId::PartitionType, RId::PartitionSize, RId::NextSelection};
    ASSERT_EQ(pages, flow);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    const FXString summary = w->summaryText();
    EXPECT_TRUE(w->itemPlans()[0].active);

    // Back to the type page, each page's change taken back, and on again.
    const std::vector<int32_t> back = {RId::NextSelection, RId::PartitionSize, RId::PartitionType};
    for (const int32_t page : back) {
        Back(w);
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    EXPECT_EQ(w->typeChoice(), 2) << "the type page shows the plan's kind";
    for (int32_t guard = 0; guard < 5 && w->getCurrentPageId() != kSummaryPageId; ++guard) {
        if (w->getCurrentPageId() == RId::NextSelection)
            NoFurtherItem(w);
        else
            NextWithoutBox(w);
    }
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::Narrow(w->summaryText()), ArchiveWizardKit::Narrow(summary))
        << "the second pass plans the same";
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    // The layer ends the extended partition at its last logical one when
    // it writes the table: only the entries that hold data are compared.
    std::vector<TestSupport::DumpEntry> added;
    for (const TestSupport::DumpEntry& n : NewEntries(img, entriesBefore))
        if (n.type != 0x05 && n.type != 0x0F) added.push_back(n);
    ASSERT_EQ(added.size(), 1u) << TestSupport::SfdiskDump(img);
    for (const TestSupport::DumpEntry& old : entriesBefore) {
        if (old.type == 0x05) continue;
        bool kept = false;
        for (const TestSupport::DumpEntry& n : TestSupport::SfdiskEntries(img))
            kept = kept || (n.start == old.start && n.size == old.size && n.type == old.type);
        EXPECT_TRUE(kept) << "the partition at " << old.start << " stays";
    }
    const TestSupport::DumpEntry& e = added[0];
    EXPECT_GE(e.start, 26624u) << "after the last primary, outside the extended partition";
    const std::string dump = TestSupport::SfdiskDump(img);
    const std::string line = "start=" + std::string(12 - std::to_string(e.start).size(), ' ') +
                             std::to_string(e.start) +
                             ", size=" + std::string(12 - std::to_string(e.size).size(), ' ') +
                             std::to_string(e.size) + ", type=83, bootable";
    EXPECT_NE(dump.find(line), std::string::npos) << "a bootable primary\n" << dump;
    ExpectTree(img, e.start, e.size, "tree");
}

// An archived FAT16 partition, which the layer may convert to FAT32: the
// file-system page is shown with the copy's own file system checked and
// only the ones it may become; FAT32 chosen there is what the plan and the
// summary hold, and the restored partition passes fsck.fat with its file
// whole.
class RestoreFileSystemPageIntegration : public RestoreDiskKit::Stage {
protected:
    static constexpr uint64_t kFatSectors = 75776;
    bool makeDisks() override {
        if (!TestSupport::HaveTool("mkfs.fat") || !TestSupport::HaveTool("mcopy")) return false;
        const std::string source =
            MakeDisk("fat_source.img", (kStart + kFatSectors + 2048) * 512,
                     "label: dos\nlabel-id: 0x5eed0042\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kFatSectors) + ", type=6\n");
        const std::string target = MakeDisk("fat_target.img", 96u << 20, "label: dos\n");
        if (source.empty() || target.empty()) return false;
        const std::string at = source + "@@" + std::to_string(kStart * 512);
        if (TestSupport::RunTool({"mkfs.fat", "-F", "16", "--offset", std::to_string(kStart),
                                  source, std::to_string(kFatSectors / 2)})
                .status != 0)
            return false;
        {
            std::ofstream f(dir_.File("letter.txt"), std::ios::binary);
            for (uint32_t i = 0; i < 300000; ++i) f.put(char('a' + i % 23));
        }
        if (TestSupport::RunTool({"mcopy", "-i", at, dir_.File("letter.txt"), "::/LETTER.TXT"})
                .status != 0)
            return false;
        RestoreDiskKit::Disks() = {{source}, {target}};
        return true;
    }
};

// An archived FAT16 may, by the file systems' families, become FAT32, but
// the restore writes the archived file system back as it was stored: no
// file-system page is offered, the summary plans no conversion, and the
// entry and the boot sector stay FAT16 (once the page planned FAT32 and
// the run reported it done over FAT16).
TEST_F(RestoreFileSystemPageIntegration, AnArchivedFatSixteenIsOfferedNoOtherFileSystem) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "cmp"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("fat.qar"));
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "fat.qar");
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
        return part && part->FirstSector() == kStart;
    });
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionTarget);
    PickRow(w, [&](DaProcessor::BrowserItem* o) {
        auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
        return space && space->SectorCount() > kFatSectors + 16384;
    });
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionType);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::PartitionSize) << "no file-system page";
    EXPECT_EQ(w->itemPlans()[0].fsType, DaFs::kFat16);
    NoFurtherItem(w);
    const std::string summary = ArchiveWizardKit::Narrow(w->summaryText());
    EXPECT_NE(summary.find(" (FAT16, "), std::string::npos) << summary;
    EXPECT_EQ(summary.find("FAT32"), std::string::npos) << summary;
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    const std::string& img = RestoreDiskKit::Disks()[1].path;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(img);
    EXPECT_TRUE(e[0].type == 0x06 || e[0].type == 0x0e) << TestSupport::SfdiskDump(img);
    const std::string part = DaKit::ExtractSectors(img, e[0].start, e[0].size);
    std::ifstream in(part, std::ios::binary);
    std::string boot(512, '\0');
    in.read(boot.data(), 512);
    EXPECT_EQ(boot.substr(54, 8), "FAT16   ") << "the boot sector's file-system type";
    const Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string out = dir_.File("letter-back.txt");
    ASSERT_EQ(TestSupport::RunTool({"mcopy", "-i", part, "::/LETTER.TXT", out}).status, 0);
    EXPECT_EQ(TestSupport::RunTool({"cmp", dir_.File("letter.txt"), out}).status, 0);
}

}  // namespace
