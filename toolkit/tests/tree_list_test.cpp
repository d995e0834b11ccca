// Tree lists as event scripts: the five selection modes by clicks and keys
// with the messages the target gets, type-ahead on the driven clock,
// expansion through the hook (a folder filled on first expansion, the busy
// hourglass, keypad plus, minus and multiply), drag start, right-button
// panning, the tip of the item under the pointer after that item or its
// folder is removed, pointer-sized user data, damaged streams, and
// pictures of lines, boxes and the three check values in both strip
// sizes, plain and skinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_tree_list.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

// The id make() gives its trees; heard() skips any recorded message that carries another one.
constexpr uint32_t kId = 77;
constexpr uint32_t kShift = 0x1, kControl = 0x4;
// With all four hints the packer takes x, y, width and height as given, so pixel positions and
// picture sizes don't shift with the font or the contents.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// A tree that fills a folder when it first expands (items named "+..."
// say they have items before they have any) and takes drags.
class LazyTree : public FXTreeList {
    // The class name declared here is the one the fatal messages print; the death tests below
    // expect "LazyTree::".
    FXDECLARE(LazyTree)
public:
    using FXTreeList::FXTreeList;
    // The name is recorded before the refusal is looked at, so hooked counts refused calls too.
    // The base hook is asked last, when the new children are already in place, and its answer is
    // the result.
    bool expansionHook(FXTreeItem* item, bool notify) override {
        hooked.push_back(Utf8(item->getText()));
        if (refuse) return false;
        // rfind with position 0 can match only at the start, so this asks whether the label begins
        // with '+'. The getFirst() test keeps a later expansion from adding the pair again. "+f"
        // gets "fx" and "fy", whose own labels have no plus and so are never filled in turn.
        if (!item->getFirst() && Utf8(item->getText()).rfind('+', 0) == 0)
            for (const char* n : {"x", "y"})
                addItemLast(item, U(Utf8(item->getText()).substr(1) + n));
        return FXTreeList::expansionHook(item, notify);
    }
    // The drag messages the tree sends itself, taken before the window's
    // own handling would pass them to the target.
    int32_t onDrag(FXObject*, FXSelector sel, void*) {
        drags.push_back(FXSELTYPE(sel));
        // Nonzero marks the message as handled, so the search for a handler ends here.
        return 1;
    }
    std::vector<std::string> hooked;
    std::vector<uint32_t> drags;
    bool refuse = false;
};

// Only the begin and the end of a drag are caught, so moves in between leave nothing in drags.
const FXMapEntry kLazyTreeMap[] = {
    FXMAPFUNC(MsgBeginDrag, 0, LazyTree, onDrag),
    FXMAPFUNC(MsgEndDrag, 0, LazyTree, onDrag),
};
// The 2 is the number of entries in the map and must grow with it. The abstract form gives the
// class no way to be made by name from a stream, so it needs no default constructor.
FXIMPLEMENT_ABSTRACT(LazyTree, FXTreeList, kLazyTreeMap, 2)

