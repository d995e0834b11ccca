// The location of one entry of a GPT partition array (free space when its
// partition GUID is all zero), with a window onto the partition's sectors in
// the disk's own sector size.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/extent_numbers.h"
#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk {

class GptLocation final : public PSPortion::Location, public ExtentNumbers {
public:
    // The device is the disk's and outlives every copy of the location.
    GptLocation(uint32_t disk_id, uint64_t start, uint64_t size, const Guid& partition_guid,
                const Guid& type_guid, SimpleDisk* device)
        : ExtentNumbers(disk_id, start, size),
          partition_guid_(partition_guid),
          type_guid_(type_guid),
          view_(std::make_shared<ContiguousDisk>(device, start, size)) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    // Copies share the window.
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<GptLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return view_.get(); }

    Guid GetPartitionGuid() const { return partition_guid_; }
    Guid GetTypeGuid() const { return type_guid_; }

private:
    Guid partition_guid_;
    Guid type_guid_;
    SharedPtr<ContiguousDisk> view_;
};

}  // namespace Fdisk
