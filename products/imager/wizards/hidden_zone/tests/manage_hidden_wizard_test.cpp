// The management wizard end to end on the stand-in screen: opened as the
// shell opens it, driven by clicks and typed keys over an emulated disk
// that sfdisk and mkfs made, and judged after Proceed by what the commit
// left on the image (sfdisk -d, fsck.vfat -n, fatlabel, e2fsck -fn): a
// new zone made, and an existing protected zone removed, grown and shrunk
// against the ext3 partition in front of it (its files read back by
// debugfs and compared by diff -r).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_size_spinner.h"
#include "fox_supp/fxq_wizard_button.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "processor/resources/resources.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"
#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_slider.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/hidden_zone/tests/journal_changes.h"
#include "products/imager/wizards/hidden_zone/tests/kit_disc.h"
#include "products/imager/wizards/hidden_zone/tests/zone_disk_tools.h"
#include "products/imager/wizards/hidden_zone/tests/zone_info_file.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "recovery/activation/activate_operation.h"
#include "recovery/bootcode/zone_boot.h"
#include "storage/disk_hooks.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_text_field.h"

namespace {

using ArchiveWizardKit::Narrow;

constexpr uint64_t kDiskBytes = 160ull << 20;
// The donor (ext3 with files) and the OEM zone behind a gap.
constexpr uint64_t kExtStart = 63, kExtSectors = 204624;
constexpr uint64_t kSvcStart = 286720, kSvcSectors = 40960;
constexpr char kTools[] =
    "needs sfdisk, mkfs.ext3, mkfs.vfat, e2fsck, debugfs, fsck.vfat, fatlabel, diff";
// The ext3 partition from the first sector the layer plans with (a
// partition's move to the front of its free area would show as a changed
// start) and the Lockzone behind it, on a cylinder of the layer's geometry
// (16 heads, 63 sectors), up to the last whole cylinder, the end of what the
// layer lays out.
constexpr uint64_t kLayoutEnd = 327600;
constexpr uint64_t kZoneStart = 162 * 1008;
constexpr uint64_t kZoneExtStart = 63, kZoneExtSectors = kZoneStart - kZoneExtStart;
constexpr uint64_t kZoneSectors = kLayoutEnd - kZoneStart;

using ZoneDiskTools::Bytes;
using ZoneDiskTools::Entries;
using ZoneDiskTools::Entry;
using ZoneDiskTools::Tool;

class ManageHiddenWizardIntegration : public ArchiveWizardKit::Stage<FXQManageHiddenWizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void beforeCreate() override {
        image_ = dir_.File("disk.img");
        haveDisk_ = zoneDisk_ ? MakeZoneDisk() : MakeDisk();
        if (!firstDisk_.empty()) {
            haveDisk_ = haveDisk_ && MakeFirstDisk();
            da_use_emulated_images({firstDisk_, image_});
            return;
        }
        da_use_emulated_images({image_});
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQManageHiddenWizard>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        if (previous_) DaProcessor::SetPartitionProcessor(previous_);
        ArchiveTest::InstallProcessors(saved_);
    }
    bool MakeDisk() {
        for (const char* t : {"sfdisk", "mkfs.ext3", "mkfs.vfat", "e2fsck", "debugfs", "fsck.vfat",
                              "fatlabel", "diff"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kExtStart) +
                                  ", size=" + std::to_string(kExtSectors) +
                                  ", type=83\nstart=" + std::to_string(kSvcStart) +
                                  ", size=" + std::to_string(kSvcSectors) + ", type=6\n";
        if (!TestSupport::SfdiskForGeometry(image_, table, 16, 63)) return false;
        tree_ = dir_.File("tree");
        std::filesystem::create_directories(tree_ + "/docs");
        std::ofstream(tree_ + "/note.txt") << "kept while the partition shrinks\n";
        std::ofstream(tree_ + "/docs/letter.txt") << std::string(300000, 'q');
        return Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-d", tree_, "-E",
                     "offset=" + std::to_string(kExtStart * 512), image_,
                     std::to_string(kExtSectors / 2)})
                       .status == 0 &&
               Tool({"mkfs.vfat", "-F", "16", "-n", "QORVANE SVC", "--offset",
                     std::to_string(kSvcStart), image_, std::to_string(kSvcSectors / 2)})
                       .status == 0;
    }
    // A disk in front of the zone's disk: one ext3 partition with files and
    // free room behind it, which a zone could take.
    bool MakeFirstDisk() {
        TestSupport::MakeImageFile(firstDisk_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kExtStart) +
                                  ", size=" + std::to_string(kExtSectors) + ", type=83\n";
        if (!TestSupport::SfdiskForGeometry(firstDisk_, table, 16, 63)) return false;
        const std::string tree = dir_.File("first");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/stays.txt") << "on the disk that was not chosen\n";
        return Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-d", tree, "-E",
                     "offset=" + std::to_string(kExtStart * 512), firstDisk_,
                     std::to_string(kExtSectors / 2)})
                   .status == 0;
    }
    // The ext3 partition with files and behind it, up to the disk's end, a
    // Lockzone whose settings ask for kZonePassword.
    bool MakeZoneDisk() {
        for (const char* t : {"sfdisk", "mkfs.ext3", "mkfs.vfat", "mcopy", "e2fsck", "debugfs",
                              "fsck.vfat", "fatlabel", "diff"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kZoneExtStart) +
                                  ", size=" + std::to_string(kZoneExtSectors) +
                                  ", type=83\nstart=" + std::to_string(kZoneStart) +
                                  ", size=" + std::to_string(kZoneSectors) + ", type=bc\n";
        if (!TestSupport::SfdiskForGeometry(image_, table, 16, 63)) return false;
        tree_ = dir_.File("tree");
        std::filesystem::create_directories(tree_ + "/docs");
        std::ofstream(tree_ + "/note.txt") << "kept while the zone comes and goes\n";
        std::ofstream(tree_ + "/docs/letter.txt") << std::string(300000, 'z');
        const std::string info = dir_.File("info");
        std::ofstream(info, std::ios::binary | std::ios::trunc)
            << ZoneInfoFile::Bytes({u"Secret", u"Which floor?", u"Thirteen"});
        Platform::RunOptions o;
        o.redirect_program = false;
        o.env = {"MTOOLS_SKIP_CHECK=1"};
        return Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-d", tree_, "-E",
                     "offset=" + std::to_string(kZoneExtStart * 512), image_,
                     std::to_string(kZoneExtSectors / 2)})
                       .status == 0 &&
               Tool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "--offset",
                     std::to_string(kZoneStart), image_, std::to_string(kZoneSectors / 2)})
                       .status == 0 &&
               Platform::Run(
                   {"mcopy", "-o", "-i", image_ + "@@" + std::to_string(kZoneStart * 512), info,
                    "::/" + Processor::String(DaProcessor::kPlaceInfoFileName).ToUtf8()},
                   o)
                       .status == 0;
    }
    // e2fsck -fn is clean on the ext3 partition and its files are the
    // originals (debugfs rdump, diff -r).
    void ExpectExtIntact(const Entry& e) {
        const std::string part = Extract(e, ".ext");
        const Platform::RunResult check = Tool({"e2fsck", "-fn", part});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const std::string out = dir_.File("rdump");
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        Tool({"debugfs", "-R", "rdump /docs " + out, part});
        EXPECT_EQ(Tool({"debugfs", "-R", "cat /note.txt", part}).out,
                  ArchiveWizardKit::ReadAll(tree_ + "/note.txt"));
        const Platform::RunResult diff = Tool({"diff", "-r", tree_ + "/docs", out + "/docs"});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
    // fsck.vfat -n is clean on the zone and its label is the zone's.
    void ExpectZoneIntact(const Entry& e) {
        const std::string part = Extract(e, ".fat");
        const Platform::RunResult r = Tool({"fsck.vfat", "-n", part});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string got = Tool({"fatlabel", part}).out;
        while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
        EXPECT_EQ(got, "QORVANE LZ");
    }
    // From the welcome page through the zone's password page (the password
    // typed) to the action page.
    void OpenZone(FXQManageHiddenWizard* w, const char* picture = nullptr) {
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kZonePassword);
        auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
        ASSERT_NE(pass, nullptr);
        Type(pass->passwordField(), "Secret");
        if (picture) Picture(w, picture);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kAction);
    }
    std::string Extract(const Entry& e, const char* suffix) {
        return ZoneDiskTools::Extract(image_, e, suffix);
    }
    // Clicks the check box row of the partition that starts at `start`.
    static FXQIconItem* RowOf(FXQWizardDaSelectPage* page, uint64_t start) {
        FXQDaPartitionList* list = page->getList();
        if (!list) return nullptr;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(i->getItem()))
                    if (auto part = Processor::QueryFrom<DaProcessor::Partition>(o))
                        if (part->FirstSector() == start) return i;
        return nullptr;
    }
    // Whether the partition that starts at `start` is picked on the page.
    static bool Picked(FXQWizardDaSelectPage* page, uint64_t start) {
        FXQIconItem* row = RowOf(page, start);
        return row && page->getBrowser()->isInSet(page->markSet(), row->getItem());
    }
    void PickPartition(FXQWizardDaSelectPage* page, uint64_t start) {
        FXQDaPartitionList* list = page->getList();
        ASSERT_NE(list, nullptr);
        list->setViewMode(FXQIconList::Details, true);
        settle();
        FXQIconItem* row = RowOf(page, start);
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
    static std::string Plain(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), '&'), s.end());
        return s;
    }
    // The radio button of the current page with the caption.
    static FXRadioButton* FindRadio(FXWindow* w, const std::string& caption) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* r = dynamic_cast<FXRadioButton*>(c);
                r && c->shown() && Plain(Narrow(r->getText())) == caption)
                return r;
            if (FXRadioButton* r = FindRadio(c, caption)) return r;
        }
        return nullptr;
    }
    static FXQSizeSpinner* FindSizeField(FXWindow* w) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* s = dynamic_cast<FXQSizeSpinner*>(c); s && c->shown()) return s;
            if (FXQSizeSpinner* s = FindSizeField(c)) return s;
        }
        return nullptr;
    }
    // Replaces the field's text by `text` and ends it with Return.
    void TypeSize(FXQSizeSpinner* field, const std::string& text) {
        Press(field->getTextField());
        key(0xFF57);
        for (int i = 0; i < 40; ++i) key(0xFF08);
        typeText(text);
        key(0xFF0D);
        settle();
    }
    static FXSlider* FindSlider(FXWindow* w) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* s = dynamic_cast<FXSlider*>(c); s && c->shown()) return s;
            if (FXSlider* s = FindSlider(c)) return s;
        }
        return nullptr;
    }
    void Type(FXWindow* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        Press(field);
        typeText(text);
        settle();
    }

    std::string image_;
    std::string tree_;
    // The image of a first disk in front of image_; none when empty.
    std::string firstDisk_;
    bool zoneDisk_ = false;
    bool haveDisk_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

