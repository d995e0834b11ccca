// The folder tree over a folder made by the test: which entries it shows
// by option, a link to a folder jumps to its target instead of opening in
// place, F5 reaches the target, a changed folder shows the change, a
// folder that cannot be listed does not open, and the picture of the tree.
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
        if (FXSELTYPE(sel) != MsgChanged) return 0;
        changed.push_back(reinterpret_cast<intptr_t>(data));
        return 1;
    }
    std::vector<intptr_t> changed;
};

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
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
    }
    void TearDown() override {
        if (frame_) drop(frame_);
        frame_ = nullptr;
        if (browser_) browser_->Release();
        QKit::Stage::TearDown();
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
    FXQFileBrowser* browser_ = nullptr;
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

TEST_F(DirTree, Picture) {
    make(FXQDirTreeList::ShowFiles);
    list_->expandTree(child(list_->getRootItem(), "alpha"), true);
    drain();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("dir_tree_files", grab(frame_)));
}

}  // namespace
