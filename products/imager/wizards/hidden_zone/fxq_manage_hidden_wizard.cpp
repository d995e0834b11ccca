/*
 * Puts a welcome page in front of the management subwizard's own pages. The base class is built
 * with PagesLater, which leaves the pages to be added afterwards, so the public constructor can
 * add the welcome page first and call addPages() last. The protected constructor does neither
 * step.
 */
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_wizard.h"

#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/wizards/fxq_wizard_markup.h"

FXIMPLEMENT(FXQManageHiddenWizard, FXQManageHiddenSubwizard, nullptr, 0)

FXQManageHiddenWizard::FXQManageHiddenWizard(FXWindow* owner, void* parent, uintptr_t,
                                             uint32_t options)
    : FXQManageHiddenSubwizard(owner, parent, options, PagesLater{}) {
    // Stored whether or not the page is built, so state_ agrees with the pages the dialog really
    // has.
    state_.welcome = !(options & ManageOption::kNoWelcome);
    if (state_.welcome) {
        FXQWizardPageDesc desc;
        desc.id = ManagePage::kWelcome;
        desc.flags = 0x20001;
        auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
        column->setOptions(0x400);
        column->appendSubitem(new FXQWizardMarkup(
            FXString(u"<bold>Welcome to the Manage Qorvane Lockzone Wizard!</bold>\n\nThis wizard "
                     u"will help you to create or resize the Qorvane Lockzone. The Qorvane "
                     u"Lockzone is a protected partition on your hard disk drive that is "
                     u"inaccessible from ordinary applications and ensures that the backup "
                     u"archive once stored there will not be corrupted by the operating system or "
                     u"by running applications."),
            0x100C00));
        // The row gets column as its constructor argument, so desc.items needs to name only the
        // column.
        auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardMarkup(
            FXString(u"Please click <bold>Next</bold> to continue."), 0x100400));
        desc.items = column;
        addPage(desc);
    }
    // Runs with or without a welcome page, and has to stay after addPage() to keep the welcome
    // page ahead of the others.
    addPages();
}

// A derived wizard using this constructor must set state_.welcome and call addPages() itself.
FXQManageHiddenWizard::FXQManageHiddenWizard(FXWindow* owner, void* parent, uint32_t options,
                                             PagesLater)
    : FXQManageHiddenSubwizard(owner, parent, options, PagesLater{}) {}

FXQManageHiddenWizard::~FXQManageHiddenWizard() = default;
