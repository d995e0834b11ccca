/*
 * Holds the function pointers through which the layer calls out to its host, together with the
 * progress owner, its counter and the byte counts of the current step. Each Call function loads
 * its slot and either forwards the arguments or falls back to a default. Byte counts travel beside
 * a step report: a scope sets them for the thread, and the receiver reads them on that same thread
 * before the scope ends.
 */
#include "processor/diskadm/da_hooks.h"

#include <atomic>

namespace DaHooks {

namespace {

// Atomic so that a hook changed while another thread polls (cancel, progress)
// is read whole; the layer itself sets them only between calls.
template <typename F>
struct Slot {
    std::atomic<F> f{nullptr};
    F get() const { return f.load(std::memory_order_acquire); }
    F set(F v) {
        // Release here pairs with acquire in get, so what a thread wrote before installing a hook
        // is visible to the thread that loads it. The answer is the new pointer, so a caller that
        // wants to restore the old one must get it first.
        f.store(v, std::memory_order_release);
        return v;
    }
};

Slot<ValueHook> g_value;
Slot<ProgressHook> g_progress;
Slot<EventHook> g_event;
Slot<ErrorHook> g_error;
Slot<StepHook> g_step;
Slot<StepHook> g_step_override;
Slot<RebuildHook> g_rebuild;
Slot<ConfirmHook> g_confirm;
Slot<PropertyReleaseHook> g_property_release;
Slot<QueryHook> g_query;
Slot<UserPropertyHook> g_user_describe;
Slot<UserPropertyHook> g_user_set;
Slot<RemoteOpen> g_remote_open;
Slot<RemoteFsWork> g_remote_fs_work;

// The owner and the counter are plain variables, unlike the slots, so access from several threads
// needs outside ordering.
void* g_owner = nullptr;
Counter g_counter;

// Per thread: a copy's workers report their steps on their own threads.
thread_local StepBytes t_step_bytes;

}  // namespace

// The outer value is saved before it is overwritten, which lets scopes nest. A done count past a
// known total is cut to it, 120 of 100 becoming 100 of 100; with total 0 there is no limit to
// apply and done is kept.
StepBytesScope::StepBytesScope(uint64_t done, uint64_t total) : previous_(t_step_bytes) {
    t_step_bytes = StepBytes{total != 0 && done > total ? total : done, total};
}
StepBytesScope::~StepBytesScope() {
    // This writes the variable of the thread that runs it, so a scope must end on the thread that
    // opened it, inner scopes first.
    t_step_bytes = previous_;
}
StepBytes CurrentStepBytes() {
    return t_step_bytes;
}

uint64_t CallValue(uint64_t value) {
    // The pointer is loaded once into a local, so a hook cleared by another thread between the
    // test and the call cannot turn into a null call.
    auto f = g_value.get();
    return f ? f(value) : value;
}
void CallProgress(void* object, uint8_t flag, uint32_t current, uint32_t total) {
    if (auto f = g_progress.get()) f(object, flag, current, total);
}
uint64_t CallEvent(uint32_t event) {
    auto f = g_event.get();
    return f ? f(event) : 0;
}
void CallError(void* context, void* object, uint32_t id, const Common::Error& error,
               uint8_t detail) {
    if (auto f = g_error.get()) f(context, object, id, error, detail);
}
uint64_t CallStep(uint32_t a, uint32_t b) {
    // The override's answer is final: even 0 does not pass the report on to the step hook.
    if (auto f = g_step_override.get()) return f(a, b);
    auto f = g_step.get();
    return f ? f(a, b) : 0;
}
uint64_t CallRebuild(uint32_t a, uint32_t b) {
    auto f = g_rebuild.get();
    return f ? f(a, b) : 0;
}
uint8_t CallConfirm(void* object, uint32_t code, void* other) {
    auto f = g_confirm.get();
    return f ? f(object, code, other) : 1;
}
uint64_t CallPropertyRelease(uint32_t sequence) {
    auto f = g_property_release.get();
    return f ? f(sequence) : 0;
}
uint64_t CallQuery(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* out) {
    // An installed hook receives out as it is, possibly null, and is responsible for filling it;
    // only the default path clears it.
    if (auto f = g_query.get()) return f(a, b, c, d, out);
    if (out) *out = 0;
    return 0;
}

uint64_t CallUserPropertyDescribe(void* context, uint64_t old_value, uint64_t new_value) {
    auto f = g_user_describe.get();
    return f ? f(context, old_value, new_value) : 0;
}
uint64_t CallUserPropertySet(void* context, uint64_t old_value, uint64_t new_value) {
    auto f = g_user_set.get();
    return f ? f(context, old_value, new_value) : 1;
}
UserPropertyHook GetUserPropertyDescribe() {
    return g_user_describe.get();
}
UserPropertyHook SetUserPropertyDescribe(UserPropertyHook h) {
    return g_user_describe.set(h);
}
UserPropertyHook GetUserPropertySet() {
    return g_user_set.get();
}
UserPropertyHook SetUserPropertySet(UserPropertyHook h) {
    return g_user_set.set(h);
}

ValueHook GetValue() {
    return g_value.get();
}
ValueHook SetValue(ValueHook h) {
    return g_value.set(h);
}
ProgressHook GetProgress() {
    return g_progress.get();
}
ProgressHook SetProgress(ProgressHook h) {
    return g_progress.set(h);
}
EventHook GetEvent() {
    return g_event.get();
}
EventHook SetEvent(EventHook h) {
    return g_event.set(h);
}
ErrorHook GetError() {
    return g_error.get();
}
ErrorHook SetError(ErrorHook h) {
    return g_error.set(h);
}
StepHook GetStep() {
    return g_step.get();
}
StepHook SetStep(StepHook h) {
    return g_step.set(h);
}
StepHook GetStepOverride() {
    return g_step_override.get();
}
// The step hook stays installed beneath the override, and setting null here brings it back into
// use.
StepHook SetStepOverride(StepHook h) {
    return g_step_override.set(h);
}
RebuildHook GetRebuild() {
    return g_rebuild.get();
}
RebuildHook SetRebuild(RebuildHook h) {
    return g_rebuild.set(h);
}
ConfirmHook GetConfirm() {
    return g_confirm.get();
}
ConfirmHook SetConfirm(ConfirmHook h) {
    return g_confirm.set(h);
}
PropertyReleaseHook GetPropertyRelease() {
    return g_property_release.get();
}
PropertyReleaseHook SetPropertyRelease(PropertyReleaseHook h) {
    return g_property_release.set(h);
}
QueryHook GetQuery() {
    return g_query.get();
}
QueryHook SetQuery(QueryHook h) {
    return g_query.set(h);
}
// The two remote entry points have no Call function here, so users fetch the pointer and test it
// for null themselves.
RemoteOpen GetRemoteOpen() {
    return g_remote_open.get();
}
RemoteOpen SetRemoteOpen(RemoteOpen f) {
    return g_remote_open.set(f);
}
RemoteFsWork GetRemoteFsWork() {
    return g_remote_fs_work.get();
}
RemoteFsWork SetRemoteFsWork(RemoteFsWork f) {
    return g_remote_fs_work.set(f);
}

void SetProgressOwner(void* owner) {
    // The report has to precede the assignments below, which restart the count. Releasing at 7 of
    // 10 reports 7 and 10, then leaves 0 of 10, as the total is kept. Replacing one owner directly
    // by another sends no report.
    if (!owner && g_owner) CallProgress(nullptr, 0, g_counter.done, g_counter.total);
    g_owner = owner;
    g_counter.done = 0;
}
void* ProgressOwner() {
    return g_owner;
}
Counter GetCounter() {
    return g_counter;
}
void SetCounter(Counter c) {
    g_counter = c;
}

void ResetAll() {
    g_value.set(nullptr);
    g_progress.set(nullptr);
    g_event.set(nullptr);
    g_error.set(nullptr);
    g_step.set(nullptr);
    g_step_override.set(nullptr);
    g_rebuild.set(nullptr);
    g_confirm.set(nullptr);
    g_property_release.set(nullptr);
    g_query.set(nullptr);
    g_user_describe.set(nullptr);
    g_user_set.set(nullptr);
    g_remote_open.set(nullptr);
    g_remote_fs_work.set(nullptr);
    // Cleared directly instead of through SetProgressOwner, so no final report is made. Unlike a
    // release, the next line zeroes the total too.
    g_owner = nullptr;
    g_counter = Counter{};
}

}  // namespace DaHooks
