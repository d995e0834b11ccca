// The merged file page in a wizard of the frame over a folder made by the
// test, driven by clicks: a double click in the tree reaches the page's
// item hook and nothing else (a folder the hook takes is not opened), the
// page hears every change of the choice, and the wizard closed leaves the
// shared browser without a current item. The restore's additional options
// start as a new restore wants them and follow the option page's boxes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/wizards/fxq_wizard_restore_other_options_page.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_page.h"
#include "products/imager/wizards/restore/fxq_wizard_merged_file_selector.h"
#include "products/imager/wizards/restore/restore_additional_options.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_check_button.h"

namespace {

// What the recording page heard.
struct Heard {
    std::vector<std::string> accepted;
    int changes = 0;
    int32_t answer = 0;
};
Heard gHeard;

class RecordingMergedPage : public FXQWizardMergedFilePage {
    FXDECLARE(RecordingMergedPage)
public:
    RecordingMergedPage() = default;
    int32_t itemAccepted(const FXQBrowserItem* item) override {
        gHeard.accepted.push_back(item ? DaKit::Narrow(item->getName()) : std::string());
        return gHeard.answer;
    }
    int32_t selectionChanged(void*) override {
        ++gHeard.changes;
        return 0;
    }
};

}  // namespace

FXIMPLEMENT(RecordingMergedPage, FXQWizardMergedFilePage, nullptr, 0)

namespace {

template <class T>
T* FindChild(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<T*>(c)) return t;
        if (T* t = FindChild<T>(c)) return t;
    }
    return nullptr;
}

class MergedFilePage : public OptionKit::Stage {
protected:
    void SetUp() override {
        OptionKit::Stage::SetUp();
        ASSERT_EQ(mkdir(tmp_.File("Files").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp_.File("Files/sub").c_str(), 0755), 0);
        std::ofstream(tmp_.File("Files/sub/inner.txt")) << "inside";
        std::ofstream(tmp_.File("Files/report.txt")) << "a file";
        top_ = std::make_unique<posix_dir>(tmp_.File("Files"));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        gHeard = Heard{};
    }
    void TearDown() override {
        OptionKit::Stage::TearDown();
        if (browser_) browser_->Release();
        browser_ = nullptr;
    }
    // Closes the wizard of the last case before the next opens.
    void Close() {
        if (!wizard_) return;
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
        pump();
    }
    // The wizard with a merged page (of the class given) over the browser.
    RecordingMergedPage* OpenPage(const FXMetaClass* pageClass) {
        FXQWizardPageDesc d;
        FXQWizardMergedFilePage::addToPage(d, browser_, 0xD00);
        EXPECT_EQ(d.pageClass, FXQWizardMergedFilePage::metaClassCell);
        d.pageClass = pageClass;
        Open(d, u"Contents Selection");
        auto* page = dynamic_cast<FXQWizardMergedFilePage*>(wizard_->getCurrentPage());
        EXPECT_NE(page, nullptr);
        if (!page) return nullptr;
        EXPECT_NE(dynamic_cast<FXQWizardMergedFileSelector*>(page->getSelector()), nullptr);
        tree_ = FindChild<FXQDirTreeList>(page->getSelector());
        EXPECT_NE(tree_, nullptr);
        return dynamic_cast<RecordingMergedPage*>(page);
    }
    FXTreeItem* Row(const std::string& name) {
        while (tree_->pendingTasks() != 0) app_->runOneEvent();
        pump();
        for (FXTreeItem* c = tree_->getRootItem()->getFirst(); c; c = c->getNext())
            if (DaKit::Narrow(c->getText()) == name) return c;
        return nullptr;
    }
    // Clicks (twice within a double click's time) the row of the name.
    void ClickRow(const std::string& name, bool twice) {
        FXTreeItem* item = Row(name);
        ASSERT_NE(item, nullptr) << name;
        int32_t y = 0;
        while (y < tree_->getHeight() && tree_->getItemAt(0, y) != item) ++y;
        ASSERT_LT(y, tree_->getHeight());
        int32_t sx = 0, sy = 0;
        tree_->screenOrigin(sx, sy);
        motion(sx + 50, sy + y + 3);
        press(sx + 50, sy + y + 3);
        if (twice) time_ -= 4990;
        release(sx + 50, sy + y + 3);
        if (twice) {
            time_ -= 4990;
            press(sx + 50, sy + y + 3);
            time_ -= 4990;
            release(sx + 50, sy + y + 3);
        }
        pump();
    }

    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
    FXQDirTreeList* tree_ = nullptr;
};

