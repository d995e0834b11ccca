// The activation wizard end to end on the stand-in screen, as the shell
// opens it (options 0), over an emulated disk that sfdisk, mkfs and mtools
// made: an ext3 partition and behind it a Lockzone without a password. With
// the recovery kit in the zone the welcome page leads straight to the
// activation choice, and "Do not activate" prepares the zone alone: the boot
// record and the ext3 partition are as they were, the zone checks clean.
// Without the kit anywhere the welcome page cannot be left.
#include <gtest/gtest.h>

#include <fstream>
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
#include "processor/resources/resources.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/wizards/hidden_zone/fxq_activate_f11_wizard.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/hidden_zone/tests/zone_info_file.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "recovery/activation/activate_operation.h"
#include "recovery/wakemend/recovery_kit.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"

namespace {

using ArchiveWizardKit::Narrow;

constexpr uint64_t kDiskBytes = 160ull << 20;
// The zone from a cylinder of the layer's geometry (16 heads, 63 sectors)
// up to the last whole cylinder.
constexpr uint64_t kExtStart = 63, kZoneStart = 162 * 1008, kLayoutEnd = 327600;
constexpr char kTools[] = "needs sfdisk, mkfs.ext3, mkfs.vfat, mcopy, mmd, fsck.vfat, fatlabel";

Platform::RunResult Tool(const std::vector<std::string>& argv) {
    Platform::RunOptions o;
    o.redirect_program = false;
    o.env = {"MTOOLS_SKIP_CHECK=1"};
    return Platform::Run(argv, o);
}

std::string Bytes(const std::string& image, uint64_t first, uint64_t count) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(first * 512));
    std::string bytes(size_t(count * 512), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

class ActivateF11WizardIntegration : public ArchiveWizardKit::Stage<FXQActivateF11Wizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        // No disc: the kit is in the zone or nowhere.
        Recovery::SetActivationDriveList([]() -> i_dir* { return nullptr; });
    }
    void beforeCreate() override {
        image_ = dir_.File("disk.img");
        haveDisk_ = MakeDisk();
        da_use_emulated_images({image_});
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQActivateF11Wizard>::TearDown();
        Recovery::SetActivationDriveList(nullptr);
        DaProcessor::SetFsRegistry(nullptr);
        if (previous_) DaProcessor::SetPartitionProcessor(previous_);
        ArchiveTest::InstallProcessors(saved_);
    }
    bool MakeDisk() {
        for (const char* t :
             {"sfdisk", "mkfs.ext3", "mkfs.vfat", "mcopy", "mmd", "fsck.vfat", "fatlabel"})
            if (!TestSupport::HaveTool(t)) return false;
        TestSupport::MakeImageFile(image_, kDiskBytes);
        const std::string table = "label: dos\nstart=" + std::to_string(kExtStart) +
                                  ", size=" + std::to_string(kZoneStart - kExtStart) +
                                  ", type=83\nstart=" + std::to_string(kZoneStart) +
                                  ", size=" + std::to_string(kLayoutEnd - kZoneStart) +
                                  ", type=bc\n";
        if (!TestSupport::SfdiskForGeometry(image_, table, 16, 63)) return false;
        const std::string zone = image_ + "@@" + std::to_string(kZoneStart * 512);
        const std::string info = dir_.File("info");
        // Settings with a password, or without one: the zone is open.
        std::ofstream(info, std::ios::binary | std::ios::trunc)
            << (protected_ ? ZoneInfoFile::Bytes({u"Secret", u"Which floor?", u"Thirteen"})
                           : ZoneInfoFile::Bytes({u"", u"", u""}));
        if (Tool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-E",
                  "offset=" + std::to_string(kExtStart * 512), image_,
                  std::to_string((kZoneStart - kExtStart) / 2)})
                    .status != 0 ||
            Tool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "--offset",
                  std::to_string(kZoneStart), image_,
                  std::to_string((kLayoutEnd - kZoneStart) / 2)})
                    .status != 0 ||
            Tool({"mcopy", "-o", "-i", zone, info,
                  "::/" + Processor::String(DaProcessor::kPlaceInfoFileName).ToUtf8()})
                    .status != 0)
            return false;
        if (record_ && !PutBootManagerRecord(zone)) return false;
        if (!withKit_) return true;
        if (Tool({"mmd", "-i", zone, "::f11"}).status != 0) return false;
        for (const Recovery::KitFile& k : Recovery::kKitFiles) {
            const std::string name = Processor::String(k.target).ToUtf8();
            const std::string file = dir_.File(name);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << "kit file " << name << "\n";
            if (Tool({"mcopy", "-o", "-i", zone, file, (k.in_menu_folder ? "::f11/" : "::") + name})
                    .status != 0)
                return false;
        }
        return true;
    }
    // Sector 0 gets the boot manager's record pointing at the zone (the
    // 14-byte record before the disk signature: sector, overrides, BIOS
    // drive 0x80, two bytes, its checksum and its length); with loader_
    // the zone also holds that manager's loader files.
    bool PutBootManagerRecord(const std::string& zone) {
        std::string mbr = Bytes(image_, 0, 1);
        uint8_t r[14] = {uint8_t(kZoneStart),
                         uint8_t(kZoneStart >> 8),
                         uint8_t(kZoneStart >> 16),
                         uint8_t(kZoneStart >> 24),
                         0,
                         0,
                         0,
                         0,
                         0x80,
                         'A',
                         0,
                         0,
                         14,
                         0};
        uint8_t sum = 0;
        for (uint8_t b : r) sum = uint8_t(sum + b);
        r[11] = uint8_t(0x100 - sum);
        mbr.replace(426, 14, reinterpret_cast<const char*>(r), 14);
        std::fstream(image_, std::ios::binary | std::ios::in | std::ios::out)
            .write(mbr.data(), 512);
        if (!loader_) return true;
        const std::string sys = dir_.File("trimvex.sys"), boot = dir_.File("bootsect.sys");
        std::ofstream(sys, std::ios::binary | std::ios::trunc) << "loader";
        std::ofstream(boot, std::ios::binary | std::ios::trunc) << "boot sector";
        return Tool({"mmd", "-i", zone, "::trimvex"}).status == 0 &&
               Tool({"mcopy", "-i", zone, sys, "::trimvex.sys"}).status == 0 &&
               Tool({"mcopy", "-i", zone, boot, "::trimvex/bootsect.sys"}).status == 0;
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

    std::string image_;
    bool withKit_ = true;
    bool protected_ = false;
    bool haveDisk_ = false;
    bool record_ = false;
    bool loader_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

// "Do not activate" on an open zone: one statement, "Prepare Qorvane
// Lockzone", and nothing outside the zone is written.
TEST_F(ActivateF11WizardIntegration, AnOpenZoneGoesToTheChoiceAndIsPreparedAlone) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string mbr = Bytes(image_, 0, 1);
    const std::string ext = Bytes(image_, kExtStart, kZoneStart - kExtStart);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Picture(w, "activate_wizard_welcome");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    EXPECT_EQ(w->state().activation_state, 1);
    ASSERT_NE(FindRadio(w, "Do not activate Qorvane Wakemend"), nullptr);
    Press(FindRadio(w, "Do not activate Qorvane Wakemend"));
    Picture(w, "activate_wizard_choice");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    Picture(w, "activate_wizard_summary");
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {"activate_wizard_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    // Nothing was activated, and the result says so.
    EXPECT_EQ(texts.back(), "Qorvane Wakemend was successfully prepared");
    // The zone keeps its settings: still open, no password made up.
    EXPECT_TRUE(FindHiddenZone());
    EXPECT_FALSE(HiddenZoneIsProtected());
    delete w;

    EXPECT_TRUE(Bytes(image_, 0, 1) == mbr) << "the boot record was written";
    EXPECT_TRUE(Bytes(image_, kExtStart, kZoneStart - kExtStart) == ext)
        << "the ext3 partition was written";
    const std::string part = image_ + ".fat";
    std::ofstream(part, std::ios::binary | std::ios::trunc)
        << Bytes(image_, kZoneStart, kLayoutEnd - kZoneStart);
    const Platform::RunResult r = Tool({"fsck.vfat", "-n", part});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string label = Tool({"fatlabel", part}).out;
    while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
    EXPECT_EQ(label, "QORVANE LZ");
}

// The activation wizard's own pictures of the resource archive (drawn by
// picgen into the build's resource folder): its side picture with the link
// picture under it on the welcome page, its banner picture on page 29.
TEST_F(ActivateF11WizardIntegration, TheWizardShowsItsOwnPictures) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    Processor::detail::SetResourceFolderForTests(FONT_RESOURCES_DIR);
    struct Reset {
        ~Reset() { Processor::detail::SetResourceFolderForTests(""); }
    } reset;
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    ASSERT_NE(w->getPictureLabel(), nullptr);
    ASSERT_NE(w->getPictureLabel()->getIcon(), nullptr) << "no side picture";
    EXPECT_EQ(w->getPictureLabel()->getIcon()->getHeight(), 300);
    Picture(w, "activate_wizard_welcome_pictures");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    Picture(w, "activate_wizard_banner_picture");
    delete w;
}

