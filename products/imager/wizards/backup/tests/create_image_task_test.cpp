// A stored task of the create-image wizard: the partition, a file of the
// location folder, a password typed twice, compression High and a comment
// are stored as the backup's script, which holds the password only in its
// encoded form and is readable by its owner alone; nothing is written to
// the location. A new wizard loads the task into the same pages (the
// partition ticked, the file chosen, the password in both fields, the
// level and the comment), and Proceed from there leaves an archive that
// the image tool verifies with the password and refuses without it. A task
// whose source is gone, or whose destination folder is gone, is told with
// its messages and the load answers false.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fox_supp/fxq_dir_tree.h"
#include "processor/backup/archive_scripts.h"
#include "processor/resources/storage_folder.h"
#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "products/imager/wizards/fxq_wizard_other_options_page.h"
#include "toolkit/fx_check_button.h"

namespace {

using namespace CreateImageKit;
using ArchiveWizardKit::Narrow;

class CreateImageTaskIntegration : public CreateImageKit::Stage {
protected:
    // The ids of the browser's ticked partitions.
    static std::vector<uint32_t> TickedPartitions(FXQCreateImageWizard* w) {
        std::vector<uint32_t> out;
        FXQDaBrowser* b = w->getDaBrowser();
        for (FXQBrowserItem* item : b->copySet(FXQBrowser::SetChecked)) {
            if (auto p = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item)))
                out.push_back(p->PartitionId());
            delete item;
        }
        b->Release();
        return out;
    }
    // Loads the task into a new wizard; the texts of the boxes it showed.
    std::vector<std::string> Load(FXQCreateImageWizard* w, const std::string& task, bool& loaded,
                                  const std::vector<std::string>& pictures = {}) {
        return WithBoxes(pictures, [&] {
            loaded = w->loadTask(FXString(Processor::String::fromUTF8(task)));
            settle();
        });
    }
};

