#include "fox_supp/fxq_file_name_filter.h"

#include <iterator>

#include "fox_supp/fxq_file_browser.h"

namespace {
const FXMapEntry FXQFileNameFilterMap[] = {
    FXMAPFUNC(MsgCommand, FXQFileNameFilter::Chosen, FXQFileNameFilter, onChosen),
};
}  // namespace
FXIMPLEMENT(FXQFileNameFilter, FXComboBox, FXQFileNameFilterMap, std::size(FXQFileNameFilterMap))

FXQFileNameFilter::FXQFileNameFilter(FXComposite* parent, FXQFileBrowser* browser, uint32_t options,
                                     int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom)
    : FXComboBox(parent, 0, 5, nullptr, Chosen, options, x, y, width, height, paddingLeft,
                 paddingRight, paddingTop, paddingBottom),
      browser_(browser) {
    setTarget(this);
    reloadFilters();
}

void FXQFileNameFilter::create() {
    reloadFilters();
    FXComboBox::create();
}

void FXQFileNameFilter::reloadFilters() {
    clearItems();
    if (!browser_) return;
    for (uint32_t i = 0; i < browser_->filterCount(); ++i)
        if (const FXQFileFilter* f = browser_->getFilter(i)) appendItem(f->line);
    if (getNumItems() > 0) selectItem(int32_t(browser_->getCurrentFilterIndex()));
}

int32_t FXQFileNameFilter::onChosen(FXObject*, FXSelector, void*) {
    const int32_t index = getCurrentItem();
    if (browser_ && index >= 0) browser_->setCurrentFilter(uint32_t(index));
    return 1;
}