class Trees : public WidgetKit::Stage {
protected:
    // A tree at (0, 0) of the screen; items by name, a child under the
    // name before the slash ("beta/b1").
    LazyTree* make(uint32_t options, std::vector<std::string> names, int32_t w = 200,
                   int32_t h = 180) {
        // top_ holds only the latest packer, so a test that builds several trees drops the old one
        // before it calls make() again.
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* tree = new LazyTree(top_, 0, &target_, kId, options | kFixed, 0, 0, w, h);
        for (const std::string& n : names) {
            const size_t slash = n.rfind('/');
            // List a parent before its children: operator[] gives null for an unknown name, and
            // the child would then quietly become a root item. The last slash divides, so
            // "folder/leaf" goes under "folder" with the label "leaf".
            FXTreeItem* parent = slash == std::string::npos ? nullptr : items_[n.substr(0, slash)];
            // The key is the whole path while the label is only its last part: the item found by
            // at("a/a1") reads "a1".
            items_[n] = tree->addItemLast(parent, U(n.substr(slash + 1)));
        }
        place(top_, 0, 0, w, h);
        return tree;
    }
    // Unlike operator[], this throws on an unknown name instead of adding a null entry. The
    // pointers are not updated when the tree removes items, so don't look up an item after its
    // removal.
    FXTreeItem* at(const std::string& name) { return items_.at(name); }
    int32_t rowY(FXTreeList* t, const FXTreeItem* item) const {
        t->queryExtentHeight();  // positions of a fresh layout
        // Scroll offsets are zero or negative here, so adding one turns a content position into a
        // window position; half the height then hits the middle of the row. An item at y 40, 18
        // high, scrolled by -30 gives 40 - 30 + 9 = 19.
        return item->getY() + t->getScrollY() + item->getHeight(t) / 2;
    }
    // On the label.
    int32_t labelX(FXTreeList* t, const FXTreeItem* item) const {
        return item->getX() + t->getScrollX() + 10;
    }
    void click(FXTreeList* t, const std::string& name, uint32_t state = 0) {
        // The point is worked out once, before any event, so all three events land on the same
        // spot even if the press makes the tree scroll.
        const int32_t x = labelX(t, at(name)), y = rowY(t, at(name));
        post(0x01, x, y, state);
        post(0x02, x, y, state);
        post(0x04, x, y, state);
    }
    // Two presses within the click speed.
    void doubleClick(int32_t x, int32_t y) {
        // The jump keeps the first press from pairing with a press of an earlier call, which
        // matters when a test double-clicks the same row twice.
        time_ += 5000;
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t type : {0x02, 0x04}) {
                GrEvent e;
                e.type = type;
                e.x = x;
                e.y = y;
                // Each event comes 20 after the one before: presses at 20 and 60, releases at 40
                // and 80, so the two presses are 40 apart.
                time_ += 20;
                e.time = time_;
                feed_->post(e);
                pump();
            }
    }
    // The names come in tree order, not in the order of selection, so the expected lists don't
    // depend on which item was clicked first.
    std::vector<std::string> selected(FXTreeList* t) const {
        std::vector<std::string> out;
        for (FXTreeItem* p = t->getFirstItem(); p; p = FXTreeList::getItemBelow(p))
            if (p->isSelected()) out.push_back(Utf8(p->getText()));
        return out;
    }
    // "type:label" of the target's messages of the types.
    std::vector<std::string> heard(std::vector<uint32_t> types) const {
        // Messages keep the order they arrived in. Their data is read as an item only now, so pass
        // only types that carry an item, and call this while those items still exist. A null item
        // shows as "-".
        std::vector<std::string> out;
        for (const AppKit::Received& m : target_.received) {
            if (m.id != kId || std::find(types.begin(), types.end(), m.type) == types.end())
                continue;
            const auto* item = static_cast<const FXTreeItem*>(m.data);
            out.push_back(std::to_string(m.type) + ":" + (item ? Utf8(item->getText()) : "-"));
        }
        return out;
    }
    // Spells an expected entry the way heard() does: M(41, "b") is "41:b".
    static std::string M(uint32_t type, const std::string& label) {
        return std::to_string(type) + ":" + label;
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    std::map<std::string, FXTreeItem*> items_;
};

const std::vector<std::string> kFlat = {"a", "b", "c", "d", "e", "f"};