TEST_F(MergedFilePage, AnAcceptedItemGoesToThePageHookAlone) {
    // The hook's answer decides: a folder it takes stays closed, one it
    // leaves is opened by the tree as usual.
    for (const int32_t answer : {1, 0}) {
        SCOPED_TRACE(answer);
        gHeard = Heard{};
        gHeard.answer = answer;
        ASSERT_NE(OpenPage(RecordingMergedPage::metaClassCell), nullptr);
        ClickRow("report.txt", false);
        EXPECT_GT(gHeard.changes, 0) << "the page hears the choice change";
        EXPECT_TRUE(gHeard.accepted.empty()) << "a single click accepts nothing";
        ClickRow("report.txt", true);
        ClickRow("sub", true);
        EXPECT_EQ(gHeard.accepted, (std::vector<std::string>{"report.txt", "sub"}));
        FXTreeItem* sub = Row("sub");
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(tree_->isItemExpanded(sub), answer == 0);
        EXPECT_EQ(wizard_->getCurrentPageId(), 1) << "accepting never leaves the page";
        if (answer == 1) {
            EXPECT_TRUE(Shot("merged_file_page"));
        }
        Close();
    }
}

TEST_F(MergedFilePage, TheBasePageHookTakesNothingAndALeftPageLeavesNoChoiceBehind) {
    ASSERT_EQ(OpenPage(FXQWizardMergedFilePage::metaClassCell), nullptr)
        << "the base page is not the recording one";
    ClickRow("report.txt", false);
    ASSERT_NE(browser_->getCurrentItem(), nullptr);
    EXPECT_EQ(DaKit::Narrow(browser_->getCurrentItem()->getName()), "report.txt");
    ClickRow("report.txt", true);
    EXPECT_EQ(wizard_->getCurrentPageId(), 1);
    EXPECT_EQ(DaKit::Narrow(browser_->getCurrentItem()->getName()), "report.txt")
        << "the base hook does nothing with the item";
    // Next takes the chosen file and leaves the page: its selector's window
    // goes, and the choice with it.
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2);
    EXPECT_EQ(browser_->getCurrentItem(), nullptr) << "the selector's window went with the page";
    Close();
}

TEST_F(MergedFilePage, AdditionalOptionsStartForANewRestoreAndFollowTheOptionPage) {
    const uint32_t fileLevel = 0, image = 1, second = 1;
    for (const uint32_t* hide : {&fileLevel, &image}) {
        SCOPED_TRACE(*hide);
        RestoreAdditionalOptions options;
        EXPECT_TRUE(options.wantsCurrentTime());
        EXPECT_FALSE(options.wantsValidation());
        EXPECT_TRUE(options.offersTimeOption()) << "no word linked yet";
        options.linkWords(hide, &second);
        EXPECT_EQ(options.offersTimeOption(), *hide == 0);
        FXQWizardPageDesc d;
        FXQWizardRestoreOtherOptionsPage::describe(d, options.pageRecord());
        Open(d, u"Additional settings");
        auto* page = Page<FXQWizardRestoreOtherOptionsPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->currentTimeBox() != nullptr, *hide == 0);
        EXPECT_EQ(page->validateBox()->getCheck(), 0);
        if (page->currentTimeBox()) {
            EXPECT_EQ(page->currentTimeBox()->getCheck(), 1);
            clickOn(page->currentTimeBox());
            pump();
            EXPECT_FALSE(options.wantsCurrentTime());
        }
        clickOn(page->validateBox());
        pump();
        EXPECT_TRUE(options.wantsValidation());
        EXPECT_EQ(options.wantsCurrentTime(), *hide != 0) << "a choice not shown keeps its value";
        Close();
    }
}

}  // namespace
