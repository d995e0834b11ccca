// The browser model over a generated tree: a test item whose relation
// follows parent links, and a test browser whose iterators count how many
// times they are made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"
#include "fox_supp/tests/browser_tree.h"
#include "processor/nls/message_format.h"

namespace {

using namespace BrowserTree;

// --- iterators with delegate subtrees ---

struct DelegateCase {
    // One row of the table. Entry number e gets its own tree with root 0 and rootKids[e] children
    // numbered from 1, and is attached with values[e]; the two lists must have the same length.
    const char* name;
    int32_t attachTo;                 // item of the main tree the entries hang under
    std::vector<int32_t> rootKids;    // children of each delegate root (count)
    std::vector<int32_t> values;      // entry values
    std::vector<std::string> expect;  // "m<id>" main, "d<entry>:<id>" delegate
};

// The entry value decides what a delegate shows. With 0 its root appears; with 1 the root's
// children appear in its place, which is nothing when there are none; with 3 the children appear,
// but a root without children stands for itself.
TEST(BrowserIterator, OwnChildrenThenDelegateEntriesInKeyOrder) {
    const DelegateCase cases[] = {
        {"empty subtree shown as children, then a root", 5, {0, 0}, {1, 0}, {"d1:0"}},
        {"root without children shown itself", 5, {0}, {3}, {"d0:0"}},
        {"root with children and bit 1: only the children", 5, {2}, {3}, {"d0:1", "d0:2"}},
        {"own children first", 3, {2, 1}, {0, 1}, {"m6", "m7", "d0:0", "d1:1"}},
        {"children spliced between roots",
         1,
         {0, 2, 0},
         {0, 1, 0},
         {"m3", "m4", "m5", "d0:0", "d1:1", "d1:2", "d2:0"}},
        {"all empty", 5, {0, 0}, {1, 1}, {}},
    };
    for (const DelegateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tree main;
        SmallTree(main);
        auto browser = Hold(new TreeBrowser(nullptr, &main));
        std::vector<std::unique_ptr<Tree>> trees;
        std::vector<Owned<TreeBrowser>> delegates;
        // Items of different delegates can have equal ids, so an item is traced back to its entry
        // by the address of its tree. The trees are held by pointer so that these addresses stay
        // put while the vector grows.
        std::map<const Tree*, size_t> entryOf;
        for (size_t e = 0; e < c.values.size(); ++e) {
            trees.push_back(std::make_unique<Tree>());
            Tree& d = *trees.back();
            d.add(-1, true);
            for (int32_t k = 0; k < c.rootKids[e]; ++k) d.add(0, false);
            entryOf[&d] = e;
            delegates.push_back(Hold(new TreeBrowser(nullptr, &d)));
            TreeItem attach = browser->item(c.attachTo);
            TreeItem root(&d, 0);
            // The result is the entry's key, counted from 1, while the labels in the table count
            // from 0. Entry d0 therefore has key 1.
            EXPECT_EQ(browser->addDelegate(&attach, &root, delegates.back().get(), c.values[e]),
                      static_cast<int32_t>(e) + 1);
            EXPECT_TRUE(delegates.back()->isAttached(browser.get()));
        }
        TreeItem parent = browser->item(c.attachTo);
        std::vector<std::string> got;
        FXQBrowser::iterator* it = browser->createChildIterator(&parent, 1);
        // The iterator pointer is tested as well, so the case with nothing to show passes whether
        // the browser returns null or an iterator that is already at its end.
        for (; it && it->hasMore(); it->next()) {
            const auto* item = static_cast<const TreeItem*>(it->current());
            if (item->tree() == &main)
                got.push_back("m" + std::to_string(item->id()));
            else
                got.push_back("d" + std::to_string(entryOf[item->tree()]) + ":" +
                              std::to_string(item->id()));
        }
        delete it;
        EXPECT_EQ(got, c.expect);
    }
}

TEST(BrowserIterator, ParentItemAndWalk) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    // Pairs of an item and its parent in the small tree: 1 and 2 lie under the root 0, 1 holds 3,
    // 4 and 5, and 3 holds 6 and 7. Item 5 is a folder without children, which other tests use as
    // an empty place to attach delegates.
    const std::pair<int32_t, int32_t> parents[] = {{6, 3}, {4, 1}, {3, 1}, {2, 0}, {1, 0}};
    for (auto [item, parent] : parents) {
        TreeItem i = b->item(item);
        FXQBrowserItem* p = b->getParentItem(nullptr, &i);
        EXPECT_EQ(IdOf(p), parent) << item;
        delete p;
    }

    struct Walker : TreeBrowser {
        using TreeBrowser::TreeBrowser;
        std::vector<int32_t> visited;
        int32_t stopAt = -1;
        // Records the item before deciding whether to go on, so the item that stops the walk is
        // itself in the list. With stopAt at 6 the list ends 1, 3, 6.
        bool visit(const FXQBrowserItem* item, void*) {
            visited.push_back(IdOf(item));
            return IdOf(item) != stopAt;
        }
    };
    auto w = Hold(new Walker(nullptr, &t));
    // The cast turns a member of the derived class into the base's callback type. That is valid
    // only as long as the walk calls it on an object that really is a Walker.
    const auto cb = static_cast<FXQBrowser::WalkCallback>(&Walker::visit);
    // The walk goes depth first with each parent before its children, and the starting root is not
    // visited. The last argument asks for descent; when it is false only the root's direct
    // children 1 and 2 are seen.
    EXPECT_TRUE(w->walk(nullptr, cb, nullptr, true));
    EXPECT_EQ(w->visited, (std::vector<int32_t>{1, 3, 6, 7, 4, 5, 2}));
    w->visited.clear();
    w->stopAt = 6;
    EXPECT_FALSE(w->walk(nullptr, cb, nullptr, true));
    EXPECT_EQ(w->visited, (std::vector<int32_t>{1, 3, 6}));
    w->visited.clear();
    EXPECT_TRUE(w->walk(nullptr, cb, nullptr, false));
    EXPECT_EQ(w->visited, (std::vector<int32_t>{1, 2}));
}

