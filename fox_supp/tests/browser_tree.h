// The test tree of the browser tests: a generated tree of ids with parent
// links, an item whose relation follows those links, an iterator that
// counts how many times it is made, a browser over the tree, and a
// recorder of the messages a target or listener is sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"

namespace BrowserTree {

// Builds a browsable hierarchy out of plain integer ids, so that a test can state each listing or
// selection as a vector of numbers. Items, iterators and the browser keep a raw pointer to one
// shared Tree, which must outlive them. The browser makes iterators for container items of its own
// tree, and an iterator turns the listed child ids into fresh items. Id 0 is taken as the root, so
// it has to be added first.
struct Tree {
    // Indexed by id in parallel with children and container; add() grows the three together.
    std::vector<int32_t> parent;  // -1 for the root
    std::vector<std::vector<int32_t>> children;
    std::vector<bool> container;
    // These ids keep their parent and children links, so inside() and depth() still work for them.
    std::set<int32_t> gone;            // no longer listed by their parent
    std::set<int32_t> uncheckable;     // refused by the browser's check test
    std::map<int32_t, int32_t> group;  // the item a grouped view lists it under
    int32_t iteratorsMade = 0;

    // The new id is the old size, so ids count up from 0. A non-negative up must already exist;
    // parents therefore have smaller ids than their children, and walks up the links end.
    int32_t add(int32_t up, bool isContainer) {
        const int32_t id = static_cast<int32_t>(parent.size());
        parent.push_back(up);
        children.emplace_back();
        container.push_back(isContainer);
        if (up >= 0) children[up].push_back(id);
        return id;
    }
    // True for a strict ancestor at any distance: in SmallTree, inside(1, 6) climbs 6, 3, 1 and
    // succeeds, while inside(3, 3) is false.
    bool inside(int32_t outer, int32_t id) const {
        for (int32_t at = parent[id]; at >= 0; at = parent[at])
            if (at == outer) return true;
        return false;
    }
    int32_t depth(int32_t id) const {
        int32_t d = 0;
        for (int32_t at = parent[id]; at >= 0; at = parent[at]) ++d;
        return d;
    }
};

class TreeItem : public FXQBrowserItem {
public:
    TreeItem(const Tree* tree, int32_t id) : tree_(tree), id_(id) {}
    int32_t id() const { return id_; }
    const Tree* tree() const { return tree_; }
    FXString getName() const override { return FXString(std::to_string(id_).c_str()); }
    // Not symmetric: item 1 of SmallTree gives 2 for item 6, but item 6 gives 0 for item 1.
    int32_t getRelation(const FXQBrowserItem* other) const override {
        const auto* o = dynamic_cast<const TreeItem*>(other);
        if (!o || o->tree_ != tree_) return 0;
        if (o->id_ == id_) return 1;
        return tree_->inside(id_, o->id_) ? 2 : 0;
    }
    FXQBrowserItem* clone() const override { return new TreeItem(*this); }
    bool isContainer() const override { return tree_->container[id_]; }
    const FXQBrowserItem* getGroupItem() const override {
        auto it = tree_->group.find(id_);
        if (it == tree_->group.end()) return nullptr;
        // Built once and kept, so the returned pointer stays valid as long as this item. Clones
        // made afterwards share it, and a later change of the mapped id is not noticed.
        if (!group_) group_ = std::make_shared<TreeItem>(tree_, it->second);
        return group_.get();
    }

private:
    const Tree* tree_;
    int32_t id_;
    mutable std::shared_ptr<TreeItem> group_;
};

// The cast is unchecked: the item must be a non-null TreeItem.
inline int32_t IdOf(const FXQBrowserItem* item) {
    return static_cast<const TreeItem*>(item)->id();
}

class TreeIterator : public FXQBrowserIterator {
public:
    TreeIterator(Tree* tree, const TreeItem* parent, const FXQBrowser::DelegateTable* table)
        : FXQBrowserIterator(parent, table), tree_(tree) {
        // The list is fixed here; later changes to gone or children do not reach an existing
        // iterator.
        for (int32_t c : tree->children[parent->id()])
            if (!tree->gone.count(c)) kids_.push_back(c);
        tree->iteratorsMade += 1;
    }
    void next() override {
        if (at_ < kids_.size()) ++at_;
        FXQBrowserIterator::next();
    }

protected:
    bool firstOwn() override {
        at_ = 0;
        return !kids_.empty();
    }
    bool hasOwnChild() override { return at_ < kids_.size(); }
    void computeCurrent() override {
        if (walkingOwn() && at_ < kids_.size())
            cacheCurrent(new TreeItem(tree_, kids_[at_]));
        else
            FXQBrowserIterator::computeCurrent();
    }

private:
    Tree* tree_;
    std::vector<int32_t> kids_;
    size_t at_ = 0;
};

class TreeBrowser : public FXQBrowser {
public:
    TreeBrowser(FXQorvaneApp* app, Tree* tree) : FXQBrowser(app), tree_(tree) {
        TreeItem root(tree, 0);
        setRoot(&root);
    }
    // A null item, an item of another tree or a non-container gives no iterator, which Ids() reads
    // as an empty list.
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t) override {
        const auto* t = dynamic_cast<const TreeItem*>(item);
        if (!t || t->tree() != tree_ || !t->isContainer()) return nullptr;
        return new TreeIterator(tree_, t, table);
    }
    bool isCheckable(const FXQBrowserItem* item) override {
        return !tree_->uncheckable.count(IdOf(item)) && FXQBrowser::isCheckable(item);
    }
    TreeItem item(int32_t id) const { return TreeItem(tree_, id); }

private:
    Tree* tree_;
};

