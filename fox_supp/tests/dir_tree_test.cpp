// The folder tree over a folder made by the test: which entries it shows
// by option, a link to a folder jumps to its target instead of opening in
// place, F5 reaches the target, a changed folder shows the change, a
// folder that cannot be listed does not open, an opened link is read on a
// worker under the wait cursor (by Return and by a double click), a full
// refresh waits for a later pass under the wait cursor, rows take the
// browser's selection once filled, a right click asks the browser's
// context hook, and the picture of the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_packer.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text()).toUTF8String(out);
    return out;
}

std::string PathOf(const FXTreeItem* item) {
    const auto* q = dynamic_cast<const FXQTreeItem*>(item);
    std::unique_ptr<FXQBrowserItem> b(q ? q->copyBrowserItem() : nullptr);
    const FXQFileBrowserItem* f = AsFileItem(b.get());
    i_dir* d = f ? f->getDirectory() : nullptr;
    const char16_t* p = d ? d->GetNativePath() : nullptr;
    std::string out;
    if (p) Processor::String(p).toUTF8String(out);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Hears what the tree tells its target.
class TreeTarget : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgRightButtonRelease) ++rightReleases;
        if (FXSELTYPE(sel) != MsgChanged) return 0;
        changed.push_back(reinterpret_cast<intptr_t>(data));
        return 1;
    }
    std::vector<intptr_t> changed;
    int rightReleases = 0;
};

// A file browser whose context hook records what it is asked about.
class HookedBrowser : public FXQFileBrowser {
public:
    using FXQFileBrowser::FXQFileBrowser;
    int32_t handlePopup(const FXQBrowserItem* item, FXWindow* w, int32_t x, int32_t y) override {
        const FXQFileBrowserItem* f = AsFileItem(item);
        std::string name;
        if (f) Processor::String(f->getName().text()).toUTF8String(name);
        asked.push_back({name, w, x, y});
        return answer;
    }
    struct Asked {
        std::string name;
        FXWindow* window;
        int32_t x, y;
    };
    std::vector<Asked> asked;
    int32_t answer = 1;
};

// Every cursor the desktop is told to show, while the test runs.
std::vector<FXId*>& ShownCursors() {
    static std::vector<FXId*> shown;
    return shown;
}

class DirTree : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        // A root of a fixed name: its label is in the picture.
        ASSERT_EQ(mkdir(at("").c_str(), 0755), 0);
        for (const char* d : {"alpha", "alpha/inner", "beta", "beta/deep", ".hidden"})
            ASSERT_EQ(mkdir(at(d).c_str(), 0755), 0) << d;
        std::ofstream(at("notes.txt")) << "x";
        ASSERT_EQ(symlink(at("beta/deep").c_str(), at("jump").c_str()), 0);
        top_.reset(new posix_dir(at("")));
        browser_ = new HookedBrowser(top_.get(), qapp_);
        browser_->AddRef();
        savedShow_ = FXDesktop().showCursor;
        ShownCursors().clear();
        FXDesktop().showCursor = [](FXId* c) { ShownCursors().push_back(c); };
    }
    void TearDown() override {
        FXDesktop().showCursor = savedShow_;
        if (frame_) drop(frame_);
        frame_ = nullptr;
        if (browser_) browser_->Release();
        QKit::Stage::TearDown();
    }
    bool waitCursorShown() const {
        for (FXId* c : ShownCursors())
            if (c == app_->getWaitCursor()) return true;
        return false;
    }
    // The row's place on the screen (its label's left part).
    void rowPoint(FXTreeItem* item, int32_t& x, int32_t& y) const {
        int32_t row = 0;
        while (row < list_->getHeight() && list_->getItemAt(0, row) != item) ++row;
        ASSERT_LT(row, list_->getHeight());
        list_->screenOrigin(x, y);
        x += 60;
        y += row + 2;
    }
    void make(uint32_t options) {
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        list_ = new FXQDirTreeList(frame_, browser_, options | HINT_FILL_X | HINT_FILL_Y);
        list_->setTarget(&target_);
        list_->setSelector(5);
        place(frame_, 0, 0, 260, 180);
        drain();
        ASSERT_NE(list_->getRootItem(), nullptr);
    }
    void drain() {
        while (list_->pendingTasks() != 0 || qapp_->choreCount() != 0) app_->runOneEvent();
    }
    std::set<std::string> names(FXTreeItem* parent) const {
        std::set<std::string> out;
        for (FXTreeItem* c = parent->getFirst(); c; c = c->getNext())
            out.insert(Narrow(c->getText()));
        return out;
    }
    FXTreeItem* child(FXTreeItem* parent, const std::string& name) const {
        for (FXTreeItem* c = parent->getFirst(); c; c = c->getNext())
            if (Narrow(c->getText()) == name) return c;
        return nullptr;
    }
    std::string location() const {
        i_dir* d = browser_->getCurrentDirectory();
        std::string out;
        if (d && d->GetNativePath()) Processor::String(d->GetNativePath()).toUTF8String(out);
        while (out.size() > 1 && out.back() == '/') out.pop_back();
        return out;
    }

    std::string at(const std::string& name) const {
        return name.empty() ? dir_.File("Folders") : dir_.File("Folders/" + name);
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
    HookedBrowser* browser_ = nullptr;
    void (*savedShow_)(FXId*) = nullptr;
    FXVerticalFrame* frame_ = nullptr;
    FXQDirTreeList* list_ = nullptr;
    TreeTarget target_;
};

