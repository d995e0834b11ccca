#include "file/filesys/ntfs/disk_driver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "file/filesys/kernel_mount_guard.h"
#include "file/filesys/ntfs/errors.h"
#include "storage/holder_of_device.h"

namespace ntfs {

namespace {
// Sectors kept; beyond that the cache starts afresh (it only saves reads).
constexpr size_t kCacheSectors = 16384;
// Longer reads are file data read once: they bypass the cache, which keeps
// the metadata that is read again and again.
constexpr uint64_t kCachedReadLimit = 128;
}  // namespace

void SimpleDiskDriver::CheckRange(uint64_t first, uint64_t count) const {
    const uint64_t total = Mounted() ? Geometry().total_sectors + 1 : UINT64_MAX;
    if (first > total || count > total - first) Corrupt(COMMON_HERE, "sectors beyond the volume");
}

void SimpleDiskDriver::ReadVolumeSectors(uint64_t first, uint64_t count, uint8_t* out) {
    CheckRange(first, count);
    Common::Error e = disk_->Read(start_ + first, out, count);
    if (e) {
        Common::Error r(COMMON_HERE, Err::ReadError, "volume sectors not read");
        r.Chain(e);
        throw r;
    }
    read_ += count;
}

void SimpleDiskDriver::ReadCachedSectors(uint64_t first, uint64_t count, uint8_t* out) {
    const uint32_t e = disk_->SectorSize();
    // Writes go through at once, so the disk holds what the cache would.
    if (count > kCachedReadLimit) return ReadVolumeSectors(first, count, out);
    bool all = true;
    for (uint64_t i = 0; i < count && all; ++i) all = slots_.count(first + i) != 0;
    if (all) {
        for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * e, Slot(slots_[first + i]), e);
        return;
    }
    ReadVolumeSectors(first, count, out);
    if (used_ + count > kCacheSectors) {
        slots_.clear();
        used_ = 0;
    }
    const size_t needed = size_t(used_ + count) * e;
    if (slab_.size() < needed) slab_.resize(std::max(needed, slab_.size() * 2));
    for (uint64_t i = 0; i < count; ++i) {
        auto [it, fresh] = slots_.try_emplace(first + i, used_);
        if (fresh) ++used_;
        std::memcpy(Slot(it->second), out + i * e, e);
    }
}

void SimpleDiskDriver::WriteCachedSectors(uint64_t first, uint64_t count, const uint8_t* data) {
    CheckRange(first, count);
    if (!free_of_kernel_) {
        // Before the first write: a volume the kernel holds mounted is
        // changed only through the kernel.
        const uint64_t rest = disk_->SectorCount() > start_ ? disk_->SectorCount() - start_ : 0;
        const uint64_t sectors = Mounted() ? Geometry().total_sectors + 1 : rest;
        const std::string mount = kernel_mount_over(disk_, start_, sectors);
        if (!mount.empty()) FileSys::RefuseKernelMounted(mount);
        free_of_kernel_ = true;
    }
    const uint32_t e = disk_->SectorSize();
    Common::Error err = disk_->Write(start_ + first, data, count);
    if (err) {
        // What the disk holds now is unknown: read it again next time.
        for (uint64_t i = 0; i < count; ++i) slots_.erase(first + i);
        Common::Error r(COMMON_HERE, Err::WriteError, "volume sectors not written");
        r.Chain(err);
        throw r;
    }
    written_ += count;
    for (uint64_t i = 0; i < count; ++i) {
        auto it = slots_.find(first + i);
        if (it != slots_.end()) std::memcpy(Slot(it->second), data + i * e, e);
    }
}

}  // namespace ntfs