TEST_F(ManageHiddenWizardIntegration, CreatesTheLockzoneBehindTheShrunkDonor) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Picture(w, "manage_wizard_welcome");
    Next(w);
    // The OEM zone is there: the choice between creating and removing it.
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    EXPECT_EQ(w->state().mode, ManageMode::kCreate);
    Picture(w, "manage_wizard_choose_create");
    Next(w);
    // One disk: its partitions at once.
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kExtStart);
    Picture(w, "manage_wizard_partitions");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    ASSERT_TRUE(w->operation());
    const uint64_t lo = w->operation()->GetMinimumBytes(), hi = w->operation()->GetMaximumBytes();
    EXPECT_EQ(w->size(), lo + (hi - lo) / 2);
    // More than the free gap holds: the donor gives the rest.
    EXPECT_GT(hi, (kSvcStart - kExtStart - kExtSectors) * 512);
    Picture(w, "manage_wizard_size");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->useRadio()) Press(pass->useRadio());
    Type(pass->passwordField(), "Lock3d");
    Type(pass->confirmationField(), "Lock3d");
    Picture(w, "manage_wizard_password");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    // Only the zone: the boot record stays as it is.
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Picture(w, "manage_wizard_activate");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    // Back from the summary and forward again: one plan, still unwritten.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Picture(w, "manage_wizard_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"manage_wizard_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    // The zone's settings hold the password typed.
    EXPECT_TRUE(HiddenZoneIsProtected());
    EXPECT_TRUE(HiddenZoneAcceptsPassword(Processor::String(u"Lock3d")));
    EXPECT_FALSE(HiddenZoneAcceptsPassword(Processor::String(u"lock3d")));
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kExtStart);
    EXPECT_LT(e[0].size, kExtSectors) << "the donor gave room";
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_LE(e[0].start + e[0].size, e[1].start);
    EXPECT_LE(e[1].start + e[1].size, e[2].start);
    EXPECT_EQ(e[2].type, 0x06u) << "the OEM zone stays last";
    {
        const std::string part = Extract(e[0], ".ext");
        const Platform::RunResult r = Tool({"e2fsck", "-fn", part});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    for (const auto& [entry, label] : {std::pair{e[1], "QORVANE LZ"}, {e[2], "QORVANE SVC"}}) {
        const std::string part = Extract(entry, ".fat");
        const Platform::RunResult r = Tool({"fsck.vfat", "-n", part});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string got = Tool({"fatlabel", part}).out;
        while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
        EXPECT_EQ(got, label);
    }
}

