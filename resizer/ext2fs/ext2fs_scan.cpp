// The consistency scan: every inode in use, block list, directory and link
// count, the orphan list, the extended-attribute blocks and the block
// bitmaps, each damage with its own error; nothing is written.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/ext2fs/block_read_ahead.h"
#include "resizer/ext2fs/ext2fs_layout.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Ext2Layout;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

namespace {

// Indirect blocks with consecutive numbers read in one transfer.
constexpr uint32_t kIndirectRun = 32;

// Inode-table bytes read in one batch: a whole group's table of the usual
// sizes, since on a cold disk one large read costs about what a few small
// ones do.
constexpr uint32_t kBatchBytes = 1u << 20;

// Reads ahead of the scan: threads, inode-table batches asked for ahead of
// the one checked, and the two kinds of read (the blocks the inodes point
// to are dropped after each batch, so that what a damaged inode asked for
// never piles up).
constexpr uint32_t kAheadThreads = 8;
constexpr size_t kTablesAhead = 6;
constexpr uint32_t kBitmapsAhead = 64;
constexpr int kAheadTables = 0;
constexpr int kAheadPointed = 1;

// Unneeded inode-table blocks read with the needed ones around them.
constexpr uint32_t kTableGap = 8;

// Consecutive blocks of one group's inode table.
struct TableBatch {
    uint32_t group, first, count;
};

// Pointers from k on with consecutive numbers below block_count, up to
// kIndirectRun: the indirect blocks read in one transfer.
uint32_t RunLength(const uint8_t* pointers, uint32_t count, uint32_t k, uint32_t b,
                   uint64_t block_count) {
    uint32_t n = 1;
    while (n < kIndirectRun && k + n < count && uint64_t(b) + n < block_count &&
           GetLe32(pointers + 4 * (k + n)) == b + n)
        ++n;
    return n;
}

// Clears the processor's read-ahead pointer when the scan ends, however.
struct AheadScope {
    BlockReadAhead*& slot;
    ~AheadScope() { slot = nullptr; }
};

uint16_t Mode(const uint8_t* inode) {
    return GetLe16(inode + kIMode);
}
uint16_t Links(const uint8_t* inode) {
    return GetLe16(inode + kILinks);
}

// The directory-entry file type of an inode type.
uint32_t EntryType(uint16_t type) {
    switch (type) {
        case kTypeFile:
            return 1;
        case kTypeDir:
            return 2;
        case kTypeChar:
            return 3;
        case kTypeBlock:
            return 4;
        case kTypeFifo:
            return 5;
        case kTypeSocket:
            return 6;
        case kTypeSymlink:
            return 7;
        default:
            return 0;
    }
}

}  // namespace

// Per-inode state of one block walk.
struct Ext2fsProcessor::WalkContext {
    uint32_t index = 0;
    uint64_t position = 0;  // logical block
    uint64_t lastEnd = 0;   // end of the last allocated data block
    uint64_t counted = 0;   // data, indirect and attribute blocks
    uint64_t dataBlocks = 0;
    uint64_t linkLength = 0;
    bool restore = false;
    bool deleted = false;
    bool firstDirectoryBlock = true;
    bool firstLinkBlock = true;
    int kind = 0;  // 1 file, 2 directory, 7 symbolic link with a block
    std::vector<SectorBuffer>* levels = nullptr;
};

bool Ext2fsProcessor::OnDeleteList(uint32_t index) const {
    return std::binary_search(deleteList_.begin(), deleteList_.end(), index);
}

void Ext2fsProcessor::ReadOrphans() {
    deleteList_.clear();
    uint32_t next = lastOrphan_;
    if (next == 0 || !IsExt3()) return;
    uint8_t inode[kInodeSizeBytes];
    uint64_t steps = 0;
    while (next != 0) {
        if (next <= reservedInodes_ || next > inodeCount_ || ++steps > inodeCount_)
            Raise(COMMON_HERE, Err::InodeCorrupted);
        ReadInode(next - 1, inode);
        if (Links(inode) == 0) deleteList_.push_back(next - 1);
        next = GetLe32(inode + kIDtime);
    }
    std::sort(deleteList_.begin(), deleteList_.end());
    deleteList_.erase(std::unique(deleteList_.begin(), deleteList_.end()), deleteList_.end());
    truncationMap_.Resize(blockCount_);
}

