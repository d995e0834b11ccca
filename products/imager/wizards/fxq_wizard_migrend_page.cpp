/*
 * Puts a driver-choice frame into a wizard page and keeps it in step with the wizard's settings.
 * describe() wraps the settings pointer in a UserData object, setUserData() takes it out again,
 * and init() builds the frame over it, so the data has to arrive before init(). Both ways off the
 * page store the choice first, and the accessors reach the frame's controls through frame_.
 */
#include "products/imager/wizards/fxq_wizard_migrend_page.h"

#include "products/imager/migrend/fxq_ts_migrend_drivers_frame.h"
#include "products/imager/migrend/hardshift_text.h"
#include "products/imager/wizards/fxq_option_page_kit.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_radio_button.h"

// The radios and the list are the body's: the page has no messages of its
// own.
FXIMPLEMENT(FXQWizardMigrendPage, FXQWizardPage, nullptr, 0)

namespace {
constexpr uint32_t kSkipHelp = 1;
constexpr uint32_t kInstallHelp = 2;
}  // namespace

void FXQWizardMigrendPage::describe(FXQWizardPageDesc& desc, MassStorageDriverSettings* settings) {
    OptionPageKit::Describe(desc, metaClassCell, new UserData(settings));
}

void FXQWizardMigrendPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    // User data that is null or of another type leaves settings_ null instead of a wrongly typed
    // pointer.
    auto* d = dynamic_cast<UserData*>(data.Get());
    settings_ = d ? d->settings : nullptr;
}

int32_t FXQWizardMigrendPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    frame_ = new FXQTSMigrendDriversFrame(static_cast<FXComposite*>(getPacker()), settings_);
    // Two keys, so that each radio keeps its own text.
    addHelpText(kSkipHelp, frame_->skipButton(), Hardshift::Text(3025, u"Do not enforce drivers."));
    addHelpText(kInstallHelp, frame_->installButton(),
                Hardshift::Text(3027,
                                u"Select the button if you want to install drivers forcedly and "
                                u"then add the drivers in the list below."));
    return 1;
}

void FXQWizardMigrendPage::onDestroyPage() {
    // The window tree deletes the body, and with it the working list.
    frame_ = nullptr;
}

int32_t FXQWizardMigrendPage::allowNext() {
    // The choice is stored before the base class is asked, so it is kept even when the base
    // refuses to go on.
    if (frame_) frame_->storeChoice();
    return FXQWizardPage::allowNext();
}

int32_t FXQWizardMigrendPage::allowBack() {
    if (frame_) frame_->storeChoice();
    return 1;
}

FXRadioButton* FXQWizardMigrendPage::installButton() const {
    return frame_ ? frame_->installButton() : nullptr;
}

FXRadioButton* FXQWizardMigrendPage::skipButton() const {
    return frame_ ? frame_->skipButton() : nullptr;
}

FXList* FXQWizardMigrendPage::driverList() const {
    return frame_ ? frame_->driversList()->getList() : nullptr;
}
