// A stored task whose archive goes onto a share of a real smbd (the
// network tests' server namespace, reached through the stand-in SMB
// helper) that only the account "daemon" may write: the location is the
// share's folder in the tree, the logon page (asked with option 0x40)
// takes the account, and Finish stores the task. The task holds the logon
// only encoded. Loaded again, the logon comes back from the task into the
// logon page's record and onto the archive, and Proceed writes the archive
// onto the share: smbclient lists it there, and the copy it fetches is the
// server's file, which the image tool verifies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/control_codes.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_file_dialog.h"
#include "network/tests/smb_tree_server.h"
#include "processor/backup/archive_scripts.h"
#include "processor/platform.h"
#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "products/imager/wizards/fxq_backup_net_logon_page.h"
#include "toolkit/fx_radio_button.h"

namespace {

using ArchiveWizardKit::Narrow;
using network::test::TreeServer;

constexpr const char* kSharePassword = network::test::kTreePassword;

// The tree's own logon prompt, answered with the account, as a person
// does when the tree opens the share.
bool GiveAccount(rio_dir* directory, const char16_t*) {
    ShareCredentialsMessage m;
    m.user = u"daemon";
    const std::string narrow = kSharePassword;
    const std::u16string password(narrow.begin(), narrow.end());
    m.password = password.c_str();
    directory->Control(&m);
    return true;
}

class CreateImageTaskShareIntegration : public CreateImageKit::Stage {
protected:
    void SetUp() override {
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
        CreateImageKit::Stage::SetUp();
        staged_ = true;
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root_dir_.Path() + d).c_str(), 0755);
        Platform::SetRoot(root_dir_.Path());
        ::setenv("PLATFORM_ROOT", root_dir_.Path().c_str(), 1);
        rooted_ = true;
        ASSERT_EQ(server_.Start(root_dir_, STANDIN_QSAMBA), "");
        ::chmod((root_dir_.Path() + "/srv/secret").c_str(), 0777);
        previous_ = SetShareAccessHandler(&GiveAccount, true);
        handlerSet_ = true;
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        SetLocationRootDirectory(mounts_->RootDirectory());
        app_->setBlinkSpeed(3600000);
        ready_ = true;
    }
    void TearDown() override {
        if (staged_) CreateImageKit::Stage::TearDown();
        mounts_.reset();
        net_.reset();
        if (handlerSet_) SetShareAccessHandler(previous_, true);
        server_.Stop();
        if (rooted_) {
            Platform::SetRoot("");
            ::unsetenv("PLATFORM_ROOT");
        }
    }
    // The share's folder in the location tree, made current as a click on
    // its row would.
    void ChooseShare(FXQCreateImageWizard* w) {
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
        FXQBrowserRef location = w->locationBrowser();
        ASSERT_TRUE(location);
        std::unique_ptr<FXQBrowserItem> at(location->getRoot()->clone());
        for (const std::string name : {"Network", "", "Testwg", "Srv1", "secret"}) {
            std::vector<std::string> seen;
            std::unique_ptr<FXQBrowserItem> next;
            std::unique_ptr<FXQBrowser::iterator> it(location->createChildIterator(at.get(), 1));
            for (; it && it->hasMore() && !next; it->next()) {
                const FXQBrowserItem* item = it->current();
                if (!item) continue;
                seen.push_back(Narrow(location->getItemText(item)));
                const FXQFileBrowserItem* f = AsFileItem(item);
                if (name.empty() ? (f && f->getKind() == FXQFileKind::Network)
                                 : seen.back() == name)
                    next.reset(item->clone());
            }
            ASSERT_TRUE(next) << name << " among " << ::testing::PrintToString(seen);
            at = std::move(next);
        }
        location->setCurrentItem(at.get(), true);
        settle();
        folder_ = Narrow(at->getFullName());
    }

    TestSupport::TempDir root_dir_;
    TreeServer server_;
    bool staged_ = false, rooted_ = false, handlerSet_ = false, ready_ = false;
    ShareAccessHandler previous_ = nullptr;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
    std::string folder_;
};

