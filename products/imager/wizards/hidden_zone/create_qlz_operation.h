// The operation the hidden-zone wizards create the hidden backup partition
// with. It plans like the landed create operation, but finds the service
// partition once, when it is made, by the prefix of its label, and keeps
// the new partition in front of it whatever the label goes on with (the
// protected-partition test compares whole labels and would miss it).
#pragma once

#include <cstdint>

#include "processor/backup/create_service_partition.h"

class CreateQLZOperation : public DaProcessor::CreateServicePartitionImpl {
public:
    // Finds the service partition of the current computer; the caller's
    // selection survives.
    CreateQLZOperation();

    // The number of partitions of the target disk that stay in front of the
    // new one: those up to the last partition that is neither protected nor
    // the service partition found at construction; 0 when there is none.
    int32_t GetInsertionIndex() override;

    // The holder id of the service partition found at construction (0:
    // none). Later changes of the layout do not refresh it.
    uint32_t ServicePartitionId() const { return service_id_; }

private:
    uint32_t service_id_ = 0;
};

DaProcessor::AutoRef<DaProcessor::SizeOperation> CreateQLZ();