void Ext2fsProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    ReadGroupDescriptors();
    BuildMetadataMap();
    if (mode & 1) {
        if (journalIndex_ >= 0 && uint64_t(journalIndex_) < inodeCount_) {
            uint8_t inode[kInodeSizeBytes];
            ReadInode(uint32_t(journalIndex_), inode);
            if ((Mode(inode) & kTypeMask) != kTypeFile || Links(inode) == 0)
                Raise(COMMON_HERE, Err::InodeCorrupted);
            journalDataBlocks_ =
                uint32_t((uint64_t(GetLe32(inode + kISize)) + blockSize_ - 1) / blockSize_);
            journalTotalBlocks_ = GetLe32(inode + kIBlocks) / (blockSize_ / 512);
        }
        return;
    }
    const bool restore = recorded != nullptr;
    ReplayJournal();
    ReadOrphans();

    // A disk that takes reads from several threads has the bitmaps, the
    // inode tables and the blocks the inodes point to read ahead of the
    // checks, for the rest of the scan.
    std::unique_ptr<BlockReadAhead> ahead;
    if (disk_ && disk_->ParallelReads() && !ReadsLikeMemory())
        ahead = std::make_unique<BlockReadAhead>(*disk_, firstSector_, sectorsPerBlock_,
                                                 blockCount_, kAheadThreads);
    AheadScope scope{readAhead_};
    readAhead_ = ahead.get();

    usedDataBlocks_ = 0;
    inodeMap_.Resize(inodeCount_);
    {
        SectorBuffer buffer(blockSize_, sectorSize_);
        uint32_t asked = 0;
        for (uint32_t g = 0; g < groupCount_; ++g) {
            for (; readAhead_ && asked < groupCount_ && asked <= g + kBitmapsAhead; ++asked) {
                WantAhead(InodeBitmapOf(asked), 1, kAheadTables);
                // The first groups' block bitmaps too, read while the
                // inodes are checked (the rest when the bitmaps are).
                if (asked < kBitmapsAhead) WantAhead(BlockBitmapOf(asked), 1, kAheadTables);
            }
            ReadScanned(InodeBitmapOf(g), 1, buffer.Data());
            const uint64_t base = uint64_t(g) * inodesPerGroup_;
            for (uint32_t i = 0; i < inodesPerGroup_; ++i)
                if ((buffer.Data()[i >> 3] >> (i & 7)) & 1) inodeMap_.Assign(base + i, true);
        }
    }
    for (uint32_t index : deleteList_) {
        if (!inodeMap_.Test(index)) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        inodeMap_.Assign(index, false);
    }
    indirectMap_.Resize(blockCount_);
    // Directory entries name their target's type; a copy that switches
    // the file-type feature on fills them from here.
    fileTypes_.Init(inodeCount_, 7);
    reservedTable_.assign(size_t(reservedTableBlocks_) * blockSize_, 0);

    if (restore) {
        freeInodes_ = recorded->freeObjects;
        freeBlocks_ = recorded->freeBlocks;
        highestUsed_ =
            recorded->sectorsPerBlock ? recorded->shrinkLimit / recorded->sectorsPerBlock : 0;
    } else {
        inodeIndex_.Build(inodeMap_);
        const uint64_t used = inodeIndex_.CountSet(0, inodeCount_);
        freeInodes_ = uint32_t(inodeCount_ - used);
        links_.Init(used, kMaxLinks);
    }
    if (features_ & kExtAttr) attributeMap_.Resize(blockCount_);
    directoryCount_ = 0;
    fileCount_ = 0;
    dataBytes_ = 0;
    objectCounts_ = {};
    largeFile_ = false;
    highestFileBlock_ = 0;
    haveFileBlock_ = false;
    lastUsedInode_ = 0;
    stateFlags_ &= ~(kWarnUnreferencedUsed | kWarnBadSymlink);

    // Inode tables in batches, in inode order, of the blocks that hold an
    // inode the scan has to see: one the inode bitmap marks used, one on
    // the orphan list, or a reserved one. A block whose inodes are all free
    // by the bitmap holds nothing the copy keeps and is left unread; such a
    // block is read and checked (no inode with links) after all when a
    // block the bitmap marks used turns out to belong to no inode, which is
    // what a free inode still holding its file would leave. The batches are
    // known before the first is checked (they depend on the inode bitmaps
    // only), so the next ones are read ahead, and the blocks each batch's
    // inodes point to.
    const uint32_t batch_blocks = std::max<uint32_t>(1, kBatchBytes / blockSize_);
    SectorBuffer batch(size_t(batch_blocks) * blockSize_, sectorSize_);
    const uint64_t reserved_end = uint64_t(reservedTableBlocks_) * inodesPerBlock_;
    // The first inode in [from, end) the scan has to see, kNone if none.
    auto next_needed = [&](uint64_t from, uint64_t end) -> uint64_t {
        if (from < reserved_end) return from;
        uint64_t at = inodeMap_.FindSet(from, 0, end);
        const auto d = std::lower_bound(deleteList_.begin(), deleteList_.end(), from);
        if (d != deleteList_.end() && *d < end && (at == Bitmap::kNone || *d < at)) at = *d;
        return at;
    };
    std::vector<TableBatch> batches;
    for (uint32_t g = 0; g < groupCount_; ++g) {
        const uint64_t group_first = uint64_t(g) * inodesPerGroup_;
        const uint64_t group_end = group_first + inodesPerGroup_;
        auto block_of = [&](uint64_t index) {
            return uint32_t((index - group_first) / inodesPerBlock_);
        };
        uint32_t t = 0;
        while (t < inodeTableBlocks_) {
            const uint64_t first =
                next_needed(group_first + uint64_t(t) * inodesPerBlock_, group_end);
            if (first == Bitmap::kNone) break;
            t = block_of(first);
            // A short gap of unneeded blocks is read with its neighbours
            // (their inodes are checked as well): one transfer costs about
            // what two do.
            uint32_t end = t + 1;
            while (end < inodeTableBlocks_) {
                const uint64_t next =
                    next_needed(group_first + uint64_t(end) * inodesPerBlock_, group_end);
                if (next == Bitmap::kNone) break;
                const uint32_t nb = block_of(next);
                if (nb - end > kTableGap || nb - t >= batch_blocks) break;
                end = nb + 1;
            }
            batches.push_back({g, t, end - t});
            t = end;
        }
    }
    size_t asked = 0;
    for (size_t j = 0; j < batches.size(); ++j) {
        for (; readAhead_ && asked < batches.size() && asked <= j + kTablesAhead; ++asked)
            WantAhead(InodeTableOf(batches[asked].group) + batches[asked].first,
                      batches[asked].count, kAheadTables);
        const auto [g, t, n] = batches[j];
        ReadScanned(InodeTableOf(g) + t, n, batch.Data());
        const uint64_t batch_first = uint64_t(g) * inodesPerGroup_ + uint64_t(t) * inodesPerBlock_;
        if (readAhead_) WantPointedTo(batch_first, batch.Data(), n * inodesPerBlock_, restore);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* block = batch.Data() + size_t(k) * blockSize_;
            const uint64_t first =
                uint64_t(g) * inodesPerGroup_ + uint64_t(t + k) * inodesPerBlock_;
            const uint64_t gb = first / inodesPerBlock_;
            if (first < reservedInodes_ && gb < reservedTableBlocks_)
                std::memcpy(reservedTable_.data() + gb * blockSize_, block, blockSize_);
            for (uint32_t i = 0; i < inodesPerBlock_; ++i)
                CheckInode(uint32_t(first + i), block + size_t(i) * kInodeSizeBytes, restore);
        }
        if (readAhead_) readAhead_->Forget(kAheadPointed);
    }

    if (!deleteList_.empty()) {
        for (uint64_t b = truncationMap_.FindSet(0, 0); b != Bitmap::kNone;
             b = truncationMap_.FindSet(b + 1, 0)) {
            blockMap_.Assign(b, false);
            indirectMap_.Assign(b, false);
            if (usedDataBlocks_) --usedDataBlocks_;
        }
        truncationMap_.Release();
    }
    if ((features_ & kExtAttr) && !restore) {
        SectorBuffer buffer(blockSize_, sectorSize_);
        for (uint64_t b = attributeMap_.FindSet(0, 0); b != Bitmap::kNone;
             b = attributeMap_.FindSet(b + 1, 0)) {
            ReadBlocksRemapped(uint32_t(b), 1, buffer.Data());
            CheckAttributeBlock(buffer.Data());
        }
    }
    attributeMap_.Release();
    if (restore) return;

    const uint64_t used = links_.Count();
    for (uint64_t r = 0; r < used; ++r) {
        const uint64_t index = inodeIndex_.FindSet(r, 0, inodeCount_);
        if (index == CountedBitmap::kNone) break;
        if ((index == kRootIndex || index >= reservedInodes_) && links_.Get(r) != kMaxLinks)
            Raise(COMMON_HERE, Err::InconsistentLinkCount);
    }
    links_.Release();
    ComputeHighestUsed();
    inodeIndex_.Release();
    CountFreeBlocks();
    if (!(stateFlags_ & kWarnUnreferencedUsed)) return;
    // A block in use by the bitmap that no inode holds: the inode-table
    // blocks left unread are read now, and none may hold an inode with
    // links (a free inode that still holds its file would lose it).
    size_t j = 0;
    for (uint32_t g = 0; g < groupCount_; ++g) {
        uint32_t t = 0;
        while (t < inodeTableBlocks_) {
            if (j < batches.size() && batches[j].group == g && batches[j].first == t) {
                t += batches[j++].count;
                continue;
            }
            const uint32_t stop =
                j < batches.size() && batches[j].group == g ? batches[j].first : inodeTableBlocks_;
            const uint32_t n = std::min(batch_blocks, stop - t);
            ReadScanned(InodeTableOf(g) + t, n, batch.Data());
            for (size_t k = 0; k < size_t(n) * inodesPerBlock_; ++k) {
                const uint16_t links = Links(batch.Data() + k * kInodeSizeBytes);
                if (links > kMaxLinks) Raise(COMMON_HERE, Err::InodeCorrupted);
                if (links != 0) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
            }
            t += n;
        }
    }
}

