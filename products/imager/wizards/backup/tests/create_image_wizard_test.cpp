// The create-image wizard from its welcome page to its summary, driven by
// clicks and typed keys on the stand-in screen, over a disk made by sfdisk
// with an ext2 partition filled by mke2fs -d: the partition is chosen, the
// archive goes to a file of the location folder, compression High, a
// comment that reads like mark-up and stays text on the summary; applying
// again leaves one backup command. Proceed, with the partition or the whole
// disk chosen, leaves an archive that the image tool lists, verifies and
// restores to a partition e2fsck and diff -r accept (and, for the disk, to
// the table sfdisk dumped from it). A choice that no longer resolves is
// refused with its message and the page stays.
#include <gtest/gtest.h>

#include "products/imager/wizards/backup/tests/create_image_stage.h"

namespace {

using namespace CreateImageKit;
using ArchiveWizardKit::Narrow;

class CreateImageWizardIntegration : public CreateImageKit::Stage {};

TEST_F(CreateImageWizardIntegration, PartitionIntoAFileUpToTheSummary) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    std::vector<std::string> asked;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        asked.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
        Press(box->buttonRow()->getFirst());
    });
    FXQCreateImageWizard* w = Open();
    EXPECT_EQ(w->getCurrentPageId(), FXQBackupPageId::Welcome);
    Picture(w, "create_wizard_welcome");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    // Nothing chosen: the page stays.
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    Choose(w, false);
    Picture(w, "create_wizard_partitions");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    ChooseArchive(w, "backup.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    Picture(w, "create_wizard_password");
    // Both fields left empty: the archive is not protected.
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    Picture(w, "create_wizard_options");
    auto* compress =
        dynamic_cast<FXQBackupCompressPage*>(OpenOption(w, FXQBackupSubwizard::CompressionOption));
    ASSERT_NE(compress, nullptr);
    Press(compress->levelButton(FXQBackupCompressPage::High));
    EXPECT_EQ(w->compression(), uint32_t(FXQBackupCompressPage::High));
    Picture(w, "create_wizard_compression");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    auto* editor = FindChild<FXText>(w->getCurrentPage()->getPacker());
    ASSERT_NE(editor, nullptr);
    Press(editor);
    // A comment that reads like mark-up stays text on the summary.
    const std::string comment = "nightly <bold>copy</bold>";
    typeText(comment);
    Picture(w, "create_wizard_comment");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(Narrow(w->comment()), comment);
    EXPECT_EQ(CommandCount(w), 1u);
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find(comment), std::string::npos) << summary;
    EXPECT_NE(summary.find("backup.qar"), std::string::npos) << summary;
    // (The summary names the test's own folder: judged by its text.)
    Back(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u) << "applying again replaces the backup";
    stopBoxWatch();
    EXPECT_TRUE(asked.empty()) << asked.front();
    delete w;
}

