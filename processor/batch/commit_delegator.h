// Forwarding bases of the batch machinery: a progress commit and a commit
// that keep no state of their own and pass every operation to a target,
// held by member references so that a delegator and its target can be
// reclaimed together. Without a target queries answer 0 or nothing and the
// other operations do nothing.
//
// Interfaces: the messenger is the one GetMessenger answers (so, forwarded,
// the target's); any other interface is the target's when it offers one,
// else the delegator's own. A delegator therefore offers every interface of
// its target.
#pragma once

#include "processor/gc/member_ref.h"
#include "processor/progress.h"

namespace Processor {

class ProgressCommitDelegator : public virtual ProgressCommit {
public:
    explicit ProgressCommitDelegator(const AutoRef<ProgressCommit>& target);
    ~ProgressCommitDelegator() override;

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override;
    MetaClass* GetMetaClass() override { return InterfaceMetaClass<ProgressCommit>::Instance(); }

    void OnProgress(const ProgressInfo& info) override;
    void Cancel(bool wait) override;
    bool GetChanges(ProgressInfo& info) override;
    void Report(const ProgressInfo& info) override;
    uint32_t GetVersion() override;
    AutoRef<Messenger> GetMessenger() override;
    void SetMessenger(const AutoRef<Messenger>& messenger) override;
    uint32_t Message(const DaTextRecord& message) override;

protected:
    // The delegator's own interfaces, asked when the target has none.
    virtual AutoRef<Interface> OwnInterface(uint32_t id, const MetaClass* exact);
    AutoRef<ProgressCommit> ProgressTarget() const { return progress_target_.Get(); }

private:
    MemberRef<ProgressCommit> progress_target_{this};
};

class CommitDelegator : public ProgressCommitDelegator, public virtual Commit {
public:
    explicit CommitDelegator(const AutoRef<Commit>& target);
    ~CommitDelegator() override;

    MetaClass* GetMetaClass() override { return InterfaceMetaClass<Commit>::Instance(); }

    bool Confirm() override;
    void Nudge() override;
    void RequestCancel() override;
    void AddHandler(const AutoRef<ProgressHandler>& handler) override;
    void RemoveHandler(const AutoRef<ProgressHandler>& handler) override;
    bool IsCancelRequested() override;

protected:
    AutoRef<Interface> OwnInterface(uint32_t id, const MetaClass* exact) override;
    AutoRef<Commit> CommitTarget() const { return commit_target_.Get(); }

private:
    MemberRef<Commit> commit_target_{this};
};

}  // namespace Processor
