// FXQDaRunFront: what stands in front of the application's commit while a
// caller's callback is given to a run. Questions (sector errors, locks,
// flags) and the user operations are the caller's alone; the notices that
// move the progress and record errors (commands started and failed, step,
// lock and analysis progress, changed disks) reach the caller and then the
// commit, so that the commit's progress dialog and last error work as in a
// run without a caller's callback.
//
// Rules:
// - Each of the two is reached through its own serializer, one after the
//   other and never one inside the other: the caller's may hold the GUI
//   lock while it runs, and the commit's waits for the GUI thread, which
//   would then wait for that lock.
// - It offers no serializer itself: the layer calls it on its own thread.
#pragma once

#include "processor/diskadm/da_callback.h"

class FXQDaRunFront : public DaProcessor::CallbackDelegator {
public:
    FXQDaRunFront(const Processor::AutoRef<DaProcessor::CallbackHandler>& caller,
                  const Processor::AutoRef<DaProcessor::CallbackHandler>& commit);
    ~FXQDaRunFront() override;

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
    void PrepareUserOperation(void* user_data, uint32_t* previous, uint32_t* copy, uint32_t* value,
                              uint64_t* result) override;

private:
    Processor::AutoRef<DaProcessor::CallbackHandler> caller_;
    Processor::AutoRef<DaProcessor::CallbackHandler> commit_;
};