// The free gap in front of the OEM zone is room enough: with no partition
// picked the partition page goes on, and the zone is made in the gap alone,
// every partition left as it was.
TEST_F(ManageHiddenWizardIntegration, TheFreeRegionAloneMakesTheZone) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    EXPECT_FALSE(Picked(select, kExtStart));
    EXPECT_TRUE(w->getNextButton()->isEnabled()) << "the gap alone could take the zone";
    // Picked and taken back: still open.
    PickPartition(select, kExtStart);
    ASSERT_TRUE(Picked(select, kExtStart));
    PickPartition(select, kExtStart);
    ASSERT_FALSE(Picked(select, kExtStart));
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    ASSERT_TRUE(w->operation());
    const uint64_t gap = (kSvcStart - kExtStart - kExtSectors) * 512;
    EXPECT_GT(w->operation()->GetMaximumBytes(), 0u);
    EXPECT_LE(w->operation()->GetMaximumBytes(), gap) << "more than the gap without a donor";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->noUseRadio()) Press(pass->noUseRadio());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kExtStart);
    EXPECT_EQ(e[0].size, kExtSectors) << "the ext3 partition was not picked";
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_).substr(kExtStart * 512, kExtSectors * 512) ==
                before.substr(kExtStart * 512, kExtSectors * 512))
        << "the ext3 partition was written";
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_GE(e[1].start, kExtStart + kExtSectors);
    EXPECT_LE(e[1].start + e[1].size, kSvcStart) << "the zone lies in the gap";
    EXPECT_EQ(e[2].start, kSvcStart);
    EXPECT_EQ(e[2].size, kSvcSectors);
    ExpectZoneIntact(e[1]);
}

// The pictures of the program's resource archive (drawn by picgen into the
// build's resource folder): the side picture and the link picture under it
// on the welcome page, the banner's picture on the pages after it.
TEST_F(ManageHiddenWizardIntegration, TheWizardShowsItsBannerSideAndLinkPictures) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    Processor::detail::SetResourceFolderForTests(FONT_RESOURCES_DIR);
    struct Reset {
        ~Reset() { Processor::detail::SetResourceFolderForTests(""); }
    } reset;
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    // Every picture of a label in the window, by its size.
    auto pictures = [&] {
        std::vector<std::pair<int32_t, int32_t>> out;
        std::function<void(FXWindow*)> walk = [&](FXWindow* at) {
            for (FXWindow* c = at->getFirst(); c; c = c->getNext()) {
                if (auto* l = dynamic_cast<FXLabel*>(c); l && l->getIcon() && c->shown())
                    out.emplace_back(l->getIcon()->getWidth(), l->getIcon()->getHeight());
                walk(c);
            }
        };
        walk(w);
        return out;
    };
    auto has = [](const std::vector<std::pair<int32_t, int32_t>>& all, int32_t wd, int32_t ht) {
        return std::find(all.begin(), all.end(), std::make_pair(wd, ht)) != all.end();
    };
    const auto welcome = pictures();
    EXPECT_TRUE(has(welcome, 120, 300)) << "no side picture \"image_manage.png\"";
    EXPECT_TRUE(has(welcome, 120, 32)) << "no link picture \"banner_url.png\"";
    Picture(w, "manage_wizard_welcome_pictures");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    EXPECT_TRUE(has(pictures(), 48, 48)) << "no banner picture \"banner_manage.png\"";
    Picture(w, "manage_wizard_banner_picture");
    delete w;
}

// A deletion another dialog left planned in the journal is not the
// wizard's: the wizard starts from the disks as they are, and its commit
// makes the zone and leaves the ext3 partition whole.
TEST_F(ManageHiddenWizardIntegration, APlanLeftInTheJournalIsNotCommittedWithTheZone) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    // The ext3 partition's deletion, planned and never taken back.
    da_set_param(DaParam::kDiskNum, 1);
    da_set_param(DaParam::kHolder, 0);
    bool planned = false;
    for (int guard = 0; guard < 16 && !planned; ++guard) {
        da_set_param(DaParam::kNextDisk, 0);
        if (!da_get_param(DaParam::kHolder)) break;
        if (da_get_param(DaParam::kIsPartition) && da_get_param(DaParam::kBegin) == kExtStart) {
            da_set_param(DaParam::kDelete, 0);
            planned = true;
        }
    }
    ASSERT_TRUE(planned) << "the ext3 partition was not found to plan its deletion";
    FXQManageHiddenWizard* w = Open(0x200);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    EXPECT_FALSE(Picked(select, kExtStart));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->noUseRadio()) Press(pass->noUseRadio());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kExtStart) << "the ext3 partition was deleted";
    EXPECT_EQ(e[0].size, kExtSectors);
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_).substr(kExtStart * 512, kExtSectors * 512) ==
                before.substr(kExtStart * 512, kExtSectors * 512))
        << "the ext3 partition was written";
    EXPECT_EQ(e[1].type, 0xBCu);
    ExpectZoneIntact(e[1]);
}

