// The ext3 journal read without writing: one scan of the log builds a map
// from each home block to its newest committed copy, and every read of
// file-system contents goes through it.
#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/ext2fs/ext2fs_layout.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Ext2Layout;
using Processor::Bytes::GetBe32;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutBe32;

namespace {

// Set on a log block number in the map when the logged copy had its first four bytes blanked
// because they equalled the journal magic. Borrowing the top bit only works while real block
// numbers stay below 2^31.
constexpr uint32_t kEscapedBit = 0x80000000u;

std::unique_ptr<FSProcessor> MakeExt3() {
    return std::make_unique<Ext3fsProcessor>();
}

}  // namespace

void RegisterExt3fsProcessor() {
    ResizerFactoryTable::Set(kFsExt3, &MakeExt3);
}

// Relies on Lookup giving the nearest mapped home at or after b. With b = 100, n = 8 and only 103
// mapped, it reads 100 to 102 in place, takes 103 from the log, then loops with b = 104, n = 4.
void Ext2fsProcessor::ReadBlocksRemapped(uint32_t b, uint32_t n, uint8_t* buffer) {
    // Summed in 64 bits so that a large b plus n cannot wrap and pass the test.
    if (uint64_t(b) + n > blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to read outside partition");
    while (n != 0) {
        const auto [home, log] = journalMap_.Lookup(b);
        if (home == RemapTable::kNone || home >= uint64_t(b) + n) {
            ReadSectors(uint64_t(b) * sectorsPerBlock_, uint64_t(n) * sectorsPerBlock_, buffer);
            return;
        }
        const uint32_t before = home - b;
        if (before != 0)
            ReadSectors(uint64_t(b) * sectorsPerBlock_, uint64_t(before) * sectorsPerBlock_,
                        buffer);
        buffer += size_t(before) * blockSize_;
        const uint32_t at = log & ~kEscapedBit;
        if (at >= blockCount_)
            RaiseInternal(COMMON_HERE, "Internal error: attempt to read outside partition");
        ReadSectors(uint64_t(at) * sectorsPerBlock_, sectorsPerBlock_, buffer);
        // Puts back the magic that was blanked in the log, so the caller sees the block as it
        // belongs at home.
        if (log & kEscapedBit) PutBe32(buffer, kJournalMagic);
        buffer += blockSize_;
        b = home + 1;
        n -= before + 1;
    }
}

// Reads straight from disk, past the map, because it serves the journal's own blocks while the map
// is still being built. Blocks beyond the volume or marked in blockMap_ raise.
void Ext2fsProcessor::ReadCheckedBlock(uint32_t block, uint8_t* buffer) {
    if (block >= blockCount_ || blockMap_.Test(block)) Raise(COMMON_HERE, Err::InvalidBlockList);
    ReadSectors(uint64_t(block) * sectorsPerBlock_, sectorsPerBlock_, buffer);
}

// Fills journalBlocks_ so that index i is the disk block of log block i. The order must therefore
// be direct, single indirect, double indirect; with 256 pointers per block, indexes 12 to 267 come
// from the single indirect block.
void Ext2fsProcessor::ListJournalBlocks(const uint8_t* inode, uint32_t n) {
    journalBlocks_.clear();
    journalBlocks_.reserve(n);
    auto take = [&](uint32_t block) {
        if (block >= blockCount_ || blockMap_.Test(block))
            Raise(COMMON_HERE, Err::InvalidBlockList);
        journalBlocks_.push_back(block);
    };
    for (uint32_t i = 0; i < 12 && journalBlocks_.size() < n; ++i)
        take(GetLe32(inode + kIBlock + 4 * i));
    // Two buffers are needed: each take_indirect call overwrites single while the loop below is
    // still walking dbl.
    SectorBuffer single(blockSize_, sectorSize_), dbl(blockSize_, sectorSize_);
    auto take_indirect = [&](uint32_t block) {
        ReadCheckedBlock(block, single.Data());
        for (uint32_t i = 0; i < pointersPerBlock_ && journalBlocks_.size() < n; ++i)
            take(GetLe32(single.Data() + 4 * i));
    };
    if (journalBlocks_.size() < n) take_indirect(GetLe32(inode + kIBlock + 48));
    if (journalBlocks_.size() < n) {
        ReadCheckedBlock(GetLe32(inode + kIBlock + 52), dbl.Data());
        for (uint32_t i = 0; i < pointersPerBlock_ && journalBlocks_.size() < n; ++i)
            take_indirect(GetLe32(dbl.Data() + 4 * i));
    }
}

// Does its work once, and only when recover_ is set. It lists the journal's blocks, checks the
// journal superblock, scans the log into journalMap_, then refreshes the in-memory state that
// committed blocks may have changed.
void Ext2fsProcessor::ReplayJournal() {
    if (!recover_ || replayed_) return;
    if (journalIndex_ < 0 || uint64_t(journalIndex_) >= inodeCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid journal inode");
    // The inode itself is read from its home location.
    uint8_t inode[kInodeSizeBytes];
    {
        const uint32_t index = uint32_t(journalIndex_);
        const uint32_t g = index / inodesPerGroup_, within = index % inodesPerGroup_;
        SectorBuffer block(blockSize_, sectorSize_);
        const uint32_t at = InodeTableOf(g) + within / inodesPerBlock_;
        ReadSectors(uint64_t(at) * sectorsPerBlock_, sectorsPerBlock_, block.Data());
        std::memcpy(inode, block.Data() + size_t(within % inodesPerBlock_) * kInodeSizeBytes,
                    sizeof inode);
    }
    const uint64_t p = pointersPerBlock_;
    const uint64_t n = GetLe32(inode + kISize) / blockSize_;
    // The limit 12 + p + p * p is what ListJournalBlocks can reach through its pointers, and the
    // blockCount_ limit bounds the list it reserves.
    if ((GetLe16(inode + kIMode) & kTypeMask) != kTypeFile || GetLe16(inode + kILinks) == 0 ||
        n < 1 || n > 12 + p + p * p || n > blockCount_)
        Raise(COMMON_HERE, Err::InodeCorrupted);
    ListJournalBlocks(inode, uint32_t(n));

    SectorBuffer buffer(blockSize_, sectorSize_);
    uint8_t* j = buffer.Data();
    ReadCheckedBlock(journalBlocks_[0], j);
    const uint32_t type = GetBe32(j + 4);
    const bool v1 = type == kJSuperV1;
    const uint32_t maxlen = GetBe32(j + 16), first = GetBe32(j + 20);
    uint32_t sequence = GetBe32(j + 24);
    const uint32_t start = GetBe32(j + 28);
    // These fields exist only in a version 2 journal superblock, so for version 1 they count as
    // zero.
    const uint32_t j_incompat = v1 ? 0 : GetBe32(j + 40), j_ro = v1 ? 0 : GetBe32(j + 44);
    const uint32_t users = v1 ? 0 : GetBe32(j + 64);
    // Having maxlen no greater than n keeps every log position a valid index into journalBlocks_.
    // Of the incompatible features only bit 0, revoke records, is accepted.
    if (GetBe32(j) != kJournalMagic || (type != kJSuperV2 && !v1) || users > 1 ||
        (j_incompat & ~1u) != 0 || j_ro != 0 || GetBe32(j + 12) != blockSize_ || first == 0 ||
        first >= maxlen || maxlen > n)
        Raise(COMMON_HERE, Err::UnfinishedTransactions);
    replayed_ = true;
    // As first is at least 1, a start of 0, which marks an empty log, also returns here.
    if (start < first || start >= maxlen) return;

    journalMap_.Clear();
    uint32_t position = start;
    // The log is a ring from first to maxlen - 1: with first = 1 and maxlen = 1024, position 1023
    // is followed by 1.
    auto advance = [&] { position = position + 1 >= maxlen ? first : position + 1; };
    // One pass over the log at most: a log whose blocks keep the expected
    // sequence without ever committing would otherwise be walked forever.
    const uint64_t log_blocks = uint64_t(maxlen) - first;
    uint64_t consumed = 0;
    while (consumed < log_blocks) {
        ReadCheckedBlock(journalBlocks_[position], j);
        advance();
        ++consumed;
        // A block without the magic or with another sequence number is a leftover or unused, so
        // the log ends here.
        if (GetBe32(j) != kJournalMagic || GetBe32(j + 8) != sequence) break;
        const uint32_t kind = GetBe32(j + 4);
        if (kind == kJDescriptor) {
            uint32_t offset = 12;
            // Each tag describes the next data block in the log: a descriptor at position 10 has
            // its first tag's data at 11. A tag takes 8 bytes, plus a 16-byte UUID unless flagged
            // as the same.
            while (offset + 8 <= blockSize_ && consumed < log_blocks) {
                const uint32_t home = GetBe32(j + offset), flags = GetBe32(j + offset + 4);
                const uint32_t size = (flags & kTagSameUuid) ? 8 : 24;
                if (offset + size > blockSize_) break;
                if (home < blockCount_) {
                    const uint32_t log = journalBlocks_[position];
                    if (log & kEscapedBit)
                        RaiseInternal(COMMON_HERE,
                                      "Internal error: journal block offset larger then supported");
                    journalMap_.Add(home, (flags & kTagEscaped) ? log | kEscapedBit : log);
                }
                // Runs even for a home outside the volume, since skipping the data block would
                // pair later tags with the wrong copies.
                advance();
                ++consumed;
                offset += size;
                if (flags & kTagLast) break;
            }
        } else if (kind == kJCommit) {
            journalMap_.Commit();
            ++sequence;
        } else if (kind == kJRevoke) {
            const uint32_t count = GetBe32(j + 12);
            if (!(count & 0x80000000u)) {
                // The count is in bytes and includes the 16-byte header, so 28 means three
                // entries. The cap stops a large count from reading past the block.
                const uint32_t listed =
                    std::min<uint32_t>(count < 16 ? 0 : (count - 16) / 4, (blockSize_ - 16) / 4);
                for (uint32_t i = 0; i < listed; ++i) {
                    const uint32_t home = GetBe32(j + 16 + 4 * i);
                    if (home < blockCount_) journalMap_.Add(home, RemapTable::kRemove);
                }
            }
        } else {
            break;
        }
    }
    // What no commit confirmed is absent.
    PutBe32(nextSequence_, sequence + 1);
    if (journalMap_.CommittedCount() == 0) return;
    // Comes first because the descriptor reload depends on the geometry this confirms.
    CheckJournalledSuperblock();
    ReloadJournalledDescriptors();
    BuildMetadataMap();
}

// Accepts a logged superblock only if its geometry and features match those already loaded, then
// takes over its counts, label and UUID. A mismatch raises before any member changes.
void Ext2fsProcessor::CheckJournalledSuperblock() {
    // With 1024-byte blocks the superblock is block 1 at offset 0; with 4096-byte blocks it is
    // block 0 at offset 1024.
    const uint32_t home = 1024 / blockSize_;
    if (journalMap_.Lookup(home).first != home) return;
    SectorBuffer buffer(blockSize_, sectorSize_);
    ReadBlocksRemapped(home, 1, buffer.Data());
    const uint8_t* c = buffer.Data() + 1024 % blockSize_;
    auto le32 = [&](uint32_t o) { return GetLe32(c + o); };
    const uint32_t rev = Sb32(kRevLevel);
    bool same =
        GetLe16(c + kMagicAt) == kMagic && le32(kLogBlockSize) == Sb32(kLogBlockSize) &&
        le32(kBlocksCount) == blockCount_ && le32(kRevLevel) == rev &&
        le32(kBlocksPerGroup) == blocksPerGroup_ && le32(kInodesPerGroup) == inodesPerGroup_ &&
        le32(kFirstDataBlock) == firstDataBlock_ && le32(kInodesCount) == inodeCount_ &&
        le32(kCompat) == Sb32(kCompat) && le32(kJournalInum) == uint32_t(journalIndex_ + 1) &&
        le32(kJournalDev) == 0 && le32(kLogFragSize) == le32(kLogBlockSize) &&
        le32(kFragsPerGroup) == blocksPerGroup_ &&
        (le32(kIncompat) & ~kIncompatRecover) == (Sb32(kIncompat) & ~kIncompatRecover) &&
        le32(kRoCompat) == Sb32(kRoCompat);
    if (same && rev == 1)
        same = le32(kFirstIno) == reservedInodes_ + 1 && GetLe16(c + kInodeSize) == 128;
    if (same && (le32(kIncompat) & kIncompatMetaBg)) same = le32(kFirstMetaBg) == descBlocks_;
    if (!same) Raise(COMMON_HERE, Err::UnfinishedTransactions);
    freeInodes_ = le32(kFreeInodes);
    freeBlocks_ = le32(kFreeBlocks);
    lastOrphan_ = le32(kLastOrphan);
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, c + kVolumeName, 16);
    std::memcpy(volumeId_, c + kUuid, 16);
    ComputeUsedDataBlocks();
}

void Ext2fsProcessor::ReloadJournalledDescriptors() {
    // At least one block, because the meta_bg loop below uses the buffer even when descBlocks_ is
    // 0.
    SectorBuffer buffer(std::max<uint32_t>(descBlocks_, 1) * size_t(blockSize_), sectorSize_);
    const uint32_t first = firstDataBlock_ + 1;
    const uint32_t mapped = journalMap_.Lookup(first).first;
    // One mapped block in the table is enough to reread all of it, as ReadBlocksRemapped mixes
    // home and logged copies.
    if (descBlocks_ != 0 && mapped != RemapTable::kNone && mapped < uint64_t(first) + descBlocks_) {
        ReadBlocksRemapped(first, descBlocks_, buffer.Data());
        // Limits the copy to real groups: 100 groups take 3200 bytes even if the table block has
        // room for 128.
        const uint64_t n = std::min<uint64_t>(groupCount_, uint64_t(descPerBlock_) * descBlocks_);
        std::memcpy(descriptors_.data(), buffer.Data(), size_t(n) * 32);
    }
    if (!metaBg_) return;
    // Under meta_bg one descriptor block serves descPerBlock_ groups and lies in the first of
    // them, after the superblock copy if that group has one.
    for (uint64_t g = uint64_t(descPerBlock_) * descBlocks_; g < groupCount_; g += descPerBlock_) {
        const uint32_t group = uint32_t(g);
        const uint32_t block = GroupStart(group) + (GroupHasSuperblock(group) ? 1 : 0);
        if (journalMap_.Lookup(block).first != block) continue;
        ReadBlocksRemapped(block, 1, buffer.Data());
        const uint64_t n = std::min<uint64_t>(descPerBlock_, groupCount_ - g);
        std::memcpy(descriptors_.data() + g * 32, buffer.Data(), size_t(n) * 32);
    }
}

}  // namespace resizer