TEST_F(CreateImageTaskIntegration, AStoredTaskLoadsIntoThePagesAndRunsIntoAnArchive) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    const std::string task = dir_.File("nightly.task");
    uint32_t partition = 0;
    {
        FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
        Choose(w, false);
        const std::vector<uint32_t> chosen = TickedPartitions(w);
        ASSERT_EQ(chosen.size(), 1u);
        partition = chosen[0];
        Next(w);
        ChooseArchive(w, "task.qar");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
        auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        TypeInto(page->passwordField(), kPassword);
        TypeInto(page->confirmationField(), kPassword);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
        auto* compress = dynamic_cast<FXQBackupCompressPage*>(
            OpenOption(w, FXQBackupSubwizard::CompressionOption));
        ASSERT_NE(compress, nullptr);
        Press(compress->levelButton(FXQBackupCompressPage::High));
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
        Press(FindChild<FXText>(w->getCurrentPage()->getPacker()));
        typeText("weekly task");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        EXPECT_TRUE(w->storeTask(FXString(Processor::String::fromUTF8(task))));
        delete w;
    }
    ASSERT_TRUE(std::filesystem::exists(task));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Files/task.qar")))
        << "storing a task writes no archive";
    const std::string text = ArchiveWizardKit::ReadAll(task);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password is stored in clear";
    EXPECT_NE(text.find("<password>"), std::string::npos) << "the encoded password is stored";
    EXPECT_NE(text.find("task.qar"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(task.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only its owner reads the task";
    if (TestSupport::HaveTool("xmllint")) {
        EXPECT_EQ(TestSupport::RunTool({"xmllint", "--noout", task}).status, 0) << text;
    }

    // Edited: the comment comes back with the rest.
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome |
                                   FXQBackupFlags::EditTask);
    bool loaded = false;
    const std::vector<std::string> told = Load(w, task, loaded);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(told.empty()) << told.front();
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    EXPECT_EQ(TickedPartitions(w), std::vector<uint32_t>{partition});
    Picture(w, "create_wizard_task_partitions");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    {
        FXQBrowserRef where = w->locationBrowser();
        const FXQBrowserItem* item = where->getCurrentItem();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Narrow(item->getFullName()), dir_.File("Files/task.qar"));
    }
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
    auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Narrow(page->passwordField()->getText()), kPassword);
    EXPECT_EQ(Narrow(page->confirmationField()->getText()), kPassword);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    EXPECT_EQ(w->compression(), uint32_t(FXQBackupCompressPage::High));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    EXPECT_EQ(Narrow(w->comment()), "weekly task");
    Picture(w, "create_wizard_task_comment");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 1u);
    std::vector<std::string> result;
    EXPECT_EQ(Proceed(w, result, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(result,
              std::vector<std::string>{"Backup archive creation has been completed successfully."});
    delete w;
    ASSERT_TRUE(std::filesystem::exists(dir_.File("Files/task.qar")));
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a trace or log file";

    const std::string image = dir_.File("task.image");
    ASSERT_TRUE(Unwrap("task.qar", image));
    TestSupport::TempDir secrets;
    const std::string passwordFile = secrets.File("password.txt");
    std::ofstream(passwordFile) << kPassword;
    const Platform::RunResult without = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
    EXPECT_NE(without.status, 0) << without.out;
    const Platform::RunResult with =
        TestSupport::RunTool({IMAGE_TOOL, "verify", image, "--password-file", passwordFile});
    EXPECT_EQ(with.status, 0) << with.out << with.err;
    const Platform::RunResult listed =
        TestSupport::RunTool({IMAGE_TOOL, "list", image, "--password-file", passwordFile});
    EXPECT_NE(listed.out.find("partition at " + std::to_string(kStart)), std::string::npos)
        << listed.out;
}

// The later task's wizard (the shell's "create_task"): its summary asks
// for Finish, which stores the task where the file dialog names it and
// runs nothing. The task is the agent's: a batch whose stage holds the
// backup and the check asked for after it (xmllint reads it). Opened for
// editing (the shell's "edit_task") the pages show what was stored, the
// check after the backup among them; Finish stores it back in the same
// file without asking. Opened to run (the shell's "run_task") Proceed runs
// the backup and then the check of its archive, which the image tool then
// verifies with the password and refuses without it.
TEST_F(CreateImageTaskIntegration, ALaterTaskIsStoredByFinishThenEditedAndRun) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    const std::string task = dir_.File("later.xml");
    const uint32_t quiet = FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome;
    {
        FXQCreateImageWizard* w = Open(quiet | FXQBackupFlags::LaterTask);
        Choose(w, false);
        Next(w);
        ChooseArchive(w, "later.qar");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
        auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        TypeInto(page->passwordField(), kPassword);
        TypeInto(page->confirmationField(), kPassword);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
        auto* other = dynamic_cast<FXQWizardOtherOptionsPage*>(
            OpenOption(w, FXQBackupSubwizard::AdditionalOption));
        ASSERT_NE(other, nullptr);
        Press(other->validateBox());
        EXPECT_TRUE(w->checksAfterBackup());
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
        Press(FindChild<FXText>(w->getCurrentPage()->getPacker()));
        typeText("later task");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        // (The summary names the test's own folder: judged by its words.)
        EXPECT_EQ(Narrow(w->getNextButton()->getText()), "Finish");
        int dialogs = 0;
        {
            // A bare name, with no folder open in the dialog, is refused:
            // the task would land wherever the program was started.
            const std::vector<std::string> refused =
                WithTaskDialogs("nowhere.xml", dialogs, [&] { Press(w->getNextButton()); });
            EXPECT_EQ(dialogs, 1);
            EXPECT_EQ(refused, std::vector<std::string>{"Open the folder the task is to be stored "
                                                        "in, then name the task."});
            EXPECT_EQ(w->getCurrentPageId(), kSummaryPageId);
            EXPECT_EQ(w->lastResult(), 0);
            EXPECT_FALSE(std::filesystem::exists("nowhere.xml"));
        }
        // Whatever the umask, the task is its owner's alone.
        const mode_t umask_before = ::umask(0);
        const std::vector<std::string> told = Finish(w, task, dialogs);
        ::umask(umask_before);
        EXPECT_EQ(dialogs, 1) << "the file is asked for";
        EXPECT_EQ(w->lastResult(), FXQSubwizardResult::Finished);
        EXPECT_EQ(told,
                  std::vector<std::string>{"The backup task has been saved to " + task + "."});
        EXPECT_EQ(Narrow(w->taskPath()), task);
        delete w;
    }
    ASSERT_TRUE(std::filesystem::exists(task));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Files/later.qar"))) << "a later task ran";
    std::string text = ArchiveWizardKit::ReadAll(task);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password is stored in clear";
    struct stat st {};
    ASSERT_EQ(::stat(task.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only its owner reads the task";
    {
        // The agent's form: the backup, then the check of its archive.
        const size_t backup = text.find("<backup");
        const size_t check = text.find("<check");
        EXPECT_EQ(text.find("<batch"), text.find('<', text.find("?>") + 2)) << text;
        ASSERT_NE(backup, std::string::npos) << text;
        ASSERT_NE(check, std::string::npos) << text;
        EXPECT_LT(backup, check) << text;
        EXPECT_NE(text.find("later.qar", check), std::string::npos) << text;
    }
    if (TestSupport::HaveTool("xmllint")) {
        const auto lint = TestSupport::RunTool({"xmllint", "--noout", task});
        EXPECT_EQ(lint.status, 0) << lint.err << text;
    }

    // Edited: the pages as stored; High chosen, stored back without a
    // file dialog. The task was made read-only by its owner: the save
    // keeps it so.
    ASSERT_EQ(::chmod(task.c_str(), 0400), 0);
    {
        FXQCreateImageWizard* w = OpenStored(task, quiet | FXQBackupFlags::LaterTask);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
        auto* page = dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Narrow(page->passwordField()->getText()), kPassword);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
        EXPECT_TRUE(w->checksAfterBackup()) << "the check after the backup is kept in the task";
        auto* other = dynamic_cast<FXQWizardOtherOptionsPage*>(
            OpenOption(w, FXQBackupSubwizard::AdditionalOption));
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->validateBox()->getCheck());
        Picture(w, "create_wizard_task_edit_check_after");
        auto* compress = dynamic_cast<FXQBackupCompressPage*>(
            OpenOption(w, FXQBackupSubwizard::CompressionOption));
        ASSERT_NE(compress, nullptr);
        Press(compress->levelButton(FXQBackupCompressPage::High));
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
        EXPECT_EQ(Narrow(w->comment()), "later task");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        int dialogs = 0;
        const std::vector<std::string> told = Finish(w, task, dialogs);
        EXPECT_EQ(dialogs, 0) << "an edited task goes back where it came from";
        EXPECT_EQ(told,
                  std::vector<std::string>{"The backup task has been saved to " + task + "."});
        delete w;
    }
    text = ArchiveWizardKit::ReadAll(task);
    EXPECT_NE(text.find("compression=\"high\""), std::string::npos) << text;
    EXPECT_NE(text.find("<check"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Files/later.qar")));
    ASSERT_EQ(::stat(task.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u) << "the save widened a read-only task";

    // Made readable by all, then edited again: the save narrows it back.
    ASSERT_EQ(::chmod(task.c_str(), 0644), 0);
    {
        FXQCreateImageWizard* w = OpenStored(task, quiet | FXQBackupFlags::LaterTask);
        ASSERT_NE(w, nullptr);
        NextToSummary(w);
        int dialogs = 0;
        const mode_t umask_before = ::umask(0);
        const std::vector<std::string> told = Finish(w, task, dialogs);
        ::umask(umask_before);
        EXPECT_EQ(dialogs, 0);
        EXPECT_EQ(told,
                  std::vector<std::string>{"The backup task has been saved to " + task + "."});
        delete w;
    }
    ASSERT_EQ(::stat(task.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only its owner reads the task";
    EXPECT_EQ(ArchiveWizardKit::ReadAll(task).find(kPassword), std::string::npos);

    // Run: the backup, then the check of what it wrote.
    {
        FXQCreateImageWizard* w = OpenStored(task, quiet);
        ASSERT_NE(w, nullptr);
        NextToSummary(w);
        EXPECT_EQ(CommandCount(w), 2u) << "the backup, then the check";
        const std::string summary = Narrow(w->summaryText());
        const size_t check = summary.find("Operation 2 of 2");
        ASSERT_NE(check, std::string::npos) << summary;
        EXPECT_NE(summary.find("Verifying backup archive", check), std::string::npos) << summary;
        EXPECT_EQ(w->compression(), uint32_t(FXQBackupCompressPage::High));
        std::vector<std::string> result;
        EXPECT_EQ(Proceed(w, result, {}), FXQSubwizardResult::Finished);
        EXPECT_EQ(result, std::vector<std::string>{
                              "Backup archive creation has been completed successfully."});
        delete w;
    }
    std::string log;
    for (auto& e : std::filesystem::recursive_directory_iterator(storage_.Path()))
        if (e.is_regular_file() && e.path().string().ends_with(".qar.log"))
            log += ArchiveWizardKit::ReadAll(e.path());
    const size_t backup = log.find("Create Full Backup Archive");
    const size_t check = log.find("Backup Archive Validation");
    ASSERT_NE(backup, std::string::npos) << log;
    ASSERT_NE(check, std::string::npos) << "the check of the task ran\n" << log;
    EXPECT_LT(backup, check) << log;
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a trace or log file";
    const std::string archive = dir_.File("Files/later.qar");
    ASSERT_TRUE(std::filesystem::exists(archive));
    TestSupport::TempDir secrets;
    const std::string passwordFile = secrets.File("password.txt");
    std::ofstream(passwordFile) << kPassword;
    const Platform::RunResult without = TestSupport::RunTool({IMAGE_TOOL, "verify", archive});
    EXPECT_NE(without.status, 0) << without.out;
    const Platform::RunResult with =
        TestSupport::RunTool({IMAGE_TOOL, "verify", archive, "--password-file", passwordFile});
    EXPECT_EQ(with.status, 0) << with.out << with.err;
}

// The save dialog of a later task starts in the agent's folder of stored
// tasks ("Scripts" of the storage folder) with a name offered: OK alone
// stores the task there, where the agent finds it.
TEST_F(CreateImageTaskIntegration, ALaterTaskIsStoredInTheAgentsScriptsFolderByDefault) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome |
                                   FXQBackupFlags::LaterTask);
    Choose(w, false);
    Next(w);
    ChooseArchive(w, "default.qar");
    NextToSummary(w);
    int dialogs = 0;
    const std::vector<std::string> told = Finish(w, "", dialogs);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(w->lastResult(), FXQSubwizardResult::Finished);
    const std::string stored = Narrow(w->taskPath());
    delete w;
    std::unique_ptr<rio_dir> scripts(Processor::OpenScriptsFolder());
    ASSERT_TRUE(scripts && scripts->GetNativePath());
    std::string folder = Processor::String(scripts->GetNativePath()).ToUtf8();
    if (!folder.ends_with("/")) folder += "/";
    EXPECT_EQ(folder.rfind(storage_.Path(), 0), 0u) << folder << " is not the test's storage";
    EXPECT_TRUE(folder.ends_with("/Scripts/")) << folder;
    EXPECT_EQ(stored, folder + "backup_task.xml");
    EXPECT_EQ(told, std::vector<std::string>{"The backup task has been saved to " + stored + "."});
    EXPECT_NE(ArchiveWizardKit::ReadAll(stored).find("default.qar"), std::string::npos);
}

// A file picked to edit that holds no backup task (here the agent's
// restore task) is told, opens no wizard, and stays as it was: Finish of
// an edited task would otherwise write a backup over it.
TEST_F(CreateImageTaskIntegration, AFileWithoutABackupTaskOpensNothingAndStaysAsItWas) {
    const std::string task = dir_.File("restore.xml");
    const std::string text = "<batch><stage><restore><archive><file>" + dir_.File("Files/a.qar") +
                             "</file></archive></restore></stage></batch>";
    std::ofstream(task) << text;
    FXQCreateImageWizard* w = nullptr;
    int dialogs = 0;
    posix_dir folder(dir_.Path());
    i_dir* before = FXQFileSelector::setDefaultRoot(&folder);
    const std::vector<std::string> told = WithTaskDialogs("restore.xml", dialogs, [&] {
        w = OpenStoredBackupTask(root_, FXQBackupFlags::LaterTask | FXQBackupFlags::NoWelcome);
        settle();
    });
    FXQFileSelector::setDefaultRoot(before);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(w, nullptr);
    delete w;
    EXPECT_EQ(told, std::vector<std::string>{"The file " + task + " is not a backup task."});
    EXPECT_EQ(ArchiveWizardKit::ReadAll(task), text);
}

TEST_F(CreateImageTaskIntegration, ATaskWhoseSourceOrDestinationIsGoneIsTold) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    std::filesystem::create_directories(dir_.File("Files"));
    // The destination's folder holds mark-up in its name: it is told as
    // text.
    const struct {
        const char* name;
        std::string script;
        std::string told;
        const char* picture;
    } cases[] = {
        {"source gone",
         "<backup><source strid=\"no such partition\"/><archive><file>" +
             dir_.File("Files/gone.qar") + "</file></archive></backup>",
         "Cannot resolve the source path.\n\nCannot resolve the path to the source. You should "
         "edit this task.",
         "create_wizard_task_source_gone"},
        {"source gone, logon kept",
         "<backup><source strid=\"no such partition\"/><archive><file username=\"" +
             DaProcessor::EncodeCredential(Processor::String(u"amy")).ToUtf8() + "\" password=\"" +
             DaProcessor::EncodeCredential(Processor::String::fromUTF8(kPassword)).ToUtf8() +
             "\">" + dir_.File("Files/gone.qar") + "</file></archive></backup>",
         "Cannot resolve the source path.\n\nCannot resolve the path to the source. You should "
         "edit this task.",
         ""},
        {"destination gone",
         "<backup><source disk=\"1\"/><archive><file>" + dir_.File("missing &lt;bold&gt;x") +
             "/gone.qar</file></archive></backup>",
         "Cannot resolve the destination path for the backup archive.\n\nCannot resolve the "
         "destination path: " +
             dir_.File("missing <bold>x") + "/gone.qar. You should edit this task.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string task = dir_.File("gone.task");
        std::ofstream(task) << c.script;
        FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
        bool loaded = true;
        const std::vector<std::string> told = Load(w, task, loaded, {c.picture});
        EXPECT_FALSE(loaded);
        EXPECT_EQ(told, std::vector<std::string>{c.told});
        // The rest of the task is loaded as far as it resolves: the share
        // logon it names is in the logon page's record.
        if (c.script.find("username") != std::string::npos) {
            EXPECT_EQ(Narrow(w->logon().userName), "amy");
            EXPECT_EQ(Narrow(w->logon().userPassword), kPassword);
        }
        delete w;
    }
}

// A stored task of the files branch: the folder it names is ticked in the
// source tree, its masks fill the exclusion page, and the run leaves an
// archive; a task whose folder is gone is told and answers false.
class CreateImageFilesTaskIntegration : public CreateImageKit::Stage {
protected:
    void beforeOpen() override {
        CreateImageKit::Stage::beforeOpen();
        const std::string data = dir_.File("Files/data");
        std::filesystem::create_directories(data + "/docs");
        std::ofstream(data + "/report.txt") << "a report\n";
        std::ofstream(data + "/docs/letter.txt") << "a letter\n";
        std::ofstream(data + "/scratch.tmp") << "scratch\n";
    }
    std::string FilesTask(const std::string& folder) {
        return "<backup><files><include>" + folder + "</include></files><archive><file>" +
               dir_.File("Files/files.qar") +
               "</file></archive><options compression=\"normal\"><filtering "
               "exclude_by_mask=\"true\" exclude_hidden=\"false\" exclude_system=\"false\">"
               "<mask>*.tmp</mask><mask>*.old</mask></filtering></options></backup>";
    }
};

TEST_F(CreateImageFilesTaskIntegration, TheFolderOfTheTaskIsTickedAndBackedUp) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "diff"})) return;
    const std::string task = dir_.File("files.task");
    const struct {
        const char* name;
        std::string folder;
        bool loads;
    } cases[] = {{"there", dir_.File("Files/data"), true},
                 {"gone", dir_.File("Files/no such folder"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(task) << FilesTask(c.folder);
        FXQCreateImageWizard* w = Open();
        bool loaded = !c.loads;
        const std::vector<std::string> told = WithBoxes({}, [&] {
            loaded = w->loadTask(FXString(Processor::String::fromUTF8(task)));
            settle();
        });
        EXPECT_EQ(loaded, c.loads);
        EXPECT_EQ(w->backupKind(), uint32_t(FXQBackupSubwizard::Files));
        if (!c.loads) {
            EXPECT_EQ(told, std::vector<std::string>{
                                "Cannot resolve the source path.\n\nCannot resolve the path to "
                                "the source. You should edit this task."});
            delete w;
            continue;
        }
        EXPECT_TRUE(told.empty()) << told.front();
        std::vector<std::string> ticked;
        for (FXQBrowserItem* item : w->getSourceFileBrowser()->copySet(FXQBrowser::SetChecked)) {
            ticked.push_back(Narrow(item->getFullName()));
            delete item;
        }
        // (The tree names a folder with its closing slash.)
        EXPECT_EQ(ticked, std::vector<std::string>{c.folder + "/"});
        EXPECT_EQ(w->exclusionMasks().size(), 2u);
        EXPECT_EQ(w->exclusionFlags(), uint32_t(Tessarin::kExcludeByMask));
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::SourceFiles);
        // The tree fills its rows by tasks of its own; then the update walk
        // an idle loop makes: the rows show their boxes.
        auto* tree = FindChild<FXQDirTreeList>(w->getCurrentPage()->getPacker());
        ASSERT_NE(tree, nullptr);
        for (int i = 0; i < 20000 && tree->pendingTasks() != 0; ++i) app_->runOneEvent();
        settle();
        app_->forceRefresh();
        settle();
        Picture(w, "create_wizard_task_source_files");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Exclusion);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        for (int i = 0; i < 4 && w->getCurrentPageId() != kSummaryPageId; ++i) Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        std::vector<std::string> result;
        EXPECT_EQ(Proceed(w, result, {}), FXQSubwizardResult::Finished);
        delete w;
        // The image tool's file restore brings the folder back less the
        // file the task's mask names.
        const std::string image = dir_.File("Files/files.qar");
        ASSERT_TRUE(std::filesystem::exists(image));
        const std::string into = dir_.File("restored");
        const std::string script = dir_.File("restore.xml");
        std::ofstream(script) << "<restore><archive><file>" << image
                              << "</file></archive><destination>" << into
                              << "</destination><file_restoring overwrite_new=\"always\"/>"
                                 "</restore>\n";
        const Platform::RunResult restored = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
        std::string back;
        for (const auto& e : std::filesystem::recursive_directory_iterator(into))
            if (e.path().filename() == "report.txt") back = e.path().parent_path().string();
        ASSERT_FALSE(back.empty()) << "nothing restored under " << into;
        const std::string want = dir_.File("want");
        std::filesystem::copy(c.folder, want, std::filesystem::copy_options::recursive);
        std::filesystem::remove(want + "/scratch.tmp");
        const auto diff = TestSupport::RunTool({"diff", "-r", want, back});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

}  // namespace
