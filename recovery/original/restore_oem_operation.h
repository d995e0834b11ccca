// The batch operation that stands for the restore of the original
// configuration from the OEM zone. It carries no work: the configurations
// of the boot menu reach the recovery environment through the kernel
// argument of their menu sections, not through this operation. Its two
// parameters are plain stores; its key/value script takes every pair and
// writes nothing.
#pragma once

#include <cstdint>

#include "processor/batch/script.h"
#include "processor/diskadm/da_operation.h"
#include "processor/interface_ids.h"
#include "processor/string.h"

namespace Recovery {

// The batch weight of the operation (the interface's default is 1000).
constexpr uint32_t kRestoreFromOemZoneWeight = 50;

class RestoreFromOEMZoneOperation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(RestoreFromOEMZoneOperation,
                        Processor::IID::TessarinRestoreFromOEMZoneOperation, Processor::Operation)
public:
    virtual void SetFirstParameter(uint32_t value) = 0;
    virtual void SetSecondParameter(uint32_t value) = 0;
    virtual uint32_t GetSecondParameter() = 0;
};

// The catalogue message of the operation's name.
constexpr uint32_t kRestoreFromOemZoneNameMessage = 4299;

// The operation's name as the batch shows it: the catalogue's message.
Processor::String RestoreFromOemZoneName();

// A new operation whose first parameter is the argument.
Processor::AutoRef<RestoreFromOEMZoneOperation> CreateRestoreFromOEMZoneOperation(
    uint32_t first = 0);

// The operation's key/value script: no keys.
class RestoreFromOEMZoneScript : public Processor::PairProcessor {
public:
    int ProcessPair(const Processor::XmlElement&, const std::string&,
                    const Processor::String&) override {
        return Processor::PairResult::Used;
    }
    bool Unparse(Processor::BaseScript&) override { return true; }
};

}  // namespace Recovery
