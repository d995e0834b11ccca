// The NTFS core's services over a plain sector device (an image file, a
// partition of one): straight reads, and a sector cache that writes
// through, so that a write reports its failure at once and nothing waits
// in memory to be lost.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "file/filesys/ntfs/driver.h"
#include "storage/simple_disk.h"

namespace ntfs {

class SimpleDiskDriver final : public NTFSDriver {
public:
    // The volume starts at `start` (device sectors); the device is not
    // owned.
    explicit SimpleDiskDriver(Fdisk::SimpleDisk* disk, uint64_t start = 0)
        : disk_(disk), start_(start) {}
    ~SimpleDiskDriver() override { Unmount(); }

    void ReadVolumeSectors(uint64_t first, uint64_t count, uint8_t* out) override;
    void ReadCachedSectors(uint64_t first, uint64_t count, uint8_t* out) override;
    void WriteCachedSectors(uint64_t first, uint64_t count, const uint8_t* data) override;
    void MarkVolumeChanged() override {
        ++changes_;
        PrepareLogForChange();
    }
    uint32_t DeviceSectorSize() const override { return disk_->SectorSize(); }

    uint64_t ChangeNotices() const { return changes_; }
    uint64_t SectorsWritten() const { return written_; }
    // Sectors read from the device (cache hits not counted).
    uint64_t SectorsRead() const { return read_; }

private:
    void CheckRange(uint64_t first, uint64_t count) const;
    uint8_t* Slot(uint32_t slot) { return slab_.data() + size_t(slot) * disk_->SectorSize(); }

    Fdisk::SimpleDisk* disk_;
    uint64_t start_;
    // Cached sectors: each has a slot in one growing slab, so a read costs
    // no allocation per sector.
    std::unordered_map<uint64_t, uint32_t> slots_;
    std::vector<uint8_t> slab_;
    uint32_t used_ = 0;
    uint64_t changes_ = 0;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
    // The kernel's mounts were asked before the first write.
    bool free_of_kernel_ = false;
};

}  // namespace ntfs
