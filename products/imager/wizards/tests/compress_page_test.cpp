// The compression level page in a wizard of the frame, driven by clicks:
// the radios set the wizard's level and the description follows at once;
// with the estimate switch set (or nothing to estimate from) the four fixed
// texts show; durations keep one or two leading digits; write rates follow
// the location's drive kind; CD/DVD and other removable media add a disc
// count; the deflate measurement runs once per program run. The estimate
// over a real partition made by sfdisk and mkfs is judged in the
// integration fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/wizards/fxq_backup_compress_page.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "storage/stddisk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"

using DaKit::Narrow;

namespace {

using CP = FXQBackupCompressPage;

// A local folder that reports the drive kind of the test (the folders
// opened from it too, as the browser reopens what it is given).
class KindDir : public posix_dir {
public:
    KindDir(std::string path, uint32_t kind)
        : posix_dir(path), path_(std::move(path)), kind_(kind) {}
    uint32_t GetDirectoryType() override { return kind_; }
    posix_dir* OpenDirectory(const char16_t* name) override {
        if (name && name[0] == u'.' && name[1] == 0) return new KindDir(path_, kind_);
        return posix_dir::OpenDirectory(name);
    }

private:
    std::string path_;
    uint32_t kind_;
};

class CompressPage : public OptionKit::Stage {
protected:
    void SetUp() override {
        OptionKit::Stage::SetUp();
        // The unit words of the size in the estimate.
        DaKit::LoadProgramCatalogue();
    }
    void TearDown() override {
        OptionKit::Stage::TearDown();
        for (FXQBrowser* b : browsers_) b->Release();
        browsers_.clear();
    }
    // A location browser standing in a folder of the drive kind.
    FXQFileBrowser* Location(uint32_t kind) {
        const std::string path = tmp_.File("loc" + std::to_string(kind));
        mkdir(path.c_str(), 0755);
        dirs_.push_back(std::make_unique<KindDir>(path, kind));
        auto* b = new FXQFileBrowser(dirs_.back().get(), qapp_);
        b->AddRef();
        browsers_.push_back(b);
        b->openDirectory(dirs_.back().get(), false);
        std::unique_ptr<FXQFileBrowserItem> here(new FXQFileBrowserItem(dirs_.back().get()));
        b->setCurrentItem(here.get(), false);
        return b;
    }
    FXQDaBrowser* Disks() {
        auto* b = new FXQDaBrowser(qapp_);
        b->AddRef();
        browsers_.push_back(b);
        return b;
    }
    CP* OpenPage(FXQFileBrowser* location, FXQBrowser* disks, uint32_t* level,
                 uint32_t* noEstimate) {
        FXQWizardPageDesc d;
        CP::addToPage(d, location, disks, level, noEstimate);
        Open(d, u"Compression level");
        return Page<CP>();
    }
    static bool Shows(const FXString& text, const std::string& part) {
        return Narrow(text).find(part) != std::string::npos;
    }

    std::vector<std::unique_ptr<KindDir>> dirs_;
    std::vector<FXQBrowser*> browsers_;
};

// The fixed texts by level, as the description shows them.
constexpr const char* kFixed[4] = {"not compressed", "55 percent less", "60 percent less",
                                   "65 percent less"};

TEST_F(CompressPage, DurationsKeepOneOrTwoLeadingDigits) {
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, "less than 1 min"},      {59, "less than 1 min"}, {60, "1 minute"},
        {90, "1 minute 30 seconds"}, {330, "5 minutes"},      {3600, "1 hour"},
        {4985, "1 hour 20 minutes"}, {7325, "2 hours"},       {86400, "20 hours"},
        {86401, "more than 1 day"},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(CP::durationText(c.seconds)), c.text) << c.seconds;
}

TEST_F(CompressPage, RadiosSetTheLevelAndFixedTexts) {
    // Nothing to estimate from: the page sets the wizard's switch and shows
    // the fixed texts.
    uint32_t level = 2, noEstimate = 0;
    CP* page = OpenPage(nullptr, nullptr, &level, &noEstimate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(noEstimate, 1u);
    EXPECT_EQ(page->focusWindow(), page->levelButton(2));
    EXPECT_EQ(page->levelButton(2)->getCheck(), 1);
    EXPECT_TRUE(Shows(page->descriptionText(), kFixed[2]));
    EXPECT_TRUE(Shot("compress_page_high"));
    for (uint32_t l : {3u, 0u, 1u, 2u}) {
        clickOn(page->levelButton(l));
        pump();
        EXPECT_EQ(level, l);
        for (uint32_t other = 0; other < 4; ++other)
            EXPECT_EQ(page->levelButton(other)->getCheck(), other == l ? 1 : 0) << l;
        EXPECT_TRUE(Shows(page->descriptionText(), kFixed[l])) << l;
    }
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2);
    EXPECT_EQ(level, 2u);
}