// A partition the commit cannot lock now is left for the restart: while the
// wizard's callback hears the layer, the lock question of the disk model is
// answered "after the restart" (4) with no box.
TEST_F(ManageHiddenWizardIntegration, ALockRefusalIsLeftForTheRestartWithoutAQuestion) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    FXQManageHiddenWizard* w = Open(0x200);
    Processor::AutoRef<DaProcessor::Commit> callback = w->getCallback();
    ASSERT_TRUE(callback) << "the wizard has no callback of its own";
    std::function<int32_t()> ask = [] {
        return DiskHooks::CallVolumeLockQuestion(1, 0x20, Processor::String(u"C:"));
    };
    auto onWorker = [&] {
        return daApp_->executeAsync(
            [](void* p) -> int32_t { return (*static_cast<std::function<int32_t()>*>(p))(); },
            &ask);
    };
    callback->Activate();
    int32_t answer = 0;
    const std::vector<std::string> boxes = WithBoxes({}, [&] { answer = onWorker(); });
    callback->Deactivate();
    EXPECT_EQ(answer, 4);
    EXPECT_TRUE(boxes.empty()) << "the person was asked: " << boxes.front();
    EXPECT_FALSE(callback->IsActive()) << "the callback stayed installed";
    delete w;
}

// The size field beside the slider: a typed size moves the slider and the
// planned size, held to what the probe allowed; a text that reads as no
// size keeps the size; the slider's moves show in the field. The new zone
// gets the size typed last.
TEST_F(ManageHiddenWizardIntegration, TheTypedSizeMovesTheSliderAndMakesTheZone) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    FXQManageHiddenWizard* w = Open(0x200);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kExtStart);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    ASSERT_TRUE(w->operation());
    const uint64_t lo = w->operation()->GetMinimumBytes(), hi = w->operation()->GetMaximumBytes();
    ASSERT_LT(lo + (4u << 20), hi) << "room for a typed size between the bounds";
    FXQSizeSpinner* field = FindSizeField(w);
    ASSERT_NE(field, nullptr);
    FXSlider* slider = FindSlider(w);
    ASSERT_NE(slider, nullptr);
    const uint64_t unit = QLZSliderUnit(hi);
    // A whole number of MiB inside the bounds, in the field's own words.
    const uint64_t mib = (lo + (hi - lo) / 4) >> 20;
    const uint64_t typed = mib << 20;
    const std::string typedText = std::to_string(mib) + " MB";
    struct Case {
        std::string text;
        uint64_t size;
    } cases[] = {
        {typedText, typed}, {"1 KB", lo},  // below the minimum
        {"900 GB", hi},                    // above the maximum
        {typedText, typed},                // back inside
        {"a lot", typed},                  // no size: kept
        {"", typed},                       // nothing: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.text + "\"");
        TypeSize(field, c.text);
        EXPECT_EQ(w->size(), c.size);
        EXPECT_EQ(uint64_t(field->getValue()), c.size) << "the field shows the size";
        EXPECT_EQ(uint64_t(slider->getValue()), c.size / unit) << "the slider follows";
    }
    Picture(w, "manage_wizard_size_typed");
    // The slider's keys show in the field.
    Press(slider);
    key(0xFF53);
    settle();
    EXPECT_GT(w->size(), typed);
    EXPECT_EQ(uint64_t(field->getValue()), w->size());
    TypeSize(field, typedText);
    ASSERT_EQ(w->size(), typed);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->noUseRadio()) Press(pass->noUseRadio());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_NEAR(double(e[1].size * 512), double(typed), double(1 << 20))
        << "the zone has the size typed";
    const std::string part = Extract(e[1], ".fat");
    const Platform::RunResult r = Tool({"fsck.vfat", "-n", part});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Choosing the activation on the new zone's last page needs the recovery
// files: without a disc holding them (and no zone yet to hold them) the
// files message comes and the page stays, with nothing written.
TEST_F(ManageHiddenWizardIntegration, ActivatingWithoutTheRecoveryFilesStays) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    Recovery::SetActivationDriveList([]() -> i_dir* { return nullptr; });
    struct Back {
        ~Back() { Recovery::SetActivationDriveList(nullptr); }
    } back;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kExtStart);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Activate Qorvane Wakemend"));
    EXPECT_EQ(NextWithBox(w, "activate_wizard_no_kit"),
              "The files required for activating the Qorvane Lockzone are not available.\n"
              "Please insert the bootable CD or try to run Qorvane Tessarin from Windows.");
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    delete w;
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "the disk was written";
}

// The OEM zone goes and the ext3 partition in front of it grows into the
// region it leaves; going back from the summary takes the plan back.
TEST_F(ManageHiddenWizardIntegration, RemovesTheOemZoneAndTheLastPartitionGrows) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    ASSERT_NE(FindRadio(w, "Remove Qorvane OEM Zone"), nullptr);
    Press(FindRadio(w, "Remove Qorvane OEM Zone"));
    EXPECT_EQ(w->state().mode, ManageMode::kRemoveService);
    Picture(w, "manage_wizard_choose_oem");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "going back wrote to the disk";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Picture(w, "manage_oem_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"manage_oem_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane OEM Zone was successfully deleted");
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 1u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kExtStart);
    // To the end of the region the zone left (the layer lays out whole
    // cylinders of 16 x 63 sectors), not to a begin-like value.
    EXPECT_GT(e[0].start + e[0].size, kDiskBytes / 512 - 1008) << "grown to the region's end";
    EXPECT_LE(e[0].start + e[0].size, kDiskBytes / 512);
    ExpectExtIntact(e[0]);
}