// The set iterator walks what the set held when it was made, even when the
// set changes under it.
TEST(BrowserIterator, SetIteratorOverAChangingSet) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptExtended);
    for (int32_t id : {2, 4, 6, 7}) {
        TreeItem i = b->item(id);
        // State 1 lets an extended selection grow. With state 0 each call would replace the
        // selection and only item 7 would be left.
        b->selectItem(&i, 0, 1, false);
    }
    ASSERT_EQ(SetIds(*b, 0), (std::vector<int32_t>{2, 4, 6, 7}));
    std::vector<int32_t> got;
    FXQBrowser::iterator* it = b->createSetIterator(0);
    for (; it->hasMore(); it->next()) {
        got.push_back(IdOf(it->current()));
        // The item to remove is built afresh from the id, so the removal is not handed the object
        // that belongs to the iterator while the set is being changed.
        TreeItem gone = b->item(IdOf(it->current()));
        b->removeItem(&gone, true);
    }
    delete it;
    EXPECT_EQ(got, (std::vector<int32_t>{2, 4, 6, 7}));
    EXPECT_TRUE(b->isSetEmpty(0));
}

// The texts of a delegate's items come from the delegate; a type text built
// from an item's name keeps mark-up in the name plain.
TEST(BrowserTexts, DelegateItemsAnswerTheirOwnersTexts) {
    // Gives names to chosen ids and leaves the others to the base class. The type text is derived
    // from the name, so it goes through plainInMarkup before it can be read as mark-up.
    struct Named : TreeBrowser {
        using TreeBrowser::TreeBrowser;
        std::map<int32_t, std::string> names;
        FXString getItemText(const FXQBrowserItem* item) override {
            auto* t = dynamic_cast<const TreeItem*>(item);
            if (!t || !names.count(t->id())) return FXQBrowser::getItemText(item);
            return FXString(names[t->id()].c_str());
        }
        FXString getTypeText(const FXQBrowserItem* item) override {
            return plainInMarkup(getItemText(item));
        }
    };
    Tree main, other;
    SmallTree(main);
    other.add(-1, true);
    other.add(0, false);
    auto b = Hold(new TreeBrowser(nullptr, &main));
    auto d = Hold(new Named(nullptr, &other));
    d->names[1] = "a<a href=format>b</a>.txt";
    TreeItem attach = b->item(5), root(&other, 0);
    b->addDelegate(&attach, &root, d.get(), 1);
    // Item 5 has no children of its own and the delegate is attached with value 1, so the first
    // thing the iterator yields is the delegate's item 1, the one that was named.
    FXQBrowser::iterator* it = b->createChildIterator(&attach, 1);
    ASSERT_TRUE(it && it->hasMore());
    const FXQBrowserItem* child = it->current();
    EXPECT_EQ(std::string(FXCharBuffer(b->getItemText(child)).c_str()),
              "a<a href=format>b</a>.txt");
    EXPECT_EQ(std::string(FXCharBuffer(b->getFieldText(child)).c_str()),
              "a<a href=format>b</a>.txt");
    const FXString type = b->getTypeText(child);
    const icu::UnicodeString& u = type.str();
    ASSERT_GE(u.length(), 2);
    // The item and field texts come back unchanged, tags included, while the type text is enclosed
    // in pattern quotes. The quotes keep the <a> in the name from being taken for a link.
    EXPECT_EQ(u.charAt(0), Processor::kPatternQuote);
    EXPECT_EQ(u.charAt(u.length() - 1), Processor::kPatternQuote);
    delete it;
    TreeItem own = b->item(4);
    // An item of the main tree gets the main browser's own answer, which is empty here; the
    // delegate's names must not leak into it.
    EXPECT_TRUE(b->getItemText(&own).empty());
}

// --- prune ---

