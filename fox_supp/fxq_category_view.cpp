#include "fox_supp/fxq_category_view.h"

#include "fox_supp/fxq_shell_browser.h"
#include "fox_supp/fxq_shell_window.h"

namespace {

const FXQShellBrowserItem* ShellItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQShellBrowserItem*>(item);
}

bool Names(FXQTerminal* element, const std::string& name, uint32_t id) {
    auto* e = dynamic_cast<FXQIconItem*>(element);
    const FXQShellBrowserItem* s = e ? ShellItem(e->getItem()) : nullptr;
    return s && s->getShellName() == name && s->getShellId() == id;
}

}  // namespace

FXIMPLEMENT(FXQShellCategoryView, FXQIconList, nullptr, 0)

FXQShellCategoryView::FXQShellCategoryView(FXWindow* parent, FXQShellWindow* shell,
                                           uint32_t options)
    : FXQIconList(parent, shell ? shell->getDocument() : nullptr, options), shell_(shell) {
    flags_ |= WINFLAG_INITIAL;
}

void FXQShellCategoryView::takeCategoryStyle() {
    const int32_t mode = getViewMode();
    setViewMode(Category, false);
    const FXQIconListStyle category = getStyle();
    setViewMode(mode, false);
    setViewStyle(Tiles, category);
}

FXQBrowserViewGroup* FXQShellCategoryView::createGroup(int32_t id, const FXQBrowserItem*) {
    auto* g = new FXQShellCategoryGroup(&root(), id, this);
    if (getOptions() & ICONLIST_GROUP_EXPANDERS) g->setExpanded(0, false);
    return g;
}

std::vector<FXQShellCategoryGroup*> FXQShellCategoryView::categories() {
    std::vector<FXQShellCategoryGroup*> out;
    for (FXQTerminal* t : root().children())
        if (auto* g = dynamic_cast<FXQShellCategoryGroup*>(t)) out.push_back(g);
    return out;
}

FXQShellCategoryGroup* FXQShellCategoryView::findCategory(const std::string& name) {
    for (FXQShellCategoryGroup* g : categories())
        if (g->getName() == name) return g;
    return nullptr;
}

FXQShellCategoryGroup* FXQShellCategoryView::ensureCategory(const std::string& name) {
    FXQShellCategoryGroup* g = findCategory(name);
    if (!g) {
        g = static_cast<FXQShellCategoryGroup*>(createGroup(nextKey_++, nullptr));
        refreshGroup(g);
        g->setName(name);
    }
    recalc();
    return g;
}

FXQIconItem* FXQShellCategoryView::addCategoryItem(FXQShellCategoryGroup* group,
                                                   const FXQShellItem& item) {
    if (!group) return nullptr;
    auto* element = static_cast<FXQIconItem*>(
        createElement(group, new FXQShellBrowserItem(item.name, item.id)));
    refreshElement(element);
    markCells();
    recalc();
    update();
    return element;
}

FXQIconItem* FXQShellCategoryView::findCategoryItem(FXQShellCategoryGroup* group,
                                                    const std::string& name, uint32_t id) {
    if (!group) return nullptr;
    for (FXQTerminal* t : group->children())
        if (Names(t, name, id)) return static_cast<FXQIconItem*>(t);
    return nullptr;
}

void FXQShellCategoryView::removeCategoryItem(FXQShellCategoryGroup* group,
                                              const FXQShellItem& item) {
    FXQIconItem* element = findCategoryItem(group, item.name, item.id);
    if (!element) return;
    // deleteElement forgets the current element when it is this one.
    deleteElement(element);
    recalc();
    update();
}

FXQIconItem* FXQShellCategoryView::findViewItem(const std::string& name, uint32_t id) {
    for (FXQShellCategoryGroup* g : categories())
        if (FXQIconItem* e = findCategoryItem(g, name, id)) return e;
    return nullptr;
}

void FXQShellCategoryView::dropGroup(FXQShellCategoryGroup* group) {
    deleteElement(group);
}

void FXQShellCategoryView::removeEmptyCategories() {
    for (FXQShellCategoryGroup* g : categories())
        if (g->children().empty()) dropGroup(g);
    recalc();
    update();
}

void FXQShellCategoryView::removeAllCategories(const std::vector<FXQShellCategoryGroup*>& groups) {
    for (FXQShellCategoryGroup* g : groups) dropGroup(g);
    recalc();
    update();
}

void FXQShellCategoryView::itemAdded(FXQIconItem* item) {
    FXQIconList::itemAdded(item);
    FXQBrowser* browser = getBrowser();
    if (!browser || !item) return;
    for (uint32_t size = 0; size < 3; ++size)
        item->setColumnIcon(0, 0, browser->getItemIcon(item->getItem(), size), int32_t(size));
}

void FXQShellCategoryView::applyChanges(uint32_t flags) {
    if (flags & FXQBrowser::UpdRoot) {
        for (FXQShellCategoryGroup* g : categories())
            for (FXQTerminal* t : g->children())
                if (auto* e = dynamic_cast<FXQIconItem*>(t)) itemAdded(e);
        flags &= ~uint32_t(FXQBrowser::UpdRoot);
        relayout(true);
        update();
    }
    // The shown container follows the browser without a rebuild: the items
    // stand where the shell window put them.
    setViewRoot(getShownContainer());
    FXQIconList::applyChanges(flags);
}

FXMenuPane* FXQShellCategoryView::createPopup(const FXQBrowserItem* item) {
    const FXQShellBrowserItem* s = ShellItem(item);
    if (!s || !shell_) return FXQIconList::createPopup(item);
    return shell_->getContextPane(s->getShellName());
}