TEST_F(CreateImageWizardIntegration, ProceedLeavesAnArchiveTheImageToolVerifiesAndRestores) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisk_);
    struct Case {
        const char* name;
        bool whole;
    } cases[] = {{"partition", false}, {"disk", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".qar";
        FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
        Choose(w, c.whole);
        Next(w);
        ChooseArchive(w, name);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        const std::vector<std::string> want = {
            "Backup archive creation has been completed successfully."};
        EXPECT_EQ(told, want) << "the closing box only";
        delete w;
        ASSERT_TRUE(std::filesystem::exists(dir_.File("Files/" + name)));
        // The layer's archive file holds the image engine's archive in its
        // volume frame; the image tool reads the stream taken out of it.
        const std::string image = dir_.File(std::string(c.name) + ".image");
        ASSERT_TRUE(Unwrap(name, image));
        const Platform::RunResult listed = TestSupport::RunTool({IMAGE_TOOL, "list", image});
        EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
        EXPECT_NE(listed.out.find("partition at " + std::to_string(kStart) + ", " +
                                  std::to_string(kSectors) + " sectors"),
                  std::string::npos)
            << listed.out;
        const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        // Restored onto a blank disk, the partition is a sound file system
        // holding the tree; the whole disk's archive brings its table too.
        const std::string blank = dir_.File(std::string(c.name) + "_blank.img");
        TestSupport::MakeImageFile(blank, 8u << 20);
        const Platform::RunResult restored =
            TestSupport::RunTool({IMAGE_TOOL, "restore", image, blank});
        ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
        if (c.whole) {
            const std::string table = Table(dir_.File("disk.img"));
            EXPECT_NE(table.find("start=        2048"), std::string::npos) << table;
            EXPECT_EQ(Table(blank), table);
        }
        const std::string part = dir_.File(std::string(c.name) + "_part.img");
        {
            std::ifstream in(blank, std::ios::binary);
            in.seekg(std::streamoff(kStart * 512));
            std::string bytes(kSectors * 512, '\0');
            in.read(bytes.data(), std::streamsize(bytes.size()));
            ASSERT_TRUE(in.good());
            std::ofstream(part, std::ios::binary) << bytes;
        }
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::string out = dir_.File(std::string(c.name) + "_out");
        std::filesystem::create_directories(out);
        ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
        std::filesystem::remove_all(out + "/lost+found");
        const Platform::RunResult diff =
            TestSupport::RunTool({"diff", "-r", dir_.File("tree"), out});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

// A password typed twice protects the archive: a confirmation that differs
// is refused with its message and the password field takes the focus; the
// image tool then refuses the archive without the password and reads it
// with it, the check-image wizard asks for it (an empty one is refused) and
// checks the archive with it, and no file of the run but the archive's own
// volumes is written while the password is in clear anywhere.
TEST_F(CreateImageWizardIntegration, APasswordTypedTwiceProtectsTheArchive) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    Choose(w, false);
    Next(w);
    ChooseArchive(w, "locked.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->confirmationField(), nullptr) << "a new password is typed twice";
    TypeInto(page->passwordField(), kPassword);
    TypeInto(page->confirmationField(), "Basalt-8147");
    Picture(w, "create_wizard_password_typed");
    const std::string told = NextWithBox(w, "create_wizard_password_mismatch");
    EXPECT_EQ(told,
              "The passwords you typed do not match. Type the same password in both text boxes.");
    EXPECT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection) << "the page stays";
    settle();
    EXPECT_TRUE(page->passwordField()->hasFocus()) << "the password field takes the focus";
    TypeInto(page->passwordField(), kPassword);
    TypeInto(page->confirmationField(), kPassword);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    Next(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    // Back to the location and on again: the password stays, and the batch
    // keeps one command.
    for (int i = 0; i < 4; ++i) Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    // (The page is made anew when it is shown again.)
    page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Narrow(page->passwordField()->getText()), kPassword);
    EXPECT_EQ(Narrow(page->confirmationField()->getText()), kPassword);
    for (int i = 0; i < 3; ++i) Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u);
    std::vector<std::string> result;
    EXPECT_EQ(Proceed(w, result, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(result,
              std::vector<std::string>{"Backup archive creation has been completed successfully."});
    delete w;
    ASSERT_TRUE(std::filesystem::exists(dir_.File("Files/locked.qar")));
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a trace or log file";
    // Nor in the script's scrambled form, which reads back.
    EXPECT_FALSE(LogsHold("password>")) << "the backup's script with its password is logged";
    EXPECT_FALSE(FolderHolds(dir_.Path(), kPassword)) << "the password is written in clear";

    const std::string image = dir_.File("locked.image");
    ASSERT_TRUE(Unwrap("locked.qar", image));
    // The password for the image tool lives outside the folders searched.
    TestSupport::TempDir secrets;
    const std::string passwordFile = secrets.File("password.txt");
    std::ofstream(passwordFile) << kPassword;
    for (const char* verb : {"list", "verify"}) {
        SCOPED_TRACE(verb);
        const Platform::RunResult without = TestSupport::RunTool({IMAGE_TOOL, verb, image});
        EXPECT_NE(without.status, 0) << without.out;
        EXPECT_NE(without.err.find("protected by a password"), std::string::npos) << without.err;
        const Platform::RunResult with =
            TestSupport::RunTool({IMAGE_TOOL, verb, image, "--password-file", passwordFile});
        EXPECT_EQ(with.status, 0) << with.out << with.err;
    }

    // The check-image wizard over the new archive asks for the password.
    auto* check = new FXQCheckImageWizard(root_, nullptr, 0, FXQArchiveFlags::NoNetLogonPage);
    check->create();
    check->show(PLACEMENT_OWNER);
    settle();
    Press(check->getNextButton());
    ASSERT_EQ(check->getCurrentPageId(), FXQArchivePageId::Location);
    auto* files = dynamic_cast<FXQWizardFilePage*>(check->getCurrentPage());
    ASSERT_NE(files, nullptr);
    files->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/locked.qar"))));
    settle();
    Press(check->getNextButton());
    ASSERT_EQ(check->getCurrentPageId(), FXQArchivePageId::Password);
    auto* asked = dynamic_cast<FXQPasswordPage*>(check->getCurrentPage());
    ASSERT_NE(asked, nullptr);
    const std::vector<std::string> refused = WithBoxes({}, [&] { Press(check->getNextButton()); });
    EXPECT_EQ(refused,
              std::vector<std::string>{"The password does not match. Type the correct password."});
    EXPECT_EQ(check->getCurrentPageId(), FXQArchivePageId::Password);
    TypeInto(asked->passwordField(), kPassword);
    Press(check->getNextButton());
    ASSERT_EQ(check->getCurrentPageId(), kSummaryPageId);
    const std::vector<std::string> checked = WithBoxes({}, [&] {
        Press(check->getNextButton());
        while (check->lastResult() == 0) app_->runOneEvent();
        settle();
    });
    EXPECT_EQ(check->lastResult(), FXQSubwizardResult::Finished);
    EXPECT_EQ(checked, std::vector<std::string>{"The archive was successfully checked."});
    delete check;
    EXPECT_FALSE(LogsHold(kPassword)) << "the check put the password in a trace or log file";
}

TEST_F(CreateImageWizardIntegration, AChoiceThatIsGoneIsRefused) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions)
        << "without the welcome page the partitions come first";
    Choose(w, false);
    // The partition goes from the layer's model (a planned deletion) while
    // the browser still holds it as chosen.
    FXQDaBrowser* b = w->getDaBrowser();
    std::vector<FXQBrowserItem*> chosen = b->copySet(FXQBrowser::SetChecked);
    ASSERT_EQ(chosen.size(), 1u);
    auto part = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(chosen[0]));
    ASSERT_TRUE(part);
    const uint32_t id = part->PartitionId();
    for (FXQBrowserItem* i : chosen) delete i;
    b->Release();
    da_set_param(DaParam::kId, id);
    da_set_param(DaParam::kDelete, 0);
    ASSERT_EQ(da_get_param(DaParam::kError), 0u);
    // The box names the layer's identifier, which differs between runs:
    // it is judged by its text.
    const std::string told = NextWithBox(w, "");
    EXPECT_EQ(told, "Source partition with ID " + std::to_string(id) + " is not found.");
    EXPECT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions) << "the page stays";
    EXPECT_TRUE(w->getOperationRef()->Sources().empty()) << "nothing half stored";
    delete w;
}

}  // namespace