TEST_F(Trees, TheFiveSelectionModes) {
    struct Step {
        // A click on the item, or a key when key is set.
        std::string item;
        uint32_t state;
        // Zero means the step is a click and item is used; otherwise item is ignored and the key
        // goes to the focused tree.
        int32_t key;
    };
    struct Case {
        const char* name;
        uint32_t mode;
        std::vector<Step> steps;
        // In the multiple case b is clicked on and off again, then Space acts on the current item,
        // still b, and selects it once more; with d that leaves b and d.
        std::vector<std::string> selected;
        // 41 is a selection and 40 a deselection. In the extended click case b is selected, Shift
        // on e adds c, d and e, Shift on c shrinks the range from b back to c and so deselects d
        // and e, and Control adds f alone.
        std::vector<std::string> messages;
    } cases[] = {
        {"none: clicks select nothing", TREELIST_SELECT_NONE, {{"b", 0, 0}, {"d", 0, 0}}, {}, {}},
        {"extended: click, Shift-click, Shift-click back, Control-click",
         TREELIST_EXTENDEDSELECT,
         {{"b", 0, 0}, {"e", kShift, 0}, {"c", kShift, 0}, {"f", kControl, 0}},
         {"b", "c", "f"},
         {M(41, "b"), M(41, "c"), M(41, "d"), M(41, "e"), M(40, "d"), M(40, "e"), M(41, "f")}},
        {"extended: Down and Shift-Down from Home",
         TREELIST_EXTENDEDSELECT,
         {{"", 0, FXKeys::Home}, {"", kShift, FXKeys::Down}, {"", kShift, FXKeys::Down}},
         {"a", "b", "c"},
         {M(41, "a"), M(41, "b"), M(41, "c")}},
        {"single: a second click clears",
         TREELIST_SINGLESELECT,
         {{"b", 0, 0}, {"d", 0, 0}, {"d", 0, 0}},
         {},
         {M(41, "b"), M(40, "b"), M(41, "d"), M(40, "d")}},
        {"browse: the current item is the selected one",
         TREELIST_BROWSESELECT,
         {{"b", 0, 0}, {"d", 0, 0}, {"d", 0, 0}},
         {"d"},
         {M(40, "a"), M(41, "b"), M(40, "b"), M(41, "d")}},
        {"multiple: clicks and Space toggle",
         TREELIST_MULTIPLESELECT,
         {{"b", 0, 0}, {"d", 0, 0}, {"b", 0, 0}, {"", 0, FXKeys::Space}},
         {"b", "d"},
         {M(41, "b"), M(41, "d"), M(40, "b"), M(41, "b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers belong to the tree dropped at the end of the previous pass.
        items_.clear();
        LazyTree* tree = make(c.mode, kFlat);
        tree->setFocus();
        // Cleared after the focus is set, so only the steps are counted. In browse mode a is
        // already selected by then, which is why that case opens with 40 for a.
        target_.received.clear();
        for (const Step& s : c.steps) {
            if (s.key)
                key(s.key, s.state);
            else
                click(tree, s.item, s.state);
        }
        EXPECT_EQ(selected(tree), c.selected);
        EXPECT_EQ(heard({MsgSelected, MsgDeselected}), c.messages);
        drop(top_);
    }
}

TEST_F(Trees, AClickTellsTheTargetInOrder) {
    LazyTree* tree = make(TREELIST_BROWSESELECT, kFlat);
    target_.received.clear();
    click(tree, "c");
    // MsgClosed is asked for though not expected, which proves that the first click closes
    // nothing.
    EXPECT_EQ(heard({MsgClosed, MsgOpened, MsgChanged, MsgClicked, MsgCommand}),
              (std::vector<std::string>{M(MsgOpened, "c"), M(MsgChanged, "c"), M(MsgClicked, "c"),
                                        M(MsgCommand, "c")}));
    target_.received.clear();
    click(tree, "e");
    EXPECT_EQ(heard({MsgClosed, MsgOpened}),
              (std::vector<std::string>{M(MsgClosed, "c"), M(MsgOpened, "e")}));
    // An empty tree still answers Home with a click of no item.
    drop(top_);
    LazyTree* empty = make(TREELIST_BROWSESELECT, {});
    empty->setFocus();
    target_.received.clear();
    key(FXKeys::Home);
    // Listing MsgCommand here proves that none is sent when there is no item.
    EXPECT_EQ(heard({MsgClicked, MsgCommand}), (std::vector<std::string>{M(MsgClicked, "-")}));
    EXPECT_EQ(empty->getItemAt(10, 10), nullptr);
}

TEST_F(Trees, TypeAheadWithinTheTypingSpeed) {
    // Time moves only by advance(), so the gaps between keys are exact: 200 keeps the lookup text
    // going, 600 outlasts the typing speed of 500.
    AppKit::DrivenClock clock;
    app_->setTypingSpeed(500);
    LazyTree* tree = make(TREELIST_EXTENDEDSELECT,
                          {"apple", "Brick", "cherry", "bread", "broom", "banana", "cobalt"});
    tree->setFocus();
    // Starting near the end of the list forces the next search to wrap.
    tree->setCurrentItem(at("banana"));
    typeChar(u'b');
    EXPECT_EQ(tree->getCurrentItem(), at("banana")) << "the search begins at the current item";
    clock.advance(200);
    // The text is now "br". From banana the search passes cobalt, wraps to apple, skips Brick for
    // its capital and cherry, and stops at bread.
    typeChar(u'r');
    EXPECT_EQ(tree->getCurrentItem(), at("bread")) << "wrapped round, case counts";
    EXPECT_EQ(selected(tree), (std::vector<std::string>{"bread"}));
    clock.advance(200);
    typeChar(u'o');
    EXPECT_EQ(tree->getCurrentItem(), at("broom"));
    EXPECT_EQ(Utf8(tree->getLookup()), "bro");
    // After the typing speed the text starts afresh.
    clock.advance(600);
    // The lookup text is cleared by a timer, which gets its turn only when the events are pumped.
    pump();
    EXPECT_TRUE(tree->getLookup().empty());
    // A search from the top would find cherry first, so cobalt shows that the search goes on from
    // the current item.
    typeChar(u'c');
    EXPECT_EQ(tree->getCurrentItem(), at("cobalt")) << "forward from broom";
    // Control and alt keys never search.
    keyPress('o', kControl);
    keyRelease('o', kControl);
    EXPECT_EQ(Utf8(tree->getLookup()), "c");
}

TEST_F(Trees, ExpansionThroughTheHook) {
    LazyTree* tree = make(
        TREELIST_BROWSESELECT | TREELIST_SHOWS_BOXES | TREELIST_SHOWS_LINES | TREELIST_ROOT_BOXES,
        {"+f", "g"});
    FXTreeItem* folder = at("+f");
    // The folder has no children yet; this flag is what marks it as having some.
    folder->setState(folder->getState() | TREEITEM_HASITEMS);
    // A press on the box: the hook fills the folder, the tree expands it
    // and tells the target.
    target_.received.clear();
    // The box lies one indent to the left of the item, and the press goes two pixels into it. With
    // the item at x 30, no scrolling and an indent of 16, that is 30 - 16 + 2 = 16.
    const int32_t bx = folder->getX() + tree->getScrollX() - tree->getIndent() + 2;
    post(0x02, bx, rowY(tree, folder));
    post(0x04, bx, rowY(tree, folder));
    // One press makes one hook call, so the folder is not filled twice.
    EXPECT_EQ(tree->hooked, (std::vector<std::string>{"+f"}));
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_EQ(tree->getNumChildren(folder), 2);
    EXPECT_EQ(heard({MsgExpanded}), (std::vector<std::string>{M(MsgExpanded, "+f")}));
    EXPECT_EQ(tree->getItemAt(10, rowY(tree, folder->getFirst())), folder->getFirst());
    // Keypad minus and plus on the current item.
    tree->setFocus();
    tree->setCurrentItem(folder);
    key(0x7fad);
    EXPECT_FALSE(folder->isExpanded());
    key(0x7fab);
    EXPECT_TRUE(folder->isExpanded());
    // A refusing hook keeps an item collapsed.
    tree->refuse = true;
    // The folder is still expanded from the step before and must be collapsed first, or the
    // refusal would have nothing to prevent.
    tree->collapseTree(folder);
    EXPECT_FALSE(tree->expandTree(folder, true));
    EXPECT_FALSE(folder->isExpanded());
    tree->refuse = false;
    // Without notification the tree expands silently.
    target_.received.clear();
    EXPECT_TRUE(tree->expandTree(folder, false));
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_TRUE(heard({MsgExpanded}).empty());
    // Keypad multiply expands everything below: the hook fills "+fx"'s
    // sub-folder as it goes.
    tree->collapseTree(folder);
    // Added while the folder is collapsed, so the key has two levels to open. The hook gives "+s"
    // the children "sx" and "sy", the 2 counted below.
    FXTreeItem* sub = tree->addItemLast(folder, U("+s"));
    sub->setState(sub->getState() | TREEITEM_HASITEMS);
    key(0x7faa);
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_TRUE(sub->isExpanded());
    EXPECT_EQ(tree->getNumChildren(sub), 2);
    // The busy item's box shows the hourglass.
    FXTreeItem* g = at("g");
    g->setState(g->getState() | TREEITEM_HASITEMS);
    g->setBusy(true);
    tree->updateItem(g);
    tree->killSelection();
    tree->setCurrentItem(sub);
    // Lets the pending repaints run, so the picture shows the state set above.
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("tree-expanded-busy", grab(tree)));
}

TEST_F(Trees, DoubleClickTogglesAndReturnIsTheTreesWhenItExpands) {
    // This tree has no boxes and the folder is not flagged as having items, so the double click
    // has to reach the hook by way of the label.
    LazyTree* tree = make(TREELIST_BROWSESELECT, {"+f", "g"});
    FXTreeItem* folder = at("+f");
    doubleClick(labelX(tree, folder), rowY(tree, folder));
    EXPECT_TRUE(folder->isExpanded());
    doubleClick(labelX(tree, folder), rowY(tree, folder));
    EXPECT_FALSE(folder->isExpanded());
    EXPECT_TRUE(tree->getFlags() & FXTreeList::kExpandable) << "the hook says it may have items";
}

TEST_F(Trees, TrackingFollowsThePointerAndTheReleaseChooses) {
    LazyTree* tree = make(TREELIST_BROWSESELECT | TREELIST_TRACKING, {"a", "a/a1", "b"});
    // No expandTree() call comes before this; the tracking option alone opens the folder, and a1
    // has a row that the pointer can reach.
    EXPECT_TRUE(tree->isItemExpanded(at("a"))) << "every item counts as expanded";
    ASSERT_EQ(tree->getItemAt(10, rowY(tree, at("a/a1"))), at("a/a1"));
    target_.received.clear();
    // No button is down: the motion alone moves the current item.
    motion(labelX(tree, at("a/a1")), rowY(tree, at("a/a1")));
    EXPECT_EQ(tree->getCurrentItem(), at("a/a1"));
    motion(labelX(tree, at("b")), rowY(tree, at("b")));
    EXPECT_EQ(tree->getCurrentItem(), at("b"));
    press(labelX(tree, at("b")), rowY(tree, at("b")));
    release(labelX(tree, at("b")), rowY(tree, at("b")));
    // Passing over a1 sends no command; only the release does, for the item under it.
    EXPECT_EQ(heard({MsgCommand}), (std::vector<std::string>{M(MsgCommand, "b")}));
    // No tip in tracking mode.
    EXPECT_EQ(tree->handleMessage(&target_, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr), 0);
}

TEST_F(Trees, DragStartsFromASelectedDraggableItem) {
    LazyTree* tree = make(TREELIST_EXTENDEDSELECT, kFlat);
    // Only c can be dragged. The loop selects and pulls both items the same way, so the drag flag
    // is the one difference between the passes.
    at("c")->setDraggable(true);
    for (const char* name : {"c", "d"}) {
        SCOPED_TRACE(name);
        tree->drags.clear();
        tree->killSelection();
        tree->selectItem(at(name));
        const int32_t x = labelX(tree, at(name)), y = rowY(tree, at(name));
        motion(x, y);
        press(x, y);
        // Thirty pixels each way with the button held is far enough to count as a drag and not as
        // a shaky click.
        motion(x + 30, y + 30);
        const bool draggable = std::string(name) == "c";
        // Checked before the release, since the flag describes a drag in progress.
        EXPECT_EQ((tree->getFlags() & FXTreeList::kDragging) != 0, draggable);
        release(x + 30, y + 30);
        EXPECT_EQ(tree->drags, draggable ? (std::vector<uint32_t>{MsgBeginDrag, MsgEndDrag})
                                         : std::vector<uint32_t>{});
    }
}

TEST_F(Trees, TheRightButtonPans) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < 40; ++i) names.push_back("item number " + std::to_string(i));
    // Forty rows in a window of 80 by 100 leave room to scroll both ways; a tree that fits could
    // not pan at all.
    LazyTree* tree = make(TREELIST_BROWSESELECT, names, 80, 100);
    ASSERT_EQ(tree->getScrollY(), 0);
    post(0x08, 40, 80);
    motion(30, 20);
    // The scroll follows the pointer from the press at (40, 80): 20 - 80 = -60 down and 30 - 40 =
    // -10 across. Moving to y 50 gives 50 - 80 = -30.
    EXPECT_EQ(tree->getScrollY(), -60);
    EXPECT_EQ(tree->getScrollX(), -10);
    motion(40, 50);
    EXPECT_EQ(tree->getScrollY(), -30);
    post(0x10, 40, 50);
    motion(40, 10);
    // A pan still under way would give 10 - 80 = -70 here.
    EXPECT_EQ(tree->getScrollY(), -30) << "the pan ends with the release";
}

