// The Restore Data wizard from its welcome page to its result box, driven by
// clicks on the stand-in screen over an emulated computer of two disk
// images: the first made by sfdisk and mkfs.ext3 holding a tree of files,
// archived by the image tool's script into the wizard's location folder;
// the second an empty disk the archived partition is restored onto. The
// restored partition is judged by sfdisk, e2fsck and debugfs against the
// tree; Back from the summary leaves the journal empty and the disks as
// they were, a second pass plans the same again, and Cancel takes that
// plan back with the wizard (judged on the restore's native batch text
// too). An archive on a partition of the target disk makes that partition
// and that disk refused; over the hidden zone, or onto its disk, No keeps
// everything. A Windows source brings the Hardshift pages, a server
// edition does not. Every page and box is compared with its reference
// picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "file/filesys/probe/driver_probe.h"
#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "fox_supp/fxq_wizard_property_item.h"
#include "fox_supp/fxq_wizard_property_view.h"
#include "migrend/impl/driver_interfaces.h"
#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/target_support.h"
#include "processor/batch/script.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_operation_iface.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "processor/xml_writer.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/migrend/fxq_ts_driver_file_dialog.h"
#include "products/imager/migrend/fxq_ts_drivers_list_packer.h"
#include "products/imager/migrend/fxq_ts_migrend_drivers_frame.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/fxq_wizard_migrend_page.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/imager/wizards/restore/restore_logon_flow.h"
#include "products/imager/wizards/restore/tests/restore_settings_steps.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_share_link_dialog.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_shares_list_packer.h"
#include "products/imager/wizards/shares_list_packer/fxq_wizard_migrend_shares_page.h"
#include "products/imager/wizards/shares_list_packer/tests/smb_storage_rig.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "storage/volume_local_dir.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_tree_list.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;

using ArchiveWizardKit::Narrow;

class RestoreImageWizardIntegration : public ArchiveWizardKit::Stage<FXQRestoreImageWizard> {
protected:
    // What the program sets up before the computer is opened: the
    // catalogue's texts and the image engine's processors.
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        installed_ = std::make_unique<RunSetup::OperationsInstalled>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    // Disk 1: one partition by sfdisk, ext3 with 128-byte inodes in it
    // holding the tree; disk 2: a table without partitions (a blank disk
    // would make the layer ask about it).
    void beforeCreate() override {
        source_ = dir_.File("source.img");
        target_ = dir_.File("target.img");
        TestSupport::MakeImageFile(source_, (kStart + kSectors) * 512);
        TestSupport::MakeImageFile(target_, targetBytes());
        haveDisks_ = MakeDisks();
        da_use_emulated_images({source_, target_});
    }
    bool MakeDisks() {
        if (!TestSupport::HaveTool("sfdisk") || !TestSupport::HaveTool("mkfs.ext3")) return false;
        if (!TestSupport::Sfdisk(
                source_, "label: dos\nlabel-id: 0x5eed0001\nstart=" + std::to_string(kStart) +
                             ", size=" + std::to_string(kSectors) + ", type=" + sourceType() +
                             "\n"))
            return false;
        if (!TestSupport::Sfdisk(target_, "label: dos\nlabel-id: 0x7a7a0002\n" + targetLayout()))
            return false;
        return makeSourceVolume() && fillTarget();
    }
    // The source partition's type and file system.
    virtual std::string sourceType() { return "83"; }
    virtual bool makeSourceVolume() {
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree + "/docs/deep");
        std::ofstream(tree + "/note.txt") << "restored by the wizard\n";
        std::ofstream(tree + "/docs/letter.txt") << "a letter in a folder\n";
        {
            std::ofstream big(tree + "/docs/deep/pattern.bin", std::ios::binary);
            for (uint32_t i = 0; i < 300000; ++i) big.put(char((i * 7 + i / 509) & 0xFF));
        }
        return TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-I", "128", "-d", tree, "-E",
                                     "offset=" + std::to_string(kStart * 512), source_,
                                     std::to_string(kSectors / 2) + "k"})
                   .status == 0;
    }
    virtual uint64_t targetBytes() { return 32u << 20; }
    // The partitions of the target disk besides its free space, and what
    // goes into them once the source is made.
    virtual std::string targetLayout() { return std::string(); }
    virtual bool fillTarget() { return true; }
    // The source disk's archive, by the image tool's script, as a file of
    // the location folder.
    bool MakeArchive(const std::string& name) {
        return haveDisks_ && Archive(dir_.File("Files/" + name));
    }
    bool Archive(const std::string& file) {
        const std::string script =
            dir_.Write("backup.xml",
                       "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/>"
                       "<archive><file>" +
                           file + "</file></archive></backup>\n");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", source_});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQRestoreImageWizard>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        installed_.reset();
    }

    // Clicks the row of the select page whose region the test picks.
    template <class Test>
    void PickRow(FXQRestoreImageWizard* w, Test test) {
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaPartitionList* list = page->getList();
        ASSERT_NE(list, nullptr);
        // The page's own list shows its rows, in the details view.
        EXPECT_EQ(list->getViewMode(), FXQIconList::Details);
        FXQIconItem* row = nullptr;
        // The rows come as the page's browser lists the disks, later on a
        // loaded machine: they are waited for, ten seconds at most.
        for (int32_t attempt = 0; attempt < 500 && !row; ++attempt) {
            settle();
            for (auto p = list->begin(); !p.atEnd && !row; p = list->next(p))
                if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                    if (DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(i->getItem()))
                        if (test(o)) row = i;
            if (!row) ::usleep(20 * 1000);
        }
        ASSERT_NE(row, nullptr) << "no row to pick";
        list->makeVisible(row);
        settle();
        int64_t cx = 0, cy = 0;
        row->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        queueClick(sx + int32_t(cx) + row->getWidth() / 2, sy + int32_t(cy) + row->getHeight() / 2);
        settle();
        EXPECT_TRUE(w->getNextButton()->isEnabled()) << "the pick enables Next";
    }
    // Clicks the disk column of the graph whose disk has the sector count.
    void PickDisk(FXQRestoreImageWizard* w, uint64_t sectors) {
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaGraphView* graph = page->getGraph();
        ASSERT_NE(graph, nullptr);
        settle();
        FXQDaGraphDiskItem* cell = nullptr;
        for (auto p = graph->begin(); !p.atEnd && !cell; p = graph->next(p))
            if (auto* i = dynamic_cast<FXQDaGraphDiskItem*>(graph->iteratorItem(p)))
                if (auto disk = Processor::QueryFrom<DaProcessor::Disk>(
                        FXQDaBrowser::objectOf(i->getItem())))
                    if (disk->SectorCount() == sectors) cell = i;
        ASSERT_NE(cell, nullptr) << "no disk of " << sectors << " sectors in the graph";
        graph->makeVisible(cell);
        settle();
        int64_t cx = 0, cy = 0;
        cell->toContent(cx, cy);
        graph->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        graph->screenOrigin(sx, sy);
        queueClick(sx + int32_t(cx) + cell->getWidth() / 2,
                   sy + int32_t(cy) + cell->getHeight() / 2);
        settle();
        EXPECT_TRUE(w->getNextButton()->isEnabled()) << "the pick enables Next";
    }
    void PickSourcePartition(FXQRestoreImageWizard* w) {
        PickRow(w, [](DaProcessor::BrowserItem* o) {
            auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
            return part && part->FirstSector() == kStart;
        });
    }
    // The free space of the empty disk: the largest of the machine.
    void PickTargetFreeSpace(FXQRestoreImageWizard* w) {
        uint64_t largest = 0;
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaPartitionList* list = page->getList();
        // Waited for as the rows of PickRow are.
        for (int32_t attempt = 0; attempt < 500 && largest <= kSectors; ++attempt) {
            settle();
            for (auto p = list->begin(); !p.atEnd; p = list->next(p))
                if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                    if (auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(
                            FXQDaBrowser::objectOf(i->getItem())))
                        largest = std::max(largest, space->SectorCount());
            if (largest <= kSectors) ::usleep(20 * 1000);
        }
        ASSERT_GT(largest, kSectors) << "the empty disk's free space is listed";
        PickRow(w, [&](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            return space && space->SectorCount() == largest;
        });
    }
    // Next with no box on the way.
    void NextWithoutBox(FXQRestoreImageWizard* w) {
        const std::vector<std::string> told = WithBoxes({}, [&] { Next(w); });
        EXPECT_TRUE(told.empty()) << told.front();
    }
    // Past the restored partition's type, file-system and size pages with
    // their defaults; the ids of the pages passed.
    std::vector<int32_t> PastSettingsPages(FXQRestoreImageWizard* w) {
        return RestoreSteps::PastSettingsPages(w, [&] { NextWithoutBox(w); });
    }
    // Back, and on back past the settings pages, to the page before them.
    void BackPastSettingsPages(FXQRestoreImageWizard* w) {
        RestoreSteps::BackPastSettingsPages(w, [&] { Back(w); });
    }
    // Past the settings pages and the next-selection page with their
    // defaults: no further item.
    void NoFurtherItem(FXQRestoreImageWizard* w) {
        PastSettingsPages(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
        NextWithoutBox(w);
    }
    // From the welcome page to the summary; pictures on the first pass.
    void ToSummary(FXQRestoreImageWizard* w, bool pictures, bool welcome = true) {
        if (welcome) {
            ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Welcome);
            if (pictures) Picture(w, "restore_wizard_welcome");
            Next(w);
        }
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        ChooseArchive(w, "disk.qar");
        if (pictures) Picture(w, "restore_wizard_archive_page");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source) << "an unprotected archive";
        PickSourcePartition(w);
        if (pictures) Picture(w, "restore_wizard_source_page");
        // The source's systems are looked for on the archive's disk.
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        PickTargetFreeSpace(w);
        if (pictures) Picture(w, "restore_wizard_target_page");
        Next(w);
        NoFurtherItem(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId) << "no Hardshift page for Linux";
        // The summary names the archive by the test's own folder: its text
        // is judged, not its picture.
        const std::string summary = Narrow(w->summaryText());
        EXPECT_NE(summary.find("\nOperation 1 of 1: restore partition 1-1 "), std::string::npos)
            << summary;
        EXPECT_NE(summary.find("\n    No partition on Disk 2 is overwritten."), std::string::npos)
            << summary;
    }
    // The restored partition's file system holds the tree, whole.
    void ExpectRestored() {
        const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target_);
        ASSERT_EQ(entries.size(), 1u) << TestSupport::SfdiskDump(target_);
        const TestSupport::DumpEntry& e = entries[0];
        EXPECT_EQ(e.type, 0x83u);
        // At least the source's size: the layer ends a placed partition at a
        // cylinder end, as it places every new one.
        EXPECT_GE(e.size, kSectors) << TestSupport::SfdiskDump(target_);
        const std::string part = DaKit::ExtractSectors(target_, e.start, e.size);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::string out = dir_.File("restored");
        std::filesystem::create_directories(out);
        ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
        std::filesystem::remove_all(out + "/lost+found");
        const Platform::RunResult diff =
            TestSupport::RunTool({"diff", "-r", dir_.File("tree"), out});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }

    // The archive's whole disk onto the target disk, judged by the tools.
    void RestoreWholeDisk();
    // The changes of the restore operation's native batch text (the plan
    // written from the journal as the run replays it): its commands
    // besides the computer's selection and the closing commit, with the
    // layer's object numbers, which a second opening of the archive
    // renumbers, left out.
    static std::vector<std::string> NativeChanges(FXQRestoreImageWizard* w) {
        auto batch = Processor::QueryFrom<DaProcessor::DaNativeBatch>(w->getDaOperation().Get());
        std::string text;
        EXPECT_TRUE(batch) << "the restore holds a native batch";
        if (batch) batch->GetText(text);
        std::vector<std::string> changes;
        std::istringstream lines(text.substr(std::min(text.find("[commands]\n"), text.size())));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            if (line == "commit" || line.rfind("computer ", 0) == 0) continue;
            if (line.rfind("id ", 0) == 0 && line != "id 0") line = "id *";
            if (line.rfind("made 1 ", 0) == 0) line = "made 1 *";
            changes.push_back(line);
        }
        return changes;
    }

    std::string source_, target_;
    bool haveDisks_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
};

