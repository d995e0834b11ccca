// The check-image wizard from its welcome page to its result box, driven by
// clicks and typed keys on the stand-in screen, over archives the image
// tool made from a disk of sfdisk and mke2fs, in a folder that is the
// wizard's location root: a sound archive is checked, a copy with one
// flipped byte is reported corrupted, a text file keeps the archive page, a
// protected archive asks for its password (a wrong one is refused and the
// field keeps the focus) and the password reaches no log. Every page and
// box is compared with its reference picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "backup/file_writer/multi_volume_writer.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/places.h"
#include "processor/backup/servpart/qlz_names.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/string.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/check/fxq_check_subwizard.h"
#include "products/imager/wizards/fxq_backup_file_page.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "recovery/wakemend/zone_settings.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_switcher.h"
#include "toolkit/fx_text_field.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 12288;
const char kPassword[] = "Quartz-5521";
// The hidden zone's secrets.
const char kZonePassword[] = "Zircon-7310";
const char kQuestion[] = "Who was your childhood hero?";
const char kAnswer[] = "Ada Byron";

using ArchiveWizardKit::Narrow;
using ArchiveWizardKit::ReadAll;

class CheckImageWizardIntegration : public ArchiveWizardKit::Stage<FXQCheckImageWizard> {
protected:
    // The layer's computer is one disk image made here: one partition by
    // sfdisk, ext2 in it by mke2fs (a blank disk would make the layer ask
    // about it when the archive page opens the computer).
    void beforeCreate() override {
        const std::string disk = dir_.File("disk.img");
        TestSupport::MakeImageFile(disk, 8u << 20);
        haveDisk_ = MakeDisk(disk);
        std::vector<std::string> disks{disk};
        moreDisks(disks);
        da_use_emulated_images(disks);
    }
    virtual void moreDisks(std::vector<std::string>&) {}
    bool MakeDisk(const std::string& disk) {
        if (!TestSupport::HaveTool("sfdisk") || !TestSupport::HaveTool("mke2fs")) return false;
        Platform::RunOptions o;
        const std::string table = "label: dos\nstart=2048, size=12288, type=83\n";
        o.input = &table;
        if (Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk}, o).status != 0)
            return false;
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/note.txt") << "checked by the wizard\n";
        return TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                     "offset=" + std::to_string(kStart * 512), disk,
                                     std::to_string(kSectors / 2) + "k"})
                   .status == 0;
    }
    // The disk's archive by the image tool (with the password from a file
    // when given), held in the volume files of the media writer as an
    // archive file is.
    bool MakeArchive(const std::string& name, const std::string& password = {},
                     int64_t volumeLimit = int64_t(1) << 40) {
        if (!haveDisk_) return false;
        const std::string disk = dir_.File("disk.img");
        const std::string image = dir_.File(name + ".image");
        std::vector<std::string> args = {IMAGE_TOOL, "backup", image, disk,
                                         std::to_string(kStart) + ":" + std::to_string(kSectors)};
        if (!password.empty()) {
            const std::string file = dir_.File("password.txt");
            std::ofstream(file) << password;
            args.push_back("--password-file");
            args.push_back(file);
        }
        const Platform::RunResult r = TestSupport::RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return false;
        const std::string bytes = ReadAll(image);
        std::filesystem::remove(image);
        posix_dir folder(dir_.File("Files"));
        Common::Error e;
        const std::u16string wide = Processor::String::FromUtf8(name).ToU16();
        auto writer = backupmedia::CreateMultiFileArchiveWriter(&folder, wide.c_str(), nullptr,
                                                                true, volumeLimit, 0, &e);
        if (!writer) return false;
        uint32_t written = 0;
        writer->Write(bytes.data(), uint32_t(bytes.size()), written);
        writer->Commit();
        return writer->Succeeded() && written == bytes.size();
    }
    void FlipByteInTheMiddle(const std::string& path) {
        const uint64_t size = std::filesystem::file_size(path);
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(size / 2));
        const char c = char(f.get() ^ 0x5A);
        f.seekp(std::streamoff(size / 2));
        f.put(c);
    }

    bool haveDisk_ = false;
};