TEST_F(Trees, TheTipNeverReadsARemovedItem) {
    AppKit::DrivenClock clock;
    app_->setMenuPause(300);
    std::string said;
    AppKit::Recorder asker;
    // Plays the window that shows the tip: the tree answers the query by sending it the text as a
    // command, and the string is copied while that call lasts.
    asker.action = [&said](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
        if (type == MsgCommand && id == FXWindow::SetStringValue)
            said = Utf8(*static_cast<FXString*>(data));
        return 1;
    };
    // Gives the tip, or an empty string when the tree declines the query. A "?" would mean the
    // tree claimed to answer but sent no text.
    const auto tip = [&](FXTreeList* tree) -> std::string {
        said = "?";
        return tree->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr) ? said
                                                                                          : "";
    };
    struct Case {
        const char* name;
        std::string under;
        std::string removed;
    } cases[] = {
        {"the item itself", "folder/leaf", "folder/leaf"},
        {"its folder", "folder/leaf", "folder"},
        {"everything", "folder/leaf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items_.clear();
        LazyTree* tree = make(TREELIST_BROWSESELECT, {"folder", "folder/leaf", "other"});
        tree->expandTree(at("folder"));
        pump();
        motion(labelX(tree, at(c.under)), rowY(tree, at(c.under)));
        // Goes past the menu pause of 300, so the timer that makes the tip available is due when
        // the events are pumped.
        clock.advance(350);
        pump();
        // Without a tip before the removal, the empty tip afterwards would prove nothing.
        ASSERT_EQ(tip(tree), "leaf");
        if (c.removed.empty())
            tree->clearItems();
        else
            tree->removeItem(at(c.removed));
        // The tree must forget the item under the pointer at the removal itself, also when only an
        // ancestor was named; no motion comes in between to refresh it.
        EXPECT_EQ(tree->getCursorItem(), nullptr);
        EXPECT_EQ(tip(tree), "") << "no tip of a removed item";
        drop(top_);
    }
}