class ManageHiddenWizardDisksIntegration : public ManageHiddenWizardIntegration {
protected:
    ManageHiddenWizardDisksIntegration() { firstDisk_ = dir_.File("first.img"); }
    FXQDaDiskList* DiskList(FXQManageHiddenWizard* w) {
        auto* page = dynamic_cast<FXQCloneDiskPage*>(w->getCurrentPage());
        return page ? page->getDiskList() : nullptr;
    }
    // A click on the list's row of the disk numbered `disk` (from 1), by its
    // place on the screen below the header.
    void ClickDisk(FXQManageHiddenWizard* w, uint32_t disk) {
        FXQDaDiskList* list = DiskList(w);
        ASSERT_NE(list, nullptr);
        settle();
        uint32_t n = 0;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p)) {
            if (++n != disk) continue;
            int32_t x = 0, y = 0;
            list->screenOrigin(x, y);
            x += p.item->getX() + 8;
            y += list->getHeader()->getHeight() + p.item->getY() + p.item->getHeight() / 2;
            queueClick(x, y);
            settle();
            return;
        }
        ADD_FAILURE() << "no row for disk " << disk;
    }
    // The layer's number of the disk picked in the disk browser (0: none).
    static uint32_t PickedDisk(FXQManageHiddenWizard* w) {
        auto* item = const_cast<FXQBrowserItem*>(w->diskBrowser()->getCurrentItem());
        if (!item || !FXQDaBrowser::hasObjectOf(item)) return 0;
        w->diskBrowser()->refreshItem(item);
        const da_value id = da_get_param(DaParam::kCurDisk);
        const da_value disks = da_get_param(DaParam::kDisks);
        for (da_value n = 1; n <= disks; ++n) {
            da_set_param(DaParam::kDiskNum, n);
            if (da_get_param(DaParam::kCurDisk) == id) return uint32_t(n);
        }
        return 0;
    }
};

// Two disks: the disk page comes before the partitions, proposes the first
// disk, and the zone is made on the second one picked there; the first disk
// is not written.
TEST_F(ManageHiddenWizardDisksIntegration, CreatesTheLockzoneOnThePickedDisk) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string first = ArchiveWizardKit::ReadAll(firstDisk_);
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreateOrOem);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kDisk);
    ASSERT_NE(DiskList(w), nullptr);
    EXPECT_EQ(PickedDisk(w), 1u) << "the first appropriate disk is proposed";
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    ClickDisk(w, 2);
    ASSERT_EQ(PickedDisk(w), 2u);
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    Picture(w, "manage_wizard_disks");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    // The partitions listed are the second disk's: its OEM zone among them.
    EXPECT_NE(RowOf(select, kSvcStart), nullptr);
    // Back to the disk page and on again: the operation is made anew over
    // the disk still picked.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kDisk);
    EXPECT_FALSE(w->operation());
    EXPECT_EQ(PickedDisk(w), 2u);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kExtStart);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    delete w;

    EXPECT_TRUE(ArchiveWizardKit::ReadAll(firstDisk_) == first) << "the first disk was written";
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kExtStart);
    EXPECT_LT(e[0].size, kExtSectors) << "the donor gave room";
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_LE(e[0].start + e[0].size, e[1].start);
    EXPECT_LE(e[1].start + e[1].size, e[2].start);
    EXPECT_EQ(e[2].type, 0x06u);
    ExpectExtIntact(e[0]);
    ExpectZoneIntact(e[1]);
}

class ManageHiddenWizardZoneIntegration : public ManageHiddenWizardIntegration {
protected:
    ManageHiddenWizardZoneIntegration() { zoneDisk_ = true; }
};

constexpr char kZoneTools[] =
    "needs sfdisk, mkfs.ext3, mkfs.vfat, mcopy, e2fsck, debugfs, fsck.vfat, fatlabel, diff";

// The zone goes and the ext3 partition in front of it takes its room: only
// after the zone's password, and only when the person proceeds.
TEST_F(ManageHiddenWizardZoneIntegration, RemovesTheZoneAndTheNeighbourTakesItsRoom) {
    if (!haveDisk_) GTEST_SKIP() << kZoneTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kZonePassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    Type(pass->passwordField(), "secret");
    const std::string told = NextWithBox(w, "manage_zone_wrong_password");
    EXPECT_EQ(told, "The password does not match. Type the correct password.");
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kZonePassword) << "a wrong password opened";
    EXPECT_FALSE(w->operation());
    Press(pass->passwordField());
    for (int i = 0; i < 6; ++i) key(0xFF08);
    settle();
    Type(pass->passwordField(), "Secret");
    Picture(w, "manage_zone_password");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kAction);
    ASSERT_NE(FindRadio(w, "Remove Qorvane Lockzone"), nullptr);
    Press(FindRadio(w, "Remove Qorvane Lockzone"));
    EXPECT_EQ(w->state().action, 1);
    Picture(w, "manage_zone_action_remove");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kRedistribute);
    auto* select = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    // The zone's own row cannot be picked.
    PickPartition(select, kZoneStart);
    EXPECT_FALSE(Picked(select, kZoneStart));
    PickPartition(select, kZoneExtStart);
    EXPECT_TRUE(Picked(select, kZoneExtStart));
    Picture(w, "manage_zone_redistribute");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kRedistribute);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "going back wrote to the disk";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Picture(w, "manage_zone_remove_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"manage_zone_remove_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully deleted");
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 1u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].type, 0x83u);
    EXPECT_EQ(e[0].start, kZoneExtStart);
    EXPECT_GT(e[0].size, kZoneExtSectors) << "the neighbour took the room";
    EXPECT_LE(e[0].start + e[0].size, kZoneStart + kZoneSectors);
    ExpectExtIntact(e[0]);
}

// Started without the welcome and the action pages, as "/delete_hidden"
// starts it, the wizard asks for the protected zone's password before the
// page that would resize it; a wrong password keeps that page.
TEST_F(ManageHiddenWizardZoneIntegration, WithoutAWelcomePageThePasswordComesFirst) {
    if (!haveDisk_) GTEST_SKIP() << kZoneTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    auto* w = new FXQManageHiddenSubwizard(root_, nullptr, ManageOption::kNoActions, 0);
    w->create();
    w->show(PLACEMENT_OWNER);
    settle();
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kZonePassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    Type(pass->passwordField(), "Secre");
    const std::vector<std::string> told =
        WithBoxes({"manage_zone_wrong_password"}, [&] { Press(w->getNextButton()); });
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kZonePassword) << "a wrong password opened";
    Type(pass->passwordField(), "t");
    Press(w->getNextButton());
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kResize);
    EXPECT_FALSE(w->operation());
    delete w;
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before);
}

