// Copy, move, grow and shrink of a ReiserFS volume with the block size
// kept. Used blocks are packed towards the start of the target in source
// order (around a kept-in-place window on the same disk) and every tree
// pointer is rewritten while the nodes pass through memory. The mapping is
// arithmetic over ranks: no table per block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/generic/block_copier.h"
#include "resizer/reiserfs/reiserfs_layout.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::PutLe32;
using namespace ReiserFS;

// Moves a volume's used blocks to their target places and then writes the metadata that makes the
// target complete. Resize is called on the target and hands over to ResizeTo on the source, which
// sets peer_; the mapping methods depend on peer_ and on the window values of both objects. A used
// block gets a packed index from its rank, and the index becomes a target block that steps over
// bitmap blocks. ResizeTo then changes the volume in place, copies within an overlapping range, or
// copies to a separate one. Except in place, the tree scan must come first, since it supplies the
// ranks and the pointer nodes.
uint32_t ReiserFSProcessor::DataIndexToBlock(uint64_t i) const {
    const uint64_t bpb = Bpb();
    // Each group after the first gives up one block to its bitmap, hence the division by bpb - 1.
    // With bpb 32768 and journalEnd_ 8211, index 24556 gives block 32767 and index 24557 gives
    // 32769, stepping over the bitmap at 32768.
    const uint64_t a = i + journalEnd_;
    // The block after the last packed one may be the target's end.
    const uint64_t b = a + (a - 1) / (bpb - 1);
    if (b > peer_->blockCount_)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid block in ReiserFSProcessor::RemapBlock");
    return uint32_t(b);
}

// Packed order is: used blocks before the window, then blocks inside it that sit where the target
// needs a bitmap, then used blocks after it. With 1000 used before the window and 2 displaced, a
// block with 4 used ones between the window's end and itself has index 1006. Blocks that keep
// their place have no index of their own, so RemapBlock must sort them out first.
uint64_t ReiserFSProcessor::PackedIndex(uint32_t b) const {
    if (b < windowStart_) return usedRank_.CountSet(0, b);
    if (b < windowEnd_) {
        uint64_t before = 0;
        for (uint64_t x = firstWindowBitmap_; x < b; x += Bpb())
            if (usedBlocks_.Test(x)) ++before;
        return usedBeforeWindow_ + before;
    }
    return uint64_t(displacedBlocks_) + usedBeforeWindow_ + usedRank_.CountSet(windowEnd_, b);
}

// Finds the n-th free block of the source window, moving one further for each free position at or
// below it that the target needs for a bitmap. The loop tests the updated p, so a step past
// another such position is counted too. With free blocks 105, 110 and 120 and a target bitmap at
// 110, hole 1 is first found at 110 and then becomes 120.
uint32_t ReiserFSProcessor::WindowHole(uint64_t n) const {
    uint64_t p = usedRank_.FindClear(windowStart_, n);
    // Free positions where the target keeps bitmap blocks are no holes.
    for (uint64_t x = firstWindowBitmap_; x <= p; x += Bpb())
        if (!usedBlocks_.Test(x)) p = usedRank_.FindClear(p + 1, 0);
    return uint32_t(p);
}

// The target is filled in three stretches: slots before the window, holes inside it, blocks after
// it. With 500 slots and 30 holes, index 520 is hole 20 and index 540 is the 11th block counted
// from indexAtWindowEnd_.
uint32_t ReiserFSProcessor::PackedToTarget(uint64_t k) const {
    const ReiserFSProcessor& t = *peer_;
    if (k < t.slotsBeforeWindow_) return DataIndexToBlock(k);
    const uint64_t j = k - t.slotsBeforeWindow_;
    // The hole is a source block number; exchanging the window starts turns it into the target's
    // numbering.
    if (j < windowHoles_) return WindowHole(j) - windowStart_ + t.windowStart_;
    return DataIndexToBlock(j - windowHoles_ + t.indexAtWindowEnd_);
}