TEST(BrowserPrune, DescendsOnlyThroughTheMembersAncestors) {
    // The small size is run for correctness and the large one for cost: the bound on iterators
    // below would fail if pruning walked all 200000 items.
    for (const int32_t size : {40, 200000}) {
        SCOPED_TRACE(size);
        Tree t;
        std::mt19937 rng(109);
        t.add(-1, true);
        for (int32_t i = 1; i < size; ++i) {
            // Each new item picks a parent with a smaller number, so the parent exists already and
            // there can be no cycle. The fixed seed gives the same tree on each run.
            const int32_t up = static_cast<int32_t>(rng() % i);
            t.container[up] = true;
            t.add(up, false);
        }
        auto b = Hold(new TreeBrowser(nullptr, &t));
        b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptExtended);
        std::vector<int32_t> members;
        int64_t depths = 0;
        for (int32_t k = 0; k < 20; ++k) {
            const int32_t id = 1 + static_cast<int32_t>(rng() % (size - 1));
            members.push_back(id);
            // A member at depth n has n + 1 items on its path when it and the root are both
            // counted. The sum over all members is the most iterators pruning may make; shared
            // ancestors and repeated members only make the bound looser.
            depths += t.depth(id) + 1;
            TreeItem i = b->item(id);
            b->selectItem(&i, 0, 1, false);
        }
        // Some members and some ancestors of members leave the tree.
        for (int32_t k = 0; k < 6; ++k) {
            int32_t at = members[k * 3];
            // Starting from every third member, the item to remove is the member itself, its
            // parent or its grandparent, as k % 3 is 0, 1 or 2. The climb stops below the root, so
            // the root never leaves the tree.
            for (int32_t up = k % 3; up > 0 && t.parent[at] > 0; --up) at = t.parent[at];
            t.gone.insert(at);
        }
        std::set<int32_t> expect;
        for (int32_t id : members) {
            bool alive = true;
            // A member survives only if neither it nor an ancestor below the root is gone. This
            // follows the plain parent links and so does not depend on the browser's own search.
            for (int32_t at = id; at > 0; at = t.parent[at]) alive = alive && !t.gone.count(at);
            if (alive) expect.insert(id);
        }
        const int32_t current = members.back();
        TreeItem cur = b->item(current);
        b->setCurrentItem(&cur, false);
        // The counter is cleared after the setup, so that only iterators made by the prune itself
        // count against the bound.
        t.iteratorsMade = 0;
        b->applyUpdate(FXQBrowser::UpdPrune);
        EXPECT_LE(t.iteratorsMade, depths);
        const std::vector<int32_t> left = SetIds(*b, 0);
        EXPECT_EQ(std::set<int32_t>(left.begin(), left.end()), expect);
        // The current item follows the same rule as the set: it is dropped when it or one of its
        // ancestors is gone.
        EXPECT_EQ(b->getCurrentItem() != nullptr, expect.count(current) == 1);
    }
}

// --- selection ---

struct SelectStep {
    int32_t id;
    uint32_t trigger, state;
};
struct SelectCase {
    const char* name;
    uint32_t options;
    std::vector<SelectStep> steps;
    std::vector<int32_t> selected;
};

TEST(BrowserRoot, ANewRootCarriesTheOldRootsPlaceAndDropsWhatItDoesNotHold) {
    struct Case {
        const char* name;
        int32_t current, location;  // -1: none
        int32_t newRoot;
        int32_t currentAfter, locationAfter;  // -1: none
        size_t targetMessages;
    };
    const Case cases[] = {
        // What stood at the old root follows to the new one.
        {"both at the old root", 0, 0, 1, 1, 1, 2},
        // The new root holds them: they stay, nobody is told.
        {"both inside the new root", 4, 3, 1, 4, 3, 0},
        // Outside the new root: cleared, with a message each.
        {"both outside the new root", 2, 2, 1, -1, -1, 2},
        {"nothing to carry", -1, -1, 3, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        SmallTree(t);
        auto b = Hold(new TreeBrowser(nullptr, &t));
        Recorder target;
        target.browser = b.get();
        b->setTarget(&target, 5);
        if (c.current >= 0) {
            TreeItem i = b->item(c.current);
            // Current item and location are set without notification, so the messages counted
            // below come from setRoot alone.
            b->setCurrentItem(&i, false);
        }
        if (c.location >= 0) {
            TreeItem i = b->item(c.location);
            b->setLocation(&i, false);
        }
        TreeItem root = b->item(c.newRoot);
        b->setRoot(&root);
        EXPECT_EQ(IdOf(b->getRoot()), c.newRoot);
        if (c.currentAfter < 0)
            EXPECT_EQ(b->getCurrentItem(), nullptr);
        else
            EXPECT_EQ(IdOf(b->getCurrentItem()), c.currentAfter);
        if (c.locationAfter < 0)
            EXPECT_EQ(b->getLocation(), nullptr);
        else
            EXPECT_EQ(IdOf(b->getLocation()), c.locationAfter);
        // At most one message is sent for each of the two places. In the first case both move from
        // 0 to 1 and give two; in the second both stay where they are and give none.
        EXPECT_EQ(target.count(38, 5), c.targetMessages);
        // The views are told of the new root (0x11) once the chore runs;
        // without an application the request stays pending.
        EXPECT_EQ(b->pendingUpdate() & 0x11u, 0x11u);
    }
}

TEST(BrowserSelection, NewOptionsDropTheSelectionAndApplyToTheCurrentItem) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptExtended);
    TreeItem two = b->item(2), four = b->item(4);
    b->selectItem(&two, 0, 0, true);
    // State 0 in the call before replaced the selection and state 1 here adds to it, which leaves
    // 2 and 4 selected with 4 as the current item.
    b->selectItem(&four, 0, 1, true);
    ASSERT_EQ(SetIds(*b, 0), (std::vector<int32_t>{2, 4}));
    Recorder target;
    target.browser = b.get();
    b->setTarget(&target, 5);
    // The same options change nothing.
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptExtended);
    EXPECT_EQ(SetIds(*b, 0), (std::vector<int32_t>{2, 4}));
    EXPECT_TRUE(target.seen.empty());
    // New options empty the selection unheard, then select the current
    // item under the new rules (told: it enters the set).
    b->setOptions(FXQBrowser::OptAddSelected);
    EXPECT_EQ(SetIds(*b, 0), (std::vector<int32_t>{4}));
    // Exactly one message, for item 4 being added. If the old selection were dropped aloud, the
    // removals of 2 and 4 would be counted here as well.
    ASSERT_EQ(target.count(38, 5), 1u);
    EXPECT_EQ(target.seen[0].change.kind, uint32_t(FXQBrowser::ChangeAdded));
    // Single selection without adding leaves the set empty.
    b->setOptions(FXQBrowser::OptSingle);
    EXPECT_TRUE(b->isSetEmpty(0));
    EXPECT_EQ(IdOf(b->getCurrentItem()), 4);
}