TEST_F(RestoreImageWizardIntegration, APartitionOfTheArchiveIsRestoredOntoTheEmptyDisk) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<uint8_t> sourceBefore = TestSupport::ReadFile(source_);
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, true);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {"restore_wizard_result"}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(told, want) << "the closing box only";
    delete w;
    ExpectRestored();
    EXPECT_TRUE(TestSupport::ReadFile(source_) == sourceBefore) << "the archived disk is untouched";
}

TEST_F(RestoreImageWizardIntegration, BackFromTheSummaryLeavesNothingPlannedAndPlansAgain) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<uint8_t> sourceBefore = TestSupport::ReadFile(source_);
    const std::vector<uint8_t> targetBefore = TestSupport::ReadFile(target_);
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, false);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    EXPECT_FALSE(da_journal_nothing_to_do(false)) << "the copy is planned";
    EXPECT_EQ(CommandCount(w), 1u);
    // The plan as the restore would run it: its native batch text.
    const std::vector<std::string> planned = NativeChanges(w);
    EXPECT_NE(std::find(planned.begin(), planned.end(), "copy"), planned.end())
        << "the copy is in the batch text";
    const struct {
        int32_t page;
        bool sourceChosen;
    } back[] = {{FXQRestorePageId::NextSelection, true},
                {FXQRestorePageId::PartitionTarget, true},
                {FXQRestorePageId::Source, false},
                {FXQArchivePageId::Location, false}};
    for (const auto& b : back) {
        // Back from the next-selection page passes the restored
        // partition's settings pages, each taking its own change back.
        if (b.page == FXQRestorePageId::PartitionTarget)
            BackPastSettingsPages(w);
        else
            Back(w);
        EXPECT_EQ(w->getCurrentPageId(), b.page);
        // The plan stays until its target page is shown again.
        EXPECT_EQ(da_journal_nothing_to_do(false), b.page != FXQRestorePageId::NextSelection)
            << "page " << b.page;
        EXPECT_EQ(w->itemPlans().size(), b.sourceChosen ? 1u : 0u) << "page " << b.page;
    }
    EXPECT_EQ(CommandCount(w), 0u) << "the restore left the batch";
    EXPECT_EQ(NativeChanges(w), std::vector<std::string>{})
        << "nothing is left for the restore to run";
    // Forwards again from the archive page: the same plan, once.
    ChooseArchive(w, "disk.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickSourcePartition(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickTargetFreeSpace(w);
    Next(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u);
    ASSERT_EQ(w->itemPlans().size(), 1u);
    EXPECT_EQ(w->itemPlans()[0].sourceBegin, kStart);
    EXPECT_EQ(NativeChanges(w), planned) << "the second pass plans the same, once";
    // Cancelled on the summary: the plan goes with the wizard, and nothing
    // reached a disk.
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "the plan went with the wizard";
    EXPECT_TRUE(TestSupport::ReadFile(target_) == targetBefore) << "the target is byte-identical";
    EXPECT_TRUE(TestSupport::ReadFile(source_) == sourceBefore);
}

// The archive's whole disk onto the disk without partitions: the target's table becomes
// the source's, its partition passes e2fsck and holds the tree, and the
// archived disk is untouched. Back from the summary leaves nothing planned.
TEST_F(RestoreImageWizardIntegration, TheWholeDiskOfTheArchiveIsRestoredOntoTheEmptyDisk) {
    RestoreWholeDisk();
}

void RestoreImageWizardIntegration::RestoreWholeDisk() {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<uint8_t> sourceBefore = TestSupport::ReadFile(source_);
    const uint64_t sourceSectors = sourceBefore.size() / 512;
    const uint64_t targetSectors = TestSupport::ReadFile(target_).size() / 512;
    FXQRestoreImageWizard* w = Open();
    // The machine's disks load without a question, a blank one too.
    NextWithoutBox(w);
    ChooseArchive(w, "disk.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickDisk(w, sourceSectors);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    ASSERT_EQ(w->itemPlans().size(), 1u);
    EXPECT_EQ(w->itemPlans()[0].isPartition, 0u);
    PickDisk(w, targetSectors);
    NextWithoutBox(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u);
    Back(w);
    EXPECT_FALSE(da_journal_nothing_to_do(false)) << "the next-selection page keeps the plan";
    Back(w);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "back takes the disk copy back";
    PickDisk(w, targetSectors);
    NextWithoutBox(w);
    NoFurtherItem(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(told, want);
    delete w;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target_);
    const std::vector<TestSupport::DumpEntry> source = TestSupport::SfdiskEntries(source_);
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(target_);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(got[0].start, source[0].start);
    EXPECT_EQ(got[0].size, source[0].size);
    EXPECT_EQ(got[0].type, source[0].type);
    EXPECT_EQ(TestSupport::SfdiskLabelId(target_), TestSupport::SfdiskLabelId(source_));
    const std::string part = DaKit::ExtractSectors(target_, got[0].start, got[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string out = dir_.File("restored");
    std::filesystem::create_directories(out);
    ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
    std::filesystem::remove_all(out + "/lost+found");
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", dir_.File("tree"), out});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_TRUE(TestSupport::ReadFile(source_) == sourceBefore) << "the archived disk is untouched";
}

// The target disk is blank: no table at all, and the copy brings the
// archive's.
class RestoreImageWizardBlankTargetIntegration : public RestoreImageWizardIntegration {
protected:
    bool fillTarget() override {
        return TestSupport::RunTool({"dd", "if=/dev/zero", "of=" + target_, "bs=512", "count=1",
                                     "conv=notrunc", "status=none"})
                   .status == 0;
    }
};

TEST_F(RestoreImageWizardBlankTargetIntegration, TheWholeDiskOfTheArchiveIsRestoredOntoIt) {
    RestoreWholeDisk();
}

// A disk smaller than the least size of the archived file system cannot
// take it, neither as it is nor shrunk: the box says so, the page stays,
// nothing is planned and the disk is not written.
class RestoreImageWizardSmallTargetIntegration : public RestoreImageWizardIntegration {
protected:
    uint64_t targetBytes() override { return 1u << 20; }
};

TEST_F(RestoreImageWizardSmallTargetIntegration, TheWholeDiskIsRefused) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<uint8_t> targetBefore = TestSupport::ReadFile(target_);
    FXQRestoreImageWizard* w = Open();
    Next(w);
    ChooseArchive(w, "disk.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickDisk(w, TestSupport::ReadFile(source_).size() / 512);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickDisk(w, targetBefore.size() / 512);
    const std::string told = NextWithBox(w, "restore_refused_small_disk");
    EXPECT_NE(told.find("cannot take the disk of the archive"), std::string::npos) << told;
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget) << "the page stays";
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "nothing is planned";
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(TestSupport::ReadFile(target_) == targetBefore) << "nothing was written";
}

// Without the welcome page the archive page comes first, and the machine's
// disks are there for the target page all the same.
TEST_F(RestoreImageWizardIntegration, WithoutTheWelcomePageTheArchivePageComesFirst) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    FXQRestoreImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQRestoreFlags::NoWelcome);
    ToSummary(w, false, false);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(da_journal_nothing_to_do(false));
}

