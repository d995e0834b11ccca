// The journal view of a ReiserFS volume: committed transactions are mapped
// home -> newest journal copy and every read goes through that map, so the
// volume reads as if the journal had been replayed; and the block bitmaps
// as that view shows them.
#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/reiserfs/reiserfs_layout.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using namespace ReiserFS;

bool ReiserFSProcessor::ValidateTransaction(uint8_t* buffer, uint32_t p, uint32_t& stop_id,
                                            uint32_t min_mount) {
    const uint32_t bs = BlockSize();
    ReadSectors(uint64_t(p) * sectorsPerBlock_, sectorsPerBlock_, buffer);
    const uint32_t id = GetLe32(buffer + kTrId);
    const uint32_t length = GetLe32(buffer + kTrLength);
    if (length == 0 || std::memcmp(buffer + bs - 12, kJournalMagic, 8) != 0) return false;
    if (stop_id != 0 && id > stop_id) return false;
    if (GetLe32(buffer + kDescMountId) < min_mount) return false;
    // The header's maximum is not to be trusted: a transaction never names
    // more homes than its two blocks hold, and with its descriptor and
    // commit block it must fit in the journal without overlapping itself.
    if (length > maxTransaction_ || length > MaxTransactionBlocks(bs) || journalBlocks_ < 3 ||
        length > journalBlocks_ - 2)
        return false;
    const uint32_t commit = J0() + uint32_t((uint64_t(p - J0()) + length + 1) % journalBlocks_);
    ReadSectors(uint64_t(commit) * sectorsPerBlock_, sectorsPerBlock_, buffer + bs);
    if (GetLe32(buffer + bs + kTrId) == id && GetLe32(buffer + bs + kTrLength) == length)
        return true;
    stop_id = id;
    return false;
}

bool ReiserFSProcessor::LoadTransaction(uint8_t* buffer, uint32_t p, uint32_t min_id,
                                        uint32_t mount_id, uint64_t room, uint32_t& length) {
    uint32_t stop = 0;
    if (!ValidateTransaction(buffer, p, stop, mount_id)) return false;
    const uint32_t bs = BlockSize();
    const uint32_t id = GetLe32(buffer + kTrId);
    length = GetLe32(buffer + kTrLength);
    if (id < min_id || GetLe32(buffer + kDescMountId) != mount_id) return false;
    if (uint64_t(length) + 2 > room) return false;
    const uint32_t half = (bs - 24) / 4;
    auto home = [&](uint32_t i) {
        return i < half ? GetLe32(buffer + kDescHomes + 4 * i)
                        : GetLe32(buffer + bs + kCommitHomes + 4 * (i - half));
    };
    // Every home is checked before the first one is entered.
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t h = home(i);
        if (h >= blockCount_ || (h >= J0() && uint64_t(h) <= uint64_t(J0()) + journalBlocks_))
            Raise(COMMON_HERE, Err::UnfinishedTransactions);
    }
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t copy = J0() + uint32_t((uint64_t(p - J0()) + 1 + i) % journalBlocks_);
        journalMap_.Add(home(i), copy);
    }
    nextDescriptor_ = uint32_t((uint64_t(p - J0()) + length + 2) % journalBlocks_);
    lastTransaction_ = id;
    return true;
}

