// Files of a file-level archive restored to a new place on a share of a
// real smbd (the network tests' server namespace, reached through the
// stand-in SMB helper) that only the account "daemon" may write: the
// archive lies on the guest share, the person types the folder on the
// account's share as the new place, the application's logon prompt asks
// for the account and takes it, and the files land in the server's folder
// (diff -r). The password is on no process's command line while the test
// runs, in no trace, in no trace or log file and not in the server's log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/file_writer/cd_archive_appender.h"
#include "file/mount/mount_root_slot.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_password_dialog.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "fox_supp/tests/prompt_typist.h"
#include "processor/backup/archive_scripts.h"
#include "processor/batch/script.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/xml.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/imager/wizards/restore/restore_file_flow.h"
#include "products/imager/wizards/restore/restore_logon_flow.h"
#include "products/imager/wizards/shares_list_packer/tests/smb_storage_rig.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace fs = std::filesystem;
namespace F = RestoreFileFlow;
using ArchiveWizardKit::Narrow;

constexpr const char* kTarget = "\\\\SRV1\\secret\\restored";
constexpr int32_t kBackSpaceKey = 0xFF08, kEndKey = 0xFF57;

// The elements of the tree named so, depth first.
void FindElements(const Processor::XmlElement& e, const std::string& name,
                  std::vector<const Processor::XmlElement*>& found) {
    if (e.name == name) found.push_back(&e);
    for (const auto& c : e.children) FindElements(*c, name, found);
}

// The text fields under the window, depth first.
void FindFields(FXWindow* w, std::vector<FXTextField*>& found) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* f = dynamic_cast<FXTextField*>(c)) found.push_back(f);
        FindFields(c, found);
    }
}

// The wizard as the program has it; with restartFirst the plan is taken to
// hold an operation that waits for a restart (the layer plans none for a
// restore onto this machine).
class RestoreShareWizard : public FXQRestoreImageWizard {
public:
    using FXQRestoreImageWizard::FXQRestoreImageWizard;
    static inline bool restartFirst = false;

protected:
    bool planNeedsRestartFirst() override {
        return restartFirst || FXQRestoreImageWizard::planNeedsRestartFirst();
    }
};

