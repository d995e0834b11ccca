#include "processor/diskadm/da_callback.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_user_operation.h"
#include "processor/resources/settings.h"
#include "storage/disk_hooks.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

using Processor::AutoRef;
using Processor::String;

namespace {

struct SavedAdmin {
    DaHooks::ProgressHook progress = nullptr;
    DaHooks::EventHook event = nullptr;
    DaHooks::ErrorHook error = nullptr;
    DaHooks::StepHook step = nullptr;
    DaHooks::ConfirmHook confirm = nullptr;
    DaHooks::PropertyReleaseHook release = nullptr;
    DaHooks::QueryHook query = nullptr;
};

// Recursive: activation re-enters it, and a dispatched call may activate or
// deactivate callbacks.
struct Registry {
    std::recursive_mutex lock;
    std::vector<AutoRef<CallbackHandler>> receivers;  // front first
    CallbackController* controller = nullptr;
    DiskHooks::Saved disk;
    SavedAdmin admin;
};

Registry& Reg() {
    // Never destroyed: hooks may be called during the process end.
    static Registry* r = new Registry;
    return *r;
}

AutoRef<CallbackHandler> Front() {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (r.receivers.empty()) return nullptr;
    return r.receivers.front();
}

// Runs call on the receiver, through its serializer when it offers one; the
// package lives on this stack until Execute has returned.
template <class F>
void Serialized(const AutoRef<CallbackHandler>& receiver, F&& call) {
    AutoRef<Processor::Serializer> s = receiver.template Query<Processor::Serializer>();
    if (!s) {
        call();
        return;
    }
    s->Execute(
        [](void* arg) -> uint32_t {
            (*static_cast<F*>(arg))();
            return 0;
        },
        &call);
}

int32_t DispatchIoError(uint32_t disk, int kind, uint64_t sector, uint32_t tag) {
    auto r = Front();
    if (!r) return Answer::kCancel;
    int32_t out = 0;
    Serialized(r, [&] { out = r->DiskIoError(disk, kind, sector, tag); });
    return out;
}
int32_t DispatchVolumeLock(uintptr_t context, uint32_t code, const String& text) {
    auto r = Front();
    if (!r) return Answer::kCancel;
    int32_t out = 0;
    Serialized(r, [&] { out = r->PartitionBusy(context, code, text); });
    return out;
}
void DispatchLockProgress(uintptr_t context, uint32_t current, uint32_t total, uint32_t flag) {
    auto r = Front();
    if (!r) return;
    Serialized(r, [&] { r->LockProgress(context, current, total, flag); });
}
void DispatchStorageChanged() {
    auto r = Front();
    if (!r) return;
    Serialized(r, [&] { r->DisksChanged(); });
}
int32_t DispatchDiskLock(uint32_t disk, const String& text) {
    auto r = Front();
    if (!r) return Answer::kCancel;
    int32_t out = 0;
    Serialized(r, [&] { out = r->DiskLocked(disk, text); });
    return out;
}
String DispatchOwnerName() {
    auto r = Front();
    if (!r) return String();
    String out;
    Serialized(r, [&] { out = r->LockOwnerName(); });
    return out;
}
int32_t DispatchSpare(void* object, bool value) {
    auto r = Front();
    if (!r) return value;
    int32_t out = 0;
    Serialized(r, [&] { out = r->DiskFlagNotice(object, value); });
    return out;
}
void DispatchProgress(void* object, uint8_t flag, uint32_t current, uint32_t total) {
    auto r = Front();
    if (!r) return;
    Serialized(r, [&] { r->AnalyzeProgress(object, flag, current, total); });
}
uint64_t DispatchEvent(uint32_t event) {
    auto r = Front();
    if (!r) return 0;
    Serialized(r, [&] { r->CommandStarted(event); });
    return 0;
}
void DispatchError(void* context, void* object, uint32_t id, const Common::Error& error,
                   uint8_t detail) {
    auto r = Front();
    if (!r) return;
    Serialized(r, [&] { r->CommandError(context, object, id, error, detail); });
}
uint64_t DispatchStep(uint32_t a, uint32_t b) {
    auto r = Front();
    if (!r) return 0;
    // The serializer may run the call on another thread: the reporter's
    // bytes go along.
    const DaHooks::StepBytes bytes = DaHooks::CurrentStepBytes();
    Serialized(r, [&] {
        DaHooks::StepBytesScope scope(bytes.done, bytes.total);
        r->StepProgress(a, b);
    });
    return 0;
}
// The user-operation calls run on the caller's thread: the operation may need
// locks the serializer's thread would not hold.
uint8_t DispatchConfirm(void* object, uint32_t code, void* other) {
    auto r = Front();
    if (!r) return 0;
    return r->RunUserOperation(object, code, static_cast<uint32_t*>(other));
}
uint64_t DispatchRelease(uint32_t sequence) {
    auto r = Front();
    if (r) r->ReleaseUserOperation(sequence);
    return 0;
}
uint64_t DispatchQuery(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* out) {
    auto r = Front();
    if (!r) return 0;
    auto ptr = [](uint64_t v) { return reinterpret_cast<uint32_t*>(uintptr_t(v)); };
    Serialized(r, [&] {
        r->PrepareUserOperation(reinterpret_cast<void*>(uintptr_t(a)), ptr(b), ptr(c), ptr(d), out);
    });
    return 0;
}

void Install() {
    Registry& r = Reg();
    r.disk = DiskHooks::SaveAll();
    r.admin.progress = DaHooks::GetProgress();
    r.admin.event = DaHooks::GetEvent();
    r.admin.error = DaHooks::GetError();
    r.admin.step = DaHooks::GetStep();
    r.admin.confirm = DaHooks::GetConfirm();
    r.admin.release = DaHooks::GetPropertyRelease();
    r.admin.query = DaHooks::GetQuery();
    DiskHooks::SetIoErrorQuestion(DispatchIoError);
    DiskHooks::SetVolumeLockQuestion(DispatchVolumeLock);
    DiskHooks::SetLockProgress(DispatchLockProgress);
    DiskHooks::SetStorageChanged(DispatchStorageChanged);
    DiskHooks::SetDiskLockQuestion(DispatchDiskLock);
    DiskHooks::SetLockQuestionText(DispatchOwnerName);
    DiskHooks::SetSpare(DispatchSpare);
    DaHooks::SetProgress(DispatchProgress);
    DaHooks::SetEvent(DispatchEvent);
    DaHooks::SetError(DispatchError);
    DaHooks::SetStep(DispatchStep);
    DaHooks::SetConfirm(DispatchConfirm);
    DaHooks::SetPropertyRelease(DispatchRelease);
    DaHooks::SetQuery(DispatchQuery);
}

void Uninstall() {
    Registry& r = Reg();
    DiskHooks::RestoreAll(r.disk);
    DaHooks::SetProgress(r.admin.progress);
    DaHooks::SetEvent(r.admin.event);
    DaHooks::SetError(r.admin.error);
    DaHooks::SetStep(r.admin.step);
    DaHooks::SetConfirm(r.admin.confirm);
    DaHooks::SetPropertyRelease(r.admin.release);
    DaHooks::SetQuery(r.admin.query);
}

}  // namespace

