// The file-system check of a partition (typically a restored one) as a step
// of a batch, with its key/value script.
//
// Rules:
// - The partition is chosen by its identifier through the administration
//   layer; the check program is the script's path cut into words
//   (splitArguments), started without a shell, with the partition's device
//   node (the kernel's partition over the holder's bytes, added for the
//   check when the kernel has none) as its last argument.
// - The exit status decides as fsck's do: 0 clean; 1 to 3 errors corrected,
//   a success with a trace; 4 or more, a signal, or a program that could
//   not start, a failure. A check told not to change anything ("-n") cannot
//   have corrected errors: any status but 0 fails it. A check that found
//   errors it left is never reported clean.
// - Progress runs in three phases: each value of 100 closes one.
#pragma once

#include <cstdint>
#include <string>

#include "processor/batch/batch.h"
#include "processor/batch/script.h"
#include "processor/interface_ids.h"

namespace Tessarin {

class CheckPartitionOperation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(CheckPartitionOperation, Processor::IID::TessarinCheckPartitionOperation,
                        Operation)
public:
    // With first set, the layer's "sync_disks" is set to 0 before the
    // partition is selected.
    virtual void SetFirst(bool first) = 0;
    virtual bool GetFirst() = 0;
    virtual void SetId(uint32_t id) = 0;
    virtual uint32_t GetId() = 0;
    virtual void SetPath(const Processor::String& path) = 0;
    virtual Processor::String GetPath() = 0;
    // A progress value of the check, 0 to 100 within a phase.
    virtual void ReportProgress(uint32_t value) = 0;
};

Processor::AutoRef<CheckPartitionOperation> CreateCheckPartitionOperation();

// The attributes "first", "id" and "path" of a "checkdisk" element.
class CheckPartitionOperationScript : public Processor::PairProcessor {
public:
    explicit CheckPartitionOperationScript(CheckPartitionOperation& operation)
        : operation_(operation) {}
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    // On the writer's current element, which the caller names "checkdisk".
    bool Unparse(Processor::BaseScript& writer) override;

private:
    CheckPartitionOperation& operation_;
};

}  // namespace Tessarin
