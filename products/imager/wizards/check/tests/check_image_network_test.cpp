// The check-image wizard over an archive on a share of a real smbd (the
// network tests' server namespace, reached through the stand-in SMB
// helper) that only the account "daemon" may read: the tree logs on to the
// share when it is opened and the archive is chosen there; a share so
// reached passes the network logon page, and with option 0x40 the page
// asks: its fields are off until "Yes" is chosen, the password shows
// masked, a wrong password is refused by the server and keeps the page,
// the right one reaches the archive and the check succeeds. The
// passwords are looked for in the trace, the logs, the settings file, the
// server's log and every process's command line while the run goes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/control_codes.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_wizard_button.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "products/imager/wizards/check/fxq_check_subwizard.h"
#include "products/imager/wizards/fxq_backup_net_logon_page.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"

namespace {

using ArchiveWizardKit::Narrow;
using ArchiveWizardKit::ReadAll;
using network::test::TreeServer;

constexpr const char* kPassword = network::test::kTreePassword;
constexpr const char* kWrongPassword = "Wr0ng-tree-pw";
int gAsked = 0;

std::mutex gTraceMutex;
std::string gTrace;

void TraceText(int32_t, uint32_t, uint32_t, const char16_t* text) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    std::string s;
    Processor::String(text).toUTF8String(s);
    gTrace += s + "\n";
}
void TraceFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                 const Processor::TraceField* fields, uint32_t count) {
    TraceText(level, module, code,
              Processor::Trace::fieldsToText(text, fields, count).getTerminatedBuffer());
}
void TraceError(int32_t, const Common::Error&) {}

// The tree's own logon prompt, answered with the account, as a person
// does when the tree opens the share.
bool GiveAccount(rio_dir* directory, const char16_t*) {
    ++gAsked;
    ShareCredentialsMessage m;
    m.user = u"daemon";
    const std::string narrow = kPassword;
    const std::u16string password(narrow.begin(), narrow.end());
    m.password = password.c_str();
    directory->Control(&m);
    return true;
}

// Reads every process's command line while it runs: whether the password
// was ever seen in one.
class CmdlineWatch {
public:
    CmdlineWatch() : thread_([this] { run(); }) {}
    ~CmdlineWatch() { stop(); }
    bool stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }
    int samples() const { return samples_; }

private:
    void run() {
        while (!stop_) {
            DIR* d = ::opendir("/proc");
            while (dirent* e = d ? ::readdir(d) : nullptr) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                const std::string line = ReadAll(std::string("/proc/") + e->d_name + "/cmdline");
                if (line.find(kPassword) != std::string::npos ||
                    line.find(kWrongPassword) != std::string::npos)
                    seen_ = true;
            }
            if (d) ::closedir(d);
            ++samples_;
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::atomic<int> samples_{0};
    std::thread thread_;
};

class CheckImageNetworkIntegration : public ArchiveWizardKit::Stage<FXQCheckImageWizard> {
protected:
    // The computer is one disk image: one partition by sfdisk, ext2 in it.
    void beforeCreate() override {
        disk_ = dir_.File("disk.img");
        TestSupport::MakeImageFile(disk_, 8u << 20);
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/note.txt") << "checked over the network\n";
        haveDisk_ = TestSupport::HaveTool("sfdisk") && TestSupport::HaveTool("mke2fs") &&
                    TestSupport::Sfdisk(disk_, "label: dos\nstart=2048, size=12288, type=83\n") &&
                    TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                          "offset=1048576", disk_, "6144k"})
                            .status == 0;
        da_use_emulated_images({disk_});
    }
    void SetUp() override {
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
        ArchiveWizardKit::Stage<FXQCheckImageWizard>::SetUp();
        staged_ = true;
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root_dir_.Path() + d).c_str(), 0755);
        Platform::SetRoot(root_dir_.Path());
        ::setenv("PLATFORM_ROOT", root_dir_.Path().c_str(), 1);
        rooted_ = true;
        ASSERT_EQ(server_.Start(root_dir_, STANDIN_QSAMBA), "");
        // The archive by a backup script of the image tool, on the share.
        ASSERT_TRUE(haveDisk_);
        const std::string archive = root_dir_.Path() + "/srv/secret/disk.qar";
        const std::string script =
            dir_.Write("backup.xml",
                       "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/>"
                       "<archive><file>" +
                           archive + "</file></archive></backup>\n");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", disk_});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ::chmod(archive.c_str(), 0666);
        gAsked = 0;
        previous_ = SetShareAccessHandler(&GiveAccount, true);
        handlerSet_ = true;
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        SetLocationRootDirectory(mounts_->RootDirectory());
        {
            std::lock_guard<std::mutex> lock(gTraceMutex);
            gTrace.clear();
        }
        oldLevel_ = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        Processor::Trace::addSink(&TraceText, &TraceFields, &TraceError);
        traced_ = true;
        // The waits for the network run in real time: the caret of the
        // focused field stays as focusing drew it, whatever they took.
        app_->setBlinkSpeed(3600000);
        ready_ = true;
    }
    void TearDown() override {
        if (traced_) {
            Processor::Trace::removeSink(&TraceText);
            Processor::Trace::setLevel(oldLevel_);
        }
        if (staged_) ArchiveWizardKit::Stage<FXQCheckImageWizard>::TearDown();
        mounts_.reset();
        net_.reset();
        if (handlerSet_) SetShareAccessHandler(previous_, true);
        server_.Stop();
        if (rooted_) {
            Platform::SetRoot("");
            ::unsetenv("PLATFORM_ROOT");
        }
    }
    using ArchiveWizardKit::Stage<FXQCheckImageWizard>::ChooseArchive;
    // The item of each name below the last, from the location browser's
    // root, made current as a click on its row in the tree would; an empty
    // name stands for the entire network (the node of the network kind).
    void ChooseArchive(FXQCheckImageWizard* w, const std::vector<std::string>& names) {
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
        FXQBrowserRef location = w->locationBrowser();
        ASSERT_TRUE(location);
        std::unique_ptr<FXQBrowserItem> at(location->getRoot()->clone());
        for (const std::string& name : names) {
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
    }
    std::string settingsText() {
        const std::string path = dir_.File("settings.ini");
        EXPECT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
        return ReadAll(path);
    }
    // Types into the field of the logon page, replacing what it held.
    void TypeInto(FXTextField* field, const std::string& text) {
        field->setText(FXString());
        Press(field);
        typeText(text);
        settle();
    }

    TestSupport::TempDir root_dir_;
    TreeServer server_;
    std::string disk_;
    bool haveDisk_ = false;
    bool staged_ = false;
    bool rooted_ = false;
    bool handlerSet_ = false;
    bool ready_ = false;
    bool traced_ = false;
    int32_t oldLevel_ = 0;
    ShareAccessHandler previous_ = nullptr;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
};