TEST_F(CheckImageWizardIntegration, SoundArchiveIsCheckedAndAFlippedByteIsReportedCorrupted) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(MakeArchive("disk.qar"));
    std::filesystem::copy_file(dir_.File("Files/disk.qar"), dir_.File("Files/damaged.qar"));
    FlipByteInTheMiddle(dir_.File("Files/damaged.qar"));
    struct Case {
        const char* file;
        int32_t result;
        const char* text;
        // The pictures of the boxes; the reports before the closing box
        // are not pictured: the image engine's (the cause) and the layer's
        // of the failed commit step ("E00170001: Unknown resize error").
        std::vector<std::string> pictures;
        // The first box's error number: the check itself found the fault
        // (not a step of the plan that failed before it read the archive).
        const char* cause;
    } cases[] = {
        {"disk.qar",
         FXQSubwizardResult::Finished,
         "The archive was successfully checked.",
         {"check_wizard_result_sound"},
         nullptr},
        {"damaged.qar",
         FXQSubwizardResult::Failed,
         "The archive is corrupted",
         {"", "", "check_wizard_result_corrupted"},
         "E00070020:"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FXQCheckImageWizard* w = Open();
        EXPECT_EQ(w->getCurrentPageId(), FXQCheckPageId::Welcome);
        if (first) Picture(w, "check_wizard_welcome");
        Next(w);
        ChooseArchive(w, c.file);
        if (first) Picture(w, "check_wizard_archive_page");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId) << "an unprotected archive goes on";
        if (first) Picture(w, "check_wizard_summary");
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, c.pictures), c.result);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), c.text);
        if (c.cause) {
            EXPECT_EQ(told.front().rfind(c.cause, 0), 0u) << told.front();
        } else {
            EXPECT_EQ(told.size(), 1u) << told.front();
        }
        delete w;
        first = false;
    }
}

// An archive split into volume files ("split1.qar", "split2.qar", ...) is
// checked whole from its first volume; a flipped byte in a later volume is
// found, so the check read past the first one.
TEST_F(CheckImageWizardIntegration, AnArchiveSplitIntoVolumeFilesIsCheckedWhole) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(MakeArchive("split.qar", {}, 4 << 10));
    std::vector<std::string> volumes;
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("Files")))
        volumes.push_back(e.path().filename().string());
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 3u) << "the archive was not split";
    EXPECT_EQ(volumes.front(), "split1.qar");
    struct Case {
        bool flipLast;
        int32_t result;
        const char* text;
    } cases[] = {
        {false, FXQSubwizardResult::Finished, "The archive was successfully checked."},
        {true, FXQSubwizardResult::Failed, "The archive is corrupted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flipLast ? "a later volume damaged" : "sound");
        // The last volume is the archive's tail: its middle lies in the data.
        if (c.flipLast) FlipByteInTheMiddle(dir_.File("Files/" + volumes[volumes.size() - 2]));
        FXQCheckImageWizard* w = Open();
        Next(w);
        ChooseArchive(w, "split1.qar");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, {}), c.result);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), c.text);
        delete w;
    }
}

TEST_F(CheckImageWizardIntegration, AFileThatIsNoArchiveKeepsTheArchivePage) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    std::ofstream(dir_.File("Files/notes.qar")) << "these are notes, not an archive\n";
    FXQCheckImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQCheckFlags::StartAtArchive);
    EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location)
        << "with the start flag the welcome page is passed";
    ChooseArchive(w, "notes.qar");
    const std::string told = NextWithBox(w, "check_wizard_not_an_archive");
    EXPECT_NE(told.find("is not a Qorvane Tessarin archive"), std::string::npos) << told;
    EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    delete w;
}

TEST_F(CheckImageWizardIntegration, AProtectedArchiveAsksAndRefusesAWrongPassword) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(MakeArchive("locked.qar", kPassword));
    FXQCheckImageWizard* w = Open();
    Next(w);
    ChooseArchive(w, "locked.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Password);
    auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    Press(page->passwordField());
    typeText("wrong-one");
    Picture(w, "check_wizard_password_page");
    const std::string told = NextWithBox(w, "check_wizard_wrong_password");
    EXPECT_EQ(told, "The password does not match. Type the correct password.");
    EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Password);
    settle();
    EXPECT_TRUE(page->passwordField()->hasFocus()) << "the field keeps the focus";

    page->passwordField()->setText(FXString());
    Press(page->passwordField());
    typeText(kPassword);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> result;
    EXPECT_EQ(Proceed(w, result, {"check_wizard_result_protected"}), FXQSubwizardResult::Finished);
    EXPECT_EQ(result, std::vector<std::string>{"The archive was successfully checked."});
    delete w;
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a log file";
}

