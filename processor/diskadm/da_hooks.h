// The hooks through which the disk-administration layer reports progress,
// events, errors and questions. Each is a process-wide function pointer with
// a call, a get and a set; an unset hook answers its fixed default, so the
// layer works without any hook installed.
#pragma once

#include <cstdint>

#include "processor/error.h"

class da_computer;

namespace DaHooks {

using ValueHook = uint64_t (*)(uint64_t value);
using ProgressHook = void (*)(void* object, uint8_t flag, uint32_t current, uint32_t total);
using EventHook = uint64_t (*)(uint32_t event);
using ErrorHook = void (*)(void* context, void* object, uint32_t id, const Common::Error& error,
                           uint8_t detail);
using StepHook = uint64_t (*)(uint32_t a, uint32_t b);
using RebuildHook = uint64_t (*)(uint32_t a, uint32_t b);
using ConfirmHook = uint8_t (*)(void* object, uint32_t code, void* other);
using PropertyReleaseHook = uint64_t (*)(uint32_t sequence);
using QueryHook = uint64_t (*)(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* out);
// The user property (89): the describe hook answers the word the operation
// list keeps for a planned change; the set hook agrees to a change
// (nonzero) or refuses it (0), and a refused value is not stored.
using UserPropertyHook = uint64_t (*)(void* context, uint64_t old_value, uint64_t new_value);

// Calls: the hook's answer, or the default when unset.
uint64_t CallValue(uint64_t value);  // the value unchanged
void CallProgress(void* object, uint8_t flag, uint32_t current, uint32_t total);
uint64_t CallEvent(uint32_t event);  // 0
void CallError(void* context, void* object, uint32_t id, const Common::Error& error,
               uint8_t detail);
// The step override when set, else the step hook; 0 when neither is.
uint64_t CallStep(uint32_t a, uint32_t b);
uint64_t CallRebuild(uint32_t a, uint32_t b);                                       // 0
uint8_t CallConfirm(void* object, uint32_t code, void* other);                      // 1, confirmed
uint64_t CallPropertyRelease(uint32_t sequence);                                    // 0
uint64_t CallQuery(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t* out);  // *out = 0
uint64_t CallUserPropertyDescribe(void* context, uint64_t old_value, uint64_t new_value);  // 0
uint64_t CallUserPropertySet(void* context, uint64_t old_value, uint64_t new_value);  // 1, agreed

// Get answers the installed function or null; set installs one (or null)
// and answers it.
ValueHook GetValue();
ValueHook SetValue(ValueHook h);
ProgressHook GetProgress();
ProgressHook SetProgress(ProgressHook h);
EventHook GetEvent();
EventHook SetEvent(EventHook h);
ErrorHook GetError();
ErrorHook SetError(ErrorHook h);
StepHook GetStep();
StepHook SetStep(StepHook h);
StepHook GetStepOverride();
StepHook SetStepOverride(StepHook h);
RebuildHook GetRebuild();
RebuildHook SetRebuild(RebuildHook h);
ConfirmHook GetConfirm();
ConfirmHook SetConfirm(ConfirmHook h);
PropertyReleaseHook GetPropertyRelease();
PropertyReleaseHook SetPropertyRelease(PropertyReleaseHook h);
QueryHook GetQuery();
QueryHook SetQuery(QueryHook h);
UserPropertyHook GetUserPropertyDescribe();
UserPropertyHook SetUserPropertyDescribe(UserPropertyHook h);
UserPropertyHook GetUserPropertySet();
UserPropertyHook SetUserPropertySet(UserPropertyHook h);

// The progress owner: the object whose work is in progress and its counter.
struct Counter {
    uint32_t done = 0;
    uint32_t total = 0;
};
// Releasing a set owner (null) first gives the progress hook the final
// report: a null object, flag 0 and the counter. The done count restarts.
void SetProgressOwner(void* owner);
void* ProgressOwner();
Counter GetCounter();
void SetCounter(Counter c);

// Entry points for remote computers, installed by a host program (none in
// this system): without the open function 71 "open_remote" fails with 19,
// without the work function remote file-system work is skipped.
using RemoteOpen = da_computer* (*)(uint32_t computer_id);
using RemoteFsWork = uint64_t (*)(da_computer* computer, uint32_t kind);
RemoteOpen GetRemoteOpen();
RemoteOpen SetRemoteOpen(RemoteOpen f);
RemoteFsWork GetRemoteFsWork();
RemoteFsWork SetRemoteFsWork(RemoteFsWork f);

// The bytes behind a step report. CallStep takes 32-bit counts, which the
// reporters count in sectors and shift together on large disks, so the
// count alone says no size; a reporter that knows the bytes gives them
// here for the length of its CallStep, and the commit that turns the step
// into a record reads them on the same thread. Total 0: not known.
struct StepBytes {
    uint64_t done = 0;
    uint64_t total = 0;
};
class StepBytesScope {
public:
    StepBytesScope(uint64_t done, uint64_t total);
    ~StepBytesScope();
    StepBytesScope(const StepBytesScope&) = delete;
    StepBytesScope& operator=(const StepBytesScope&) = delete;

private:
    StepBytes previous_;
};
StepBytes CurrentStepBytes();

// Every slot back to null (the layer's shutdown and the tests).
void ResetAll();

}  // namespace DaHooks