TEST_F(Trees, UserDataHoldsAPointer) {
    LazyTree* tree = make(TREELIST_BROWSESELECT, {"a"});
    // All address bits but the lowest four are set, so keeping the value in a smaller integer
    // would lose its upper part. It is only compared, never followed.
    void* const far = reinterpret_cast<void*>(~uintptr_t(0) - 15);
    FXTreeItem* item = tree->addItemLast(nullptr, U("b"), nullptr, nullptr, far);
    EXPECT_EQ(tree->getItemData(item), far);
    tree->setItemData(at("a"), far);
    EXPECT_EQ(at("a")->getData(), far);
}

// An item whose next sibling the test can point anywhere (a damaged
// stream in the making); the stream makes it by name.
class LoopItem : public FXTreeItem {
    FXDECLARE(LoopItem)
public:
    LoopItem() = default;
    explicit LoopItem(const FXString& text) : FXTreeItem(text) {}
    // Sets this one link and no other. Put it back before the tree is deleted, or a walk over the
    // siblings may never end.
    void pointNextAt(FXTreeItem* item) { next_ = item; }
};
// Registers the class with a way to create it by name, for which it needs the default constructor.
FXIMPLEMENT(LoopItem, FXTreeItem, nullptr, 0)

TEST_F(Trees, StreamsRoundTripAndDamagedOnesLeaveTheTreeEmpty) {
    LazyTree* tree = make(TREELIST_BROWSESELECT, {"a", "a/a1", "a/a2", "b"});
    tree->setCurrentItem(at("a/a2"));
    tree->setNumVisible(5);
    tree->setHelpText(U("folders"));
    const std::vector<uint8_t> good = WidgetKit::Saved(app_.get(), tree);
    auto* copy = new FXTreeList(top_);
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, good));
    // Only root items count: a and b, not the two children of a.
    ASSERT_EQ(copy->getNumItems(), 2);
    EXPECT_EQ(Utf8(copy->getFirstItem()->getFirst()->getNext()->getText()), "a2");
    // The current item must come back as the copy's own a2, the last child of its first item, not
    // as a pointer into the tree that was saved.
    EXPECT_EQ(copy->getCurrentItem(), copy->getFirstItem()->getLast());
    EXPECT_EQ(copy->getNumVisible(), 5);
    EXPECT_EQ(Utf8(copy->getHelpText()), "folders");
    delete copy;

    // A root item that names itself as its next sibling: walking it would
    // never end.
    auto* loop = new LazyTree(top_, 0, nullptr, 0, 0);
    auto* self = new LoopItem(U("loop"));
    loop->addItemLast(nullptr, self);
    self->pointNextAt(self);
    // Saved while the ring is closed, so the bytes carry it. The link is null again before the
    // delete, as it was for a lone root item.
    const std::vector<uint8_t> looped = WidgetKit::Saved(app_.get(), loop);
    self->pointNextAt(nullptr);
    delete loop;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a loop of siblings", looped},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* damaged = new FXTreeList(top_);
        // An item from before the load, so the checks below show that a failed load empties the
        // tree and doesn't leave the old contents.
        damaged->addItemLast(nullptr, U("old"));
        FXMemoryStream in(app_.get());
        // The case is const but open() takes a buffer it may write to, so the stream works on a
        // copy that lives until after close().
        std::vector<uint8_t> bytes = c.bytes;
        ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
        damaged->load(in);
        // The two kinds of damage may fail with different codes, so any status but OK will do.
        EXPECT_NE(in.status(), FXStreamOK);
        EXPECT_EQ(damaged->getNumItems(), 0);
        EXPECT_EQ(damaged->getCurrentItem(), nullptr);
        in.close();
        delete damaged;
    }
}

