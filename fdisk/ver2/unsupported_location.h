// The location of a portion of a scheme that the partition manager does not
// understand: a disk id and extent records whose first word names a disk.
// The other four words of a record are carried unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk {

using UnsupportedExtent = std::array<uint32_t, 5>;

class UnsupportedLocation final : public PSPortion::Location {
public:
    UnsupportedLocation(uint32_t disk_id, std::vector<UnsupportedExtent> extents)
        : disk_id_(disk_id), extents_(std::move(extents)) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<UnsupportedLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return nullptr; }

    uint32_t GetDiskId() const { return disk_id_; }
    const std::vector<UnsupportedExtent>& GetExtents() const { return extents_; }

private:
    uint32_t disk_id_;
    std::vector<UnsupportedExtent> extents_;
};

}  // namespace Fdisk
