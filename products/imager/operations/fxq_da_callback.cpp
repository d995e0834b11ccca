/*
 * Lets code on a worker thread run functions and show message boxes safely beside the GUI. A
 * caller obtains the serializer from QueryInterfaceExact and passes a function to Execute, which
 * hands it to callLocked through the adapter RunLockedCall. Without an application, functions run
 * directly and messages answer 0.
 */
#include "products/imager/operations/fxq_da_callback.h"

#include "products/imager/dagui/fxq_da_app.h"
#include "toolkit/fx_window.h"

using Processor::AutoRef;

FXQDaCallback::FXQDaCallback(FXQDaApp* app)
    : DaProcessor::CommitDelegator(app ? app->getCommit() : AutoRef<DaProcessor::Commit>()),
      app_(app) {}

FXQDaCallback::~FXQDaCallback() = default;

AutoRef<Processor::Interface> FXQDaCallback::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    if (id == Processor::Serializer::kInterfaceId) {
        Processor::MetaClass* mc = Processor::InterfaceMetaClass<Processor::Serializer>::Instance();
        // A null exact accepts this object; a different meta-class falls through to the base.
        if (!exact || exact == mc)
            return AutoRef<Processor::Interface>::FromTyped(
                static_cast<Processor::Serializer*>(this));
    }
    return DaProcessor::CommitDelegator::QueryInterfaceExact(id, exact);
}

namespace {

struct LockedCall {
    Processor::Serializer::Function fn;
    void* arg;
};

int32_t RunLockedCall(void* p) {
    auto* call = static_cast<LockedCall*>(p);
    // The casts keep all 32 bits: 0xFFFFFFFF travels as -1 and Execute turns it back.
    return int32_t(call->fn(call->arg));
}

}  // namespace

uint32_t FXQDaCallback::Execute(Function fn, void* arg) {
    LockedCall call{fn, arg};
    if (!app_) return fn(arg);
    return uint32_t(app_->callLocked(&RunLockedCall, &call));
}

uint32_t FXQDaCallback::showMessage(const Processor::DaTextRecord& record) {
    if (!app_) return 0;
    // The main window steps aside unless it is the window the box is
    // opened over: a box owned by a hidden window is never drawn.
    FXWindow* main = app_->getMainWindow();
    // Remembered before hiding, so a window that was already hidden is not brought up afterwards.
    const bool shown = main && main->shown() && main != app_->getActiveWindow(true);
    if (shown) main->hide();
    const uint32_t answer = app_->showJobMessage(record);
    if (shown) main->show();
    return answer;
}
