// The create-image wizard's page 1003 end to end on the stand-in screen:
// a backup of an ext2 partition (made by sfdisk and mke2fs -d) into the
// Lockzone while the disk has none. Question 219 first (No keeps the
// location page), then the hidden-zone subwizard's pages inside the backup
// wizard's frame; nothing is written before Proceed. After it sfdisk -d
// shows the 0xBC partition at the disk's end with the ext2 partition as it
// was, fsck.vfat -n and fatlabel judge the zone, and the archive read out
// of the zone's FAT by mcopy passes image_tool verify.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/backup/fxq_backup_subwizard.h"
#include "products/imager/wizards/backup/fxq_embedded_zone_wizard.h"
#include "products/imager/wizards/hidden_zone/embedded_zone_wizard.h"
#include "products/imager/wizards/hidden_zone/manage_flow.h"
#include "products/imager/wizards/hidden_zone/tests/zone_disk_tools.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"

namespace {

using ArchiveWizardKit::Narrow;

// The ext2 partition in front, free room behind it up to the disk's end.
constexpr uint64_t kDiskBytes = 100ull << 20;
constexpr uint64_t kStart = 2048, kSectors = 14336;
constexpr char kTools[] = "needs sfdisk, mke2fs, mcopy, mdir, fsck.vfat, fatlabel";

// Whether the layer's journal holds a planned operation.
bool JournalHoldsOperations() {
    da_set_param(DaParam::kOpMode, 1);
    da_set_param(DaParam::kOpNext, 0);
    const bool any = da_get_param(DaParam::kOpNext) != 0;
    da_set_param(DaParam::kOpMode, 0);
    return any;
}

using ZoneDiskTools::Entries;
using ZoneDiskTools::Entry;
using ZoneDiskTools::Tool;

class CreateImageZonePageIntegration : public ArchiveWizardKit::Stage<FXQCreateImageWizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        installed_ = std::make_unique<RunSetup::OperationsInstalled>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        InstallEmbeddedZoneWizard();
    }
    void beforeCreate() override {
        image_ = dir_.File("disk.img");
        haveDisk_ = MakeDisk();
        da_use_emulated_images({image_});
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQCreateImageWizard>::TearDown();
        SetEmbeddedZoneWizardFactory(nullptr);
        DaProcessor::SetFsRegistry(nullptr);
        if (previous_) DaProcessor::SetPartitionProcessor(previous_);
        installed_.reset();
    }
    bool MakeDisk() {
        for (const char* t : {"sfdisk", "mke2fs", "mcopy", "mdir", "fsck.vfat", "fatlabel"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        // Fixed identifiers: the summary names the partition by them.
        const std::string table =
            "label: dos\nlabel-id: 0x2a4b6c8d\nstart=" + std::to_string(kStart) +
            ", size=" + std::to_string(kSectors) + ", type=83\n";
        if (!TestSupport::SfdiskForGeometry(image_, table, 16, 63)) return false;
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree + "/docs");
        std::ofstream(tree + "/note.txt") << "backed up into the new zone\n";
        std::ofstream(tree + "/docs/letter.txt") << "a letter in a folder\n";
        return Tool({"mke2fs", "-q", "-F", "-t", "ext2", "-I", "128", "-U",
                     "5e0c8a4b-1f2d-4c3b-9a8e-7d6c5b4a3f21", "-d", tree, "-E",
                     "offset=" + std::to_string(kStart * 512), image_,
                     std::to_string(kSectors / 2) + "k"})
                   .status == 0;
    }
    // The partition becomes the source list's choice, as its check box
    // makes it.
    void ChoosePartition(FXQCreateImageWizard* w) {
        FXQDaBrowser* b = w->getDaBrowser();
        ASSERT_NE(b, nullptr);
        std::unique_ptr<FXQBrowser::iterator> disks(b->createChildIterator(b->getRoot(), 1));
        ASSERT_TRUE(disks && disks->hasMore());
        std::unique_ptr<FXQBrowserItem> disk(disks->current()->clone());
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(disk.get(), 1));
        std::unique_ptr<FXQBrowserItem> pick;
        for (; it && it->hasMore() && !pick; it->next())
            if (FXQDaBrowser::isPartition(it->current())) pick.reset(it->current()->clone());
        ASSERT_TRUE(pick);
        b->setItemInSet(FXQBrowser::SetChecked, pick.get(), true, true);
        b->setItemInSet(FXQBrowser::SetChecked, disk.get(), false, false);
        b->Release();
        settle();
    }
    // The zones' root chosen on the location page, as a click on it would.
    void ChooseZone(FXQCreateImageWizard* w) {
        FXQBrowserRef location = w->locationBrowser();
        ASSERT_TRUE(location);
        std::unique_ptr<FXQBrowser::iterator> it(
            location->createChildIterator(location->getRoot(), 1));
        std::unique_ptr<FXQBrowserItem> zone;
        std::vector<std::string> seen;
        for (; it && it->hasMore() && !zone; it->next()) {
            if (!it->current()) continue;
            seen.push_back(Narrow(location->getItemText(it->current())));
            if (seen.back() == "Qorvane Lockzone") zone.reset(it->current()->clone());
        }
        ASSERT_TRUE(zone) << "top items: " << ::testing::PrintToString(seen);
        location->setCurrentItem(zone.get(), true);
        settle();
        ASSERT_TRUE(w->isBackupPlaceSelected());
    }
    // Next, every box answered with the button of the caption: the boxes'
    // texts.
    std::vector<std::string> NextAnswering(FXQCreateImageWizard* w, const std::string& button,
                                           const char* picture = nullptr) {
        std::vector<std::string> texts;
        watchBoxes([&](FXQMessageBoxImpl* box) {
            texts.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
            if (picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(box))) << picture;
            }
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
                std::string caption = Narrow(static_cast<FXLabel*>(c)->getText());
                caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
                if (caption == button) return Press(c);
            }
            ADD_FAILURE() << "no button " << button;
            Press(box->buttonRow()->getFirst());
        });
        Next(w);
        stopBoxWatch();
        return texts;
    }
    static FXRadioButton* FindRadio(FXWindow* w, const std::string& caption) {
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
    // The embedded subwizard's page (kWizardNoPage when it is not shown).
    static int32_t ZonePage(FXQCreateImageWizard* w) {
        FXQWizardDialog* a = w->getActiveWizard();
        return a && a != w ? a->getCurrentPageId() : kWizardNoPage;
    }
    // Picks the partition that starts at `start` by a click on its row.
    void PickPartition(FXQWizardDaSelectPage* page, uint64_t start) {
        FXQDaPartitionList* list = page->getList();
        ASSERT_NE(list, nullptr);
        list->setViewMode(FXQIconList::Details, true);
        settle();
        FXQIconItem* row = nullptr;
        for (auto p = list->begin(); !p.atEnd && !row; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(i->getItem()))
                    if (auto part = Processor::QueryFrom<DaProcessor::Partition>(o))
                        if (part->FirstSector() == start) row = i;
        ASSERT_NE(row, nullptr);
        list->makeVisible(row);
        settle();
        int64_t cx = 0, cy = 0;
        row->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        queueClick(sx + int32_t(cx) + row->getWidth() / 2, sy + int32_t(cy) + row->getHeight() / 2);
        settle();
    }
    std::string Extract(const Entry& e, const char* suffix) {
        const std::string out = image_ + suffix;
        std::ifstream in(image_, std::ios::binary);
        in.seekg(std::streamoff(e.start * 512));
        std::string bytes(size_t(e.size * 512), '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        std::ofstream(out, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
        return out;
    }

    std::string image_;
    bool haveDisk_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

constexpr char kQuestion[] =
    "Qorvane Lockzone is not available. You can create it for storing your archives in a secure "
    "place inaccessible for the operating system.\n\nDo you want to create Qorvane Lockzone now?";

TEST_F(CreateImageZonePageIntegration, TheBackupGoesIntoTheZoneMadeOnTheWay) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    ChoosePartition(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    ChooseZone(w);
    // No keeps the location page.
    EXPECT_EQ(NextAnswering(w, "No", "backup_zone_question"), std::vector<std::string>{kQuestion});
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    EXPECT_EQ(NextAnswering(w, "Yes"), std::vector<std::string>{kQuestion});
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::HiddenZone);
    EXPECT_TRUE(w->embeddedActive());
    // One disk: the zone's partition page at once, in the backup's frame.
    ASSERT_EQ(ZonePage(w), ManagePage::kCreate);
    // The page lets on only with a partition picked: the ext2 one, whose
    // free space the zone need not take (the unallocated room holds it).
    auto* select = dynamic_cast<FXQWizardDaSelectPage*>(w->getActiveWizard()->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kStart);
    Picture(w, "backup_zone_partitions");
    EXPECT_EQ(NextAnswering(w, "OK"), std::vector<std::string>{});
    ASSERT_EQ(ZonePage(w), ManagePage::kSize);
    Next(w);
    ASSERT_EQ(ZonePage(w), ManagePage::kNewPassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getActiveWizard()->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->noUseRadio()) Press(pass->noUseRadio());
    Next(w);
    ASSERT_EQ(ZonePage(w), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Next(w);
    // Out of the subwizard: the zone is planned, the backup's own pages
    // follow (the zone's place needs no password page).
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    EXPECT_FALSE(w->embeddedActive());
    ASSERT_NE(w->embeddedZoneWizard(), nullptr);
    EXPECT_TRUE(w->embeddedZoneWizard()->prepared());
    // Back into the subwizard takes the plan back; leaving it again plans
    // it once more.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::HiddenZone);
    EXPECT_EQ(ZonePage(w), ManagePage::kActivate);
    EXPECT_FALSE(w->embeddedZoneWizard()->prepared());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    EXPECT_TRUE(w->embeddedZoneWizard()->prepared());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 2u) << "the zone's step, then the backup";
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("Operation 1 of 2\nCreate Qorvane Lockzone"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("Operation 2 of 2\nCreate Full Backup Archive"), std::string::npos)
        << summary;
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "planning wrote to the disk";
    Picture(w, "backup_zone_summary");
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(told,
              std::vector<std::string>{"Backup archive creation has been completed successfully."});
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kStart);
    EXPECT_EQ(e[0].size, kSectors);
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(Extract(e[0], ".ext2")) ==
                before.substr(kStart * 512, kSectors * 512))
        << "the backed-up partition was written";
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_LE(e[1].start * 512 + e[1].size * 512, kDiskBytes);
    const std::string zone = Extract(e[1], ".zone");
    {
        const Platform::RunResult r = Tool({"fsck.vfat", "-n", zone});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Free cluster summary"), std::string::npos) << r.out;
        std::string label = Tool({"fatlabel", zone}).out;
        while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
        EXPECT_EQ(label, "QORVANE LZ");
    }
    // The archive is the zone's first image archive.
    const Platform::RunResult listing = Tool({"mdir", "-b", "-i", zone, "::"});
    EXPECT_NE(listing.out.find("AAA.TSB"), std::string::npos) << listing.out << listing.err;
    const std::string archive = dir_.File("AAA.TSB");
    const Platform::RunResult copied = Tool({"mcopy", "-n", "-i", zone, "::AAA.TSB", archive});
    ASSERT_EQ(copied.status, 0) << copied.err;
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", archive});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// Cancel while the subwizard's page is shown: the wizard closes, nothing
// planned is left for a later commit and the disk is byte-identical.
TEST_F(CreateImageZonePageIntegration, CancelInsideTheZonePagesWritesNothing) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    ChoosePartition(w);
    Next(w);
    ChooseZone(w);
    EXPECT_EQ(NextAnswering(w, "Yes"), std::vector<std::string>{kQuestion});
    ASSERT_EQ(ZonePage(w), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQWizardDaSelectPage*>(w->getActiveWizard()->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kStart);
    Next(w);
    ASSERT_EQ(ZonePage(w), ManagePage::kSize);
    // Back out of the subwizard to the location page, in again, then
    // Cancel.
    Back(w);
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    EXPECT_FALSE(w->embeddedActive());
    EXPECT_EQ(NextAnswering(w, "Yes"), std::vector<std::string>{kQuestion});
    ASSERT_EQ(ZonePage(w), ManagePage::kCreate);
    Press(w->getCancelButton());
    for (int i = 0; i < 200 && w->shown(); ++i) app_->runOneEvent();
    settle();
    EXPECT_FALSE(w->shown()) << "Cancel closed the wizard";
    EXPECT_EQ(w->lastResult(), 0) << "a run started";
    delete w;
    EXPECT_FALSE(JournalHoldsOperations()) << "a plan was left in the journal";
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "the disk was written";
}

// A task that runs later only warns that the zone must exist by then, and
// goes on without the subwizard.
TEST_F(CreateImageZonePageIntegration, ALaterTaskIsWarnedAndGoesOn) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome |
                                   FXQBackupFlags::LaterTask);
    ChoosePartition(w);
    Next(w);
    ChooseZone(w);
    EXPECT_EQ(NextAnswering(w, "OK", "backup_zone_later_task"),
              std::vector<std::string>{
                  "Qorvane Lockzone is not available.\n\nDo not forget to create Qorvane "
                  "Lockzone before executing the task you are creating now."});
    EXPECT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    EXPECT_EQ(w->embeddedZoneWizard(), nullptr);
    delete w;
}

}  // namespace
