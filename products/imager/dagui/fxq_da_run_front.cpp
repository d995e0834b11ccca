/*
 * Stands between the code that reports disk-administration events and two receivers, the caller
 * and the commit. Questions that need an answer go to the caller alone, so there is one reply;
 * progress, command and change notices go to the caller first and then to the commit. Every call
 * passes through Via, which runs it in the receiver's serializer if there is one and returns after
 * it has ended, so results can be written to locals by reference.
 */
#include "products/imager/dagui/fxq_da_run_front.h"

#include "processor/diskadm/da_hooks.h"
#include "processor/listen_pool.h"

using DaProcessor::CallbackHandler;
using Processor::AutoRef;
using Processor::String;

namespace {

// The call through the receiver's serializer, or on this thread when it
// has none. The call lives on this stack until Execute has returned.
template <class F>
void Via(const AutoRef<CallbackHandler>& receiver, F&& call) {
    // Without a receiver the call is left out, and the methods below then return the value their
    // out variable started with.
    if (!receiver) return;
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

}  // namespace

FXQDaRunFront::FXQDaRunFront(const AutoRef<CallbackHandler>& caller,
                             const AutoRef<CallbackHandler>& commit)
    : DaProcessor::CallbackDelegator(caller), caller_(caller), commit_(commit) {}

FXQDaRunFront::~FXQDaRunFront() = default;

// --- the caller's alone ---

void FXQDaRunFront::RequestReboot() {
    Via(caller_, [&] { caller_->RequestReboot(); });
}
uint32_t FXQDaRunFront::FirstQuery() {
    // With no caller the answer is 0.
    uint32_t out = 0;
    Via(caller_, [&] { out = caller_->FirstQuery(); });
    return out;
}
uint32_t FXQDaRunFront::SecondQuery() {
    uint32_t out = 0;
    Via(caller_, [&] { out = caller_->SecondQuery(); });
    return out;
}
int32_t FXQDaRunFront::DiskIoError(uint32_t disk, int kind, uint64_t sector, uint32_t tag) {
    // Starts as cancel, so that a disk error nobody can answer is not taken as leave to go on.
    // PartitionBusy and DiskLocked do the same.
    int32_t out = DaProcessor::Answer::kCancel;
    Via(caller_, [&] { out = caller_->DiskIoError(disk, kind, sector, tag); });
    return out;
}
int32_t FXQDaRunFront::PartitionBusy(uintptr_t context, uint32_t reason,
                                     const String& description) {
    int32_t out = DaProcessor::Answer::kCancel;
    Via(caller_, [&] { out = caller_->PartitionBusy(context, reason, description); });
    return out;
}
int32_t FXQDaRunFront::DiskLocked(uint32_t disk, const String& owner) {
    int32_t out = DaProcessor::Answer::kCancel;
    Via(caller_, [&] { out = caller_->DiskLocked(disk, owner); });
    return out;
}
String FXQDaRunFront::LockOwnerName() {
    String out;
    Via(caller_, [&] { out = caller_->LockOwnerName(); });
    return out;
}
int32_t FXQDaRunFront::DiskFlagNotice(void* object, bool value) {
    // With no caller the flag itself is answered, as 1 or 0.
    int32_t out = value;
    Via(caller_, [&] { out = caller_->DiskFlagNotice(object, value); });
    return out;
}
void FXQDaRunFront::PrepareUserOperation(void* user_data, uint32_t* previous, uint32_t* copy,
                                         uint32_t* value, uint64_t* result) {
    // The pointers are passed on as they are, so the caller writes straight into the reporter's
    // variables; with no caller these keep their values.
    Via(caller_, [&] { caller_->PrepareUserOperation(user_data, previous, copy, value, result); });
}

// --- the caller's, then the commit's ---

void FXQDaRunFront::LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                                 uint32_t starting) {
    // The commit hears of it after the caller's handler has returned, so a slow caller delays both
    // the commit and the reporting thread.
    Via(caller_, [&] { caller_->LockProgress(context, current, total, starting); });
    Via(commit_, [&] { commit_->LockProgress(context, current, total, starting); });
}
void FXQDaRunFront::DisksChanged() {
    Via(caller_, [&] { caller_->DisksChanged(); });
    Via(commit_, [&] { commit_->DisksChanged(); });
}
void FXQDaRunFront::AnalyzeProgress(void* holder, uint8_t active, uint32_t current,
                                    uint32_t total) {
    Via(caller_, [&] { caller_->AnalyzeProgress(holder, active, current, total); });
    Via(commit_, [&] { commit_->AnalyzeProgress(holder, active, current, total); });
}
void FXQDaRunFront::CommandStarted(uint32_t param_id) {
    Via(caller_, [&] { caller_->CommandStarted(param_id); });
    Via(commit_, [&] { commit_->CommandStarted(param_id); });
}
void FXQDaRunFront::CommandError(void* context, void* holder, uint32_t param_id,
                                 Common::Error error, uint8_t detail) {
    Via(caller_, [&] { caller_->CommandError(context, holder, param_id, error, detail); });
    Via(commit_, [&] { commit_->CommandError(context, holder, param_id, error, detail); });
}
void FXQDaRunFront::StepProgress(uint32_t a, uint32_t b) {
    // The reporter's bytes are its thread's; the receivers may run on
    // another.
    const DaHooks::StepBytes bytes = DaHooks::CurrentStepBytes();
    // The scope is opened inside the lambda, on the thread that runs the handler; opened outside,
    // it would cover the reporter's thread instead. Both receivers get the one snapshot, so the
    // caller's handler cannot change the bytes the commit sees.
    Via(caller_, [&] {
        DaHooks::StepBytesScope scope(bytes.done, bytes.total);
        caller_->StepProgress(a, b);
    });
    Via(commit_, [&] {
        DaHooks::StepBytesScope scope(bytes.done, bytes.total);
        commit_->StepProgress(a, b);
    });
}
