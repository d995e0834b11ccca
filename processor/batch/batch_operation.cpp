/*
 * Wraps one operation as a command of a batch. Execute takes it through Prepare, Perform and
 * Complete and hands back the number Perform returned. Complete is called only after a Prepare
 * that returned true, whether Perform then returns or throws. The cancel, state, weight and text
 * calls go straight to the operation and give false, 0 or nothing when there is none.
 */
#include "processor/batch/batch_operation.h"

#include <exception>

namespace Processor {

BatchOperation::BatchOperation(const AutoRef<Operation>& operation,
                               const AutoRef<Interface>& context)
    : operation_(this, operation), context_(this, context) {}

BatchOperation::~BatchOperation() {
    // Released in reverse order of creation.
    context_.Reset();
    operation_.Reset();
}

AutoRef<Interface> BatchOperation::QueryInterfaceExact(uint32_t id, const MetaClass* exact) {
    AutoRef<Operation> op = operation_.Get();
    if (op) {
        // An interface that both offer is answered by the operation, so a query through the
        // command may lead to another object than the command.
        AutoRef<Interface> r = static_cast<Interface*>(op.Raw())->QueryInterfaceExact(id, exact);
        if (r) return r;
    }
    return detail::QueryList<BatchOperation, BatchCommand>(this, id, exact);
}

MetaClass* BatchOperation::GetMetaClass() {
    return InterfaceMetaClass<BatchCommand>::Instance();
}

uint32_t BatchOperation::Execute(const AutoRef<Progress>& progress) {
    AutoRef<Operation> op = operation_.Get();
    if (!op) return BatchResult::NothingRun;
    String title;
    if (op->GetTitle(title) != 0) {
        AutoRef<ProgressCommit> commit = progress.Query<ProgressCommit>();
        if (commit) {
            ProgressInfo info;
            info.SetDetail(title);
            commit->Report(info);
        }
    }
    if (!op->Prepare(progress)) return BatchResult::NothingRun;
    uint32_t result;
    try {
        result = op->Perform(progress);
    } catch (...) {
        // What Prepare set up (locks, mounts, open archives) is released
        // even when Perform fails by exception; the first exception wins.
        try {
            op->Complete();
        } catch (...) {
        }
        throw;
    }
    // Stands outside the try block: an exception from here reaches the caller, and Complete is not
    // called a second time for it.
    op->Complete();
    return result;
}

void BatchOperation::Cancel() {
    AutoRef<Operation> op = operation_.Get();
    if (op) op->Cancel();
}

bool BatchOperation::IsCancelled() {
    AutoRef<Operation> op = operation_.Get();
    return op && op->IsCancelled();
}

bool BatchOperation::IsEnabled() {
    AutoRef<Operation> op = operation_.Get();
    return op && op->IsEnabled();
}

// A disabled operation counts as 0 whatever weight it has itself, so it adds nothing to a sum.
// Execute does not ask IsEnabled; leaving out disabled commands is up to its caller.
uint32_t BatchOperation::GetWeight() {
    AutoRef<Operation> op = operation_.Get();
    return op && op->IsEnabled() ? op->GetWeight() : 0;
}

int32_t BatchOperation::Describe(String& text) {
    AutoRef<Operation> op = operation_.Get();
    return op ? op->Describe(text) : 0;
}

}  // namespace Processor