// Where the flags start and end the wizard: without the welcome page it
// opens on the archive page; without the summary the logon decision and
// the logon page lead to the end, not to the summary.
TEST_F(RestoreImageWizardIntegration, TheFlagsDecideTheFirstAndLastPages) {
    const struct {
        const char* name;
        uint32_t flags;
        int32_t first, afterLogon;
    } cases[] = {
        {"all pages", 0, FXQRestorePageId::Welcome, kSummaryPageId},
        {"no welcome", FXQRestoreFlags::NoWelcome, FXQArchivePageId::Location, kSummaryPageId},
        {"no summary", FXQRestoreFlags::NoSummary, FXQRestorePageId::Welcome, kWizardEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FXQRestoreImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | c.flags);
        EXPECT_EQ(w->getCurrentPageId(), c.first);
        EXPECT_EQ(w->nextPageId(RestoreLogonFlow::kAfterLogon), c.afterLogon);
        EXPECT_EQ(w->nextPageId(RestoreLogonFlow::kLogon), c.afterLogon);
        Press(w->getCancelButton());
        delete w;
    }
}

// The archive lies on a FAT partition of the target disk, read by the
// built-in FAT driver as the wizard's location folder.
class RestoreImageWizardArchiveOnTargetIntegration : public RestoreImageWizardIntegration {
protected:
    static constexpr uint64_t kFatStart = 2048, kFatSectors = 20480;
    std::string targetLayout() override {
        return "start=" + std::to_string(kFatStart) + ", size=" + std::to_string(kFatSectors) +
               ", type=6\n";
    }
    bool fillTarget() override {
        if (!TestSupport::HaveTool("mkfs.fat") || !TestSupport::HaveTool("mcopy")) return false;
        const std::string archive = dir_.File("disk.qar");
        if (!Archive(archive)) return false;
        const std::string at = target_ + "@@" + std::to_string(kFatStart * 512);
        return TestSupport::RunTool({"mkfs.fat", "-F", "16", "--offset", std::to_string(kFatStart),
                                     target_, std::to_string(kFatSectors / 2)})
                       .status == 0 &&
               TestSupport::RunTool({"mcopy", "-i", at, archive, "::/disk.qar"}).status == 0;
    }
    // The FAT partition's folder as the location tree's root.
    bool UseFatAsLocation() {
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
    void TearDown() override {
        SetLocationRootDirectory(files_.get());
        fatRoot_.reset();
        RestoreImageWizardIntegration::TearDown();
    }
    std::unique_ptr<i_dir> fatRoot_;
};

// The archive's own partition is refused with its message, the target page
// stays and nothing is planned or written; the free space beside it is
// taken.
TEST_F(RestoreImageWizardArchiveOnTargetIntegration, TheArchivesOwnPartitionIsRefused) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "mkfs.fat", "mcopy"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(UseFatAsLocation());
    const std::vector<uint8_t> targetBefore = TestSupport::ReadFile(target_);
    FXQRestoreImageWizard* w = Open();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    page->selectPath(FXString(u"disk.qar"));
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source) << "the archive opened from FAT";
    PickSourcePartition(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickRow(w, [](DaProcessor::BrowserItem* o) {
        auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
        return part && part->FileSystem() == uint32_t(DaFs::kFat16);
    });
    const std::string told = NextWithBox(w, "restore_refused_archive_partition");
    EXPECT_NE(told.find("the image archive file is on the same partition"), std::string::npos)
        << told;
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget) << "the page stays";
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "nothing is planned";
    PickTargetFreeSpace(w);
    Next(w);
    PastSettingsPages(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection)
        << "the free space beside it is taken";
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(TestSupport::ReadFile(target_) == targetBefore) << "nothing was written";
}

// The archive's disk is refused as a whole disk's target: the box says
// why, the page stays, nothing is planned or written.
TEST_F(RestoreImageWizardArchiveOnTargetIntegration, TheArchivesDiskIsRefused) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "mkfs.fat", "mcopy"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(UseFatAsLocation());
    const std::vector<uint8_t> targetBefore = TestSupport::ReadFile(target_);
    FXQRestoreImageWizard* w = Open();
    Next(w);
    auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    page->selectPath(FXString(u"disk.qar"));
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickDisk(w, TestSupport::ReadFile(source_).size() / 512);
    NextWithoutBox(w);
    // The folder the built-in FAT driver reads tells no drive kind: the
    // resize question comes, and its default is taken.
    if (w->getCurrentPageId() == FXQRestorePageId::Resize) NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickDisk(w, targetBefore.size() / 512);
    const std::string told = NextWithBox(w, "restore_refused_archive_disk");
    EXPECT_NE(told.find("the image archive file is on the same hard disk"), std::string::npos)
        << told;
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget) << "the page stays";
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "nothing is planned";
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(TestSupport::ReadFile(target_) == targetBefore) << "nothing was written";
}

// The target disk holds the hidden backup partition (type 0xbc).
class RestoreImageWizardHiddenTargetIntegration : public RestoreImageWizardIntegration {
protected:
    std::string targetLayout() override { return "start=2048, size=20480, type=bc\n"; }
    // The texts of the boxes the step brings, each answered with the
    // button of that caption and compared with its picture.
    std::vector<std::string> Answering(const std::string& button,
                                       const std::vector<std::string>& pictures,
                                       const std::function<void()>& step) {
        std::vector<std::string> texts;
        watchBoxes([&](FXQMessageBoxImpl* box) {
            const size_t i = texts.size();
            texts.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
            if (i < pictures.size()) {
                EXPECT_TRUE(WidgetKit::MatchesReference(pictures[i], grab(box))) << pictures[i];
            }
            FXWindow* chosen = box->buttonRow()->getLast();
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
                std::string caption = Narrow(static_cast<FXLabel*>(c)->getText());
                std::erase(caption, '&');
                if (caption == button) chosen = c;
            }
            Press(chosen);
        });
        step();
        stopBoxWatch();
        return texts;
    }
};

// Over the hidden partition, or onto its disk, the restore asks first; No
// keeps the page and plans and writes nothing.
TEST_F(RestoreImageWizardHiddenTargetIntegration, TheHiddenZoneIsKeptOnNo) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<uint8_t> targetBefore = TestSupport::ReadFile(target_);
    const struct {
        const char* name;
        bool disk;
        const char* question;
        const char* picture;
    } cases[] = {
        {"the partition", false,
         "Are you sure you want to restore partition over the Qorvane Lockzone?",
         "restore_ask_hidden_partition"},
        {"its disk", true,
         "Are you sure you want to restore over the disk that contains the Qorvane Lockzone ?",
         "restore_ask_hidden_disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FXQRestoreImageWizard* w = Open();
        NextWithoutBox(w);
        ChooseArchive(w, "disk.qar");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
        if (c.disk)
            PickDisk(w, TestSupport::ReadFile(source_).size() / 512);
        else
            PickSourcePartition(w);
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        if (c.disk) {
            PickDisk(w, targetBefore.size() / 512);
        } else {
            PickRow(w, [](DaProcessor::BrowserItem* o) {
                auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
                return part && part->PartitionType() == 0xBC;
            });
        }
        const std::vector<std::string> told = Answering("No", {c.picture}, [&] { Next(w); });
        EXPECT_EQ(told, std::vector<std::string>{c.question});
        EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget) << "the page stays";
        EXPECT_TRUE(da_journal_nothing_to_do(false)) << "nothing is planned";
        Press(w->getCancelButton());
        delete w;
        EXPECT_TRUE(TestSupport::ReadFile(target_) == targetBefore) << "nothing was written";
    }
}

}  // namespace

namespace {

// The radio button under the window whose caption, without its mnemonic
// mark, is the text.
FXRadioButton* FindRadio(FXWindow* w, const std::string& caption) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        if (auto* r = dynamic_cast<FXRadioButton*>(c); r && c->shown()) {
            std::string text = Narrow(r->getText());
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            if (text == caption) return r;
        }
        if (FXRadioButton* r = FindRadio(c, caption)) return r;
    }
    return nullptr;
}

// The Hardshift choice, the mass-storage driver page and the options page
// behind them as the wizard holds them: their headers and help topics, the choice clicked into the
// wizard's use value, and the driver page's radios writing the wizard's own driver settings. An
// ext3 archive's restore passes by both (the other cases go from the target page straight to the
// summary).
TEST_F(RestoreImageWizardIntegration, TheHardshiftPagesWorkOnTheWizardsOwnChoices) {
    FXQRestoreImageWizard* w = Open();
    const struct {
        int32_t id;
        const char* title;
        const char* subtitle;
        int32_t help;
    } pages[] = {
        {FXQRestorePageId::Hardshift, "Qorvane Hardshift",
         "You can specify whether to use Qorvane Hardshift technology.", 100206},
        {FXQRestorePageId::Drivers, "Specifying Mass Storage Drivers",
         "You can specify your mass storage device driver manually.", 100207},
        {FXQRestorePageId::StorageOptions, "Restore operation options",
         "You can set up restore options. Choose the category in the tree and set the options "
         "in the right pane.",
         100195},
    };
    for (const auto& p : pages) {
        FXQWizardDialog::Node* node = w->findPage(p.id);
        ASSERT_NE(node, nullptr) << p.id;
        EXPECT_EQ(Narrow(node->desc.title), p.title);
        EXPECT_EQ(Narrow(node->desc.subtitle), p.subtitle);
        EXPECT_EQ(node->desc.helpTopic, p.help);
    }
    EXPECT_EQ(w->findPage(FXQRestorePageId::Drivers)->desc.pageClass,
              FXQWizardMigrendPage::metaClassCell);

    ASSERT_TRUE(w->setCurrentPage(FXQRestorePageId::Hardshift));
    settle();
    EXPECT_EQ(w->useHardshift(), 0u) << "not used until chosen";
    FXRadioButton* use = FindRadio(w, "Use Qorvane Hardshift");
    ASSERT_NE(use, nullptr);
    Press(use);
    Picture(w, "restore_wizard_hardshift_page");
    EXPECT_EQ(w->useHardshift(), 1u);
    Press(FindRadio(w, "Do not use Qorvane Hardshift"));
    EXPECT_EQ(w->useHardshift(), 0u);

    ASSERT_TRUE(w->setCurrentPage(FXQRestorePageId::Drivers));
    settle();
    auto* page = dynamic_cast<FXQWizardMigrendPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    MassStorageDriverSettings* settings = w->driverSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->force);
    ASSERT_NE(page->installButton(), nullptr);
    Press(page->installButton());
    Picture(w, "restore_wizard_drivers_page");
    EXPECT_TRUE(settings->force) << "the page edits the wizard's settings";
    Press(page->skipButton());
    EXPECT_FALSE(settings->force);
    delete w;
}

}  // namespace

