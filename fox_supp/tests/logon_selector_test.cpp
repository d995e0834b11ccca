// The logon selector on the stand-in screen, driven by clicks and keys: OK
// without a computer name shows the message and tells nobody (unless the
// computer row is left out), the Options buttons show one at a time and
// the panel with them, the names go into their histories and the password
// into nothing the settings file holds, the first empty field takes the
// focus; and the browse dialog over the computers of a real nmbd and smbd
// puts the chosen computer into the field.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_computer_browse.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_logon_selector.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/modal_steps.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"

namespace {

constexpr int32_t kReturn = 0xFF0D, kRight = 0xFF53;

// Turns the toolkit's UTF-16 text into UTF-8, so that it compares with plain literals and reads
// well in a failure message.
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

// Depth first below w, which is not tested itself; a null w gives nullptr. A child is tried before
// its own descendants, and the first match wins. A negative data accepts any user data; otherwise
// it must match as well, as with the two Options buttons, which share OptionsId and differ only in
// 0 and 1.
FXButton* ButtonWithId(FXWindow* w, uint32_t id, intptr_t data = -1) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* b = dynamic_cast<FXButton*>(c);
            b && b->getSelector() == id &&
            (data < 0 || reinterpret_cast<intptr_t>(b->getUserData()) == data))
            return b;
        if (FXButton* b = ButtonWithId(c, id, data)) return b;
    }
    return nullptr;
}

// Hears what the selector tells its target; answers as told.
class LogonTarget : public FXObject {
public:
    // Takes the messages by type alone, so the message id given to the selector does not matter
    // here. The data pointer carries a plain number: OK is recorded as 1. Returning 0 leaves other
    // messages unhandled.
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) != MsgCommand) return 0;
        told.push_back(reinterpret_cast<intptr_t>(data));
        return answer;
    }
    std::vector<intptr_t> told;
    int32_t answer = 1;
};

// Shared by the plain and the integration cases: a dialog holding the
// selector, run modally; the selector's report ends it.
class LogonStage : public QKit::ModalSteps {
protected:
    // A type of its own, so that a step can wait for this dialog by naming it in thenKind<Host>.
    struct Host : FXDialogBox {
        Host(FXWindow* owner) : FXDialogBox(owner, FXString(u"Logon"), 0x720000) {}
    };
};

// The plain cases need no modal loop of their own: the selector sits in a frame directly on the
// root window and has no browser.
class LogonSelector : public LogonStage {
protected:
    // Builds the selector inside a fresh frame registered with keep(). The selector is the frame's
    // child and goes when the frame goes, so the returned pointer is good only until drop(frame_).
    FXQLogonSelector* make(uint32_t options) {
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* s = new FXQLogonSelector(frame_, nullptr, &target_, 5, options | HINT_FILL_X);
        place(frame_, 0, 0, 420, 300);
        pump();
        return s;
    }
    void typeInto(FXWindow* field, const std::string& text) {
        clickOn(field);
        typeText(text);
    }
    FXVerticalFrame* frame_ = nullptr;
    LogonTarget target_;
};

