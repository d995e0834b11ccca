// The sector source through which a live volume is read while it is
// imaged or processed: a sector device with the operations by which a real
// snapshot device steers the copy (still valid, which area first, its own
// transfer buffer) and by which the file-system processors tell it what to
// watch (activation, block layout, watched units about to be overwritten,
// the change list). One class carries both sets.
//
// SnapshotEmulation stands for "no snapshot": it reads the volume's window
// on its disk straight through and answers every question so that the
// snapshot imposes nothing. A read that does not lie wholly inside the
// window is refused, so a request past the volume never returns the next
// partition's sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/simple_disk.h"

class Bitmap;

namespace resizer {

struct VolumeInfo;

// What the processors hand the snapshot to watch: the block grid (kind,
// first sector of block 0, sectors per block, block count) or a bit vector
// of the units to watch.
struct SnapshotLayout {
    uint32_t kind = 0;
    uint64_t firstSector = 0;
    uint32_t sectorsPerBlock = 0;
    uint64_t blockCount = 0;
    const Bitmap* watched = nullptr;
};

// The answer to "which watched unit is about to be overwritten".
struct WatchedUnit {
    const void* volume = nullptr;  // the snapshot volume the answer is for
    bool pending = false;
    uint64_t unit = 0;
};

class snapshot_volume : public Fdisk::SimpleDisk {
public:
    // Asked by the disk administration before a volume's backup: bit 0 the
    // medium does not pad, bit 1 a setting of its own, bit 2 always set.
    virtual bool Ready(uint32_t flags) = 0;
    virtual snapshot_volume* Self() = 0;
    // The disk the snapshot belongs to; none for the emulation.
    virtual Fdisk::SimpleDisk* Owner() = 0;
    virtual bool StartCopy() = 0;
    // Asked after a failed read: false means the snapshot was lost.
    virtual bool StillValid() = 0;
    virtual bool AnyPending() = 0;
    // The block grid of the copy and the used blocks (none: all).
    virtual bool Prepare(uint64_t first_block_sector, uint32_t block_sectors, uint64_t block_count,
                         const Bitmap* used) = 0;
    // Where the copy should continue: has_one false when the snapshot has
    // no wish. False: the query failed.
    virtual bool NextPosition(bool& has_one, uint64_t& sector) = 0;
    virtual bool Generation(uint64_t& generation) = 0;
    virtual bool HasGeneration() = 0;
    // Block size in sectors when the volume has no file system.
    virtual uint32_t Granularity() = 0;
    virtual uint32_t LargestTransfer() = 0;
    // A buffer of that many bytes aligned to the sector size, owned by the
    // snapshot and reused; none when it cannot be had.
    virtual uint8_t* TransferBuffer(size_t bytes) = 0;
    // Whether a read may be made on another thread than the copy's and
    // after the copy has moved on (a plain window on a disk: the reads
    // change nothing the snapshot watches). Reads from several threads are
    // made one at a time unless ParallelReads() says they may overlap.
    virtual bool ReadsOffThread() { return false; }
    // The last two slots of the device's table: the copy never asks them,
    // and a device with nothing to say answers 0.
    virtual uint32_t Last() { return 0; }
    virtual uint32_t Reserved() { return 0; }

    // The processors' operations.
    virtual bool Activate() = 0;
    // Whether the volume takes a layout at all.
    virtual bool TakesLayout() = 0;
    virtual bool SetLayout(const SnapshotLayout& layout) = 0;
    // False: the query failed.
    virtual bool NextWatchedUnit(WatchedUnit& answer) = 0;
    // False: no change list. Otherwise the 8-byte entries.
    virtual bool ChangeList(std::vector<uint64_t>& entries) = 0;
};

class SnapshotEmulation final : public snapshot_volume {
public:
    // The window [first, first + sectors) of the disk, which is not owned.
    // A window that is empty or reaches past the disk is refused ("Invalid
    // partition size").
    SnapshotEmulation(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t sectors);
    // The volume info's disk, first sector and partition size.
    static std::unique_ptr<SnapshotEmulation> Create(const VolumeInfo& info);
    ~SnapshotEmulation() override;
    SnapshotEmulation(const SnapshotEmulation&) = delete;
    SnapshotEmulation& operator=(const SnapshotEmulation&) = delete;

    // Read only ("Internal error: only read is supported" raised for any
    // other code). A read without a buffer announces consumed sectors and
    // succeeds untouched; a read outside the window is refused as a result.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

    bool Ready(uint32_t) override { return true; }
    snapshot_volume* Self() override { return this; }
    Fdisk::SimpleDisk* Owner() override { return nullptr; }
    bool StartCopy() override { return true; }
    bool StillValid() override { return true; }
    bool AnyPending() override { return false; }
    bool Prepare(uint64_t, uint32_t, uint64_t, const Bitmap*) override { return true; }
    bool NextPosition(bool& has_one, uint64_t& sector) override {
        // No wish: the sector is the "none" of the old 32-bit answer.
        has_one = false;
        sector = 0xFFFFFFFFu;
        return true;
    }
    bool Generation(uint64_t& generation) override {
        generation = 0;
        return true;
    }
    bool HasGeneration() override { return true; }
    uint32_t Granularity() override { return 1; }
    uint32_t LargestTransfer() override { return UINT32_MAX; }
    // Raises NotEnoughMemory when the buffer cannot be allocated or is
    // larger than the largest transfer.
    uint8_t* TransferBuffer(size_t bytes) override;
    bool ReadsOffThread() override { return true; }
    // The window adds no state: the disk's own answer.
    bool ParallelReads() const override { return disk_ && disk_->ParallelReads(); }

    bool Activate() override { return true; }
    bool TakesLayout() override { return true; }
    bool SetLayout(const SnapshotLayout&) override { return true; }
    bool NextWatchedUnit(WatchedUnit& answer) override {
        answer = WatchedUnit{this, false, 0};
        return true;
    }
    bool ChangeList(std::vector<uint64_t>&) override { return false; }

    uint64_t WindowStart() const { return first_; }

private:
    Fdisk::SimpleDisk* disk_;
    uint64_t first_;
    uint8_t* buffer_ = nullptr;
    size_t buffer_size_ = 0;
};

// The builder's read of a snapshot: a failed read becomes "Unable to
// create volume snapshot" when the snapshot is no longer valid, else "Read
// error", the device's error attached.
void ReadSnapshot(snapshot_volume& volume, uint64_t first, void* buffer, uint64_t count);

// The processors' hand-over of their layout: when asked, first checks that
// the volume takes one; any refusal is "Unable to create volume snapshot".
void SetSnapshotLayout(snapshot_volume& volume, bool ask_first, const SnapshotLayout& layout);

// The next watched unit that must be read now, or none. A failed query, or
// an answer for another volume, is "Unable to create volume snapshot".
std::optional<uint64_t> NextSnapshotUnit(snapshot_volume& volume);

}  // namespace resizer