void Ext2fsProcessor::ComputeHighestUsed() {
    const uint64_t m = std::max<uint64_t>(lastUsedInode_, reservedInodes_ - 1);
    const uint64_t t = m / inodesPerBlock_;
    const uint64_t gi = t / inodeTableBlocks_;
    const uint64_t gd = haveFileBlock_ && highestFileBlock_ >= firstDataBlock_
                            ? (highestFileBlock_ - firstDataBlock_) / blocksPerGroup_
                            : 0;
    const uint32_t g = uint32_t(std::min<uint64_t>(std::max(gi, gd), groupCount_ - 1));
    uint64_t h = std::max<uint64_t>(
                     {haveFileBlock_ ? highestFileBlock_ : 0, BlockBitmapOf(g), InodeBitmapOf(g)}) +
                 1;
    if (g == 0) {
        h = std::max<uint64_t>(h, t + InodeTableOf(0) + 1);
        h = std::max<uint64_t>(h, (t + 1) * inodesPerBlock_ + firstDataBlock_);
    } else {
        h = std::max<uint64_t>(h, uint64_t(InodeTableOf(g)) + inodeTableBlocks_);
    }
    highestUsed_ = std::min<uint64_t>(h, blockCount_);
}

void Ext2fsProcessor::CountFreeBlocks() {
    freeBlocks_ = 0;
    BitmapPair referenced(blockMap_, indirectMap_);
    SectorBuffer buffer(blockSize_, sectorSize_);
    const uint8_t* blocks = blockMap_.Data();
    const uint8_t* indirect = indirectMap_.Data();
    const bool bytewise = firstDataBlock_ % 8 == 0 && blocksPerGroup_ % 8 == 0 &&
                          blockMap_.Size() == blockCount_ && indirectMap_.Size() == blockCount_;
    uint32_t asked = 0;
    for (uint32_t g = 0; g < groupCount_; ++g) {
        for (; readAhead_ && asked < groupCount_ && asked <= g + kBitmapsAhead; ++asked)
            WantAhead(BlockBitmapOf(asked), 1, kAheadTables);
        ReadScanned(BlockBitmapOf(g), 1, buffer.Data());
        const uint64_t start = GroupStart(g);
        uint32_t i = 0;
        // Eight blocks at a time while all of them lie inside the volume.
        if (bytewise)
            for (; i + 8 <= blocksPerGroup_ && start + i + 8 <= blockCount_; i += 8) {
                const uint8_t set = buffer.Data()[i >> 3];
                const size_t at = size_t((start + i) >> 3);
                const uint8_t referenced = uint8_t(blocks[at] | indirect[at]);
                if (referenced & ~set) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
                freeBlocks_ += uint32_t(__builtin_popcount(uint8_t(~referenced)));
                if (set & ~referenced) stateFlags_ |= kWarnUnreferencedUsed;
            }
        for (; i < blocksPerGroup_; ++i) {
            const uint64_t b = start + i;
            const bool set = (buffer.Data()[i >> 3] >> (i & 7)) & 1;
            if (b >= blockCount_) {
                if (!set) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            } else if (referenced.Test(b)) {
                if (!set) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            } else {
                ++freeBlocks_;
                if (set) stateFlags_ |= kWarnUnreferencedUsed;
            }
        }
    }
}