// A new password, question and answer for the opened zone: the zone's
// settings hold them after Proceed and the layout stays as it was.
TEST_F(ManageHiddenWizardZoneIntegration, ChangesThePasswordAndKeepsTheLayout) {
    if (!haveDisk_) GTEST_SKIP() << kZoneTools;
    const std::string table = Tool({"sfdisk", "-d", image_}).out;
    FXQManageHiddenWizard* w = Open(0x200);
    OpenZone(w);
    if (HasFailure()) return;
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kResize);
    ASSERT_NE(FindRadio(w, "Change password"), nullptr);
    Press(FindRadio(w, "Change password"));
    EXPECT_EQ(w->state().mode, ManageMode::kChangePassword);
    Picture(w, "manage_zone_resize_password");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kChangePassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->useRadio()) Press(pass->useRadio());
    Type(pass->passwordField(), "Fresh1");
    Type(pass->confirmationField(), "Fresh1");
    ASSERT_NE(pass->questionBox(), nullptr);
    Type(pass->questionBox(), "Which street?");
    Type(pass->answerField(), "Elm");
    Picture(w, "manage_zone_new_password");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Picture(w, "manage_zone_password_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"manage_zone_password_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Password for Qorvane Lockzone was successfully changed.");
    EXPECT_TRUE(HiddenZoneAcceptsPassword(Processor::String(u"Fresh1")));
    EXPECT_FALSE(HiddenZoneAcceptsPassword(Processor::String(u"Secret")));
    EXPECT_EQ(HiddenZoneQuestion().ToUtf8(), "Which street?");
    EXPECT_TRUE(HiddenZoneAcceptsAnswer(Processor::String(u"Elm")));
    delete w;
    EXPECT_EQ(Tool({"sfdisk", "-d", image_}).out, table);
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u);
    ExpectExtIntact(e[0]);
    ExpectZoneIntact(e[1]);
}

// Back from the size page to the resize choice and on in the other
// direction: the increase planned first is dropped, the batch holds the
// decrease alone, and back from the summary the journal holds no change and
// the disk is as it was.
TEST_F(ManageHiddenWizardZoneIntegration, TheOtherDirectionReplacesThePlannedResize) {
    if (!haveDisk_) GTEST_SKIP() << kZoneTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    OpenZone(w);
    if (HasFailure()) return;
    ASSERT_NE(FindRadio(w, "Manage Qorvane Lockzone"), nullptr);
    Press(FindRadio(w, "Manage Qorvane Lockzone"));
    Next(w);
    struct Way {
        const char* choice;
        int32_t page;
        int32_t mode;
    };
    const Way ways[] = {{"Increase size", ManagePage::kIncrease, ManageMode::kIncrease},
                        {"Decrease size", ManagePage::kDecrease, ManageMode::kDecrease}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.choice);
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kResize);
        ASSERT_NE(FindRadio(w, way.choice), nullptr);
        Press(FindRadio(w, way.choice));
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), way.page);
        auto* select = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(select, nullptr);
        if (!Picked(select, kZoneExtStart)) PickPartition(select, kZoneExtStart);
        ASSERT_TRUE(Picked(select, kZoneExtStart));
        for (const std::string& b : WithBoxes({}, [&] { Next(w); }))
            ADD_FAILURE() << "a box came: " << b;
        ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
        ASSERT_TRUE(w->operation());
        EXPECT_EQ(w->state().mode, way.mode);
        if (way.mode == ManageMode::kIncrease) {
            Back(w);
            ASSERT_EQ(w->getCurrentPageId(), way.page);
            Back(w);
            EXPECT_FALSE(w->operation()) << "the increase stayed planned";
        }
    }
    // Off the zone's own size, then to the summary.
    FXSlider* slider = FindSlider(w);
    ASSERT_NE(slider, nullptr);
    Press(slider);
    for (int i = 0; i < 10; ++i) key(0xFF51);
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    // One operation planned: the summary names the decrease alone.
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("Decrease Qorvane Lockzone"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Increase"), std::string::npos) << summary;
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    // Back from the summary: nothing of the plan stays in the journal.
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    EXPECT_EQ(ZoneJournal::PlannedChanges(), 0u) << "going back from the summary left a plan";
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully decreased");
    delete w;
    // The decrease alone reached the disk: the zone is smaller and the
    // ext3 partition took the room.
    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_LT(e[1].size, kZoneSectors);
    EXPECT_GT(e[0].size, kZoneExtSectors);
    ExpectExtIntact(e[0]);
    ExpectZoneIntact(e[1]);
}

struct ResizeCase {
    int32_t mode;
    const char* choice;
    int32_t page;
    const char* pictures;  // the pictures' middle name
    const char* result;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.pictures;
}

class ManageHiddenWizardResizeIntegration : public ManageHiddenWizardZoneIntegration,
                                            public ::testing::WithParamInterface<ResizeCase> {};

