// The management wizard end to end on the stand-in screen: opened as the
// shell opens it, driven by clicks and typed keys over an emulated disk
// that sfdisk and mkfs made, and judged after Proceed by what the commit
// left on the image (sfdisk -d, fsck.vfat -n, fatlabel, e2fsck -fn).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
#include "processor/diskadm/da_param_ids.h"
#include "processor/platform.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_wizard.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_select_page.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace {

using ArchiveWizardKit::Narrow;

constexpr uint64_t kDiskBytes = 160ull << 20;
// The donor (ext3 with files) and the OEM zone behind a gap.
constexpr uint64_t kExtStart = 63, kExtSectors = 204624;
constexpr uint64_t kSvcStart = 286720, kSvcSectors = 40960;

struct Entry {
    uint64_t start = 0, size = 0;
    uint32_t type = 0;
};

Platform::RunResult Tool(const std::vector<std::string>& argv, const std::string& input = "") {
    Platform::RunOptions o;
    o.redirect_program = false;
    if (!input.empty()) o.input = &input;
    return Platform::Run(argv, o);
}

std::vector<Entry> Entries(const std::string& image) {
    std::vector<Entry> out;
    std::istringstream in(Tool({"sfdisk", "-d", image}).out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos || line.rfind("/", 0) != 0) continue;
        const std::string rest = line.substr(colon + 3);
        auto field = [&](const std::string& key) -> std::string {
            size_t at = rest.find(key);
            if (at == std::string::npos) return "0";
            at += key.size();
            std::string v = rest.substr(at, rest.find(',', at) - at);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        };
        out.push_back({std::stoull(field("start=")), std::stoull(field("size=")),
                       uint32_t(std::stoul(field("type="), nullptr, 16))});
    }
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.start < b.start; });
    return out;
}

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
        da_use_emulated_images({image_});
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQManageHiddenWizard>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        if (previous_) DaProcessor::SetPartitionProcessor(previous_);
        ArchiveTest::InstallProcessors(saved_);
    }
    bool MakeDisk() {
        for (const char* t :
             {"sfdisk", "mkfs.ext3", "mkfs.vfat", "e2fsck", "fsck.vfat", "fatlabel"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kExtStart) +
                                  ", size=" + std::to_string(kExtSectors) +
                                  ", type=83\nstart=" + std::to_string(kSvcStart) +
                                  ", size=" + std::to_string(kSvcSectors) + ", type=6\n";
        if (Tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image_}, table).status != 0)
            return false;
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree + "/docs");
        std::ofstream(tree + "/note.txt") << "kept while the partition shrinks\n";
        std::ofstream(tree + "/docs/letter.txt") << std::string(300000, 'q');
        return Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-d", tree, "-E",
                     "offset=" + std::to_string(kExtStart * 512), image_,
                     std::to_string(kExtSectors / 2)})
                       .status == 0 &&
               Tool({"mkfs.vfat", "-F", "16", "-n", "QORVANE SVC", "--offset",
                     std::to_string(kSvcStart), image_, std::to_string(kSvcSectors / 2)})
                       .status == 0;
    }
    // One Lockzone filling the disk's first half.
    bool MakeZoneDisk() {
        for (const char* t : {"sfdisk", "mkfs.vfat"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        return Tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image_},
                    "label: dos\nstart=2048, size=163840, type=bc\n")
                       .status == 0 &&
               Tool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "--offset", "2048",
                     image_, "81920"})
                       .status == 0;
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
    // Clicks the check box row of the partition that starts at `start`.
    void PickPartition(FXQManageSelectPage* page, uint64_t start) {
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
    void Type(FXWindow* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        Press(field);
        typeText(text);
        settle();
    }

    std::string image_;
    bool zoneDisk_ = false;
    bool haveDisk_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

TEST_F(ManageHiddenWizardIntegration, CreatesTheLockzoneBehindTheShrunkDonor) {
    if (!haveDisk_)
        GTEST_SKIP() << "needs sfdisk, mkfs.ext3, mkfs.vfat, e2fsck, fsck.vfat, fatlabel";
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

class ManageHiddenWizardZoneIntegration : public ManageHiddenWizardIntegration {
protected:
    ManageHiddenWizardZoneIntegration() { zoneDisk_ = true; }
};

// Only the creation is built: a computer that has a Lockzone is told so on
// the welcome page, which stays, and its disk is not touched.
TEST_F(ManageHiddenWizardZoneIntegration, AnExistingZoneKeepsTheWelcomePage) {
    if (!haveDisk_) GTEST_SKIP() << "needs sfdisk and mkfs.vfat";
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQManageHiddenWizard* w = Open(0x200);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    const std::string told = NextWithBox(w, "manage_wizard_zone_exists");
    EXPECT_EQ(told,
              "Qorvane Lockzone already exists on this computer. This wizard can only create a "
              "new Qorvane Lockzone.");
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    EXPECT_FALSE(w->operation());
    delete w;
    EXPECT_EQ(ArchiveWizardKit::ReadAll(image_), before);
}

}  // namespace