void Ext2fsProcessor::CountLink(uint32_t number) {
    const uint32_t index = number - 1;
    if (!inodeMap_.Test(index)) return;  // a deleted orphan
    const uint64_t r = inodeIndex_.CountSet(0, index);
    const uint64_t v = links_.Get(r);
    if (v == kMaxLinks) Raise(COMMON_HERE, Err::InconsistentLinkCount);
    links_.Set(r, v + 1);
}

void Ext2fsProcessor::CheckInode(uint32_t i, const uint8_t* inode, bool restore) {
    if (i >= inodeCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid number of inode to be processed");
    const uint16_t links = Links(inode);
    if (links > kMaxLinks) Raise(COMMON_HERE, Err::InodeCorrupted);
    const bool reserved = i < reservedInodes_;
    bool deleted = false;
    if (links != 0 || reserved) {
        if (!inodeMap_.Test(i)) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    } else {
        if (inodeMap_.Test(i)) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        if (!OnDeleteList(i)) return;
        deleted = true;
    }
    if (!deleted) lastUsedInode_ = std::max(lastUsedInode_, i);
    if (!restore && !deleted) {
        const uint64_t r = inodeIndex_.CountSet(0, i);
        const uint64_t v = links_.Get(r);
        if (v > links) Raise(COMMON_HERE, Err::InconsistentLinkCount);
        links_.Set(r, v - links + kMaxLinks);
    }

    WalkContext w;
    w.index = i;
    w.restore = restore;
    w.deleted = deleted;
    w.levels = &walkBuffers_;
    const uint16_t mode = Mode(inode);
    const uint16_t type = mode & kTypeMask;
    const uint32_t blocks512 = GetLe32(inode + kIBlocks);
    const uint32_t per_block = blockSize_ / 512;
    const uint32_t acl = GetLe32(inode + kIFileAcl);
    const bool journal = journalIndex_ >= 0 && uint64_t(journalIndex_) == i;

    if (reserved && i != kRootIndex && !journal) {
        if (i == kBootLoaderIndex) {
            if (type == kTypeDir) Raise(COMMON_HERE, Err::InodeCorrupted);
        } else if (i == kResizeIndex) {
            if (mode != 0 && type != kTypeFile) Raise(COMMON_HERE, Err::InodeCorrupted);
        } else if (mode != 0) {
            Raise(COMMON_HERE, Err::InodeCorrupted);
        }
        if (blocks512 == 0) return;
        if (i == kJournalIndex) Raise(COMMON_HERE, Err::InodeCorrupted);
        if (i == kBadBlocksIndex && acl != 0) Raise(COMMON_HERE, Err::InodeCorrupted);
        const uint64_t before = usedDataBlocks_;
        WalkBlocks(w, inode);
        if (i == kBadBlocksIndex) {
            badBlocks_ = w.dataBlocks;
            usedDataBlocks_ = before;
            if (blocks512 / per_block != w.counted) Raise(COMMON_HERE, Err::InvalidBlockList);
            return;
        }
        if (i == kResizeIndex) usedDataBlocks_ = before;
        if (blocks512 / per_block != w.counted) Raise(COMMON_HERE, Err::InvalidBlockList);
        return;
    }

    if (i == kRootIndex && (type != kTypeDir || links == 0))
        Raise(COMMON_HERE, Err::InodeCorrupted);
    if (journal) {
        if (type != kTypeFile || links == 0) Raise(COMMON_HERE, Err::InodeCorrupted);
        if (reserved && acl != 0) Raise(COMMON_HERE, Err::InodeCorrupted);
    }
    if ((GetLe32(inode + kIDtime) != 0 && !deleted) || GetLe32(inode + kIFrag) != 0 ||
        GetLe16(inode + kIFragHigh) != 0)
        Raise(COMMON_HERE, Err::InodeCorrupted);

    const uint32_t size = GetLe32(inode + kISize);
    const uint32_t high = GetLe32(inode + kIDirAcl);
    bool walk = true;
    const bool counted = !deleted;
    switch (type) {
        case kTypeFile:
            if (counted && !reserved) {
                ++fileCount_;
                if (links > 1) objectCounts_[0] += links - 1u;
            }
            w.kind = 1;
            break;
        case kTypeDir:
            if (size == 0 || size % blockSize_ != 0 || high != 0)
                Raise(COMMON_HERE, Err::InodeCorrupted);
            if (counted) ++directoryCount_;
            w.kind = 2;
            break;
        case kTypeSymlink: {
            if (counted) ++objectCounts_[1];
            if (size == 0) stateFlags_ |= kWarnBadSymlink;
            const uint32_t attr_only = acl ? per_block : 0;
            if (blocks512 == attr_only) {
                if (!(stateFlags_ & kWarnBadSymlink)) {
                    const uint8_t* target = inode + kIBlock;
                    const void* zero = std::memchr(target, 0, 60);
                    if (size >= 60 || !zero ||
                        uint32_t(static_cast<const uint8_t*>(zero) - target) != size)
                        stateFlags_ |= kWarnBadSymlink;
                }
                walk = false;
            } else {
                if (GetLe32(inode + kIBlock) == 0 || size >= blockSize_)
                    stateFlags_ |= kWarnBadSymlink;
                w.kind = 7;
                w.linkLength = size;
            }
            break;
        }
        case kTypeChar:
            if (counted) ++objectCounts_[3];
            walk = false;
            break;
        case kTypeBlock:
            if (counted) ++objectCounts_[2];
            walk = false;
            break;
        case kTypeSocket:
            if (counted) ++objectCounts_[4];
            walk = false;
            break;
        case kTypeFifo:
            if (counted) ++objectCounts_[5];
            walk = false;
            break;
        default:
            Raise(COMMON_HERE, Err::InodeCorrupted);
    }
    if (!deleted) fileTypes_.Set(i, EntryType(type));
    if (acl != 0) RegisterAttributeBlock(w, acl);
    if (walk) WalkBlocks(w, inode);
    if (blocks512 % per_block != 0 || blocks512 / per_block != w.counted)
        Raise(COMMON_HERE, Err::InvalidBlockList);
    if (type == kTypeFile) {
        const uint64_t bytes = uint64_t(size) | uint64_t(high) << 32;
        if (high != 0) largeFile_ = true;
        if (journal) {
            journalDataBlocks_ = uint32_t((bytes + blockSize_ - 1) / blockSize_);
            journalTotalBlocks_ = uint32_t(w.counted);
        } else if (counted) {
            dataBytes_ += bytes;
        }
    } else if (type == kTypeDir) {
        if ((uint64_t(size) + blockSize_ - 1) / blockSize_ != w.lastEnd)
            Raise(COMMON_HERE, Err::InvalidFileSize);
    }
}

void Ext2fsProcessor::RegisterAttributeBlock(WalkContext& w, uint32_t block) {
    if (!(features_ & kExtAttr)) Raise(COMMON_HERE, Err::InodeCorrupted);
    if (block >= blockCount_) Raise(COMMON_HERE, Err::InvalidBlockList);
    ++w.counted;
    if (attributeMap_.Test(block)) return;  // shared
    if (blockMap_.Test(block) || indirectMap_.Test(block))
        Raise(COMMON_HERE, Err::InvalidBlockList);
    ++usedDataBlocks_;
    blockMap_.Assign(block, true);
    attributeMap_.Assign(block, true);
    highestFileBlock_ = std::max<uint64_t>(highestFileBlock_, block);
    haveFileBlock_ = true;
    if (w.deleted) truncationMap_.Assign(block, true);
}

void Ext2fsProcessor::WalkBlocks(WalkContext& w, const uint8_t* inode) {
    const uint32_t per_block = blockSize_ / 512;
    if (GetLe32(inode + kIBlocks) % per_block != 0) Raise(COMMON_HERE, Err::InodeCorrupted);
    for (uint32_t k = 0; k < kPointers; ++k)
        if (GetLe32(inode + kIBlock + 4 * k) >= blockCount_)
            Raise(COMMON_HERE, Err::InodeCorrupted);
    // An indirect block's buffer holds a run of them (read together when
    // their numbers follow each other, as the resize inode's do); the
    // last buffer holds one data block.
    if (w.levels->size() != 4 || (*w.levels)[3].Size() != blockSize_) {
        w.levels->clear();
        for (int d = 0; d < 3; ++d)
            w.levels->emplace_back(size_t(kIndirectRun) * blockSize_, sectorSize_);
        w.levels->emplace_back(blockSize_, sectorSize_);
    }
    WalkList(w, inode + kIBlock, 12, 0);
    for (uint32_t d = 1; d <= 3; ++d) WalkList(w, inode + kIBlock + 44 + 4 * d, 1, d);
}

void Ext2fsProcessor::WalkList(WalkContext& w, const uint8_t* pointers, uint32_t count,
                               uint32_t depth) {
    const uint64_t p = pointersPerBlock_;
    const uint64_t span = depth == 0 ? 1 : depth == 1 ? p : depth == 2 ? p * p : p * p * p;
    // The run of indirect blocks read last: pointers [run_k, run_k + run_n).
    uint32_t run_k = 0, run_n = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t b = GetLe32(pointers + 4 * k);
        if (b == 0) {
            w.position += span;
            continue;
        }
        if (b >= blockCount_ || blockMap_.Test(b) || indirectMap_.Test(b))
            Raise(COMMON_HERE, Err::InvalidBlockList);
        ++w.counted;
        ++usedDataBlocks_;
        highestFileBlock_ = std::max<uint64_t>(highestFileBlock_, b);
        haveFileBlock_ = true;
        if (w.deleted) truncationMap_.Assign(b, true);
        if (depth > 0) {
            indirectMap_.Assign(b, true);
            uint8_t* run = (*w.levels)[depth - 1].Data();
            if (k >= run_k + run_n) {
                // Blocks with the following numbers, each still checked in
                // its turn; reading them first changes nothing.
                const uint32_t n = RunLength(pointers, count, k, b, blockCount_);
                ReadScanned(b, n, run);
                run_k = k;
                run_n = n;
                if (readAhead_)
                    for (uint32_t j = 0; j < n; ++j)
                        WantList(w, run + size_t(j) * blockSize_, pointersPerBlock_, depth - 1);
            }
            WalkList(w, run + size_t(k - run_k) * blockSize_, pointersPerBlock_, depth - 1);
            continue;
        }
        blockMap_.Assign(b, true);
        ++w.dataBlocks;
        if (w.kind == 2) {
            indirectMap_.Assign(b, true);
            if (w.position != w.lastEnd) Raise(COMMON_HERE, Err::DirectoryCorrupted);
            if (!w.restore) {
                uint8_t* block = (*w.levels)[3].Data();
                ReadScanned(b, 1, block);
                CheckDirectoryBlock(w, block);
            }
        } else if (w.kind == 7 && w.firstLinkBlock) {
            w.firstLinkBlock = false;
            if (!w.restore && !(stateFlags_ & kWarnBadSymlink)) {
                uint8_t* block = (*w.levels)[3].Data();
                ReadBlocksRemapped(b, 1, block);
                const void* zero = std::memchr(block, 0, blockSize_);
                if (!zero || uint64_t(static_cast<const uint8_t*>(zero) - block) != w.linkLength)
                    stateFlags_ |= kWarnBadSymlink;
            }
        }
        ++w.position;
        w.lastEnd = w.position;
    }
}

