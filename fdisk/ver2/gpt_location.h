// The location of one entry of a GPT partition array (free space when its
// partition GUID is all zero), with a window onto the partition's sectors in
// the disk's own sector size.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk {

class GptLocation final : public PSPortion::Location {
public:
    // The device is the disk's and outlives every copy of the location.
    GptLocation(uint32_t disk_id, uint64_t start, uint64_t size, const Guid& partition_guid,
                const Guid& type_guid, SimpleDisk* device)
        : disk_id_(disk_id), start_(start), size_(size), partition_guid_(partition_guid),
          type_guid_(type_guid), view_(std::make_shared<ContiguousDisk>(device, start, size)) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    // Copies share the window.
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<GptLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return view_.get(); }

    uint32_t GetDiskId() const { return disk_id_; }
    uint64_t GetStart() const { return start_; }
    uint64_t GetSize() const { return size_; }
    Guid GetPartitionGuid() const { return partition_guid_; }
    Guid GetTypeGuid() const { return type_guid_; }
    // Numbers only; the window keeps its extent.
    void SetStart(uint64_t start) { start_ = start; }
    void SetSize(uint64_t size) { size_ = size; }

private:
    uint32_t disk_id_;
    uint64_t start_;
    uint64_t size_;
    Guid partition_guid_;
    Guid type_guid_;
    SharedPtr<ContiguousDisk> view_;
};

}  // namespace Fdisk
