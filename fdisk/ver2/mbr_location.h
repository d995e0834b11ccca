// The location of one entry of an MBR or extended boot record: where the
// partition lies as the partition manager uses it, what the entry itself
// records, its type byte, and a window onto the partition's sectors.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/extent_numbers.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk {

class MbrLocation final : public PSPortion::Location, public ExtentNumbers {
public:
    // The device is the disk's and outlives every copy of the location.
    MbrLocation(uint32_t disk_id, uint64_t start, uint64_t size, uint64_t recorded_size,
                uint64_t recorded_start, uint32_t type, SimpleDisk* device)
        : ExtentNumbers(disk_id, start, size),
          recorded_size_(recorded_size),
          recorded_start_(recorded_start),
          type_(type),
          view_(std::make_shared<ContiguousDisk>(device, start, size)) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    // Copies share the window.
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<MbrLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return view_.get(); }

    uint64_t GetRecordedSize() const { return recorded_size_; }
    uint64_t GetRecordedStart() const { return recorded_start_; }
    uint32_t GetType() const { return type_; }
    // The entry records the new size too.
    void SetSize(uint64_t size) {
        ExtentNumbers::SetSize(size);
        recorded_size_ = size;
    }
    void SetType(uint32_t type) { type_ = type; }

private:
    uint64_t recorded_size_;
    uint64_t recorded_start_;
    uint32_t type_;
    SharedPtr<ContiguousDisk> view_;
};

}  // namespace Fdisk