void Ext2fsProcessor::CheckDirectoryBlock(WalkContext& w, const uint8_t* block) {
    uint32_t offset = 0;
    int entry = 0;
    const bool first = w.firstDirectoryBlock;
    w.firstDirectoryBlock = false;
    while (offset < blockSize_) {
        const uint32_t remaining = blockSize_ - offset;
        if (remaining < 8) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        const uint8_t* e = block + offset;
        const uint32_t inode = GetLe32(e);
        const uint32_t rec_len = GetLe16(e + 4);
        const uint32_t name_len = e[6];
        if (rec_len < name_len + 8 || rec_len > remaining || rec_len % 4 != 0 ||
            inode > inodeCount_)
            Raise(COMMON_HERE, Err::DirectoryCorrupted);
        if (inode != 0) {
            if (name_len == 0) Raise(COMMON_HERE, Err::DirectoryCorrupted);
            if (!inodeMap_.Test(inode - 1) && !OnDeleteList(inode - 1))
                Raise(COMMON_HERE, Err::DirectoryCorrupted);
            for (uint32_t k = 0; k < name_len; ++k)
                if (e[8 + k] == '/' || e[8 + k] == 0) Raise(COMMON_HERE, Err::DirectoryCorrupted);
            if (first && entry < 2) {
                const bool dot = name_len == 1 && e[8] == '.';
                const bool dotdot = name_len == 2 && e[8] == '.' && e[9] == '.';
                if ((entry == 0 && !dot) || (entry == 1 && !dotdot))
                    Raise(COMMON_HERE, Err::DirectoryCorrupted);
            } else if (w.deleted) {
                Raise(COMMON_HERE, Err::DirectoryCorrupted);
            }
            if (!w.deleted) CountLink(inode);
        } else if (first && entry < 2) {
            Raise(COMMON_HERE, Err::DirectoryCorrupted);
        }
        ++entry;
        offset += rec_len;
    }
}