class RestoreFilesShareIntegration : public ArchiveWizardKit::Stage<RestoreShareWizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        installed_ = std::make_unique<RunSetup::OperationsInstalled>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    // The machine: one disk with a table and no partitions.
    void beforeCreate() override {
        const std::string machine = dir_.File("machine.img");
        TestSupport::MakeImageFile(machine, 16u << 20);
        if (TestSupport::HaveTool("sfdisk"))
            TestSupport::Sfdisk(machine, "label: dos\nlabel-id: 0x5eed0151\n");
        da_use_emulated_images({machine});
    }
    void TearDown() override {
        RestoreShareWizard::restartFirst = false;
        PutRootsBack();
        ArchiveWizardKit::Stage<RestoreShareWizard>::TearDown();
        FXQDaBaseGraphView::resetDiskColumnWidth();
        DaProcessor::SetFsRegistry(nullptr);
        installed_.reset();
    }
    static FXRadioButton* Radio(FXWindow* w, const std::string& text) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* r = dynamic_cast<FXRadioButton*>(c)) {
                std::string shown = Narrow(r->getText());
                std::erase(shown, '&');
                if (shown == text) return r;
            }
            if (FXRadioButton* r = Radio(c, text)) return r;
        }
        return nullptr;
    }
    // Waits for the condition, thirty seconds at most: the share's
    // listings come from workers over the network.
    bool Await(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The tree backed up by the image tool's script onto the guest share
    // of a started server, whose mount root is then the program's.
    void Serve() {
        tree_ = dir_.File("tree");
        fs::create_directories(tree_ + "/docs");
        std::ofstream(tree_ + "/top.txt") << "the archived top\n";
        std::ofstream(tree_ + "/docs/letter.txt") << "a letter for the share\n";
        const std::string archive = dir_.File("files.tib");
        const std::string script =
            dir_.Write("backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                                         "</include></files><archive><file>" + archive +
                                         "</file></archive></backup>\n");
        const Platform::RunResult made = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        ASSERT_EQ(made.status, 0) << made.out << made.err;

        // The application's prompt is the one that asks for a logon.
        const ShareAccessHandler prompt = SetShareAccessHandler(nullptr, true);
        SetShareAccessHandler(prompt, true);
        share_ = std::make_unique<SmbStorageTest::ShareRig>();
        ASSERT_EQ(share_->Start(STANDIN_QSAMBA, {}), "");
        SetShareAccessHandler(prompt, true);
        FXQInstallPasswordDialog();
        FXQorvaneApp::setProgramTexts(FXString(u"Tessar"), FXString(u"Logon"),
                                      FXString(u"Log on to {0}"));
        // The archive on the guest share.
        const std::string onShare = share_->root().Path() + "/srv/public/files.tib";
        fs::copy_file(archive, onShare);
        ::chmod(onShare.c_str(), 0644);
        shareRoot_ = share_->mounts()->RootDirectory();
        // The program's mount root is the one manager's: the wizard's
        // browsers and the restore reach the share through it (never a
        // local folder of that name).
        const auto provider = []() -> rio_dir* { return shareRoot_; };
        oldRoot_ = SetProgramMountRoot(provider);
        oldMediaRoot_ = backupmedia::SetMountRootProvider(provider);
        rootsSet_ = true;
        SetLocationRootDirectory(shareRoot_);
        FXQFileSelector::setDefaultRoot(shareRoot_);
    }
    void PutRootsBack() {
        if (!rootsSet_) return;
        FXQFileSelector::setDefaultRoot(nullptr);
        SetProgramMountRoot(oldRoot_);
        backupmedia::SetMountRootProvider(oldMediaRoot_);
        shareRoot_ = nullptr;
        rootsSet_ = false;
    }
    // The archive page given the archive on the guest share, then Next.
    void OpenArchiveOnShare(RestoreShareWizard* w) {
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        page->selectPath(FXString(u"\\\\SRV1\\public\\files.tib"));
        settle();
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kDestination) << "the archive on the guest share";
    }
    // Replaces the text of the field with typed keys. (The click puts the
    // cursor where it lands, within a longer text: End first, so that the
    // back spaces take all of it.)
    void TypeInto(FXTextField* field, const std::string& text) {
        Press(field);
        key(kEndKey);
        for (int i = 0; i < 40; ++i) key(kBackSpaceKey);
        typeText(text);
        settle();
    }

    std::string tree_;
    std::unique_ptr<SmbStorageTest::ShareRig> share_;
    static inline rio_dir* shareRoot_ = nullptr;
    MountRootProvider oldRoot_{};
    backupmedia::MountRootProvider oldMediaRoot_{};
    bool rootsSet_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
};

TEST_F(RestoreFilesShareIntegration, TheFilesLandOnTheShareAfterTheLogonPrompt) {
    if (!SmbStorageTest::ShareRig::Usable(STANDIN_QSAMBA_MOUNTS)) return;
    if (!TestSupport::RequireTools({"diff"})) return;
    using SmbStorageTest::kPassword;
    Serve();
    if (HasFatalFailure()) return;
    const std::string tree = tree_;
    const std::string serverFolder = share_->root().Path() + "/srv/secret/restored";
    ASSERT_EQ(::mkdir(serverFolder.c_str(), 0777), 0);
    ::chmod(serverFolder.c_str(), 0777);
    SmbStorageTest::TraceCapture trace;
    SmbStorageTest::CmdlineWatch watch({kPassword});

    RestoreShareWizard* w = Open();
    OpenArchiveOnShare(w);
    if (HasFatalFailure()) return;
    FXRadioButton* place = Radio(w->getCurrentPage()->getPacker(), "Restore to a new place");
    ASSERT_NE(place, nullptr);
    Press(place);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kFolder);
    int prompts = 0;
    {
        QKit::PromptTypist answer(app_.get(), feed_.get(), &eventTime_,
                                  [&](QKit::PromptTypist& a, int, FXQPasswordDialog* d) {
                                      a.retype(d->userField(), SmbStorageTest::kUser);
                                      a.retype(d->passwordField(), kPassword);
                                      a.click(d->acceptButton());
                                  });
        auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        page->selectPath(FXString(Processor::String::fromUTF8(kTarget)));
        settle();
        Next(w);
        EXPECT_TRUE(Await([&] { return w->getCurrentPageId() != F::kFolder; }))
            << "the share's folder was not taken";
        prompts = answer.prompts();
    }
    EXPECT_GE(prompts, 1) << "the logon prompt asked for the share";
    ASSERT_EQ(w->getCurrentPageId(), F::kNewPlaceContents);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kOptions);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kMode);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId)
        << "no logon page: nothing waits for a restart";
    const std::string summary = Narrow(w->summaryText());
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "The data was successfully restored");
    delete w;

    // The files are below the folder as the tree's path was.
    const Platform::RunResult diff =
        TestSupport::RunTool({"diff", "-r", tree, serverFolder + tree});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err << summary;
    EXPECT_FALSE(watch.stop()) << "the password was on a command line";
    EXPECT_GT(watch.samples(), 0);
    const std::string traced = trace.text();
    EXPECT_FALSE(traced.empty()) << "nothing traced";
    EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
    EXPECT_EQ(summary.find(kPassword), std::string::npos) << summary;
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a trace or log file of the run";
    EXPECT_EQ(share_->serverLog().find(kPassword), std::string::npos);
}

