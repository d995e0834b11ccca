// The source file page of a file-level backup in a wizard of the frame over
// a folder tree made by the test, driven by clicks: its selector keeps the
// tool row the options ask for but empty, and offers no name generation;
// without the tool row it draws as the plain file page does; picking a file
// works as there, with no check of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_file_browser.h"
#include "products/imager/wizards/fxq_ts_wizard_source_file_page.h"
#include "products/imager/wizards/tests/option_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_tree_list.h"

using DaKit::Narrow;

namespace {

// The widget layer's file page with the same browser and options.
class PlainFilePage : public FXQWizardFilePage {
    // Declares the metaClassCell that OpenPage puts into the page description to choose this
    // class.
    FXDECLARE(PlainFilePage)
public:
    PlainFilePage() = default;
    // Reads the user data that the source page's describe makes, so both pages can be opened from
    // one description. Data of another type is ignored and leaves the page without a browser.
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override {
        auto* d = dynamic_cast<FXQTSWizardSourceFilePage::UserData*>(data.Get());
        if (!d) return;
        setBrowser(static_cast<FXQFileBrowser*>(d->browser.get()));
        // The options are passed on unchanged, which makes this page the yardstick for what the
        // source page leaves out.
        setSelectorOptions(d->options);
    }
};

}  // namespace

FXIMPLEMENT(PlainFilePage, FXQWizardFilePage, nullptr, 0)

namespace {

using S = FXQFileSelector;

// Depth first: a child is tested before its own descendants, and the first match wins. The window
// passed in is not tested itself, and a null window gives null.
template <class T>
T* FindChild(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<T*>(c)) return t;
        if (T* t = FindChild<T>(c)) return t;
    }
    return nullptr;
}

// Buttons below the window that send the selector's message.
int CountButtons(FXWindow* w, uint32_t id) {
    int n = 0;
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* b = dynamic_cast<FXButton*>(c); b && b->getSelector() == id) ++n;
        // Goes down into every child, matching buttons too, so the count covers the whole tree
        // below the window. A null window counts 0.
        n += CountButtons(c, id);
    }
    return n;
}

// The browser works on top_ through a plain pointer and the pages use the browser, so they must go
// in the order wizard, browser, folder. TearDown handles the first two; top_ goes with the
// fixture, before the base's temporary folder.
class SourceFilePage : public OptionKit::Stage {
protected:
    void SetUp() override {
        OptionKit::Stage::SetUp();
        const std::string top = tmp_.File("Data");
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/docs").c_str(), 0755), 0);
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before the browser opens the folder.
        std::ofstream(top + "/docs/letter.txt") << "a letter";
        std::ofstream(top + "/docs/letter.bak") << "an old letter";
        std::ofstream(top + "/report.txt") << "a report";
        std::ofstream(top + "/scratch.tmp") << "scratch";
        top_ = std::make_unique<posix_dir>(top);
        NewBrowser();
    }
    void NewBrowser() {
        // Drops the fixture's reference to the former browser. Call Close first, so that no page
        // is still showing it.
        if (browser_) browser_->Release();
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        // The fixture holds its own reference, so browser_ can still be read whatever the pages do
        // with theirs.
        browser_->AddRef();
        browser_->openDirectory(top_.get(), false);
    }
    void TearDown() override {
        // Deletes the wizard first, while the browser its page shows is still held.
        OptionKit::Stage::TearDown();
        if (browser_) browser_->Release();
        browser_ = nullptr;
    }
    FXQWizardFilePage* OpenPage(const FXMetaClass* pageClass, uint32_t options) {
        FXQWizardPageDesc d;
        FXQTSWizardSourceFilePage::describe(d, browser_, options);
        // Set after describe so that it has the last word; browser and options stay the same for
        // either class.
        d.pageClass = pageClass;
        Open(d, u"Source Files Selection");
        return Page<FXQWizardFilePage>();
    }
    void Close() {
        wizard_->hide();
        delete wizard_;
        wizard_ = nullptr;
        pump();
    }
    // Runs the loop one event at a time until the tree has no tasks left, then pumps once more.
    // Without this, rows may be missing when they are looked up or drawn.
    void WaitForTree(FXQDirTreeList* tree) {
        while (tree->pendingTasks() != 0) app_->runOneEvent();
        pump();
    }
    // Finds only direct children of the root item, and only rows in view, since nothing is
    // scrolled. Its ASSERTs end this helper but not the calling test.
    void ClickRow(FXQDirTreeList* tree, const std::string& name) {
        WaitForTree(tree);
        FXTreeItem* item = nullptr;
        for (FXTreeItem* c = tree->getRootItem()->getFirst(); c; c = c->getNext())
            if (Narrow(c->getText()) == name) item = c;
        ASSERT_NE(item, nullptr) << name;
        // Tries each pixel down the left edge until one hits the item. If y runs to the tree's
        // height, the row is not visible and the next check fails.
        int32_t y = 0;
        while (y < tree->getHeight() && tree->getItemAt(0, y) != item) ++y;
        ASSERT_LT(y, tree->getHeight());
        int32_t sx = 0, sy = 0;
        tree->screenOrigin(sx, sy);
        // The point lies a little inside the row: one found at y 18 is clicked 21 below the tree's
        // top, not on its border.
        motion(sx + 50, sy + y + 3);
        press(sx + 50, sy + y + 3);
        release(sx + 50, sy + y + 3);
        pump();
    }

    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
};

