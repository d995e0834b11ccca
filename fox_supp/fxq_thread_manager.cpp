#include "fox_supp/fxq_thread_manager.h"

#include "file/mount/volume/share_access.h"
#include "toolkit/fx_window.h"

namespace {

struct StartRecord {
    FXQThreadManager* manager;
    FXQThreadManager::Work work;
    void* data;
};

}  // namespace

FXQThreadManager::FXQThreadManager(FXWindow* widget) : widget_(widget) {
    proxyMutex_.Init();
}

FXQThreadManager::~FXQThreadManager() {
    // The thread is detached: the last reference may go on the worker itself.
    thread_.reset();
    proxyMutex_.Destroy();
}

uint32_t FXQThreadManager::entry(void* p) {
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(p));
    {
        // A worker reading folders never asks the user for a logon.
        NetInteractiveGuard quiet;
        record->work(record->manager, record->data);
    }
    // The reference that start took for the worker's lifetime.
    record->manager->Release();
    return 0;
}

bool FXQThreadManager::start(Work work, void* data) {
    // The caller's reference may be the only other one: keep the manager
    // (and its thread object) alive until Start has returned even when the
    // worker ends at once.
    Processor::RefPtr<FXQThreadManager> self(this);
    Processor::ScopedLock hold(GetMutex());
    if (thread_) return false;
    thread_ = Processor::ThreadUnx::Create(true);
    AddRef();
    auto* record = new StartRecord{this, work, data};
    if (!thread_->Start(&FXQThreadManager::entry, record)) {
        delete record;
        Release();
        thread_.reset();
        return false;
    }
    return true;
}

FXWindow* FXQThreadManager::lockWidget() {
    proxyMutex_.Lock();
    return widget_;
}

void FXQThreadManager::unlockWidget() {
    proxyMutex_.Unlock();
}

bool FXQThreadManager::postChore(uint32_t id, FXQorvaneApp::choreParam* data, uintptr_t word,
                                 bool replace) {
    Processor::ScopedLock hold(proxyMutex_);
    if (!widget_ || !isAlive()) return false;
    // Through the application whose chores are open, never one being torn
    // down; data not posted is freed there.
    return FXQorvaneApp::postChoreToOpen(widget_, id, data, word, replace);
}

void FXQThreadManager::abandon() {
    Processor::ScopedLock hold(GetMutex());
    alive_.store(false, std::memory_order_release);
}

void FXQThreadManager::detach() {
    Processor::ScopedLock hold(proxyMutex_);
    if (widget_) widgetDetached(widget_);
    widget_ = nullptr;
}

void FXQThreadManager::widgetDetached(FXWindow*) {}

FXQThreadControl::~FXQThreadControl() {
    reset();
}

void FXQThreadControl::reset() {
    if (FXQThreadManager* m = manager_.Get()) {
        m->abandon();
        m->detach();
        manager_.Drop();
    }
}

FXQThreadManager* FXQThreadControl::renew(FXWindow* widget) {
    reset();
    manager_ = Processor::RefPtr<FXQThreadManager>(new _taskManager(widget));
    return manager_.Get();
}

void FXQThreadControl::hold(FXQThreadManager* manager) {
    reset();
    manager_ = Processor::RefPtr<FXQThreadManager>(manager);
}