// A zone on a disk the BIOS does not number cannot be started at boot: the
// availability message, the welcome page stays and nothing is written.
TEST_F(ActivateF11WizardIntegration, AZoneOutOfReachAtBootKeepsTheWelcomePage) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    // The zone's disk as the layer sees a disk the BIOS lists not.
    da_set_param(DaParam::kDiskNum, 1);
    ASSERT_NE(da_get_param(DaParam::kCurDisk), 0);
    da_set_param(DaParam::kDiskBiosNumEmuActive, 1);
    da_set_param(DaParam::kDiskHasBiosNumEmu, 0);
    ASSERT_EQ(da_get_param(DaParam::kDiskHasBiosNum), 0);
    const std::vector<std::string> boxes = WithBoxes({}, [&] { Next(w); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(),
              "The hard disk you have selected is not available when booting your computer and "
              "you will be able to restore data from Qorvane Lockzone located on this drive only "
              "after booting of operating system.");
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    delete w;
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "the disk was written";
}

class ActivateF11WizardZoneIntegration : public ActivateF11WizardIntegration {
protected:
    ActivateF11WizardZoneIntegration() { protected_ = true; }
};

// A protected zone is activated only after its password: page 25 comes
// between the welcome page and the choice. The activation writes the boot
// record's code and keeps its partition table, and the zone keeps its
// password.
TEST_F(ActivateF11WizardZoneIntegration, AProtectedZoneIsActivatedAfterItsPassword) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string mbr = Bytes(image_, 0, 1);
    const std::string ext = Bytes(image_, kExtStart, kZoneStart - kExtStart);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kZonePassword);
    auto* pass = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(pass, nullptr);
    Press(pass->passwordField());
    typeText("Secret");
    settle();
    Picture(w, "activate_wizard_password");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    EXPECT_EQ(w->state().activation_state, 1);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_TRUE(Bytes(image_, 0, 1) == mbr) << "planning wrote to the disk";
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Wakemend was successfully activated");
    EXPECT_TRUE(HiddenZoneAcceptsPassword(Processor::String(u"Secret")));
    EXPECT_FALSE(HiddenZoneAcceptsPassword(Processor::String(u"")));
    delete w;

    const std::string after = Bytes(image_, 0, 1);
    EXPECT_FALSE(after == mbr) << "the boot record's code was not written";
    EXPECT_TRUE(after.substr(446) == mbr.substr(446)) << "the partition table changed";
    EXPECT_TRUE(Bytes(image_, kExtStart, kZoneStart - kExtStart) == ext)
        << "the ext3 partition was written";
    const std::string part = image_ + ".fat";
    std::ofstream(part, std::ios::binary | std::ios::trunc)
        << Bytes(image_, kZoneStart, kLayoutEnd - kZoneStart);
    const Platform::RunResult r = Tool({"fsck.vfat", "-n", part});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The zone's boot code went into its FAT32 boot sector copy too.
    EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
    EXPECT_TRUE(Bytes(image_, kZoneStart + 6, 1) == Bytes(image_, kZoneStart, 1))
        << "the zone's boot sector copy (sector 6) differs from sector 0";
}

