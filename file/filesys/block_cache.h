// The block cache of the file-system drivers: one process-wide budget of
// 4 MiB over the blocks of every driver. A block stays in memory while a
// handle refers to it and, unreferenced, while the budget allows; changed
// blocks go to the disk only on WriteBack/Flush or when memory runs short.
//
// Rules that keep the user's data:
// - a block whose write fails stays dirty and the failure is reported by
//   WriteBack, Flush and "DMNT" (0x40003 with the disk's error as cause);
// - over budget, a dirty block whose write-back fails stays cached rather
//   than being dropped;
// - eviction writes another driver's dirty blocks only when that driver's
//   lock can be had without waiting (never under a change in progress);
// - the first change of a volume is preceded by a test write of bytes read
//   from the disk itself, so the test changes nothing.
//
// Lock order: the global cache lock before a driver's cache lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "file/filesys/driver.h"

namespace FileSys {

constexpr uint64_t kCacheBudget = 0x400000;

// The header in front of every block's data.
struct Block {
    Block* next = nullptr;  // global list, toward the most recently used
    Block* prev = nullptr;
    std::atomic<int32_t> refs{0};
    std::atomic<uint8_t> dirty{0};
    FileSystemDriver* driver = nullptr;
    uint64_t first = 0;   // volume-relative
    uint32_t length = 0;  // sectors
    void* allocation = nullptr;
    uint64_t size = 0;  // what the block counts against the budget

    uint8_t* Data() noexcept;
};

// The room kept in front of the data for the header, aligned.
constexpr uint64_t kHeaderRoom =
    (sizeof(Block) + alignof(Block) - 1) / alignof(Block) * alignof(Block);
// What a block of `length` sectors counts against the budget.
constexpr uint64_t BlockCost(uint32_t length, uint32_t sector_size) {
    return (uint64_t(length) + 1) * sector_size + kHeaderRoom;
}

// One counted reference to a block's data, or none.
class BlockHandle {
public:
    BlockHandle() noexcept = default;
    BlockHandle(const BlockHandle& other) noexcept;
    BlockHandle(BlockHandle&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    BlockHandle& operator=(const BlockHandle& other) noexcept;
    BlockHandle& operator=(BlockHandle&& other) noexcept;
    ~BlockHandle() { Reset(); }

    explicit operator bool() const noexcept { return block_ != nullptr; }
    uint8_t* Data() const noexcept { return block_ ? block_->Data() : nullptr; }
    uint64_t FirstSector() const noexcept { return block_->first; }
    uint32_t Length() const noexcept { return block_->length; }
    bool Dirty() const noexcept { return block_->dirty.load() != 0; }
    int32_t References() const noexcept { return block_->refs.load(); }
    // After a change of the data (CheckWritable first on a new volume).
    void MarkDirty() noexcept { block_->dirty.store(1); }
    void Reset() noexcept;

    // Taken over from GetBlock.
    static BlockHandle Adopt(Block* block) noexcept;
    Block* Raw() const noexcept { return block_; }

private:
    Block* block_ = nullptr;
};

// The block at a volume-relative first sector, read on a miss unless
// skip_read (then zero-filled). A block outside the volume or asked with
// another length than the cached one is 0x4000d; a failed read 0x40001
// with the disk's error as cause, and nothing is cached.
BlockHandle GetBlock(FileSystemDriver* driver, uint64_t first, uint32_t length, bool skip_read);
// The first-write test of a volume: once per driver, a volume the kernel
// holds mounted is refused (0x4000c naming the mount point), then the
// block's first sector as read from the disk is written back to its place.
// A refusal is 0x4000c with the disk's error as cause and leaves the
// written flag clear.
void CheckWritable(const BlockHandle& block);
// Gives the block a new place on the volume and marks it dirty. An
// unreferenced block cached at the new sector is dropped unwritten (its
// place is taken over); a referenced one is 0x4000d.
void MoveBlock(const BlockHandle& block, uint64_t new_first);
// Drops an unreferenced cached block unwritten; nothing otherwise.
void DiscardBlock(FileSystemDriver* driver, uint64_t first);
// Writes one block; on success it is clean, on failure it stays dirty and
// 0x40003 is thrown with the disk's error as cause.
void WriteBlock(FileSystemDriver* driver, Block* block);
// The same, the failure returned instead of thrown (a write-back over a
// failing disk meets it once per dirty block).
Common::Error TryWriteBlock(FileSystemDriver* driver, Block* block);
// The driver's cached blocks that start below `end`, in ascending sector
// order; the caller holds the driver's cache lock while it uses them.
std::vector<Block*> CachedBlocksBelow(FileSystemDriver* driver, uint64_t end);
// Writes a block's data at another volume sector (a mirrored copy); the
// dirty flag is left alone. A failure is 0x40003 with the disk's error as
// cause.
void WriteBlockCopy(FileSystemDriver* driver, Block* block, uint64_t at);
// The same, the failure returned instead of thrown.
Common::Error TryWriteBlockCopy(FileSystemDriver* driver, Block* block, uint64_t at);
// count sectors from first into buffer: cached blocks' contents where they
// exist (dirty ones included), the rest from the disk, nothing added to the
// cache. Any buffer alignment.
void ReadSectors(FileSystemDriver* driver, void* buffer, uint64_t first, uint64_t count);

// The driver's destruction: what is still dirty is written once more (and
// traced with its range when that fails, lost set), then every block of the
// driver is freed.
void DropDriverBlocks(FileSystemDriver* driver, bool& lost);

// Bytes that all cached blocks occupy.
uint64_t CacheTotal();
// The global list from the least recently used end (tests).
std::vector<std::pair<FileSystemDriver*, uint64_t>> CacheOrder();

}  // namespace FileSys