// The zone grows into the ext3 partition or gives it room, by the size
// page's choice, after the zone's password; going back from the summary
// leaves the disk as it was.
TEST_P(ManageHiddenWizardResizeIntegration, ResizesTheZoneAgainstTheNeighbour) {
    if (!haveDisk_) GTEST_SKIP() << kZoneTools;
    const ResizeCase& c = GetParam();
    const std::string name = c.pictures;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    OpenZone(w);
    if (HasFailure()) return;
    ASSERT_NE(FindRadio(w, "Manage Qorvane Lockzone"), nullptr);
    Press(FindRadio(w, "Manage Qorvane Lockzone"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kResize);
    ASSERT_NE(FindRadio(w, c.choice), nullptr);
    Press(FindRadio(w, c.choice));
    EXPECT_EQ(w->state().mode, c.mode);
    Picture(w, ("manage_zone_resize_" + name).c_str());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), c.page);
    auto* select = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    // The zone's own row cannot be picked.
    PickPartition(select, kZoneStart);
    EXPECT_FALSE(Picked(select, kZoneStart));
    PickPartition(select, kZoneExtStart);
    EXPECT_TRUE(Picked(select, kZoneExtStart));
    Picture(w, ("manage_zone_partitions_" + name).c_str());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    ASSERT_TRUE(w->operation());
    const uint64_t lo = w->operation()->GetMinimumBytes(), hi = w->operation()->GetMaximumBytes();
    EXPECT_EQ(w->size(), lo + (hi - lo) / 2);
    if (c.mode == ManageMode::kIncrease)
        EXPECT_GE(lo, kZoneSectors * 512) << "an increase starts at the zone's size";
    else
        EXPECT_LE(hi, kZoneSectors * 512) << "a decrease ends at the zone's size";
    Picture(w, ("manage_zone_size_" + name).c_str());
    // The slider by its keys to the zone's own size: no resize, Next
    // keeps the page; then back into the range.
    FXSlider* slider = FindSlider(w);
    ASSERT_NE(slider, nullptr);
    Press(slider);
    const bool up = c.mode == ManageMode::kIncrease;
    for (int i = 0; i < 60; ++i) key(up ? 0xFF51 : 0xFF53);
    settle();
    EXPECT_EQ(w->size(), up ? lo : hi);
    EXPECT_FALSE(w->getNextButton()->isEnabled()) << "Next offered a resize to the zone's size";
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kSize) << "a resize to the zone's own size";
    Press(slider);
    for (int i = 0; i < 20; ++i) key(up ? 0xFF53 : 0xFF51);
    settle();
    EXPECT_GT(w->size(), lo);
    EXPECT_LT(w->size(), hi);
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "planning wrote to the disk";
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before) << "going back wrote to the disk";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Picture(w, ("manage_zone_summary_" + name).c_str());
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"manage_zone_result_" + name}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.result);
    // The zone keeps its settings.
    EXPECT_TRUE(HiddenZoneIsProtected());
    EXPECT_TRUE(HiddenZoneAcceptsPassword(Processor::String(u"Secret")));
    const uint64_t wanted = w->size();
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 2u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kZoneExtStart);
    EXPECT_EQ(e[1].type, 0xBCu);
    EXPECT_LE(e[0].start + e[0].size, e[1].start);
    EXPECT_LE(e[1].start + e[1].size, kLayoutEnd);
    EXPECT_NEAR(double(e[1].size * 512), double(wanted), double(1 << 20))
        << "the zone has the size chosen";
    if (c.mode == ManageMode::kIncrease) {
        EXPECT_GT(e[1].size, kZoneSectors);
        EXPECT_LT(e[0].size, kZoneExtSectors) << "the neighbour gave the room";
    } else {
        EXPECT_LT(e[1].size, kZoneSectors);
        EXPECT_GT(e[0].size, kZoneExtSectors) << "the neighbour took the room";
    }
    ExpectExtIntact(e[0]);
    ExpectZoneIntact(e[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, ManageHiddenWizardResizeIntegration,
    ::testing::Values(ResizeCase{ManageMode::kIncrease, "Increase size", ManagePage::kIncrease,
                                 "increase", "Qorvane Lockzone was successfully increased"},
                      ResizeCase{ManageMode::kDecrease, "Decrease size", ManagePage::kDecrease,
                                 "decrease", "Qorvane Lockzone was successfully decreased"}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) {
        return std::string(info.param.pictures);
    });

// A FAT32 partition with a file in front of an NTFS partition up to the end
// of the layout, filled through ntfs-3g; the recovery kit on a disc.
class ManageHiddenWizardNtfsIntegration : public ManageHiddenWizardIntegration {
protected:
    static constexpr uint64_t kFatStart = 63, kNtfsStart = 80 * 1008;
    static constexpr uint64_t kFatSectors = kNtfsStart - kFatStart;
    static constexpr uint64_t kNtfsSectors = kLayoutEnd - kNtfsStart;

    void beforeOpen() override {
        ManageHiddenWizardIntegration::beforeOpen();
        why_ = ZoneKitDisc::KitDisc::Unavailable();
        if (why_.empty()) {
            disc_ = std::make_unique<ZoneKitDisc::KitDisc>(discDir_);
            if (!disc_->Ok()) why_ = "xorriso made no kit disc";
        }
    }
    void beforeCreate() override {
        image_ = dir_.File("disk.img");
        if (why_.empty()) why_ = MakeNtfsDisk();
        da_use_emulated_images({image_});
    }
    void TearDown() override {
        ManageHiddenWizardIntegration::TearDown();
        disc_.reset();
        Recovery::SetActivationDriveList(nullptr);
    }
    // Empty when the disk was made, else why not.
    std::string MakeNtfsDisk() {
        for (const char* t : {"sfdisk", "mkfs.vfat", "mcopy", "mkntfs", "ntfs-3g", "ntfsfix",
                              "umount", "fsck.vfat", "fatlabel", "diff"})
            if (!TestSupport::HaveTool(t)) return TestSupport::MissingTool(t);
        TestSupport::MakeImageFile(image_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kFatStart) +
                                  ", size=" + std::to_string(kFatSectors) +
                                  ", type=c\nstart=" + std::to_string(kNtfsStart) +
                                  ", size=" + std::to_string(kNtfsSectors) + ", type=7\n";
        if (!TestSupport::SfdiskForGeometry(image_, table, 16, 63)) return "sfdisk failed";
        const std::string photo = dir_.File("photo.txt");
        std::ofstream(photo) << "on the FAT32 partition in front\n";
        if (Tool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "PHOTOS", "--offset",
                  std::to_string(kFatStart), image_, std::to_string(kFatSectors / 2)})
                    .status != 0 ||
            Tool({"mcopy", "-i", image_ + "@@" + std::to_string(kFatStart * 512), photo,
                  "::photo.txt"})
                    .status != 0)
            return "mkfs.vfat or mcopy failed";
        // Resident, one run and several runs of clusters, in a folder too.
        tree_ = dir_.File("tree");
        std::filesystem::create_directories(tree_ + "/docs/old");
        std::ofstream(tree_ + "/note.txt") << "kept while the partition gives room\n";
        std::ofstream(tree_ + "/docs/letter.txt") << std::string(300000, 'n');
        {
            std::ofstream big(tree_ + "/docs/old/big.bin", std::ios::binary);
            for (uint32_t i = 0; i < (3u << 20) / 4; ++i) big.write(reinterpret_cast<char*>(&i), 4);
        }
        const std::string ntfs = dir_.File("ntfs.img");
        TestSupport::MakeImageFile(ntfs, kNtfsSectors * 512);
        if (Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-L", "WORK", "-p",
                  std::to_string(kNtfsStart), "-H", "16", "-S", "63", ntfs})
                .status != 0)
            return "mkntfs failed";
        const std::string mnt = dir_.File("ntfs-mnt");
        std::filesystem::create_directories(mnt);
        if (Tool({"ntfs-3g", ntfs, mnt}).status != 0) return "ntfs-3g could not mount";
        const bool copied = Tool({"cp", "-r", tree_ + "/.", mnt}).status == 0;
        if (Tool({"umount", mnt}).status != 0 || !copied) return "the files went not in";
        const std::string bytes = ArchiveWizardKit::ReadAll(ntfs);
        std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(kNtfsStart * 512));
        f.write(bytes.data(), std::streamsize(bytes.size()));
        return f ? std::string() : "the NTFS volume went not into the disk";
    }
    // ntfsfix -n is clean on the NTFS partition, and mounted read-only by
    // ntfs-3g its files are the originals (diff -r).
    void ExpectNtfsIntact(const Entry& e) {
        const std::string part = Extract(e, ".ntfs");
        const Platform::RunResult fix = Tool({"ntfsfix", "-n", part});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        const std::string mnt = dir_.File("ntfs-after");
        std::filesystem::create_directories(mnt);
        const Platform::RunResult m = Tool({"ntfs-3g", "-o", "ro", part, mnt});
        ASSERT_EQ(m.status, 0) << m.out << m.err;
        const Platform::RunResult diff = Tool({"diff", "-r", tree_, mnt});
        Tool({"umount", mnt});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }

    std::string why_;
    TestSupport::TempDir discDir_;
    std::unique_ptr<ZoneKitDisc::KitDisc> disc_;
};

