#include "fox_supp/fxq_file_name_filter.h"

#include <iterator>

#include "fox_supp/fxq_document.h"
#include "fox_supp/fxq_file_browser.h"

namespace {
const FXMapEntry FXQFileNameFilterMap[] = {
    FXMAPFUNC(MsgCommand, FXQFileNameFilter::Chosen, FXQFileNameFilter, onChosen),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, FXQFileNameFilter, onBrowserUpdate),
};
// The browser's notification flag: its filters or its current filter changed.
constexpr uintptr_t kFiltersChanged = 0x10;
}  // namespace
FXIMPLEMENT(FXQFileNameFilter, FXComboBox, FXQFileNameFilterMap, std::size(FXQFileNameFilterMap))

FXQFileNameFilter::FXQFileNameFilter(FXComposite* parent, FXQFileBrowser* browser, uint32_t options,
                                     int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom)
    : FXComboBox(parent, 0, 5, nullptr, Chosen, options, x, y, width, height, paddingLeft,
                 paddingRight, paddingTop, paddingBottom),
      browser_(browser),
      browserRef_(browser) {
    setTarget(this);
    reloadFilters();
}

FXQFileNameFilter::~FXQFileNameFilter() {
    detachFromBrowser();
}

void FXQFileNameFilter::detachFromBrowser() {
    if (registered_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    registered_ = false;
}

void FXQFileNameFilter::create() {
    if (browser_ && !registered_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        registered_ = true;
    }
    reloadFilters();
    FXComboBox::create();
}

void FXQFileNameFilter::destroy() {
    detachFromBrowser();
    FXComboBox::destroy();
}

void FXQFileNameFilter::reloadFilters() {
    if (!browser_) {
        clearItems();
        return;
    }
    // The rows are rebuilt only when the filters differ from them: a row
    // just chosen stays the list's own while its choice is passed on.
    const int32_t count = int32_t(browser_->filterCount());
    bool same = getNumItems() == count;
    for (int32_t i = 0; same && i < count; ++i) {
        const FXQFileFilter* f = browser_->getFilter(uint32_t(i));
        same = f && getItemText(i) == f->line;
    }
    if (!same) {
        clearItems();
        for (int32_t i = 0; i < count; ++i)
            if (const FXQFileFilter* f = browser_->getFilter(uint32_t(i))) appendItem(f->line);
    }
    if (getNumItems() > 0) {
        const int32_t current = int32_t(browser_->getCurrentFilterIndex());
        if (current < getNumItems() && (!same || getCurrentItem() != current)) selectItem(current);
        setNumVisible(getNumItems());
    }
}

int32_t FXQFileNameFilter::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    if (reinterpret_cast<uintptr_t>(data) & kFiltersChanged) reloadFilters();
    // Every view of the browser is told: the notification is not taken.
    return 0;
}

int32_t FXQFileNameFilter::onChosen(FXObject*, FXSelector, void*) {
    const int32_t index = getCurrentItem();
    if (browser_ && index >= 0) browser_->setCurrentFilter(uint32_t(index));
    return 1;
}