TEST_F(Trees, ARowCountFromAStreamIsBounded) {
    LazyTree* tree = make(TREELIST_BROWSESELECT, {"a"});
    // Both values are unusual enough for the eight bytes they make to be found in the stream.
    tree->setNumVisible(0x1234);
    tree->setIndent(0x55);
    std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), tree);
    // The row count and the indent lie next to each other before the help
    // text; find them by value.
    const uint8_t pattern[8] = {0x34, 0x12, 0, 0, 0x55, 0, 0, 0};
    auto it = std::search(bytes.begin(), bytes.end(), std::begin(pattern), std::end(pattern));
    ASSERT_NE(it, bytes.end());
    // Overwrites the two high bytes of the row count, making 0x7FFF1234, about 2.1 billion. It is
    // still positive, so a check for negative counts alone would let it through.
    it[2] = 0xFF;
    it[3] = 0x7F;
    auto* copy = new FXTreeList(top_);
    FXMemoryStream in(app_.get());
    ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
    copy->load(in);
    EXPECT_EQ(in.status(), FXStreamFormat);
    EXPECT_EQ(copy->getNumItems(), 0);
    // The oversized count must not stay in the tree after the load is refused.
    EXPECT_EQ(copy->getNumVisible(), 0);
    in.close();
    delete copy;
}