TEST_F(CheckImageWizardIntegration, BackFromTheSummaryLeavesOneCheckAndTheNameStaysText) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    // A name that reads like mark-up stays a name on the summary.
    const std::string name = "<textcolor value=0xff0000>x.qar";
    ASSERT_TRUE(MakeArchive(name));
    FXQCheckImageWizard* w = Open();
    Next(w);
    ChooseArchive(w, name);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u);
    Back(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u) << "applying again replaces the check";
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("Archive Location:"), std::string::npos) << summary;
    EXPECT_NE(summary.find(name), std::string::npos) << summary;
    Picture(w, "check_wizard_summary_tag_name");
    // The archive was closed on the way back and opened again: the check
    // runs on the one open now (the layer's plan had kept the selection of
    // the closed one, and the commit stopped there on a sound archive).
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {""}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "The archive was successfully checked.");
    delete w;
}

// The computer's Lockzone (a FAT partition of type 0xBC labelled "QORVANE
// LZ", made by sfdisk and mkfs.vfat) as the location: with an archive of
// the disk copied in under the zone's own name (mcopy), the check of the
// zone goes from the archive page to the summary and reports the archive
// sound; a zone without archives keeps the archive page with 1157.
class CheckImageZoneIntegration : public CheckImageWizardIntegration {
protected:
    // The zone is known by its FAT label: the layer reads it through the
    // registered file systems, which the program registers at its start.
    void SetUp() override {
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        CheckImageWizardIntegration::SetUp();
    }
    void TearDown() override {
        CheckImageWizardIntegration::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        processors_.reset();
    }
    void moreDisks(std::vector<std::string>& disks) override {
        zone_ = dir_.File("zone.img");
        TestSupport::MakeImageFile(zone_, 64u << 20);
        zoneMade_ = TestSupport::HaveTool("mkfs.vfat") && TestSupport::HaveTool("mcopy") &&
                    TestSupport::HaveTool("sfdisk") &&
                    TestSupport::Sfdisk(zone_, "label: dos\nstart=2048, size=65536, type=bc\n") &&
                    TestSupport::RunTool({"mkfs.vfat", "-F", "16", "-n", "QORVANE LZ", "--offset",
                                          "2048", zone_, "32768"})
                            .status == 0;
        if (zoneMade_ && haveDisk_ && withArchive()) zoneMade_ = PutArchiveInZone();
        if (zoneMade_ && locked()) zoneMade_ = LockZone();
        disks.push_back(zone_);
    }
    virtual bool withArchive() const { return true; }
    virtual bool locked() const { return false; }
    // The zone's settings file as the zone's own writer lays it out
    // (password, question, answer), copied into the zone's root.
    bool LockZone() {
        const std::vector<uint8_t> bytes = Recovery::ZoneSettingsBytes(
            Processor::String::FromUtf8(kZonePassword), Processor::String::FromUtf8(kQuestion),
            Processor::String::FromUtf8(kAnswer));
        const std::string file = dir_.File("zone_settings");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const std::string name = Processor::String(DaProcessor::kPlaceInfoFileName).ToUtf8();
        const Platform::RunResult c = TestSupport::RunTool(
            {"mcopy", "-i", zone_ + "@@" + std::to_string(2048 * 512), file, "::/" + name});
        EXPECT_EQ(c.status, 0) << c.err;
        return c.status == 0;
    }
    virtual bool damaged() const { return false; }
    // An image archive of the disk, by a backup script of the image tool,
    // as the zone's first image archive.
    bool PutArchiveInZone() {
        const std::string archive = dir_.File("zoned.tib");
        const std::string script =
            dir_.Write("zone_backup.xml",
                       "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                           archive + "</file></archive></backup>\n");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", dir_.File("disk.img")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (r.status != 0) return false;
        if (damaged()) FlipByteInTheMiddle(archive);
        DaProcessor::QLZFileKey key;
        key.kind = DaProcessor::kPlaceImageArchive;
        key.index = 0;
        const std::string name =
            Processor::String(DaProcessor::BuildQLZFileName(key).c_str()).ToUtf8();
        const Platform::RunResult c = TestSupport::RunTool(
            {"mcopy", "-i", zone_ + "@@" + std::to_string(2048 * 512), archive, "::/" + name});
        EXPECT_EQ(c.status, 0) << c.err;
        return c.status == 0;
    }
    // The zone chosen on the archive page, as a click on its item in the
    // tree would: the item of that name among the tree's top items.
    void ChooseZone(FXQCheckImageWizard* w) {
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        FXQBrowserRef location = w->locationBrowser();
        ASSERT_TRUE(location);
        std::vector<std::string> seen;
        std::unique_ptr<FXQBrowser::iterator> it(
            location->createChildIterator(location->getRoot(), 1));
        std::unique_ptr<FXQBrowserItem> zone;
        for (; it && it->hasMore() && !zone; it->next()) {
            const FXQBrowserItem* item = it->current();
            if (!item) continue;
            seen.push_back(Narrow(location->getItemText(item)));
            if (seen.back() == "Qorvane Lockzone") zone.reset(item->clone());
        }
        ASSERT_TRUE(zone) << "top items: " << ::testing::PrintToString(seen);
        location->setCurrentItem(zone.get(), true);
        settle();
        ASSERT_TRUE(w->isBackupPlaceSelected()) << "the zone is the current item";
    }
    // The wizard on its archive page with the zone chosen.
    FXQCheckImageWizard* OpenOnTheZone() {
        FXQCheckImageWizard* w = Open();
        Next(w);
        ChooseZone(w);
        return w;
    }
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
    std::string zone_;
    bool zoneMade_ = false;
};

TEST_F(CheckImageZoneIntegration, AnArchiveInTheZoneIsChecked) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "mkfs.vfat", "mcopy"})) return;
    ASSERT_TRUE(zoneMade_);
    FXQCheckImageWizard* w = OpenOnTheZone();
    // The zone needs no file name: the name field says so and takes none;
    // another place takes a name again.
    auto* page = dynamic_cast<FXQBackupFilePage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getSelector(), nullptr);
    FXQFileNameField* field = page->getSelector()->getNameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(Narrow(field->getText()), "No file name is required in this area");
    EXPECT_FALSE(field->isEnabled());
    FXQBrowserRef location = w->locationBrowser();
    std::unique_ptr<FXQBrowserItem> other;
    {
        std::unique_ptr<FXQBrowser::iterator> it(
            location->createChildIterator(location->getRoot(), 1));
        for (; it && it->hasMore() && !other; it->next())
            if (it->current() && !FXQBackupPlaceBrowser::isPlaceItem(it->current()))
                other.reset(it->current()->clone());
    }
    ASSERT_TRUE(other) << "a place beside the zone";
    location->setCurrentItem(other.get(), true);
    settle();
    EXPECT_TRUE(field->isEnabled());
    EXPECT_NE(Narrow(field->getText()), "No file name is required in this area");
    ChooseZone(w);
    EXPECT_FALSE(field->isEnabled());
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId) << "a zone without password goes on";
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {"check_wizard_zone_result"}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "The backup archive was successfully checked.");
    delete w;
}

