// The activation wizard over a disk without a Lockzone, as the shell opens
// it (options 0): the zone is made on the way. The emulated disk, made by
// sfdisk, mkfs and mtools, holds a FAT32 partition with files and behind it
// an ext3 partition with files up to the end of the layout; the recovery
// kit is on a disc (an ISO image in the CD-ROM drive of a platform root).
// After Proceed the disk is judged by the tools: sfdisk -d shows the 0xBC
// partition at the end behind the shrunk ext3 one, e2fsck -fn and
// debugfs rdump with diff -r find the ext3 files unchanged, the FAT32
// partition is byte for byte as it was, fsck.vfat -n and fatlabel judge the
// zone, mcopy reads the kit back from it, and the zone's boot sector and
// sector 0's record point at the zone's loader. Going back and cancelling
// leaves the disk byte-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_wizard_button.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "processor/platform.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/wizards/hidden_zone/fxq_activate_f11_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/hidden_zone/tests/kit_disc.h"
#include "products/imager/wizards/hidden_zone/tests/zone_disk_tools.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "recovery/bootcode/zone_boot.h"
#include "recovery/wakemend/recovery_kit.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"

namespace {

using ArchiveWizardKit::Narrow;

constexpr uint64_t kDiskBytes = 160ull << 20;
// Both partitions on cylinders of the layer's geometry (16 heads, 63
// sectors); the ext3 one ends at the last whole cylinder, the end of what
// the layer lays out, so the zone's room must come from it.
constexpr uint64_t kFatStart = 63, kExtStart = 80 * 1008, kLayoutEnd = 327600;
constexpr uint64_t kFatSectors = kExtStart - kFatStart, kExtSectors = kLayoutEnd - kExtStart;
constexpr char kTools[] =
    "needs sfdisk, mkfs.ext3, mkfs.vfat, mcopy, e2fsck, debugfs, fsck.vfat, fatlabel, diff";

using ZoneDiskTools::Bytes;
using ZoneDiskTools::Entries;
using ZoneDiskTools::Entry;
using ZoneDiskTools::Tool;

class ActivateF11WizardCreateIntegration : public ArchiveWizardKit::Stage<FXQActivateF11Wizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        // The disc is the only place of the kit: the disk has no zone yet.
        discUnavailable_ = ZoneKitDisc::KitDisc::Unavailable();
        if (discUnavailable_.empty()) {
            disc_ = std::make_unique<ZoneKitDisc::KitDisc>(discDir_);
            if (!disc_->Ok()) discUnavailable_ = "xorriso made no kit disc";
        }
    }
    void beforeCreate() override {
        image_ = dir_.File("disk.img");
        haveDisk_ = MakeDisk();
        da_use_emulated_images({image_});
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQActivateF11Wizard>::TearDown();
        disc_.reset();
        Recovery::SetActivationDriveList(nullptr);
        DaProcessor::SetFsRegistry(nullptr);
        if (previous_) DaProcessor::SetPartitionProcessor(previous_);
        ArchiveTest::InstallProcessors(saved_);
    }
    // Why the case cannot run here; empty when it can.
    std::string Missing() const {
        if (!haveDisk_) return kTools;
        if (!discUnavailable_.empty()) return "the kit disc: " + discUnavailable_;
        return {};
    }
    bool MakeDisk() {
        for (const char* t : {"sfdisk", "mkfs.ext3", "mkfs.vfat", "mcopy", "e2fsck", "debugfs",
                              "fsck.vfat", "fatlabel", "diff"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kFatStart) +
                                  ", size=" + std::to_string(kFatSectors) +
                                  ", type=c\nstart=" + std::to_string(kExtStart) +
                                  ", size=" + std::to_string(kExtSectors) + ", type=83\n";
        if (!TestSupport::SfdiskForGeometry(image_, table, 16, 63)) return false;
        tree_ = dir_.File("tree");
        std::filesystem::create_directories(tree_ + "/docs");
        std::ofstream(tree_ + "/note.txt") << "kept while the partition gives room\n";
        std::ofstream(tree_ + "/docs/letter.txt") << std::string(300000, 'w');
        const std::string photo = dir_.File("photo.txt");
        std::ofstream(photo) << "on the FAT32 partition in front\n";
        return Tool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "DATA", "--offset",
                     std::to_string(kFatStart), image_, std::to_string(kFatSectors / 2)})
                       .status == 0 &&
               Tool({"mcopy", "-i", image_ + "@@" + std::to_string(kFatStart * 512), photo,
                     "::photo.txt"})
                       .status == 0 &&
               Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-d", tree_, "-E",
                     "offset=" + std::to_string(kExtStart * 512), image_,
                     std::to_string(kExtSectors / 2)})
                       .status == 0;
    }
    std::string Extract(const Entry& e, const char* suffix) {
        return ZoneDiskTools::Extract(image_, e, suffix);
    }
    // Picks the partition that starts at `start` by a click on its row
    // (none when it is picked already: the click would take it back).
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
        if (page->getBrowser()->isInSet(page->markSet(), row->getItem())) return;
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
    void Type(FXWindow* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        Press(field);
        typeText(text);
        settle();
    }
    // Next where no box may come: a box that does is answered and reported.
    void Step(FXQActivateF11Wizard* w) {
        const std::vector<std::string> boxes = WithBoxes({}, [&] { Next(w); });
        for (const std::string& b : boxes) ADD_FAILURE() << "a box came: " << b;
    }
    // From the welcome page over the zone-creation pages (the ext3
    // partition giving room, the proposed size, a password) to the summary.
    void WalkToSummary(FXQActivateF11Wizard* w, bool pictures) {
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
        Step(w);
        // One disk: its partitions at once.
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
        EXPECT_EQ(w->state().activation_state, 0);
        EXPECT_EQ(w->state().mode, ManageMode::kCreate);
        auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
        ASSERT_NE(select, nullptr);
        // No free region: nothing can give room until a partition is picked
        // (on a second walk the pick is still there).
        EXPECT_EQ(w->getNextButton()->isEnabled(),
                  !select->getBrowser()->isSetEmpty(select->markSet()));
        PickPartition(select, kExtStart);
        EXPECT_TRUE(w->getNextButton()->isEnabled());
        if (pictures) Picture(w, "activate_create_partitions");
        Step(w);
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
        ASSERT_TRUE(w->operation());
        if (pictures) Picture(w, "activate_create_size");
        Step(w);
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
        auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
        ASSERT_NE(pass, nullptr);
        if (pass->useRadio()) Press(pass->useRadio());
        Type(pass->passwordField(), "Wake5up");
        Type(pass->confirmationField(), "Wake5up");
        if (pictures) Picture(w, "activate_create_password");
        Step(w);
        // The activation choice is not asked: the wizard was opened to
        // activate.
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    }

    std::string image_;
    std::string tree_;
    bool haveDisk_ = false;
    std::string discUnavailable_;
    TestSupport::TempDir discDir_;
    std::unique_ptr<ZoneKitDisc::KitDisc> disc_;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

