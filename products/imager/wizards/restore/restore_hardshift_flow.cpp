/*
 * Routes an image restore past or through the Hardshift pages and fills in the page of its storage
 * options. The three steps share the caller's useHardshift value: the first may reset it, and the
 * later two only read it.
 */
#include "products/imager/wizards/restore/restore_hardshift_flow.h"

#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_property_item.h"
#include "fox_supp/fxq_wizard_property_view.h"
#include "products/imager/wizards/fxq_option_property_items.h"
#include "products/imager/wizards/shares_list_packer/fxq_wizard_migrend_shares_page.h"
#include "products/imager/wizards/wizard_texts.h"

namespace RestoreHardshiftFlow {

int32_t afterItems(bool fileArchive, bool windowsAmongSources, int32_t& useHardshift) {
    // With a file archive the reset 0 carries through the later steps: 3052 leads to 3054, and
    // that to 0, so no Hardshift page is met.
    if (fileArchive || !windowsAmongSources) {
        useHardshift = 0;
        return kAfterChoice;
    }
    // The value is left as it was here, so an earlier choice survives a return to the items.
    return kHardshiftChoice;
}

int32_t afterChoice(int32_t useHardshift) {
    return useHardshift == 0 ? kAfterDrivers : kDrivers;
}

int32_t afterDrivers(int32_t useHardshift) {
    return useHardshift == 0 ? 0 : kStorageOptions;
}

void describeStorageOptions(FXQWizardPageDesc& desc, FXObject* owner,
                            DriverStorageSettings* storages) {
    using WizardTexts::Text;
    desc.id = kStorageOptions;
    desc.flags = 0x80000 | WIZPAGE_VERTICAL;
    desc.title = Text(3540, u"Restore operation options");
    desc.subtitle = Text(3541,
                         u"You can set up restore options. Choose the category in the tree "
                         u"and set the options in the right pane.");
    desc.helpTopic = 100195;
    FXQPropertyPageDesc categories(owner, 2);
    auto* list = new FXQWizardPropertyViewItem(0);
    // The lambda holds just the raw storages pointer, so the settings must still exist whenever it
    // is called.
    list->appendItem(
        FXQOptionCategory::MassStorageDrivers(categories, [storages](FXQWizardPageDesc& page) {
            FXQWizardMigrendSharesPage::describe(page, storages);
        }));
    auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
    column->setOptions(0xC00);
    column->appendSubitem(list);
    desc.items = column;
}

}  // namespace RestoreHardshiftFlow