void Ext2fsProcessor::CheckAttributeBlock(const uint8_t* block) {
    if (GetLe32(block) != kAttributeMagic || GetLe32(block + 8) != 1)
        Raise(COMMON_HERE, Err::AttributeListCorrupted);
    std::vector<uint8_t> used(blockSize_, 0);
    auto mark = [&](uint64_t from, uint64_t to) {
        if (to > blockSize_ || from > to) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        for (uint64_t k = from; k < to; ++k) {
            if (used[k]) Raise(COMMON_HERE, Err::AttributeListCorrupted);
            used[k] = 1;
        }
    };
    mark(0, 32);
    uint32_t offset = 32;
    for (;;) {
        if (uint64_t(offset) + 4 > blockSize_) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        if (GetLe32(block + offset) == 0) {
            mark(offset, offset + 4);
            break;
        }
        if (uint64_t(offset) + 16 > blockSize_) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        const uint8_t* e = block + offset;
        const uint32_t name_len = e[0], name_index = e[1];
        const uint32_t value_offset = GetLe16(e + 2);
        const uint32_t value_block = GetLe32(e + 4), value_size = GetLe32(e + 8);
        if (name_index == 0 || value_block != 0) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        const uint32_t length = (name_len + 19) & ~3u;
        mark(offset, uint64_t(offset) + length);
        if (value_size != 0) mark(value_offset, uint64_t(value_offset) + value_size);
        offset += length;
    }
}