TEST_F(CreateImageTaskShareIntegration, TheLogonOfTheSharesTaskComesBackFromTheTask) {
    if (!ready_) GTEST_SKIP() << "smbd, root and the SMB helper stand-in with FUSE are needed";
    ASSERT_TRUE(haveDisk_);
    const uint32_t flags = FXQBackupFlags::NoWelcome | FXQArchiveFlags::AlwaysAskLogon;
    const std::string task = dir_.File("share.xml");
    const std::string where = "\\\\SRV1\\secret\\share.qar";
    {
        FXQCreateImageWizard* w = Open(flags | FXQBackupFlags::LaterTask);
        Choose(w, false);
        Next(w);
        ChooseShare(w);
        auto* files = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(files, nullptr);
        files->selectPath(FXString(Processor::String::fromUTF8(folder_ + "share.qar")));
        settle();
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Logon);
        auto* logon = dynamic_cast<FXQBackupNetLogonPage*>(w->getCurrentPage());
        ASSERT_NE(logon, nullptr);
        Press(logon->yesRadio());
        TypeInto(logon->userField(), "daemon");
        TypeInto(logon->passwordField(), kSharePassword);
        NextToSummary(w);
        int dialogs = 0;
        const std::vector<std::string> told = Finish(w, task, dialogs);
        EXPECT_EQ(told,
                  std::vector<std::string>{"The backup task has been saved to " + task + "."});
        delete w;
    }
    const std::string text = ArchiveWizardKit::ReadAll(task);
    EXPECT_EQ(text.find(kSharePassword), std::string::npos) << "the logon is stored in clear";
    EXPECT_NE(text.find("username=\"" +
                        DaProcessor::EncodeCredential(Processor::String(u"daemon")).ToUtf8()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("share.qar"), std::string::npos) << text;

    FXQCreateImageWizard* w = OpenStored(task, flags);
    ASSERT_NE(w, nullptr);
    // The logon is back from the task, before any page asks for it.
    EXPECT_EQ(Narrow(w->logon().userName), "daemon");
    EXPECT_TRUE(Narrow(w->logon().userPassword) == kSharePassword) << "the password came back";
    {
        FXQBrowserRef location = w->locationBrowser();
        const FXQBrowserItem* item = location->getCurrentItem();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Narrow(item->getFullName()), where);
    }
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Logon);
    auto* logon = dynamic_cast<FXQBackupNetLogonPage*>(w->getCurrentPage());
    ASSERT_NE(logon, nullptr);
    EXPECT_TRUE(logon->yesRadio()->getCheck());
    EXPECT_EQ(Narrow(logon->userField()->getText()), "daemon");
    NextToSummary(w);
    Processor::String user, password;
    w->getImageArchive()->GetUserName(user);
    w->getImageArchive()->GetUserPassword(password);
    EXPECT_EQ(user.ToUtf8(), "daemon");
    EXPECT_TRUE(password.ToUtf8() == kSharePassword) << "the task's password reached the archive";
    std::vector<std::string> result;
    EXPECT_EQ(Proceed(w, result, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(result,
              std::vector<std::string>{"Backup archive creation has been completed successfully."});
    delete w;
    EXPECT_FALSE(LogsHold(kSharePassword)) << "the share's password is in a trace or log file";
    // The server lists the archive on the share, and the copy fetched from
    // it by smbclient is the archive the image tool verifies.
    TestSupport::TempDir client;
    const std::string auth = TreeServer::DaemonAuthFile(client);
    ASSERT_FALSE(auth.empty());
    const std::vector<std::string> listed = TreeServer::SmbclientNames("secret", "/", auth);
    EXPECT_EQ(listed, (std::vector<std::string>{"plans.txt", "share.qar"}));
    const std::string fetched = client.File("fetched.qar");
    const Platform::RunResult got =
        TreeServer::Smbclient("secret", auth, {"-c", "get share.qar " + fetched});
    ASSERT_EQ(got.status, 0) << got.out << got.err;
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", fetched});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    const Platform::RunResult same =
        TestSupport::RunTool({"cmp", fetched, root_dir_.Path() + "/srv/secret/share.qar"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

}  // namespace
