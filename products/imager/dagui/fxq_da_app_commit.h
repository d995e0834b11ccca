// FXQDaAppCommit: the commit object of the disk-administration
// application. As the layer's active callback it receives, on the worker
// that applies the planned operations, every question, progress report and
// error; as a Processor::Serializer it has the layer's dispatch carry each
// of those calls to the GUI thread (the worker waits meanwhile), where it
// forwards them to its application.
//
// Cancel may come from any thread at any moment, the GUI thread included
// while it holds the GUI lock: it only sets atomic flags (the layer's
// cancel_flag and its own bit) and tells the progress listeners, and takes
// no lock that a worker could hold while it waits for the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "processor/diskadm/da_commit.h"
#include "processor/listen_pool.h"

class FXQDaApp;

class FXQDaAppCommit : public DaProcessor::CommitImpl, public virtual Processor::Serializer {
    PROCESSOR_IMPLEMENTS(DaProcessor::Callback, DaProcessor::Commit, Processor::Commit,
                         DaProcessor::CallbackHandler, Processor::RebootHandler,
                         Processor::ProgressCommit, Processor::ProgressHandler, Processor::Progress,
                         Processor::Serializer)
public:
    static constexpr uint32_t kInterfaceId = Processor::IID::DaCommit;
    explicit FXQDaAppCommit(FXQDaApp* app);
    ~FXQDaAppCommit() override;

    // The application's destructor cuts the commit loose first.
    void unbind() { app_.store(nullptr); }
    FXQDaApp* app() const { return app_.load(); }

    // The run of the planned operations: the begin starts the progress
    // part and runs prepareCommit on the GUI thread; the end runs
    // finishCommit there.
    bool beginRun(bool flag);
    void endRun();

    // Serializer: the call runs on the application's GUI thread.
    uint32_t Execute(Function fn, void* arg) override;
    bool Post(Function fn, void* arg) override;

    // The layer's events.
    int32_t DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag) override;
    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;
    void LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                      uint32_t starting) override;
    void DisksChanged() override;
    int32_t DiskLocked(uint32_t disk_number, const Processor::String& owner) override;
    Processor::String LockOwnerName() override;
    void AnalyzeProgress(void* holder, uint8_t active, uint32_t current, uint32_t total) override;
    void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                      uint8_t detail) override;
    void StepProgress(uint32_t done, uint32_t total) override;
    uint8_t RunUserOperation(void* user_data, uint32_t previous, uint32_t* value) override;
    void ReleaseUserOperation(uint32_t sequence) override;

    // The reboot mode the lock dialog offers and the answer given for a
    // reboot: without a reboot handler above, none and abort.
    uint32_t FirstQuery() override { return 0; }
    uint32_t SecondQuery() override { return DaProcessor::Answer::kCancel; }

    using DaProcessor::CommitImpl::Cancel;
    void Cancel() override;
    bool IsCancelled() override;
    void RequestCancel() override { Cancel(); }
    bool IsCancelRequested() override { return IsCancelled(); }

    // A run begins with no cancel pending.
    void clearCancel();
    // How many of the commit's calls run on the GUI thread now, their
    // worker waiting (the layer is the GUI thread's meanwhile).
    int32_t callbackDepth() const { return callbackDepth_.load(); }

protected:
    void ReportProgress(const Processor::ProgressInfo& info) override;
    uint32_t Ask(const Processor::DaTextRecord& message) override;

private:
    std::atomic<FXQDaApp*> app_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int32_t> callbackDepth_{0};
};
