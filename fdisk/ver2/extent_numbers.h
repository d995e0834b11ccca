// The disk id, first sector and length that the locations of partition
// entries (MBR, GPT, Apple) carry. The setters change the numbers only; the
// location's window onto the sectors keeps the extent it was made with.
#pragma once

#include <cstdint>

namespace Fdisk {

class ExtentNumbers {
public:
    ExtentNumbers(uint32_t disk_id, uint64_t start, uint64_t size)
        : disk_id_(disk_id), start_(start), size_(size) {}

    uint32_t GetDiskId() const { return disk_id_; }
    uint64_t GetStart() const { return start_; }
    uint64_t GetSize() const { return size_; }
    void SetStart(uint64_t start) { start_ = start; }
    void SetSize(uint64_t size) { size_ = size; }

private:
    uint32_t disk_id_;
    uint64_t start_;
    uint64_t size_;
};

}  // namespace Fdisk
