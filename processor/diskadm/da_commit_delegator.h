// A commit without commit state of its own: commit and progress operations
// go to a target commit (the batch bases forward the progress and commit
// faces through member references, which keep the target alive; the
// administration commit's own operations use a plain pointer to the same
// object), callback operations to the handler. Callbacks that need their
// own lock derive from it and add a serializer.
#pragma once

#include "processor/batch/commit_delegator.h"
#include "processor/diskadm/da_commit.h"

namespace DaProcessor {

class CommitDelegator : public CallbackDelegator,
                        public Processor::CommitDelegator,
                        public virtual Commit {
public:
    Processor::MetaClass* GetMetaClass() override {
        return Processor::InterfaceMetaClass<Callback>::Instance();
    }
    static constexpr uint32_t kInterfaceId = Processor::IID::DaCommit;
    explicit CommitDelegator(const Processor::AutoRef<Commit>& target);

    // Interfaces only the target offers are the target's.
    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;

    uint32_t RunCommit(uint8_t detail) override;
    void EndCommit() override;
    using Processor::ProgressHandler::Cancel;
    void Cancel() override;
    bool IsCancelled() override;
    uint32_t GetErrorCode() override;
    uint8_t CheckComputer(uint32_t code, uint8_t close) override;
    uint8_t GetInitErrorText(Processor::String& title, Processor::String& text,
                             uint32_t code) override;
    void SetErrorCode(uint32_t code) override;

    // The progress and commit faces forward through the batch bases; a
    // cancel through them is the administration commit's.
    void OnProgress(const Processor::ProgressInfo& info) override;
    bool GetChanges(Processor::ProgressInfo& info) override;
    void Report(const Processor::ProgressInfo& info) override;
    uint32_t GetVersion() override;
    Processor::AutoRef<Processor::Messenger> GetMessenger() override;
    void SetMessenger(const Processor::AutoRef<Processor::Messenger>& messenger) override;
    uint32_t Message(const Processor::DaTextRecord& message) override;
    bool Confirm() override;
    void Nudge() override;
    void RequestCancel() override { Cancel(); }
    void AddHandler(const Processor::AutoRef<Processor::ProgressHandler>& handler) override;
    void RemoveHandler(const Processor::AutoRef<Processor::ProgressHandler>& handler) override;
    bool IsCancelRequested() override { return IsCancelled(); }
    // The operation of its own (always 0).
    uint32_t ConstantQuery() { return 0; }

private:
    Commit* target_;
};

}  // namespace DaProcessor