TEST(BrowserDelegates, ABrowserGoneLeavesTheListenersOfItsDelegates) {
    Tree t, u;
    SmallTree(t);
    SmallTree(u);
    auto inner = Hold(new TreeBrowser(nullptr, &u));
    Recorder heard;
    {
        auto outer = Hold(new TreeBrowser(nullptr, &t));
        TreeItem attach = outer->item(2), root = inner->item(0);
        const int32_t key = outer->addDelegate(&attach, &root, inner.get(), 0);
        EXPECT_EQ(key, 1);
        // The delegate's root clone carries the entry's key.
        EXPECT_EQ(outer->delegates().at(key).root->getOwner(), key);
        // A browser offered as its own delegate still gets an entry and key 2, but the entry holds
        // no browser. Forwarding to itself would otherwise never end.
        EXPECT_EQ(outer->addDelegate(nullptr, &root, outer.get(), 0), 2);
        EXPECT_FALSE(outer->delegates().at(2).browser);
        // What the delegate tells its listeners reaches the outer browser's.
        outer->handleMessage(&heard, FXSEL(MsgCreated, 0), nullptr);
        TreeItem six = inner->item(6);
        inner->removeItem(&six, true);
        EXPECT_EQ(heard.count(44, 60), 1u);
        outer->handleMessage(&heard, FXSEL(MsgDestroyed, 0), nullptr);
    }
    // The outer browser unregistered: the delegate tells nobody now (a
    // message to the browser that went would not come back).
    Recorder late;
    // The second recorder listens to the delegate directly. It proves that the removal of item 7
    // was announced, so the unchanged count of the first recorder means the forwarding has ended
    // and not that nothing was sent.
    inner->handleMessage(&late, FXSEL(MsgCreated, 0), nullptr);
    TreeItem seven = inner->item(7);
    inner->removeItem(&seven, true);
    EXPECT_EQ(late.count(44, 60), 1u);
    inner->handleMessage(&late, FXSEL(MsgDestroyed, 0), nullptr);
    EXPECT_EQ(heard.count(44, 60), 1u);
}

TEST(BrowserSelection, OptionWordsTriggersAndStates) {
    // Each step gives an item, a trigger and a state. In the toggle case 2 goes in, 4 joins it by
    // trigger 32, 6 is ignored because of trigger 1, and the second call for 2 takes it out again,
    // leaving 4.
    const SelectCase cases[] = {
        {"add: the selection replaces", 2, {{2, 0, 0}, {4, 0, 1}}, {4}},
        {"single", 1, {{2, 0, 0}, {4, 0, 0}}, {}},
        {"single and add", 3, {{2, 0, 0}, {4, 0, 0}}, {4}},
        {"toggle: triggers 0 and 32 only", 4, {{2, 0, 0}, {4, 32, 0}, {6, 1, 0}, {2, 0, 0}}, {4}},
        {"extended without state replaces", 0xA, {{2, 0, 0}, {4, 0, 0}}, {4}},
        {"extended with state bit 0 grows", 0xA, {{2, 0, 0}, {4, 0, 1}, {6, 0, 4}}, {2, 4, 6}},
        {"extended without add keeps others", 0x8, {{2, 0, 0}}, {}},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        SmallTree(t);
        auto b = Hold(new TreeBrowser(nullptr, &t));
        b->setOptions(c.options);
        for (const SelectStep& s : c.steps) {
            TreeItem i = b->item(s.id);
            // The call succeeds and moves the current item even where the set stays as it was, for
            // example in single mode without adding. The result says that the item was accepted,
            // not that the selection changed.
            EXPECT_TRUE(b->selectItem(&i, s.trigger, s.state, true));
            EXPECT_EQ(IdOf(b->getCurrentItem()), s.id);
        }
        EXPECT_EQ(SetIds(*b, 0), c.selected);
    }
}

TEST(BrowserSelection, TargetAndListenersHearEachChangeAfterTheRecord) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    Recorder target, listener;
    target.browser = b.get();
    target.itemData = true;
    b->setTarget(&target, 7);
    b->handleMessage(&listener, FXSEL(MsgCreated, 0), nullptr);
    TreeItem two = b->item(2), four = b->item(4);
    b->selectItem(&two, 0, 0, true);
    b->selectItem(&four, 0, 0, true);
    // current 2, set 0 +2, current 4, set 0 -2, set 0 +4.
    const uint32_t kinds[] = {3, 1, 3, 2, 1};
    const int32_t items[] = {2, 2, 4, 2, 4};
    ASSERT_EQ(target.seen.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(target.seen[k].type, 38u);
        EXPECT_EQ(target.seen[k].id, 7u);
        EXPECT_EQ(target.seen[k].change.kind, kinds[k]) << k;
        EXPECT_EQ(target.seen[k].item, items[k]) << k;
    }
    // The listener hears the set changes as separate messages: two additions under 41 and one
    // removal under 40, against five messages of one type at the target.
    EXPECT_EQ(listener.count(41, 60), 2u);
    EXPECT_EQ(listener.count(40, 60), 1u);
    b->handleMessage(&listener, FXSEL(MsgDestroyed, 0), nullptr);
}