TEST_F(CompressPage, EstimateSwitchKeepsTheFixedTexts) {
    // A level above Maximum shows as Maximum.
    uint32_t level = 7, noEstimate = 1;
    CP* page = OpenPage(Location(FXQFileKind::Recorder), Disks(), &level, &noEstimate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->focusWindow(), page->levelButton(3));
    EXPECT_TRUE(Shows(page->descriptionText(), kFixed[3]));
    for (uint32_t l : {0u, 1u}) {
        clickOn(page->levelButton(l));
        pump();
        EXPECT_EQ(level, l);
        EXPECT_TRUE(Shows(page->descriptionText(), kFixed[l]));
        EXPECT_FALSE(Shows(page->descriptionText(), "estimated"));
    }
}

TEST_F(CompressPage, NothingChosenKeepsTheDescription) {
    uint32_t level = 1, noEstimate = 0;
    CP* page = OpenPage(Location(FXQFileKind::Floppy), Disks(), &level, &noEstimate);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(noEstimate, 0u);
    const FXString before = page->descriptionText();
    clickOn(page->levelButton(3));
    pump();
    EXPECT_EQ(level, 3u);
    EXPECT_TRUE(page->descriptionText() == before) << Narrow(page->descriptionText());
}

TEST_F(CompressPage, DeflateIsMeasuredOncePerRun) {
    const double high = CP::measureCompressionRate(CP::High);
    ASSERT_GT(high, 0.0) << "zlib measured nothing";
    EXPECT_EQ(CP::measurementRuns(), 1u);
    EXPECT_LE(CP::compressionRate(CP::Maximum), high);
    EXPECT_DOUBLE_EQ(CP::compressionRate(CP::Normal), high * 2.21);
    EXPECT_EQ(CP::measureCompressionRate(CP::None), 1.0);
    for (uint32_t l = CP::Normal; l <= CP::Maximum; ++l)
        EXPECT_EQ(CP::measureCompressionRate(l), CP::compressionRate(l));
    uint32_t level = 0, noEstimate = 0;
    CP* page = OpenPage(Location(FXQFileKind::NetworkDrive), Disks(), &level, &noEstimate);
    ASSERT_NE(page, nullptr);
    page->estimateRate(CP::High);
    EXPECT_EQ(CP::measurementRuns(), 1u) << "an estimate compares stored rates";
    EXPECT_EQ(CP::compressionRate(CP::High), high);
}

TEST_F(CompressPage, WriteRatesFollowTheDriveKind) {
    const struct {
        int32_t kind;
        double write;  // 0: no disk of the layer holds the folder
    } cases[] = {
        {FXQFileKind::Floppy, 18000},         {FXQFileKind::Removable, 18000},
        {FXQFileKind::NetworkDrive, 1048576}, {FXQFileKind::CdRom, 1048576},
        {FXQFileKind::Recorder, 1048576},     {FXQFileKind::OtherDrive, 1048576},
        {FXQFileKind::LocalVolume, 0},        {FXQFileKind::UnknownDrive, 0},
    };
    uint32_t level = 0, noEstimate = 0;
    CP* page = OpenPage(Location(FXQFileKind::Floppy), Disks(), &level, &noEstimate);
    ASSERT_NE(page, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh page over the location of the case.
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
        da_set_param(DaParam::kBackupSpeed, 1);
        page = OpenPage(Location(uint32_t(c.kind)), Disks(), &level, &noEstimate);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->estimateRate(CP::None), c.write);
        EXPECT_EQ(CP::levelRate(CP::None), c.write);
        for (uint32_t l = CP::Normal; l <= CP::Maximum; ++l) {
            EXPECT_EQ(CP::levelRate(l), std::min(c.write, CP::compressionRate(l))) << l;
        }
        // The expected rate goes to the layer only when there is one.
        EXPECT_EQ(da_get_param(DaParam::kBackupSpeed), c.write ? da_value(c.write) : 1u);
    }
}

TEST_F(CompressPage, RemovableMediaAddADiscCount) {
    const struct {
        int32_t kind;
        double used;
        const char* count;  // empty: no count sentence
        const char* time;
    } cases[] = {
        {FXQFileKind::Recorder, 700000000.0,
         "Estimated disk count is 2 for 650 MB CDs or 1 for 4 GB DVDs.", "11 minutes"},
        {FXQFileKind::CdRom, 5000000000.0,
         "Estimated disk count is 8 for 650 MB CDs or 2 for 4 GB DVDs.", "1 hour 10 minutes"},
        {FXQFileKind::Recorder, 0.0, "", "less than 1 min"},
        {FXQFileKind::Floppy, 18000.0 * 330, "Estimated disk count is 1.", "5 minutes"},
        {FXQFileKind::NetworkDrive, 700000000.0, "", "11 minutes"},
    };
    uint32_t level = 0, noEstimate = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        CP* page = OpenPage(Location(uint32_t(c.kind)), Disks(), &level, &noEstimate);
        ASSERT_NE(page, nullptr);
        page->estimateRate(CP::None);
        page->writeEstimate(CP::None, c.used);
        const std::string text = Narrow(page->descriptionText());
        const std::string size = Narrow(FXString(Processor::FormatSize(c.used, 5, -1)));
        EXPECT_NE(text.find("The estimated size of the backup archive is " + size +
                            " and the estimated creation time is " + c.time + " "),
                  std::string::npos)
            << text;
        if (*c.count) {
            EXPECT_NE(text.find(c.count), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("Estimated disk count"), std::string::npos) << text;
        }
        if (c.kind == FXQFileKind::Recorder && c.used > 0) {
            EXPECT_TRUE(Shot("compress_page_cd"));
        }
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
    }
}

}  // namespace

