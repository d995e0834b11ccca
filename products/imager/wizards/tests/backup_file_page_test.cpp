// The archive file page in a wizard over a folder made by the test, clicked
// through the input queue: the proposed name made unique against the files
// already there (and nothing created by proposing), a name chosen without
// an extension stored with ".qar" in "LastFile" and in the location
// history, and the last file chosen again when the page is shown anew.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "products/imager/wizards/fxq_backup_file_page.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_settings.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text()).toUTF8String(out);
    return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Done : public FXQWizardPage {
    FXDECLARE(Done)
public:
    Done() = default;
};

// The page as the wizards make it, telling the test of every change of the
// browser's choice (the page's chore 0 makes one).
class WatchedPage : public FXQBackupFilePage {
    FXDECLARE(WatchedPage)
public:
    static std::function<void()>& Hook() {
        static std::function<void()> hook;
        return hook;
    }
    int32_t selectionChanged(void* data) override {
        const int32_t r = FXQBackupFilePage::selectionChanged(data);
        if (Hook()) Hook()();
        return r;
    }
};

}  // namespace

FXIMPLEMENT(Done, FXQWizardPage, nullptr, 0)
FXIMPLEMENT(WatchedPage, FXQBackupFilePage, nullptr, 0)

namespace {

// The create-image wizard's choice: a new file may be named, a name is
// proposed, the archive's partition is checked.
constexpr uint32_t kOptions = 0x604 | 0x40 | FXQBackupFilePage::kSamePartitionCheck;

class BackupFilePage : public QKit::Stage {
protected:
    BackupFilePage() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        ASSERT_EQ(mkdir(dir_.File("Files").c_str(), 0755), 0);
        top_ = std::make_unique<posix_dir>(dir_.File("Files"));
        NewBrowser();
    }
    void TearDown() override {
        if (browser_) browser_->Release();
        browser_ = nullptr;
        QKit::Stage::TearDown();
    }
    void NewBrowser() {
        if (browser_) browser_->Release();
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        browser_->setHistorySection(FXString(u"FileHistory"));
        // The wizard's location browser starts in a folder.
        browser_->openDirectory(top_.get(), false);
    }
    FXQWizardDialog* MakeWizard(uint32_t options = kOptions) {
        auto* w = keep(new FXQWizardDialog(
            root_, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
            WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 600, 440, 4, 4));
        FXQWizardPageDesc d;
        d.id = 1;
        d.title = FXString(u"Archive");
        FXQBackupFilePage::describe(d, browser_, options, WatchedPage::metaClassCell, &kind_,
                                    nullptr);
        w->addPage(d);
        FXQWizardPageDesc after;
        after.id = 2;
        after.kind = WIZKIND_CLASS;
        after.pageClass = Done::metaClassCell;
        after.title = FXString(u"Done");
        w->addPage(after);
        return w;
    }
    // Runs the wizard modally. fn acts once it is shown; then, once done()
    // holds after a change of the page's choice (the page's chores wait
    // while fn acts), after() acts and the wizard is cancelled. Without
    // done the wizard is cancelled once fn has acted.
    void Run(
        FXQWizardDialog* w, std::function<void()> fn, std::function<bool()> done = nullptr,
        std::function<void()> after = [] {}) {
        closer_.check = [w, after] {
            after();
            w->handleMessage(w, FXSEL(MsgCommand, WizCmdCancel), nullptr);
        };
        bool closing = false;
        auto close = [this, &closing] {
            if (closing) return;
            closing = true;
            qapp_->postChore(&closer_, 1, nullptr, 0, false);
        };
        WatchedPage::Hook() = [done, close] {
            if (done && done()) close();
        };
        action_ = [fn, done, close] {
            fn();
            if (!done || done()) close();
        };
        watcher_.action = [this, w](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            if (!w->shown() || app_->getModalWindow() != w) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            settle();
            auto act = std::move(action_);
            action_ = nullptr;
            if (act) act();
            return 1;
        };
        app_->addChore(&watcher_, 1);
        w->execute(PLACEMENT_SCREEN);
        WatchedPage::Hook() = nullptr;
    }
    struct Closer : public FXObject {
        std::function<void()> check;
        int32_t onDefault(FXObject*, FXSelector sel, void*) override {
            if (FXSELTYPE(sel) != MsgChore) return 0;
            if (check) check();
            return 1;
        }
    };
    Closer closer_;
    std::function<void()> action_;
    AppKit::Recorder watcher_;