CallbackController::CallbackController() = default;
CallbackController::~CallbackController() {
    std::lock_guard<std::recursive_mutex> g(Reg().lock);
    Uninstall();
}

namespace Callbacks {

CallbackController* GetController(bool create) {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (!r.controller && create) {
        r.controller = new CallbackController;
        r.controller->AddRef();
        Install();
    }
    return r.controller;
}

void Activate(CallbackHandler* callback) {
    if (!callback || !GetController(true)) return;
    Registry& r = Reg();
    // A receiver that loses its place is released outside the lock.
    AutoRef<CallbackHandler> previous;
    {
        std::lock_guard<std::recursive_mutex> g(r.lock);
        if (!r.receivers.empty()) previous = r.receivers.front();
        auto it =
            std::find_if(r.receivers.begin(), r.receivers.end(),
                         [&](const AutoRef<CallbackHandler>& e) { return e.Raw() == callback; });
        if (it != r.receivers.end()) {
            previous = *it;
            r.receivers.erase(it);
            r.controller->Release();
        }
        r.controller->AddRef();
        r.receivers.insert(r.receivers.begin(), AutoRef<CallbackHandler>(callback));
    }
}

void Deactivate(CallbackHandler* callback, bool end_answers) {
    GetController(true);
    Registry& r = Reg();
    AutoRef<CallbackHandler> removed;
    bool now_empty = false;
    {
        std::lock_guard<std::recursive_mutex> g(r.lock);
        auto it =
            std::find_if(r.receivers.begin(), r.receivers.end(),
                         [&](const AutoRef<CallbackHandler>& e) { return e.Raw() == callback; });
        if (it == r.receivers.end()) return;
        removed = std::move(*it);
        r.receivers.erase(it);
        r.controller->Release();
        now_empty = r.receivers.empty();
    }
    if (now_empty && end_answers) EndIgnoredAnswers();
}

uint8_t IsActive(CallbackHandler* callback) {
    if (!GetController(false)) return 0;
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    for (auto& e : r.receivers)
        if (e.Raw() == callback) return 1;
    return 0;
}

uint8_t ReceiversEmpty() {
    Registry& r = Reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    return r.receivers.empty() ? 1 : 0;
}

void EndIgnoredAnswers() {
    ResetIgnoredLockCounts();
    ResetDiskLockAlways();
}

void Shutdown() {
    Registry& r = Reg();
    std::vector<AutoRef<CallbackHandler>> dropped;
    CallbackController* c = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(r.lock);
        for (size_t i = 0; i < r.receivers.size(); ++i) r.controller->Release();
        dropped.swap(r.receivers);
        c = r.controller;
        r.controller = nullptr;
        // The controller's destruction reinstalls the saved hooks.
        if (c && c->Release() > 0) Uninstall();
    }
    EndIgnoredAnswers();
}

}  // namespace Callbacks

