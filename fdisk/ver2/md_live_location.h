// The location of a software-RAID array that the running kernel already
// drives: its numbers and device numbers. It offers no sector device.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk {

class MDLiveLocation final : public PSPortion::Location {
public:
    MDLiveLocation(uint32_t disk_count, uint64_t size, uint32_t chunk, uint32_t level,
                   uint32_t sector_size, uint32_t layout, uint32_t major, uint32_t minor)
        : disk_count_(disk_count),
          size_(size),
          chunk_(chunk),
          sector_size_(sector_size),
          level_(level),
          layout_(layout),
          major_(major),
          minor_(minor) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<MDLiveLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return nullptr; }

    uint32_t GetDiskCount() const { return disk_count_; }
    uint64_t GetSize() const { return size_; }
    uint32_t GetChunk() const { return chunk_; }
    uint32_t GetSectorSize() const { return sector_size_; }
    uint32_t GetLevel() const { return level_; }
    uint32_t GetLayout() const { return layout_; }
    uint32_t GetMajor() const { return major_; }
    uint32_t GetMinor() const { return minor_; }

private:
    uint32_t disk_count_;
    uint64_t size_;
    uint32_t chunk_;
    uint32_t sector_size_;
    uint32_t level_;
    uint32_t layout_;
    uint32_t major_;
    uint32_t minor_;
};

}  // namespace Fdisk
