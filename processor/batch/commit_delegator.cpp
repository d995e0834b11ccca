/*
 * Passes progress and commit calls on to a target object with their arguments unchanged. Each
 * forwarding call fetches the target from its member reference into a local, tests that local and
 * calls through it, so test and call see the same object. Interface queries go through
 * QueryInterfaceExact, which tries the messenger, then the target, then the virtual OwnInterface.
 * CommitDelegator changes only that last step and adds the calls of Commit.
 */
#include "processor/batch/commit_delegator.h"

#include "processor/messenger.h"

namespace Processor {

ProgressCommitDelegator::ProgressCommitDelegator(const AutoRef<ProgressCommit>& target) {
    // The member got its owner in the class definition, so only the target is set here.
    progress_target_ = target;
}

ProgressCommitDelegator::~ProgressCommitDelegator() = default;

AutoRef<Interface> ProgressCommitDelegator::OwnInterface(uint32_t id, const MetaClass* exact) {
    return detail::QueryList<ProgressCommitDelegator, ProgressCommit, ProgressHandler>(this, id,
                                                                                       exact);
}

AutoRef<Interface> ProgressCommitDelegator::QueryInterfaceExact(uint32_t id,
                                                                const MetaClass* exact) {
    // Asked before the target, through the virtual GetMessenger, so a derived class that overrides
    // it also changes what queries find. When there is no messenger the empty reference is the
    // answer, and the target is not queried.
    if (id == Messenger::kInterfaceId &&
        (!exact || exact == InterfaceMetaClass<Messenger>::Instance()))
        return AutoRef<Interface>(GetMessenger());
    if (AutoRef<ProgressCommit> t = ProgressTarget())
        if (AutoRef<Interface> r = t->QueryInterfaceExact(id, exact)) return r;
    return OwnInterface(id, exact);
}

void ProgressCommitDelegator::OnProgress(const ProgressInfo& info) {
    if (AutoRef<ProgressCommit> t = ProgressTarget()) t->OnProgress(info);
}
void ProgressCommitDelegator::Cancel(bool wait) {
    if (AutoRef<ProgressCommit> t = ProgressTarget()) t->Cancel(wait);
}
bool ProgressCommitDelegator::GetChanges(ProgressInfo& info) {
    AutoRef<ProgressCommit> t = ProgressTarget();
    return t ? t->GetChanges(info) : false;
}
void ProgressCommitDelegator::Report(const ProgressInfo& info) {
    if (AutoRef<ProgressCommit> t = ProgressTarget()) t->Report(info);
}
uint32_t ProgressCommitDelegator::GetVersion() {
    AutoRef<ProgressCommit> t = ProgressTarget();
    return t ? t->GetVersion() : 0;
}
AutoRef<Messenger> ProgressCommitDelegator::GetMessenger() {
    AutoRef<ProgressCommit> t = ProgressTarget();
    return t ? t->GetMessenger() : AutoRef<Messenger>();
}
// Changes the messenger of the target itself, so others that use the same target see it too.
void ProgressCommitDelegator::SetMessenger(const AutoRef<Messenger>& messenger) {
    if (AutoRef<ProgressCommit> t = ProgressTarget()) t->SetMessenger(messenger);
}
uint32_t ProgressCommitDelegator::Message(const DaTextRecord& message) {
    AutoRef<ProgressCommit> t = ProgressTarget();
    return t ? t->Message(message) : 0;
}

// The same object is held twice, as ProgressCommit in the base and as Commit here, which spares
// the Commit calls a query. Both references must name one target, or progress and cancel requests
// would go to different objects.
CommitDelegator::CommitDelegator(const AutoRef<Commit>& target)
    : ProgressCommitDelegator(AutoRef<ProgressCommit>(target)) {
    commit_target_ = target;
}

CommitDelegator::~CommitDelegator() = default;

AutoRef<Interface> CommitDelegator::OwnInterface(uint32_t id, const MetaClass* exact) {
    return detail::QueryList<CommitDelegator, Commit, ProgressCommit, ProgressHandler>(this, id,
                                                                                       exact);
}

bool CommitDelegator::Confirm() {
    AutoRef<Commit> t = CommitTarget();
    return t ? t->Confirm() : false;
}
void CommitDelegator::Nudge() {
    if (AutoRef<Commit> t = CommitTarget()) t->Nudge();
}
void CommitDelegator::RequestCancel() {
    if (AutoRef<Commit> t = CommitTarget()) t->RequestCancel();
}
// The handler is registered with the target, not kept here, so RemoveHandler has to reach the same
// target to end the registration.
void CommitDelegator::AddHandler(const AutoRef<ProgressHandler>& handler) {
    if (AutoRef<Commit> t = CommitTarget()) t->AddHandler(handler);
}
void CommitDelegator::RemoveHandler(const AutoRef<ProgressHandler>& handler) {
    if (AutoRef<Commit> t = CommitTarget()) t->RemoveHandler(handler);
}
bool CommitDelegator::IsCancelRequested() {
    AutoRef<Commit> t = CommitTarget();
    return t ? t->IsCancelRequested() : false;
}

}  // namespace Processor
