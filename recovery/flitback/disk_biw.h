// The copy-on-read disk: a volume served from its image (the source) while
// every block that a read touches is copied once onto the target, so that a
// file system mounted on it leaves on the target exactly what it read. A
// bitmap with one bit per block (a cluster of the target volume) tells which
// blocks are on the target; it becomes the bitmap file of the boot-time
// driver, which fetches the others from the image later. A block counted
// restored that holds other bytes than the volume's is a damaged volume, so:
//
//   - a bit is set only after the whole block was written to the target;
//     a failed source read or target write leaves it clear (and a failed
//     source read leaves the target unwritten);
//   - reads of restored blocks come from the target, of other blocks from
//     the source: a read always returns the volume's current bytes;
//   - a write that covers part of an unrestored block completes the block
//     from the source first, then writes it whole; the completions are read
//     before anything is written, so a failing source read writes nothing;
//   - the last block ends at the source's end;
//   - pass-through mode copies nothing on reads (unrestored blocks are still
//     read from the source), writes go on as above.
//
// Requests past the source's end go to the target unchanged but for the
// target offset. Blocks number at most 2^32 - 1 (the bitmap file's count);
// a block size of 0 is refused.
#pragma once

#include <cstdint>
#include <memory>

#include "file/bitmap.h"
#include "storage/simple_disk.h"

namespace Flitback {

class disk_biw final : public Fdisk::SimpleDisk {
public:
    // Source and target are not owned. The bitmaps have BitCount() bits:
    // (source sectors / block size) + 1, as the boot-time driver counts; a
    // given restored bitmap (the state of an earlier run) must have that size.
    // `prefix` sectors from the volume's start count as restored already
    // (blocks 0 to prefix / block size, not included). Throws Common::Error
    // Flitback::Err::BadDiskLayout or BitmapSizeMismatch.
    disk_biw(Fdisk::SimpleDisk* source, Fdisk::SimpleDisk* target, uint64_t block_size,
             uint64_t target_offset, uint64_t prefix = 0,
             std::unique_ptr<Bitmap> restored = nullptr);

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

    void SetPassThrough(bool on) { pass_through_ = on; }
    bool PassThrough() const { return pass_through_; }

    uint64_t BlockSize() const { return block_size_; }
    uint64_t TargetOffset() const { return target_offset_; }
    uint64_t BlockOf(uint64_t sector) const { return sector / block_size_; }
    uint64_t BitCount() const { return restored_->Size(); }
    // Blocks present on the target.
    const Bitmap& Restored() const { return *restored_; }
    // Blocks whose bytes were read from the source.
    const Bitmap& ReadFromSource() const { return read_; }
    // Sectors [first, end) of block b within the source.
    uint64_t BlockStart(uint64_t b) const { return b * block_size_; }
    uint64_t BlockEnd(uint64_t b) const;

private:
    Common::Error ReadInside(uint64_t first, uint8_t* buffer, uint64_t count);
    Common::Error WriteInside(uint64_t first, const uint8_t* buffer, uint64_t count);
    // Reads whole blocks [b, e) from the source into buffer and, unless in
    // pass-through, writes them to the target and marks them.
    Common::Error FetchBlocks(uint64_t b, uint64_t e, uint8_t* buffer);
    Common::Error TargetIo(int op, uint64_t first, void* buffer, uint64_t count);

    Fdisk::SimpleDisk* source_;
    Fdisk::SimpleDisk* target_;
    uint64_t target_offset_;
    uint64_t block_size_;
    uint64_t source_sectors_;
    Bitmap read_;
    std::unique_ptr<Bitmap> restored_;
    bool pass_through_ = false;
};

}  // namespace Flitback
