// The object that receives the questions, progress and errors of the
// administration layer and the disk model: the most recently activated
// callback. The operations keep the arguments of the hooks they receive
// (disk numbers, 64-bit sectors, pointer-sized contexts).
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/interface_ids.h"
#include "processor/listen_pool.h"
#include "processor/object.h"
#include "processor/progress.h"
#include "processor/string.h"

namespace DaProcessor {

// Answers of the question operations.
namespace Answer {
constexpr int32_t kCancel = 1;
constexpr int32_t kIgnore = 2;
constexpr int32_t kIgnoreAll = 3;
constexpr int32_t kIgnoreAllPartitions = 4;
constexpr int32_t kRetry = 5;
constexpr int32_t kForce = 6;
}  // namespace Answer

// Sector operation kinds of DiskIoError.
namespace IoKind {
constexpr int kRead = 2;
constexpr int kWrite = 3;
constexpr int kVerify = 5;
constexpr int kSync = 6;
}  // namespace IoKind

class CallbackHandler : public virtual Processor::RebootHandler {
    PROCESSOR_INTERFACE(CallbackHandler, Processor::IID::DaCallbackHandler,
                        Processor::RebootHandler)
public:
    virtual uint32_t FirstQuery() = 0;
    virtual uint32_t SecondQuery() = 0;
    virtual int32_t DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag) = 0;
    virtual int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                                  const Processor::String& description) = 0;
    virtual void LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                              uint32_t starting) = 0;
    virtual void DisksChanged() = 0;
    virtual int32_t DiskLocked(uint32_t disk_number, const Processor::String& owner) = 0;
    virtual Processor::String LockOwnerName() = 0;
    virtual int32_t DiskFlagNotice(void* object, bool value) = 0;
    virtual void AnalyzeProgress(void* holder, uint8_t active, uint32_t current,
                                 uint32_t total) = 0;
    virtual void CommandStarted(uint32_t param_id) = 0;
    virtual void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                              uint8_t detail) = 0;
    virtual void StepProgress(uint32_t a, uint32_t b) = 0;
    virtual uint8_t RunUserOperation(void* user_data, uint32_t previous, uint32_t* value) = 0;
    virtual void ReleaseUserOperation(uint32_t sequence) = 0;
    virtual void PrepareUserOperation(void* user_data, uint32_t* previous, uint32_t* copy,
                                      uint32_t* value, uint64_t* result) = 0;
};

class Callback : public virtual CallbackHandler {
    PROCESSOR_INTERFACE(Callback, Processor::IID::DaCallback, CallbackHandler)
public:
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual uint8_t IsActive() = 0;
    virtual void SetHandler(const Processor::AutoRef<CallbackHandler>&) {}
    virtual Processor::AutoRef<CallbackHandler> GetHandler() { return nullptr; }
};

// Keeps the hooks bound to the registry while it exists; its destruction
// puts the previous hook functions back.
class CallbackController : public Processor::RefObject {
public:
    CallbackController();
    ~CallbackController() override;
};

namespace Callbacks {

// The controller (created and the dispatchers installed when create is set
// and there is none), or null.
CallbackController* GetController(bool create);
void Activate(CallbackHandler* callback);
// When the last receiver leaves and end_answers is set, the "ignore all"
// answers end with it.
void Deactivate(CallbackHandler* callback, bool end_answers = true);
uint8_t IsActive(CallbackHandler* callback);
uint8_t ReceiversEmpty();

// Ends the "ignore all" answers that the user gave during an operation:
// the ignored partition locks and the unasked disk locks. Called when the
// last receiver leaves and when a commit ends, on the operation's thread.
void EndIgnoredAnswers();

// Back to no controller: the saved hooks reinstalled and every receiver
// dropped (the tests and the layer's shutdown).
void Shutdown();

}  // namespace Callbacks

// The concrete callback: forwards every operation to its handler, or gives
// the fixed default without one.
class CallbackDelegator : public virtual Callback {
    PROCESSOR_IMPLEMENTS(Callback, CallbackHandler, Processor::RebootHandler)
public:
    explicit CallbackDelegator(const Processor::AutoRef<CallbackHandler>& handler = nullptr);
    ~CallbackDelegator() override;

    void RequestReboot() override;
    uint32_t FirstQuery() override;
    uint32_t SecondQuery() override;
    int32_t DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag) override;
    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;
    void LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                      uint32_t starting) override;
    void DisksChanged() override;
    int32_t DiskLocked(uint32_t disk_number, const Processor::String& owner) override;
    Processor::String LockOwnerName() override;
    int32_t DiskFlagNotice(void* object, bool value) override;
    void AnalyzeProgress(void* holder, uint8_t active, uint32_t current, uint32_t total) override;
    void CommandStarted(uint32_t param_id) override;
    void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                      uint8_t detail) override;
    void StepProgress(uint32_t a, uint32_t b) override;
    uint8_t RunUserOperation(void* user_data, uint32_t previous, uint32_t* value) override;
    void ReleaseUserOperation(uint32_t sequence) override;
    void PrepareUserOperation(void* user_data, uint32_t* previous, uint32_t* copy, uint32_t* value,
                              uint64_t* result) override;

    void Activate() override;
    void Deactivate() override;
    uint8_t IsActive() override;
    void SetHandler(const Processor::AutoRef<CallbackHandler>& handler) override;
    Processor::AutoRef<CallbackHandler> GetHandler() override;

private:
    Processor::AutoRef<CallbackHandler> Handler();

    Processor::Mutex lock_;
    Processor::AutoRef<CallbackHandler> handler_;
};

}  // namespace DaProcessor
