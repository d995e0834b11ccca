// The network levels of the file browser against real servers: nmbd and
// smbd of the network tests' server namespace, reached through the
// stand-in helper program. The workgroup, the computer and its shares come
// as their kinds with their texts; listing with the no-prompt flag never
// asks for a logon, also at a share that needs one; a share's folder shows
// what the server holds, judged by smbclient.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"

namespace {

using network::test::TreeServer;

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// The text without the mark-up layer's protection marks.
std::string Shown(const FXString& s) {
    FXString plain;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') plain += FXString::fromChar(s[i]);
    return Narrow(plain);
}

// The logon handler of the application's place: counts the times it is
// asked and logs on with the server's account.
int gAsked = 0;
bool GiveAccount(rio_dir* directory, const char16_t*) {
    ++gAsked;
    ShareCredentialsMessage m;
    m.user = u"daemon";
    const std::string narrow = network::test::kTreePassword;
    const std::u16string password(narrow.begin(), narrow.end());
    m.password = password.c_str();
    directory->Control(&m);
    return true;
}

class FileBrowserNetworkIntegration : public QKit::Stage {
protected:
    void SetUp() override {
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        QKit::Stage::SetUp();
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root_dir_.Path() + d).c_str(), 0755);
        Platform::SetRoot(root_dir_.Path());
        ::setenv("PLATFORM_ROOT", root_dir_.Path().c_str(), 1);
        rooted_ = true;
        ASSERT_EQ(server_.Start(root_dir_, STANDIN_QSAMBA), "");
        previous_ = SetShareAccessHandler(&GiveAccount, true);
        handler_set_ = true;
        gAsked = 0;
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        browser_ = new FXQFileBrowser(mounts_->RootDirectory(), qapp_);
        browser_->AddRef();
    }
    void TearDown() override {
        byPath_.reset();
        top_.clear();
        groups_.clear();
        hosts_.clear();
        if (browser_) browser_->Release();
        mounts_.reset();
        net_.reset();
        if (handler_set_) SetShareAccessHandler(previous_, true);
        server_.Stop();
        if (rooted_) {
            Platform::SetRoot("");
            ::unsetenv("PLATFORM_ROOT");
            QKit::Stage::TearDown();
        }
    }

    using Items = std::map<std::string, std::unique_ptr<FXQBrowserItem>>;
    // The children of an item by stored name; flags as the iterator takes
    // them (bit 0 and the no-prompt bit by default).
    Items List(const FXQBrowserItem* parent,
               uint32_t flags = 1 | FXQFileBrowserIterator::kNoLogonPrompt) {
        Items out;
        std::unique_ptr<FXQBrowser::iterator> it(browser_->createChildIterator(parent, flags));
        for (; it && it->hasMore(); it->next())
            if (const auto* f = AsFileItem(it->current()))
                out[Narrow(f->storedName())].reset(f->clone());
        return out;
    }
    // A host's shares. The listing asks the server through the helper; a
    // server slow to answer under a loaded machine gives an empty list, so
    // it is asked again, a few times, before the case judges it.
    Items Shares(const FXQBrowserItem* host) {
        Items shares = List(host);
        for (int attempt = 1; attempt < 5 && shares.empty(); ++attempt) {
            ::sleep(1);
            shares = List(host);
        }
        return shares;
    }
    static std::vector<std::string> Names(const Items& items) {
        std::vector<std::string> names;
        for (const auto& [name, item] : items) names.push_back(name);
        return names;
    }
    static int32_t KindOf(const Items& items, const std::string& name) {
        const auto at = items.find(name);
        return at == items.end() ? -100 : AsFileItem(at->second.get())->getKind();
    }
    // From the root through the network and the workgroup to the host,
    // each listed without prompts. The workgroup lists its hosts once its
    // master browser is elected.
    const FXQBrowserItem* Host() {
        const std::string elected = TreeServer::AwaitMasterBrowser();
        EXPECT_EQ(elected, "");
        if (!elected.empty()) return nullptr;
        top_ = List(browser_->getRoot());
        if (!top_.count("net")) return nullptr;
        groups_ = List(top_["net"].get());
        if (!groups_.count("TESTWG")) return nullptr;
        hosts_ = List(groups_["TESTWG"].get());
        return hosts_.count("SRV1") ? hosts_["SRV1"].get() : nullptr;
    }

    // The host named by its path from the root, without the browse list.
    const FXQBrowserItem* HostByPath() {
        byPath_.reset(browser_->findItemByPathString(browser_->getRoot(), FXString(u"\\\\SRV1")));
        return byPath_.get();
    }

    TestSupport::TempDir root_dir_;
    TreeServer server_;
    bool rooted_ = false;
    bool handler_set_ = false;
    ShareAccessHandler previous_ = nullptr;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
    FXQFileBrowser* browser_ = nullptr;
    Items top_, groups_, hosts_;
    std::unique_ptr<FXQBrowserItem> byPath_;
};