TEST_F(Trees, TheCheckStripFollowsTheFontHeight) {
    // A scalable face well above 16 pixels takes the 16-pixel strip.
    std::unique_ptr<FXFontDevice> big(
        new FXFontDevice(app_.get(), U("helvetica"), 24, 400, 1, 0, 0, 0));
    big->create();
    // The two fonts must lie on either side of 16, or the loop would not exercise both strips.
    ASSERT_GT(big->getFontHeight(), 16);
    ASSERT_LE(app_->getFont0()->getFontHeight(), 16);
    for (FXFont* font : {app_->getFont0(), static_cast<FXFont*>(big.get())}) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* tree =
            new FXTreeList(top, 0, nullptr, 0, TREELIST_CHECKBOXES | kFixed, 0, 0, 100, 60);
        tree->setFont(font);
        FXTreeItem* item = tree->addItemLast(nullptr, U("a"));
        item->setCheck(1);
        place(top, 0, 0, 100, 60);
        const bool tall = font == big.get();
        EXPECT_EQ(tree->checkCellHeight(), tall ? 16 : 13);
        EXPECT_EQ(tree->checkStripWidth(), tall ? 16 : 13);
        EXPECT_TRUE(tree->hasCheckBoxes());
        drop(top);
    }
}

TEST_F(Trees, NullArgumentsAreFatal) {
    // In this style each death check runs the test again in a fresh process, not in a bare fork of
    // this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LazyTree* tree = make(TREELIST_BROWSESELECT, {"a"});
    // The expected text is a regular expression, hence the escaped dot.
    EXPECT_DEATH(tree->removeItem(nullptr), "LazyTree::removeItem: item is NULL\\.");
    EXPECT_DEATH(tree->expandTree(nullptr), "LazyTree::expandTree: tree is NULL\\.");
    EXPECT_DEATH(tree->addItemAfter(nullptr, U("x")),
                 "LazyTree::addItemAfter: other item is NULL\\.");
    EXPECT_DEATH(tree->setFont(nullptr), "LazyTree::setFont: NULL font specified\\.");
}

