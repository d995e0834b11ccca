// Operations and batches: the interface of every runnable piece of work,
// and the tree of statements, stages and commands a batch runs it in, with
// weighted progress, cancel and the result codes below.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/batch/batch_services.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/progress.h"
#include "processor/string.h"

namespace Processor {

// Result codes of operations, commands and runs; any other value is a
// failure code passed up unchanged.
namespace BatchResult {
constexpr uint32_t Success = 0;
constexpr uint32_t NothingRun = 1;
constexpr uint32_t Cancelled = 2;
constexpr uint32_t AfterReboot = 3;
}  // namespace BatchResult

// Weight of an operation that says nothing else, in weight units.
constexpr uint32_t kDefaultWeight = 1000;

class Operation : public virtual Interface {
    PROCESSOR_INTERFACE(Operation, IID::Operation)
public:
    // True when the operation is to be performed.
    virtual bool Prepare(const AutoRef<Progress>& progress) = 0;
    virtual uint32_t Perform(const AutoRef<Progress>& progress) = 0;
    // Releases what Prepare set up; runs after every Perform.
    virtual void Complete() = 0;
    // May arrive from another thread while Perform runs.
    virtual void Cancel() = 0;
    virtual bool IsCancelled() { return false; }
    virtual bool IsEnabled() { return true; }
    // Both give the text's length after the call.
    virtual int32_t GetTitle(String& title) { return title.length(); }
    virtual int32_t Describe(String& text) { return text.length(); }
    virtual uint32_t GetWeight() { return kDefaultWeight; }
};

class BatchCommand : public virtual Interface {
    PROCESSOR_INTERFACE(BatchCommand, IID::BatchCommand)
public:
    virtual uint32_t Execute(const AutoRef<Progress>& progress) = 0;
    virtual void Cancel() = 0;
    virtual bool IsCancelled() = 0;
    virtual bool IsEnabled() { return true; }
    virtual uint32_t GetWeight() = 0;
    virtual int32_t Describe(String& text) = 0;
};

// A marker: commands that answer it announce themselves differently.
class BatchDummyInterface : public virtual Interface {
    PROCESSOR_INTERFACE(BatchDummyInterface, IID::BatchDummyInterface)
};

class BatchStatement : public virtual BatchCommand {
    PROCESSOR_INTERFACE(BatchStatement, IID::BatchStatement, BatchCommand)
public:
    virtual void Clear() = 0;
    virtual void AppendCommand(const AutoRef<BatchCommand>& command) = 0;
    virtual void PrependCommand(const AutoRef<BatchCommand>& command) = 0;
    virtual void AppendOperation(const AutoRef<Operation>& operation) = 0;
    virtual void PrependOperation(const AutoRef<Operation>& operation) = 0;
    virtual void SetMark(const char* key) = 0;
    virtual void RollbackToMark(const char* key) = 0;
    virtual uint32_t Run(const AutoRef<ProgressCommit>& progress) = 0;
    // Iterators over the commands as they are when asked.
    virtual std::unique_ptr<InterfaceIterator> GetCommands() = 0;
    // From the command being run to the end; null when none is being run.
    virtual std::unique_ptr<InterfaceIterator> GetRemainingCommands() = 0;
    // pass: 0 before the first pass, 1 after a pass.
    virtual bool NeedsPass(uint32_t pass) { return pass == 0; }
};

class BatchStage : public virtual BatchStatement {
    PROCESSOR_INTERFACE(BatchStage, IID::BatchStage, BatchStatement)
public:
    virtual void SetName(const String& name) = 0;
    virtual String GetName() = 0;
};

class Batch : public virtual BatchStatement {
    PROCESSOR_INTERFACE(Batch, IID::Batch, BatchStatement)
public:
    using BatchStatement::Run;
    virtual void SetPriority(int32_t priority) = 0;
    virtual int32_t GetPriority() = 0;
    // Every stage of the tree, nested ones included.
    virtual uint32_t GetStageCount() = 0;
    virtual void SetMessenger(const AutoRef<Messenger>& messenger) = 0;
    virtual AutoRef<Messenger> GetMessenger() = 0;
    virtual void SetProgressHandler(const AutoRef<ProgressHandler>& handler) = 0;
    virtual AutoRef<ProgressHandler> GetProgressHandler() = 0;
    // Runs on the calling thread; cancel may come from any thread.
    virtual uint32_t Run() = 0;
};

// The context is handed to every operation wrapper the statement makes and,
// for a batch, to its progress (whose cancel and reboot requests reach the
// context's Commit and RebootHandler). It may be empty.
AutoRef<BatchStatement> CreateBatchStatement(const AutoRef<Interface>& context);
AutoRef<BatchStage> CreateBatchStage(const AutoRef<Interface>& context);
AutoRef<Batch> CreateBatch(const AutoRef<Interface>& context);

// Catalogue entries the batches format.
namespace Msg {
constexpr uint32_t BatchOperationTitle = 1664;  // "Operation {0} of {1}..."
constexpr uint32_t BatchStepCaption = 3132;     // "Current operation progress:"
constexpr uint32_t BatchStageHeader = 3740;     // "Stage {0} of {1}"
constexpr uint32_t BatchStageTitle = 3741;      // separator, header, name
}  // namespace Msg

}  // namespace Processor
