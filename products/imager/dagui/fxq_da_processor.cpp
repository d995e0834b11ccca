#include "products/imager/dagui/fxq_da_processor.h"

#include "fox_supp/fxq_browser.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_app.h"

namespace P = DaParam;

FXIMPLEMENT(FXQDaProcessor, FXQProcessor, nullptr, 0)

bool DaFsManager::isAllowed(uint32_t type) const {
    FXQDaApp* app = FXQDaApp::instance();
    return app ? app->isFileSystemAllowed(type) : true;
}

FXQDaProcessor::FXQDaProcessor(FXQBrowser* browser, FXObject* target, uint32_t message)
    : FXQProcessor(FXApp::instance(), target, message), browser_(browser) {}

FXQDaProcessor::~FXQDaProcessor() {
    fsManager_.reset();
}

int32_t FXQDaProcessor::runOperation(FXQProcessorOperation* operation, void* data) {
    // The layer counts: a write of refresh_prevent holds its refreshes back
    // one level, whatever the value, and a write of refresh_allow releases
    // one. Writing refresh_prevent again to release held them back for
    // good (every change the disk model reported afterwards was kept
    // pending). The release comes also when the operation throws.
    da_set_param(P::kRefreshPrevent, 1);
    struct Release {
        ~Release() { da_set_param(P::kRefreshAllow, 1); }
    } release;
    return FXQProcessor::runOperation(operation, data);
}

FXWindow* FXQDaProcessor::getOwnerWindow() const {
    FXApp* app = FXApp::instance();
    return app ? app->getActiveWindow(true) : nullptr;
}

DaProcessor::FsManager* FXQDaProcessor::getFsManager() {
    if (!fsManager_) {
        DaProcessor::FsManager* made = createFsManager();
        fsManager_.reset(made ? made : new DaFsManager(this));
    }
    return fsManager_.get();
}

void FXQDaProcessor::refreshBrowser() {
    da_set_param(P::kFlush, 0);
    da_set_param(P::kLock, 0);
    da_set_param(P::kLockPartStruc, 0);
    if (browser_) browser_->requestUpdate(uint32_t(-1));
}
