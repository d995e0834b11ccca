/*
 * Stands in for another commit by passing calls on to it. The calls of the layer's own commit face
 * go straight to target_, each with a fixed answer for a null target, while progress, messages and
 * handlers go through the base delegator, which was built on the same target. Interface queries
 * are answered by this object first and by the target for the rest.
 */
#include "processor/diskadm/da_commit_delegator.h"

#include "processor/messenger.h"

namespace DaProcessor {

using Processor::AutoRef;

// The one target is kept under two faces: the base gets it as a Processor::Commit, and target_
// serves the calls that the base does not know.
CommitDelegator::CommitDelegator(const AutoRef<Commit>& target)
    : Processor::CommitDelegator(AutoRef<Processor::Commit>(target)), target_(target.Raw()) {}

AutoRef<Processor::Interface> CommitDelegator::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    // The messenger is the one the commit face answers, the target's: a
    // reporter that asks for it by query sees the same one as GetMessenger.
    if (id == Processor::Messenger::kInterfaceId &&
        (!exact || exact == Processor::InterfaceMetaClass<Processor::Messenger>::Instance()))
        return AutoRef<Processor::Interface>(GetMessenger());
    // Its own faces come before the target's, so a caller that asks for the commit keeps talking
    // to this object; the target sees only what the list cannot answer.
    AutoRef<Processor::Interface> own =
        Processor::detail::QueryList<CommitDelegator, Callback, Commit, Processor::Commit,
                                     CallbackHandler, Processor::RebootHandler,
                                     Processor::ProgressCommit, Processor::ProgressHandler>(
            this, id, exact);
    if (own || !target_) return own;
    return target_->QueryInterfaceExact(id, exact);
}

uint32_t CommitDelegator::RunCommit(uint8_t detail) {
    // Without a target the answer is 2, failed, so that a run that did nothing is not taken for
    // done.
    return target_ ? target_->RunCommit(detail) : 2;
}
void CommitDelegator::EndCommit() {
    if (target_) target_->EndCommit();
}
void CommitDelegator::Cancel() {
    if (target_) target_->Cancel();
}
bool CommitDelegator::IsCancelled() {
    return target_ ? target_->IsCancelled() : false;
}
uint32_t CommitDelegator::GetErrorCode() {
    return target_ ? target_->GetErrorCode() : 0;
}
uint8_t CommitDelegator::CheckComputer(uint32_t code, uint8_t close) {
    return target_ ? target_->CheckComputer(code, close) : 0;
}
uint8_t CommitDelegator::GetInitErrorText(Processor::String& title, Processor::String& text,
                                          uint32_t code) {
    // Without a target, title and text keep what the caller had in them.
    return target_ ? target_->GetInitErrorText(title, text, code) : 0;
}
void CommitDelegator::SetErrorCode(uint32_t code) {
    if (target_) target_->SetErrorCode(code);
}
void CommitDelegator::OnProgress(const Processor::ProgressInfo& info) {
    // The base is named here and in the methods below because a plain call would find this same
    // method again and never return.
    Processor::CommitDelegator::OnProgress(info);
}
bool CommitDelegator::GetChanges(Processor::ProgressInfo& info) {
    return Processor::CommitDelegator::GetChanges(info);
}
void CommitDelegator::Report(const Processor::ProgressInfo& info) {
    Processor::CommitDelegator::Report(info);
}
uint32_t CommitDelegator::GetVersion() {
    return Processor::CommitDelegator::GetVersion();
}
AutoRef<Processor::Messenger> CommitDelegator::GetMessenger() {
    return Processor::CommitDelegator::GetMessenger();
}
void CommitDelegator::SetMessenger(const AutoRef<Processor::Messenger>& messenger) {
    Processor::CommitDelegator::SetMessenger(messenger);
}
uint32_t CommitDelegator::Message(const Processor::DaTextRecord& message) {
    return Processor::CommitDelegator::Message(message);
}
bool CommitDelegator::Confirm() {
    return Processor::CommitDelegator::Confirm();
}
void CommitDelegator::Nudge() {
    Processor::CommitDelegator::Nudge();
}
void CommitDelegator::AddHandler(const AutoRef<Processor::ProgressHandler>& handler) {
    Processor::CommitDelegator::AddHandler(handler);
}
void CommitDelegator::RemoveHandler(const AutoRef<Processor::ProgressHandler>& handler) {
    Processor::CommitDelegator::RemoveHandler(handler);
}

}  // namespace DaProcessor
