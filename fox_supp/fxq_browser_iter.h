// The iterators of the browser model. A browser iterator walks one item's
// children in three phases that never go back: the subclass's own
// children, then the delegate entries attached to that item in key order
// (each as its root, as its root's children, or as its root when that has
// no children), then nothing.
#pragma once

#include <iterator>
#include <list>
#include <vector>

#include "fox_supp/fxq_browser.h"

class FXQBrowserIterator : public FXQBrowser::iterator {
public:
    // Clones the parent; with a table, keeps copies of the entries attached
    // to the parent.
    FXQBrowserIterator(const FXQBrowserItem* parent, const FXQBrowser::DelegateTable* table);
    ~FXQBrowserIterator() override;

    void hook() override {}
    void next() override;
    bool hasMore() override;
    // Positions on the first own child, or, when there is none, on the
    // first attached entry.
    bool first() override;
    const FXQBrowserItem* current() override;
    const FXQBrowserItem* currentItem() override { return current(); }

protected:
    // Positions the subclass on its first own child; whether there is one.
    virtual bool firstOwn() = 0;
    // Caches the current item; the base caches the root of the entry under
    // the cursor. A subclass caches its own child while those are walked.
    virtual void computeCurrent();
    virtual bool hasOwnChild() = 0;
    bool walkingOwn() const { return !cursorValid_; }
    void cacheCurrent(FXQBrowserItem* item);
    const FXQBrowserItem* parent() const { return parent_; }

private:
    struct Entry {
        const FXQBrowserItem* root;
        FXQBrowserRef browser;
        int32_t value;
    };
    void enterEntries();
    void settleEntries();

    FXQBrowserItem* parent_;
    FXQBrowserItem* cached_ = nullptr;
    std::vector<Entry> entries_;
    bool cursorValid_ = false;
    size_t cursor_ = 0;
    FXQBrowser::iterator* sub_ = nullptr;
};

// Iterates a standard container of item pointers (an item set's members)
// as own children.
template <class Iter>
class FXQStlBrowserIterator : public FXQBrowserIterator {
public:
    FXQStlBrowserIterator(const FXQBrowserItem* parent, Iter begin, Iter end)
        : FXQBrowserIterator(parent, nullptr), cursor_(begin), end_(end) {}
    void next() override {
        if (cursor_ != end_) ++cursor_;
        FXQBrowserIterator::next();
    }

protected:
    bool firstOwn() override { return cursor_ != end_; }
    bool hasOwnChild() override { return cursor_ != end_; }
    void computeCurrent() override {
        if (walkingOwn() && cursor_ != end_)
            cacheCurrent((*cursor_)->clone());
        else
            FXQBrowserIterator::computeCurrent();
    }

private:
    Iter cursor_;
    Iter end_;
};

// A set iterator that owns the clones it walks, so that a set changed
// meanwhile (by another thread or by the caller) cannot pull them away.
class FXQSetSnapshotIterator
    : public FXQStlBrowserIterator<std::vector<FXQBrowserItem*>::const_iterator> {
public:
    FXQSetSnapshotIterator(const FXQBrowserItem* parent, std::vector<FXQBrowserItem*> items);
    ~FXQSetSnapshotIterator() override;

private:
    struct Holder {
        std::vector<FXQBrowserItem*> items;
    };
    FXQSetSnapshotIterator(const FXQBrowserItem* parent, Holder* holder);
    Holder* holder_;
};

// The effective contents of a tri-state check selection: every checked
// member, except that a container with an exclusion inside is replaced by
// its checked contents (whole subtrees where nothing inside is excluded).
// Items the browser does not let be checked are never yielded.
class FXQCheckIterator : public FXQBrowser::iterator {
public:
    explicit FXQCheckIterator(FXQBrowser* browser);
    ~FXQCheckIterator() override;

    void hook() override {}
    void next() override;
    bool hasMore() override;
    bool first() override;
    const FXQBrowserItem* current() override;
    const FXQBrowserItem* currentItem() override { return current(); }

protected:
    // From the cursor on, positions on the next member that yields
    // something (entering it when it holds exclusions); false at the end.
    virtual bool settle();

private:
    bool hasExclusionInside(const FXQBrowserItem* item) const;
    bool isExcluded(const FXQBrowserItem* item) const;
    // Prepares the member under the cursor; false when it yields nothing.
    bool enter();
    // Moves the sub-iterators on to the next child to yield; false when the
    // member is used up.
    bool examine();

    FXQBrowserRef browser_;
    // Clones taken when the iterator was made: the sets may change while it
    // is in use.
    std::vector<FXQBrowserItem*> checked_;
    std::vector<FXQBrowserItem*> excluded_;
    size_t cursor_ = 0;
    FXQBrowser::iterator* sub_ = nullptr;
    std::list<FXQBrowser::iterator*> stack_;
};