TEST(BrowserSelection, DisabledItemsAndRemovedItems) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    TreeItem four = b->item(4), six = b->item(6);
    b->selectItem(&four, 0, 0, true);
    // Disabling a selected item also takes it out of the selection. While it is disabled,
    // selecting and checking both return false and leave the sets alone.
    b->markItem(&four, false, true);
    EXPECT_TRUE(b->isSetEmpty(0));
    EXPECT_FALSE(b->isEnabled(&four));
    EXPECT_FALSE(b->selectItem(&four, 0, 0, true));
    EXPECT_FALSE(b->setItemCheck(&four, 0, true, 1));
    EXPECT_FALSE(b->isInSet(1, &four));
    b->markItem(&four, true, true);
    EXPECT_TRUE(b->selectItem(&four, 0, 0, true));

    b->setLocation(&six, true);
    b->setItemCheck(&six, 0, false, 1);
    b->selectItem(&six, 0, 0, true);
    // Item 6 is by now the current item, the location, selected and checked. One removal must
    // clear all of these, since a reference left behind would name an item that is no longer
    // there.
    b->removeItem(&six, true);
    EXPECT_EQ(b->getCurrentItem(), nullptr);
    EXPECT_EQ(b->getLocation(), nullptr);
    for (uint32_t s = 0; s < 6; ++s) EXPECT_FALSE(b->isInSet(s, &six)) << s;

    // assignSet makes the set equal to the list.
    TreeItem two = b->item(2), seven = b->item(7);
    b->assignSet(4, {&two, &four}, false);
    // The set goes from 2 and 4 to 4 and 7: item 2 drops out, 4 stays and 7 joins. An empty list
    // empties the set.
    b->assignSet(4, {&four, &seven}, false);
    EXPECT_EQ(SetIds(*b, 4), (std::vector<int32_t>{4, 7}));
    b->assignSet(4, {}, false);
    EXPECT_TRUE(b->isSetEmpty(4));
}

TEST(BrowserSelection, ActiveItem) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    TreeItem two = b->item(2), four = b->item(4);
    b->selectItem(&two, 0, 0, false);
    EXPECT_EQ(IdOf(b->getActiveItem()), 2);
    b->clearSet(0, false);
    EXPECT_EQ(IdOf(b->getActiveItem()), 2);  // without single selection: the current item
    b->setOptions(FXQBrowser::OptSingle | FXQBrowser::OptAddSelected);
    // New options apply to the current item again, and with adding on that puts item 2 back in the
    // set. It has to be cleared a second time before the empty case can be tested.
    b->clearSet(0, false);
    EXPECT_EQ(b->getActiveItem(), nullptr);
    // In single selection the set alone decides: the active item becomes 4 although the current
    // item was not moved there.
    b->setItemInSet(0, &four, true, false);
    EXPECT_EQ(IdOf(b->getActiveItem()), 4);
    FXQBrowserItem* first = b->firstItemOfSet(0);
    EXPECT_EQ(IdOf(first), 4);
    delete first;
}

TEST(BrowserSelection, CommandsActivationAndCurrentRefresh) {
    FXQorvaneApp app(FXString(u"App"), FXString(u"Vendor"));
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(&app, &t));
    Recorder listener, target;
    target.browser = b.get();
    b->setTarget(&target, 3);
    b->handleMessage(&listener, FXSEL(MsgCreated, 0), nullptr);
    TreeItem two = b->item(2), four = b->item(4);
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(MsgCommand, 10062), &two), 1);
    b->markItem(&four, false, false);
    // The command for a disabled item counts as handled, with result 1, but the selection still
    // holds only item 2.
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(MsgCommand, 10062), &four), 1);
    EXPECT_EQ(SetIds(*b, 0), std::vector<int32_t>{2});
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(40, 10063), &two), 1);
    EXPECT_TRUE(b->isSetEmpty(0));
    EXPECT_EQ(listener.count(41, 60), 1u);
    EXPECT_EQ(listener.count(40, 60), 1u);
    // Changes that arrive as these commands reach the listeners but not the target.
    EXPECT_TRUE(target.seen.empty());

    // Activation mode 1 toggles the check mark and leaves the selection.
    b->setActivationMode(1);
    // The first activation checks the item and the second unchecks it. The selection was emptied
    // above and must stay empty through both.
    b->activateItem(&two, 0, 0, true);
    EXPECT_TRUE(b->isInSet(1, &two));
    b->activateItem(&two, 0, 0, true);
    EXPECT_FALSE(b->isInSet(1, &two));
    EXPECT_TRUE(b->isSetEmpty(0));

    // Refreshing the same current item asks the views for its element.
    b->setCurrentItem(&two, false);
    while (app.choreCount()) app.runChore();
    // The chores were run first, so the update queued by setCurrentItem has been delivered and is
    // cleared here; the one expected below belongs to the refresh.
    listener.seen.clear();
    target.seen.clear();
    b->refreshCurrentItem(&two, true);
    // The target is told at once, while the listener hears only after the chores have run.
    EXPECT_EQ(target.seen.size(), 1u);
    EXPECT_EQ(b->getChangeRecord().kind, 3u);
    while (app.choreCount()) app.runChore();
    ASSERT_EQ(listener.count(38, 60), 1u);
    EXPECT_EQ(listener.seen.back().data, 0x400);
    b->handleMessage(&listener, FXSEL(MsgDestroyed, 0), nullptr);
}

