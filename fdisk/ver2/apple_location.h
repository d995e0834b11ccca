// The location of one entry of an Apple partition map: its extent, the
// 32-byte type name of the entry and a window of its own onto the sectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/extent_numbers.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk {

class ApplePTLocation final : public PSPortion::Location, public ExtentNumbers {
public:
    using TypeName = std::array<char, 32>;

    // The type name is copied up to its terminating zero or 32 bytes and
    // zero-padded; a name of 32 bytes or more keeps no terminator. The device
    // is the disk's and outlives every copy.
    ApplePTLocation(uint32_t disk_id, uint64_t start, uint64_t size, const char* type_name,
                    SimpleDisk* device);

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    // A copy gets a new window over the same extent.
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<ApplePTLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return &view_; }

    TypeName GetTypeName() const { return type_name_; }

private:
    TypeName type_name_{};
    ContiguousDisk view_;
};

}  // namespace Fdisk
