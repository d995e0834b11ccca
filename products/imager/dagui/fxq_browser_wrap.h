// A browser model over a processor-side browser: the items wrap the
// objects that browser yields (each with its own reference and an owned
// copy of its parent item), the iterators walk its children in its order,
// and the item texts are the objects' texts by index. The disk browser of
// the GUI is one instance; the relations of two items are the objects' own
// tree comparison, so two iterations over one partition give the same item.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"
#include "processor/browser.h"
#include "processor/browser_item.h"
#include "processor/compare_tree.h"
#include "processor/object.h"
#include "toolkit/fx_string.h"

template <class Interface>
class FXQBrowserWrapItem : public FXQBrowserItem {
public:
    FXQBrowserWrapItem() = default;
    explicit FXQBrowserWrapItem(Processor::Interface* object)
        : object_(Processor::QueryFrom<Interface>(object)) {}
    FXQBrowserWrapItem(const FXQBrowserWrapItem& o)
        : FXQBrowserItem(o),
          object_(o.object_),
          parent_(o.parent_ ? o.parent_->clone() : nullptr) {}
    FXQBrowserWrapItem& operator=(const FXQBrowserWrapItem&) = delete;
    ~FXQBrowserWrapItem() override { delete parent_; }

    Interface* object() const { return object_.Raw(); }

    // The object's text of an index; `text` is left as it was when the
    // object gives none.
    bool getText(uint32_t index, FXString& text) const {
        if (!object_) return false;
        Processor::AutoRef<Processor::TextInterface> t =
            Processor::QueryFrom<Processor::TextInterface>(object_.Raw());
        Processor::String out;
        if (!t || !t->GetText(index, out, 0)) return false;
        text = FXString(out);
        return true;
    }
    FXString text(uint32_t index) const {
        FXString s;
        getText(index, s);
        return s;
    }
    FXString getName() const override { return text(0); }

    // 1 the same object, 2 the other lies inside this one, else 0. The
    // objects decide: their tree comparison, else their equality; an object
    // that offers neither is the same as nothing (two wraps of one such
    // object are not taken for one item).
    int32_t getRelation(const FXQBrowserItem* other) const override {
        const auto* o = dynamic_cast<const FXQBrowserWrapItem*>(other);
        if (!o) return 0;
        if (!object_) return o->object_ ? 2 : 1;
        if (!o->object_) return 0;
        if (auto tree = Processor::QueryFrom<Processor::CompareTree>(object_.Raw())) {
            auto theirs = Processor::QueryFrom<Processor::Compare>(o->object_.Raw());
            const int32_t r = theirs ? tree->GetRelation(theirs.Raw()) : 0;
            return (r == 1 || r == 2) ? r : 0;
        }
        if (auto equal = Processor::QueryFrom<Processor::Compare>(object_.Raw()))
            return equal->IsEqual(static_cast<Processor::RefObject*>(o->object_.Raw())) ? 1 : 0;
        return 0;
    }
    FXQBrowserItem* clone() const override { return new FXQBrowserWrapItem(*this); }

    virtual const FXQBrowserItem* getParent() const { return parent_; }
    // Takes ownership.
    void setParent(FXQBrowserItem* parent) {
        delete parent_;
        parent_ = parent;
    }

protected:
    Processor::AutoRef<Interface> object_;
    mutable FXQBrowserItem* parent_ = nullptr;
};

// The children of one item, in the processor-side browser's order; the
// processor-side iterator is made when the walk begins.
template <class Browser, class Item>
class FXQBrowserWrapIterator : public FXQBrowserIterator {
public:
    FXQBrowserWrapIterator(Browser* browser, const FXQBrowserItem* parent,
                           const FXQBrowser::DelegateTable* table)
        : FXQBrowserIterator(parent, table), browser_(browser) {}
    void next() override {
        if (own_ && own_->HasCurrent()) own_->StepForward();
        FXQBrowserIterator::next();
    }

protected:
    bool firstOwn() override {
        own_.reset();
        const auto* p = dynamic_cast<const Item*>(parent());
        if (browser_ && p && p->object()) own_ = browser_->CreateIterator(p->object());
        return hasOwnChild();
    }
    bool hasOwnChild() override { return own_ && own_->HasCurrent(); }
    void computeCurrent() override {
        if (walkingOwn() && hasOwnChild()) {
            Processor::AutoRef<Processor::Interface> o = own_->Current();
            auto* item = new Item(o.Raw());
            item->setOwner(parent()->getOwner());
            item->setParent(parent()->clone());
            cacheCurrent(item);
        } else {
            FXQBrowserIterator::computeCurrent();
        }
    }

private:
    Processor::AutoRef<Browser> browser_;
    std::unique_ptr<Processor::InterfaceIterator> own_;
};

template <class Browser, class Item>
class FXQBrowserWrap : public FXQBrowser {
public:
    FXQBrowserWrap(FXQorvaneApp* app, Browser* browser) : FXQBrowser(app), browser_(browser) {}

    Browser* processorBrowser() const { return browser_.Raw(); }

    // Texts 0 (name), 1 (description) and 4 (tip) of an item of this
    // browser; empty for any other item.
    static FXString itemText(const FXQBrowserItem* item, uint32_t index) {
        const auto* i = dynamic_cast<const Item*>(item);
        return i ? i->text(index) : FXString();
    }
    FXString itemName(const FXQBrowserItem* item) const { return itemText(item, 0); }
    FXString itemDescription(const FXQBrowserItem* item) const { return itemText(item, 1); }
    FXString itemTip(const FXQBrowserItem* item) const { return itemText(item, 4); }
    FXString getItemText(const FXQBrowserItem* item) override {
        const auto* i = dynamic_cast<const Item*>(item);
        return i ? i->text(0) : FXQBrowser::getItemText(item);
    }

    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t) override {
        if (!browser_) return nullptr;
        return new FXQBrowserWrapIterator<Browser, Item>(browser_.Raw(), item, table);
    }

private:
    Processor::AutoRef<Browser> browser_;
};