class CheckImageDamagedZoneIntegration : public CheckImageZoneIntegration {
protected:
    bool damaged() const override { return true; }
};

// The same archive with one byte flipped before it went into the zone: the
// check reads it, the engine reports the corruption, and the run fails.
TEST_F(CheckImageDamagedZoneIntegration, AFlippedByteInTheZonesArchiveIsFound) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "mkfs.vfat", "mcopy"})) return;
    ASSERT_TRUE(zoneMade_);
    FXQCheckImageWizard* w = OpenOnTheZone();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Failed);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().rfind("E00070020:", 0), 0u) << told.front();
    // The closing box of a zone's check names the zone, not the fault: the
    // fault is the engine's own report, the first box.
    EXPECT_EQ(told.back(), "Failed to open the backup archive in Qorvane Lockzone.")
        << ::testing::PrintToString(told);
    delete w;
}

class CheckImageEmptyZoneIntegration : public CheckImageZoneIntegration {
protected:
    bool withArchive() const override { return false; }
};

TEST_F(CheckImageEmptyZoneIntegration, AZoneWithoutArchivesKeepsTheArchivePage) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "mkfs.vfat", "mcopy"})) return;
    ASSERT_TRUE(zoneMade_);
    FXQCheckImageWizard* w = OpenOnTheZone();
    const std::string told = NextWithBox(w, "check_wizard_zone_empty");
    EXPECT_EQ(told, "Qorvane Lockzone has no backups.");
    EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    delete w;
}