void ReiserFSProcessor::LoadJournal() {
    if (journalLoaded_) return;
    journalMap_.Clear();
    const uint32_t bs = BlockSize();
    SectorBuffer buffer(size_t(2) * bs, sectorSize_);
    uint8_t* b = buffer.Data();
    ReadSectors(uint64_t(J0() + journalBlocks_) * sectorsPerBlock_, sectorsPerBlock_, b);
    maxTransaction_ = GetLe32(b + kJhParams + (kSbJournalMaxTrans - kSbJournal));
    if (maxTransaction_ == 0) maxTransaction_ = 1024;
    const uint32_t last_flushed = GetLe32(b + kJhLastFlushed);
    const uint32_t offset = GetLe32(b + kJhFirstUnflushed);
    bool have_start = false;
    uint32_t start = 0, min_id = 0, mount_id = 0;
    if (offset != 0 && offset < journalBlocks_ && last_flushed != 0) {
        nextDescriptor_ = offset;
        lastTransaction_ = last_flushed;
        start = J0() + offset;
        mount_id = GetLe32(b + kJhMountId);
        min_id = last_flushed + 1;
        uint32_t stop = 0;
        have_start = ValidateTransaction(b, start, stop, 0);
    } else {
        uint32_t floor = 9, stop = 0;
        // The area is read in large pieces; only blocks that look like a
        // descriptor are read again and checked with their commit block.
        const uint64_t piece =
            std::max<uint64_t>(1, std::min<uint64_t>(journalBlocks_, (1u << 20) / bs));
        SectorBuffer area(size_t(piece * bs), sectorSize_);
        uint64_t area_first = 0, area_count = 0;
        const uint64_t end = uint64_t(J0()) + journalBlocks_;
        for (uint64_t p = J0(); p < end;) {
            if (p < area_first || p >= area_first + area_count) {
                area_first = p;
                area_count = std::min(piece, end - p);
                ReadSectors(p * sectorsPerBlock_, area_count * sectorsPerBlock_, area.Data());
            }
            const uint8_t* d = area.Data() + (p - area_first) * bs;
            if (GetLe32(d + kTrLength) == 0 || std::memcmp(d + bs - 12, kJournalMagic, 8) != 0 ||
                !ValidateTransaction(b, uint32_t(p), stop, floor)) {
                ++p;
                continue;
            }
            const uint32_t id = GetLe32(b + kTrId);
            const uint32_t mount = GetLe32(b + kDescMountId);
            if (!have_start) {
                have_start = true;
                start = uint32_t(p);
                min_id = id;
                floor = mount;
            } else if (id < min_id) {
                start = uint32_t(p);
                min_id = id;
            }
            floor = std::max(floor, mount);
            p += uint64_t(GetLe32(b + kTrLength)) + 2;
        }
        mount_id = floor;
    }
    if (have_start && min_id != 0) {
        // Ids must rise from one transaction to the next and the walk ends
        // after one turn of the journal, so old transactions in a cycle
        // that misses the start are never loaded twice.
        uint64_t used = 0;
        uint32_t at = start, next_id = min_id;
        for (;;) {
            uint32_t length = 0;
            if (!LoadTransaction(b, at, next_id, mount_id, journalBlocks_ - used, length)) break;
            used += uint64_t(length) + 2;
            if (lastTransaction_ == UINT32_MAX) break;
            next_id = lastTransaction_ + 1;
            at = J0() + nextDescriptor_;
            if (at == start || used >= journalBlocks_) break;
        }
    }
    nextMountId_ = mount_id + 1;
    journalMap_.Commit();
    journalLoaded_ = true;

    if (journalMap_.Lookup(superblockBlock_).first != superblockBlock_) return;
    // The journal holds a newer superblock: it must describe this volume.
    ReadBlocksMapped(superblockBlock_, 1, b);
    const uint16_t version = GetLe16(b + kSbVersion);
    const bool magic =
        oldFormat_ ? std::memcmp(b + kSbMagic, kMagic35, 8) == 0 && version == 0
                   : std::memcmp(b + kSbMagic, kMagic36, 9) == 0 && (version == 2 || version == 0);
    if (!magic || !SuperblockAgrees(b)) Raise(COMMON_HERE, Err::UnfinishedTransactions);
    if (!oldFormat_) {
        std::memcpy(label_, b + kSbLabel, 16);
        std::memcpy(volumeId_, b + kSbUuid, 16);
    }
    rootBlock_ = GetLe32(b + kSbRoot);
    freeBlocks_ = GetLe32(b + kSbFreeBlocks);
}

void ReiserFSProcessor::ReadBlocksMapped(uint32_t first, uint32_t count, uint8_t* buffer) {
    const uint32_t bs = BlockSize();
    const uint32_t spb = sectorsPerBlock_;
    uint64_t at = first, left = count;
    for (;;) {
        const auto [key, copy] = journalMap_.Lookup(uint32_t(at));
        if ((key == RemapTable::kNone && copy == RemapTable::kNone) || key < at ||
            uint64_t(key) >= at + left) {
            ReadSectors(at * spb, left * spb, buffer);
            return;
        }
        if (key > at) {
            ReadSectors(at * spb, (key - at) * spb, buffer);
            buffer += (key - at) * bs;
            left -= key - at;
            at = key;
        }
        ReadSectors(uint64_t(copy) * spb, spb, buffer);
        buffer += bs;
        ++at;
        if (--left == 0) return;
    }
}

void ReiserFSProcessor::ReadBlockListMapped(const uint32_t* blocks, uint64_t count,
                                            uint8_t* buffer) {
    const uint64_t bs = BlockSize();
    uint64_t i = 0;
    while (i < count) {
        uint64_t run = 1;
        while (i + run < count && run < UINT32_MAX &&
               uint64_t(blocks[i + run]) == uint64_t(blocks[i]) + run)
            ++run;
        ReadBlocksMapped(blocks[i], uint32_t(run), buffer + i * bs);
        i += run;
    }
}

void ReiserFSProcessor::ReadBitmaps() {
    LoadJournal();
    const uint32_t bs = BlockSize();
    const uint64_t bpb = Bpb();
    usedBlocks_.Init(blockCount_);
    SectorBuffer block(bs, sectorSize_);
    uint8_t* bits = usedBlocks_.Data();
    uint64_t fixed = 0;
    for (uint64_t s = 0; s < blockCount_; s += bpb) {
        ReadBlocksMapped(s == 0 ? superblockBlock_ + 1 : uint32_t(s), 1, block.Data());
        const uint64_t end = std::min<uint64_t>(s + bpb, blockCount_);
        std::memcpy(bits + s / 8, block.Data(), size_t((end - s + 7) / 8));
        const uint64_t fixed_end = s == 0 ? journalEnd_ : s + 1;
        if (usedBlocks_.CountSet(s, fixed_end) != fixed_end - s)
            Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        usedBlocks_.SetRange(s, fixed_end, false);
        fixed += fixed_end - s;
    }
    // Bits past the last block are not part of the volume.
    if (blockCount_ % 8 != 0) bits[blockCount_ / 8] &= uint8_t((1u << (blockCount_ % 8)) - 1);
    if (!usedBlocks_.Test(rootBlock_)) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    freeBlocks_ = blockCount_ - fixed - usedBlocks_.CountSet(0);
}

void ReiserFSProcessor::GetBitmap(Bitmap& used) {
    if (!scanned_) ReadBitmaps();
    // The processor keeps its own vector: its rank index and the tree
    // scan's results refer to it.
    used.CopyFrom(usedBlocks_);
    used.SetRange(0, journalEnd_, true);
    for (uint64_t g = 0; g < blockCount_; g += Bpb()) used.Assign(g, true);
}

}  // namespace resizer
