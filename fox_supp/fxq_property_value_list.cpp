// The value list of an options page: a simple list of two columns.
#include "fox_supp/fxq_property_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "processor/catalogue.h"
#include "toolkit/fx_composite.h"

namespace {

// Options of the value list: the header offers no menu; the list fills its
// parent.
constexpr uint32_t kValueListOptions = ICONLIST_NO_HEADER_MENU | HINT_FILL_X | HINT_FILL_Y;
// Both columns stretch, sort on a click and take part in the
// choose-details dialog.
constexpr uint32_t kValueColumnFlags = 0x1920;
// The list's browser gives its rows check marks.
constexpr uint32_t kValueBrowserOptions = FXQBrowser::OptClickChecks;

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXQSimpleList* FXQPropertyItem::createValueList(FXWindow* parent) {
    auto* composite = dynamic_cast<FXComposite*>(parent);
    if (!composite) return nullptr;
    auto* list = new FXQSimpleList(composite, kValueListOptions);
    list->addColumn(Text(3143, u"Item"), kValueColumnFlags, 0);
    list->addColumn(Text(3144, u"Value"), kValueColumnFlags, 1);
    list->setBrowserOptions(kValueBrowserOptions);
    list->setBackColor(FXColorRef::makeColor(parent->getBackColor()));
    list->setStyleColor(0, parent->getBackColor());
    if (parent->isCreated()) list->create();
    return list;
}

FXQIconItem* FXQPropertyItem::addValue(const FXString& text, const FXString& value) {
    if (!valueList_) {
        FXWindow* page = getPageContainer();
        if (!page) return nullptr;
        valueList_ = createValueList(page);
        if (!valueList_) return nullptr;
        page->recalc();
    }
    FXQIconItem* row = valueList_->appendItem(text);
    if (row) valueList_->setColumnText(row, 1, value);
    return row;
}
