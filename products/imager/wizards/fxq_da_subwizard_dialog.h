// The wizard frame bound to the disk-administration layer: a disk browser
// over the local computer as the layer shows it (with the planned
// operations), the commit of the wizard's own callback or else the
// application's, that callback registered with the layer while the
// operation runs, and the reboot question answered by the layer's state.
//
// Rules:
// - The wizard's callback is the layer's active callback only while the
//   run lasts: it is detached on every way out, a run that throws
//   included, so the layer never keeps a callback that dies with the
//   wizard.
// - A failed opening of the local computer leaves the browser's root and
//   the frame's browsers as they were; errors of the opening reach the
//   caller unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/diskadm/da_commit.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"

class FXQDaApp;
class FXQDaBrowser;
class FXQDaProcessor;

class FXQDaSubwizardDialog : public FXQSubwizardDialog {
    FXDECLARE(FXQDaSubwizardDialog)
public:
    // The message id the disk browser sends the dialog.
    static constexpr uint32_t kBrowserMessage = 20077;
    static constexpr int32_t kBrowserViewMode = 18;

    FXQDaSubwizardDialog(FXWindow* owner, void* unused, uint32_t flags,
                         const Processor::AutoRef<Processor::BatchStatement>& statement);
    ~FXQDaSubwizardDialog() override;

    FXQDaApp* getApp();

    int32_t executeOperation() override;
    // Opens (or reuses) the local computer and makes it the disk browser's
    // root, then makes the frame's browsers; false when there is no
    // computer (then nothing is touched).
    bool createBrowsers() override;
    Processor::AutoRef<Processor::Commit> getCommit() override;
    bool needsReboot() override;

    // A new reference to the disk browser (the caller releases it).
    FXQDaBrowser* getDaBrowser();
    // The wizard's own disk-administration callback; none here.
    virtual Processor::AutoRef<DaProcessor::Commit> getCallback() { return {}; }

    // The processor of the browser's operations (the properties among
    // them); the views that show the browser take it.
    FXQDaProcessor* getDaProcessor() const { return processor_.get(); }

protected:
    FXQDaSubwizardDialog() = default;

private:
    FXQDaBrowser* browser_ = nullptr;
    std::unique_ptr<FXQDaProcessor> processor_;
};
