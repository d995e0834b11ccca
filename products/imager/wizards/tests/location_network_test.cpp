// The archive location tree of the wizard frame against real servers: nmbd
// and smbd of the network tests' server namespace, reached through the
// stand-in helper program. The "Network" node lists the workgroup, the
// host and its shares; a share never shows among the drives; with option
// bit 1 cleared the shares are hidden below "Network" and left to the file
// browser among the drives. The tree is opened by keys and pictured.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "products/imager/wizards/fxq_ndas_browser.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_packer.h"

namespace {

using network::test::TreeServer;

std::string Narrow(const FXString& s) {
    FXString plain;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') plain += FXString::fromChar(s[i]);
    std::string out;
    Processor::String(plain.text(), plain.length()).toUTF8String(out);
    return out;
}

// The logon handler of the application: logs on with the server's
// account, so that opening the host in the tree never waits for a person.
bool GiveAccount(rio_dir* directory, const char16_t*) {
    ShareCredentialsMessage m;
    m.user = u"daemon";
    const std::string narrow = network::test::kTreePassword;
    const std::u16string password(narrow.begin(), narrow.end());
    m.password = password.c_str();
    directory->Control(&m);
    return true;
}

class Wizard : public FXQSubwizardDialog {
public:
    Wizard(FXWindow* owner, uint32_t flags) : FXQSubwizardDialog(owner, nullptr, flags, {}) {}
};

class LocationNetworkIntegration : public QKit::Stage {
protected:
    LocationNetworkIntegration() {
        screenW_ = 640;
        screenH_ = 480;
    }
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
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        SetLocationRootDirectory(mounts_->RootDirectory());
        wizard_ = new Wizard(root_, 0);
        location_ = dynamic_cast<NetworkFileBrowser*>(wizard_->locationBrowser().get());
    }
    void TearDown() override {
        if (frame_) drop(frame_);
        frame_ = nullptr;
        delete wizard_;
        wizard_ = nullptr;
        SetLocationRootDirectory(nullptr);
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
    // The children of an item by their shown texts, through the location
    // browser (which merges the grafted nodes); listing never prompts.
    Items List(const FXQBrowserItem* parent) {
        Items out;
        std::unique_ptr<FXQBrowser::iterator> it(
            location_->createChildIterator(parent, 1 | FXQFileBrowserIterator::kNoLogonPrompt));
        for (; it && it->hasMore(); it->next())
            out[Narrow(location_->getDisplayText(it->current()))].reset(it->current()->clone());
        return out;
    }
    bool Shown(const FXQBrowserItem* item) {
        return AsFileItem(item) ? location_->isCheckable(item) : location_->isVisible(item);
    }
    std::vector<std::string> ShownNames(const Items& items) {
        std::vector<std::string> names;
        for (const auto& [name, item] : items)
            if (Shown(item.get())) names.push_back(name);
        return names;
    }
    FXTreeItem* Child(FXTreeItem* parent, const std::string& name) const {
        for (FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
            if (Narrow(c->getText()) == name) return c;
        return nullptr;
    }
    void Drain() {
        while (tree_->pendingTasks() != 0 || qapp_->choreCount() != 0) app_->runOneEvent();
    }
    // Makes the row current and opens it by the Right key.
    void Open(FXTreeItem* row) {
        tree_->setCurrentItem(row, false);
        key(0xFF53);
        Drain();
    }

    TestSupport::TempDir root_dir_;
    TreeServer server_;
    bool rooted_ = false;
    bool handler_set_ = false;
    ShareAccessHandler previous_ = nullptr;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
    Wizard* wizard_ = nullptr;
    NetworkFileBrowser* location_ = nullptr;
    FXVerticalFrame* frame_ = nullptr;
    FXQDirTreeList* tree_ = nullptr;
};

TEST_F(LocationNetworkIntegration, TheNetworkNodeListsTheServersSharesAndTheDrivesDoNot) {
    ASSERT_NE(location_, nullptr);
    ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
    const Items top = List(location_->getRoot());
    ASSERT_EQ(top.count("Network"), 1u) << testing::PrintToString(ShownNames(top));
    EXPECT_TRUE(Shown(top.at("Network").get()));
    for (const auto& [name, item] : top) {
        SCOPED_TRACE(name);
        const FXQFileBrowserItem* f = AsFileItem(item.get());
        if (!f) continue;
        EXPECT_EQ(OriginOf(f), LocationOrigin::Drives);
        if (f->getKind() == FXQFileKind::Network) {
            EXPECT_FALSE(Shown(f)) << "among the drives";
        }
    }

    const Items network = List(top.at("Network").get());
    const FXQBrowserItem* entire = nullptr;
    for (const auto& [name, item] : network)
        if (AsFileItem(item.get()) && AsFileItem(item.get())->getKind() == FXQFileKind::Network)
            entire = item.get();
    ASSERT_NE(entire, nullptr) << testing::PrintToString(ShownNames(network));
    EXPECT_TRUE(Shown(entire));
    EXPECT_EQ(OriginOf(entire), LocationOrigin::Network);
    for (const auto& [name, item] : network) {
        const FXQFileBrowserItem* f = AsFileItem(item.get());
        if (f && f->getKind() >= FXQFileKind::Floppy && f->getKind() <= FXQFileKind::UnknownDrive) {
            EXPECT_FALSE(Shown(f)) << name << ": a drive below the network node";
        }
    }

    const Items groups = List(entire);
    ASSERT_EQ(groups.count("Testwg"), 1u) << testing::PrintToString(ShownNames(groups));
    const Items hosts = List(groups.at("Testwg").get());
    ASSERT_EQ(hosts.count("Srv1"), 1u) << testing::PrintToString(ShownNames(hosts));
    const FXQBrowserItem* host = hosts.at("Srv1").get();
    EXPECT_TRUE(Shown(host));
    EXPECT_EQ(OriginOf(host), LocationOrigin::Network);
    const Items shares = List(host);
    EXPECT_EQ(ShownNames(shares), (std::vector<std::string>{"public", "secret"}));
    for (const auto& [name, share] : shares) {
        EXPECT_EQ(AsFileItem(share.get())->getKind(), FXQFileKind::Share) << name;
        EXPECT_EQ(OriginOf(share.get()), LocationOrigin::Network) << name;
    }

    // The same share reached from the drives' root by its path carries the
    // drives' mark: never shown there while network entries are shown.
    std::unique_ptr<FXQBrowserItem> byPath(
        location_->findItemByPathString(location_->getRoot(), FXString(u"\\\\SRV1\\public")));
    ASSERT_NE(byPath, nullptr);
    ASSERT_EQ(AsFileItem(byPath.get())->getKind(), FXQFileKind::Share);
    EXPECT_EQ(OriginOf(byPath.get()), LocationOrigin::Drives);
    EXPECT_FALSE(Shown(byPath.get()));

    // Option bit 1 cleared: the shares are hidden below the node, and among
    // the drives the file browser decides as it would without the node.
    location_->setOptions(location_->getOptions() & ~0x2u);
    EXPECT_EQ(ShownNames(shares), std::vector<std::string>{});
    EXPECT_FALSE(Shown(host));
    FXQSelectDriveBrowser plain(mounts_->RootDirectory(), qapp_);
    plain.setShowMode(location_->getShowMode());
    plain.setOptions(location_->getOptions());
    EXPECT_EQ(Shown(byPath.get()), plain.isCheckable(byPath.get()));
}

// The tree view of the location browser opened by keys down to the shares,
// with the hidden places and the NDAS node grafted in.
TEST_F(LocationNetworkIntegration, TheTreeOpensByKeysDownToTheShares) {
    ASSERT_NE(location_, nullptr);
    ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
    wizard_->createBrowsers();
    frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    tree_ = new FXQDirTreeList(frame_, location_, HINT_FILL_X | HINT_FILL_Y);
    place(frame_, 0, 0, 300, 260);
    Drain();
    FXTreeItem* top = tree_->getRootItem();
    ASSERT_NE(top, nullptr);
    tree_->setFocus();
    FXTreeItem* network = Child(top, "Network");
    ASSERT_NE(network, nullptr);
    Open(network);
    FXTreeItem* entire = network->getFirst();
    for (; entire && Narrow(entire->getText()) == "NDAS Connections"; entire = entire->getNext()) {
    }
    ASSERT_NE(entire, nullptr);
    EXPECT_NE(Child(network, "NDAS Connections"), nullptr);
    Open(entire);
    FXTreeItem* group = Child(entire, "Testwg");
    ASSERT_NE(group, nullptr);
    Open(group);
    FXTreeItem* host = Child(group, "Srv1");
    ASSERT_NE(host, nullptr);
    Open(host);
    EXPECT_NE(Child(host, "public"), nullptr);
    EXPECT_NE(Child(host, "secret"), nullptr);
    EXPECT_TRUE(WidgetKit::MatchesReference("location_tree_network", grab(frame_)));
}

}  // namespace
