#include "fox_supp/fxq_simple_list.h"

#include <string>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser_iter.h"

namespace {

class RowIterator : public FXQBrowserIterator {
public:
    RowIterator(FXQSimpleBrowser* b, const FXQBrowserItem* parent,
                const FXQBrowser::DelegateTable* table)
        : FXQBrowserIterator(parent, table) {
        for (const auto& r : b->rows()) ids_.push_back(r.id);
    }
    void next() override {
        if (at_ < ids_.size()) ++at_;
        FXQBrowserIterator::next();
    }

protected:
    bool firstOwn() override {
        at_ = 0;
        return !ids_.empty();
    }
    bool hasOwnChild() override { return at_ < ids_.size(); }
    void computeCurrent() override {
        if (walkingOwn() && at_ < ids_.size())
            cacheCurrent(new FXQSimpleBrowserItem(ids_[at_]));
        else
            FXQBrowserIterator::computeCurrent();
    }

private:
    std::vector<int32_t> ids_;
    size_t at_ = 0;
};

int32_t IdOf(const FXQBrowserItem* item) {
    const auto* s = dynamic_cast<const FXQSimpleBrowserItem*>(item);
    return s ? s->getId() : -1;
}

}  // namespace

FXString FXQSimpleBrowserItem::getName() const {
    return FXString(icu::UnicodeString::fromUTF8(std::to_string(id_)));
}

int32_t FXQSimpleBrowserItem::getRelation(const FXQBrowserItem* other) const {
    const auto* o = dynamic_cast<const FXQSimpleBrowserItem*>(other);
    if (!o) return 0;
    if (o->id_ == id_) return 1;
    return id_ == 0 ? 2 : 0;
}

FXQSimpleBrowser::FXQSimpleBrowser(FXQorvaneApp* app) : FXQBrowser(app) {
    FXQSimpleBrowserItem root(0);
    setRoot(&root);
}

FXQBrowser::iterator* FXQSimpleBrowser::newIterator(const FXQBrowserItem* item,
                                                    const DelegateTable* table, uint32_t) {
    if (IdOf(item) != 0) return nullptr;
    return new RowIterator(this, item, table);
}

FXString FXQSimpleBrowser::getItemText(const FXQBrowserItem* item) {
    Row* r = row(IdOf(item));
    if (!r) return FXString();
    auto it = r->texts.find(0);
    return it == r->texts.end() ? FXString() : it->second;
}