// The levels as their kinds with their title-case and type texts, none of
// them asking for a logon while listed.
TEST_F(FileBrowserNetworkIntegration, WorkgroupComputerAndSharesOfARealServer) {
    const FXQBrowserItem* host = Host();
    ASSERT_NE(host, nullptr) << "root: " << testing::PrintToString(Names(top_))
                             << " net: " << testing::PrintToString(Names(groups_))
                             << " workgroup: " << testing::PrintToString(Names(hosts_));
    EXPECT_EQ(KindOf(top_, "net"), FXQFileKind::Network);
    const FXQBrowserItem* wg = groups_["TESTWG"].get();
    EXPECT_EQ(AsFileItem(wg)->getKind(), FXQFileKind::Workgroup);
    EXPECT_EQ(Shown(browser_->getDisplayText(wg)), "Testwg");
    EXPECT_EQ(Shown(browser_->getTypeText(wg)), "Domain/Workgroup");
    EXPECT_EQ(Names(hosts_), (std::vector<std::string>{"SRV1"}));
    EXPECT_EQ(AsFileItem(host)->getKind(), FXQFileKind::NetComputer);
    EXPECT_EQ(Shown(browser_->getTypeText(host)), "Network Computer");
    // A standalone server's workgroup lists it from its host record, which
    // carries no comment: the name alone, in title case.
    EXPECT_EQ(Shown(browser_->getDisplayText(host)), "Srv1");

    const Items shares = Shares(host);
    EXPECT_EQ(Names(shares), (std::vector<std::string>{"public", "secret"}));
    for (const char* name : {"public", "secret"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(shares.count(name), 1u);
        const FXQBrowserItem* share = shares.at(name).get();
        EXPECT_EQ(AsFileItem(share)->getKind(), FXQFileKind::Share);
        EXPECT_EQ(Shown(browser_->getTypeText(share)), "Shared Network Folder");
    }
    EXPECT_EQ(gAsked, 0);
    EXPECT_EQ(GetShareAccessHandler(), &GiveAccount);
}

// The guest share's folders list what the server holds, as smbclient sees
// it; files as files, the sub-folder as a folder.
TEST_F(FileBrowserNetworkIntegration, AShareFolderListsTheServersFiles) {
    const FXQBrowserItem* host = HostByPath();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(AsFileItem(host)->getKind(), FXQFileKind::NetComputer);
    const Items shares = Shares(host);
    ASSERT_EQ(shares.count("public"), 1u);
    const Items files = List(shares.at("public").get());
    EXPECT_EQ(Names(files), TreeServer::SmbclientNames("public", "/"));
    EXPECT_EQ(Names(files), (std::vector<std::string>{"hello.txt", "sub"}));
    EXPECT_EQ(KindOf(files, "hello.txt"), FXQFileKind::Regular);
    EXPECT_EQ(KindOf(files, "sub"), FXQFileKind::Folder);
    ASSERT_EQ(files.count("sub"), 1u);
    const Items inner = List(files.at("sub").get());
    EXPECT_EQ(Names(inner), TreeServer::SmbclientNames("public", "/sub"));
    EXPECT_EQ(Names(inner), (std::vector<std::string>{"inner.txt"}));
    EXPECT_EQ(gAsked, 0);
}

// The share of an account: listed without prompts it shows nothing and
// the handler is never asked, and the thread's handler is the one before;
// the same share listed with prompts asks once and shows its file.
TEST_F(FileBrowserNetworkIntegration, AShareNeedingALogonIsNotPromptedWithoutPrompts) {
    const FXQBrowserItem* host = HostByPath();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(AsFileItem(host)->getKind(), FXQFileKind::NetComputer);
    {
        const Items shares = Shares(host);
        ASSERT_EQ(shares.count("secret"), 1u);
        const auto* secret = AsFileItem(shares.at("secret").get());
        const Items quiet = List(secret);
        EXPECT_TRUE(quiet.empty()) << testing::PrintToString(Names(quiet));
        EXPECT_EQ(gAsked, 0);
        EXPECT_EQ(GetShareAccessHandler(), &GiveAccount);
        // Still the share it was, not a missing entry.
        EXPECT_TRUE(secret->exists());
        EXPECT_EQ(secret->getKind(), FXQFileKind::Share);
        EXPECT_EQ(secret->getFlags() & FXQFileBrowserItem::NotFound, 0u);
    }
    const Items shares = Shares(host);
    ASSERT_EQ(shares.count("secret"), 1u);
    const Items asked = List(shares.at("secret").get(), 1);
    EXPECT_EQ(Names(asked), (std::vector<std::string>{"plans.txt"}));
    EXPECT_EQ(gAsked, 1);
}

}  // namespace
