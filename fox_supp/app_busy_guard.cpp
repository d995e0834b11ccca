#include "fox_supp/app_busy_guard.h"

#include "fox_supp/fxq_app.h"
#include "processor/object.h"

AppBusyGuard::AppBusyGuard(FXQorvaneApp* app) : app_(app) {
    if (!app_) Processor::ThrowNullReference();
    app_->beginWaitCursor(1);
    try {
        token_ = app_->beginProgress();
    } catch (...) {
        app_->endWaitCursor(0);
        throw;
    }
}

AppBusyGuard::~AppBusyGuard() {
    // A destructor must not throw: what ending the progress throws is
    // dropped so that the wait-cursor level still ends.
    try {
        if (token_ != 0) app_->endProgress(token_);
    } catch (...) {
    }
    app_->endWaitCursor(0);
}