FXQSimpleBrowser::Row* FXQSimpleBrowser::row(int32_t id) {
    for (Row& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

FXIMPLEMENT(FXQSimpleList, FXQIconList, nullptr, 0)

namespace {

FXQSimpleBrowser* MakeBrowser(FXComposite* parent) {
    auto* app = dynamic_cast<FXQorvaneApp*>(parent ? parent->getApp() : nullptr);
    auto* b = new FXQSimpleBrowser(app);
    b->AddRef();
    return b;
}

}  // namespace

FXQSimpleList::FXQSimpleList(FXComposite* parent, uint32_t options, FXObject* target, uint32_t id)
    : FXQIconList(parent, MakeBrowser(parent), options) {
    browser_ = static_cast<FXQSimpleBrowser*>(getBrowser());
    // The view holds the browser now.
    browser_->Release();
    setTarget(target);
    setSelector(id);
    addViewMode(Details);
    setViewMode(Details, true);
}

FXQSimpleList::~FXQSimpleList() = default;

int32_t FXQSimpleList::addColumn(const FXString& caption, uint32_t flags, int32_t id) {
    FXQColumn c;
    // Id 0 takes the next number no column holds yet (a caller may have
    // given a later one itself).
    if (id == 0) {
        while (getHeader()->findColumnById(nextColumnId_) >= 0) ++nextColumnId_;
        id = nextColumnId_++;
    }
    c.id = id;
    c.caption = caption;
    c.name = caption;
    c.flags = flags;
    getHeader()->appendColumn(c);
    return id;
}

FXQIconGroup* FXQSimpleList::ensureGroup(int32_t key, const FXString& caption) {
    for (FXQTerminal* t : root().children())
        if (auto* g = dynamic_cast<FXQIconGroup*>(t))
            if (g->getId() == key) return g;
    captions_[key] = caption;
    auto* g = static_cast<FXQIconGroup*>(createGroup(key, nullptr));
    g->setCaption(caption);
    if (root().getFlags() & FXQTerminal::kCreated) g->create();
    relayout(false);
    return g;
}

FXQBrowserViewGroup* FXQSimpleList::createGroup(int32_t id, const FXQBrowserItem* item) {
    auto* g = static_cast<FXQIconGroup*>(FXQIconList::createGroup(id, item));
    // A group made again by a rebuild keeps its caption.
    auto it = captions_.find(id);
    if (it != captions_.end() && !isGroupingOn()) g->setCaption(it->second);
    return g;
}

int32_t FXQSimpleList::getGroupId(const FXQBrowserItem* item) {
    if (isGroupingOn()) return FXQIconList::getGroupId(item);
    FXQSimpleBrowser::Row* r = browser_->row(IdOf(item));
    return r ? r->group : FXQBrowserViewGroup::kCommonGroup;
}

FXString FXQSimpleList::cellTextFor(const FXQBrowserItem* item, int32_t column) {
    FXQSimpleBrowser::Row* r = browser_->row(IdOf(item));
    if (!r) return FXString();
    auto it = r->texts.find(column);
    return it == r->texts.end() ? FXString() : it->second;
}

FXQIconItem* FXQSimpleList::insertItem(int32_t groupKey, const FXString& text) {
    bool found = false;
    for (FXQTerminal* t : root().children())
        if (auto* g = dynamic_cast<FXQIconGroup*>(t))
            if (g->getId() == groupKey) found = true;
    if (!found) return nullptr;
    const bool wasEmpty = browser_->rows().empty();
    FXQSimpleBrowser::Row r;
    r.id = ++itemCount_;
    r.group = groupKey;
    r.texts[0] = text;
    browser_->rows().push_back(r);
    auto* row =
        dynamic_cast<FXQIconItem*>(FXQBrowserView::insertItem(new FXQSimpleBrowserItem(r.id)));
    if (row) row->setColumnText(0, text);
    if (wasEmpty && row) {
        FXQSimpleBrowserItem item(r.id);
        browser_->setCurrentItem(&item, true);
        if (browser_->getOptions() & FXQBrowser::OptAddSelected)
            browser_->setItemInSet(FXQBrowser::SetSelected, &item, true, false);
        setCurrentFor(&item);
    }
    return row;
}

FXQIconItem* FXQSimpleList::appendItem(const FXString& text) {
    ensureGroup(FXQBrowserViewGroup::kCommonGroup, FXString());
    return insertItem(FXQBrowserViewGroup::kCommonGroup, text);
}

int32_t FXQSimpleList::rowId(const FXQIconItem* row) const {
    return row ? IdOf(row->getItem()) : -1;
}

void FXQSimpleList::setColumnText(FXQIconItem* row, int32_t column, const FXString& text) {
    FXQSimpleBrowser::Row* r = row ? browser_->row(rowId(row)) : nullptr;
    if (!r) return;
    r->texts[column] = text;
    row->setColumnText(column, text);
}

void FXQSimpleList::setRowData(FXQIconItem* row, void* data) {
    if (FXQSimpleBrowser::Row* r = row ? browser_->row(rowId(row)) : nullptr) r->data = data;
}

void* FXQSimpleList::getRowData(FXQIconItem* row) {
    FXQSimpleBrowser::Row* r = row ? browser_->row(rowId(row)) : nullptr;
    return r ? r->data : nullptr;
}

void FXQSimpleList::setBrowserOptions(uint32_t options) {
    if (browser_->getOptions() == options) return;
    browser_->setOptions(options);
    for (FXQBrowserItem* item : browser_->copySet(FXQBrowser::SetSelected)) {
        browser_->setItemInSet(FXQBrowser::SetSelected, item, false, false);
        delete item;
    }
    if (const FXQBrowserItem* cur = browser_->getCurrentItem()) {
        FXQBrowserItem* held = cur->clone();
        browser_->setItemInSet(FXQBrowser::SetSelected, held, true, true);
        delete held;
    }
}

uint32_t FXQSimpleList::getBrowserOptions() const {
    return browser_->getOptions();
}

void FXQSimpleList::selectItem(FXQIconItem* row, bool add, bool notify) {
    if (row) browser_->setItemInSet(FXQBrowser::SetSelected, row->getItem(), add, notify);
}

void FXQSimpleList::markItem(FXQIconItem* row, bool add, bool notify) {
    if (row) browser_->setItemInSet(FXQBrowser::SetChecked, row->getItem(), add, notify);
}

void FXQSimpleList::activateItem(FXQIconItem* row, bool notify) {
    if (row) browser_->selectItem(row->getItem(), 0, 0, notify);
}

void FXQSimpleList::setItemEnabled(FXQIconItem* row, bool enabled, bool notify) {
    if (!row) return;
    if (!enabled && browser_->isSelected(row->getItem()))
        browser_->setItemInSet(FXQBrowser::SetSelected, row->getItem(), false, notify);
    browser_->setItemInSet(FXQBrowser::SetDisabled, row->getItem(), !enabled, notify);
    row->repaint();
}

const FXQBrowserItem* FXQSimpleList::setCurrentRow(FXQIconItem* row, bool notify) {
    if (row) {
        const FXQBrowserItem* cur = browser_->getCurrentItem();
        if (!cur || !cur->isSameItem(row->getItem())) {
            FXQBrowserItem* held = row->getItem()->clone();
            browser_->setCurrentItem(held, notify);
            setCurrentFor(held);
            delete held;
        }
    }
    return browser_->getCurrentItem();
}

FXQIconItem* FXQSimpleList::currentRow() const {
    return dynamic_cast<FXQIconItem*>(getCurrentElement());
}

FXQIconItem* FXQSimpleList::firstItem() {
    at_ = begin();
    while (!at_.atEnd && !dynamic_cast<FXQIconItem*>(iteratorItem(at_))) at_ = next(at_);
    return dynamic_cast<FXQIconItem*>(iteratorItem(at_));
}

FXQIconItem* FXQSimpleList::nextItem() {
    if (at_.atEnd) return nullptr;
    do {
        at_ = next(at_);
    } while (!at_.atEnd && !dynamic_cast<FXQIconItem*>(iteratorItem(at_)));
    return dynamic_cast<FXQIconItem*>(iteratorItem(at_));
}

FXQIconItem* FXQSimpleList::findItem(const FXString& text) {
    // By the row's own text: a mark-up cell shows no plain text.
    for (FXQIconItem* r = firstItem(); r; r = nextItem())
        if (cellTextFor(r->getItem(), 0) == text) return r;
    return nullptr;
}

int64_t FXQSimpleList::itemOrdinal(const FXQBrowserItem* item) {
    return IdOf(item);
}

void FXQSimpleList::removeItem(const FXString& text) {
    FXQIconItem* row = findItem(text);
    if (!row) return;
    const int32_t id = rowId(row);
    FXQIconItem* after = nextItem();
    FXQIconItem* before = nullptr;
    for (FXQIconItem* r = firstItem(); r && r != row; r = nextItem()) before = r;
    FXQIconItem* moveTo = after ? after : before;
    if (row == currentRow()) {
        if (moveTo) {
            setCurrentRow(moveTo, true);
        } else {
            browser_->setCurrentItem(nullptr, true);
            setCurrentFor(nullptr);
        }
    }
    auto& rows = browser_->rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == id) {
            rows.erase(rows.begin() + long(i));
            break;
        }
    deleteElement(row);
    relayout(true);
}