class CheckImageLockedZoneIntegration : public CheckImageZoneIntegration {
protected:
    bool locked() const override { return true; }
    // Types the password and, when given, the answer to the zone's question
    // (revealed by its link) on the zone's password page.
    void TypeOnZonePage(FXQCheckImageWizard* w, const std::string& password,
                        const std::string& answer) {
        auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        Press(page->passwordField());
        typeText(password);
        if (answer.empty()) return;
        ASSERT_NE(page->questionSwitcher(), nullptr) << "the zone's question is offered";
        Press(page->questionSwitcher()->getFirst()->getFirst());
        ASSERT_EQ(page->questionSwitcher()->getCurrent(), 1) << "the link reveals the question";
        Press(page->answerField());
        typeText(answer);
    }
    // Whether a trace or log of the run holds the text, in UTF-8 or UTF-16.
    bool LogsHoldAnyForm(const std::string& secret) {
        std::string wide;
        for (char c : secret) wide += std::string{c, '\0'};
        return LogsHold(secret) || LogsHold(wide);
    }
};

// The zone's settings file holds a password, a question and its answer: the
// archive page leads to the zone's password page. A wrong password alone is
// refused with 1396 and the field keeps the focus; a wrong answer is told
// with 1398; either keeps the page. The right password, or a wrong one with
// the right answer, goes on, and the zone's archive is checked. Neither the
// password nor the answer reaches a trace or a log.
TEST_F(CheckImageLockedZoneIntegration, ThePasswordOrTheAnswerOpensTheZone) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "mkfs.vfat", "mcopy"})) return;
    ASSERT_TRUE(zoneMade_);
    struct Case {
        const char* what;
        const char* password;
        const char* answer;
        std::vector<std::string> told;  // the boxes of the Next
        std::vector<std::string> pictures;
        bool goesOn;
        const char* page;  // the page's picture before the Next
    } cases[] = {
        {"a wrong password without an answer",
         "wrong-one",
         "",
         {"The password does not match. Type the correct password."},
         {""},
         false,
         "check_wizard_zone_password_page"},
        {"a wrong password with a wrong answer",
         "wrong-one",
         "Someone Else",
         {"The answer to secret question is incorrect. Please type the correct answer."},
         {"check_wizard_zone_wrong_answer"},
         false,
         "check_wizard_zone_question"},
        {"a wrong password with the right answer", "wrong-one", kAnswer, {}, {}, true, nullptr},
        {"the right password", kZonePassword, "", {}, {}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FXQCheckImageWizard* w = OpenOnTheZone();
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQCheckPageId::ZonePassword);
        ASSERT_NO_FATAL_FAILURE(TypeOnZonePage(w, c.password, c.answer));
        if (c.page) Picture(w, c.page);
        const std::vector<std::string> told = WithBoxes(c.pictures, [&] { Next(w); });
        EXPECT_EQ(told, c.told);
        if (!c.goesOn) {
            EXPECT_EQ(w->getCurrentPageId(), FXQCheckPageId::ZonePassword);
            settle();
            auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(page->passwordField()->hasFocus()) << "the field keeps the focus";
        } else {
            ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
            std::vector<std::string> result;
            EXPECT_EQ(Proceed(w, result, {""}), FXQSubwizardResult::Finished);
            EXPECT_EQ(result,
                      std::vector<std::string>{"The backup archive was successfully checked."});
        }
        delete w;
    }
    EXPECT_FALSE(LogsHoldAnyForm(kZonePassword)) << "the zone's password is in a log file";
    EXPECT_FALSE(LogsHoldAnyForm(kAnswer)) << "the zone's answer is in a log file";
}

}  // namespace
