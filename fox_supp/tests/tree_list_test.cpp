// The tree list over folder trees made by the test (one of 2,000 folders on
// three levels): filled in the background, its folders are those `find -type d`
// lists; after `rmdir` a refresh removes the folder; a folder shows no
// expand box until its probe answered; the busy cursor stays until the
// queue drained; a list destroyed while its worker lists runs no chore
// afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file/mount/volume/share_access.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_tree_list.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_text_field.h"

namespace {

std::string PathOf(const FXQTreeItem* item) {
    std::unique_ptr<FXQBrowserItem> b(item->copyBrowserItem());
    const FXQFileBrowserItem* f = AsFileItem(b.get());
    i_dir* d = f ? f->getDirectory() : nullptr;
    const char16_t* p = d ? d->GetNativePath() : nullptr;
    std::string out;
    if (p) Processor::String(p).toUTF8String(out);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

class TreeList : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        top_.reset(new posix_dir(dir_.Path()));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        list_ = new FXQTreeList(frame_, browser_, HINT_FILL_X | HINT_FILL_Y);
    }
    void TearDown() override {
        if (frame_) drop(frame_);
        frame_ = nullptr;
        if (browser_) browser_->Release();
        QKit::Stage::TearDown();
    }
    // Folders on three levels: a at the top, b in each, c in each of those.
    size_t build(int a, int b, int c) {
        size_t made = 0;
        for (int i = 0; i < a; ++i) {
            const std::string l1 = dir_.File("d" + std::to_string(i));
            made += mkdir(l1.c_str(), 0755) == 0;
            for (int j = 0; j < b; ++j) {
                const std::string l2 = l1 + "/e" + std::to_string(j);
                made += mkdir(l2.c_str(), 0755) == 0;
                for (int k = 0; k < c; ++k)
                    made += mkdir((l2 + "/f" + std::to_string(k)).c_str(), 0755) == 0;
            }
        }
        return made;
    }
    void drain() {
        // A chore may queue tasks and a task's result is a chore.
        while (list_->pendingTasks() != 0 || qapp_->choreCount() != 0) app_->runOneEvent();
    }
    // Expands every folder of the tree, level by level.
    void expandAll() {
        std::vector<FXTreeItem*> level{list_->getRootItem()};
        while (!level.empty()) {
            for (FXTreeItem* item : level) list_->expandTree(item, true);
            drain();
            std::vector<FXTreeItem*> next;
            for (FXTreeItem* item : level)
                for (FXTreeItem* c = item->getFirst(); c; c = c->getNext()) next.push_back(c);
            level = std::move(next);
        }
    }
    std::set<std::string> shown() const {
        std::set<std::string> out;
        std::vector<FXTreeItem*> todo;
        for (FXTreeItem* c = list_->getRootItem()->getFirst(); c; c = c->getNext())
            todo.push_back(c);
        while (!todo.empty()) {
            FXTreeItem* item = todo.back();
            todo.pop_back();
            out.insert(PathOf(static_cast<FXQTreeItem*>(item)));
            for (FXTreeItem* c = item->getFirst(); c; c = c->getNext()) todo.push_back(c);
        }
        return out;
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
    FXVerticalFrame* frame_ = nullptr;
    FXQTreeList* list_ = nullptr;
};

TEST_F(TreeList, ItsFoldersAreThoseFindListsIntegration) {
    if (!TestSupport::RequireTool("find")) return;
    // 10 + 10 * 10 + 100 * 19 = 2,010 folders.
    ASSERT_EQ(build(10, 10, 19), 2010u);
    place(frame_, 0, 0, 300, 200);
    drain();
    ASSERT_NE(list_->getRootItem(), nullptr);
    expandAll();
    const Platform::RunResult r =
        TestSupport::RunTool({"find", dir_.Path(), "-mindepth", "1", "-type", "d"});
    ASSERT_EQ(r.status, 0);
    std::set<std::string> found;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) found.insert(line);
    EXPECT_EQ(found.size(), 2010u);
    EXPECT_EQ(shown(), found);
}