// ---------------------------------------------------------------------------

CallbackDelegator::CallbackDelegator(const AutoRef<CallbackHandler>& handler) : handler_(handler) {
    lock_.Init();
}
CallbackDelegator::~CallbackDelegator() {
    handler_.Reset();
    lock_.Destroy();
}

AutoRef<CallbackHandler> CallbackDelegator::Handler() {
    Processor::ScopedLock g(lock_);
    return handler_;
}

void CallbackDelegator::RequestReboot() {
    if (auto h = Handler()) h->RequestReboot();
}
uint32_t CallbackDelegator::FirstQuery() {
    auto h = Handler();
    return h ? h->FirstQuery() : 0;
}
uint32_t CallbackDelegator::SecondQuery() {
    auto h = Handler();
    return h ? h->SecondQuery() : 1;
}
int32_t CallbackDelegator::DiskIoError(uint32_t disk, int kind, uint64_t sector, uint32_t tag) {
    auto h = Handler();
    return h ? h->DiskIoError(disk, kind, sector, tag) : Answer::kCancel;
}
int32_t CallbackDelegator::PartitionBusy(uintptr_t context, uint32_t reason,
                                         const String& description) {
    auto h = Handler();
    return h ? h->PartitionBusy(context, reason, description) : Answer::kCancel;
}
void CallbackDelegator::LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                                     uint32_t starting) {
    if (auto h = Handler()) h->LockProgress(context, current, total, starting);
}
void CallbackDelegator::DisksChanged() {
    if (auto h = Handler()) h->DisksChanged();
}
int32_t CallbackDelegator::DiskLocked(uint32_t disk, const String& owner) {
    auto h = Handler();
    return h ? h->DiskLocked(disk, owner) : Answer::kCancel;
}
String CallbackDelegator::LockOwnerName() {
    if (auto h = Handler()) return h->LockOwnerName();
    // Without a handler a disk is locked under the program's product name,
    // so that another program refused the lock can tell who holds it.
    const std::optional<std::u16string> name = Processor::ReadSetting("product_name");
    return name ? String(name->c_str()) : String();
}
int32_t CallbackDelegator::DiskFlagNotice(void* object, bool value) {
    auto h = Handler();
    return h ? h->DiskFlagNotice(object, value) : int32_t(value);
}
void CallbackDelegator::AnalyzeProgress(void* holder, uint8_t active, uint32_t current,
                                        uint32_t total) {
    if (auto h = Handler()) h->AnalyzeProgress(holder, active, current, total);
}
void CallbackDelegator::CommandStarted(uint32_t param_id) {
    if (auto h = Handler()) h->CommandStarted(param_id);
}
void CallbackDelegator::CommandError(void* context, void* holder, uint32_t param_id,
                                     Common::Error error, uint8_t detail) {
    if (auto h = Handler()) h->CommandError(context, holder, param_id, error, detail);
}
void CallbackDelegator::StepProgress(uint32_t a, uint32_t b) {
    if (auto h = Handler()) h->StepProgress(a, b);
}
uint8_t CallbackDelegator::RunUserOperation(void* user_data, uint32_t previous, uint32_t* value) {
    if (auto h = Handler()) return h->RunUserOperation(user_data, previous, value);
    UserOperation* op = value ? UserOperation::FindById(*value) : nullptr;
    return op ? op->Execute() : 0;
}
void CallbackDelegator::ReleaseUserOperation(uint32_t sequence) {
    if (auto h = Handler()) return h->ReleaseUserOperation(sequence);
    // The journal entry owned the operation.
    delete UserOperation::FindBySequence(sequence);
}
void CallbackDelegator::PrepareUserOperation(void* user_data, uint32_t* previous, uint32_t* copy,
                                             uint32_t* value, uint64_t* result) {
    if (auto h = Handler())
        return h->PrepareUserOperation(user_data, previous, copy, value, result);
    UserOperation* op = value ? UserOperation::FindById(*value) : nullptr;
    if (op && result) *result = op->Prepare();
}

void CallbackDelegator::Activate() {
    Callbacks::Activate(this);
}
void CallbackDelegator::Deactivate() {
    Callbacks::Deactivate(this);
}
uint8_t CallbackDelegator::IsActive() {
    return Callbacks::IsActive(this);
}
void CallbackDelegator::SetHandler(const AutoRef<CallbackHandler>& handler) {
    AutoRef<CallbackHandler> old;
    {
        Processor::ScopedLock g(lock_);
        old = handler_;
        handler_ = handler;
    }
}
AutoRef<CallbackHandler> CallbackDelegator::GetHandler() {
    return Handler();
}

}  // namespace DaProcessor
