/*
 * Copies the used blocks of a volume to another place with block size and numbering unchanged.
 * Resize takes over the source's volume info, finds the end of the used blocks and picks a copy
 * direction that suits overlapping volumes. Both directions gather block numbers into batches,
 * then read and write a batch at a time.
 */
#include "resizer/noresize/no_resize_processor.h"

#include <algorithm>
#include <vector>

#include "file/bitmap.h"
#include "resizer/generic/block_copier.h"
#include "resizer/sector_buffer.h"

namespace resizer {

namespace {

// One past the highest set bit, 0 when none is set.
uint64_t LastUsed(const Bitmap& used) {
    const uint8_t* bytes = used.Data();
    // Zero bytes are skipped whole, so bits are tested only in the last non-zero byte. With 20
    // bits and bit 9 the highest set, byte 2 is skipped, bits 15 down to 9 are tested and 10 is
    // returned.
    for (uint64_t byte = (used.Size() + 7) / 8; byte-- > 0;) {
        if (bytes[byte] == 0) continue;
        for (uint64_t bit = byte * 8 + 8; bit-- > byte * 8;)
            if (used.Test(bit)) return bit + 1;
    }
    return 0;
}

}  // namespace

uint64_t NoResizeFSProcessor::BufferBlocks(uint64_t block_bytes) {
    // Each block costs its data plus a 4-byte list entry: 4096-byte blocks give 4194304 / 4100 =
    // 1023. Very large blocks still get 4.
    return std::max<uint64_t>(4, 4194304 / (block_bytes + 4));
}

void NoResizeFSProcessor::CalculateParameters(const FormatParameters& parameters,
                                              FSProcessor* source) {
    if (!source) Raise(COMMON_HERE, Err::FormatImpossible);
    if (source->GetType() != GetType()) Raise(COMMON_HERE, Err::ResizeImpossible);
    VolumeInfo d;
    source->GetVolumeInfo(d);
    // A forced block size of 0 accepts the source's own; the target may be larger than the source
    // file system but not smaller.
    if (sectorSize_ != d.sectorSize ||
        (parameters.forcedBlockSize != 0 && parameters.forcedBlockSize != d.sectorsPerBlock) ||
        fsSectors_ < d.fsSectors)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    SetVolumeInfo(d);
}

void NoResizeFSProcessor::Format() {
    Raise(COMMON_HERE, Err::FormatImpossible);
}

void NoResizeFSProcessor::Resize(FSProcessor& source) {
    VolumeInfo d;
    source.GetVolumeInfo(d);
    SetVolumeInfo(d);
    // With the same disk and start, every block is already in place, so only the volume info is
    // taken over.
    if (d.disk == disk_ && d.firstSector == firstSector_) return;
    if (sectorSize_ != source.SectorSize() || sectorsPerBlock_ != source.SectorsPerBlock() ||
        sectorsPerBlock_ == 0)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    Bitmap used;
    source.GetBitmap(used);
    const uint64_t last = LastUsed(used);
    // Block lists carry 32-bit numbers, and every block must lie inside
    // both volumes.
    if (last > uint64_t(UINT32_MAX) + 1 || last * sectorsPerBlock_ > fsSectors_ ||
        last * sectorsPerBlock_ > source.FsSectors())
        Raise(COMMON_HERE, Err::ResizeImpossible);
    StartProgress(used.CountSet(0, last) * sectorsPerBlock_);
    const uint64_t block_bytes = uint64_t(sectorsPerBlock_) * sectorSize_;
    const uint64_t n = BufferBlocks(block_bytes);
    SectorBuffer buffer(size_t(n * block_bytes), sectorSize_);
    std::vector<uint32_t> list(static_cast<size_t>(n));
    // Say the source starts at 1000 with 100 blocks of 8 sectors, ending at 1800. A target at 1400
    // puts block 0 onto source block 50, so the copy must run from the end. A target at 600 or
    // 1800 can go forwards.
    const bool behind = source.Disk() == disk_ && firstSector_ > source.FirstSector() &&
                        firstSector_ < source.FirstSector() + last * sectorsPerBlock_;
    if (behind)
        CopyBackwards(source, used, last, list.data(), buffer.Data(), n);
    else
        CopyForwards(source, used, last, list.data(), buffer.Data(), n);
    CheckCopiedCount();
}

void NoResizeFSProcessor::CopyBackwards(FSProcessor& source, const Bitmap& used, uint64_t last,
                                        uint32_t* list, uint8_t* buffer, uint64_t capacity) {
    // The list fills from its end, so each batch is in ascending order.
    uint64_t free_at = capacity;
    auto flush = [&] {
        const uint64_t count = capacity - free_at;
        if (count == 0) return;
        // The whole batch is read before any of it is written, so overlap within a batch does no
        // harm.
        source.ReadBlockList(list + free_at, count, buffer);
        WriteBlockList(list + free_at, count, buffer);
        free_at = capacity;
    };
    for (uint64_t b = last; b-- > 0;) {
        if (!used.Test(b)) continue;
        list[--free_at] = uint32_t(b);
        if (free_at == 0) flush();
    }
    // Writes the last, partly filled batch; does nothing if the list is empty.
    flush();
}

void NoResizeFSProcessor::CopyForwards(FSProcessor& source, const Bitmap& used, uint64_t last,
                                       uint32_t* list, uint8_t* buffer, uint64_t capacity) {
    BlockCopier copier;
    copier.Init(list, capacity, buffer, *this, source.Disk());
    uint64_t filled = 0;
    auto submit = [&] {
        BlockCopier::Slot& slot = copier.Current();
        if (filled != 0) source.ReadBlockList(slot.list, filled, slot.buffer);
        copier.Submit(filled);
        filled = 0;
    };
    for (uint64_t b = 0; b < last; ++b) {
        if (!used.Test(b)) continue;
        // The slot is fetched anew for each block, so nothing relies on it staying the same across
        // a Submit.
        BlockCopier::Slot& slot = copier.Current();
        slot.list[filled++] = uint32_t(b);
        if (filled == slot.capacity) submit();
    }
    if (filled != 0) submit();
    copier.Finish();
    copier.Release();
}

}  // namespace resizer
