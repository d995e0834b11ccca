// A driver storage on a share of a real smbd (the network tests' server
// namespace, reached through the stand-in SMB helper): the storage dialog
// is answered by typing the share's driver folder and the account's logon
// beside the browser; the commit hook hands the storage to the
// install-drivers operation, whose storage logs on with that logon alone
// (nobody else is asked) and reads the INF's drivers from the share. The
// password is looked for in the trace, the settings file, the operation's
// description, every process's command line and the server's log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_selector.h"
#include "migrend/impl/driver_storage.h"
#include "migrend/impl/drivers.h"
#include "network/tests/smb_tree_server.h"
#include "products/imager/migrend/fxq_ts_drivers_list_packer.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_share_link_dialog.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_shares_list_packer.h"
#include "products/imager/wizards/shares_list_packer/hardshift_commit.h"
#include "products/imager/wizards/shares_list_packer/tests/smb_storage_rig.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_top_window.h"
#include "toolkit/fx_tree_item.h"

namespace {

using HardshiftTest::Narrow;
using network::test::TreeServer;
using SD = FXQTSShareLinkDialog;

using SmbStorageTest::CmdlineWatch;
using SmbStorageTest::kPassword;
constexpr const char* kWrongPassword = "Wr0ng-tree-pw";

// The text without the mark-up layer's protection marks.
std::string Shown(const FXString& s) {
    FXString plain;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') plain += FXString::fromChar(s[i]);
    return Narrow(plain);
}

template <class T>
T* FindChild(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<T*>(c)) return t;
        if (T* t = FindChild<T>(c)) return t;
    }
    return nullptr;
}

std::string Inf() {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
           "[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n"
           "%Ahci%=Inst,PCI\\VEN_8086&DEV_2922\r\n%Raid%=Inst,PCI\\VEN_8086&DEV_2822\r\n"
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n[Inst.Copy]\r\nctl.sys\r\n"
           "[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n[SourceDisksFiles]\r\nctl.sys=1\r\n"
           "[Strings]\r\nMfg=\"Maker\"\r\nAhci=\"AHCI Controller\"\r\n"
           "Raid=\"RAID Controller\"\r\n";
}

