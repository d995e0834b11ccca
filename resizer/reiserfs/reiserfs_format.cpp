// Target layout of a ReiserFS volume (a new file system or the copy of a
// source, with the kept-in-place window of a same-disk copy) and Format.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "processor/byte_order.h"
#include "processor/random.h"
#include "resizer/reiserfs/reiserfs_layout.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using namespace ReiserFS;

namespace {

// Raised and caught inside CalculateParameters: the window plan is given
// up and the copy packs every block.
class FittingImpossible : public Error {
public:
    FittingImpossible()
        : Error(COMMON_HERE, Err::Internal, "Internal error: fitting is impossible") {}
};

bool ValidBlockSize(uint64_t bs) {
    return bs == 512 || bs == 1024 || bs == 2048 || bs == 4096 || bs == 8192;
}

// The most blocks a volume may have: block numbers are 32-bit and the
// superblock counts its bitmap blocks in 16 bits.
uint64_t MaxBlocks(uint64_t bpb) {
    // The bitmap limit is the lower one for each size ValidBlockSize accepts: 4 KiB blocks give
    // bpb 32768 and 65535 * 32768 = 2147450880 blocks. The division and multiplication round down
    // to a multiple of 8, so the bitmap ends on a byte.
    return std::min<uint64_t>(0xFFFFFFF8u, 65535 * bpb) / 8 * 8;
}

}  // namespace

// Room for non-bitmap blocks in the current layout: with freeBlocks_ forced to 0, NonBitmapUsed
// counts the blocks as if all were taken. It reads blockCount_ and the block size, so those must
// be set first; freeBlocks_ is restored afterwards.
uint64_t ReiserFSProcessor::Avail() {
    const uint64_t saved = freeBlocks_;
    freeBlocks_ = 0;
    const uint64_t a = NonBitmapUsed();
    freeBlocks_ = saved;
    return a;
}

// Resets both halves of the window plan, the target's fields and the source's. A format has no
// source and passes *this, which clears its own source-side fields too.
void ReiserFSProcessor::ClearWindow(ReiserFSProcessor& source) {
    windowStart_ = windowEnd_ = firstWindowBitmap_ = 0;
    slotsBeforeWindow_ = indexAtWindowEnd_ = 0;
    source.windowStart_ = source.windowEnd_ = source.usedBeforeWindow_ = 0;
    source.windowHoles_ = source.firstWindowBitmap_ = source.displacedBlocks_ = 0;
}