// Through "manage_hidden" (options 0x200): the NTFS partition picked as the
// donor, the proposed size, a password with question and answer, and the
// boot-time recovery activated. The zone is made behind the shrunk NTFS
// partition and holds what was typed; the FAT32 partition in front is not
// written.
TEST_F(ManageHiddenWizardNtfsIntegration, CreatesTheZoneFromTheNtfsPartitionAndActivates) {
    if (!why_.empty()) GTEST_SKIP() << why_;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    // One disk and no OEM zone: the partitions at once.
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kCreate);
    auto* select = dynamic_cast<FXQManageSelectPage*>(w->getCurrentPage());
    ASSERT_NE(select, nullptr);
    PickPartition(select, kNtfsStart);
    ASSERT_TRUE(Picked(select, kNtfsStart)) << "the NTFS partition cannot give room";
    Picture(w, "manage_ntfs_partitions");
    // The probe behind Next refuses with a box when the NTFS partition
    // can give nothing.
    for (const std::string& b : WithBoxes({}, [&] { Next(w); }))
        ADD_FAILURE() << "a box came: " << b;
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kSize);
    ASSERT_TRUE(w->operation());
    const uint64_t lo = w->operation()->GetMinimumBytes(), hi = w->operation()->GetMaximumBytes();
    EXPECT_EQ(w->size(), lo + (hi - lo) / 2);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kNewPassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    if (pass->useRadio()) Press(pass->useRadio());
    Type(pass->passwordField(), "N7fsDonor");
    Type(pass->confirmationField(), "N7fsDonor");
    ASSERT_NE(pass->questionBox(), nullptr);
    Type(pass->questionBox(), "First pet?");
    Type(pass->answerField(), "Rex");
    Picture(w, "manage_ntfs_password");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    ASSERT_NE(FindRadio(w, "Activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Activate Qorvane Wakemend"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "planning wrote to the disk";
    Picture(w, "manage_ntfs_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Lockzone was successfully created");
    // The landed reader decodes the zone's settings as typed.
    EXPECT_TRUE(HiddenZoneIsProtected());
    EXPECT_TRUE(HiddenZoneAcceptsPassword(Processor::String(u"N7fsDonor")));
    EXPECT_FALSE(HiddenZoneAcceptsPassword(Processor::String(u"n7fsdonor")));
    EXPECT_EQ(HiddenZoneQuestion().ToUtf8(), "First pet?");
    EXPECT_TRUE(HiddenZoneAcceptsAnswer(Processor::String(u"Rex")));
    delete w;

    const std::vector<Entry> e = Entries(image_);
    ASSERT_EQ(e.size(), 3u) << Tool({"sfdisk", "-d", image_}).out;
    EXPECT_EQ(e[0].start, kFatStart);
    EXPECT_EQ(e[0].size, kFatSectors);
    EXPECT_EQ(e[1].start, kNtfsStart);
    EXPECT_EQ(e[1].type, 0x07u);
    EXPECT_LT(e[1].size, kNtfsSectors) << "the NTFS partition gave the room";
    EXPECT_EQ(e[2].type, 0xBCu);
    EXPECT_LE(e[1].start + e[1].size, e[2].start) << "the zone lies behind the NTFS partition";
    EXPECT_EQ(e[2].start + e[2].size, kLayoutEnd) << "the zone ends where the layout does";
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_).substr(kFatStart * 512, kFatSectors * 512) ==
                before.substr(kFatStart * 512, kFatSectors * 512))
        << "the FAT32 partition was written";
    ExpectNtfsIntact(e[1]);
    ExpectZoneIntact(e[2]);
    // Activated: the zone's boot sector (and its copy) loads the kit's
    // loader, and sector 0's record points at the zone on BIOS disk 0x80.
    const std::string boot = ZoneDiskTools::Bytes(image_, e[2].start, 1);
    EXPECT_EQ(boot.substr(Recovery::kLoaderNameOffset, 11), Recovery::kZoneLoaderName);
    EXPECT_TRUE(ZoneDiskTools::Bytes(image_, e[2].start + 6, 1) == boot);
    const std::string mbr = ZoneDiskTools::Bytes(image_, 0, 1);
    const auto byte = [&](size_t at) { return uint32_t(uint8_t(mbr[at])); };
    EXPECT_EQ(byte(426) | byte(427) << 8 | byte(428) << 16 | byte(429) << 24, uint32_t(e[2].start));
    EXPECT_EQ(byte(434), 0x80u);
}

}  // namespace