uint32_t ReiserFSProcessor::RemapBlock(uint32_t b) const {
    if (b >= blockCount_)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid block in ReiserFSProcessor::RemapBlock");
    if (!usedBlocks_.Test(b))
        RaiseInternal(COMMON_HERE, "Internal error: free block in ReiserFSProcessor::RemapBlock");
    // Inside the window a block keeps its disk sectors and only its number changes. With 8 sectors
    // per block, a source at sector 2048 and a target at 1024, block 1000 becomes 1128. If the new
    // number is a multiple of Bpb(), the target's bitmap goes there and the block is packed
    // elsewhere.
    if (b >= windowStart_ && b < windowEnd_) {
        const uint64_t spb = sectorsPerBlock_;
        const uint64_t t = (uint64_t(b) * spb + firstSector_ - peer_->firstSector_) / spb;
        if (t % Bpb() != 0) return uint32_t(t);
    }
    const uint32_t t = PackedToTarget(PackedIndex(b));
    // PackedToTarget may answer the target's block count itself, as the position after the last
    // block; for a block that holds data that is out of range.
    if (t >= peer_->blockCount_)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid block in ReiserFSProcessor::RemapBlock");
    return t;
}

// Must agree with RemapBlock: false exactly where that method keeps a block on its own sectors. If
// the two differed, a block could be left behind while pointers name its new place.
bool ReiserFSProcessor::BlockIsCopied(uint32_t b) const {
    if (b >= blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block in BlockIsCopied");
    if (!usedBlocks_.Test(b))
        RaiseInternal(COMMON_HERE, "Internal error: free block in BlockIsCopied");
    if (b < windowStart_ || b >= windowEnd_) return true;
    const uint64_t spb = sectorsPerBlock_;
    const uint64_t t = (uint64_t(b) * spb + firstSector_ - peer_->firstSector_) / spb;
    return t % Bpb() == 0;
}

// Reads through the journal view, rewrites the pointers of tree nodes, and replaces the source
// numbers in the list by target numbers. A list can therefore go through here only once.
void ReiserFSProcessor::ReadAndPatch(uint32_t* list, uint64_t count, uint8_t* buffer) {
    ReadBlockListMapped(list, count, buffer);
    const uint64_t bs = BlockSize();
    for (uint64_t i = 0; i < count; ++i) {
        // pointerNodes_ is indexed by rank, so the rank is taken while list[i] is still a source
        // number.
        if (pointerNodes_.Test(usedRank_.CountSet(0, list[i]))) {
            try {
                ProcessNode(buffer + i * bs, true);
            } catch (const Error& e) {
                // The scan has already been through the tree, so a corrupt node at this stage is
                // reported as an internal error; other errors pass unchanged.
                if (e.Code() != Err::NodeCorrupted) throw;
                RaiseInternal(COMMON_HERE, "Internal error: node became corrupted");
            }
        }
        list[i] = RemapBlock(list[i]);
    }
}

// The whole batch is in memory before any of it is written. An empty batch does nothing, so
// callers can flush their remainder without a test.
void ReiserFSProcessor::CopyBatch(uint32_t* list, uint64_t count, uint8_t* buffer) {
    if (count == 0) return;
    ReadAndPatch(list, count, buffer);
    peer_->WriteBlockList(list, count, buffer);
}

void ReiserFSProcessor::Resize(FSProcessor& source_base) {
    auto* source = dynamic_cast<ReiserFSProcessor*>(&source_base);
    // Equal sector size, block size and journalEnd_ mean that the fixed area has the same shape on
    // both sides and blocks can be copied unconverted.
    if (!source || sectorSize_ != source->sectorSize_ ||
        sectorsPerBlock_ != source->sectorsPerBlock_ || journalEnd_ != source->journalEnd_ ||
        blockCount_ <= journalEnd_ || !source->disk_ ||
        // A source rebuilt from a description has no layout to copy.
        source->journalEnd_ < source->superblockBlock_ + 3)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    source->ResizeTo(*this);
}

// Writes the newest committed copies home, then advances the journal header. The header comes
// last: until it is written, the journal still offers the same transactions for replay. The map
// must not be empty, since the buffer is sized from it and also has to hold the header block.
void ReiserFSProcessor::FlushJournalHome() {
    const uint32_t bs = BlockSize();
    const size_t entries = journalMap_.CommittedCount();
    // About 4 MiB a batch: 1023 blocks of 4096 bytes.
    const size_t batch = std::min<size_t>(entries, std::max<size_t>(1, 4194304 / (bs + 4)));
    SectorBuffer buffer(batch * bs, sectorSize_);
    std::vector<uint32_t> keys(batch);
    for (size_t at = 0; at < entries; at += batch) {
        const size_t n = std::min(batch, entries - at);
        for (size_t i = 0; i < n; ++i) keys[i] = journalMap_.KeyAt(at + i);
        ReadBlockListMapped(keys.data(), n, buffer.Data());
        WriteBlockList(keys.data(), n, buffer.Data());
    }
    // From here on reads take the home blocks, which now hold the committed contents.
    journalMap_.Clear();
    const uint64_t header = uint64_t(J0() + journalBlocks_) * sectorsPerBlock_;
    // The header is read first so that its copy of the journal parameters is kept.
    ReadSectors(header, sectorsPerBlock_, buffer.Data());
    PutLe32(buffer.Data() + kJhLastFlushed, lastTransaction_);
    PutLe32(buffer.Data() + kJhFirstUnflushed, nextDescriptor_);
    PutLe32(buffer.Data() + kJhMountId, nextMountId_);
    WriteSectors(header, sectorsPerBlock_, buffer.Data());
}

// Leaves data and tree where they are and rewrites only the superblock and the bitmaps the new
// size affects, so both volumes must begin at the same sector of the same disk.
void ReiserFSProcessor::ResizeInPlace(ReiserFSProcessor& target) {
    const uint64_t bpb = Bpb();
    const uint32_t spb = sectorsPerBlock_;
    if (target.disk_ != disk_ || target.firstSector_ != firstSector_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid value of SafeShrinkBlocks");
    target.rootBlock_ = rootBlock_;
    const uint64_t last = (target.blockCount_ - 1) / bpb;
    // Growing starts at the group of the old last block, shrinking touches the new last group
    // alone. From 100000 to 200000 blocks with bpb 32768, groups 3 to 6 are written, which with
    // the superblock makes 5 blocks of progress.
    const uint64_t first = target.blockCount_ >= blockCount_ ? (blockCount_ - 1) / bpb : last;
    target.StartProgress((last - first + 2) * spb);
    const uint32_t bs = BlockSize();
    SectorBuffer block(bs, sectorSize_);
    uint8_t* b = block.Data();
    ReadBlocksMapped(superblockBlock_, 1, b);
    target.FillSuperblock(b);
    target.WriteSectors(uint64_t(target.superblockBlock_) * spb, spb, b);
    target.ReportProgress();
    auto set_bits = [&](uint64_t from, uint64_t to, bool value) {
        for (uint64_t x = from; x < to; ++x) {
            if (value)
                b[x / 8] |= uint8_t(1u << (x % 8));
            else
                b[x / 8] &= uint8_t(~(1u << (x % 8)));
        }
    };
    for (uint64_t g = first; g <= last; ++g) {
        if (g == first) {
            ReadBlocksMapped(g == 0 ? superblockBlock_ + 1 : uint32_t(g * bpb), 1, b);
            // Bits past the old end are cleared, because those blocks may now exist and be free;
            // 100000 blocks end at bit 1696 of group 3. This must precede the setting of bits past
            // the new end, as both can fall in the same bitmap.
            if (blockCount_ - g * bpb < bpb) set_bits(blockCount_ - g * bpb, bpb, false);
        } else {
            std::memset(b, 0, bs);
        }
        // Bit 0 is the group's own bitmap block, or block 0 in group 0, and is in use either way.
        b[0] |= 1;
        if (g == last) set_bits(target.blockCount_ - g * bpb, bpb, true);
        target.WriteSectors((g == 0 ? target.superblockBlock_ + 1 : g * bpb) * spb, spb, b);
        target.ReportProgress();
    }
    target.CheckCopiedCount();
}

void ReiserFSProcessor::ResizeTo(ReiserFSProcessor& target) {
    peer_ = &target;
    const bool overlapping = Overlaps(*this, target);
    if (overlapping) {
        // A change in place needs just the journal map; a copy also needs the ranks and pointer
        // nodes of the scan.
        if (!scanned_) {
            if (target.safeShrinkBlocks_ != 0)
                LoadJournal();
            else
                TreeScan();
        }
        // The copy reads the volume directly from here on: what the journal
        // committed goes home first, and the header says so.
        if (journalMap_.CommittedCount() != 0) FlushJournalHome();
    }
    if (target.safeShrinkBlocks_ != 0) {
        ResizeInPlace(target);
        peer_ = nullptr;
        return;
    }
    if (!scanned_) TreeScan();
    const uint32_t spb = sectorsPerBlock_;
    const uint64_t bs = BlockSize();
    target.rootBlock_ = RemapBlock(rootBlock_);
    target.countedSectors_ = (target.blockCount_ - target.freeBlocks_) * spb;
    // The index one past the last packed block gives the first target block after the packed data.
    // FinishCopy uses it to tell used from free.
    const uint32_t end = PackedToTarget(uint64_t(displacedBlocks_) + usedBeforeWindow_ +
                                        usedRank_.CountSet(windowEnd_, blockCount_));
    target.safeShrinkBlocks_ = end;
    // superblockBlock_ blocks are exactly 64 KiB, so the buffer is large enough for the area
    // FinishCopy clears at the start of the target. With 4096-byte blocks t is 1023.
    const uint64_t t = std::max<uint64_t>({64, 4194304 / (bs + 4), superblockBlock_});
    SectorBuffer buffer(size_t(t * bs), sectorSize_);
    std::vector<uint32_t> list(static_cast<size_t>(t));
    SectorBuffer superblock(size_t(bs), sectorSize_);
    if (overlapping) {
        // Read before the copy, which may overwrite the source's own superblock.
        ReadBlocksMapped(superblockBlock_, 1, superblock.Data());
        CopyOverlapping(target, list.data(), buffer.Data(), t - 1);
    } else {
        target.ReportProgress();
        CopyApart(target, list.data(), buffer.Data(), t);
        ReadBlocksMapped(superblockBlock_, 1, superblock.Data());
    }
    target.FillSuperblock(superblock.Data());
    std::memcpy(buffer.Data(), superblock.Data(), size_t(bs));
    FinishCopy(target, buffer.Data(), t * bs, end);
    peer_ = nullptr;
}

// With a window, kept blocks stay and the others are moved around them. Without one, each block
// moves, and the order of moves makes sure no block is overwritten before it has been read.
void ReiserFSProcessor::CopyOverlapping(ReiserFSProcessor& target, uint32_t* list, uint8_t* buffer,
                                        uint64_t f) {
    const uint32_t spb = sectorsPerBlock_;
    const uint64_t n = usedRank_.CountSet(0, blockCount_);
    auto block_of = [&](uint64_t r) {
        return uint32_t(usedRank_.FindSet(r, 0, CountedBitmap::kNone));
    };
    if (windowStart_ < windowEnd_) {
        const uint64_t r0 = usedRank_.CountSet(0, windowStart_);
        const uint64_t rend = usedRank_.CountSet(0, windowEnd_);
        for (uint64_t r = r0; r < rend; ++r) {
            const uint32_t b = block_of(r);
            // Kept blocks without pointers are neither read nor written, so they leave the
            // progress total; kept pointer nodes stay in it.
            if (!pointerNodes_.Test(r) && !BlockIsCopied(b)) target.countedSectors_ -= spb;
        }
        for (uint64_t r = rend; r-- > r0;) {
            const uint32_t b = block_of(r);
            if (!BlockIsCopied(b)) {
                // The highest kept block may lie beyond the packed data and then sets the limit.
                // Block 12000, with window starts 10000 in the source and 9000 in the target,
                // gives 11001.
                target.safeShrinkBlocks_ = std::max<uint32_t>(
                    target.safeShrinkBlocks_, b - windowStart_ + target.windowStart_ + 1);
                break;
            }
        }
        target.ReportProgress();
        uint64_t filled = 0;
        for (uint64_t b = usedBlocks_.FindSet(0, 0); b != Bitmap::kNone;
             b = usedBlocks_.FindSet(b + 1, 0)) {
            if (!BlockIsCopied(uint32_t(b))) continue;
            list[filled++] = uint32_t(b);
            if (filled == f) CopyBatch(list, filled, buffer), filled = 0;
        }
        // Kept nodes need new pointers although they do not move; RemapBlock returns their present
        // place, so they are written over themselves. Blocks left in the list by the first pass go
        // out together with them.
        for (uint64_t r = r0; r < rend; ++r) {
            if (!pointerNodes_.Test(r)) continue;
            const uint32_t b = block_of(r);
            if (BlockIsCopied(b)) continue;
            list[filled++] = b;
            if (filled == f) CopyBatch(list, filled, buffer), filled = 0;
        }
        CopyBatch(list, filled, buffer);
        return;
    }
    const uint64_t sfirst = firstSector_, tfirst = target.firstSector_;
    // Blocks whose new place ends after their old place begins move up (or
    // onto themselves); all later ones must move wholly down.
    uint64_t i = 0;
    for (; i < n; ++i) {
        const uint64_t b = block_of(i);
        if (!(b * spb + sfirst < tfirst + (uint64_t(RemapBlock(uint32_t(b))) + 1) * spb)) break;
    }
    // Proves the order of copying for the remaining blocks before the first one is moved.
    for (uint64_t r = i; r < n; ++r) {
        const uint64_t b = block_of(r);
        if (!(tfirst + uint64_t(RemapBlock(uint32_t(b))) * spb < b * spb + sfirst))
            RaiseInternal(COMMON_HERE,
                          "Internal error: ReiserFS block remap function is incorrect");
    }
    target.ReportProgress();
    const uint64_t bs = BlockSize();
    // The upward movers go highest first. Each list's lowest block may land
    // on the next lower block, which is not read yet: it is written with the
    // next list.
    bool carried = false;
    uint64_t at = f;  // next free position, filling backwards
    for (uint64_t r = i; r-- > 0;) {
        list[--at] = block_of(r);
        if (at != 0) continue;
        // After the first round the last entry is the carried block, already patched and holding a
        // target number, so it must not be read or remapped again. With f at 1022, the first round
        // reads 1022 blocks, later ones 1021, and each writes 1021.
        ReadAndPatch(list, carried ? f - 1 : f, buffer);
        target.WriteBlockList(list + 1, f - 1, buffer + bs);
        list[f - 1] = list[0];
        std::memmove(buffer + (f - 1) * bs, buffer, size_t(bs));
        carried = true;
        at = f - 1;
    }
    const uint64_t count = f - at;
    if (count != 0) {
        // The remainder includes the carried block, which needs writing but not reading.
        const uint64_t fresh = carried ? count - 1 : count;
        if (fresh != 0) ReadAndPatch(list + at, fresh, buffer + at * bs);
        target.WriteBlockList(list + at, count, buffer + at * bs);
    }
    uint64_t filled = 0;
    // These go lowest first: each lands below its old place, so a batch ends before the old place
    // of the next unread block.
    for (uint64_t r = i; r < n; ++r) {
        list[filled++] = block_of(r);
        if (filled == f) CopyBatch(list, filled, buffer), filled = 0;
    }
    CopyBatch(list, filled, buffer);
}

// Source and target do not overlap, so plain ascending order will do. Pointers are patched here
// before a slot is submitted, and its list then already holds target numbers.
void ReiserFSProcessor::CopyApart(ReiserFSProcessor& target, uint32_t* list, uint8_t* buffer,
                                  uint64_t t) {
    BlockCopier copier;
    copier.Init(list, t, buffer, target, disk_);
    uint64_t filled = 0;
    auto submit = [&] {
        BlockCopier::Slot& slot = copier.Current();
        if (filled != 0) ReadAndPatch(slot.list, filled, slot.buffer);
        copier.Submit(filled);
        filled = 0;
    };
    for (uint64_t b = usedBlocks_.FindSet(0, 0); b != Bitmap::kNone;
         b = usedBlocks_.FindSet(b + 1, 0)) {
        // The slot is asked for again with each block, so none is held across a Submit.
        BlockCopier::Slot& slot = copier.Current();
        slot.list[filled++] = uint32_t(b);
        if (filled == slot.capacity) submit();
    }
    if (filled != 0) submit();
    copier.Finish();
    copier.Release();
}

// Writes what the block copy leaves out: superblock, first 64 KiB, bitmaps and an empty journal.
// On entry the buffer's first block holds the finished superblock, which is saved at once because
// the buffer is reused.
void ReiserFSProcessor::FinishCopy(ReiserFSProcessor& target, uint8_t* buffer,
                                   uint64_t buffer_bytes, uint32_t end_block) {
    const uint32_t spb = sectorsPerBlock_;
    const uint64_t bs = BlockSize();
    const uint64_t bpb = Bpb();
    SectorBuffer superblock(size_t(bs), sectorSize_);
    std::memcpy(superblock.Data(), buffer, size_t(bs));
    target.WriteSectors(uint64_t(target.superblockBlock_) * spb, spb, superblock.Data());
    std::memset(buffer, 0, 65536);
    target.WriteSectors(0, uint64_t(target.superblockBlock_) * spb, buffer);
    target.ReportProgress();

    for (uint64_t d = 0; d < target.blockCount_; d += bpb) {
        std::memset(buffer, 0xFF, size_t(bs));
        const uint64_t gend = std::min(d + bpb, target.blockCount_);
        // Bits start as used and the free blocks are cleared. With bpb 32768 and end_block 50000,
        // group 0 clears nothing, group 1 clears from 50000, and group 2 from 65537, which leaves
        // its bitmap block marked. Bits past the volume's end also stay set.
        for (uint64_t x = std::min(std::max<uint64_t>(d + 1, end_block), gend); x < gend; ++x) {
            // Beyond end_block a block can still be in use if the window kept it, so the source's
            // bitmap is asked under the source's number.
            const bool kept = x >= target.windowStart_ && x < target.windowEnd_ &&
                              usedBlocks_.Test(x - target.windowStart_ + windowStart_);
            if (!kept) buffer[(x - d) / 8] &= uint8_t(~(1u << ((x - d) % 8)));
        }
        target.WriteSectors((d == 0 ? target.superblockBlock_ + 1 : d) * spb, spb, buffer);
        target.ReportProgress();
    }

    // The journal of the copy is empty; its header keeps the journal
    // parameters as a new volume's does.
    const uint64_t first = uint64_t(target.superblockBlock_) + 2;
    const uint64_t header = uint64_t(target.journalEnd_) - 1;
    const uint64_t piece = buffer_bytes / bs;
    std::memset(buffer, 0, size_t(buffer_bytes));
    // Written in buffer-sized pieces: 8192 journal blocks at 1023 a piece take nine writes, the
    // last of 8 blocks.
    for (uint64_t at = first; at < header;) {
        const uint64_t n = std::min(piece, header - at);
        target.WriteSectors(at * spb, n * spb, buffer);
        target.ReportProgress();
        at += n;
    }
    // The buffer is still zero from the journal writes, so the header holds nothing but the
    // parameters.
    std::memcpy(buffer + kJhParams, superblock.Data() + kSbJournal, kJournalParamBytes);
    target.WriteSectors(header * spb, spb, buffer);
    target.ReportProgress();
    target.CheckCopiedCount();
}

}  // namespace resizer