// --- pictures ---

class TreePictures : public WidgetKit::Stage {
protected:
    void shoot(const std::string& suffix) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* tree = new FXTreeList(top, 0, nullptr, 0,
                                    TREELIST_EXTENDEDSELECT | TREELIST_SHOWS_LINES |
                                        TREELIST_SHOWS_BOXES | TREELIST_ROOT_BOXES | kFixed,
                                    0, 0, 140, 150);
        FXTreeItem* docs = tree->addItemLast(nullptr, U("Documents"));
        tree->addItemLast(docs, U("Letters"));
        FXTreeItem* photos = tree->addItemLast(docs, U("Photos"));
        tree->addItemLast(photos, U("2024"));
        tree->addItemLast(docs, U("Music"));
        FXTreeItem* sys = tree->addItemLast(nullptr, U("System"));
        // System stays collapsed, so this child gives it a box but has no row in the picture.
        tree->addItemLast(sys, U("hidden"));
        tree->addItemLast(nullptr, U("Trash"));
        tree->expandTree(docs);
        // "2024" shows only when both photos and the folder around it are expanded.
        tree->expandTree(photos);
        place(top, 0, 0, 140, 150);
        tree->setFocus();
        tree->setCurrentItem(photos);
        tree->selectItem(photos);
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference("tree-lines-boxes" + suffix, grab(tree)));
        drop(top);
    }
    void checks(const std::string& suffix, bool bigStrip) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* tree = new FXTreeList(top, 0, nullptr, 0,
                                    TREELIST_BROWSESELECT | TREELIST_CHECKBOXES |
                                        TREELIST_SHOWS_LINES | TREELIST_SHOWS_BOXES | kFixed,
                                    0, 0, 140, 120);
        FXTreeItem* all = tree->addItemLast(nullptr, U("Everything"));
        FXTreeItem* one = tree->addItemLast(all, U("checked"));
        FXTreeItem* two = tree->addItemLast(all, U("unchecked"));
        FXTreeItem* three = tree->addItemLast(all, U("mixed"));
        FXTreeItem* four = tree->addItemLast(all, U("disabled"));
        all->setCheck(2);
        one->setCheck(1);
        two->setCheck(0);
        three->setCheck(2);
        four->setCheck(1);
        // Disabled after its check is set, so the picture has a box that is both checked and
        // greyed.
        four->setEnabled(false);
        tree->expandTree(all);
        place(top, 0, 0, 140, 120);
        if (bigStrip) {
            const FXSkinPictureData* data = FXThemeXP::builtInPicture("tree_check16");
            ASSERT_NE(data, nullptr);
            tree->setCheckImage(
                new FXPNGImage(app_.get(), data->data, data->size, IMAGE_ALPHA | IMAGE_KEEP));
            // The tree was laid out with the 13-pixel strip; the rows have to be measured again
            // for cells of 16.
            top->layout();
        }
        ASSERT_NE(tree->getCheckImage(), nullptr);
        EXPECT_EQ(tree->checkCellHeight(), bigStrip ? 16 : 13);
        // A row must be at least as high as its check cell, or neighbouring boxes would overlap.
        EXPECT_GE(one->getHeight(tree), tree->checkCellHeight());
        tree->setCurrentItem(two);
        pump();
        // The size and the suffix keep the references apart, as in "tree-checks-16-skinned".
        EXPECT_TRUE(WidgetKit::MatchesReference(
            "tree-checks-" + std::string(bigStrip ? "16" : "13") + suffix, grab(tree)));
        drop(top);
    }
};

TEST_F(TreePictures, LinesBoxesAndChecks) {
    shoot("");
    checks("", false);
    checks("", true);
}

class SkinnedTreePictures : public TreePictures {
protected:
    // Set in the constructor, which the test framework runs before SetUp().
    SkinnedTreePictures() { skinned_ = true; }
};

TEST_F(SkinnedTreePictures, LinesBoxesAndChecks) {
    shoot("-skinned");
    checks("-skinned", false);
    checks("-skinned", true);
}

}  // namespace
