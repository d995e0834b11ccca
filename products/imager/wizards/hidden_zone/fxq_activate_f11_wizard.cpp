/*
 * Assembles the activation wizard in its constructor by building on FXQManageHiddenWizard. The
 * base is made with its pages held back, then titles, pictures and state are set, and after that
 * come the optional welcome page, the shared pages and the optional summary, in that order. The
 * caller's options steer just the first and last of these, while the base receives a fixed set.
 */
#include "products/imager/wizards/hidden_zone/fxq_activate_f11_wizard.h"

#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/wizards/fxq_wizard_markup.h"

FXIMPLEMENT(FXQActivateF11Wizard, FXQManageHiddenWizard, nullptr, 0)

namespace {

namespace O = ManageOption;

// What the subwizard is given: activation mode, neither the manage welcome
// page nor the subwizard's summary.
constexpr uint32_t kSubwizardOptions = O::kActivation | O::kNoSummary | O::kNoWelcome;

}  // namespace

FXQActivateF11Wizard::FXQActivateF11Wizard(FXWindow* owner, void* parent, uintptr_t,
                                           uint32_t options)
    : FXQManageHiddenWizard(owner, parent, kSubwizardOptions, PagesLater{}) {
    setTitle(FXString(u"Activate Qorvane Wakemend"));
    setWindowText(FXString(u"ActivateWizard"));
    setPictures(u"banner_activate.png", u"image_activate.png");
    // The fixed options stand here while the pages are built and are replaced at the end of the
    // constructor, so code that runs during addPages() sees a different value from code that runs
    // later.
    state_.options = kSubwizardOptions;
    state_.welcome = !(options & O::kNoWelcome);
    if (state_.welcome) {
        FXQWizardPageDesc desc;
        desc.id = ManagePage::kWelcome;
        desc.flags = 0x20001;
        auto* column = new FXQWizardVerticalItem(nullptr, nullptr, FXString());
        column->setOptions(0x400);
        column->appendSubitem(new FXQWizardMarkup(
            FXString(u"<bold>Welcome to the Activate Qorvane Wakemend Wizard!</bold>\n\nThis "
                     u"wizard will help you to enable Qorvane Wakemend. Qorvane Wakemend allows "
                     u"you to restore your computer at boot time before operating system "
                     u"starts."),
            0x100C00));
        auto* bottom = new FXQWizardHorizontalItem(column, nullptr, FXString());
        bottom->setOptions(0x400);
        bottom->appendSubitem(new FXQWizardMarkup(
            FXString(u"Please click <bold>Next</bold> to continue."), 0x100400));
        // The column alone goes into the description, as the root of the page's content; the row
        // with the closing line was tied to it when it was made.
        desc.items = column;
        addPage(desc);
    }
    addPages();
    if (!(options & O::kNoSummary)) addSummaryPage(FXString(), false);
    // The page order reads this wizard's own pages: its welcome page and its
    // summary.
    state_.options = O::kActivation | (options & (O::kNoWelcome | O::kNoSummary));
}

FXQActivateF11Wizard::~FXQActivateF11Wizard() = default;
