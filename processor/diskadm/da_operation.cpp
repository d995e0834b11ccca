#include "processor/diskadm/da_operation.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_describe.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_operation_progress.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"

namespace DaProcessor {

using Processor::AutoRef;
using Processor::String;
namespace P = DaParam;

namespace {

// The described pending commands of the plan, one entry text a line.
void AppendPendingLines(String& text, bool detailed) {
    if (!da_is_initialized()) return;
    da_describe_operations(0, detailed ? 1 : 0);
    for (const DescriptionEntry* e = da_describe_first(); e; e = e->next) {
        text += e->text;
        text += String(u"\n");
    }
}

}  // namespace

OperationImpl::OperationImpl() = default;

OperationImpl::~OperationImpl() {
    progress_.Reset();
    commit_.Reset();
}

uint32_t OperationImpl::InitFlags() {
    // A recorded operation is replayed into the journal.
    return DaInit::kJournal;
}

bool OperationImpl::Initialize() {
    if (!da_is_initialized()) {
        da_init(InitFlags());
    } else if ((da_get_flags() & DaInit::kNoLocal) && da_get_param(P::kComputer) == 0) {
        // A layer started without the local computer: the local one when
        // it exists, else the computer the layer has. The local computer is
        // never brought up here against the host program's choice.
        da_set_param(P::kComputerLocal, 0);
        if (da_get_param(P::kComputer) != 0) return true;
        if (da_computer* c = Computers().first) {
            da_set_param(P::kComputer, da_value(uint32_t(c->computer_number)));
            if (da_get_param(P::kComputer) != 0) return true;
        }
    }
    return !IsCancelled();
}

bool OperationImpl::Prepare(const AutoRef<Processor::Progress>& progress) {
    description_.remove();
    cancel_requested_ = false;
    watch_cancel_ = true;
    AutoRef<Processor::ProgressCommit> sink = progress ? progress.Query<Processor::ProgressCommit>()
                                                       : AutoRef<Processor::ProgressCommit>();
    AutoRef<Processor::ProgressHandler> relay(static_cast<Processor::ProgressHandler*>(
        new OperationProgress(AutoRef<Processor::ProgressHandler>(sink), GetWeight())));
    AutoRef<Commit> commit = MakeCommit();
    commit_ = commit;
    commit->Activate();
    commit->AddHandler(relay);
    commit->SetHandler(progress ? progress.Query<CallbackHandler>() : AutoRef<CallbackHandler>());
    if (sink) commit->SetMessenger(sink->GetMessenger());
    progress_ = relay;
    if (RunBatch(commit)) return true;
    // The runner does not finish an operation that did not start: what
    // was set up here goes now, so that no dead commit answers the hooks.
    commit->RemoveHandler(relay);
    commit->Deactivate();
    commit->SetHandler(AutoRef<CallbackHandler>());
    progress_.Reset();
    commit_.Reset();
    return false;
}

bool OperationImpl::RunBatch(const AutoRef<Commit>& commit) {
    AutoRef<Callback> callback(static_cast<Callback*>(
        new OperationCallback(AutoRef<Operation>(static_cast<Operation*>(this)))));
    callback->Activate();
    if (!Initialize()) {
        callback->Deactivate();
        return false;
    }
    const bool ok = ReadHeld(commit);
    callback->Deactivate();
    return ok;
}

uint32_t OperationImpl::CommitVia(const AutoRef<Commit>& commit) {
    return commit->RunCommit(DetailedDescription() ? 1 : 0);
}

uint32_t OperationImpl::Perform(const AutoRef<Processor::Progress>&) {
    AutoRef<Commit> commit = commit_.Get();
    if (!commit) return Processor::BatchResult::NothingRun;
    uint32_t result = 1;
    switch (CommitVia(commit)) {
        case 0: {
            // A cancel of this operation before the commit ran keeps the
            // plan off the disks.
            const bool failed = IsCancelled() || commit->IsCancelled() || !AfterCommit(commit) ||
                                commit->GetErrorCode() != 0;
            commit->EndCommit();
            if (!failed) return 0;
            result = 1;
            break;
        }
        case 1:
            result = 2;
            break;
        case 2:
            result = 1;
            break;
        case 3:
            result = 3;
            break;
        default:
            result = 1;
    }
    if (commit->IsCancelled() || cancel_requested_) result = 2;
    return result;
}

bool OperationImpl::AfterCommit(const AutoRef<Commit>& commit) {
    const bool committed = CommitBatch(commit);
    return committed && !IsCancelled();
}

void OperationImpl::Complete() {
    OnFinish();
    if (AutoRef<Commit> commit = commit_.Get()) {
        if (AutoRef<Processor::ProgressHandler> relay = progress_.Get())
            commit->RemoveHandler(relay);
        commit->Deactivate();
    }
    watch_cancel_ = false;
}

void OperationImpl::Cancel() {
    cancel_requested_ = true;
    RaiseCancelFlag();
}

void OperationImpl::RaiseCancelFlag() {
    // The one write any thread may make.
    da_set_param(P::kCancelFlag, 1);
}

bool OperationImpl::IsCancelled() {
    // The flag is read directly: another thread's read must not touch the
    // layer's last-error word.
    return cancel_requested_ || (watch_cancel_ && CancelFlag().load() == 1);
}

int32_t OperationImpl::Describe(String& text) {
    if (HasDescription()) {
        text += description_;
        return text.length();
    }
    if (!text.isEmpty()) text += String(u"\n");
    AppendPendingLines(text, DetailedDescription());
    return text.length();
}

bool OperationImpl::Record() {
    description_.remove();
    String d;
    Describe(d);
    description_ = d;
    return Write();
}

bool OperationImpl::Replay() {
    description_.remove();
    return ReadHeld(commit_.Get());
}

void OperationImpl::RollbackTo(uint32_t label) {
    da_set_param(P::kPush, P::kTmp);
    da_set_param(P::kTmp, 0);
    uint32_t current = uint32_t(da_journal_operation_label(false, 0));
    uint32_t previous = label;
    while (current != previous && current != label) {
        da_move_journal_cursor(false, false, 0);
        previous = current;
        current = uint32_t(da_journal_operation_label(false, 0));
    }
    da_move_journal_cursor(false, false, 0);
    da_set_param(P::kPop, P::kTmp);
    da_set_param(P::kFlush, 0);
}

}  // namespace DaProcessor