class ShareStorageSmbIntegration : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        if (!SmbStorageTest::ShareRig::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        HardshiftTest::Stage::SetUp();
        staged_ = true;
        rooted_ = true;
        ASSERT_EQ(
            share_.Start(STANDIN_QSAMBA, {{"storage.inf", Inf()}, {"ctl.sys", "driver bytes"}}),
            "");
        HardshiftTest::StageRoot() = share_.mounts()->RootDirectory();
        FXQFileSelector::setDefaultRoot(share_.mounts()->RootDirectory());
        trace_ = std::make_unique<SmbStorageTest::TraceCapture>();
        // The wait for the network runs in real time: the caret of the
        // focused field stays as focusing drew it, whatever the wait took.
        app_->setBlinkSpeed(3600000);
        window_ = keep(new FXTopWindow(app_.get(), FXString(u"Storages"), nullptr, nullptr, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0));
        packer_ = new FXQTSSharesListPacker(window_, 0xC00, &settings_.storages);
        place(window_, 20, 20, 460, 180);
        pump();
    }
    void TearDown() override {
        trace_.reset();
        settings_.storages.clear();
        if (staged_) HardshiftTest::Stage::TearDown();
        share_.Stop();
    }
    void typeInto(FXTextField* field, const std::string& text) {
        clickOn(field);
        key(0xFF57);
        for (int32_t i = field->getText().length(); i > 0; --i) key(0xFF08);
        typeText(text);
        pump();
    }
    // The host's shares are listed by the browser's workers: the picture
    // waits until the tree shows both, the guest share known to have
    // folders, and nothing is left to do.
    bool awaitTree(FXQDirTreeList* tree) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            app_->runPass(false);
            drainWork();
            const FXTreeItem* secret = Row(tree->getFirstItem(), "secret");
            const FXTreeItem* open = Row(tree->getFirstItem(), "public");
            if (secret && open && open->hasItems() && tree->pendingTasks() == 0) {
                pump();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs the loop until the condition holds or 30 s have passed.
    bool awaitRows(FXQDirTreeList* tree, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            app_->runPass(false);
            drainWork();
            if (done() && tree->pendingTasks() == 0) {
                pump();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A click on the row's text, as a person picks a row in the tree, or
    // on its box, which opens it.
    void clickRow(FXQDirTreeList* tree, const FXTreeItem* row, bool box = false) {
        ASSERT_NE(row, nullptr);
        const int32_t x = tree->getScrollX() + row->getX() +
                          (box ? 2 - tree->getIndent() : row->getWidth(tree) / 2);
        const int32_t y = tree->getScrollY() + row->getY() + row->getHeight(tree) / 2;
        ASSERT_EQ(tree->getItemAt(x, y), row);
        int32_t sx = 0, sy = 0;
        tree->screenOrigin(sx, sy);
        queueClick(sx + x, sy + y);
        drainWork();
        pump();
    }
    // Opens the rows of the names in turn by their boxes, each once the
    // tree has listed it and knows it has folders: the last row, with its
    // folders listed, or null.
    const FXTreeItem* openTo(FXQDirTreeList* tree, const std::vector<std::string>& names) {
        const FXTreeItem* at = nullptr;
        for (const std::string& name : names) {
            const FXTreeItem* row = nullptr;
            const auto listed = [&] {
                row = Row(at ? at->getFirst() : tree->getFirstItem(), name);
                return row && row->hasItems();
            };
            if (!awaitRows(tree, listed)) return nullptr;
            if (!tree->isItemExpanded(row)) clickRow(tree, row, true);
            if (!awaitRows(tree, [&] { return row->getFirst() != nullptr; })) return nullptr;
            at = row;
        }
        return at;
    }
    static const FXTreeItem* Row(const FXTreeItem* first, const std::string& text) {
        for (const FXTreeItem* i = first; i; i = i->getNext()) {
            if (Shown(i->getText()) == text) return i;
            if (const FXTreeItem* found = Row(i->getFirst(), text)) return found;
        }
        return nullptr;
    }
    std::string settingsText() {
        const std::string path = dir_.File("settings.ini");
        EXPECT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string trace() { return trace_->text(); }
    std::string serverLog() { return share_.serverLog(); }

    SmbStorageTest::ShareRig share_;
    std::unique_ptr<SmbStorageTest::TraceCapture> trace_;
    bool staged_ = false;
    bool rooted_ = false;
    DriverStorageSettings settings_;
    FXTopWindow* window_ = nullptr;
    FXQTSSharesListPacker* packer_ = nullptr;
};

TEST_F(ShareStorageSmbIntegration, TheTypedLogonReadsTheSharesDriversAndStaysSecret) {
    if (!rooted_) GTEST_SKIP() << "smbd and the SMB helper stand-in with FUSE are needed";
    CmdlineWatch watch({kPassword, kWrongPassword});
    const std::string path = SmbStorageTest::kDriverFolder;
    thenKind<SD>([&, this](SD* d) {
        typeInto(d->getUserField(), SmbStorageTest::kUser);
        typeInto(d->getPasswordField(), kPassword);
        FXQFileNameField* field = d->getSelector()->getNameField();
        const uint32_t listed = field->listingsFinished();
        typePath(field, path);
        // The picture once the folder tree has listed what it shows. No
        // failure here is fatal: the dialog must still be closed.
        FXQDirTreeList* tree = FindChild<FXQDirTreeList>(d->getSelector());
        EXPECT_NE(tree, nullptr);
        // The share lists with the typed logon, so the field offers the
        // folder's completion once its listing is done: a click aside
        // closes that list.
        if (tree) {
            EXPECT_TRUE(awaitRows(tree, [&] { return field->listingsFinished() > listed; }));
        }
        clickOn(d->getUserField());
        if (tree) {
            EXPECT_TRUE(awaitTree(tree)) << "the tree never listed the host's shares";
            // Whether the tree has gone on to the typed folder when the
            // share's listing with the logon ends is the threads' affair:
            // the tree and its preview are judged by the rows above, the
            // rest of the dialog by its picture.
            WidgetKit::Picture shot = grab(d);
            for (int32_t y = 100; y < 376 && y < shot.height; ++y)
                for (int32_t x = 10; x < 332 && x < shot.width; ++x)
                    shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)] = 0xFF808080u;
            EXPECT_TRUE(WidgetKit::MatchesReference("share_dialog_smb", shot));
        }
        clickNow(d->getAcceptButton());
    });
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(settings_.storages.size(), 1u);
    const std::string stored = Narrow(settings_.storages[0]->GetPath());
    EXPECT_EQ(stored.substr(0, path.size()), path) << stored;
    EXPECT_EQ(Narrow(settings_.storages[0]->GetUserName()), "daemon");

    // The commit with the locations box checked: the operation's storage
    // opens the share's folder with the typed logon and its drivers are read.
    settings_.searchLocations = true;
    MassStorageDriverSettings drivers(qapp_);
    Tessarin::ProductInstallDriversOp* op = nullptr;
    Processor::AutoRef<Processor::Operation> ref = Tessarin::CreateProductInstallDriversOp(&op);
    ASSERT_NE(op, nullptr);
    FillHardshiftOperation(*op, drivers, settings_);
    std::vector<Processor::AutoRef<Migrend::DriverStorage>> passed;
    ASSERT_TRUE(op->GetStorageList(passed));
    ASSERT_EQ(passed.size(), 1u);
    ri_dir* folder = passed[0]->GetDriverDir();
    ASSERT_NE(folder, nullptr) << "the share's folder did not open with the typed logon";
    Processor::AutoRef<Migrend::DriverList> found = Migrend::EnumDrivers(folder);
    ASSERT_TRUE(found);
    std::vector<std::string> rows;
    for (uint32_t i = 0; i < found->GetCount(); ++i)
        rows.push_back(Narrow(FXQTSDriversListPacker::RowText(found->GetAt(i).Get())));
    EXPECT_EQ(rows,
              (std::vector<std::string>{"AHCI Controller (Maker)", "RAID Controller (Maker)"}));

    EXPECT_FALSE(watch.stop()) << "the password was on a command line";
    EXPECT_GT(watch.samples(), 0);
    Processor::String description;
    op->Describe(description);
    std::string described;
    description.toUTF8String(described);
    EXPECT_EQ(described.find(kPassword), std::string::npos) << described;
    const std::string settings = settingsText();
    EXPECT_NE(settings.find("HardshiftShareDriverStorageBrowser"), std::string::npos) << settings;
    EXPECT_EQ(settings.find(kPassword), std::string::npos) << settings;
    const std::string traced = trace();
    EXPECT_NE(traced.find("driver enumeration"), std::string::npos) << traced;
    EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
    EXPECT_EQ(serverLog().find(kPassword), std::string::npos);
}

// The tree browses into the protected share with the logon typed beside
// it: with a wrong password the share shows no folders, with the right one
// its driver folder is listed and chosen by clicks in the tree alone.
TEST_F(ShareStorageSmbIntegration, TheTreeBrowsesTheProtectedShareWithTheTypedLogonOnly) {
    if (!rooted_) GTEST_SKIP() << "smbd and the SMB helper stand-in with FUSE are needed";
    // The workgroup is listed once the server has become its master browser.
    ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
    CmdlineWatch watch({kPassword, kWrongPassword});
    thenKind<SD>([&, this](SD* d) {
        typeInto(d->getUserField(), SmbStorageTest::kUser);
        typeInto(d->getPasswordField(), kWrongPassword);
        FXQDirTreeList* tree = FindChild<FXQDirTreeList>(d->getSelector());
        EXPECT_NE(tree, nullptr);
        const FXTreeItem* host = tree ? openTo(tree, {"net", "Testwg", "Srv1"}) : nullptr;
        EXPECT_NE(host, nullptr) << "the tree never opened the host";
        const FXTreeItem* secret = host ? Row(host->getFirst(), "secret") : nullptr;
        EXPECT_NE(secret, nullptr);
        EXPECT_TRUE(secret && !secret->hasItems()) << "the share opened with a wrong password";
        clickNow(d->getCancelButton());
    });
    clickNow(packer_->getAddButton());
    pump();
    EXPECT_TRUE(settings_.storages.empty());

    thenKind<SD>([&, this](SD* d) {
        typeInto(d->getUserField(), SmbStorageTest::kUser);
        typeInto(d->getPasswordField(), kPassword);
        FXQDirTreeList* tree = FindChild<FXQDirTreeList>(d->getSelector());
        EXPECT_NE(tree, nullptr);
        const FXTreeItem* secret =
            tree ? openTo(tree, {"net", "Testwg", "Srv1", "secret"}) : nullptr;
        EXPECT_NE(secret, nullptr) << "the share did not open with the logon";
        const FXTreeItem* drivers = secret ? Row(secret->getFirst(), "drivers") : nullptr;
        EXPECT_NE(drivers, nullptr) << "the share's folders never came";
        if (drivers) {
            clickRow(tree, drivers);
            EXPECT_TRUE(WidgetKit::MatchesReference("share_dialog_smb_browsed", grab(d)));
        }
        clickNow(d->getAcceptButton());
    });
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(settings_.storages.size(), 1u);
    const std::string stored = Narrow(settings_.storages[0]->GetPath());
    EXPECT_EQ(stored.substr(0, 21), "\\\\SRV1\\secret\\drivers") << stored;
    EXPECT_EQ(Narrow(settings_.storages[0]->GetUserName()), "daemon");

    EXPECT_FALSE(watch.stop()) << "a password was on a command line";
    EXPECT_GT(watch.samples(), 0);
    const std::string settings = settingsText();
    const std::string traced = trace();
    const std::string log = serverLog();
    for (const char* secret : {kPassword, kWrongPassword}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(settings.find(secret), std::string::npos) << settings;
        EXPECT_EQ(traced.find(secret), std::string::npos) << traced;
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

}  // namespace
