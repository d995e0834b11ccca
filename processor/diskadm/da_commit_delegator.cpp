#include "processor/diskadm/da_commit_delegator.h"

namespace DaProcessor {

using Processor::AutoRef;

CommitDelegator::CommitDelegator(const AutoRef<Commit>& target) : target_(target) {}

AutoRef<Processor::Interface> CommitDelegator::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    AutoRef<Processor::Interface> own =
        Processor::detail::QueryList<CommitDelegator, Callback, Commit, Processor::Commit,
                                     CallbackHandler, Processor::RebootHandler,
                                     Processor::ProgressCommit, Processor::ProgressHandler>(
            this, id, exact);
    if (own || !target_) return own;
    return target_->QueryInterfaceExact(id, exact);
}

uint32_t CommitDelegator::RunCommit(uint8_t detail) {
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
    return target_ ? target_->GetInitErrorText(title, text, code) : 0;
}
void CommitDelegator::SetErrorCode(uint32_t code) {
    if (target_) target_->SetErrorCode(code);
}
void CommitDelegator::OnProgress(const Processor::ProgressInfo& info) {
    if (target_) target_->OnProgress(info);
}
bool CommitDelegator::GetChanges(Processor::ProgressInfo& info) {
    return target_ ? target_->GetChanges(info) : false;
}
void CommitDelegator::Report(const Processor::ProgressInfo& info) {
    if (target_) target_->Report(info);
}
uint32_t CommitDelegator::GetVersion() {
    return target_ ? target_->GetVersion() : 0;
}
AutoRef<Processor::Messenger> CommitDelegator::GetMessenger() {
    return target_ ? target_->GetMessenger() : nullptr;
}
void CommitDelegator::SetMessenger(const AutoRef<Processor::Messenger>& messenger) {
    if (target_) target_->SetMessenger(messenger);
}
uint32_t CommitDelegator::Message(const Processor::DaTextRecord& message) {
    return target_ ? target_->Message(message) : 0;
}
bool CommitDelegator::Confirm() {
    return target_ ? target_->Confirm() : false;
}
void CommitDelegator::Nudge() {
    if (target_) target_->Nudge();
}
void CommitDelegator::AddHandler(const AutoRef<Processor::ProgressHandler>& handler) {
    if (target_) target_->AddHandler(handler);
}
void CommitDelegator::RemoveHandler(const AutoRef<Processor::ProgressHandler>& handler) {
    if (target_) target_->RemoveHandler(handler);
}

}  // namespace DaProcessor