    // The steps run inside chores, where the application's own chores
    // wait: one that a worker posts meanwhile (the name proposal) stays
    // queued however long the loop runs. So the drain is bounded and does
    // not judge that; the outcomes are judged by the cases.
    void settle() {
        for (int32_t i = 0; i < 1000 && app_->peekEvent(); ++i) app_->runPass(false);
    }

    std::string CurrentName() {
        const FXQFileBrowserItem* f = browser_->getSelectedItem();
        return f ? Narrow(f->getName()) : std::string();
    }
    // A name chosen without an extension, as the name field hands it to
    // the browser (the page's own path selection).
    void ChooseName(FXQBackupFilePage* page, const std::string& name) {
        page->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/" + name))));
        settle();
    }
    std::string Setting(const char* section, const char* key) {
        return Narrow(
            qapp_->getRegistry()->readStringEntry(FXString(section), FXString(key), FXString()));
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
    uint32_t kind_ = 1;
};

TEST_F(BackupFilePage, ProposedNameIsMadeUniqueAndNothingIsCreated) {
    struct Case {
        std::vector<std::string> present;
        const char* expected;
    } cases[] = {
        {{}, "MyBackup.qar"},
        {{"MyBackup.qar"}, "MyBackup(1).qar"},
        {{"MyBackup.qar", "MyBackup(1).qar", "mybackup(2).QAR.txt"}, "MyBackup(2).qar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::filesystem::remove_all(dir_.File("Files"));
        ASSERT_EQ(mkdir(dir_.File("Files").c_str(), 0755), 0);
        for (const std::string& name : c.present) std::ofstream(dir_.File("Files/" + name)) << "x";
        top_ = std::make_unique<posix_dir>(dir_.File("Files"));
        NewBrowser();
        FXQWizardDialog* w = MakeWizard();
        std::string proposed;
        Run(
            w, [] {}, [&] { return EndsWith(CurrentName(), ".qar"); },
            [&] { proposed = CurrentName(); });
        EXPECT_EQ(proposed, c.expected);
        EXPECT_FALSE(std::filesystem::exists(dir_.File("Files/") + c.expected))
            << "a proposal creates no file";
    }
}

// The proposal is worked out on a worker: a name the person chose before it
// came stands, and the proposal that comes late is dropped.
TEST_F(BackupFilePage, ANameChosenBeforeTheProposalCameStands) {
    FXQWizardDialog* w = MakeWizard();
    std::string before, after;
    Run(w, [&] {
        auto* page = dynamic_cast<FXQBackupFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        ChooseName(page, "early");
        before = CurrentName();
        const FXQBrowserItem* folder =
            browser_->getLocation() ? browser_->getLocation() : browser_->getRoot();
        ASSERT_NE(folder, nullptr);
        FXQBackupFilePage::ChoreSelect late;
        late.browser = FXQBrowserRef(browser_);
        late.folder = folder->clone();
        late.name = FXString(u"MyBackup.qar");
        page->onChoreSelect(nullptr, 0, &late);
        settle();
        after = CurrentName();
    });
    EXPECT_EQ(before, "early");
    EXPECT_EQ(after, "early") << "a late proposal replaced the chosen name";
}

TEST_F(BackupFilePage, TypedNameIsStoredWithTheExtensionAndChosenAgain) {
    FXQWizardDialog* w = MakeWizard();
    int32_t after = -1;
    // Typed once the page has proposed its name.
    Run(
        w, [] {}, [&] { return EndsWith(CurrentName(), ".qar"); },
        [&] {
            auto* page = dynamic_cast<FXQBackupFilePage*>(w->getCurrentPage());
            ASSERT_NE(page, nullptr);
            ChooseName(page, "nightly");
            clickOn(w->getNextButton());
            settle();
            after = w->getCurrentPageId();
        });
    EXPECT_EQ(after, 2);
    const std::string last = Setting("SETTINGS", "LastFile");
    EXPECT_TRUE(EndsWith(last, "nightly.qar")) << last;
    EXPECT_EQ(Setting("FileHistory", "0"), last);

    // Shown anew without a choice: the last file is chosen again.
    NewBrowser();
    FXQWizardDialog* again = MakeWizard();
    std::string chosen;
    Run(
        again, [] {}, [&] { return EndsWith(CurrentName(), ".qar"); },
        [&] { chosen = CurrentName(); });
    EXPECT_EQ(chosen, "nightly.qar");
}

}  // namespace
