// The access test of the source browser in front of a real smbd: a share
// that needs a password is ticked only when its entries can be listed,
// with the credentials stored on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "products/imager/bsource_browser/bsource_browser.h"
#include "testkit/temp_dir.h"

namespace {

using network::test::TreeServer;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// Fixture that runs the server, the mount manager and the browser under one temporary platform
// root. The value of rooted_ tells TearDown and the test body whether SetUp got past its check of
// the tools.
class BackupSourceShareIntegration : public QKit::Stage {
protected:
    void SetUp() override {
        // Returning here leaves rooted_ false and the base SetUp not run; TearDown then leaves out
        // the base TearDown as well.
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        QKit::Stage::SetUp();
        // A parent stands before its child in the list, as "/var" before "/var/run", because mkdir
        // makes one level only.
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root_dir_.Path() + d).c_str(), 0755);
        // The root is set twice: the call serves this process, the environment variable is what
        // child processes inherit.
        Platform::SetRoot(root_dir_.Path());
        ::setenv("PLATFORM_ROOT", root_dir_.Path().c_str(), 1);
        // Set before the server starts: if the assertion below fails, gtest still calls TearDown,
        // which must then restore the root.
        rooted_ = true;
        // Start answers with an error text; an empty one means success.
        ASSERT_EQ(server_.Start(root_dir_, STANDIN_QSAMBA), "");
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        browser_ = CreateBackupSourceBrowser(qapp_, nullptr, 20076, BackupSourceFlags::kAccessTest,
                                             mounts_->RootDirectory());
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, so that the browser goes before the mounts it
        // reads and the server stops last.
        browser_ = FXQBrowserRef();
        mounts_.reset();
        net_.reset();
        server_.Stop();
        if (rooted_) {
            Platform::SetRoot("");
            ::unsetenv("PLATFORM_ROOT");
            QKit::Stage::TearDown();
        }
    }
    // The share "secret" of SRV1, listed without prompts.
    std::unique_ptr<FXQBrowserItem> Secret() {
        // A host that is not found gives null without recording a failure; the caller's assertion
        // reports it.
        std::unique_ptr<FXQBrowserItem> host(
            browser_->findItemByPathString(browser_->getRoot(), FXString(u"\\\\SRV1")));
        if (!host) return nullptr;
        std::unique_ptr<FXQBrowser::iterator> it(
            browser_->createChildIterator(host.get(), 1 | FXQFileBrowserIterator::kNoLogonPrompt));
        for (; it && it->hasMore(); it->next())
            if (const auto* f = AsFileItem(it->current()))
                if (Narrow(f->storedName()) == "secret")
                    return std::unique_ptr<FXQBrowserItem>(f->clone());
        return nullptr;
    }
    // Tries the tick and reads the set back, because the answer wanted is whether the browser
    // accepted it. A refused tick leaves the item out of the set, so the same item can be tried
    // again with other credentials.
    bool Tick(const FXQBrowserItem* item) {
        browser_->setItemInSet(FXQBrowser::SetChecked, item, true, false);
        return browser_->isInSet(FXQBrowser::SetChecked, item);
    }

    // Declared first and so destroyed last, after the members that work inside this folder.
    TestSupport::TempDir root_dir_;
    TreeServer server_;
    bool rooted_ = false;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
    FXQBrowserRef browser_;
};

TEST_F(BackupSourceShareIntegration, AShareIsTickedOnlyWithCredentialsThatList) {
    // The skip is decided here from rooted_, before browser_ is touched, which is empty when SetUp
    // returned early.
    if (!rooted_) GTEST_SKIP() << "smbd and the SMB helper stand-in with FUSE are needed";
    std::unique_ptr<FXQBrowserItem> secret = Secret();
    ASSERT_TRUE(secret);
    EXPECT_EQ(AsFileItem(secret.get())->getKind(), FXQFileKind::Share);
    // The three attempts run from no credentials to wrong to right; the successful one comes last,
    // since a tick already in the set would hide a later refusal.
    EXPECT_FALSE(Tick(secret.get())) << "no credentials: the listing is refused";
    NetLogonRecord wrong{FXString(u"SRV1"), FXString(u"daemon"), FXString(u"not it"),
                         NetLogonRecord::kRequired};
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), secret.get(), wrong));
    EXPECT_FALSE(Tick(secret.get())) << "wrong credentials";
    const std::string narrow = network::test::kTreePassword;
    // Copied from the wrong record so that only the password differs, and the change of outcome
    // can come from nothing else.
    NetLogonRecord right = wrong;
    right.password = FXString(icu::UnicodeString::fromUTF8(narrow));
    ASSERT_TRUE(SetSourceItemLogon(browser_.get(), secret.get(), right));
    EXPECT_TRUE(Tick(secret.get())) << "the stored credentials list the share";
}

}  // namespace
