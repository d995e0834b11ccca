// The check after the backup, asked for in the options page's additional
// settings: the batch holds the backup, then the check of the new archive
// (applying again keeps the two, the choice taken back leaves the backup
// alone); Proceed runs both over the password-protected archive, and the
// check leaves its report in the run's log. The archive it passed is sound
// for the image tool; with one byte flipped afterwards, a later check of it
// fails, as the image tool's verification does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"
#include "toolkit/fx_check_button.h"

namespace {

using ArchiveWizardKit::Narrow;
using ArchiveWizardKit::ReadAll;
using CreateImageKit::kPassword;

class CreateImageCheckAfterIntegration : public CreateImageKit::Stage {
protected:
    static void FlipByteInTheMiddle(const std::string& path) {
        const uint64_t size = std::filesystem::file_size(path);
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(size / 2));
        const char c = char(f.get() ^ 0x5A);
        f.seekp(std::streamoff(size / 2));
        f.put(c);
    }
    // The check-image wizard over the archive of the location folder,
    // with the password: its result and the text of its closing box.
    int32_t CheckLater(const std::string& name, std::string& told) {
        auto* check = new FXQCheckImageWizard(root_, nullptr, 0, FXQArchiveFlags::NoNetLogonPage);
        check->create();
        check->show(PLACEMENT_OWNER);
        settle();
        Press(check->getNextButton());
        auto* files = dynamic_cast<FXQWizardFilePage*>(check->getCurrentPage());
        EXPECT_NE(files, nullptr);
        if (!files) {
            delete check;
            return 0;
        }
        files->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/" + name))));
        settle();
        Press(check->getNextButton());
        EXPECT_EQ(check->getCurrentPageId(), FXQArchivePageId::Password);
        if (auto* asked = dynamic_cast<FXQPasswordPage*>(check->getCurrentPage()))
            TypeInto(asked->passwordField(), kPassword);
        Press(check->getNextButton());
        EXPECT_EQ(check->getCurrentPageId(), kSummaryPageId);
        const std::vector<std::string> texts = WithBoxes({}, [&] {
            Press(check->getNextButton());
            while (check->lastResult() == 0) app_->runOneEvent();
            settle();
        });
        told = texts.empty() ? std::string() : texts.back();
        const int32_t result = check->lastResult();
        delete check;
        return result;
    }
};

TEST_F(CreateImageCheckAfterIntegration, TheCheckFollowsTheBackupInTheBatchAndReadsTheArchive) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    Choose(w, false);
    Next(w);
    ChooseArchive(w, "checked.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    auto* password = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(password, nullptr);
    TypeInto(password->passwordField(), kPassword);
    TypeInto(password->confirmationField(), kPassword);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    auto* other = dynamic_cast<FXQWizardOtherOptionsPage*>(
        OpenOption(w, FXQBackupSubwizard::AdditionalOption));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->validateBox(), nullptr);
    EXPECT_FALSE(other->validateBox()->getCheck()) << "no check unless asked for";
    Press(other->validateBox());
    EXPECT_TRUE(w->checksAfterBackup());
    Picture(w, "create_wizard_check_after");
    Next(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 2u) << "the backup, then the check";
    ASSERT_NE(w->checkOperation(), nullptr);
    {
        // The summary names both operations, the check over the archive.
        const std::string summary = Narrow(w->summaryText());
        const size_t check = summary.find("Operation 2 of 2");
        EXPECT_NE(summary.find("Operation 1 of 2"), std::string::npos) << summary;
        ASSERT_NE(check, std::string::npos) << summary;
        EXPECT_NE(summary.find("Verifying backup archive", check), std::string::npos) << summary;
        EXPECT_NE(summary.find("checked.qar", check), std::string::npos) << summary;
    }
    // (The summary names the test's own folder: judged by its text.)
    // Applied again: still the two.
    Back(w);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 2u);
    // The choice taken back leaves the backup alone; asked again, the check
    // is behind it once more.
    for (bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        Back(w);
        Back(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
        other = dynamic_cast<FXQWizardOtherOptionsPage*>(
            OpenOption(w, FXQBackupSubwizard::AdditionalOption));
        ASSERT_NE(other, nullptr);
        Press(other->validateBox());
        EXPECT_EQ(w->checksAfterBackup(), wanted);
        Next(w);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        EXPECT_EQ(CommandCount(w), wanted ? 2u : 1u);
        EXPECT_EQ(Narrow(w->summaryText()).find("Operation 2 of 2") != std::string::npos, wanted);
    }
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(told,
              std::vector<std::string>{"Backup archive creation has been completed successfully."});
    delete w;
    // The run's log: the backup, then the check's report on the archive.
    std::string log;
    for (auto& e : std::filesystem::recursive_directory_iterator(storage_.Path()))
        if (e.is_regular_file() && e.path().string().ends_with(".qar.log"))
            log += ReadAll(e.path());
    const size_t backup = log.find("Create Full Backup Archive");
    const size_t check = log.find("Backup Archive Validation");
    ASSERT_NE(backup, std::string::npos) << log;
    ASSERT_NE(check, std::string::npos) << "the check ran\n" << log;
    EXPECT_LT(backup, check) << log;
    EXPECT_NE(log.find("Files/checked.qar", check), std::string::npos) << log;
    ASSERT_TRUE(std::filesystem::exists(dir_.File("Files/checked.qar")));
    EXPECT_FALSE(LogsHold(kPassword)) << "the check put the password in a trace or log file";

    TestSupport::TempDir secrets;
    const std::string passwordFile = secrets.File("password.txt");
    std::ofstream(passwordFile) << kPassword;
    const std::string archive = dir_.File("Files/checked.qar");
    const Platform::RunResult sound =
        TestSupport::RunTool({IMAGE_TOOL, "verify", archive, "--password-file", passwordFile});
    EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    FlipByteInTheMiddle(archive);
    std::string result;
    EXPECT_EQ(CheckLater("checked.qar", result), FXQSubwizardResult::Failed);
    EXPECT_EQ(result, "The archive is corrupted");
    const Platform::RunResult damaged =
        TestSupport::RunTool({IMAGE_TOOL, "verify", archive, "--password-file", passwordFile});
    EXPECT_NE(damaged.status, 0) << damaged.out << damaged.err;
}

}  // namespace