// A browser whose columns depend on its view mode counts the rebuilds.
class ColumnBrowser : public TreeBrowser {
public:
    using TreeBrowser::TreeBrowser;
    void rebuildColumns() override { ++rebuilds; }
    int32_t rebuilds = 0;
};

// A new view mode rebuilds the columns and opens the current item again,
// so that the views hear of it; the mode in force changes nothing.
TEST(BrowserViewMode, ANewModeReopensTheCurrentItemTheSameModeDoesNothing) {
    FXQorvaneApp app(FXString(u"App"), FXString(u"Vendor"));
    Tree t;
    SmallTree(t);
    auto b = Hold(new ColumnBrowser(&app, &t));
    Recorder listener, target;
    target.browser = b.get();
    target.itemData = true;
    b->setTarget(&target, 5);
    b->handleMessage(&listener, FXSEL(MsgCreated, 0), nullptr);
    TreeItem four = b->item(4);
    b->setCurrentItem(&four, false);
    EXPECT_EQ(b->getViewMode(), 0);

    // The three counts are running totals, not amounts per step. The repeated mode 2 therefore
    // shows 1, 1, 1 again, and going from 3 back to 0 counts as a change like the others.
    struct Step {
        int32_t mode;
        size_t rebuilds, told, updates;
    };
    const Step steps[] = {{2, 1, 1, 1}, {2, 1, 1, 1}, {3, 2, 2, 2}, {0, 3, 3, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        b->setViewMode(s.mode);
        while (app.choreCount()) app.runChore();
        EXPECT_EQ(b->getViewMode(), s.mode);
        EXPECT_EQ(size_t(b->rebuilds), s.rebuilds);
        ASSERT_EQ(target.seen.size(), s.told);
        EXPECT_EQ(target.seen.back().change.kind, 3u);
        EXPECT_EQ(target.seen.back().item, 4);
        ASSERT_EQ(listener.count(38, 60), s.updates);
        EXPECT_EQ(listener.seen.back().data & 0x20, 0x20);
        // The same item stays current.
        ASSERT_NE(b->getCurrentItem(), nullptr);
        EXPECT_TRUE(b->getCurrentItem()->isSameItem(&four));
    }

    // Without a current item only the columns change.
    b->setCurrentItem(nullptr, false);
    while (app.choreCount()) app.runChore();
    listener.seen.clear();
    target.seen.clear();
    b->setViewMode(1);
    while (app.choreCount()) app.runChore();
    // The fourth rebuild still happens, but with no item to open again neither the target nor the
    // listener hears of it.
    EXPECT_EQ(b->rebuilds, 4);
    EXPECT_EQ(b->getCurrentItem(), nullptr);
    EXPECT_TRUE(target.seen.empty());
    EXPECT_EQ(listener.count(38, 60), 0u);
    b->handleMessage(&listener, FXSEL(MsgDestroyed, 0), nullptr);
}

// Clearing the current item through its message clears it only when it is
// the item named.
TEST(BrowserSelection, ClearCurrentOnlyWhenItIsTheItemNamed) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    TreeItem two = b->item(2), four = b->item(4);
    // The message selects item 2 and makes it current, yet returns 0. The result of these calls
    // does not show whether something changed, so the test looks at the state instead.
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(41, 0), &two), 0);
    EXPECT_EQ(IdOf(b->getCurrentItem()), 2);
    EXPECT_EQ(SetIds(*b, 0), std::vector<int32_t>{2});
    // Naming item 4 while 2 is current must do nothing. A late message about an earlier item would
    // otherwise clear the newer one.
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(40, 0), &four), 0);
    ASSERT_NE(b->getCurrentItem(), nullptr);
    EXPECT_EQ(b->handleMessage(nullptr, FXSEL(40, 0), &two), 0);
    EXPECT_EQ(b->getCurrentItem(), nullptr);
}

// --- tri-state checks ---

// The effective state of a leaf: the nearest of itself and its containers
// that is checked or excluded decides.
bool EffectivelyChecked(const Tree& t, FXQBrowser& b, int32_t id) {
    // Climbs from the item to the root, whose parent is -1. With 1 checked and 3 excluded, item 6
    // meets 3 first and is unchecked, while item 4 reaches 1 and is checked. Meeting no mark at
    // all means unchecked.
    for (int32_t at = id; at >= 0; at = t.parent[at]) {
        TreeItem i(&t, at);
        const std::vector<int32_t> c = SetIds(b, 1), e = SetIds(b, 2);
        if (std::count(c.begin(), c.end(), at)) return true;
        if (std::count(e.begin(), e.end(), at)) return false;
    }
    return false;
}

void Leaves(const Tree& t, int32_t id, std::vector<int32_t>& out) {
    if (t.children[id].empty()) {
        // An item without children is a leaf only if it is not a container, so an empty folder
        // adds nothing. Results are appended to the list, which lets the caller gather several
        // subtrees in one.
        if (!t.container[id]) out.push_back(id);
        return;
    }
    for (int32_t c : t.children[id]) Leaves(t, c, out);
}