void Ext2fsProcessor::FreeInodeBlocks(uint32_t index, int64_t expected, InodeBlocksMode mode) {
    uint8_t inode[kInodeSizeBytes];
    ReadInode(index, inode);
    const uint32_t blocks512 = GetLe32(inode + kIBlocks);
    uint64_t counted = 0;
    if (blocks512 != 0) {
        if (GetLe32(inode + kIFileAcl) != 0 &&
            (mode == InodeBlocksMode::kRelease || mode == InodeBlocksMode::kDropDataKeepIndirect)) {
            ++counted;
            if (expected != -1) ++expected;
        }
        // Indirect blocks that stay in place are remembered, so that a list
        // naming one twice ends the walk instead of repeating it.
        visitedIndirect_.Resize(blockCount_);
        WalkForRelease(inode + kIBlock, 12, 0, mode, counted);
        for (uint32_t d = 1; d <= 3; ++d)
            WalkForRelease(inode + kIBlock + 44 + 4 * d, 1, d, mode, counted);
    }
    visitedIndirect_.Release();
    if ((expected != -1 && uint64_t(expected) != counted) ||
        uint64_t(blocks512) != counted * (blockSize_ / 512))
        throw FreeInodeBlocksError(COMMON_HERE, Err::Internal,
                                   "Internal error: block count does not match");
}

void Ext2fsProcessor::WalkForRelease(const uint8_t* pointers, uint32_t count, uint32_t depth,
                                     InodeBlocksMode mode, uint64_t& counted) {
    static const char* const kCases[] = {
        "Internal error: invalid block (case 1)", "Internal error: invalid block (case 2)",
        "Internal error: invalid block (case 3)", "Internal error: invalid block (case 4)",
        "Internal error: invalid block (case 5)", "Internal error: invalid block (case 6)"};
    auto fail = [](int n) -> void {
        throw FreeInodeBlocksError(COMMON_HERE, Err::Internal, kCases[n - 1]);
    };
    SectorBuffer buffer;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t b = GetLe32(pointers + 4 * k);
        if (b == 0) continue;
        if (b >= blockCount_) fail(1);
        if (depth == 0) {
            if (mode == InodeBlocksMode::kMark) {
                if (blockMap_.Test(b)) fail(3);
                blockMap_.Assign(b, true);
            } else {
                if (!blockMap_.Test(b) || indirectMap_.Test(b)) fail(2);
                blockMap_.Assign(b, false);
            }
            ++counted;
            continue;
        }
        switch (mode) {
            case InodeBlocksMode::kRelease:
            case InodeBlocksMode::kReleaseUncountedIndirect:
                if (!indirectMap_.Test(b) || blockMap_.Test(b)) fail(5);
                indirectMap_.Assign(b, false);
                if (mode == InodeBlocksMode::kRelease) ++counted;
                break;
            case InodeBlocksMode::kDropDataKeepIndirect:
                if (!blockMap_.Test(b) || visitedIndirect_.Test(b)) fail(4);
                visitedIndirect_.Assign(b, true);
                ++counted;
                break;
            case InodeBlocksMode::kMark:
                if (blockMap_.Test(b) || visitedIndirect_.Test(b)) fail(6);
                visitedIndirect_.Assign(b, true);
                break;
        }
        if (!buffer.Data()) buffer.Allocate(blockSize_, sectorSize_);
        ReadBlocksRemapped(b, 1, buffer.Data());
        WalkForRelease(buffer.Data(), pointersPerBlock_, depth - 1, mode, counted);
    }
}