TEST_F(TreeList, ARefreshAfterRmdirRemovesTheFolder) {
    build(10, 2, 2);
    mkdir(dir_.File("gone").c_str(), 0755);
    place(frame_, 0, 0, 300, 200);
    drain();
    FXQTreeItem* root = list_->getRootItem();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(list_->getNumChildren(root), 11);
    ASSERT_EQ(rmdir(dir_.File("gone").c_str()), 0);
    list_->request(root, nullptr, FXQTreeList::Refresh, true);
    drain();
    EXPECT_EQ(list_->getNumChildren(root), 10);
    EXPECT_EQ(shown().count(dir_.File("gone")), 0u);
}

// Holds the probes of the root's children until the test opens the gate, so
// that the state before they answer can be seen at all: the worker is fast
// enough to answer them within the loop pass that put the children in.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> hold(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> hold(m_);
        cv_.wait(hold, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class GatedIterator : public FXQBrowser::iterator {
public:
    GatedIterator(FXQBrowser::iterator* inner, Gate* gate) : inner_(inner), gate_(gate) {}
    void hook() override { inner_->hook(); }
    void next() override { inner_->next(); }
    bool hasMore() override {
        if (gate_) gate_->pass();
        gate_ = nullptr;
        return inner_->hasMore();
    }
    bool first() override { return inner_->first(); }
    const FXQBrowserItem* current() override { return inner_->current(); }
    const FXQBrowserItem* currentItem() override { return inner_->currentItem(); }

private:
    std::unique_ptr<FXQBrowser::iterator> inner_;
    Gate* gate_;
};

class GatedTreeList : public FXQTreeList {
public:
    using FXQTreeList::FXQTreeList;
    // Opened before the base joins its worker, which may wait at the gate.
    ~GatedTreeList() override { gate.open(); }
    Gate gate;

protected:
    // The root's own probe comes first and passes; every later probe waits.
    FXQBrowser::iterator* childIterator(FXQTreeItem* item, bool probe) override {
        FXQBrowser::iterator* it = FXQTreeList::childIterator(item, probe);
        if (!it || !probe || probes_.fetch_add(1) == 0) return it;
        return new GatedIterator(it, &gate);
    }

private:
    std::atomic<int> probes_{0};
};

TEST_F(TreeList, NoExpandBoxUntilTheProbeAnswersAndTheCursorUntilTheQueueDrains) {
    build(5, 2, 0);
    mkdir(dir_.File("empty").c_str(), 0755);
    drop(frame_);
    frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* gated = new GatedTreeList(frame_, browser_, HINT_FILL_X | HINT_FILL_Y);
    list_ = gated;
    place(frame_, 0, 0, 300, 200);
    FXId* busy = app_->getDefaultCursor(FXQTreeList::kBusyCursor);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(list_->getDefaultCursor(), busy);
    FXQTreeItem* root = list_->getRootItem();
    ASSERT_NE(root, nullptr);
    while (!root->getFirst()) app_->runOneEvent();
    // The children are in; their probes are queued, not answered.
    for (FXTreeItem* c = root->getFirst(); c; c = c->getNext()) {
        EXPECT_FALSE(c->getState() & TREEITEM_HASITEMS) << PathOf(static_cast<FXQTreeItem*>(c));
        EXPECT_TRUE(c->isBusy());
    }
    EXPECT_EQ(list_->getDefaultCursor(), busy);
    gated->gate.open();
    drain();
    for (FXTreeItem* c = root->getFirst(); c; c = c->getNext()) {
        const bool empty = PathOf(static_cast<FXQTreeItem*>(c)) == dir_.File("empty");
        EXPECT_EQ((c->getState() & TREEITEM_HASITEMS) != 0, !empty)
            << PathOf(static_cast<FXQTreeItem*>(c));
        EXPECT_FALSE(c->isBusy());
    }
    EXPECT_NE(list_->getDefaultCursor(), busy);
}

// The child of the root shown for a folder name.
FXTreeItem* ChildNamed(FXTreeItem* parent, const std::string& path) {
    for (FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
        if (PathOf(static_cast<FXQTreeItem*>(c)) == path) return c;
    return nullptr;
}

class BoxedTreeList : public TreeList {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        // A root of a fixed name, so that the picture is the same each run.
        for (const char* d : {"tree", "tree/alpha", "tree/alpha/one", "tree/alpha/two", "tree/beta",
                              "tree/gamma", "tree/gamma/x"})
            mkdir(dir_.File(d).c_str(), 0755);
        top_.reset(new posix_dir(dir_.File("tree")));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        list_ = new FXQTreeList(frame_, browser_,
                                HINT_FILL_X | HINT_FILL_Y | TREELIST_SHOWS_BOXES |
                                    TREELIST_SHOWS_LINES | TREELIST_ROOT_BOXES);
    }
};

TEST_F(BoxedTreeList, ExpandBoxesComeFromProbesAndAClickOnOneFillsThatFolder) {
    place(frame_, 0, 0, 220, 140);
    drain();
    FXQTreeItem* root = list_->getRootItem();
    ASSERT_NE(root, nullptr);
    FXTreeItem* alpha = ChildNamed(root, dir_.File("tree/alpha"));
    FXTreeItem* beta = ChildNamed(root, dir_.File("tree/beta"));
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    FXTreeItem* gamma = ChildNamed(root, dir_.File("tree/gamma"));
    ASSERT_NE(gamma, nullptr);
    EXPECT_TRUE(alpha->hasItems());
    EXPECT_FALSE(beta->hasItems());
    EXPECT_TRUE(gamma->hasItems());
    EXPECT_EQ(alpha->getFirst(), nullptr) << "a probe fills nothing";
    EXPECT_TRUE(root->isExpanded());
    pump();
    // Boxes before alpha and gamma, none before beta.
    EXPECT_TRUE(WidgetKit::MatchesReference("tree_list_probed", grab(0, 0, 220, 140)));

    // A click on alpha's box, found by the list's own hit test.
    int32_t boxX = -1;
    const int32_t rowY = alpha->getY() + alpha->getHeight(list_) / 2;
    for (int32_t x = 0; x < list_->getWidth() && boxX < 0; ++x)
        if (list_->hitItem(alpha, x, rowY) == 3) boxX = x;
    ASSERT_GE(boxX, 0);
    int32_t sx = 0, sy = 0;
    list_->screenOrigin(sx, sy);
    motion(sx + boxX, sy + rowY);
    press(sx + boxX, sy + rowY);
    release(sx + boxX, sy + rowY);
    pump();
    drain();
    EXPECT_TRUE(alpha->isExpanded());
    std::set<std::string> children;
    for (FXTreeItem* c = alpha->getFirst(); c; c = c->getNext())
        children.insert(PathOf(static_cast<FXQTreeItem*>(c)));
    EXPECT_EQ(children,
              (std::set<std::string>{dir_.File("tree/alpha/one"), dir_.File("tree/alpha/two")}));
}

// Check boxes are drawn only over a browser whose items are checked (a
// click toggling checks, or the tri-state subtree checks); a row's icon is
// the first state of the browser's icon strip, never the stacked strip.
TEST_F(TreeList, CheckBoxesFollowTheBrowsersCheckOptionsAndRowsTakeTheStripsFirstState) {
    ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
    place(frame_, 0, 0, 220, 140);
    drain();
    struct Case {
        uint32_t options;
        bool boxes;
    } cases[] = {{0, false},
                 {FXQBrowser::OptAddSelected | FXQBrowser::OptSingle, false},
                 {FXQBrowser::OptClickChecks, true},
                 {FXQBrowser::OptTriState, true}};
    for (const Case& c : cases) {
        browser_->setOptions(c.options);
        EXPECT_EQ(list_->hasCheckBoxes(), c.boxes) << "options " << c.options;
    }
    browser_->setOptions(0);
    FXQTreeItem* root = list_->getRootItem();
    ASSERT_NE(root, nullptr);
    FXTreeItem* folder = ChildNamed(root, dir_.File("folder"));
    ASSERT_NE(folder, nullptr);
    FXIcon* icon = folder->getClosedIcon();
    ASSERT_NE(icon, nullptr) << "the folder's row has an icon";
    EXPECT_EQ(icon->getWidth(), icon->getHeight()) << "one state, not the strip";
    EXPECT_TRUE(icon->isCreated());
}

TEST_F(TreeList, ItFollowsTheBrowsersCurrentItemDownLevelsNotFilledYet) {
    build(4, 3, 3);
    place(frame_, 0, 0, 300, 200);
    drain();
    ASSERT_NE(list_->getRootItem(), nullptr);
    const std::string deep = dir_.File("d2/e1/f2");
    posix_dir folder(deep);
    FXQFileBrowserItem item(&folder);
    browser_->setCurrentItem(&item, true);
    drain();
    auto* current = static_cast<FXQTreeItem*>(list_->getCurrentItem());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(PathOf(current), deep);
    // Every level above it was filled and opened.
    for (FXTreeItem* up = current->getParent(); up; up = up->getParent())
        EXPECT_TRUE(up->isExpanded()) << PathOf(static_cast<FXQTreeItem*>(up));
}

TEST_F(TreeList, AnEmptyListIsStill200PixelsWide) {
    // Nothing in it asks for width; the list still asks for 200 pixels.
    EXPECT_EQ(list_->getDefaultWidth(), 200);
}

TEST_F(TreeList, ItShowsWhatTheBrowserSelects) {
    build(3, 1, 0);
    place(frame_, 0, 0, 300, 200);
    drain();
    FXTreeItem* shown = ChildNamed(list_->getRootItem(), dir_.File("d1"));
    ASSERT_NE(shown, nullptr);
    posix_dir folder(dir_.File("d1"));
    FXQFileBrowserItem item(&folder);
    browser_->setItemInSet(FXQBrowser::SetSelected, &item, true, true);
    drain();
    EXPECT_TRUE(shown->isSelected());
    EXPECT_FALSE(ChildNamed(list_->getRootItem(), dir_.File("d0"))->isSelected());
    browser_->setItemInSet(FXQBrowser::SetSelected, &item, false, true);
    drain();
    EXPECT_FALSE(shown->isSelected());
}

TEST_F(TreeList, AListDestroyedWhileItsWorkerListsRunsNoChoreAfterwards) {
    build(10, 19, 1);
    place(frame_, 0, 0, 300, 200);
    drain();
    FXQTreeItem* root = list_->getRootItem();
    ASSERT_NE(root, nullptr);
    for (FXTreeItem* c = root->getFirst(); c; c = c->getNext()) list_->expandTree(c, true);
    drop(frame_);
    frame_ = nullptr;
    list_ = nullptr;
    EXPECT_EQ(qapp_->choreCount(), 0u);
    pump();
    EXPECT_EQ(qapp_->choreCount(), 0u);
}

// The browser's notices of a removed and an inserted item reach the rows at
// once, without a refresh: a removed folder's row goes, an inserted one
// comes back once under its own parent only, never under a grandparent.
TEST_F(TreeList, RowsFollowTheBrowsersRemovalsAndInsertions) {
    build(3, 2, 1);
    place(frame_, 0, 0, 300, 400);
    drain();
    expandAll();
    const std::string e0 = dir_.File("d1/e0"), f0 = dir_.File("d1/e0/f0");
    FXTreeItem* d1 = ChildNamed(list_->getRootItem(), dir_.File("d1"));
    ASSERT_NE(d1, nullptr);
    FXTreeItem* e0row = ChildNamed(d1, e0);
    ASSERT_NE(e0row, nullptr);
    std::unique_ptr<FXQBrowserItem> e0item(static_cast<FXQTreeItem*>(e0row)->copyBrowserItem());
    std::unique_ptr<FXQBrowserItem> f0item(
        static_cast<FXQTreeItem*>(e0row->getFirst())->copyBrowserItem());
    ASSERT_TRUE(e0item && f0item);
    const size_t all = shown().size();

    struct Step {
        const char* what;
        bool insert;
        FXQBrowserItem* item;
        bool e0shown, f0shown;
        size_t rows;
    };
    const Step steps[] = {
        {"remove e0", false, e0item.get(), false, false, all - 2},
        {"insert f0 while e0 is gone", true, f0item.get(), false, false, all - 2},
        {"insert e0", true, e0item.get(), true, false, all - 1},
        {"insert e0 again", true, e0item.get(), true, false, all - 1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.insert)
            browser_->notifyViews(FXQBrowser::NotifyInserted, st.item);
        else
            browser_->removeItem(st.item, true);
        drain();
        const std::set<std::string> rows = shown();
        EXPECT_EQ(rows.count(e0), st.e0shown ? 1u : 0u);
        EXPECT_EQ(rows.count(f0), st.f0shown ? 1u : 0u);
        EXPECT_EQ(rows.size(), st.rows);
        EXPECT_EQ(list_->getNumChildren(d1), st.e0shown ? 2 : 1);
    }
}

// Shift+Tab into a list whose browser has no current item makes the first row
// current, so that the arrow keys have a row to start from.
TEST_F(TreeList, TheKeyboardFocusMakesTheFirstRowCurrent) {
    build(2, 0, 0);
    auto* field = new FXTextField(frame_, 10, nullptr, 0, 0);
    place(frame_, 0, 0, 300, 200);
    drain();
    ASSERT_NE(list_->getRootItem(), nullptr);
    clickOn(field);
    ASSERT_TRUE(field->hasFocus());
    ASSERT_EQ(list_->getCurrentItem(), nullptr);
    key(0xFF09, 0x1);  // Shift+Tab: back to the list before the field
    pump();
    ASSERT_TRUE(list_->hasFocus());
    EXPECT_EQ(list_->getCurrentItem(), list_->getRootItem());
    key(0xFF54);  // Down
    pump();
    EXPECT_EQ(list_->getCurrentItem(), list_->getRootItem()->getFirst());
}

// While the worker is held, requests for one row and one wanted item merge
// into one task (their kinds ORed); requests without a wanted item do not.
TEST_F(TreeList, RequestsForTheSameRowAndWantedItemMerge) {
    build(3, 1, 0);
    drop(frame_);
    frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* gated = new GatedTreeList(frame_, browser_, HINT_FILL_X | HINT_FILL_Y);
    list_ = gated;
    place(frame_, 0, 0, 300, 200);
    FXQTreeItem* root = list_->getRootItem();
    ASSERT_NE(root, nullptr);
    while (!root->getFirst()) app_->runOneEvent();
    auto* row = static_cast<FXQTreeItem*>(root->getFirst());
    std::unique_ptr<FXQBrowserItem> wanted(row->copyBrowserItem());
    ASSERT_NE(wanted, nullptr);
    const size_t before = list_->pendingTasks();
    list_->request(row, wanted.get(), FXQTreeList::KindState, false);
    list_->request(row, wanted.get(), FXQTreeList::KindSort, false);
    EXPECT_EQ(list_->pendingTasks(), before + 1);
    list_->request(row, nullptr, FXQTreeList::NoFill, false);
    list_->request(row, nullptr, FXQTreeList::NoFill, false);
    EXPECT_EQ(list_->pendingTasks(), before + 3);
    gated->gate.open();
    drain();
    EXPECT_EQ(list_->pendingTasks(), 0u);
    EXPECT_FALSE(row->isBusy());
}

// Records which logon handler the list's worker would ask while it lists.
class AskingTreeList : public FXQTreeList {
public:
    using FXQTreeList::FXQTreeList;
    std::atomic<int> listed{0}, asked{0};

protected:
    FXQBrowser::iterator* childIterator(FXQTreeItem* item, bool probe) override {
        listed.fetch_add(1);
        if (GetShareAccessHandler() != nullptr) asked.fetch_add(1);
        return FXQTreeList::childIterator(item, probe);
    }
};

bool GrantAccess(rio_dir*, const char16_t*) {
    return true;
}

// With the GUI's logon handler installed for the process, the worker that
// lists children (a share that refuses access would reach it) sees none:
// a question from a worker would wait on the GUI thread that waits for it.
TEST_F(TreeList, ItsWorkerNeverAsksForALogon) {
    build(3, 1, 0);
    const ShareAccessHandler before = SetShareAccessHandler(&GrantAccess, true);
    drop(frame_);
    frame_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* asking = new AskingTreeList(frame_, browser_, HINT_FILL_X | HINT_FILL_Y);
    list_ = asking;
    place(frame_, 0, 0, 300, 200);
    drain();
    expandAll();
    EXPECT_GT(asking->listed.load(), 3);
    EXPECT_EQ(asking->asked.load(), 0);
    // The GUI thread keeps the process's handler.
    EXPECT_EQ(GetShareAccessHandler(), &GrantAccess);
    SetShareAccessHandler(before, true);
}

}  // namespace