struct ShownCase {
    uint32_t options;
    std::set<std::string> shown;
};

class DirTreeShown : public DirTree, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(DirTreeShown, TheOptionsDecideWhichEntriesAppear) {
    make(GetParam().options);
    EXPECT_EQ(names(list_->getRootItem()), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DirTreeShown,
    ::testing::Values(
        // The link to a folder counts as a folder.
        ShownCase{0, {"alpha", "beta", "jump"}},
        ShownCase{FXQDirTreeList::ShowHidden, {"alpha", "beta", "jump", ".hidden"}},
        ShownCase{FXQDirTreeList::ShowFiles, {"alpha", "beta", "jump", "notes.txt"}},
        ShownCase{FXQDirTreeList::ShowFiles | FXQDirTreeList::ShowHidden,
                  {"alpha", "beta", "jump", "notes.txt", ".hidden"}}));

TEST_F(DirTree, RightAndLeftOpenAndCloseAndALinkJumpsToItsTarget) {
    make(0);
    FXTreeItem* alpha = child(list_->getRootItem(), "alpha");
    ASSERT_NE(alpha, nullptr);
    list_->setFocus();
    list_->setCurrentItem(alpha, false);
    key(0xFF53);  // Right
    drain();
    EXPECT_TRUE(alpha->isExpanded());
    EXPECT_EQ(names(alpha), (std::set<std::string>{"inner"}));
    key(0xFF51);  // Left
    drain();
    EXPECT_FALSE(alpha->isExpanded());

    FXTreeItem* jump = child(list_->getRootItem(), "jump");
    ASSERT_NE(jump, nullptr);
    list_->setCurrentItem(jump, false);
    // Return opens the current row as a double click does.
    key(0xFF0D);
    drain();
    EXPECT_FALSE(jump->isExpanded());
    EXPECT_EQ(jump->getFirst(), nullptr);
    EXPECT_EQ(location(), at("beta/deep"));
    ASSERT_NE(list_->getCurrentItem(), nullptr);
    EXPECT_EQ(PathOf(list_->getCurrentItem()), at("beta/deep"));
}

TEST_F(DirTree, ClickingAnotherFolderKeepsTheTypedFileName) {
    make(0);
    posix_dir top(at(""));
    browser_->openDirectory(&top, false);
    std::unique_ptr<FXQFileBrowserItem> typed(
        browser_->makeFileItem(browser_->getLocation(), u"backup.tib", false));
    ASSERT_NE(typed, nullptr);
    browser_->setMarkedItem(typed.get());
    browser_->setCurrentItem(typed.get(), false);
    FXTreeItem* alpha = child(list_->getRootItem(), "alpha");
    ASSERT_NE(alpha, nullptr);
    int32_t y = 0;
    while (y < list_->getHeight() && list_->getItemAt(0, y) != alpha) ++y;
    ASSERT_LT(y, list_->getHeight());
    int32_t sx = 0, sy = 0;
    list_->screenOrigin(sx, sy);
    clickOn(list_);  // focus first
    motion(sx + 60, sy + y + 2);
    press(sx + 60, sy + y + 2);
    release(sx + 60, sy + y + 2);
    drain();
    EXPECT_EQ(location(), at("alpha"));
    const FXQFileBrowserItem* now = browser_->getSelectedItem();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(Narrow(now->getName()), "backup.tib");
    ASSERT_NE(now->getContainer(), nullptr);
    std::string folder;
    Processor::String(now->getContainer()->GetNativePath()).toUTF8String(folder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    EXPECT_EQ(folder, at("alpha"));
}

TEST_F(DirTree, F5ReachesTheTargetAsAChangeWithMinusOne) {
    make(0);
    list_->setFocus();
    key(FXQDirTreeList::kRefreshKey);
    pump();
    EXPECT_EQ(target_.changed, (std::vector<intptr_t>{-1}));
}

TEST_F(DirTree, AnExpandedFolderIsWatchedAndShowsAChange) {
    make(0);
    auto* beta = dynamic_cast<FXQDirTreeItem*>(child(list_->getRootItem(), "beta"));
    ASSERT_NE(beta, nullptr);
    list_->expandTree(beta, true);
    drain();
    ASSERT_TRUE(beta->isExpanded());
    EXPECT_TRUE(beta->watching());
    ASSERT_EQ(mkdir(at("beta/fresh").c_str(), 0755), 0);
    // What the watcher's thread posts when the folder's time changes.
    posix_dir changed(at("beta"));
    browser_->onDirectoryChanged(ReopenDirectory(&changed));
    drain();
    EXPECT_EQ(names(beta), (std::set<std::string>{"deep", "fresh"}));
    list_->collapseTree(beta, true);
    drain();
    EXPECT_FALSE(beta->watching());
}

TEST_F(DirTree, AFolderThatCannotBeListedDoesNotOpen) {
    if (geteuid() == 0) GTEST_SKIP() << "root lists a folder of mode 000";
    ASSERT_EQ(mkdir(at("locked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("locked/in").c_str(), 0755), 0);
    ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
    make(0);
    FXTreeItem* locked = child(list_->getRootItem(), "locked");
    ASSERT_NE(locked, nullptr);
    list_->expandTree(locked, true);
    drain();
    EXPECT_FALSE(locked->isExpanded());
    EXPECT_EQ(locked->getFirst(), nullptr);
    chmod(at("locked").c_str(), 0755);
}

// Return on a link opens it as a double click does: the link is read on a
// pooled worker under the wait cursor, and the tree goes to the target.
TEST_F(DirTree, AnOpenedLinkIsResolvedOnAWorkerUnderTheWaitCursor) {
    make(0);
    FXTreeItem* jump = child(list_->getRootItem(), "jump");
    ASSERT_NE(jump, nullptr);
    list_->setFocus();
    list_->setCurrentItem(jump, false);
    ASSERT_EQ(qapp_->idleWorkerCount(), 0u);
    ShownCursors().clear();
    key(0xFF0D);
    drain();
    EXPECT_EQ(qapp_->idleWorkerCount(), 1u);
    EXPECT_TRUE(waitCursorShown());
    ASSERT_FALSE(ShownCursors().empty());
    EXPECT_NE(ShownCursors().back(), app_->getWaitCursor());
    EXPECT_EQ(location(), at("beta/deep"));
}

// The same for a link opened by a double click on its row.
TEST_F(DirTree, ADoubleClickedLinkIsResolvedOnAWorkerUnderTheWaitCursor) {
    make(0);
    FXTreeItem* jump = child(list_->getRootItem(), "jump");
    ASSERT_NE(jump, nullptr);
    int32_t x = 0, y = 0;
    rowPoint(jump, x, y);
    ASSERT_EQ(qapp_->idleWorkerCount(), 0u);
    ShownCursors().clear();
    motion(x, y);
    press(x, y);
    time_ -= 4990;
    release(x, y);
    time_ -= 4990;
    press(x, y);
    time_ -= 4990;
    release(x, y);
    drain();
    EXPECT_EQ(qapp_->idleWorkerCount(), 1u);
    EXPECT_TRUE(waitCursorShown());
    ASSERT_FALSE(ShownCursors().empty());
    EXPECT_NE(ShownCursors().back(), app_->getWaitCursor());
    EXPECT_EQ(location(), at("beta/deep"));
}

// A full refresh of the browser is applied on a later pass, with the wait
// cursor shown until then; a folder made meanwhile appears.
TEST_F(DirTree, AFullRefreshWaitsForALaterPassUnderTheWaitCursor) {
    make(0);
    ASSERT_EQ(mkdir(at("gamma").c_str(), 0755), 0);
    ShownCursors().clear();
    browser_->requestUpdate(0x11);
    drain();
    EXPECT_TRUE(waitCursorShown());
    ASSERT_FALSE(ShownCursors().empty());
    EXPECT_NE(ShownCursors().back(), app_->getWaitCursor());
    EXPECT_EQ(names(list_->getRootItem()),
              (std::set<std::string>{"alpha", "beta", "gamma", "jump"}));
}

// A row selected in the browser before the tree listed it shows selected
// once its state is refreshed.
TEST_F(DirTree, ARowTakesTheBrowsersSelectionAfterItIsFilled) {
    std::unique_ptr<FXQFileBrowserItem> beta(
        browser_->makeFileItem(browser_->getRoot(), u"beta", false));
    ASSERT_NE(beta, nullptr);
    browser_->setItemInSet(FXQBrowser::SetSelected, beta.get(), true, false);
    make(0);
    FXTreeItem* row = child(list_->getRootItem(), "beta");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isSelected());
    EXPECT_FALSE(child(list_->getRootItem(), "alpha")->isSelected());
}

// A right click asks the browser's context hook about the row under the
// pointer; a request the hook leaves, and one over no row, go on to the
// list's target.
TEST_F(DirTree, ARightClickAsksTheBrowsersContextHookAboutTheRow) {
    make(0);
    FXTreeItem* alpha = child(list_->getRootItem(), "alpha");
    ASSERT_NE(alpha, nullptr);
    int32_t x = 0, y = 0;
    rowPoint(alpha, x, y);
    motion(x, y);
    post(0x08, x, y);
    post(0x10, x, y);
    drain();
    ASSERT_EQ(browser_->asked.size(), 1u);
    EXPECT_EQ(browser_->asked[0].name, "alpha");
    EXPECT_EQ(browser_->asked[0].window, list_);
    EXPECT_EQ(browser_->asked[0].x, x);
    EXPECT_EQ(browser_->asked[0].y, y);
    EXPECT_EQ(target_.rightReleases, 0);

    browser_->answer = 0;
    post(0x08, x, y);
    post(0x10, x, y);
    drain();
    EXPECT_EQ(browser_->asked.size(), 2u);
    EXPECT_EQ(target_.rightReleases, 1);

    int32_t sx = 0, sy = 0;
    list_->screenOrigin(sx, sy);
    post(0x08, sx + 60, sy + list_->getHeight() - 3);
    post(0x10, sx + 60, sy + list_->getHeight() - 3);
    drain();
    EXPECT_EQ(browser_->asked.size(), 2u);
    EXPECT_EQ(target_.rightReleases, 2);
}

TEST_F(DirTree, Picture) {
    make(FXQDirTreeList::ShowFiles);
    list_->expandTree(child(list_->getRootItem(), "alpha"), true);
    drain();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("dir_tree_files", grab(frame_)));
}

}  // namespace
