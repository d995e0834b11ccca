#include "file/filesys/ntfs/disk_driver.h"

#include <cstring>

#include "file/filesys/ntfs/errors.h"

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
}

void SimpleDiskDriver::ReadCachedSectors(uint64_t first, uint64_t count, uint8_t* out) {
    const uint32_t e = disk_->SectorSize();
    // Writes go through at once, so the disk holds what the cache would.
    if (count > kCachedReadLimit) return ReadVolumeSectors(first, count, out);
    bool all = true;
    for (uint64_t i = 0; i < count && all; ++i) all = cache_.count(first + i) != 0;
    if (all) {
        for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * e, cache_[first + i].data(), e);
        return;
    }
    ReadVolumeSectors(first, count, out);
    if (cache_.size() + count > kCacheSectors) cache_.clear();
    if (count <= kCacheSectors)
        for (uint64_t i = 0; i < count; ++i)
            cache_[first + i].assign(out + i * e, out + (i + 1) * e);
}

void SimpleDiskDriver::WriteCachedSectors(uint64_t first, uint64_t count, const uint8_t* data) {
    CheckRange(first, count);
    const uint32_t e = disk_->SectorSize();
    Common::Error err = disk_->Write(start_ + first, data, count);
    if (err) {
        // What the disk holds now is unknown: read it again next time.
        for (uint64_t i = 0; i < count; ++i) cache_.erase(first + i);
        Common::Error r(COMMON_HERE, Err::WriteError, "volume sectors not written");
        r.Chain(err);
        throw r;
    }
    written_ += count;
    for (uint64_t i = 0; i < count; ++i) {
        auto it = cache_.find(first + i);
        if (it != cache_.end()) it->second.assign(data + i * e, data + (i + 1) * e);
    }
}

}  // namespace ntfs