// The plan waits for a restart: the run after it must reach the share by
// itself, so page 3059 asks for the logon, refuses two different passwords
// with 1396 and stays, then hands the logon to the restore, whose batch
// form keeps the password encoded. The password is typed by keys and is on
// no command line, in no trace, log or summary.
TEST_F(RestoreFilesShareIntegration, ALogonForTheRunAfterARestartIsTypedTwiceAndGoesWithIt) {
    if (!SmbStorageTest::ShareRig::Usable(STANDIN_QSAMBA_MOUNTS)) return;
    using SmbStorageTest::kPassword;
    using SmbStorageTest::kUser;
    Serve();
    if (HasFatalFailure()) return;
    SmbStorageTest::TraceCapture trace;
    SmbStorageTest::CmdlineWatch watch({kPassword});
    RestoreShareWizard::restartFirst = true;
    RestoreShareWizard* w = Open();
    OpenArchiveOnShare(w);
    if (HasFatalFailure()) return;
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kOriginalPlaceContents);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kOptions);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kMode);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), RestoreLogonFlow::kLogon) << "a restart waits";
    std::vector<FXTextField*> fields;
    FindFields(w->getCurrentPage()->getPacker(), fields);
    ASSERT_EQ(fields.size(), 3u);
    TypeInto(fields[0], kUser);
    TypeInto(fields[1], kPassword);
    TypeInto(fields[2], std::string(kPassword) + "x");
    Picture(w, "restore_logon_page");
    EXPECT_EQ(NextWithBox(w, ""), "The password does not match. Type the correct password.");
    EXPECT_EQ(w->getCurrentPageId(), RestoreLogonFlow::kLogon) << "the page stays";
    TypeInto(fields[2], kPassword);
    // A box here (the passwords still differing) fails the case instead of
    // holding the run.
    EXPECT_EQ(WithBoxes({}, [&] { Next(w); }), std::vector<std::string>{});
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    const std::string summary = Narrow(w->summaryText());

    // The restore's archive holds the logon; its batch form, the one the
    // run after the restart reads, has it encoded.
    Processor::String user, password;
    w->getImageArchive()->GetUserName(user);
    w->getImageArchive()->GetUserPassword(password);
    EXPECT_EQ(user.ToUtf8(), kUser);
    EXPECT_EQ(password.ToUtf8(), kPassword);
    Processor::XmlElement written("restore");
    {
        DaProcessor::RestoreScript script(*w->getOperationRef());
        Processor::XMLScript writer(&script);
        ASSERT_TRUE(writer.Write(written));
    }
    std::vector<const Processor::XmlElement*> files;
    FindElements(written, "file", files);
    ASSERT_FALSE(files.empty());
    const Processor::XmlElement& file = *files.front();
    const Processor::String storedUser(file.GetAttribute("username").c_str());
    const std::u16string storedPassword = file.GetAttribute("password");
    EXPECT_EQ(DaProcessor::DecodeCredential(storedUser).ToUtf8(), kUser);
    ASSERT_FALSE(storedPassword.empty());
    EXPECT_EQ(Processor::String(storedPassword.c_str()).ToUtf8().find(kPassword), std::string::npos)
        << "the password stored in the clear";
    EXPECT_EQ(DaProcessor::DecodeCredential(Processor::String(storedPassword.c_str())).ToUtf8(),
              kPassword);
    delete w;

    EXPECT_FALSE(watch.stop()) << "the password was on a command line";
    EXPECT_GT(watch.samples(), 0);
    const std::string traced = trace.text();
    EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
    EXPECT_EQ(summary.find(kPassword), std::string::npos) << summary;
    EXPECT_FALSE(LogsHold(kPassword)) << "the password is in a trace or log file of the run";
    EXPECT_EQ(share_->serverLog().find(kPassword), std::string::npos);
}

}  // namespace