namespace {

// The SYSTEM hive of the archived XP: one control set with the keys a
// driver's install writes below (its class, its critical-device entry, its
// service).
std::string XpSystemHive() {
    using MigrendTest::Dword;
    using MigrendTest::Key;
    return TestSupport::BuildHive(
        Key("ROOT", {},
            {Key("Select", {{"Current", 4, Dword(1)}}),
             Key("ControlSet001", {},
                 {Key("Control", {},
                      {Key("Class"), Key("CriticalDeviceDatabase"),
                       Key("Session Manager", {}, {Key("SFC")})}),
                  Key("Enum", {}, {Key("Root")}),
                  Key("Services", {},
                      {Key("Old", {{"Start", 4, Dword(3)}, {"Type", 4, Dword(1)}})})})}));
}

// The source partition is an NTFS volume of the NT loader: mkntfs made it,
// ntfscp put ntldr and boot.ini on it, and an ntfs-3g mount its
// WINDOWS\system32 with an ntoskrnl.exe of version 5.1 that the mingw-w64
// pair built. Only that system brings the Hardshift page; the detection
// reads the archived disk, whose partition sectors the archive keeps in
// the partition's image, without a disk-error box.
// A driver of the machine's SATA controller: its INF (SCSI adapter class,
// the controller's PCI identifier, a boot service) and its file.
constexpr const char kAhciDriver[] = "AHCIX-DRIVER-IMAGE";
std::string AhciInf() {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\nDriverVer=01/01/2005,1.0\r\n"
           "[Manufacturer]\r\n%Mfg%=Models,NTx86\r\n"
           "[Models.NTx86]\r\n%Dev%=Inst,PCI\\VEN_8086&DEV_2922\r\n"
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n"
           "[Inst.Services]\r\nAddService=ahcix,2,Svc\r\n"
           "[Svc]\r\nServiceType=1\r\nStartType=0\r\nErrorControl=1\r\n"
           "ServiceBinary=%12%\\ahcix.sys\r\n"
           "[Inst.Copy]\r\nahcix.sys\r\n"
           "[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Driver Disk\",,,\r\n"
           "[SourceDisksFiles]\r\nahcix.sys=1\r\n"
           "[Strings]\r\nMfg=\"Maker\"\r\nDev=\"AHCI Controller\"\r\n";
}

// Runs the steps on the modal windows as they come up, each once, in
// order: polled by a short timer, never by a chore that posts itself again
// (that would keep the loop busy and starve the run's workers).
class ModalWatch {
public:
    struct Step {
        std::function<bool(FXWindow*)> when;
        std::function<void(FXWindow*)> act;
    };
    ModalWatch(FXApp* app, std::vector<Step> steps) : app_(app), steps_(std::move(steps)) {
        recorder_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            timer_ = nullptr;
            FXWindow* m = app_->getModalWindow();
            // A window acted on is marked: the next question's dialog may
            // be made at the same address (it is made on the GUI thread's
            // stack, where the last one was).
            if (next_ < steps_.size() && m && m->shown() && m->getUserData() != this &&
                steps_[next_].when(m)) {
                m->setUserData(this);
                steps_[next_++].act(m);
            }
            timer_ = app_->addTimeout(2, &recorder_, 1);
            return 1;
        };
        timer_ = app_->addTimeout(2, &recorder_, 1);
    }
    ~ModalWatch() {
        if (timer_) app_->removeTimeout(timer_);
    }
    size_t done() const { return next_; }

private:
    FXApp* app_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    AppKit::Recorder recorder_;
    FXTimerHandle timer_ = nullptr;
};

class RestoreImageWizardWindowsIntegration : public RestoreImageWizardIntegration {
protected:
    // The Windows disk archived as "disk.qar", once the NTFS mount and the
    // tools (these and the more named) are there; false after a skip or a
    // failure.
    bool WindowsArchiveReady(const std::vector<std::string>& more = {}) {
        if (!CanMountNtfs()) {
            TestSupport::Skip("folders on NTFS need an ntfs-3g mount: root and /dev/fuse");
            return false;
        }
        std::vector<std::string> tools = {"sfdisk",
                                          "mkntfs",
                                          "ntfscp",
                                          "ntfs-3g",
                                          "umount",
                                          "dd",
                                          "i686-w64-mingw32-windres",
                                          "i686-w64-mingw32-gcc"};
        tools.insert(tools.end(), more.begin(), more.end());
        if (!TestSupport::RequireTools(tools)) return false;
        if (!haveDisks_) {
            ADD_FAILURE() << "the disks were not made";
            return false;
        }
        if (!MakeArchive("disk.qar")) {
            ADD_FAILURE() << "the archive was not made";
            return false;
        }
        return true;
    }
    // From the welcome page over the Windows partition and the empty
    // disk's free space to the Hardshift choice.
    void ToHardshiftChoice(FXQRestoreImageWizard* w) {
        Next(w);
        ChooseArchive(w, "disk.qar");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
        PickSourcePartition(w);
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        PickTargetFreeSpace(w);
        Next(w);
        NoFurtherItem(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Hardshift);
    }
    // The options tree's one category, clicked where it is drawn; its page.
    FXQWizardMigrendSharesPage* OpenStorageCategory(FXQRestoreImageWizard* w) {
        FXQWizardPropertyView* view = nullptr;
        const std::function<void(FXWindow*)> findView = [&](FXWindow* at) {
            for (FXWindow* c = at->getFirst(); c && !view; c = c->getNext()) {
                view = dynamic_cast<FXQWizardPropertyView*>(c);
                if (!view) findView(c);
            }
        };
        findView(w->getCurrentPage()->getPacker());
        if (!view) return nullptr;
        FXQWizardPropertyItem* category = nullptr;
        FXTreeList* tree = view->tree();
        for (int32_t y = 0; y < tree->getHeight() && !category; y += 2) {
            for (int32_t x = 0; x < tree->getWidth() && !category; x += 4) {
                FXTreeItem* entry = tree->getItemAt(x, y);
                if (!entry) continue;
                category = dynamic_cast<FXQWizardPropertyItem*>(
                    static_cast<FXQPropertyItem*>(entry->getData()));
                if (!category) continue;
                int32_t ox = 0, oy = 0;
                tree->screenOrigin(ox, oy);
                motion(ox + x + 12, oy + y + 2);
                press(ox + x + 12, oy + y + 2);
                release(ox + x + 12, oy + y + 2);
                settle();
            }
        }
        if (!category || !category->getSubwizard()) return nullptr;
        EXPECT_EQ(Narrow(category->getDesc().treeCaption), "Specifying Mass Storage Drivers");
        return dynamic_cast<FXQWizardMigrendSharesPage*>(
            category->getSubwizard()->getCurrentPage());
    }
    // Clicks on the page's scroll bar, beside the thumb, until the page
    // shows its end (or its top); bounded by the page count.
    void ScrollPage(FXScrollWindow* scroll, bool down) {
        FXScrollbar* bar = scroll->verticalScrollbar();
        for (int32_t i = 0; i < 20 && bar->shown(); ++i) {
            const int32_t at = bar->getPosition();
            if (down ? at >= bar->getRange() - bar->getPage() : at <= 0) return;
            int32_t x = 0, y = 0;
            bar->screenOrigin(x, y);
            const int32_t arrow = bar->getWidth();
            queueClick(x + arrow / 2, down ? y + bar->getHeight() - arrow - 2 : y + arrow + 2);
            settle();
        }
    }
    // The machine's one PCI function, a SATA AHCI controller (8086:2922,
    // class 0106), written by `write` at its host paths.
    static void WriteAhciMachine(
        const std::function<void(const std::string&, const std::string&)>& write) {
        write("/proc/bus/pci/devices", "");
        std::string config(256, '\0');
        const uint8_t head[] = {0x86, 0x80, 0x22, 0x29, 0, 0, 0, 0, 0, 0x01, 0x06, 0x01};
        config.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
        write("/proc/bus/pci/00/1f.2", config);
    }
    // Proceed with the controller's INF and file in a storage: no file is
    // asked for. The devices no source has a driver for (the HAL, the IDE
    // channels) bring one device question, answered "Skip All".
    void ProceedAskingNoFile(FXQRestoreImageWizard* w, Tessarin::ProductInstallDriversOp* product) {
        std::vector<std::string> told;
        ModalWatch questions(
            app_.get(),
            {{[](FXWindow* m) { return dynamic_cast<FXQTSDriverFileDialog*>(m) != nullptr; },
              [this](FXWindow* m) {
                  auto* d = static_cast<FXQTSDriverFileDialog*>(m);
                  settle();
                  EXPECT_TRUE(d->isDeviceMode()) << "asked: " << Narrow(d->getTitle());
                  Press(d->getSkipAllButton());
              }}});
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        EXPECT_EQ(questions.done(), 1u);
        EXPECT_FALSE(product->GetError().Failed()) << std::hex << product->GetError().Code();
    }
    // The restored partition afterwards: clean, the controller's driver
    // file in the system's drivers folder, its service's ImagePath in the
    // SYSTEM hive.
    void ExpectAhciInstalled() {
        const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target_);
        ASSERT_EQ(entries.size(), 1u) << TestSupport::SfdiskDump(target_);
        const std::string part = DaKit::ExtractSectors(target_, entries[0].start, entries[0].size);
        const Platform::RunResult fix = TestSupport::RunTool({"ntfsfix", "-n", part});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        const Platform::RunResult sys =
            TestSupport::RunTool({"ntfscat", part, "/WINDOWS/system32/drivers/ahcix.sys"});
        EXPECT_EQ(sys.status, 0) << sys.err;
        EXPECT_EQ(sys.out, kAhciDriver) << "the driver file, from the storage";
        const Platform::RunResult hive =
            TestSupport::RunTool({"ntfscat", part, "/WINDOWS/system32/config/SYSTEM"});
        ASSERT_EQ(hive.status, 0) << hive.err;
        const std::string hivePath = dir_.Write("SYSTEM.installed", hive.out);
        const Platform::RunResult image = TestSupport::RunTool(
            {"hivexget", hivePath, "\\ControlSet001\\Services\\ahcix", "ImagePath"});
        EXPECT_EQ(image.status, 0) << image.err;
        EXPECT_EQ(image.out, "System32\\drivers\\ahcix.sys\n");
    }
    // The program's install-drivers operation in the wizard's batch, or
    // null.
    static Tessarin::ProductInstallDriversOp* InstallStep(FXQRestoreImageWizard* w) {
        Tessarin::ProductInstallDriversOp* product = nullptr;
        std::unique_ptr<Processor::InterfaceIterator> it = w->currentBatch()->GetCommands();
        for (; it && it->HasCurrent(); it->StepForward()) {
            Processor::AutoRef<Processor::Interface> command = it->Current();
            if (auto op = Processor::QueryFrom<Migrend::InstallDriversOp>(command.Get()))
                product = dynamic_cast<Tessarin::ProductInstallDriversOp*>(op.Raw());
        }
        return product;
    }
    static bool CanMountNtfs() {
        return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0;
    }
    std::string sourceType() override { return "7"; }
    bool makeSourceVolume() override {
        if (!CanMountNtfs() || !TestSupport::HaveTool("ntfs-3g") ||
            !TestSupport::HaveTool("i686-w64-mingw32-gcc"))
            return false;
        const auto run = [](const std::vector<std::string>& argv) {
            const Platform::RunResult r = TestSupport::RunTool(argv);
            EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
            return r.status == 0;
        };
        const std::string rc = dir_.Write(
            "k.rc",
            "1 VERSIONINFO\nFILEVERSION 5,1,2600,1\nPRODUCTVERSION 5,1,2600,1\nBEGIN\nEND\n");
        const std::string kernel = dir_.File("ntoskrnl.exe");
        const std::string ntfs = dir_.File("ntfs.img");
        const std::string mnt = dir_.File("mnt");
        std::filesystem::create_directories(mnt);
        TestSupport::MakeImageFile(ntfs, kSectors * 512);
        const std::string bootIni =
            "[boot "
            "loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
            "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"" +
            systemTitle() + "\" /fastdetect\r\n";
        if (!run({"i686-w64-mingw32-windres", rc, "-O", "coff", "-o", dir_.File("k.o")}) ||
            !run({"i686-w64-mingw32-gcc", "-nostdlib", "-Wl,-e,start", "-s", "-o", kernel,
                  dir_.Write("k.c", "void start(void) {}\n"), dir_.File("k.o")}) ||
            !run({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-p",
                  std::to_string(kStart), "-H", "255", "-S", "63", ntfs}) ||
            !run({"ntfscp", "-f", ntfs, dir_.Write("ntldr", "....OS Loader V5.1...."), "ntldr"}) ||
            !run({"ntfscp", "-f", ntfs, dir_.Write("boot.ini", bootIni), "boot.ini"}) ||
            !run({"ntfs-3g", ntfs, mnt}))
            return false;
        const bool filled = run({"mkdir", "-p", mnt + "/WINDOWS/system32"}) &&
                            run({"cp", kernel, mnt + "/WINDOWS/system32/ntoskrnl.exe"});
        // What the install step reads of the restored system: its hives,
        // and ntdll.dll for the processor (the i386 kernel serves).
        if (filled) {
            MigrendTest::TreeSpec tree;
            tree.system32 = "system32";
            tree.system = XpSystemHive();
            tree.files = {{"WINDOWS/system32/ntdll.dll", MigrendTest::ReadFileBytes(kernel)}};
            MigrendTest::WriteTree(mnt, tree);
            systemHive_ = tree.system;
        }
        if (!run({"umount", mnt}) || !filled) return false;
        if (!run({"dd", "if=" + ntfs, "of=" + source_, "bs=512", "seek=" + std::to_string(kStart),
                  "conv=notrunc", "status=none"}))
            return false;
        // The boot code names the NT loader.
        std::fstream f(source_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(kStart * 512 + 0x1A0));
        f.write("NTLDR      ", 11);
        return bool(f);
    }
    // The title boot.ini gives the archived system.
    virtual std::string systemTitle() { return "Windows XP Professional"; }
    // The SYSTEM hive written onto the source.
    std::string systemHive_;
};