void Ext2fsProcessor::WantAhead(uint32_t block, uint32_t count, int group) {
    if (!readAhead_ || count == 0 || uint64_t(block) + count > blockCount_) return;
    const auto [home, log] = journalMap_.Lookup(block);
    (void)log;
    if (home != RemapTable::kNone && home < uint64_t(block) + count) return;
    readAhead_->Want(block, count, group);
}

bool Ext2fsProcessor::ReadsLikeMemory() {
    // A block from the page cache takes a few microseconds; from the
    // fastest disks, ten or more. A wrong guess costs time, never bytes.
    constexpr uint32_t kSamples = 8;
    constexpr double kMemorySeconds = 8e-6;
    const uint32_t samples = std::min<uint32_t>(kSamples, groupCount_);
    if (samples == 0) return false;
    try {
        SectorBuffer block(blockSize_, sectorSize_);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t k = 0; k < samples; ++k)
            ReadBlocksRemapped(InodeBitmapOf(uint32_t(uint64_t(k) * groupCount_ / samples)), 1,
                               block.Data());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count() < kMemorySeconds * samples;
    } catch (const Common::Error&) {
        return false;  // the scan's own read reports it
    }
}

void Ext2fsProcessor::ReadScanned(uint32_t block, uint32_t count, uint8_t* buffer) {
    if (readAhead_ && readAhead_->Take(block, count, buffer)) {
        CheckCancel();  // as after a read of its own
        return;
    }
    ReadBlocksRemapped(block, count, buffer);
}

void Ext2fsProcessor::WantPointedTo(uint64_t first_index, const uint8_t* inodes, uint32_t count,
                                    bool restore) {
    const uint32_t per_block = blockSize_ / 512;
    // First what the inodes name themselves, then (those reads under way)
    // what the indirect blocks among them name, inode by inode.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t k = 0; k < count; ++k) {
            const uint64_t i = first_index + k;
            if (i >= inodeCount_) break;
            const uint8_t* inode = inodes + size_t(k) * kInodeSizeBytes;
            if (!inodeMap_.Test(i) && !OnDeleteList(uint32_t(i))) continue;
            const uint32_t blocks512 = GetLe32(inode + kIBlocks);
            if (blocks512 == 0) continue;
            const uint16_t type = Mode(inode) & kTypeMask;
            const uint32_t attr_only = GetLe32(inode + kIFileAcl) ? per_block : 0;
            // Only what the walk reads: a fast symbolic link holds its target
            // where the pointers would be, and a device has no blocks.
            const bool walked = i < reservedInodes_ || type == kTypeFile || type == kTypeDir ||
                                (type == kTypeSymlink && blocks512 != attr_only);
            if (!walked) continue;
            WalkContext w;
            w.restore = restore;
            w.kind = type == kTypeDir ? 2 : 1;
            if (pass == 0) {
                WantList(w, inode + kIBlock, 12, 0);
                for (uint32_t d = 1; d <= 3; ++d) WantList(w, inode + kIBlock + 44 + 4 * d, 1, d);
            } else {
                for (uint32_t d = 1; d <= 3; ++d) ChaseList(w, inode + kIBlock + 44 + 4 * d, 1, d);
            }
        }
}

void Ext2fsProcessor::WantList(const WalkContext& w, const uint8_t* pointers, uint32_t count,
                               uint32_t depth) {
    if (depth == 0) {
        // A folder's blocks are read one by one, when not restoring.
        if (w.kind != 2 || w.restore) return;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t b = GetLe32(pointers + 4 * k);
            if (b != 0 && b < blockCount_) WantAhead(b, 1, kAheadPointed);
        }
        return;
    }
    // The runs WalkList reads: consecutive numbers, up to kIndirectRun.
    for (uint32_t k = 0; k < count;) {
        const uint32_t b = GetLe32(pointers + 4 * k);
        if (b == 0) {
            ++k;
            continue;
        }
        if (b >= blockCount_) return;  // the walk refuses the list here
        const uint32_t n = RunLength(pointers, count, k, b, blockCount_);
        WantAhead(b, n, kAheadPointed);
        k += n;
    }
}

void Ext2fsProcessor::ChaseList(const WalkContext& w, const uint8_t* pointers, uint32_t count,
                                uint32_t depth) {
    WantList(w, pointers, count, depth);
    // Single indirect blocks point to data, which only a folder's walk
    // reads.
    if (depth == 0 || (depth == 1 && (w.kind != 2 || w.restore))) return;
    for (uint32_t k = 0; k < count;) {
        const uint32_t b = GetLe32(pointers + 4 * k);
        if (b == 0) {
            ++k;
            continue;
        }
        if (b >= blockCount_) return;
        const uint32_t n = RunLength(pointers, count, k, b, blockCount_);
        // Only what was read ahead (never a block with a journal copy).
        if (const uint8_t* run = readAhead_->Peek(b, n))
            for (uint32_t j = 0; j < n; ++j)
                ChaseList(w, run + size_t(j) * blockSize_, pointersPerBlock_, depth - 1);
        k += n;
    }
}

}  // namespace resizer
