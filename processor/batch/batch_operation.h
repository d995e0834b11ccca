// The command that runs one operation inside a batch.
#pragma once

#include "processor/batch/batch.h"
#include "processor/gc/member_ref.h"

namespace Processor {

class BatchOperation : public virtual BatchCommand {
public:
    BatchOperation(const AutoRef<Operation>& operation, const AutoRef<Interface>& context);
    ~BatchOperation() override;

    // Every interface of the operation first, then the command's own.
    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override;
    MetaClass* GetMetaClass() override;

    // Reports the operation's title as detail, then Prepare, Perform and
    // Complete; 1 when there is no operation or it declines to start.
    uint32_t Execute(const AutoRef<Progress>& progress) override;
    void Cancel() override;
    bool IsCancelled() override;
    bool IsEnabled() override;
    uint32_t GetWeight() override;
    int32_t Describe(String& text) override;

private:
    MemberRef<Operation> operation_{this};
    MemberRef<Interface> context_{this};
};

}  // namespace Processor
