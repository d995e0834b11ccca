// The operation that plans a new hidden backup partition on a chosen disk: a
// primary partition of type 0xBC with a FAT32 file system labelled
// "QORVANE LZ", at the end of the disk's last free region, after the disk's
// ordinary partitions (in front of a service partition that ends the disk).
// When the free space does not suffice, the other partitions are moved and
// the donors shrunk with the planning steps of size_operation.h; a request
// above the room that moving and shrinking can open is refused.
#pragma once

#include <cstdint>

#include "processor/backup/size_operation.h"

namespace DaProcessor {

namespace SizeMsg {
constexpr uint32_t kCreateDescription = 2238;
constexpr uint32_t kDiskName = 990;
constexpr uint32_t kDynamicVolumes = 1044;
}  // namespace SizeMsg

// Parameter 136 of the current computer reads 3 when disks and partitions
// are named by their Linux device names.
constexpr da_value kLinuxNamesWord = 3;

class CreateServicePartition : public virtual SizeOperation {
    PROCESSOR_INTERFACE(CreateServicePartition, Processor::IID::DaCreateServicePartition,
                        SizeOperation)
public:
    // The number of partitions that stay in front of the new one.
    virtual int32_t GetInsertionIndex() = 0;
    virtual bool GetDescription(uint32_t kind, Processor::String& out) = 0;
};

class CreateServicePartitionImpl : public SizeOperationImpl, public virtual CreateServicePartition {
    PROCESSOR_IMPLEMENTS(CreateServicePartition, SizeOperation, Operation, DaNativeBatch,
                         Processor::BatchDummyInterface, Processor::TextInterface)
public:
    bool ComputeLimits() override;
    int32_t GetInsertionIndex() override;
    bool GetDescription(uint32_t kind, Processor::String& out) override;
    bool GetText(uint32_t kind, Processor::String& out, uint32_t extra) override {
        (void)extra;
        return GetDescription(kind, out);
    }

protected:
    bool Plan() override;
    uint32_t TitleMessage() const override { return SizeMsg::kCreateDescription; }
    const char16_t* TitleFallback() const override { return u"Create Qorvane Lockzone"; }
    // The new partition in the create context; the label only in the final
    // step. True when the context is complete.
    bool CreatePartitionStep(bool with_label, uint64_t nsec);
    // The value "primary" takes.
    static da_value PrimaryValue();
};

AutoRef<SizeOperation> CreateCreateServicePartitionOperation();

// Display names; the current selection is read where a parameter is used.
Processor::String DiskDisplayName(uint32_t disk_number);
Processor::String PartitionDisplayName(const Processor::String& label,
                                       const Processor::String& letter,
                                       const Processor::String& fallback);
Processor::String DynamicVolumesDisplayName();

}  // namespace DaProcessor