// Records every message it is sent (as target or as listener).
class Recorder : public FXObject {
public:
    struct Seen {
        uint32_t type, id;
        intptr_t data;
        FXQBrowser::ChangeRecord change;
        int32_t item;  // the item's id when the data is an item, else -1
    };
    FXQBrowser* browser = nullptr;
    // Set this only when non-null data is always a TreeItem, since IdOf() does not check.
    bool itemData = false;
    std::vector<Seen> seen;
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        FXQBrowser::ChangeRecord change;
        if (browser) change = browser->getChangeRecord();
        // The id is read during the message, so a test need not follow the data pointer later.
        const int32_t item = itemData && data ? IdOf(static_cast<const FXQBrowserItem*>(data)) : -1;
        seen.push_back(
            Seen{FXSELTYPE(sel), FXSELID(sel), reinterpret_cast<intptr_t>(data), change, item});
        return 1;
    }
    size_t count(uint32_t type, uint32_t id) const {
        return std::count_if(seen.begin(), seen.end(),
                             [&](const Seen& s) { return s.type == type && s.id == id; });
    }
};

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

template <class B>
Owned<B> Hold(B* browser) {
    browser->AddRef();
    return Owned<B>(browser, [](B* b) { b->Release(); });
}

// Takes ownership of the iterator and starts from its present position, without rewinding.
inline std::vector<int32_t> Ids(FXQBrowser::iterator* it) {
    std::vector<int32_t> out;
    for (; it && it->hasMore(); it->next()) out.push_back(IdOf(it->current()));
    delete it;
    return out;
}

inline std::vector<int32_t> SetIds(FXQBrowser& b, uint32_t index) {
    std::vector<int32_t> out;
    for (FXQBrowserItem* item : b.copySet(index)) {
        out.push_back(IdOf(item));
        delete item;
    }
    return out;
}

// A small tree:
//   0 ─┬─ 1 (folder) ─┬─ 3 (folder) ─┬─ 6
//      │              │              └─ 7
//      │              ├─ 4
//      │              └─ 5 (empty folder)
//      └─ 2
inline void SmallTree(Tree& t) {
    // Ids follow from the order of these calls, and the tree must start empty for them to match
    // the drawing.
    t.add(-1, true);
    t.add(0, true);
    t.add(0, false);
    t.add(1, true);
    t.add(1, false);
    t.add(1, true);
    t.add(3, false);
    t.add(3, false);
}

}  // namespace BrowserTree
