// The interfaces of a disk-administration operation: a planned change of
// disks and partitions that is recorded as native batch text, replayed into
// the command journal and committed by the batch machinery.
#pragma once

#include <cstdint>
#include <string>

#include "processor/batch/batch.h"
#include "processor/interface_ids.h"

namespace DaProcessor {

class Commit;

class Operation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(Operation, Processor::IID::DaOperation, Processor::Operation)
public:
    // Brings the administration layer up; false when it cannot be.
    virtual bool Initialize() { return false; }
    // The partition-busy question is answered "ignore all partitions".
    virtual bool IgnoresBusyPartitions() { return true; }
    // The flags da_init gets.
    virtual uint32_t InitFlags() { return 0; }
    // Captures the current plan.
    virtual bool Record() = 0;
    // Loads the stored plan into the journal without running it.
    virtual bool Replay() = 0;
    virtual bool ExtraQuery() { return false; }
    // After the commit ran the operation's plan; false makes the run fail.
    virtual bool AfterCommit(const Processor::AutoRef<Commit>& commit) {
        (void)commit;
        return false;
    }
    virtual void RaiseCancelFlag() {}
    virtual void OnFinish() {}
};

// The holder of one native batch text.
class DaNativeBatch : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(DaNativeBatch, Processor::IID::DaNativeBatch)
public:
    // Writes the current plan into the held text; true when the writer
    // answered 0.
    virtual bool Write() = 0;
    virtual void SetText(const std::string& text) = 0;
    // The held text, or the current plan written when none is held; true
    // when the result is not empty.
    virtual bool GetText(std::string& out) = 0;
    // Reads and runs the held text; the reader's refusal is reported to the
    // commit (or the error hook without one) and answers false.
    virtual bool RunBatch(const Processor::AutoRef<Commit>& commit) = 0;
    // Commits the journal to the devices; false when the commit stopped.
    virtual bool CommitBatch(const Processor::AutoRef<Commit>& commit) = 0;
};

}  // namespace DaProcessor