TEST_F(SourceFilePage, ToolRowStaysEmptyWhateverTheOptionsAsk) {
    const uint32_t options = FXQWizardFilePage::kDefaultSelectorOptions | S::GenerateButton;
    // Guards the test itself: without the tool row among the options, an empty row would prove
    // nothing.
    ASSERT_NE(options & S::Toolbar, 0u);
    // The plain page has the buttons the options ask for.
    FXQWizardFilePage* plain = OpenPage(PlainFilePage::metaClassCell, options);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->getSelector()->getToolbar(), nullptr);
    // The control half: the same options do give the plain page buttons, so their absence below
    // comes from the source page.
    EXPECT_NE(plain->getSelector()->getToolbar()->getFirst(), nullptr);
    EXPECT_EQ(CountButtons(plain->getSelector(), S::GenerateName), 1);
    Close();

    FXQWizardFilePage* page = OpenPage(FXQTSWizardSourceFilePage::metaClassCell, options);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(dynamic_cast<FXQTSWizardSourceFileSelector*>(page->getSelector()), nullptr);
    FXQExplorerToolbar* row = page->getSelector()->getToolbar();
    ASSERT_NE(row, nullptr) << "the row itself stays";
    EXPECT_EQ(row->getFirst(), nullptr);
    for (uint32_t id : {S::DeleteItem, S::CreateFolder, S::GenerateName})
        EXPECT_EQ(CountButtons(page->getSelector(), id), 0) << id;
    // Lets the folder listing finish, so the picture does not depend on how far loading had got.
    WaitForTree(FindChild<FXQDirTreeList>(page->getSelector()));
    EXPECT_TRUE(Shot("source_file_page"));
}

TEST_F(SourceFilePage, WithoutToolRowItDrawsAsThePlainPage) {
    // The cast comes before the inversion, so the mask is an unsigned 32-bit value that clears
    // just this one option.
    const uint32_t options = FXQWizardFilePage::kDefaultSelectorOptions & ~uint32_t(S::Toolbar);
    OpenPage(PlainFilePage::metaClassCell, options);
    WaitForTree(FindChild<FXQDirTreeList>(Page<FXQWizardFilePage>()->getSelector()));
    // Kept as a copy, since the wizard it shows is deleted before the second one opens.
    const WidgetKit::Picture plain = grab(wizard_);
    Close();
    // A browser that starts as the first did.
    NewBrowser();
    FXQWizardFilePage* page = OpenPage(FXQTSWizardSourceFilePage::metaClassCell, options);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getSelector()->getToolbar(), nullptr);
    WaitForTree(FindChild<FXQDirTreeList>(page->getSelector()));
    const WidgetKit::Picture source = grab(wizard_);
    // Sizes come first, as two pictures of different shape can hold the same number of pixels.
    ASSERT_EQ(plain.width, source.width);
    ASSERT_EQ(plain.height, source.height);
    // Compared inside EXPECT_TRUE, so a failure does not print every pixel.
    EXPECT_TRUE(plain.pixels == source.pixels);
}

TEST_F(SourceFilePage, PickingAFileWorksAsOnThePlainPage) {
    FXQWizardFilePage* page = OpenPage(FXQTSWizardSourceFilePage::metaClassCell,
                                       FXQWizardFilePage::kDefaultSelectorOptions);
    ASSERT_NE(page, nullptr);
    auto* tree = FindChild<FXQDirTreeList>(page->getSelector());
    ASSERT_NE(tree, nullptr);
    // A folder is not the file page's choice; a file is.
    ClickRow(tree, "docs");
    // With the folder selected, Next must leave the wizard on page 1; the same button reaches page
    // 2 once a file is picked.
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 1);
    ClickRow(tree, "scratch.tmp");
    // Read from the browser rather than the page, which shows that the click in the tree reached
    // the object the caller passed in.
    const FXQFileBrowserItem* chosen = browser_->getSelectedItem();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(Narrow(chosen->getName()), "scratch.tmp");
    Next();
    EXPECT_EQ(wizard_->getCurrentPageId(), 2);
}

}  // namespace