// Settles block size, block count and free count before anything is written. A copy takes the
// source's block size and journal layout and goes through the loop once; a format may go round
// again with smaller blocks. forcedBlockSize is in sectors, not bytes.
void ReiserFSProcessor::CalculateParameters(const FormatParameters& parameters,
                                            FSProcessor* source_base) {
    ReiserFSProcessor* source = nullptr;
    uint64_t spb = 0;
    if (source_base) {
        source = dynamic_cast<ReiserFSProcessor*>(source_base);
        if (!source || source->GetType() != kFsReiserFS) Raise(COMMON_HERE, Err::ResizeImpossible);
        const uint64_t bs = source->BlockSize();
        if (sectorSize_ == 0 || bs % sectorSize_ != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
        spb = bs / sectorSize_;
        if (parameters.forcedBlockSize != 0 && parameters.forcedBlockSize != spb)
            Raise(COMMON_HERE, Err::ResizeImpossible);
    } else {
        if (sectorSize_ == 0) Raise(COMMON_HERE, Err::FormatImpossible);
        spb = parameters.forcedBlockSize
                  ? parameters.forcedBlockSize
                  : std::max<uint64_t>(parameters.minimal ? 512 : 4096, sectorSize_) / sectorSize_;
        if (spb == 0 || !ValidBlockSize(spb * sectorSize_))
            Raise(COMMON_HERE, Err::FormatImpossible);
    }
    ClearWindow(source ? *source : *this);
    // Non-zero after planning only when the copy moves nothing.
    if (source) safeShrinkBlocks_ = 0;
    uint64_t avail = 0, needed = 0;
    for (;;) {
        sectorsPerBlock_ = uint32_t(spb);
        const uint64_t bs = BlockSize();
        // The superblock sits at byte 65536 whatever the block size: block 16 with 4 KiB blocks,
        // block 128 with 512-byte ones.
        superblockBlock_ = uint32_t(65536 / bs);
        blockCount_ = std::min(fsSectors_ / spb / 8 * 8, MaxBlocks(bs * 8));
        freeBlocks_ = 0;
        avail = Avail();
        if (source) {
            needed = source->NonBitmapUsed();
            if (avail < needed) Raise(COMMON_HERE, Err::ResizeImpossible);
            journalBlocks_ = source->journalBlocks_;
            journalEnd_ = source->journalEnd_;
            fileCount_ = source->fileCount_;
            directoryCount_ = source->directoryCount_;
            // The data bytes go with the files, as every processor's copy does.
            dataBytes_ = source->dataBytes_;
            extraLinks_ = source->extraLinks_;
            symlinkCount_ = source->symlinkCount_;
            blockDeviceCount_ = source->blockDeviceCount_;
            charDeviceCount_ = source->charDeviceCount_;
            socketCount_ = source->socketCount_;
            fifoCount_ = source->fifoCount_;
            oldFormat_ = source->oldFormat_;
            if (oldFormat_) {
                std::memset(volumeId_, 0, sizeof volumeId_);
            } else {
                std::memcpy(label_, source->label_, 16);
                if (!parameters.keepVolumeId) std::memcpy(volumeId_, source->volumeId_, 16);
            }
            break;
        }
        // The journal has the size reiserfsck expects of a standard one
        // (it refuses any other in this format), and the volume must keep
        // at least one block free beside it and the root.
        const uint64_t journal = std::min<uint64_t>(8192, bs * 8 - superblockBlock_ - 3);
        const uint64_t end = superblockBlock_ + 3 + journal;
        if (avail <= end) {
            // A volume too small for this layout is tried again with half the block size, which
            // also shrinks the journal in bytes. The test on bs keeps the halved size at 512 or
            // more.
            if (spb >= 2 && bs >= 1024) {
                spb /= 2;
                continue;
            }
            Raise(COMMON_HERE, Err::FormatImpossible);
        }
        oldFormat_ = false;
        SetJournalEnd(uint32_t(journal));
        // One past the root, which moves behind group 1's bitmap when the
        // journal fills group 0.
        safeShrinkBlocks_ = journalEnd_ + (journalEnd_ == bs * 8 ? 2 : 1);
        // The blocks before journalEnd_ include one bitmap, which avail leaves out, and the root
        // adds one back, so the two cancel.
        needed = journalEnd_;
        break;
    }
    if (parameters.labelGiven && !oldFormat_) std::memcpy(label_, parameters.label, 16);
    if (parameters.minimal) {
        // One pass may not be enough, because cutting blocks can cut bitmaps as well. With
        // 512-byte blocks, 12288 blocks and needed 4096: avail is 12285, the first pass leaves
        // 4099 blocks with avail 4097, and the second leaves 4098 with avail 4096.
        while (avail > needed) {
            blockCount_ -= avail - needed;
            avail = Avail();
        }
        fsSectors_ = blockCount_ * spb;
    }
    freeBlocks_ = avail - needed;

    if (source && disk_ && disk_ == source->Disk()) {
        // Blocks can stay in place only if source and target block grids coincide on the disk.
        // With spb 8, a source at sector 2048 and a target at 63, shift is 0 - 7 = -7, made 1
        // below, so the target begins at sector 64.
        int64_t shift = int64_t(source->firstSector_ % spb) - int64_t(firstSector_ % spb);
        if (shift == 0 || !parameters.noShift) {
            if (shift < 0) shift += int64_t(spb);
            const uint64_t aligned = firstSector_ + uint64_t(shift);
            if (!source->scanned_ && source->safeShrinkBlocks_ == 0) source->TreeScan();
            const uint64_t n =
                fsSectors_ >= uint64_t(shift) ? (fsSectors_ - uint64_t(shift)) / spb : 0;
            // The target starts where the source does and keeps at least safeShrinkBlocks_ blocks,
            // so only the block count changes. Here n is not rounded to a multiple of 8, and free
            // space is worked out again for the new count.
            if (aligned == source->firstSector_ && n >= source->safeShrinkBlocks_ &&
                n <= MaxBlocks(Bpb())) {
                partitionSectors_ -= uint64_t(shift);
                firstSector_ = aligned;
                safeShrinkBlocks_ = source->safeShrinkBlocks_;
                blockCount_ = n;
                freeBlocks_ = 0;
                avail = Avail();
                if (avail < needed)
                    RaiseInternal(COMMON_HERE, "Internal error: invalid value of SafeShrinkBlocks");
                freeBlocks_ = avail - needed;
            } else {
                PlanWindow(*source, shift);
            }
        }
    }
    // Sectors left over after the last whole block do not belong to the file system.
    fsSectors_ = uint64_t(sectorsPerBlock_) * blockCount_;
}

// Finds the stretch of disk that source and target share past their fixed areas and counts what
// can stay there. Window bounds are kept twice, as block numbers of the target and of the source.
// If nothing can be kept, the catch block restores the counts and clears the window, and
// CalculateParameters goes on with the packed layout.
void ReiserFSProcessor::PlanWindow(ReiserFSProcessor& source, int64_t shift) {
    const uint64_t saved_count = blockCount_, saved_free = freeBlocks_;
    const uint64_t spb = sectorsPerBlock_, bpb = Bpb();
    const uint64_t aligned = firstSector_ + uint64_t(shift);
    try {
        if (fsSectors_ < uint64_t(shift)) throw FittingImpossible();
        freeBlocks_ = 0;
        blockCount_ = std::min((fsSectors_ - uint64_t(shift)) / spb, MaxBlocks(bpb));
        const uint64_t avail = Avail();
        const uint64_t needed = source.NonBitmapUsed();
        if (avail < needed) throw FittingImpossible();
        freeBlocks_ = avail - needed;
        // journalEnd_ was copied from the source, so adding it to the later of the two starts
        // clears the fixed area of both volumes.
        const uint64_t w0 = uint64_t(journalEnd_) * spb + std::max(source.firstSector_, aligned);
        const uint64_t w1 =
            std::min(source.firstSector_ + source.fsSectors_, aligned + spb * blockCount_);
        if (w0 >= w1) throw FittingImpossible();
        if (!source.scanned_) source.TreeScan();
        // firstSector_ is still unshifted here. The difference is a whole number of blocks plus
        // shift, and shift is below spb, so the division drops it and yields the block number
        // counted from the aligned start.
        windowStart_ = uint32_t((w0 - firstSector_) / spb);
        windowEnd_ = uint32_t((w1 - firstSector_) / spb);
        source.windowStart_ = uint32_t((w0 - source.firstSector_) / spb);
        source.windowEnd_ = uint32_t((w1 - source.firstSector_) / spb);
        const CountedBitmap& rank = source.usedRank_;
        source.usedBeforeWindow_ = uint32_t(rank.CountSet(0, source.windowStart_));
        const uint64_t u = rank.CountSet(0, source.windowEnd_) - source.usedBeforeWindow_;
        int64_t holes = int64_t(windowEnd_ - windowStart_) - int64_t(u);
        // pointerNodes_ is indexed by a block's rank among the used blocks, not by its block
        // number, hence the range from usedBeforeWindow_ on. Pointer nodes do not count as kept.
        int64_t kept = int64_t(u) - int64_t(source.pointerNodes_.CountSet(
                                        source.usedBeforeWindow_, source.usedBeforeWindow_ + u));
        // Rounds windowStart_ up to the next group start, capped at windowEnd_: with bpb 32768,
        // 40000 gives 65536 and 32768 stays 32768.
        firstWindowBitmap_ = uint32_t(
            std::min<uint64_t>(windowEnd_, ((uint64_t(windowStart_) - 1) / bpb + 1) * bpb));
        source.firstWindowBitmap_ = firstWindowBitmap_ - windowStart_ + source.windowStart_;
        source.displacedBlocks_ = 0;
        // Visits each place in the window where the target needs a bitmap, in source block
        // numbers. A used source block there must move away and is no longer kept, unless it is a
        // pointer node, already left out of kept; an unused place costs one hole.
        for (uint64_t x = source.firstWindowBitmap_; x < source.windowEnd_; x += bpb) {
            if (source.usedBlocks_.Test(x)) {
                ++source.displacedBlocks_;
                if (!source.pointerNodes_.Test(rank.CountSet(0, x))) --kept;
            } else {
                --holes;
            }
        }
        if (kept <= 0 || holes < 0) throw FittingImpossible();
        source.windowHoles_ = uint32_t(holes);
        slotsBeforeWindow_ = uint32_t(windowStart_ - windowStart_ / bpb - journalEnd_);
        indexAtWindowEnd_ = uint32_t(windowEnd_ - windowEnd_ / bpb - journalEnd_);
        // The start moves only after the last throw, so the catch block has no need to undo it.
        firstSector_ += uint64_t(shift);
        partitionSectors_ -= uint64_t(shift);
    } catch (const FittingImpossible&) {
        blockCount_ = saved_count;
        freeBlocks_ = saved_free;
        ClearWindow(source);
    }
}

// Writes an empty file system from the layout CalculateParameters left: zeros up to the
// superblock, superblock and first bitmap, cleared journal, journal header with the root leaf,
// then the remaining bitmaps.
void ReiserFSProcessor::Format() {
    const uint32_t bs = BlockSize();
    const uint64_t bpb = Bpb();
    const uint32_t spb = sectorsPerBlock_;
    if (journalEnd_ == 0 || journalEnd_ > bpb ||
        blockCount_ <= uint64_t(journalEnd_) + (journalEnd_ == bpb ? 1 : 0))
        RaiseInternal(COMMON_HERE, "Internal error: format without a layout");
    // Each used block is written once, so this total matches the writes below. With 4 KiB blocks
    // and one group it is 8211 + 1 bitmap = 8212 blocks.
    StartProgress((blockCount_ - freeBlocks_) * spb);
    const uint32_t chunk = 65536 / bs;  // blocks of the 64 KiB buffer
    SectorBuffer buffer(65536, sectorSize_);
    uint8_t* b = buffer.Data();
    WriteSectors(0, uint64_t(superblockBlock_) * spb, b);
    ReportProgress();

    const uint32_t root = journalEnd_ == bpb ? journalEnd_ + 1 : journalEnd_;
    uint8_t params[kJournalParamBytes] = {};
    const uint32_t journal_blocks = journalEnd_ - superblockBlock_ - 3;
    PutLe32(params + 0, superblockBlock_ + 2);
    PutLe32(params + 8, journal_blocks);
    // reiserfsck refuses a journal without its transaction limits: the
    // usual ones, 1024 blocks at 4 KiB scaled to the block size, at most
    // half the journal.
    const uint32_t ratio = bs < 4096 ? 4096 / bs : 1;
    // With 4 KiB blocks this is 1024 and the batch limit below 900; with 512-byte blocks ratio is
    // 8, giving 128 and 112.
    const uint32_t max_transaction =
        std::max(256 / ratio, std::min(1024 / ratio, journal_blocks / 2));
    PutLe32(params + 12, max_transaction);
    Processor::RandomBytes(params + 16, 4);
    PutLe32(params + 20, max_transaction * 900 / 1024);
    PutLe32(params + 24, 30);
    PutLe32(params + 28, 30);

    PutLe32(b + kSbBlockCount, uint32_t(blockCount_));
    PutLe32(b + kSbFreeBlocks, uint32_t(freeBlocks_));
    PutLe32(b + kSbRoot, root);
    std::memcpy(b + kSbJournal, params, sizeof params);
    PutLe16(b + kSbBlockSize, uint16_t(bs));
    // The object id map holds 4-byte entries in pairs, so its capacity is rounded to an even
    // count. The two entries stored below, 1 and 3, mark ids 1 and 2 as taken, the ones the root
    // directory uses, and 3 as the first free one.
    PutLe16(b + kSbOidMax, uint16_t((bs - kOidMap36) / 8 * 2));
    PutLe16(b + kSbOidCur, 2);
    PutLe16(b + kSbUmountState, 1);
    std::memcpy(b + kSbMagic, kMagic36, 9);
    PutLe32(b + kSbHash, 3);
    PutLe16(b + kSbTreeHeight, 2);
    // Rounds up: 32768 blocks of 4 KiB need one bitmap, 32769 need two. MaxBlocks keeps the result
    // within 16 bits.
    PutLe16(b + kSbBitmapCount, uint16_t((blockCount_ - 1) / bpb + 1));
    PutLe16(b + kSbVersion, 2);
    std::memcpy(b + kSbUuid, volumeId_, 16);
    std::memcpy(b + kSbLabel, label_, 16);
    PutLe32(b + kOidMap36, 1);
    PutLe32(b + kOidMap36 + 4, 3);
    uint8_t* bitmap = b + bs;
    std::memset(bitmap, 0xFF, bs);
    // Only blocks after the root are cleared to free; bits past the volume's end stay set. When
    // the root lies in group 1 the loop does not run and group 0 stays full.
    for (uint64_t x = root + 1; x < std::min<uint64_t>(blockCount_, bpb); ++x)
        bitmap[x / 8] &= uint8_t(~(1u << (x % 8)));
    const uint64_t first_write_end =
        std::min<uint64_t>(uint64_t(superblockBlock_) + chunk, journalEnd_ - 1);
    WriteSectors(uint64_t(superblockBlock_) * spb, (first_write_end - superblockBlock_) * spb, b);
    ReportProgress();
    std::memset(b, 0, 65536);
    // Zeroes the rest of the journal up to its header block. LoadJournal passes over blocks whose
    // transaction length is 0, so transactions left on the disk from earlier use are not replayed.
    for (uint64_t at = first_write_end; at < uint64_t(journalEnd_) - 1;) {
        const uint64_t n = std::min<uint64_t>(chunk, journalEnd_ - 1 - at);
        WriteSectors(at * spb, n * spb, b);
        ReportProgress();
        at += n;
    }

    // Journal header, then (group 1's bitmap when the journal fills group
    // 0, then) the root leaf.
    std::memcpy(b + kJhParams, params, sizeof params);
    const bool bitmap_between = root != journalEnd_;
    uint8_t* leaf = b + bs * (bitmap_between ? 2 : 1);
    if (bitmap_between) {
        uint8_t* group1 = b + bs;
        // The first two blocks of group 1 are this bitmap and the root.
        group1[0] = 0x03;
        if (blockCount_ < 2 * bpb)
            for (uint64_t x = blockCount_ - bpb; x < bpb; ++x)
                group1[x / 8] |= uint8_t(1u << (x % 8));
    }
    PutLe16(leaf + kNodeLevel, 1);
    PutLe16(leaf + kNodeItems, 2);
    // The 164 bytes in use are the 24-byte node head, two 24-byte item heads, and bodies of 44 and
    // 48 bytes. Heads are laid out from the front of the leaf and bodies from its end, so the
    // second body starts at bs - 92.
    PutLe16(leaf + kNodeFree, uint16_t(bs - 164));
    uint8_t* ih = leaf + kNodeHead;
    PutLe32(ih + 0, 1);
    PutLe32(ih + 4, 2);
    PutLe16(ih + kIhLength, 44);
    PutLe16(ih + kIhLocation, uint16_t(bs - 44));
    PutLe16(ih + kIhVersion, 1);
    uint8_t* sd = leaf + bs - 44;
    const uint32_t now = uint32_t(std::time(nullptr));
    // 0x41ED is octal 040755, a directory with rwxr-xr-x. The size 48 set below must equal the
    // length of the directory item.
    PutLe16(sd + 0, 0x41ED);
    PutLe32(sd + 4, 3);
    PutLe32(sd + 8, 48);
    PutLe32(sd + 24, now);
    PutLe32(sd + 28, now);
    PutLe32(sd + 32, now);
    PutLe32(sd + 36, 1);
    ih += kItemHead;
    PutLe32(ih + 0, 1);
    PutLe32(ih + 4, 2);
    PutLe32(ih + 8, 1);
    PutLe32(ih + 12, 0x30000000);
    PutLe16(ih + kIhCount, 2);
    PutLe16(ih + kIhLength, 48);
    PutLe16(ih + kIhLocation, uint16_t(bs - 92));
    PutLe16(ih + kIhVersion, 1);
    // Two 16-byte entry heads come first, then the names in 8-byte slots, filled from the end: "."
    // at 40 and ".." at 32. The "." entry points to key (1, 2), the directory itself, and ".." to
    // (0, 1).
    uint8_t* dir = leaf + bs - 92;
    PutLe32(dir + 0, 1);
    PutLe32(dir + 4, 1);
    PutLe32(dir + 8, 2);
    PutLe16(dir + 12, 40);
    PutLe16(dir + 14, 4);
    PutLe32(dir + 16, 2);
    PutLe32(dir + 20, 0);
    PutLe32(dir + 24, 1);
    PutLe16(dir + 28, 32);
    PutLe16(dir + 30, 4);
    dir[32] = '.';
    dir[33] = '.';
    dir[40] = '.';
    const uint32_t tail_blocks = bitmap_between ? 3 : 2;
    // Starts at the journal header, the last block before journalEnd_, so header, optional bitmap
    // and leaf go out in one write.
    WriteSectors(uint64_t(journalEnd_ - 1) * spb, uint64_t(tail_blocks) * spb, b);
    ReportProgress();

    std::memset(b, 0, size_t(bs) * 3);
    for (uint64_t g = (bitmap_between ? 2 : 1) * bpb; g < blockCount_; g += bpb) {
        std::memset(b, 0, bs);
        b[0] = 0x01;
        // Marks the bits past the last block as used in a partial group: with bpb 32768 and 40000
        // blocks, bits 7232 to 32767 of group 1.
        if (g + bpb > blockCount_)
            for (uint64_t x = blockCount_ - g; x < bpb; ++x) b[x / 8] |= uint8_t(1u << (x % 8));
        WriteSectors(g * spb, spb, b);
        ReportProgress();
    }
    CheckCopiedCount();
}

}  // namespace resizer