TEST(BrowserChecks, FolderChecksDropInnerMarksAndExclusionsShowAsTwo) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptTriState);
    TreeItem one = b->item(1), three = b->item(3), six = b->item(6), four = b->item(4);
    b->setItemCheck(&six, 0, true, 1);
    b->setItemCheck(&four, 0, true, 0);
    // Checking folder 1 covers everything below it, so the check on 6 and any mark left by
    // unchecking 4 are redundant and dropped. Set 1 holds the checked items and set 2 the excluded
    // ones.
    b->setItemCheck(&one, 0, true, 1);
    EXPECT_EQ(SetIds(*b, 1), std::vector<int32_t>{1});
    EXPECT_TRUE(b->isSetEmpty(2));
    b->setItemCheck(&six, 0, true, 0);
    EXPECT_EQ(SetIds(*b, 2), std::vector<int32_t>{6});
    // State 2 means partly checked. Excluding 6 makes its folder 3 partial and, through it, 1 as
    // well, while 4 is still fully checked through folder 1.
    EXPECT_EQ(b->getCheckState(&one), 2);
    EXPECT_EQ(b->getCheckState(&three), 2);
    EXPECT_EQ(b->getCheckState(&six), 0);
    EXPECT_EQ(b->getCheckState(&four), 1);
    // What the check iterator yields: 4, 5 (an empty folder, whole), 7;
    // never 1, 3 or 6.
    std::vector<int32_t> got = Ids(b->createSetIterator(1));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int32_t>{4, 5, 7}));
    // An item the browser refuses is never yielded.
    t.uncheckable.insert(7);
    got = Ids(b->createSetIterator(1));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int32_t>{4, 5}));
}

TEST(BrowserChecks, WholeFoldersOnceRefusedMembersNeverAndTheIteratorKeepsItsBrowser) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptTriState);
    TreeItem three = b->item(3), two = b->item(2), four = b->item(4);
    b->setItemCheck(&three, 0, true, 1);
    b->setItemCheck(&two, 0, true, 1);
    b->setItemCheck(&four, 0, true, 1);
    // A checked folder without exclusions is one element, not its files.
    EXPECT_EQ(Ids(b->createSetIterator(1)), (std::vector<int32_t>{3, 2, 4}));
    // A checked member the browser refuses is left out.
    t.uncheckable.insert(2);
    FXQBrowser::iterator* it = b->createSetIterator(1);
    // The iterator holds its browser: it outlives the last other reference.
    b.reset();
    EXPECT_EQ(Ids(it), (std::vector<int32_t>{3, 4}));

    // Without tri-state mode the set iterator walks the members as they
    // stand, positioned on the first.
    auto plain = Hold(new TreeBrowser(nullptr, &t));
    // The items are checked in the order 7, 6 and must be yielded in that order. A sorted walk
    // would give 6 first.
    TreeItem six = plain->item(6), seven = plain->item(7);
    plain->setItemCheck(&seven, 0, true, 1);
    plain->setItemCheck(&six, 0, true, 1);
    FXQBrowser::iterator* members = plain->createSetIterator(1);
    ASSERT_TRUE(members->hasMore());
    EXPECT_EQ(IdOf(members->current()), 7);
    EXPECT_EQ(Ids(members), (std::vector<int32_t>{7, 6}));
}

TEST(BrowserChecks, PropagationChecksFullContainersUpToTheRoot) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, uint32_t>> steps;
        std::vector<int32_t> checked, excluded;
    };
    // Full containers replace their children. Checking 6 and 7 fills folder 3; adding 4 and 5
    // fills folder 1, but the climb stops there because item 2 under the root is unchecked. In the
    // last case 7 is missing, so neither 3 nor 1 fills and the three single checks stay.
    const Case cases[] = {
        {"both files of a folder", {{6, 1}, {7, 1}}, {3}, {}},
        {"a folder's every child, one level a pass", {{6, 1}, {7, 1}, {4, 1}, {5, 1}}, {1}, {}},
        {"an uncheckable child does not count", {{6, 1}}, {3}, {}},
        {"exclusions likewise", {{1, 1}, {6, 0}, {7, 0}}, {1}, {3}},
        {"one child left out", {{6, 1}, {4, 1}, {5, 1}}, {6, 4, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        SmallTree(t);
        // The setup depends on the case's name: only a name containing "uncheckable" makes item 7
        // refuse checks. Renaming that case would change what it tests.
        if (std::string(c.name).find("uncheckable") != std::string::npos) t.uncheckable.insert(7);
        auto b = Hold(new TreeBrowser(nullptr, &t));
        b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptTriState);
        for (auto [id, state] : c.steps) {
            TreeItem i = b->item(id);
            // The checks are made without notification and before propagateChecks, so the
            // containers are filled by that one call at the end.
            b->setItemCheck(&i, 0, false, state);
        }
        b->propagateChecks();
        EXPECT_EQ(SetIds(*b, 1), c.checked);
        EXPECT_EQ(SetIds(*b, 2), c.excluded);
    }
}

// Checking an item that is already checked through a container, with no
// exclusion in between, adds nothing: an explicit check there would make
// the check iterator yield the item twice (once inside its container).
TEST(BrowserChecks, NoRepeatedCheckInsideAReCheckedFolder) {
    Tree t;
    t.add(-1, true);                    // 0
    const int32_t a = t.add(0, true);   // 1
    const int32_t x = t.add(a, true);   // 2 excluded
    const int32_t c = t.add(x, true);   // 3 checked again
    const int32_t d = t.add(c, true);   // 4 excluded
    t.add(d, false);                    // 5
    const int32_t f = t.add(c, false);  // 6
    t.add(c, false);                    // 7
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptTriState);
    for (auto [id, state] :
         std::vector<std::pair<int32_t, uint32_t>>{{a, 1}, {x, 0}, {c, 1}, {d, 0}, {f, 1}}) {
        TreeItem i = b->item(id);
        b->setItemCheck(&i, 0, true, state);
    }
    // Item 6 lies directly in folder 3, which is checked again, so its own check is not stored.
    // The exclusion of folder 4 does not matter to it, since 4 is not on its path.
    EXPECT_EQ(SetIds(*b, 1), (std::vector<int32_t>{a, c}));
    const std::vector<int32_t> got = Ids(b->createSetIterator(1));
    // Folder 3 is not yielded whole because it contains the excluded folder 4. Its other two files
    // are yielded singly, and file 5 stays out.
    EXPECT_EQ(got, (std::vector<int32_t>{f, 7}));
}

