/*
 * Ties a wizard dialog to a disk browser and to the processor that serves it. The constructor sets
 * up the browser without a root; createBrowsers later connects to the computer and supplies one
 * before the base class builds its own browsers. For the run itself, an optional callback is
 * activated around the base operation, and the same callback takes precedence when a commit is
 * asked for.
 */
#include "products/imager/wizards/fxq_da_subwizard_dialog.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/fxq_da_properties.h"

namespace K = FXQDaKind;

FXIMPLEMENT_ABSTRACT(FXQDaSubwizardDialog, FXQSubwizardDialog, nullptr, 0)

FXQDaSubwizardDialog::FXQDaSubwizardDialog(
    FXWindow* owner, void* unused, uint32_t flags,
    const Processor::AutoRef<Processor::BatchStatement>& statement)
    : FXQSubwizardDialog(owner, unused, flags, statement) {
    browser_ = new FXQDaBrowser(qapp());
    // This is the dialog's own reference, given back in the destructor.
    browser_->AddRef();
    // Disks and partitions can be chosen; computers, tables and the other
    // regions cannot.
    browser_->resetKindSetB(false, false);
    browser_->setKindInSetB(K::kDisk, true, false);
    browser_->setKindInSetB(K::kLogical, true, false);
    browser_->setKindInSetB(K::kPrimary, true, false);
    browser_->setTarget(this, kBrowserMessage);
    browser_->setKindInSetA(K::kFree, false, false);
    browser_->setKindInSetA(K::kUnknown, false, false);
    browser_->setViewMode(kBrowserViewMode);
    processor_ = std::make_unique<FXQDaProcessor>(browser_, nullptr, 0);
    // Registers itself in the processor, which deletes it.
    new FXQDaProperties(processor_.get());
}

FXQDaSubwizardDialog::~FXQDaSubwizardDialog() {
    // The processor was built on the browser and goes first, while the dialog's reference still
    // keeps the browser alive.
    processor_.reset();
    if (browser_) browser_->Release();
    browser_ = nullptr;
}

FXQDaApp* FXQDaSubwizardDialog::getApp() {
    // Gives null when the running application is of another class, so callers have to test it.
    return dynamic_cast<FXQDaApp*>(qapp());
}

FXQDaBrowser* FXQDaSubwizardDialog::getDaBrowser() {
    // The added reference belongs to the caller; without a matching release the browser would
    // outlive the dialog.
    if (browser_) browser_->AddRef();
    return browser_;
}

// The wizard's own callback wins, then the application's commit; with neither a callback nor an
// application the result is empty.
Processor::AutoRef<Processor::Commit> FXQDaSubwizardDialog::getCommit() {
    if (Processor::AutoRef<DaProcessor::Commit> own = getCallback())
        return Processor::AutoRef<Processor::Commit>(static_cast<Processor::Commit*>(own.Raw()));
    FXQDaApp* app = getApp();
    if (!app) return {};
    Processor::AutoRef<DaProcessor::Commit> commit = app->getCommit();
    return Processor::AutoRef<Processor::Commit>(static_cast<Processor::Commit*>(commit.Raw()));
}

bool FXQDaSubwizardDialog::needsReboot() {
    return da_get_param(DaParam::kNeedRebootAfter) != 0;
}

bool FXQDaSubwizardDialog::createBrowsers() {
    FXQDaApp* app = getApp();
    if (!app) return false;
    const uintptr_t computer = app->connect(nullptr, 7);
    if (!computer) return false;
    // The connection result is only tested for zero; the computer object is made from the id the
    // layer reports after connecting, so the order of the two steps matters.
    DaProcessor::AutoRef<DaProcessor::Holder> object =
        DaProcessor::MakeComputer(uint32_t(da_get_param(DaParam::kComputer)));
    if (!object) return false;
    FXQDaBrowserItem item(object.Raw());
    // Reached only after each check has passed, so a failure above leaves the former root in
    // place.
    browser_->setRoot(&item);
    // The storage-device and hidden-place browsers of the location tree.
    return FXQSubwizardDialog::createBrowsers();
}

int32_t FXQDaSubwizardDialog::executeOperation() {
    // This reference is declared before the guard and so is destroyed after it, which keeps the
    // guard's raw pointer valid during Deactivate.
    Processor::AutoRef<DaProcessor::Commit> callback = getCallback();
    if (callback) callback->Activate();
    // Detached on every way out: the callback dies with the wizard.
    struct Detach {
        DaProcessor::Commit* callback;
        ~Detach() {
            if (callback) callback->Deactivate();
        }
    } detach{callback.Raw()};
    return FXQSubwizardDialog::executeOperation();
}