// The kinds of the batch statement's commands, in their order: "restore"
// for the image restore, "install drivers" for the Hardshift step.
std::vector<std::string> CommandKinds(FXQRestoreImageWizard* w) {
    std::vector<std::string> kinds;
    std::unique_ptr<Processor::InterfaceIterator> it = w->currentBatch()->GetCommands();
    for (; it && it->HasCurrent(); it->StepForward()) {
        Processor::AutoRef<Processor::Interface> command = it->Current();
        if (Processor::QueryFrom<Migrend::InstallDriversOp>(command.Get()))
            kinds.push_back("install drivers");
        else if (Processor::QueryFrom<DaProcessor::Operation>(command.Get()))
            kinds.push_back("restore");
        else
            kinds.push_back("other");
    }
    return kinds;
}

// "Use Qorvane Hardshift" puts the install-drivers operation behind the
// restore, filled from the driver page (its callback, no storage while the
// locations box is clear); Back from the summary takes both out, and "Do
// not use" brings the restore alone.
TEST_F(RestoreImageWizardWindowsIntegration, HardshiftPutsTheInstallStepBehindTheRestore) {
    if (!WindowsArchiveReady()) return;
    FXQRestoreImageWizard* w = Open();
    ToHardshiftChoice(w);
    Press(FindRadio(w, "Use Qorvane Hardshift"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    const std::vector<std::string> both = {"restore", "install drivers"};
    EXPECT_EQ(CommandKinds(w), both);
    {
        std::unique_ptr<Processor::InterfaceIterator> it = w->currentBatch()->GetCommands();
        ASSERT_TRUE(it && it->HasCurrent());
        it->StepForward();
        ASSERT_TRUE(it->HasCurrent());
        Processor::AutoRef<Processor::Interface> command = it->Current();
        auto install = Processor::QueryFrom<Migrend::InstallDriversOp>(command.Get());
        ASSERT_TRUE(install);
        EXPECT_EQ(install->GetDriverCallback().Raw(), w->driverSettings()->callback.Raw())
            << "filled from the driver page";
        EXPECT_FALSE(install->GetDriverList()) << "no forced drivers chosen";
        std::vector<Processor::AutoRef<Migrend::DriverStorage>> storages;
        EXPECT_FALSE(install->GetStorageList(storages)) << "the locations box is clear";
        EXPECT_FALSE(w->storageSettings()->searchLocations);
        // Its script text, as a scheduled run would keep it: well formed
        // (xmllint), for the partitions the restore makes, and read back
        // to the same.
        auto* product = dynamic_cast<Tessarin::ProductInstallDriversOp*>(install.Raw());
        ASSERT_NE(product, nullptr);
        Processor::XmlDocument written;
        Processor::XmlElement* root =
            written.SetRoot(std::make_unique<Processor::XmlElement>("install_drivers"));
        {
            Tessarin::InstDriversScript script(*product);
            Processor::XMLScript writer(&script);
            ASSERT_TRUE(writer.Write(*root));
        }
        Processor::StringByteSink sink;
        ASSERT_TRUE(Processor::XmlToText(written, sink, 0));
        if (TestSupport::RequireTool("xmllint")) {
            const Platform::RunResult lint = TestSupport::RunTool(
                {"xmllint", "--noout", dir_.Write("install_drivers.xml", sink.Bytes())});
            EXPECT_EQ(lint.status, 0) << lint.err << sink.Bytes();
        }
        EXPECT_NE(sink.Bytes().find("previously_restored=\"true\""), std::string::npos)
            << sink.Bytes();
        Processor::XmlDocument read;
        Processor::MemoryByteSource source(sink.Bytes());
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(read, source, line, column));
        Tessarin::ProductInstallDriversOp* again = nullptr;
        Processor::AutoRef<Processor::Operation> againRef =
            Tessarin::CreateProductInstallDriversOp(&again);
        ASSERT_NE(again, nullptr);
        Tessarin::InstDriversScript back(*again);
        EXPECT_EQ(back.Parse(*read.Root()), Processor::ParseResult::Done);
        EXPECT_TRUE(again->GetPreviouslyRestored());
    }

    Back(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    EXPECT_EQ(CommandCount(w), 0u) << "Back from the summary takes both out";
    Back(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Hardshift);
    Press(FindRadio(w, "Do not use Qorvane Hardshift"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId) << "no driver page without Hardshift";
    const std::vector<std::string> restoreOnly = {"restore"};
    EXPECT_EQ(CommandKinds(w), restoreOnly);
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("\nOperation 1 of 1: restore partition 1-1 "), std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("Hardshift"), std::string::npos) << summary;
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(da_journal_nothing_to_do(false));
}

// Proceed with Hardshift runs the restore, then the install step over the
// partition the restore made: it finds the Windows XP restored there. The
// machine's one PCI function (given under a platform root) has no driver in
// any source the pages name, so the step fails and the wizard reports
// errors, never success; the restored volume is whole (ntfsfix) and its
// SYSTEM hive, taken with ntfscat, is the archived one (hivexregedit reads
// it).
TEST_F(RestoreImageWizardWindowsIntegration, TheRunGoesOnToTheInstallStep) {
    if (!WindowsArchiveReady({"ntfscat", "ntfsfix", "hivexregedit"})) return;
    FXQRestoreImageWizard* w = Open();
    ToHardshiftChoice(w);
    Press(FindRadio(w, "Use Qorvane Hardshift"));
    Next(w);
    Next(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Processor::AutoRef<Migrend::InstallDriversOp> install;
    {
        std::unique_ptr<Processor::InterfaceIterator> it = w->currentBatch()->GetCommands();
        for (; it && it->HasCurrent(); it->StepForward()) {
            Processor::AutoRef<Processor::Interface> command = it->Current();
            if (auto op = Processor::QueryFrom<Migrend::InstallDriversOp>(command.Get()))
                install = op;
        }
    }
    ASSERT_TRUE(install);
    auto* product = dynamic_cast<Tessarin::ProductInstallDriversOp*>(install.Raw());
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(product->GetPreviouslyRestored());
    EXPECT_TRUE(product->SelectedSystems().empty()) << "nothing found before the run";

    MigrendTest::PlatformRoot machine;
    machine.Write("/proc/bus/pci/devices", "");
    {
        // A host bridge (8086:29c0, class 0600).
        std::string config(256, '\0');
        const uint8_t head[] = {0x86, 0x80, 0xc0, 0x29, 0, 0, 0, 0, 0, 0, 0x00, 0x06};
        config.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
        machine.Write("/proc/bus/pci/00/00.0", config);
    }
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Failed);
    const std::vector<std::string> want = {"Operation has completed with errors."};
    EXPECT_EQ(told, want);
    ASSERT_EQ(product->SelectedSystems().size(), 1u) << "the restored partition's system";
    EXPECT_EQ(product->SelectedSystems()[0].name, u"Windows XP Professional");
    // "Setup was unable to locate .inf files in the specified folders."
    EXPECT_EQ(product->GetError().Code(), 0x1D019Bu);
    delete w;

    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target_);
    ASSERT_EQ(entries.size(), 1u) << TestSupport::SfdiskDump(target_);
    EXPECT_EQ(entries[0].type, 0x7u);
    const std::string part = DaKit::ExtractSectors(target_, entries[0].start, entries[0].size);
    const Platform::RunResult fix = TestSupport::RunTool({"ntfsfix", "-n", part});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    const Platform::RunResult hive =
        TestSupport::RunTool({"ntfscat", part, "/WINDOWS/system32/config/SYSTEM"});
    ASSERT_EQ(hive.status, 0) << hive.err;
    EXPECT_TRUE(hive.out == systemHive_) << "the archived hive, untouched";
    const Platform::RunResult exported =
        TestSupport::RunTool({"hivexregedit", "--export", dir_.Write("SYSTEM", hive.out), "\\"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("ControlSet001"), std::string::npos) << exported.out;
}

// The driver page names the driver disk: Add, its INF chosen in the file
// dialog by typing its path, lists the disk's driver; the summary lists the
// install step. Proceed restores, then installs the driver into the
// restored XP for the machine's SATA controller: its file, not on the disk,
// brings "File Not Found", answered with the folder that holds it (the
// name in other letter case); the devices left without a driver (the HAL,
// the IDE channels) bring "Driver Not Found" once, answered "Skip All
// Drivers". Afterwards the restored volume is whole
// (ntfsfix), holds the driver file (ntfscat) and its SYSTEM hive the
// driver's boot service (hivexget, hivexregedit).
TEST_F(RestoreImageWizardWindowsIntegration, TheDriverNamedOnTheDriverPageIsInstalled) {
    if (!WindowsArchiveReady({"ntfscat", "ntfsfix", "hivexget", "hivexregedit"})) return;
    // The driver disk, below the program's mount root (the file dialog's
    // root too).
    const std::string machineDir = dir_.File("machine");
    std::filesystem::create_directories(machineDir + "/floppy");
    dir_.Write("machine/floppy/ahci.inf", AhciInf());
    std::filesystem::create_directories(machineDir + "/extra");
    dir_.Write("machine/extra/AHCIX.SYS", kAhciDriver);
    static rio_dir* machineRoot = nullptr;
    posix_dir machine(machineDir);
    machineRoot = &machine;
    const MountRootProvider oldRoot = SetProgramMountRoot([]() -> rio_dir* { return machineRoot; });
    FXQFileSelector::setDefaultRoot(&machine);
    struct Restore {
        MountRootProvider old;
        ~Restore() {
            FXQFileSelector::setDefaultRoot(nullptr);
            SetProgramMountRoot(old);
            machineRoot = nullptr;
        }
    } restoreRoot{oldRoot};

    FXQRestoreImageWizard* w = Open();
    ToHardshiftChoice(w);
    Press(FindRadio(w, "Use Qorvane Hardshift"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    auto* page = dynamic_cast<FXQWizardMigrendPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    Press(page->installButton());
    FXQTSDriversListPacker* drivers = page->driversFrame()->driversList();
    ASSERT_NE(drivers, nullptr);
    ASSERT_TRUE(drivers->getAddButton()->isEnabled());
    // A name typed into a name field, once the field has found it.
    const auto typeInto = [this](FXQFileNameField* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        const uint32_t before = field->findsApplied();
        FXTextField* line = field->getTextField();
        clickOn(line);
        key(0xFF57);
        for (int32_t i = line->getText().length(); i > 0; --i) key(0xFF08);
        typeText(text);
        runUntil([&] { return field->findsApplied() > before; });
        settle();
    };
    {
        ModalWatch pick(app_.get(), {{[](FXWindow* m) { return dynamic_cast<FXQFileDialog*>(m); },
                                      [&](FXWindow* m) {
                                          auto* d = static_cast<FXQFileDialog*>(m);
                                          typeInto(d->getSelector()->getNameField(),
                                                   "floppy/ahci.inf");
                                          Press(d->getSelector()->getOkButton());
                                      }}});
        Press(drivers->getAddButton());
        runUntil([&] { return pick.done() == 1 && drivers->getList()->getNumItems() > 0; });
        settle();
    }
    ASSERT_EQ(drivers->getList()->getNumItems(), 1);
    EXPECT_EQ(Narrow(drivers->getList()->getItemText(0)), "AHCI Controller (Maker)");
    Picture(w, "restore_wizard_drivers_chosen");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    // Back to the driver page and on again: the page shows the chosen
    // driver still.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    {
        auto* again = dynamic_cast<FXQWizardMigrendPage*>(w->getCurrentPage());
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->installButton()->getCheck());
        FXQTSDriversListPacker* shown = again->driversFrame()->driversList();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->getList()->getNumItems(), 1);
        EXPECT_EQ(Narrow(shown->getList()->getItemText(0)), "AHCI Controller (Maker)");
    }
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("Qorvane Hardshift"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Use operating system drivers : Yes"), std::string::npos) << summary;
    EXPECT_LT(summary.find(": restore partition"), summary.find("Qorvane Hardshift")) << summary;
    // The install step is the commit's second operation: the count and
    // the listed steps agree.
    EXPECT_NE(summary.find("\nOperation 1 of 2: restore partition 1-1 "), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\nOperation 2 of 2\nQorvane Hardshift\n"), std::string::npos)
        << summary;
    ASSERT_TRUE(w->driverSettings()->force);
    Tessarin::ProductInstallDriversOp* product = InstallStep(w);
    ASSERT_NE(product, nullptr);
    ASSERT_TRUE(product->GetDriverList());
    EXPECT_EQ(product->GetDriverList()->GetCount(), 1u) << "the page's driver, forced";

    MigrendTest::PlatformRoot platform;
    platform.Write("/proc/bus/pci/devices", "");
    {
        // A SATA AHCI controller (8086:2922, class 0106).
        std::string config(256, '\0');
        const uint8_t head[] = {0x86, 0x80, 0x22, 0x29, 0, 0, 0, 0, 0, 0x01, 0x06, 0x01};
        config.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
        platform.Write("/proc/bus/pci/00/1f.2", config);
    }
    std::vector<std::string> told;
    // The questions are shown from inside the run: on a loaded machine
    // their lower rows are drawn in a later pass, so a picture is taken once
    // two grabs in a row agree.
    const auto drawn = [&](FXWindow* d) {
        settle();
        WidgetKit::Picture last = grab(d);
        for (int i = 0; i < 40; ++i) {
            d->update();
            settle();
            app_->forceRefresh();
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            settle();
            WidgetKit::Picture now = grab(d);
            if (now.width == last.width && now.height == last.height && now.pixels == last.pixels)
                return now;
            last = std::move(now);
        }
        return last;
    };
    {
        const auto isQuestion = [](FXWindow* m) {
            return dynamic_cast<FXQTSDriverFileDialog*>(m) != nullptr;
        };
        ModalWatch questions(
            app_.get(),
            {{isQuestion,
              [&](FXWindow* m) {
                  // The driver's file is not beside its INF: the user points
                  // to it, in other letter case.
                  auto* d = static_cast<FXQTSDriverFileDialog*>(m);
                  const WidgetKit::Picture shown = drawn(d);
                  EXPECT_FALSE(d->isDeviceMode());
                  EXPECT_EQ(Narrow(d->getTitle()), "File Not Found");
                  EXPECT_FALSE(d->getOkButton()->isEnabled());
                  // (Taken before the path: the test's folder has no fixed
                  // name.)
                  EXPECT_TRUE(WidgetKit::MatchesReference("restore_file_not_found", shown));
                  typeInto(d->getPathField(), machineDir + "/extra/AHCIX.SYS");
                  EXPECT_TRUE(d->getOkButton()->isEnabled());
                  Press(d->getOkButton());
              }},
             {isQuestion, [&](FXWindow* m) {
                  auto* d = static_cast<FXQTSDriverFileDialog*>(m);
                  const WidgetKit::Picture shown = drawn(d);
                  EXPECT_TRUE(d->isDeviceMode());
                  EXPECT_TRUE(WidgetKit::MatchesReference("restore_driver_not_found", shown));
                  Press(d->getSkipAllButton());
              }}});
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        EXPECT_EQ(questions.done(), 2u)
            << "the file, then one device question and none after Skip All";
    }
    EXPECT_FALSE(product->GetError().Failed()) << std::hex << product->GetError().Code();
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(told, want);
    delete w;

    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(target_);
    ASSERT_EQ(entries.size(), 1u) << TestSupport::SfdiskDump(target_);
    const std::string part = DaKit::ExtractSectors(target_, entries[0].start, entries[0].size);
    const Platform::RunResult fix = TestSupport::RunTool({"ntfsfix", "-n", part});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    const Platform::RunResult sys =
        TestSupport::RunTool({"ntfscat", part, "/WINDOWS/system32/drivers/ahcix.sys"});
    EXPECT_EQ(sys.status, 0) << sys.err;
    EXPECT_EQ(sys.out, kAhciDriver) << "the driver file, copied whole";
    const Platform::RunResult hive =
        TestSupport::RunTool({"ntfscat", part, "/WINDOWS/system32/config/SYSTEM"});
    ASSERT_EQ(hive.status, 0) << hive.err;
    const std::string hivePath = dir_.Write("SYSTEM.installed", hive.out);
    const Platform::RunResult image = TestSupport::RunTool(
        {"hivexget", hivePath, "\\ControlSet001\\Services\\ahcix", "ImagePath"});
    EXPECT_EQ(image.status, 0) << image.err;
    EXPECT_EQ(image.out, "System32\\drivers\\ahcix.sys\n");
    const Platform::RunResult exported = TestSupport::RunTool(
        {"hivexregedit", "--export", hivePath, "\\ControlSet001\\Services\\ahcix"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("\"Start\"=dword:00000000"), std::string::npos) << exported.out;
}

// The driver is named on no page: its INF and its file lie in a folder
// that the options page's "Specifying Mass Storage Drivers" adds as a
// driver storage. The install step finds it there, asks nothing, and the
// restored partition holds the driver file (ntfscat) and its service
// (hivexget).
TEST_F(RestoreImageWizardWindowsIntegration, TheDriverInAStorageOfTheOptionsPageIsInstalled) {
    if (!WindowsArchiveReady({"ntfscat", "ntfsfix", "hivexget"})) return;
    const std::string machineDir = dir_.File("machine");
    std::filesystem::create_directories(machineDir + "/store");
    dir_.Write("machine/store/ahci.inf", AhciInf());
    dir_.Write("machine/store/ahcix.sys", kAhciDriver);
    static rio_dir* machineRoot = nullptr;
    posix_dir machine(machineDir);
    machineRoot = &machine;
    const MountRootProvider oldRoot = SetProgramMountRoot([]() -> rio_dir* { return machineRoot; });
    FXQFileSelector::setDefaultRoot(&machine);
    struct Restore {
        MountRootProvider old;
        ~Restore() {
            FXQFileSelector::setDefaultRoot(nullptr);
            SetProgramMountRoot(old);
            machineRoot = nullptr;
        }
    } restoreRoot{oldRoot};

    FXQRestoreImageWizard* w = Open();
    ToHardshiftChoice(w);
    Press(FindRadio(w, "Use Qorvane Hardshift"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    FXQWizardMigrendSharesPage* page = OpenStorageCategory(w);
    ASSERT_NE(page, nullptr);
    FXQTSSharesListPacker* list = page->sharesList();
    EXPECT_TRUE(page->removableButton()->getCheck());
    EXPECT_FALSE(page->locationsButton()->getCheck());
    EXPECT_FALSE(list->getAddButton()->isEnabled()) << "the list waits for the locations box";
    Picture(w, "restore_wizard_storage_options");
    Press(page->locationsButton());
    settle();
    ASSERT_TRUE(w->storageSettings()->searchLocations);
    ASSERT_TRUE(list->getAddButton()->isEnabled());
    // (Taken before the storage is added: its row shows the test's folder,
    // which has no fixed name.)
    Picture(w, "restore_wizard_storage_locations");
    // The page is taller than the pane and scrolls: at its end the list's
    // buttons stand one below the other, none drawn over another and none
    // cut off at the bottom.
    {
        FXScrollWindow* scroll = page->scrollWindow();
        ASSERT_NE(scroll, nullptr);
        EXPECT_GT(scroll->getExtentHeight(), scroll->getViewHeight()) << "the pane scrolls";
        ScrollPage(scroll, true);
        int32_t vx = 0, vy = 0;
        scroll->screenOrigin(vx, vy);
        int32_t above = vy;
        for (FXButton* b : {list->getAddButton(), list->getEditButton(), list->getRemoveButton(),
                            list->getRemoveAllButton()}) {
            int32_t bx = 0, by = 0;
            b->screenOrigin(bx, by);
            EXPECT_GE(by, above) << Narrow(b->getText()) << " overlaps the button above it";
            EXPECT_LE(by + b->getHeight(), vy + scroll->getViewHeight())
                << Narrow(b->getText()) << " is cut off";
            above = by + b->getHeight();
        }
        Picture(w, "restore_wizard_storage_buttons");
        ScrollPage(scroll, false);
        EXPECT_EQ(scroll->verticalScrollbar()->getPosition(), 0);
    }
    {
        ModalWatch add(app_.get(),
                       {{[](FXWindow* m) { return dynamic_cast<FXQTSShareLinkDialog*>(m); },
                         [&](FXWindow* m) {
                             auto* d = static_cast<FXQTSShareLinkDialog*>(m);
                             settle();
                             EXPECT_EQ(Narrow(d->getTitle()), "Add Drivers Storage");
                             EXPECT_FALSE(d->getAcceptButton()->isEnabled());
                             FXQFileNameField* field = d->getSelector()->getNameField();
                             const uint32_t before = field->findsApplied();
                             FXTextField* line = field->getTextField();
                             clickOn(line);
                             typeText("store/");
                             runUntil([&] { return field->findsApplied() > before; });
                             settle();
                             EXPECT_TRUE(d->getAcceptButton()->isEnabled());
                             Press(d->getAcceptButton());
                         }}});
        Press(list->getAddButton());
        runUntil([&] { return add.done() == 1 && list->getList()->getNumItems() > 0; });
        settle();
    }
    ASSERT_EQ(w->storageSettings()->storages.size(), 1u);
    // Back to the driver page and forward again: the page shows what was
    // chosen.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    page = OpenStorageCategory(w);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->locationsButton()->getCheck());
    EXPECT_EQ(page->sharesList()->getList()->getNumItems(), 1);
    ASSERT_EQ(w->storageSettings()->storages.size(), 1u);
    const std::u16string& storedPath = w->storageSettings()->storages[0]->GetPath();
    const std::string stored = Narrow(FXString(storedPath.c_str()));
    EXPECT_NE(stored.find("store"), std::string::npos) << stored;
    // With the locations box cleared the listed storage stays in the list
    // but reaches the operation no more; set again, it does.
    Press(page->locationsButton());
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    {
        Tessarin::ProductInstallDriversOp* cleared = InstallStep(w);
        ASSERT_NE(cleared, nullptr);
        std::vector<Processor::AutoRef<Migrend::DriverStorage>> none;
        EXPECT_FALSE(cleared->GetStorageList(none)) << "the locations box is clear";
    }
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    page = OpenStorageCategory(w);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->locationsButton()->getCheck());
    EXPECT_EQ(page->sharesList()->getList()->getNumItems(), 1);
    Press(page->locationsButton());
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Tessarin::ProductInstallDriversOp* product = InstallStep(w);
    ASSERT_NE(product, nullptr);
    EXPECT_FALSE(product->GetDriverList()) << "no driver named on the driver page";
    std::vector<Processor::AutoRef<Migrend::DriverStorage>> storages;
    ASSERT_TRUE(product->GetStorageList(storages));
    ASSERT_EQ(storages.size(), 1u);

    MigrendTest::PlatformRoot platform;
    WriteAhciMachine(
        [&](const std::string& path, const std::string& bytes) { platform.Write(path, bytes); });
    ProceedAskingNoFile(w, product);
    delete w;
    ExpectAhciInstalled();
}

// The same route with the storage on a share of a real smbd: in the
// options pane's "Add Drivers Storage" the account's user name and password
// are typed beside the browser, then the share's driver folder. Edit shows
// the stored path and logon again. The run reads the INF and the driver
// file from the share with that logon alone (nobody else is asked), and the
// restored partition holds the driver. The password is in no process's
// command line while the test runs (the SMB helper's among them), in no
// trace, in no trace or log file of the run and not in the server's log.
// The share case runs alone: it starts smbd and nmbd, whose ports the other
// real-server cases share.
class RestoreImageWizardShareIntegration : public RestoreImageWizardWindowsIntegration {
protected:
    // The servers' network namespace is entered before the application
    // makes its worker threads: the operation runs on one and starts the
    // SMB helper from it, and a thread made before the namespace would keep
    // reaching the outside network (each logon mount then fails, and the
    // storage question is asked again and again). Without root or `ip` the
    // case skips later, saying so.
    void SetUp() override {
        if (TestSupport::IsRoot() && TestSupport::HaveTool("ip")) {
            ASSERT_EQ(network::test::EnterServerNamespace(), "");
        }
        RestoreImageWizardWindowsIntegration::SetUp();
    }
};

TEST_F(RestoreImageWizardShareIntegration, TheDriverInAShareStorageOfTheOptionsPageIsInstalled) {
    if (!WindowsArchiveReady({"ntfscat", "ntfsfix", "hivexget"})) return;
    if (!SmbStorageTest::ShareRig::Usable(STANDIN_QSAMBA_MOUNTS)) return;
    using SmbStorageTest::kPassword;
    SmbStorageTest::ShareRig share;
    ASSERT_EQ(share.Start(STANDIN_QSAMBA, {{"ahci.inf", AhciInf()}, {"ahcix.sys", kAhciDriver}}),
              "");
    static rio_dir* shareRoot = nullptr;
    shareRoot = share.mounts()->RootDirectory();
    const MountRootProvider oldRoot = SetProgramMountRoot([]() -> rio_dir* { return shareRoot; });
    FXQFileSelector::setDefaultRoot(shareRoot);
    struct Restore {
        MountRootProvider old;
        ~Restore() {
            FXQFileSelector::setDefaultRoot(nullptr);
            SetProgramMountRoot(old);
            shareRoot = nullptr;
        }
    } restoreRoot{oldRoot};
    SmbStorageTest::TraceCapture trace;
    SmbStorageTest::CmdlineWatch watch({kPassword});
    // The share's listings come from the browser's workers over the
    // network: waits are bounded by time.
    const auto await = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const auto typeInto = [&](FXTextField* field, const std::string& text) {
        Press(field);
        key(0xFF57);
        for (int32_t i = field->getText().length(); i > 0; --i) key(0xFF08);
        typeText(text);
        settle();
    };

    FXQRestoreImageWizard* w = Open();
    ToHardshiftChoice(w);
    Press(FindRadio(w, "Use Qorvane Hardshift"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Drivers);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::StorageOptions);
    FXQWizardMigrendSharesPage* page = OpenStorageCategory(w);
    ASSERT_NE(page, nullptr);
    FXQTSSharesListPacker* list = page->sharesList();
    Press(page->locationsButton());
    settle();
    ASSERT_TRUE(list->getAddButton()->isEnabled());
    {
        ModalWatch add(
            app_.get(),
            {{[](FXWindow* m) { return dynamic_cast<FXQTSShareLinkDialog*>(m); },
              [&](FXWindow* m) {
                  auto* d = static_cast<FXQTSShareLinkDialog*>(m);
                  settle();
                  EXPECT_EQ(Narrow(d->getTitle()), "Add Drivers Storage");
                  EXPECT_FALSE(d->getAcceptButton()->isEnabled()) << "no folder chosen yet";
                  typeInto(d->getUserField(), SmbStorageTest::kUser);
                  typeInto(d->getPasswordField(), kPassword);
                  FXQFileNameField* field = d->getSelector()->getNameField();
                  const uint32_t before = field->findsApplied();
                  typeInto(field->getTextField(), SmbStorageTest::kDriverFolder);
                  EXPECT_TRUE(await([&] { return field->findsApplied() > before; }))
                      << "the typed folder was never looked up";
                  // A click aside closes the completion list the listing
                  // may have offered, or ends the listing still under way.
                  Press(d->getUserField());
                  const bool opened = await([&] { return d->getAcceptButton()->isEnabled(); });
                  EXPECT_TRUE(opened) << "the share's folder did not open with the typed logon";
                  // Cancel when OK never came: the dialog must end either way.
                  Press(opened ? d->getAcceptButton() : d->getCancelButton());
                  // A click that something else took (a list opened over
                  // the dialog) would leave the dialog waiting for ever.
                  if (!await([&] { return !d->shown(); })) {
                      ADD_FAILURE() << "the dialog stayed open after its button";
                      Press(d->getCancelButton());
                  }
              }}});
        Press(list->getAddButton());
        EXPECT_TRUE(await([&] { return add.done() == 1 && list->getList()->getNumItems() > 0; }));
        settle();
    }
    ASSERT_EQ(w->storageSettings()->storages.size(), 1u);
    const std::string kFolder = SmbStorageTest::kDriverFolder;
    // The folder, with or without the closing backslash the browser may
    // give a container.
    std::string stored = Narrow(FXString(w->storageSettings()->storages[0]->GetPath().c_str()));
    if (!stored.empty() && stored.back() == '\\') stored.pop_back();
    EXPECT_EQ(stored.substr(0, kFolder.size()), kFolder) << stored;
    // Edit shows the stored path and logon again; Cancel keeps them.
    {
        ModalWatch edit(app_.get(),
                        {{[](FXWindow* m) { return dynamic_cast<FXQTSShareLinkDialog*>(m); },
                          [&](FXWindow* m) {
                              auto* d = static_cast<FXQTSShareLinkDialog*>(m);
                              settle();
                              EXPECT_EQ(Narrow(d->getTitle()), "Edit Drivers Storage Settings");
                              std::string shown = Narrow(d->getSelector()->getPath());
                              if (!shown.empty() && shown.back() == '\\') shown.pop_back();
                              EXPECT_EQ(shown, stored);
                              EXPECT_EQ(Narrow(d->getUserField()->getText()),
                                        SmbStorageTest::kUser);
                              EXPECT_EQ(Narrow(d->getPasswordField()->getText()), kPassword);
                              Press(d->getCancelButton());
                          }}});
        Press(list->getEditButton());
        EXPECT_TRUE(await([&] { return edit.done() == 1 && !app_->getModalWindow(); }));
        settle();
    }
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Tessarin::ProductInstallDriversOp* product = InstallStep(w);
    ASSERT_NE(product, nullptr);
    std::vector<Processor::AutoRef<Migrend::DriverStorage>> storages;
    ASSERT_TRUE(product->GetStorageList(storages));
    ASSERT_EQ(storages.size(), 1u);
    EXPECT_EQ(Narrow(FXString(storages[0]->GetUserName().c_str())), SmbStorageTest::kUser);
    EXPECT_EQ(Narrow(FXString(storages[0]->GetPassword().c_str())), kPassword);
    EXPECT_EQ(Narrow(w->summaryText()).find(kPassword), std::string::npos);

    WriteAhciMachine([&](const std::string& path, const std::string& bytes) {
        share.writeHostFile(path, bytes);
    });
    ProceedAskingNoFile(w, product);
    delete w;
    ExpectAhciInstalled();

    EXPECT_FALSE(watch.stop()) << "the password was on a command line";
    EXPECT_GT(watch.samples(), 0);
    const std::string traced = trace.text();
    EXPECT_FALSE(traced.empty()) << "nothing traced";
    EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a trace or log file of the run";
    EXPECT_EQ(share.serverLog().find(kPassword), std::string::npos);
}

TEST_F(RestoreImageWizardWindowsIntegration, AWindowsSourceBringsTheHardshiftPage) {
    if (!WindowsArchiveReady()) return;
    FXQRestoreImageWizard* w = Open();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    ChooseArchive(w, "disk.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickSourcePartition(w);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_TRUE(w->hasWindowsSystem()) << "the archived partition holds Windows XP";
    PickTargetFreeSpace(w);
    Next(w);
    NoFurtherItem(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::Hardshift);
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(da_journal_nothing_to_do(false));
}

}  // namespace

namespace {

// The same archived system titled as a server edition: Hardshift is not
// offered, the target page leads on to the summary.
class RestoreImageWizardServerIntegration : public RestoreImageWizardWindowsIntegration {
protected:
    std::string systemTitle() override { return "Windows Server 2003, Standard"; }
};

TEST_F(RestoreImageWizardServerIntegration, AServerSourceBringsNoHardshiftPage) {
    if (!WindowsArchiveReady()) return;
    FXQRestoreImageWizard* w = Open();
    Next(w);
    ChooseArchive(w, "disk.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickSourcePartition(w);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_FALSE(w->hasWindowsSystem()) << "a server edition is not counted";
    PickTargetFreeSpace(w);
    Next(w);
    NoFurtherItem(w);
    EXPECT_EQ(w->getCurrentPageId(), kSummaryPageId) << "no Hardshift page for a server";
    const std::vector<std::string> restoreOnly = {"restore"};
    EXPECT_EQ(CommandKinds(w), restoreOnly);
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(da_journal_nothing_to_do(false));
}

// A whole disk holds Windows when one of its partitions does.
TEST_F(RestoreImageWizardWindowsIntegration, AWindowsDiskBringsTheHardshiftPage) {
    if (!WindowsArchiveReady()) return;
    FXQRestoreImageWizard* w = Open();
    Next(w);
    ChooseArchive(w, "disk.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickDisk(w, TestSupport::ReadFile(source_).size() / 512);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_TRUE(w->hasWindowsSystem()) << "the archived disk's partition holds Windows XP";
    PickDisk(w, TestSupport::ReadFile(target_).size() / 512);
    NextWithoutBox(w);
    NoFurtherItem(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::Hardshift);
    Press(w->getCancelButton());
    delete w;
    EXPECT_TRUE(da_journal_nothing_to_do(false));
}

// The next-selection page and the dynamic destination disk's page as the
// wizard holds them: their headers and help topics; on the dynamic disk's
// page Next waits for leave to delete the volumes, as on the page for a
// disk with partitions. (The page reached from the target page, and the
// restore over a dynamic disk, are restore_dynamic_disk_test.cpp's.)
TEST_F(RestoreImageWizardIntegration, TheNextSelectionAndDynamicDiskPages) {
    FXQRestoreImageWizard* w = Open();
    const struct {
        int32_t id;
        const char* title;
        const char* subtitle;
        int32_t help;
    } pages[] = {
        {FXQRestorePageId::NextSelection, "Next Selection",
         "Would you like to restore another partition or hard disk drive from the backup "
         "archive?",
         100180},
        {FXQRestorePageId::NonEmptyDynamicDisk, "Non-empty Destination Dynamic Disk Drive",
         "The dynamic disk drive you have chosen to restore from the hard disk backup contains "
         "some dynamic volumes.",
         100131},
    };
    for (const auto& p : pages) {
        FXQWizardDialog::Node* node = w->findPage(p.id);
        ASSERT_NE(node, nullptr) << p.id;
        EXPECT_EQ(Narrow(node->desc.title), p.title);
        EXPECT_EQ(Narrow(node->desc.subtitle), p.subtitle);
        EXPECT_EQ(node->desc.helpTopic, p.help);
    }
    ASSERT_TRUE(w->setCurrentPage(FXQRestorePageId::NonEmptyDynamicDisk));
    settle();
    FXRadioButton* keep = FindRadio(w, "No, I do not want to delete the volumes.");
    FXRadioButton* drop = FindRadio(w,
                                    "Yes, I want to delete all the volumes on the destination "
                                    "hard disk drive before restoring.");
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(drop, nullptr);
    EXPECT_FALSE(w->getNextButton()->isEnabled()) << "Next waits for leave to delete";
    Press(drop);
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    Picture(w, "restore_non_empty_dynamic_disk_page");
    Press(keep);
    EXPECT_FALSE(w->getNextButton()->isEnabled());
    delete w;
}

}  // namespace