TEST(BrowserChecks, CheckIteratorMatchesBruteForceOverRandomOperations) {
    Tree t;
    std::mt19937 rng(42);
    t.add(-1, true);
    while (t.parent.size() < 120) {
        const int32_t up = static_cast<int32_t>(rng() % t.parent.size());
        // A pick that is not a container is thrown away and the loop tries again. The root is a
        // container, so a usable parent always exists and the loop comes to its end.
        if (t.container[up]) t.add(up, rng() % 3 == 0);
    }
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptTriState);
    const int32_t n = static_cast<int32_t>(t.parent.size());
    for (int32_t op = 0; op < 3000; ++op) {
        TreeItem i = b->item(1 + static_cast<int32_t>(rng() % (n - 1)));
        b->setItemCheck(&i, 0, false, rng() % 2);
        // The full comparison is slow, so it runs after every 25th operation, 120 times in all.
        // The operations in between still change the state that it checks.
        if (op % 25) continue;
        std::vector<int32_t> expect;
        std::vector<int32_t> leaves;
        Leaves(t, 0, leaves);
        for (int32_t leaf : leaves)
            if (EffectivelyChecked(t, *b, leaf)) expect.push_back(leaf);
        std::vector<int32_t> covered;
        std::set<int32_t> yielded;
        for (int32_t id : Ids(b->createSetIterator(1))) {
            // No item may come twice. A folder yielded together with one of its own files is a
            // different mistake; it shows further down, because the file's id then stands twice in
            // the covered list.
            ASSERT_TRUE(yielded.insert(id).second) << "yielded twice: " << id;
            Leaves(t, id, covered);
            TreeItem y = b->item(id);
            ASSERT_EQ(b->getCheckState(&y), 1) << id;
        }
        std::sort(covered.begin(), covered.end());
        std::sort(expect.begin(), expect.end());
        // Folders and single files are both reduced to the leaves beneath them, so the iterator is
        // free to yield a whole folder or its files. Empty folders have no leaves and drop out on
        // both sides.
        ASSERT_EQ(covered, expect) << "after operation " << op;
    }
}

// --- updates ---

TEST(BrowserUpdate, RequestsCoalesceIntoOneChore) {
    FXQorvaneApp app(FXString(u"App"), FXString(u"Vendor"));
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(&app, &t));
    while (app.choreCount()) app.runChore();  // the new root's update
    Recorder listener;
    b->handleMessage(&listener, FXSEL(MsgCreated, 0), nullptr);
    for (uint32_t f : {0x10u, 0x40u, 0x80u, 0x400u}) b->requestUpdate(f);
    EXPECT_EQ(app.choreCount(), 1u);
    while (app.choreCount()) app.runChore();
    ASSERT_EQ(listener.count(38, 60), 1u);
    // The requested bits are joined: 0x10, 0x40, 0x80 and 0x400 make 0x4D0. Four requests thus
    // cost one chore and one message.
    EXPECT_EQ(listener.seen.back().data, 0x4D0);
    EXPECT_EQ(b->pendingUpdate(), 0u);
    b->handleMessage(&listener, FXSEL(MsgDestroyed, 0), nullptr);

    // A browser that goes with its update queued leaves no chore behind.
    auto* gone = new TreeBrowser(&app, &t);
    gone->AddRef();
    gone->requestUpdate(0x20);
    EXPECT_EQ(app.choreCount(), 1u);
    // Giving up the only reference destroys the browser, which has to take its queued chore with
    // it. A chore left in the queue would later run on a browser that no longer exists.
    gone->Release();
    EXPECT_EQ(app.choreCount(), 0u);
}

TEST(BrowserUpdate, WorkersTestMembershipWhileTheSetsChange) {
    Tree t;
    SmallTree(t);
    auto b = Hold(new TreeBrowser(nullptr, &t));
    b->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptExtended);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> tests{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            // Each worker builds its own item, so the browser's sets are the only thing shared
            // with the changing thread. The answers are not checked, because they depend on
            // timing.
            TreeItem four(&t, 4);
            while (!stop) {
                b->isInSet(0, &four);
                b->isInSet(1, &four);
                tests += 1;
            }
        });
    TreeItem four = b->item(4), two = b->item(2);
    // Runs at least 2000 rounds and goes on until the workers have made 1000 tests, so the changes
    // and the lookups really overlap even when the threads start late.
    for (int k = 0; k < 2000 || tests.load() < 1000; ++k) {
        b->selectItem(k % 2 ? &four : &two, 0, 1, false);
        b->setItemCheck(&four, 0, false, 2);
        // Emptying the set every third round makes it shrink as well as grow while the workers
        // read it.
        if (k % 3 == 0) b->clearSet(0, false);
    }
    stop = true;
    // The workers use the browser and the counters by reference, so they must be joined before
    // these locals go out of scope.
    for (auto& w : workers) w.join();
    EXPECT_GT(tests.load(), 0);
}

}  // namespace
