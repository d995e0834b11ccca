#include "products/tessar/fxq_ts_properties_dialog.h"

#include "fox_supp/fxq_app.h"
#include "products/tessar/fxq_net_property_item.h"

FXIMPLEMENT_ABSTRACT(FXQTsPropertyView, FXQPropertyView, nullptr, 0)

FXQTsPropertyView::FXQTsPropertyView(FXWindow* parent, uint32_t options, uint32_t mode)
    : FXQPropertyView(parent, Processor::AutoRef<Processor::Interface>(), options), mode_(mode) {}

void FXQTsPropertyView::fillTree() {
    // The items are made once, with the view; a rebuild of the tree shows
    // the same items again (the network item's records keep what the pages
    // collected).
    if (rootItems().empty()) {
        if (mode_ & 0x1)
            fillSecond();
        else if (mode_ & 0x100)
            fillThird();
        else
            fillNetwork();
    }
    FXQPropertyView::fillTree();
}

void FXQTsPropertyView::fillNetwork() {
    appendItem(new FXQNetPropertyItem(this, nullptr));
}

FXIMPLEMENT_ABSTRACT(FXQTsPropertiesDialog, FXQPropertyDialog, nullptr, 0)

FXQTsPropertiesDialog::FXQTsPropertiesDialog(FXWindow* owner, void*, uint32_t options)
    : FXQPropertyDialog(owner, Processor::AutoRef<Processor::Interface>(), FXString(u"Options"),
                        FXString(u"You can view and set the options for the selected items."),
                        nullptr, options | 0x2400100) {}

void FXQTsPropertiesDialog::create() {
    const bool first = !isCreated();
    FXQPropertyDialog::create();
    if (first && view()) {
        view()->fillTree();
        // The network item's page comes with the first entry's children.
        if (FXTreeList* tree = view()->tree()) tree->expandAll(nullptr);
    }
}

int32_t FXQTsPropertiesDialog::getDefaultWidth() {
    const int32_t w = FXQPropertyDialog::getDefaultWidth();
    return w < kMinimumWidth ? kMinimumWidth : w;
}

int32_t FXQTsPropertiesDialog::getDefaultHeight(int32_t width) {
    const int32_t h = FXQPropertyDialog::getDefaultHeight(width);
    return h < kMinimumHeight ? kMinimumHeight : h;
}

void FXQTsPropertiesDialog::createButtons() {
    namespace B = FXQOperationButton;
    FXQOperationDialog::createButtons(B::Accept | B::Cancel | B::Help, B::Accept);
}

FXQPropertyView* FXQTsPropertiesDialog::createView(FXComposite* parent) {
    return new FXQTsPropertyView(parent, 0x18000c00, 0);
}