TEST_F(ActivateF11WizardCreateIntegration, MakesTheZoneOnTheWayAndActivatesTheRecoveryInIt) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_NO_FATAL_FAILURE(WalkToSummary(w, true));
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "planning wrote to the disk";
    Picture(w, "activate_create_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"activate_create_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    // The new zone's settings hold the password typed.
    EXPECT_TRUE(HiddenZoneIsProtected());
    EXPECT_TRUE(HiddenZoneAcceptsPassword(Processor::String(u"Wake5up")));
    EXPECT_FALSE(HiddenZoneAcceptsPassword(Processor::String(u"")));
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kFatStart);
    EXPECT_EQ(e[0].size, kFatSectors);
    EXPECT_EQ(e[0].type, 0x0Cu);
    EXPECT_EQ(e[1].start, kExtStart);
    EXPECT_LT(e[1].size, kExtSectors) << "the ext3 partition gave the room";
    EXPECT_EQ(e[2].type, 0xBCu);
    EXPECT_LE(e[1].start + e[1].size, e[2].start) << "the zone lies behind the ext3 partition";
    EXPECT_EQ(e[2].start + e[2].size, kLayoutEnd) << "the zone ends where the layout does";

    // The FAT32 partition in front is untouched.
    EXPECT_TRUE(Bytes(image_, kFatStart, kFatSectors) ==
                before.substr(kFatStart * 512, kFatSectors * 512))
        << "the FAT32 partition was written";
    {
        const Platform::RunResult r = Tool({"fsck.vfat", "-n", Extract(e[0], ".data")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // The shrunk ext3 partition checks clean and keeps its files.
    {
        const std::string part = Extract(e[1], ".ext");
        const Platform::RunResult check = Tool({"e2fsck", "-fn", part});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const std::string out = dir_.File("rdump");
        std::filesystem::create_directories(out);
        Tool({"debugfs", "-R", "rdump /docs " + out, part});
        EXPECT_EQ(Tool({"debugfs", "-R", "cat /note.txt", part}).out,
                  ArchiveWizardKit::ReadAll(tree_ + "/note.txt"));
        const Platform::RunResult diff = Tool({"diff", "-r", tree_ + "/docs", out + "/docs"});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
    // The zone: a clean FAT labelled as the zone, holding the kit from the
    // disc, its boot sector loading the kit's loader.
    const std::string zone = Extract(e[2], ".zone");
    {
        const Platform::RunResult r = Tool({"fsck.vfat", "-n", zone});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The boot code went into the boot sector's copy too: neither
        // checker sees the two differ.
        EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
        const Platform::RunResult label = Tool({"fatlabel", zone});
        EXPECT_EQ(label.out, "QORVANE LZ\n") << label.err;
        EXPECT_EQ(label.err, "");
    }
    EXPECT_TRUE(Bytes(image_, e[2].start + 6, 1) == Bytes(image_, e[2].start, 1))
        << "the zone's boot sector copy (sector 6) differs from sector 0";
    for (const Recovery::KitFile& k : Recovery::kKitFiles) {
        const std::string name = Processor::String(k.target).ToUtf8();
        SCOPED_TRACE(name);
        const std::string out = dir_.File("kit-" + name);
        const Platform::RunResult r = Tool({"mcopy", "-o", "-n", "-i", zone,
                                            k.in_menu_folder ? "::f11/" + name : "::" + name, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ArchiveWizardKit::ReadAll(out), ZoneKitDisc::KitDisc::Content(k));
    }
    const std::string boot = Bytes(image_, e[2].start, 1);
    EXPECT_EQ(boot.substr(Recovery::kLoaderNameOffset, 11), Recovery::kZoneLoaderName)
        << "the zone's boot sector does not load the kit";
    EXPECT_EQ(boot.substr(510, 2), std::string("\x55\xAA", 2));
    // Sector 0 carries the record pointing at the zone on BIOS disk 0x80.
    const std::string mbr = Bytes(image_, 0, 1);
    const auto byte = [&](size_t at) { return uint32_t(uint8_t(mbr[at])); };
    EXPECT_EQ(byte(426) | byte(427) << 8 | byte(428) << 16 | byte(429) << 24, uint32_t(e[2].start));
    EXPECT_EQ(byte(434), 0x80u);
    EXPECT_EQ(byte(435), uint32_t('A'));
}

// Back from every page to the welcome page, then Cancel: the plan was taken
// back page by page and the disk is byte-identical; the same from the
// summary by Cancel alone.
TEST_F(ActivateF11WizardCreateIntegration, BackAndCancelLeaveTheDiskAsItWas) {
    if (const std::string why = Missing(); !why.empty()) GTEST_SKIP() << why;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_NO_FATAL_FAILURE(WalkToSummary(w, false));
    for (int32_t page :
         {ManagePage::kNewPassword, ManagePage::kSize, ManagePage::kCreate, ManagePage::kWelcome}) {
        Back(w);
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    EXPECT_FALSE(w->operation()) << "the create operation outlived its page";
    // Forward again: one plan, not two.
    ASSERT_NO_FATAL_FAILURE(WalkToSummary(w, false));
    Press(w->getCancelButton());
    for (int i = 0; i < 200 && w->shown(); ++i) app_->runOneEvent();
    settle();
    EXPECT_FALSE(w->shown()) << "Cancel closed the wizard";
    EXPECT_EQ(w->lastResult(), 0) << "a run started";
    delete w;
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "the disk was written";
    EXPECT_FALSE(FindHiddenZone());
}

}  // namespace
