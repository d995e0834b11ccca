/*
 * Reads a live volume's sectors straight from its disk when no real snapshot stands behind it, and
 * turns refusals of the snapshot volume in use into raised errors. The constructor fixes a window
 * on the disk; IoOp checks a request against that window and shifts it by the window's start. The
 * free functions work on the base class, so callers need not know which kind of volume they hold.
 */
#include "resizer/backup/snapshot_source.h"

#include <cstdlib>
#include <memory>

#include "resizer/backup/errors.h"
#include "resizer/backup/volume_info.h"

namespace resizer {

SnapshotEmulation::SnapshotEmulation(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t sectors)
    : disk_(disk), first_(first) {
    if (!disk_) RaiseInternal(COMMON_HERE, "Internal error: snapshot emulation without a disk");
    const uint64_t disk_sectors = disk_->SectorCount();
    // Subtracting, rather than adding first and sectors, keeps the sum from wrapping. On a disk of
    // 1000 sectors, first 900 takes 100 sectors but not 101.
    if (sectors == 0 || first >= disk_sectors || sectors > disk_sectors - first)
        Raise(COMMON_HERE, Err::InvalidPartitionSize);
    SetUp(disk_->SectorSize(), sectors - 1, disk_->GetGeometry());
}

std::unique_ptr<SnapshotEmulation> SnapshotEmulation::Create(const VolumeInfo& info) {
    return std::make_unique<SnapshotEmulation>(info.disk, info.firstSector, info.partitionSectors);
}

SnapshotEmulation::~SnapshotEmulation() {
    std::free(buffer_);
}

Common::Error SnapshotEmulation::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    if (op != kRead) RaiseInternal(COMMON_HERE, "Internal error: only read is supported");
    if (!buffer || count == 0) return Common::Error();
    if (first > last_sector_ || count > last_sector_ - first + 1)
        return Error(COMMON_HERE, Err::Internal, "Internal error: read outside the volume");
    return disk_->IoOp(kRead, first_ + first, buffer, count);
}

uint8_t* SnapshotEmulation::TransferBuffer(size_t bytes) {
    if (bytes == 0) bytes = 1;
    // No transfer is larger; a bigger request is a size gone wrong.
    if (uint64_t(bytes) > LargestTransfer()) throw NotEnoughMemory();
    if (buffer_ && bytes == buffer_size_) return buffer_;
    // Another size, smaller or larger, frees the old block, so pointers from earlier calls die
    // here. The fields are cleared before the allocation so that a failure leaves nothing for the
    // destructor to free twice.
    std::free(buffer_);
    buffer_ = nullptr;
    buffer_size_ = 0;
    // posix_memalign wants a power of two no smaller than a pointer.
    size_t alignment = sector_size_;
    // A 520-byte sector is no power of two, so it falls back to 4096.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) alignment = 4096;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, bytes) != 0) throw NotEnoughMemory();
    buffer_ = static_cast<uint8_t*>(p);
    buffer_size_ = bytes;
    return buffer_;
}

void ReadSnapshot(snapshot_volume& volume, uint64_t first, void* buffer, uint64_t count) {
    Common::Error e = volume.IoOp(Fdisk::SimpleDisk::kRead, first, buffer, count);
    if (!e.Failed()) return;
    // Validity is asked after the read has failed, so a snapshot lost during it is not reported as
    // a read error.
    RaiseWithCause(COMMON_HERE, volume.StillValid() ? Err::ReadError : Err::SnapshotFailed, e);
}

void SetSnapshotLayout(snapshot_volume& volume, bool ask_first, const SnapshotLayout& layout) {
    if (ask_first && !volume.TakesLayout()) Raise(COMMON_HERE, Err::SnapshotFailed);
    if (!volume.SetLayout(layout)) Raise(COMMON_HERE, Err::SnapshotFailed);
}

std::optional<uint64_t> NextSnapshotUnit(snapshot_volume& volume) {
    WatchedUnit answer;
    if (!volume.NextWatchedUnit(answer) || answer.volume != volume.Self())
        Raise(COMMON_HERE, Err::SnapshotFailed);
    if (!answer.pending) return std::nullopt;
    return answer.unit;
}

}  // namespace resizer
