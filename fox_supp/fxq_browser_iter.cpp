/*
 * Walks a browser item's children, copies of a set's members, and the items a tri-state check
 * selection really covers. The merged walk takes the subclass's own children first and then
 * switches for good to the attached delegate entries, borrowing a sub-iterator where an entry
 * shows its root's children. The check walk goes through cloned members and opens a container only
 * when an exclusion lies inside it. In each walk first settles on the starting item, after which
 * hasMore, current and next take turns.
 */
#include "fox_supp/fxq_browser_iter.h"

// --- merged child iterator ---

FXQBrowserIterator::FXQBrowserIterator(const FXQBrowserItem* parent,
                                       const FXQBrowser::DelegateTable* table)
    : parent_(parent ? parent->clone() : nullptr) {
    if (!table || !parent) return;
    for (const auto& [key, entry] : *table)
        if (entry.attach && entry.attach->isSameItem(parent))
            entries_.push_back(Entry{entry.root->clone(), entry.browser, entry.value});
}

FXQBrowserIterator::~FXQBrowserIterator() {
    delete sub_;
    delete cached_;
    for (Entry& entry : entries_) delete entry.root;
    delete parent_;
}

bool FXQBrowserIterator::first() {
    // Without own children the attached entries come at once; otherwise an
    // item with only delegate subtrees would look empty.
    if (!firstOwn()) enterEntries();
    return hasMore();
}

// Takes ownership of the item and frees the previous one; null just empties the cache.
void FXQBrowserIterator::cacheCurrent(FXQBrowserItem* item) {
    delete cached_;
    cached_ = item;
}

void FXQBrowserIterator::computeCurrent() {
    if (cursorValid_ && cursor_ < entries_.size()) cacheCurrent(entries_[cursor_].root->clone());
}

bool FXQBrowserIterator::hasMore() {
    if (!cursorValid_ && hasOwnChild()) return true;
    if (cursorValid_ && cursor_ < entries_.size()) return true;
    return sub_ && sub_->hasMore();
}

const FXQBrowserItem* FXQBrowserIterator::current() {
    // The sub-iterator goes first because the cursor still stands on the entry whose children it
    // walks; asking the cache would give that entry's root instead.
    if (sub_ && sub_->hasMore()) return sub_->current();
    if (!cached_) computeCurrent();
    return cached_;
}

void FXQBrowserIterator::enterEntries() {
    if (cursorValid_) return;
    cursorValid_ = true;
    cursor_ = 0;
    settleEntries();
}

// A subclass moves its own position before calling this, as FXQStlBrowserIterator does, so
// hasOwnChild below already speaks of the new child.
void FXQBrowserIterator::next() {
    cacheCurrent(nullptr);
    if (sub_) {
        sub_->next();
        if (sub_->hasMore()) return;
        delete sub_;
        sub_ = nullptr;
    }
    if (cursorValid_) {
        if (cursor_ >= entries_.size()) return;
        ++cursor_;
        settleEntries();
        return;
    }
    if (hasOwnChild()) return;
    enterEntries();
}

// Stops at the first entry that has something to show. Value 0 stops on the root itself; value 1
// opens the root's children, or skips the entry when there are none; value 3 also opens the
// children but falls back to the root when there are none.
void FXQBrowserIterator::settleEntries() {
    while (cursor_ < entries_.size()) {
        Entry& entry = entries_[cursor_];
        if (!(entry.value & 1)) return;
        FXQBrowser::iterator* children =
            entry.browser ? entry.browser->createChildIterator(entry.root, 1) : nullptr;
        if (children && children->hasMore()) {
            sub_ = children;
            return;
        }
        delete children;
        if (entry.value & 2) return;
        ++cursor_;
    }
}

// --- set snapshot ---

FXQSetSnapshotIterator::FXQSetSnapshotIterator(const FXQBrowserItem* parent,
                                               std::vector<FXQBrowserItem*> items)
    : FXQSetSnapshotIterator(parent, new Holder{std::move(items)}) {}

// The base keeps iterators into the holder's vector, so the vector sits on the heap at a fixed
// address and is freed only when this object goes.
FXQSetSnapshotIterator::FXQSetSnapshotIterator(const FXQBrowserItem* parent, Holder* holder)
    : FXQStlBrowserIterator(parent, holder->items.cbegin(), holder->items.cend()),
      holder_(holder) {}

FXQSetSnapshotIterator::~FXQSetSnapshotIterator() {
    for (FXQBrowserItem* item : holder_->items) delete item;
    delete holder_;
}

// --- tri-state check iterator ---

FXQCheckIterator::FXQCheckIterator(FXQBrowser* browser)
    : browser_(browser),
      checked_(browser->copySet(FXQBrowser::SetChecked)),
      excluded_(browser->copySet(FXQBrowser::SetExcluded)) {}

FXQCheckIterator::~FXQCheckIterator() {
    delete sub_;
    for (FXQBrowser::iterator* it : stack_) delete it;
    for (FXQBrowserItem* item : checked_) delete item;
    for (FXQBrowserItem* item : excluded_) delete item;
}

bool FXQCheckIterator::hasExclusionInside(const FXQBrowserItem* item) const {
    for (const FXQBrowserItem* excluded : excluded_)
        if (item->getRelation(excluded) == 2) return true;
    return false;
}

bool FXQCheckIterator::isExcluded(const FXQBrowserItem* item) const {
    for (const FXQBrowserItem* excluded : excluded_)
        if (excluded->isSameItem(item)) return true;
    return false;
}

bool FXQCheckIterator::enter() {
    const FXQBrowserItem* member = checked_[cursor_];
    if (!browser_->isCheckable(member)) return false;
    if (!member->isContainer() || !hasExclusionInside(member)) return true;
    sub_ = browser_->createChildIterator(member, 1);
    return examine();
}

// With folder A checked and its child C excluded, A's other checkable children are yielded one by
// one. If only C's child x is excluded, C is opened in turn, with A's iterator waiting on the
// stack.
bool FXQCheckIterator::examine() {
    while (sub_) {
        while (sub_->hasMore()) {
            const FXQBrowserItem* child = sub_->current();
            if (browser_->isCheckable(child) && !isExcluded(child)) {
                if (!child->isContainer() || !hasExclusionInside(child)) return true;
                FXQBrowser::iterator* inner = browser_->createChildIterator(child, 1);
                if (inner) {
                    stack_.push_back(sub_);
                    sub_ = inner;
                    continue;
                }
            }
            sub_->next();
        }
        delete sub_;
        sub_ = nullptr;
        if (stack_.empty()) return false;
        sub_ = stack_.back();
        stack_.pop_back();
        // The outer iterator still stands on the container just finished; without this step it
        // would be entered again without end.
        sub_->next();
    }
    return false;
}

bool FXQCheckIterator::settle() {
    while (cursor_ < checked_.size() && !enter()) ++cursor_;
    return cursor_ < checked_.size();
}

bool FXQCheckIterator::first() {
    cursor_ = 0;
    return settle();
}

void FXQCheckIterator::next() {
    if (cursor_ >= checked_.size()) return;
    if (sub_) {
        sub_->next();
        if (examine()) return;
    }
    ++cursor_;
    settle();
}

bool FXQCheckIterator::hasMore() {
    return cursor_ < checked_.size();
}

const FXQBrowserItem* FXQCheckIterator::current() {
    if (cursor_ >= checked_.size()) return nullptr;
    return sub_ ? sub_->current() : checked_[cursor_];
}