class ActivateF11WizardNoKitIntegration : public ActivateF11WizardIntegration {
protected:
    ActivateF11WizardNoKitIntegration() { withKit_ = false; }
};

// Without the kit on a disc or in the zone nothing can be activated: the
// files message, and the welcome page stays.
TEST_F(ActivateF11WizardNoKitIntegration, WithoutTheKitTheWelcomePageStays) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    EXPECT_EQ(NextWithBox(w, "activate_wizard_no_kit"),
              "The files required for activating the Qorvane Lockzone are not available.\n"
              "Please insert the bootable CD or try to run Qorvane Tessarin from Windows.");
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    delete w;
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "the disk was written";
}

class ActivateF11WizardVantrelIntegration : public ActivateF11WizardIntegration {
protected:
    ActivateF11WizardVantrelIntegration() { record_ = loader_ = true; }
    // Next, each box answered with the button of that caption: the boxes'
    // texts.
    std::vector<std::string> NextAnswering(FXQActivateF11Wizard* w, const std::string& button,
                                           const char* picture) {
        std::vector<std::string> texts;
        watchBoxes([&](FXQMessageBoxImpl* box) {
            texts.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
            if (picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(box))) << picture;
            }
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
                if (Narrow(static_cast<FXLabel*>(c)->getText()) == button) return Press(c);
            ADD_FAILURE() << "no button " << button;
            Press(box->buttonRow()->getFirst());
        });
        Next(w);
        stopBoxWatch();
        return texts;
    }
};