TEST_F(LogonSelector, OkWithoutAComputerShowsTheMessageAndTellsNobody) {
    struct Case {
        uint32_t options;
        bool box;
    } cases[] = {{FXQLogonSelector::OkCancel, true},
                 {FXQLogonSelector::OkCancel | FXQLogonSelector::NoComputerRow, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // target_ is shared by both cases; without this the second would still hold whatever the
        // first recorded.
        target_.told.clear();
        FXQLogonSelector* s = make(c.options);
        int boxes = 0;
        std::string told;
        // The step has to be waiting before the click, because the box opens and is answered while
        // the click is being handled. The text is read before Return closes the box.
        if (c.box)
            thenKind<FXQMessageBoxImpl>([&](FXQMessageBoxImpl* box) {
                ++boxes;
                Processor::String(box->textView()->textLayout().text().c_str()).toUTF8String(told);
                key(kReturn);
            });
        clickNow(ButtonWithId(s, FXQLogonSelector::OkId));
        EXPECT_EQ(boxes, c.box ? 1 : 0);
        // rfind from position 0 can match only at the very start, so the box may say more after
        // this sentence.
        if (c.box) {
            // Message 737.
            EXPECT_EQ(told.rfind("Computer name must be specified.", 0), 0u) << told;
        }
        EXPECT_EQ(target_.told, c.box ? std::vector<intptr_t>{} : std::vector<intptr_t>{1});
        drop(frame_);
        frame_ = nullptr;
    }
}

TEST_F(LogonSelector, TheOptionsButtonsShowOneAtATimeWithThePanel) {
    FXQLogonSelector* s = make(FXQLogonSelector::OkCancel | FXQLogonSelector::OptionsToggle);
    // Both buttons exist all the time and only their shown state changes, so the two pointers stay
    // good across the clicks.
    FXButton* more = ButtonWithId(s, FXQLogonSelector::OptionsId, 0);
    FXButton* less = ButtonWithId(s, FXQLogonSelector::OptionsId, 1);
    ASSERT_NE(more, nullptr);
    ASSERT_NE(less, nullptr);
    // Folds three visibility flags into one string, after pumping so that pending changes have
    // taken effect. Both buttons showing at once would read ">><<", which the comparison rejects
    // and the failure message shows.
    auto state = [&] {
        pump();
        return std::string(more->shown() ? ">>" : "") + (less->shown() ? "<<" : "") +
               (s->getSettingsPanel()->shown() ? " panel" : "");
    };
    EXPECT_EQ(state(), ">>");
    clickOn(more);
    EXPECT_EQ(state(), "<< panel");
    EXPECT_TRUE(s->getLogonFlags() & FXQLogonSelector::PanelActive);
    clickOn(less);
    EXPECT_EQ(state(), ">>");
    EXPECT_FALSE(s->getLogonFlags() & FXQLogonSelector::PanelActive);
}

TEST_F(LogonSelector, NamesGoIntoTheHistoriesAndThePasswordNowhere) {
    FXQLogonSelector* s = make(FXQLogonSelector::OkCancel);
    // Each field gets the focus in turn and the text by keys.
    for (const auto& [field, text] :
         {std::pair<FXWindow*, const char*>{s->getComputerField()->getTextField(), "srv-alpha"},
          std::pair<FXWindow*, const char*>{s->getUserField()->getTextField(), "alice"},
          std::pair<FXWindow*, const char*>{s->getPasswordField(), "pw-Secret-77"}}) {
        // Keys go to the focused window, so the focus change is pumped through before the typing
        // starts.
        field->setFocus();
        pump();
        typeText(text);
    }
    clickOn(ButtonWithId(s, FXQLogonSelector::OkId));
    pump();
    EXPECT_EQ(target_.told, std::vector<intptr_t>{1});
    FXQLogonRecord record;
    // The password must still reach whoever asks the selector for the logon; it is only the saved
    // settings that must not have it.
    s->getLogon(record);
    std::string password;
    record.password.toUTF8String(password);
    EXPECT_EQ(password, "pw-Secret-77");
    EXPECT_EQ(s->getComputerField()->getNumItems(), 1);
    EXPECT_TRUE(s->getComputerField()->historyChanged());
    // The field's window text is also the name of the settings section its history is read from
    // below.
    EXPECT_EQ(Narrow(s->getComputerField()->getWindowText()), "ComputerField");
    // The fields keep their histories when they are taken down.
    frame_->destroy();
    drop(frame_);
    frame_ = nullptr;
    FXSettings* reg = app_->getRegistry();
    ASSERT_NE(reg, nullptr);
    // Key "0" is the first history entry. The default is empty, so a missing entry fails the
    // comparison.
    EXPECT_EQ(Narrow(reg->readStringEntry(FXString(u"ComputerField"), FXString(u"0"), FXString())),
              "srv-alpha");
    EXPECT_EQ(Narrow(reg->readStringEntry(FXString(u"UserField"), FXString(u"0"), FXString())),
              "alice");
    TestSupport::TempDir out;
    const std::string file = out.File("settings.ini");
    ASSERT_TRUE(reg->saveFile(FXString::fromNarrow(file.c_str(), nullptr)));
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    // Finding the computer name first proves that the file was written and read; otherwise an
    // empty file would pass the password check.
    EXPECT_NE(all.str().find("srv-alpha"), std::string::npos);
    EXPECT_EQ(all.str().find("pw-Secret-77"), std::string::npos) << all.str();
}

TEST_F(LogonSelector, TheFirstEmptyFieldTakesTheFocus) {
    FXQLogonSelector* s = make(FXQLogonSelector::OkCancel);
    FXQLogonRecord r;
    // With only the computer filled, the user field is the first empty one; once "bob" is added,
    // the password is.
    r.computer = Processor::String(u"srv");
    s->setLogon(r, false);
    EXPECT_TRUE(s->getUserField()->isInitial());
    r.user = Processor::String(u"bob");
    s->setLogon(r, false);
    EXPECT_TRUE(s->getPasswordField()->isInitial());
}

using network::test::TreeServer;

// The browse dialog over the network levels of a real server's namespace.
class LogonBrowseIntegration : public LogonStage {
protected:
    void SetUp() override {
        // Leaving before the base SetUp keeps rooted_ false and browser_ null, and TearDown goes
        // by these to undo only what was done.
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        ModalSteps::SetUp();
        // mkdir makes one level at a time, so /var comes before /var/run and /proc before
        // /proc/net.
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root_dir_.Path() + d).c_str(), 0755);
        // The root is set for this process and also in the environment, which child processes can
        // inherit; both happen before the server is started.
        Platform::SetRoot(root_dir_.Path());
        ::setenv("PLATFORM_ROOT", root_dir_.Path().c_str(), 1);
        // Set before the assertion below: TearDown runs even when SetUp fails, and must then still
        // put the root back.
        rooted_ = true;
        ASSERT_EQ(server_.Start(root_dir_, STANDIN_QSAMBA), "");
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        // Built on the mount manager's root directory. The fixture holds one reference, which
        // TearDown releases.
        browser_ = new FXQFileBrowser(mounts_->RootDirectory(), qapp_);
        browser_->AddRef();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the browser goes before the mount manager it was
        // built on, and the server stops after its users are gone.
        if (browser_) browser_->Release();
        mounts_.reset();
        net_.reset();
        server_.Stop();
        if (rooted_) {
            Platform::SetRoot("");
            ::unsetenv("PLATFORM_ROOT");
            ModalSteps::TearDown();
        }
    }
    // Looks at direct children only, by exact shown text. A null parent gives nullptr, so a failed
    // lookup can be passed on and is reported by openRow.
    FXTreeItem* child(FXTreeItem* parent, const std::string& shown) {
        for (FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
            if (Shown(c->getText()) == shown) return c;
        return nullptr;
    }
    // Clicks a row of the tree and opens it with Right.
    void openRow(FXQDirTreeList* tree, FXTreeItem* item, bool expand) {
        // A failed assertion leaves only this helper; the caller goes on, which is why child() and
        // rows() accept null.
        ASSERT_NE(item, nullptr);
        tree->makeItemVisible(item);
        pump();
        // Finds the row's top edge by asking the tree pixel by pixel down its left side. The click
        // then lands 3 pixels lower, inside the row: a row starting at 40 is clicked at 43.
        // Reaching the tree's height means the row was not found.
        int32_t y = 0;
        while (y < tree->getHeight() && tree->getItemAt(0, y) != item) ++y;
        ASSERT_LT(y, tree->getHeight());
        int32_t sx = 0, sy = 0;
        tree->screenOrigin(sx, sy);
        // Two indents and 30 pixels from the tree's left edge: with an indent of 16, that is 62
        // pixels in.
        const int32_t x = sx + tree->getIndent() * 2 + 30;
        motion(x, sy + y + 3);
        press(x, sy + y + 3);
        release(x, sy + y + 3);
        if (expand) {
            tree->setFocus();
            key(kRight);
        }
        while (tree->pendingTasks() != 0) app_->runOneEvent();
        // Rows are listed by background tasks. The loop above waits until the tree has none
        // pending, and this clears the remaining work before the children are looked at.
        drainWork();
        // Reported without stopping; the expanded state tells a key that did nothing from a row
        // that opened with no children.
        if (expand && !item->getFirst()) {
            ADD_FAILURE() << Shown(item->getText()) << " expanded " << item->isExpanded();
        }
    }
    std::string rows(FXTreeItem* parent) {
        std::string out;
        for (FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
            out += Shown(c->getText()) + ";";
        return out;
    }
    // From the tree's top through the network node into the test's
    // workgroup, both opened; what each level listed goes into seen.
    FXTreeItem* openWorkgroup(FXQDirTreeList* tree, std::string& seen) {
        FXTreeItem* top = tree->getRootItem();
        seen = rows(top);
        FXTreeItem* net = nullptr;
        // Takes the first row called "net" or containing "etwork", which fits both "Network" and
        // "network".
        for (FXTreeItem* c = top ? top->getFirst() : nullptr; c; c = c->getNext())
            if (!net && (Shown(c->getText()) == "net" ||
                         Shown(c->getText()).find("etwork") != std::string::npos))
                net = c;
        openRow(tree, net, true);
        FXTreeItem* group = child(net, "Testwg");
        // Levels are separated by bars, as in "net; | Testwg; | Srv1;", so a failure shows how far
        // the walk came.
        seen += " | " + rows(net);
        openRow(tree, group, true);
        seen += " | " + rows(group);
        return group;
    }

    // Declared before the server so that it is destroyed after it: the server runs on files in
    // this directory.
    TestSupport::TempDir root_dir_;
    TreeServer server_;
    bool rooted_ = false;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
    FXQFileBrowser* browser_ = nullptr;
};

// Only a computer chosen in the dialog becomes the computer name: a
// workgroup (or any row of another kind) leaves what was typed.
TEST_F(LogonBrowseIntegration, TheComputerChosenInTheBrowseDialogFillsTheField) {
    // An empty string means success; anything else is the reason and is shown by the failed
    // comparison. The tree can list the workgroup's computers only once a master browser answers.
    ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
    struct Case {
        const char* row;  // nullptr: the workgroup itself
        const char* field;
    };
    // The tree shows "Srv1" while the field receives "SRV1"; choosing the workgroup leaves "typed"
    // as it was.
    for (const Case& c : {Case{"Srv1", "SRV1"}, Case{nullptr, "typed"}}) {
        SCOPED_TRACE(c.row ? c.row : "workgroup");
        Host host(root_);
        auto* s = new FXQLogonSelector(&host, browser_, nullptr, 0, 0);
        s->getComputerField()->setText(FXString(u"typed"));
        std::string seen;
        int32_t minHeight = 0;
        // The steps are nested like the dialogs. The outer one runs once the host is up, and it
        // queues the inner one before clicking Browse, because the browse dialog runs inside that
        // click.
        thenKind<Host>([&](Host*) {
            thenKind<FXQComputerBrowseDialog>([&](FXQComputerBrowseDialog* d) {
                minHeight = d->getHeight();
                FXQDirTreeList* tree = d->getTree();
                while (tree->pendingTasks() != 0) app_->runOneEvent();
                pump();
                FXTreeItem* group = openWorkgroup(tree, seen);
                // Without expanding, openRow just clicks the row, which makes it the one that
                // Accept takes.
                openRow(tree, c.row ? child(group, c.row) : group, false);
                clickOn(ButtonWithId(d, FXDialogBox::Accept));
            });
            clickNow(ButtonWithId(s, FXQLogonSelector::BrowseId));
            pump();
            // The selector was given no target, so nothing else would end the host; without this,
            // execute() below would not return.
            host.handleMessage(&host, FXSEL(MsgCommand, FXDialogBox::Accept), nullptr);
        });
        host.execute(PLACEMENT_SCREEN);
        EXPECT_EQ(Narrow(s->getComputerField()->getText()), c.field) << seen;
        EXPECT_GE(minHeight, FXQComputerBrowseDialog::kMinHeight);
    }
}

// A share of the real server, reached in the file dialog's folder tree
// under its workgroup and computer, is chosen as the folder: OK gives the
// share's path.
TEST_F(LogonBrowseIntegration, AShareIsChosenAsTheFolderInTheFileDialog) {
    ASSERT_EQ(TreeServer::AwaitMasterBrowser(), "");
    FXQFileDialog dialog(root_, FXQFileSelector::FolderMode, browser_, FXString(), 0x720000);
    FXQFileSelector* selector = dialog.getSelector();
    std::string seen, where;
    thenIn(&dialog, [&] {
        FXQDirTreeList* tree = nullptr;
        // A walk without recursion: down to the first child if there is one, else up to the
        // nearest ancestor with a next sibling. Climbing back to the selector ends it, so windows
        // outside the selector are not searched.
        for (FXWindow* w = selector->getFirst(); w && !tree;) {
            tree = dynamic_cast<FXQDirTreeList*>(w);
            // Depth first over the selector's windows.
            if (w->getFirst()) {
                w = w->getFirst();
                continue;
            }
            while (w && !w->getNext() && w != selector) w = w->getParent();
            w = w && w != selector ? w->getNext() : nullptr;
        }
        ASSERT_NE(tree, nullptr);
        while (tree->pendingTasks() != 0) app_->runOneEvent();
        drainWork();
        FXTreeItem* group = openWorkgroup(tree, seen);
        FXTreeItem* host = child(group, "Srv1");
        openRow(tree, host, true);
        seen += " | " + rows(host);
        openRow(tree, child(host, "public"), false);
        // Read before OK, while the dialog is still open. With no location, where stays empty and
        // the check below fails.
        if (const FXQBrowserItem* at = browser_->getLocation())
            where = Shown(browser_->getDisplayText(at));
        clickNow(selector->getOkButton());
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 1) << seen;
    EXPECT_EQ(where, "public") << seen;
    const std::string path = Narrow(dialog.getPath());
    // Only the share's name is required, so the test does not depend on the rest of the path.
    EXPECT_NE(path.find("public"), std::string::npos) << path;
}

}  // namespace
