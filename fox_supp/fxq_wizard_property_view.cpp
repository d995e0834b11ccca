/*
 * Puts a tree of properties on a wizard page and lets the wizard check and apply them. When the
 * page is built, the sub-item makes a view, hands it the listed properties in order and then fills
 * the tree, so properties have to be added before that. A change of selection runs the base
 * handler and then writes the current property's state through a pointer supplied from outside.
 */
#include "fox_supp/fxq_wizard_property_view.h"

#include "fox_supp/fxq_property_item.h"
#include "fox_supp/fxq_wizard_property_item.h"
#include "toolkit/fx_tree_list.h"

namespace {

using V = FXQWizardPropertyView;

const FXMapEntry kWizardPropertyViewMap[] = {
    FXMAPFUNC(MsgChanged, FXQPropertyView::TreeId, V, onSelectionChanged),
};

// The view of a wizard page: the tree with every branch open, the items
// kept by the sub-item; the second word adds bit 30 for the view to read.
constexpr uint32_t kViewOptions = 0xB0000C00u, kAlternateViewOptions = 0xF0000C00u;

// A wizard property is asked through validate(), because its leavePage() would also take the open
// page back into the description.
bool ItemValidates(FXQPropertyItem* item) {
    if (auto* w = dynamic_cast<FXQWizardPropertyItem*>(item)) return w->validate();
    return item->leavePage();
}

}  // namespace

FXIMPLEMENT(FXQWizardPropertyView, FXQPropertyView, kWizardPropertyViewMap,
            sizeof(kWizardPropertyViewMap) / sizeof(kWizardPropertyViewMap[0]))

FXQWizardPropertyView::FXQWizardPropertyView(FXWindow* parent, uint32_t options)
    : FXQPropertyView(parent, Processor::AutoRef<Processor::Interface>(), options) {}

int32_t FXQWizardPropertyView::getDefaultWidth() {
    FXWindow* first = getFirst();
    return first ? first->getDefaultWidth() : 1;
}

int32_t FXQWizardPropertyView::getDefaultHeight(int32_t width) {
    FXWindow* first = getFirst();
    return first ? first->getDefaultHeight(width) : 1;
}

// showValue() may run repeatedly, so the flag keeps a later call from reopening branches the user
// has closed.
void FXQWizardPropertyView::expandOnce() {
    if (expanded_) return;
    expanded_ = true;
    if (tree()) tree()->expandAll(nullptr);
}

uint32_t FXQWizardPropertyView::getState() const {
    FXQPropertyItem* item = currentItem();
    if (!item) return 1;
    if (auto* w = dynamic_cast<FXQWizardPropertyItem*>(item)) return w->getPageState();
    return item->getState();
}

int32_t FXQWizardPropertyView::onSelectionChanged(FXObject* sender, FXSelector sel, void* data) {
    // The base handler goes first, so getState() reads whichever item is current once that handler
    // is done.
    const int32_t r = onTreeChanged(sender, sel, data);
    if (stateTarget_) *stateTarget_ = getState();
    return r;
}

FXQWizardPropertyViewItem::FXQWizardPropertyViewItem(uint32_t options)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), 0xC00, nullptr), options_(options) {}

// The list owns its items, so appending the same item twice would delete it twice.
FXQWizardPropertyViewItem::~FXQWizardPropertyViewItem() {
    for (FXQPropertyItem* item : items_) delete item;
    items_.clear();
}

FXWindow* FXQWizardPropertyViewItem::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    const uint32_t options = (options_ & FXQWizardPropertyViewItemOption::Alternate)
                                 ? kAlternateViewOptions
                                 : kViewOptions;
    view_ = new FXQWizardPropertyView(parent, options);
    view_->setStateTarget(stateTarget_);
    for (FXQPropertyItem* item : items_) view_->appendItem(item);
    view_->fillTree();
    widget_ = view_;
    return view_;
}

// The target is kept for a view built later and must outlive the view, which writes to it at each
// selection change; null stops the writing.
void FXQWizardPropertyViewItem::setStateTarget(uint32_t* target) {
    stateTarget_ = target;
    if (view_) view_->setStateTarget(target);
}

void FXQWizardPropertyViewItem::showValue() {
    if (!view_) return;
    view_->expandOnce();
    view_->recalc();
}

void FXQWizardPropertyViewItem::apply() {
    for (FXQPropertyItem* item : items_) item->apply();
}

// Stops at the first property that refuses and returns 0; an empty list gives 1.
int32_t FXQWizardPropertyViewItem::validate() {
    for (FXQPropertyItem* item : items_) {
        if (!item->isApplicable() || item->getState() == 1) continue;
        if (!ItemValidates(item)) return 0;
    }
    return 1;
}