constexpr char kVantrelQuestion[] =
    "Qorvane Tessarin has detected that you have Qorvane Vantrel installed. Please note that "
    "Qorvane Vantrel builds earlier than 917 do not support Qorvane Wakemend. Are you sure you "
    "want to continue?";

// The boot manager's loader files on the partition its record points at:
// the activation asks first. No keeps page 29 and nothing is written; Yes
// goes on, and the activation keeps sector 0 (the record stays the boot
// manager's).
TEST_F(ActivateF11WizardVantrelIntegration, TheBootManagerOnTheSystemIsAskedAbout) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    const std::string before = ArchiveWizardKit::ReadAll(image_);
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    EXPECT_EQ(NextAnswering(w, "No", "activate_wizard_vantrel"),
              std::vector<std::string>{kVantrelQuestion});
    EXPECT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "No wrote to the disk";
    // Asked again on the next try; Yes goes on.
    EXPECT_EQ(NextAnswering(w, "Yes", nullptr), std::vector<std::string>{kVantrelQuestion});
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_TRUE(ArchiveWizardKit::ReadAll(image_) == before) << "planning wrote to the disk";
    std::vector<std::string> texts;
    EXPECT_EQ(Proceed(w, texts, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Qorvane Wakemend was successfully activated");
    delete w;
    EXPECT_TRUE(Bytes(image_, 0, 1) == before.substr(0, 512)) << "sector 0 was written";
    EXPECT_FALSE(Bytes(image_, kZoneStart, 1) == before.substr(kZoneStart * 512, 512))
        << "the zone's boot sector did not get the loader";
}

class ActivateF11WizardRecordOnlyIntegration : public ActivateF11WizardVantrelIntegration {
protected:
    ActivateF11WizardRecordOnlyIntegration() { loader_ = false; }
};

// The record alone, without the loader files behind it, asks nothing.
TEST_F(ActivateF11WizardRecordOnlyIntegration, ARecordWithoutTheLoaderFilesAsksNothing) {
    if (!haveDisk_) GTEST_SKIP() << kTools;
    FXQActivateF11Wizard* w = Open(0);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kWelcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), ManagePage::kActivate);
    EXPECT_EQ(NextAnswering(w, "Yes", nullptr), std::vector<std::string>{});
    EXPECT_EQ(w->getCurrentPageId(), kSummaryPageId);
    delete w;
}

}  // namespace