namespace {

// The estimate over a real FAT partition (the layer knows its free space), chosen in the disk
// browser, with the archive going to a place on the same disk.
class CompressEstimateIntegration : public CompressPage {
protected:
    void SetUp() override {
        CompressPage::SetUp();
        // A clock that stands still: the disks keep the speed they start
        // with, whatever the machine's load makes of their reads.
        SetMeasureClock([]() -> uint64_t { return 0; });
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void TearDown() override {
        CompressPage::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
        SetMeasureClock(nullptr);
    }
    std::vector<FXQBrowserItem*> Children(FXQBrowser* b, const FXQBrowserItem* parent) {
        std::vector<FXQBrowserItem*> out;
        FXQBrowser::iterator* it = b->createChildIterator(parent, 1);
        for (; it && it->hasMore(); it->next()) out.push_back(it->current()->clone());
        delete it;
        return out;
    }
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

TEST_F(CompressEstimateIntegration, ChosenPartitionAtAPlaceOfItsDisk) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat"})) return;
    const std::string img = TestSupport::MakeImage("compress.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=40960, type=6\n"));
    TestSupport::RunOutput({"mkfs.fat", "-n", "DATA", "--offset", "2048", img, "20480"});
    da_use_emulated_images({img});
    da_set_param(DaParam::kOpenEmulated, 0);
    ASSERT_EQ(da_get_param(DaParam::kError), 0u);

    FXQDaBrowser* disks = Disks();
    std::vector<FXQBrowserItem*> top = Children(disks, disks->getRoot());
    ASSERT_FALSE(top.empty());
    std::vector<FXQBrowserItem*> regions = Children(disks, top[0]);
    const FXQBrowserItem* chosen = nullptr;
    for (FXQBrowserItem* r : regions)
        if (FXQDaBrowser::isPartition(r)) chosen = r;
    ASSERT_NE(chosen, nullptr);
    Processor::AutoRef<DaProcessor::Partition> part =
        Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(chosen));
    ASSERT_TRUE(part);
    const double used = part->SizeBytes() - part->FreeBytes();
    ASSERT_GT(used, 0.0);
    ASSERT_LT(used, part->SizeBytes() / 2) << "a new file system is mostly free";
    disks->setItemInSet(FXQBrowser::SetChecked, chosen, true, false);

    // The archive goes to a place on the partition's disk: the layer's
    // speed of that disk, halved for None.
    const uint32_t holder = part->PartitionId();
    ASSERT_NE(holder, 0u);
    da_set_param(DaParam::kId, holder);
    const double speed = double(uint32_t(da_get_param(DaParam::kDiskSpeed)));
    ASSERT_GT(speed, 0.0);
    da_set_param(DaParam::kId, 0);
    FXQFileBrowser* location = Location(FXQFileKind::LocalVolume);
    FXQBackupPlace place(
        Processor::AutoRef<DaProcessor::BackupPlaceItem>(new DaProcessor::BackupPlaceItem(holder)));
    location->setCurrentItem(&place, false);

    const struct {
        uint32_t level;
        double rate;
    } cases[] = {
        {CP::None, speed / 2},
        {CP::Normal, std::min(speed, CP::measureCompressionRate(CP::Normal))},
        {CP::Maximum, std::min(speed, CP::measureCompressionRate(CP::Maximum))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        uint32_t level = c.level, noEstimate = 0;
        CP* page = OpenPage(location, disks, &level, &noEstimate);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(da_get_param(DaParam::kId), 0u) << "the selection is as it was";
        EXPECT_EQ(CP::levelRate(c.level), c.rate);
        EXPECT_EQ(da_get_param(DaParam::kBackupSpeed), da_value(uint64_t(c.rate)));
        const std::string size =
            Narrow(FXString(Processor::FormatSize(used * CP::sizeRatio(c.level), 5, -1)));
        const std::string time = Narrow(CP::durationText(uint64_t(used / c.rate)));
        EXPECT_EQ(Narrow(page->descriptionText()),
                  "The estimated size of the backup archive is " + size +
                      " and the estimated creation time is " + time +
                      " for the selected compression level. ");
        if (c.level == CP::None) {
            EXPECT_TRUE(Shot("compress_page_estimate"));
        }
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
    }
    for (FXQBrowserItem* i : regions) delete i;
    for (FXQBrowserItem* i : top) delete i;
}

}  // namespace
