// The commit an operation of the administration layer runs against: its
// progress goes to the progress handlers, its questions to the messenger,
// and as the operation's callback it receives every question, progress
// report and error of the layer and the disk model during the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "processor/diskadm/da_callback.h"
#include "processor/progress.h"

namespace DaProcessor {

// Its query asks its own identifier and then the Processor::Commit chain only:
// the callback face is answered by the implementation class that offers it.
class Commit : public virtual Processor::Commit, public virtual Callback {
    PROCESSOR_INTERFACE(Commit, Processor::IID::DaCommit, Processor::Commit)
public:
    // 0 done, 2 failed.
    virtual uint32_t RunCommit(uint8_t detail) = 0;
    virtual uint32_t GetErrorCode() = 0;
    // 1 when the computer has a usable disk; otherwise the user is told.
    virtual uint8_t CheckComputer(uint32_t code, uint8_t close) = 0;
    // 1 for a code of the table.
    virtual uint8_t GetInitErrorText(Processor::String& title, Processor::String& text,
                                     uint32_t code) = 0;
    virtual void SetErrorCode(uint32_t code) = 0;
    virtual void EndCommit() = 0;
    using Processor::ProgressHandler::Cancel;
    virtual void Cancel() = 0;
    virtual bool IsCancelled() = 0;
};

// One entry of the list of pending operations the commit walks.
struct PendingEntry {
    uint32_t code = 0;  // the pending operation's code (294 "op_code")
    Processor::String title;
    Processor::String text;
    uint32_t weight = 0;
};

constexpr uint32_t kCommitMessageCode = 0x101F4;

class CommitImpl : public CallbackDelegator, public Processor::CommitImpl, public virtual Commit {
    PROCESSOR_IMPLEMENTS(Callback, Commit, Processor::Commit, CallbackHandler,
                         Processor::RebootHandler, Processor::ProgressCommit,
                         Processor::ProgressHandler, Processor::Progress)
public:
    // References to the class itself name it by its commit face.
    static constexpr uint32_t kInterfaceId = Processor::IID::DaCommit;
    CommitImpl();
    ~CommitImpl() override;

    int32_t DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t tag) override;
    void LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                      uint32_t starting) override;
    void AnalyzeProgress(void* holder, uint8_t active, uint32_t current, uint32_t total) override;
    void CommandStarted(uint32_t param_id) override;
    void CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                      uint8_t detail) override;
    void StepProgress(uint32_t done, uint32_t total) override;

    uint32_t RunCommit(uint8_t detail) override;
    uint32_t GetErrorCode() override { return error_code_.load(); }
    void SetErrorCode(uint32_t code) override { error_code_.store(code); }
    uint8_t CheckComputer(uint32_t code, uint8_t close) override;
    uint8_t GetInitErrorText(Processor::String& title, Processor::String& text,
                             uint32_t code) override;
    void EndCommit() override;
    using Processor::CommitImpl::Cancel;
    void Cancel() override;
    bool IsCancelled() override;

    // The progress-commit faces of cancel route to the commit's own.
    void RequestCancel() override { Cancel(); }
    bool IsCancelRequested() override { return IsCancelled(); }
    // 4 cancelled, 5 succeeded, 6 failed.
    int32_t GetStatus() override;

    // The pending operations the user confirmed, in order.
    void SetPending(std::vector<PendingEntry> entries);
    const std::vector<PendingEntry>& Pending() const { return pending_; }

protected:
    // Reports through the progress-commit state and the handlers.
    virtual void ReportProgress(const Processor::ProgressInfo& info) { Report(info); }
    // The answer bit, 0 without a messenger.
    virtual uint32_t Ask(const Processor::DaTextRecord& message) { return Message(message); }

private:
    uint32_t WeightOf(size_t index) const;
    uint32_t TotalWeight() const;
    uint32_t WeightBefore() const;

    static constexpr uint32_t kCancelled = 0x1;
    static constexpr uint32_t kActivated = 0x2;

    Processor::Mutex commit_lock_;
    std::atomic<uint32_t> flags_{0};
    std::atomic<uint32_t> error_code_{0};
    std::vector<PendingEntry> pending_;
    // The holder whose lock and analysis steps were last traced: a step's
    // progress comes many times, its line goes into the log once.
    void* tracedLock_ = nullptr;
    void* tracedAnalysis_ = nullptr;
    int32_t cursor_ = -1;  // the entry now running, -1 before the first
};

Processor::AutoRef<Commit> MakeCommit();

}  // namespace DaProcessor