TEST_F(CheckImageNetworkIntegration, TheLogonPageAsksForTheShareAndTheArchiveIsChecked) {
    if (!ready_) GTEST_SKIP() << "smbd, root and the SMB helper stand-in with FUSE are needed";
    CmdlineWatch watch;
    const std::vector<std::string> archive = {"Network", "",       "Testwg",
                                              "Srv1",    "secret", "disk.qar"};
    // Without 0x400 the logon page is there, but a share the tree already
    // reached needs no logon: the page is passed.
    FXQCheckImageWizard* w = Open(0);
    Next(w);
    ChooseArchive(w, archive);
    EXPECT_EQ(gAsked, 1) << "the tree's prompt logs on to the share once";
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), kSummaryPageId);
    delete w;

    // 0x40 asks for the logon all the same.
    w = Open(FXQArchiveFlags::AlwaysAskLogon);
    Next(w);
    ChooseArchive(w, archive);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Logon);
    auto* page = dynamic_cast<FXQBackupNetLogonPage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    // The page starts at "No": the fields are off until "Yes" is chosen.
    EXPECT_TRUE(page->noRadio()->getCheck());
    EXPECT_FALSE(page->yesRadio()->getCheck());
    EXPECT_FALSE(page->userField()->isEnabled());
    EXPECT_FALSE(page->passwordField()->isEnabled());
    Picture(w, "check_wizard_logon_no");
    Press(page->yesRadio());
    EXPECT_EQ(w->logon().needLogon, 1u);
    EXPECT_TRUE(page->userField()->isEnabled());
    ASSERT_TRUE(page->passwordField()->isEnabled());
    TypeInto(page->userField(), "daemon");
    const auto treeMount = [&] {
        network::SambaBrowser::HostInfo* host = mounts_->FindHost(u"SRV1", nullptr);
        network::SambaBrowser::ShareInfo* share =
            host ? mounts_->FindShare(host, u"secret") : nullptr;
        return share ? Narrow(FXString(share->mount_point.c_str())) : std::string();
    };
    const std::string reached = treeMount();
    ASSERT_NE(reached, "");
    // A wrong password is asked of the server and refused there: the page
    // stays, with the password field to type again.
    TypeInto(page->passwordField(), kWrongPassword);
    EXPECT_EQ(NextWithBox(w, "check_wizard_logon_refused"),
              "The shared folder did not accept the user name and password. Please type them "
              "again.");
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Logon);
    EXPECT_TRUE(page->passwordField()->hasFocus());
    EXPECT_EQ(treeMount(), reached) << "the share is still reached as before";
    TypeInto(page->passwordField(), kPassword);
    Picture(w, "check_wizard_logon_page");

    Next(w);
    // The share is now served by a mount made with the typed logon: with
    // the tree's own mount taken away the check still reads the archive.
    EXPECT_NE(treeMount(), reached);
    EXPECT_EQ(::umount2(reached.c_str(), MNT_DETACH), 0) << reached;
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(Narrow(w->logon().userName), "daemon");
    // The typed logon is the one the check reaches the share with.
    Processor::String user, password;
    w->getImageArchive()->GetUserName(user);
    w->getImageArchive()->GetUserPassword(password);
    EXPECT_EQ(user.ToUtf8(), "daemon");
    EXPECT_TRUE(password.ToUtf8() == kPassword) << "the typed password reached the archive";
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {""}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "The archive was successfully checked.");
    const std::string summary = Narrow(w->summaryText());
    delete w;

    EXPECT_FALSE(watch.stop()) << "a password was on a command line";
    EXPECT_GT(watch.samples(), 0);
    const std::string settings = settingsText();
    for (const char* secret : {kPassword, kWrongPassword}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(summary.find(secret), std::string::npos) << summary;
        EXPECT_FALSE(LogsHold(secret)) << "the password is in a trace or log file";
        EXPECT_EQ(settings.find(secret), std::string::npos) << "in the settings file";
        {
            std::lock_guard<std::mutex> lock(gTraceMutex);
            EXPECT_NE(gTrace, "") << "nothing was traced";
            EXPECT_EQ(gTrace.find(secret), std::string::npos) << "the password was traced";
        }
        EXPECT_EQ(ReadAll(root_dir_.Path() + "/srv/log.smbd").find(secret), std::string::npos);
    }
}

}  // namespace
