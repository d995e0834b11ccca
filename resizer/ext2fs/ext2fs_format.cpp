// Planning a new ext2/ext3 file system and writing its metadata: the
// superblock, the group descriptors, bitmaps, inode tables, a journal made
// from nothing, and the superblock and descriptor copies.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "processor/byte_order.h"
#include "processor/random.h"
#include "resizer/ext2fs/ext2fs_layout.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Ext2Layout;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutBe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {

// Writes of inode tables and journal data go in pieces of this size.
constexpr uint32_t kWriteChunk = 0x1E000;
// Divided by inodesPerBlock_ in DoCalculateParameters, so it bounds the inodes of a group, not
// bytes. It is the largest multiple of 8 that the 16-bit inode counts of a descriptor can hold.
constexpr uint32_t kMaxTableBlocksBytes = 65528;

// Superblock fields the reading side has no use for.
constexpr uint32_t kRBlocksCount = 8, kMtime = 44, kWtime = 48, kMntCount = 52, kMaxMntCount = 54,
                   kErrors = 60, kLastCheck = 64, kCheckInterval = 68, kReservedGdt = 206,
                   kJournalUuid = 208, kHashSeed = 236, kDefHashVersion = 252, kJnlBackupType = 253,
                   kMkfsTime = 264, kJnlBlocks = 268;

// Rounds up: the smallest n with 2^n at least v, so 4 gives 2, and 0 and 1 give 0. v must not
// exceed 2^31, or the shift would reach the width of the type.
uint32_t Log2(uint32_t v) {
    uint32_t n = 0;
    while ((1u << n) < v) ++n;
    return n;
}

// std::time reports failure as -1, which becomes 0 here; a later time keeps its low 32 bits, the
// width of the on-disk fields.
uint32_t Now() {
    const std::time_t t = std::time(nullptr);
    return t < 0 ? 0 : uint32_t(uint64_t(t) & 0xFFFFFFFFu);
}

// Writes one directory entry into a block the caller has zeroed. The name goes in without a
// terminator, so rec_len must be at least 8 plus its length. Inode 0 marks an unused entry, whose
// rec_len covers the rest of the block.
void PutEntry(uint8_t* at, uint32_t inode, uint16_t rec_len, const char* name, bool typed) {
    const size_t n = std::strlen(name);
    PutLe32(at, inode);
    PutLe16(at + 4, rec_len);
    at[6] = uint8_t(n);
    // 2 is the type code for a directory, which is what the named entries written here refer to.
    // Without the file type feature the byte stays 0.
    at[7] = typed && inode != 0 ? 2 : 0;
    std::memcpy(at + 8, name, n);
}

// Describes a directory of exactly one block, reached through the first direct pointer. The slot
// must be zeroed beforehand, since the other pointers and the deletion time are not set here.
void PutDirectoryInode(uint8_t* inode, uint16_t mode, uint16_t links, uint32_t block,
                       uint32_t block_size, uint32_t now) {
    PutLe16(inode + kIMode, mode);
    PutLe32(inode + kISize, block_size);
    PutLe32(inode + 8, now);
    PutLe32(inode + 12, now);
    PutLe32(inode + 16, now);
    PutLe16(inode + kILinks, links);
    // Counted in units of 512 bytes whatever the block size: a block of 4096 bytes gives 8.
    PutLe32(inode + kIBlocks, block_size / 512);
    PutLe32(inode + kIBlock, block);
}

}  // namespace

// Returns the n data blocks plus the indirect blocks that map them, not the indirect blocks alone.
// With 256 pointers a block, n = 1024 needs 4 single and 1 double indirect block, so the result is
// 1029; with 1024 pointers it is 1025.
uint64_t Ext2fsProcessor::IndirectBlocksFor(uint64_t n) const {
    if (n <= 12) return n;
    const uint64_t p = pointersPerBlock_;
    const uint64_t s = (n - 12 + p - 1) / p;
    uint64_t total = n + s;
    if (s > 1) {
        // The first single indirect block hangs off the inode itself, so double indirect blocks
        // have to map the other s - 1. The same step down gives the triple level, where more than
        // one block cannot be reached from an inode.
        const uint64_t d = (s - 1 + p - 1) / p;
        total += d;
        if (d > 1) {
            const uint64_t t = (d - 1 + p - 1) / p;
            if (t > 1) RaiseInternal(COMMON_HERE, "Internal error: too many indirect blocks");
            total += t;
        }
    }
    return total;
}

// Works out the layout into the member fields without writing to the disk. A null source_base
// plans an empty file system, otherwise one that takes over the source's contents. The sector size
// and the extent of the partition must be set before. The steps depend on their order: block size,
// then contents, then groups, then the journal's final size.
void Ext2fsProcessor::CalculateParameters(const FormatParameters& p, FSProcessor* source_base) {
    // Cleared first and set again at the very end, so a plan that was given up with an error is
    // refused by Format.
    planned_ = false;
    plannedFromSource_ = false;
    planningOnly_ = disk_ == nullptr;
    Ext2fsProcessor* source = nullptr;
    if (source_base) {
        source = dynamic_cast<Ext2fsProcessor*>(source_base);
        // Only a fully scanned ext2/ext3 volume with its journal inside is
        // copied; anything else would be misread. A plan without a disk
        // (the sizes a layout may give it) takes the volume's description.
        if (!source || source->blockSize_ == 0 ||
            (source->inodeMap_.Size() == 0 && !planningOnly_) ||
            source->journalIndex_ >= int64_t(source->inodeCount_))
            Raise(COMMON_HERE, Err::ResizeImpossible);
    }
    if (sectorSize_ == 0) Raise(COMMON_HERE, Err::FormatImpossible);

    // 1. Features: only sparse superblocks, file types, directory
    // preallocation and directory index can be switched.
    largeFile_ = false;
    if (source) {
        // The mask lets one bit more through than the 0x66 below: 0x10 is inherited from the
        // source but cannot be switched by the caller.
        features_ = source->features_ & 0x76;
        largeFile_ = source->largeFile_ || (source->features_ & kLargeFile);
        if (largeFile_) features_ |= kLargeFile;
    } else {
        features_ = kSparseSuper | kFileType | kDirIndex;
    }
    // Picks the bits inside the caller's mask whose wanted value differs from the current one; the
    // XOR below then flips just those. With features 0x62, values 0x02 and mask 0x40, changed is
    // 0x40 and the features become 0x22.
    const uint32_t changed = (features_ ^ p.featureValues) & p.featureMask;
    features_ ^= changed & 0x66;
    metaBg_ = false;
    if (source) {
        // Planning also leaves marks on the source object: the first when the file type feature
        // changes in either direction, the second when the directory index goes from on to off.
        source->switchFileTypes_ = (changed & kFileType) != 0;
        source->dropDirIndex_ = (changed & kDirIndex) != 0 && !(features_ & kDirIndex);
    }

    // 2. Block size.
    const uint32_t s = sectorSize_;
    uint64_t block_size = 0;
    if (source) {
        // A copy keeps the source's block size, so that size must be a whole number of the
        // target's sectors, and a forced size, which is given in sectors, has to agree with it.
        if (source->blockSize_ % s != 0 ||
            (p.forcedBlockSize != 0 && uint64_t(p.forcedBlockSize) * s != source->blockSize_))
            Raise(COMMON_HERE, Err::ResizeImpossible);
        block_size = source->blockSize_;
        stateFlags_ = (stateFlags_ & ~0x10u) | (source->stateFlags_ & 0x10u);
    } else if (p.forcedBlockSize != 0) {
        block_size = uint64_t(p.forcedBlockSize) * s;
        // v & (v - 1) is zero just for powers of two, so 1024, 2048, 4096 and 8192 pass.
        if (block_size < 1024 || block_size > 8192 || (block_size & (block_size - 1)) != 0)
            Raise(COMMON_HERE, Err::FormatImpossible);
    } else if (p.minimal || fsSectors_ < 0x20000000u / s) {
        // Below 512 MiB, or for a minimal plan, blocks start at 1024 bytes and double until they
        // hold a sector, up to 4096. A sector of 4096 bytes thus gives blocks of 4096; a larger
        // one fails the check after this choice.
        block_size = 1024;
        while (block_size < s && block_size < 4096) block_size *= 2;
    } else {
        block_size = 4096;
    }
    if (block_size % s != 0) Raise(COMMON_HERE, Err::FormatImpossible);
    blockSize_ = uint32_t(block_size);
    sectorsPerBlock_ = blockSize_ / s;
    inodesPerBlock_ = blockSize_ / kInodeSizeBytes;
    descPerBlock_ = blockSize_ / 32;
    pointersPerBlock_ = blockSize_ / 4;
    // Recorded from the caller's value, because the local copy may be filled in from the source
    // further down.
    bytesPerInodeGiven_ = p.bytesPerInode != 0;
    uint32_t bytes_per_inode = p.bytesPerInode;

    newJournal_ = false;
    journalIndex_ = -1;
    journalDataBlocks_ = journalTotalBlocks_ = 0;
    if (source) {
        // 3. Placement.
        if (planningOnly_) {
            if (fsSectors_ < sectorsPerBlock_) Raise(COMMON_HERE, Err::FormatImpossible);
            // Where the volume will lie is not known yet, and putting it on the source's block
            // grid may cost up to one block less a sector. That much is set aside here, 7 sectors
            // for blocks of 8, and added back in step 10. The check above keeps the subtraction
            // from wrapping.
            fsSectors_ = fsSectors_ - sectorsPerBlock_ + 1;
        } else if (disk_ == source->disk_ &&
                   firstSector_ < source->firstSector_ + source->fsSectors_ &&
                   source->firstSector_ < firstSector_ + partitionSectors_) {
            // Reached when source and target overlap on the same disk; two extents that merely
            // touch do not count as overlapping.
            if (source->badBlocks_ != 0) Raise(COMMON_HERE, Err::BadBlocksPreventResize);
            // Both volumes' blocks must lie on one grid.
            const uint64_t spb = sectorsPerBlock_;
            // The sectors to move the start forward so that both volumes have the same remainder
            // modulo the block. Source at 2063, target at 2048, 8 sectors a block: (7 + 8 - 0) % 8
            // = 7, and 2055 leaves 7 like the source. Adding spb before subtracting keeps the
            // unsigned value from wrapping.
            const uint64_t d = (source->firstSector_ % spb + spb - firstSector_ % spb) % spb;
            if (d != 0) {
                if (p.noShift || partitionSectors_ <= d) Raise(COMMON_HERE, Err::ResizeImpossible);
                firstSector_ += d;
                partitionSectors_ -= d;
                // Stops at 0 instead of wrapping; a volume left without blocks is then refused in
                // step 6.
                fsSectors_ = fsSectors_ > d ? fsSectors_ - d : 0;
            }
        }
        // The contents taken over.
        usedInodes_ = source->inodeCount_ - source->freeInodes_;
        usedDataBlocks_ = source->usedDataBlocks_;
        reservedInodes_ = source->reservedInodes_;
        reservedTableBlocks_ = source->reservedTableBlocks_;
        objectCounts_ = source->objectCounts_;
        fileCount_ = source->fileCount_;
        directoryCount_ = source->directoryCount_;
        dataBytes_ = source->dataBytes_;
        std::memset(label_, 0, sizeof label_);
        std::memcpy(label_, source->label_, 16);
        // With keepVolumeId the id already held by this object stays.
        if (!p.keepVolumeId) std::memcpy(volumeId_, source->volumeId_, 16);
        // With no ratio from the caller, the source's own density is recovered. Inodes take 128
        // bytes, so the block size cancels out: 32768 blocks a group with 512 table blocks give
        // 32768 * 128 / 512 = 8192 bytes per inode.
        if (bytes_per_inode == 0 && source->inodeTableBlocks_ != 0)
            bytes_per_inode =
                uint32_t(uint64_t(source->blocksPerGroup_) * 128 / source->inodeTableBlocks_);
        // Journals.
        const bool kept = source->IsExt3() && IsExt3() && source->journalIndex_ >= 0;
        // Three outcomes: ext3 to ext3 keeps the journal with its inode index and sizes; ext3 to
        // ext2 takes its blocks off the used count; ext2 to ext3 leaves this block unchanged and
        // gets a new journal in step 5.
        if (kept) {
            journalIndex_ = source->journalIndex_;
            journalDataBlocks_ = source->journalDataBlocks_;
            journalTotalBlocks_ = source->journalTotalBlocks_;
        } else if (source->journalIndex_ >= 0 && !IsExt3()) {
            usedDataBlocks_ -= std::min<uint64_t>(usedDataBlocks_, source->journalTotalBlocks_);
        }
        // The reserved inode table must fit this block size's inodes.
        if (reservedTableBlocks_ != (reservedInodes_ - 1) / inodesPerBlock_ + 1)
            Raise(COMMON_HERE, Err::ResizeImpossible);
    } else {
        // 4. The empty file system: 11 used inodes, root and lost+found.
        usedInodes_ = 11;
        usedDataBlocks_ = 2;
        reservedInodes_ = 10;
        directoryCount_ = 2;
        fileCount_ = 0;
        dataBytes_ = 0;
        // The reserved inodes rounded up to whole table blocks, (10 - 1) / inodesPerBlock_ + 1:
        // with 8 inodes a block that is 2.
        reservedTableBlocks_ = 9 / inodesPerBlock_ + 1;
        objectCounts_ = {};
    }

    // 5. A new journal for ext3.
    if (IsExt3() && !(source && source->IsExt3())) {
        // Also reached when an ext2 source becomes ext3. 1024 blocks is the smallest journal ext3
        // accepts; step 9 may enlarge it once the free space is known.
        newJournal_ = true;
        journalIndex_ = kJournalIndex;
        journalDataBlocks_ = 1024;
        journalTotalBlocks_ = uint32_t(IndirectBlocksFor(1024));
        usedDataBlocks_ += journalTotalBlocks_;
    }

    // 6. Groups.
    neededTableBlocks_ = (usedInodes_ - 1) / inodesPerBlock_ + 1;
    blockCount_ = fsSectors_ / sectorsPerBlock_;
    // With blocks of 1024 bytes the boot area fills block 0 and the superblock starts block 1;
    // with larger blocks both share block 0.
    firstDataBlock_ = blockSize_ == 1024 ? 1 : 0;
    if (blockCount_ <= firstDataBlock_) Raise(COMMON_HERE, Err::FormatImpossible);
    // Block numbers are 32-bit on disk: use what they can address.
    blockCount_ = std::min<uint64_t>(blockCount_, UINT32_MAX);
    // One bitmap block has 8 bits per byte. The cap matters for blocks of 8192 bytes, where 65536
    // blocks would no longer fit the 16-bit free count of a descriptor.
    blocksPerGroup_ = std::min<uint32_t>(8 * blockSize_, 65528);
    blockCount_ = std::min(blockCount_, LargestBlockCount(source != nullptr));
    // Rounds up, so a short last group counts. With blocks of 1024 bytes, 20000 blocks and 8192 a
    // group: (20000 - 1 - 1) / 8192 + 1 = 3.
    groupCount_ = uint32_t((blockCount_ - firstDataBlock_ - 1) / blocksPerGroup_ + 1);

    // 7.
    if (!DoCalculateParameters(p, bytes_per_inode)) Raise(COMMON_HERE, Err::ResizeImpossible);

    // 8. Minimal: fewest groups, no free blocks.
    if (p.minimal) {
        // Drops at once as many groups as the free blocks would fill; the loop below then goes on
        // one group at a time, so a large partition does not take a trial for each of its groups.
        const uint64_t n = freeBlocks_ / blocksPerGroup_;
        if (n > 0 && n < groupCount_) {
            groupCount_ -= uint32_t(n);
            blockCount_ = uint64_t(groupCount_) * blocksPerGroup_ + firstDataBlock_;
            if (!DoCalculateParameters(p, bytes_per_inode))
                RaiseInternal(COMMON_HERE,
                              "Internal error: DoCalculateParameters failed for new group count");
        }
        while (groupCount_ > 1) {
            --groupCount_;
            blockCount_ = uint64_t(groupCount_) * blocksPerGroup_ + firstDataBlock_;
            // A failed trial puts back only the two counts it was called with and leaves the table
            // and descriptor sizes of its last attempt. The plan for the last group count that
            // worked therefore has to be calculated again before leaving the loop.
            if (!DoCalculateParameters(p, bytes_per_inode)) {
                ++groupCount_;
                blockCount_ = uint64_t(groupCount_) * blocksPerGroup_ + firstDataBlock_;
                if (!DoCalculateParameters(p, bytes_per_inode))
                    RaiseInternal(COMMON_HERE,
                                  "Internal error: DoCalculateParameters failed after restore");
                break;
            }
        }
        // What is still free is cut off the end of the volume; the group count stays.
        blockCount_ -= freeBlocks_;
        freeBlocks_ = 0;
    } else if (newJournal_ && blockCount_ > 32767) {
        // 9. A larger journal when there is room for it.
        for (uint32_t size = blockCount_ > 262143 ? 8192 : 4096; size > 1024; size /= 2) {
            // The growth includes the indirect blocks. With blocks of 4096 bytes, going from 1024
            // to 4096 journal blocks takes 4101 - 1025 = 3076 more. A size that does not fit is
            // halved, and if none fits the journal of 1024 blocks stays.
            const uint64_t extra = IndirectBlocksFor(size) - journalTotalBlocks_;
            if (extra > freeBlocks_) continue;
            freeBlocks_ -= extra;
            usedDataBlocks_ += extra;
            journalDataBlocks_ = size;
            journalTotalBlocks_ += uint32_t(extra);
            break;
        }
    }

    // 10.
    inodesPerGroup_ = inodesPerBlock_ * inodeTableBlocks_;
    const uint64_t inodes = uint64_t(inodesPerGroup_) * groupCount_;
    // The volume now ends at its last planned block, which may lie before the end of the
    // partition.
    fsSectors_ = blockCount_ * sectorsPerBlock_;
    if (source && planningOnly_) fsSectors_ += sectorsPerBlock_ - 1;
    if (fsSectors_ > partitionSectors_ || inodes < usedInodes_ || inodes > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: ext2fs parameters are incorrectly calculated");
    inodeCount_ = uint32_t(inodes);

    // 11.
    freeInodes_ = inodeCount_ - usedInodes_;
    // A single group spans the volume; its size is rounded up to whole
    // bitmap bytes, since readers take the bitmap in bytes of blocks per
    // group / 8 and would lose the last blocks' bits (they stay set as the
    // bitmap's padding past the volume's end).
    if (groupCount_ == 1)
        blocksPerGroup_ = std::min<uint32_t>(
            8 * blockSize_,
            (std::max<uint32_t>(uint32_t(blockCount_ - firstDataBlock_), inodesPerGroup_) + 7) &
                ~7u);
    // Comes after the source's label was taken over, so a label from the caller wins. 16 bytes are
    // read from p.label whatever the length of its text.
    if (p.labelGiven) {
        std::memset(label_, 0, sizeof label_);
        std::memcpy(label_, p.label, 16);
    }
    planned_ = true;
    plannedFromSource_ = source != nullptr;
}

// Uses firstDataBlock_, blocksPerGroup_ and sectorsPerBlock_, which must be set before the call.
// For a copy with 8 sectors a block the sector limit allows 536870911 blocks.
uint64_t Ext2fsProcessor::LargestBlockCount(bool copy) const {
    // Each superblock copy carries its group number in 16 bits.
    uint64_t n = firstDataBlock_ + uint64_t(kMaxGroups) * blocksPerGroup_;
    // A copy's description records its highest used block, the volume's
    // end, in 32-bit sectors (VolumeInfo::shrinkLimit): a larger copy
    // would be refused only after it was written.
    if (copy) n = std::min<uint64_t>(n, UINT32_MAX / sectorsPerBlock_);
    return std::min<uint64_t>(n, UINT32_MAX);
}

// Looks for the largest inode table per group with which metadata and used data fit the volume. k
// is the number of blocks taken off the wished table; it grows until the plan fits or the table
// would fall below what the used inodes need. Success may leave one group fewer than asked.
// Failure restores groupCount_ and blockCount_, but not inodeTableBlocks_ and descBlocks_.
bool Ext2fsProcessor::DoCalculateParameters(const FormatParameters& p, uint32_t bytes_per_inode) {
    const uint32_t saved_groups = groupCount_;
    const uint64_t saved_blocks = blockCount_;
    auto restore = [&] {
        groupCount_ = saved_groups;
        blockCount_ = saved_blocks;
    };
    // One block of inode bitmap holds 8 × block size inodes; a table that
    // needed more could never be described, so that is the cap too.
    const uint32_t cap = std::min<uint32_t>(kMaxTableBlocksBytes / inodesPerBlock_,
                                            8 * blockSize_ / inodesPerBlock_);
    uint64_t k = 0;
    for (;;) {
        uint64_t table = 0;
        if (!p.minimal) {
            const uint64_t span =
                groupCount_ == 1 ? blockCount_ - firstDataBlock_ : uint64_t(blocksPerGroup_);
            // A ratio below one block is raised to a block, and 8192 serves when none is known. A
            // group of 32768 blocks then wishes for 32768 * 128 / 8192 = 512 table blocks.
            const uint64_t ratio =
                bytes_per_inode ? std::max<uint64_t>(bytes_per_inode, blockSize_) : 8192;
            table = span * 128 / ratio;
        }
        // The fewest table blocks per group that hold the used inodes, rounded up. It is worked
        // out anew in each round because the group count may have dropped. A minimal plan wishes
        // for 0 and so gets exactly this.
        const uint64_t m = (uint64_t(neededTableBlocks_) - 1) / groupCount_ + 1;
        table = std::min<uint64_t>(std::max(table, m), cap);
        // Fails when even the cap is below the need, or when k exceeds what the table has to
        // spare. Past this check, table - k is still at least m, and the unsigned subtraction
        // cannot wrap.
        if (table < m || table - m < k) {
            restore();
            return false;
        }
        table -= k;
        inodeTableBlocks_ = uint32_t(table);
        descBlocks_ = (groupCount_ - 1) / descPerBlock_ + 1;

        const uint32_t last = groupCount_ - 1;
        // The last group must hold its header, two bitmaps and the inode table with at least one
        // block left over. If not, either the table shrinks in all groups or the last group is
        // given up and the volume ends with the group before it; both change the sums, so the
        // round starts again.
        if (uint64_t(GroupStart(last)) + table + 2 + GroupHeaderBlocks(last) >= blockCount_) {
            if (groupCount_ == 1 || blockCount_ % blocksPerGroup_ == 0) {
                ++k;
            } else {
                --groupCount_;
                blockCount_ = uint64_t(groupCount_) * blocksPerGroup_ + firstDataBlock_;
            }
            continue;
        }
        const uint64_t needed = MetadataOverhead() + usedDataBlocks_;
        if (needed <= blockCount_) {
            freeBlocks_ = blockCount_ - needed;
            return true;
        }
        // A group dropped in this round comes back, since a smaller table may leave room for it.
        // The volume is then larger again and needed may fit it, hence the test before the
        // unsigned subtraction.
        restore();
        // Together with the increment below this spreads the shortage over the groups, rounded up:
        // 10 missing blocks in 4 groups add 9 / 4 + 1 = 3 to k, which frees 12.
        if (needed > blockCount_) k += (needed - blockCount_ - 1) / groupCount_;
        ++k;
    }
}

// Turns the plan into superblock fields and fresh descriptors, in memory only. Fields not set here
// keep what sb_ held, so Format zeroes it first. The free totals are filled in by
// WriteJournalAndSuperblocks.
void Ext2fsProcessor::BuildTargetSuperblock() {
    if (features_ & (kMetaBg | kResizeInode))
        RaiseInternal(COMMON_HERE, "Internal error: invalid options for destination fs");
    if (blockCount_ > UINT32_MAX || groupCount_ > kMaxGroups)
        RaiseInternal(COMMON_HERE, "Internal error: ext2fs parameters are incorrectly calculated");
    uint8_t* b = sb_.data();
    // Revision 1 is what makes the feature words, the inode size and the first free inode number
    // below count; revision 0 has fixed values for them.
    PutLe32(b + kRevLevel, 1);
    PutLe16(b + kMagicAt, kMagic);
    uint32_t compat = 0, incompat = 0, ro = 0;
    if (features_ & kFileType) incompat |= kIncompatFileType;
    if (features_ & kSparseSuper) ro |= kRoCompatSparseSuper;
    if ((features_ & kLargeFile) || largeFile_) ro |= kRoCompatLargeFile;
    if (features_ & kExtAttr) compat |= kCompatExtAttr;
    if (features_ & kDirPrealloc) compat |= kCompatDirPrealloc;
    if (features_ & kDirIndex) compat |= kCompatDirIndex;
    if (IsExt3()) compat |= kCompatHasJournal;
    PutLe32(b + kCompat, compat);
    PutLe32(b + kIncompat, incompat);
    PutLe32(b + kRoCompat, ro);
    PutLe32(b + kInodesCount, inodeCount_);
    PutLe32(b + kBlocksCount, uint32_t(blockCount_));
    PutLe32(b + kFirstDataBlock, firstDataBlock_);
    PutLe32(b + kLogBlockSize, Log2(blockSize_ / 1024));
    PutLe32(b + kLogFragSize, Log2(blockSize_ / 1024));
    PutLe16(b + kInodeSize, uint16_t(kInodeSizeBytes));
    PutLe16(b + kReservedGdt, 0);
    PutLe32(b + kBlocksPerGroup, blocksPerGroup_);
    PutLe32(b + kFragsPerGroup, blocksPerGroup_);
    PutLe32(b + kInodesPerGroup, inodesPerGroup_);
    PutLe32(b + kFirstIno, reservedInodes_ + 1);
    std::memcpy(b + kUuid, volumeId_, 16);
    std::memcpy(b + kVolumeName, label_, 16);
    const uint32_t now = Now();
    PutLe32(b + kMtime, now);
    PutLe32(b + kWtime, now);
    PutLe32(b + kLastCheck, now);
    PutLe32(b + kLastOrphan, 0);
    PutLe16(b + kState, 1);
    PutLe16(b + kMntCount, 0);
    if (IsExt3() && journalIndex_ >= 0) {
        // Inode indexes are counted from 0 in memory and from 1 on disk.
        PutLe32(b + kJournalInum, uint32_t(journalIndex_ + 1));
    } else {
        // sb_ may still carry a journal's number, backup and id, which would describe a journal
        // this volume does not have.
        PutLe32(b + kJournalInum, 0);
        b[kJnlBackupType] = 0;
        std::memset(b + kJnlBlocks, 0, 17 * 4);
        std::memset(b + kJournalUuid, 0, 16);
    }
    PutLe32(b + kJournalDev, 0);

    descriptors_.assign(size_t(descBlocks_) * blockSize_, 0);
    for (uint32_t g = 0; g < groupCount_; ++g) {
        uint8_t* d = MutableDescriptor(g);
        // Each group is laid out as header, block bitmap, inode bitmap, inode table, then data.
        // Format and BuildGroupBlockBitmap take their positions from these descriptors.
        const uint32_t bitmap = GroupStart(g) + GroupHeaderBlocks(g);
        const uint32_t table = bitmap + 2;
        PutLe32(d + 0, bitmap);
        PutLe32(d + 4, bitmap + 1);
        PutLe32(d + 8, table);
        // At this point all blocks past the table count as free; Format subtracts the directory
        // and journal blocks afterwards. The cap on blocks per group keeps the value within 16
        // bits.
        PutLe16(d + 12, uint16_t(GroupEnd(g) - (table + inodeTableBlocks_)));
        PutLe16(d + 14, uint16_t(inodesPerGroup_));
        PutLe16(d + 16, 0);
    }
}

// Starts with every bit set and clears the free ranges, so bits past the end of the group stay
// set, as the padding must be. Data blocks are not marked here; the caller adds them.
void Ext2fsProcessor::BuildGroupBlockBitmap(uint32_t g, uint8_t* buffer) const {
    std::memset(buffer, 0xFF, blockSize_);
    const uint32_t start = GroupStart(g);
    const uint32_t end = std::min<uint32_t>(GroupEnd(g) - start, blocksPerGroup_);
    const uint32_t table = InodeTableOf(g) - start;
    // Free: past the header, except the two bitmaps before the inode table
    // and the table itself.
    const uint32_t header = GroupHeaderBlocks(g);
    // Positions are relative to the group. With a header of 3 blocks and a table of 512 at 5,
    // used_from is 3 and used_to 517: nothing is free before the bitmaps, and blocks from 517 on
    // are.
    const uint64_t used_from = std::max<uint64_t>(header, table >= 2 ? table - 2 : 0);
    const uint64_t used_to = std::max<uint64_t>(header, uint64_t(table) + inodeTableBlocks_);
    AssignBits(buffer, header, std::min<uint64_t>(used_from, end), false);
    AssignBits(buffer, std::min<uint64_t>(used_to, end), end, false);
}

// Relies on the order of newJournalBlocks_: the double indirect block if there is one, then the
// single indirect blocks, then the data. WriteJournalAndSuperblocks reads the list the same way,
// so both must change together. 1024 data blocks with 256 pointers a block put the first data
// block at entry 5.
void Ext2fsProcessor::BuildJournalInode(uint8_t* inode) const {
    if (newJournalBlocks_.empty())
        RaiseInternal(COMMON_HERE, "Internal error: journal block list is not initialized");
    const uint32_t data = journalDataBlocks_, ppb = pointersPerBlock_;
    const uint32_t singles = data > 12 ? (data - 13) / ppb + 1 : 0;
    const uint32_t doubles = singles > 1 ? 1 : 0;
    // Taken from the superblock instead of the clock, so the inode in the table and the one built
    // later for the backup are identical.
    const uint32_t now = GetLe32(sb_.data() + kLastCheck);
    std::memset(inode, 0, kInodeSizeBytes);
    // A regular file that its owner alone may read and write.
    PutLe16(inode + kIMode, 0x8180);
    PutLe16(inode + kILinks, 1);
    PutLe32(inode + kISize, uint32_t(uint64_t(data) * blockSize_));
    PutLe32(inode + 8, now);
    PutLe32(inode + 12, now);
    PutLe32(inode + 16, now);
    PutLe32(inode + kIBlocks, blockSize_ / 512 * journalTotalBlocks_);
    const uint32_t first_data = doubles + singles;
    for (uint32_t i = 0; i < 12 && i < data; ++i)
        PutLe32(inode + kIBlock + 4 * i, newJournalBlocks_[first_data + i]);
    // Entry 0 is the double indirect block when there is one, which moves the first single
    // indirect block to entry 1.
    if (singles > 0) PutLe32(inode + kIBlock + 48, newJournalBlocks_[doubles]);
    if (doubles > 0) PutLe32(inode + kIBlock + 52, newJournalBlocks_[0]);
}

// Writes the new journal, if there is one, then the superblock and descriptor copies. The free
// counts and descriptors must be final by now, and whatever needs newJournalBlocks_ has to run
// earlier, because the list is emptied here.
void Ext2fsProcessor::WriteJournalAndSuperblocks() {
    const uint32_t ppb = pointersPerBlock_;
    if (!newJournalBlocks_.empty()) {
        const uint64_t data = journalDataBlocks_;
        const uint64_t singles = data > 12 ? (data - 13) / ppb + 1 : 0;
        const uint64_t doubles = singles > 1 ? (singles - 1 + ppb - 1) / ppb : 0;
        if (doubles >= 2)
            RaiseInternal(COMMON_HERE, "Internal error: too many indirect blocks for journal");
        if (data + singles + doubles != newJournalBlocks_.size() ||
            newJournalBlocks_.size() != journalTotalBlocks_)
            RaiseInternal(COMMON_HERE, "Internal error: total journal size is miscalculated");
        const std::vector<uint32_t>& list = newJournalBlocks_;
        SectorBuffer buffer(kWriteChunk, sectorSize_);
        if (doubles == 1) {
            std::memset(buffer.Data(), 0, blockSize_);
            // Starts at 1 because the inode points to the first single indirect block itself.
            // Single block k is list entry 1 + k and fills pointer k - 1.
            for (uint64_t k = 1; k < singles; ++k)
                PutLe32(buffer.Data() + 4 * (k - 1), list[size_t(1 + k)]);
            WriteBlockList(&list[0], 1, buffer.Data());
        }
        for (uint64_t k = 0; k < singles; ++k) {
            std::memset(buffer.Data(), 0, blockSize_);
            // Skips the indirect blocks and the 12 data blocks the inode maps directly. With 256
            // pointers, 4 single and 1 double block, k = 1 starts at entry 1 + 4 + 12 + 256 = 273.
            // Pointers past the end of the list stay 0.
            const uint64_t from = doubles + singles + 12 + k * ppb;
            for (uint64_t i = 0; i < ppb && from + i < list.size(); ++i)
                PutLe32(buffer.Data() + 4 * i, list[size_t(from + i)]);
            WriteBlockList(&list[size_t(doubles + k)], 1, buffer.Data());
        }
        // The journal superblock, then zeros in runs of consecutive blocks.
        const size_t first = size_t(doubles + singles);
        // The whole chunk is cleared, not just one block, because the zero runs below are written
        // from it; after the journal superblock only the first block needs clearing again.
        std::memset(buffer.Data(), 0, kWriteChunk);
        uint8_t* j = buffer.Data();
        PutBe32(j + 0, kJournalMagic);
        PutBe32(j + 4, kJSuperV2);
        PutBe32(j + 12, blockSize_);
        PutBe32(j + 16, uint32_t(data));
        PutBe32(j + 20, 1);
        PutBe32(j + 24, 1);
        // Journal fields are big-endian, unlike the rest of the file system. A start of 0 means
        // the log is empty, so a mount finds nothing to replay.
        PutBe32(j + 28, 0);
        std::memcpy(j + 48, volumeId_, 16);
        PutBe32(j + 64, 1);
        WriteBlockList(&list[first], 1, buffer.Data());
        std::memset(buffer.Data(), 0, blockSize_);
        const size_t per_write = kWriteChunk / blockSize_;
        for (size_t i = first + 1; i < list.size();) {
            size_t n = 1;
            while (i + n < list.size() && n < per_write && list[i + n] == list[i] + n) ++n;
            WriteBlockList(&list[i], n, buffer.Data());
            i += n;
        }
        newJournalBlocks_.clear();
        newJournalBlocks_.shrink_to_fit();
    }

    // Superblock and descriptor copies.
    uint8_t* b = sb_.data();
    PutLe32(b + kFreeBlocks, uint32_t(freeBlocks_));
    PutLe32(b + kFreeInodes, freeInodes_);
    const size_t blocks = size_t(descBlocks_) + 1;
    SectorBuffer buffer(blocks * blockSize_, sectorSize_);
    // The first 1024 bytes: zeros for a new file system, the source's boot
    // record for a copy (a boot loader installed there keeps working).
    const size_t boot = std::min<size_t>(bootRecord_.size(), 1024);
    if (boot != 0) std::memcpy(buffer.Data(), bootRecord_.data(), boot);
    // With blocks of 1024 bytes the boot record has a block of its own, written separately, and
    // the buffer then starts with the superblock. Otherwise the first copy carries the boot bytes
    // in front of the superblock, at offset 1024.
    if (firstDataBlock_ != 0) {
        WriteSectors(0, sectorsPerBlock_, buffer.Data());
        std::memset(buffer.Data(), 0, blockSize_);
    }
    size_t at = blockSize_ > 1024 ? 1024 : 0;
    std::memcpy(buffer.Data() + at, b, sb_.size());
    std::memcpy(buffer.Data() + blockSize_, descriptors_.data(),
                std::min<size_t>(descriptors_.size(), size_t(descBlocks_) * blockSize_));
    // Every copy is read back as it was written: the volume is declared
    // done on these sectors, and a copy the disk does not hold (a write
    // lost, or overwritten from a stale view of the volume) is a failure
    // here rather than a success over a file system that does not mount.
    SectorBuffer check(blocks * blockSize_, sectorSize_);
    auto write_and_check = [&](uint64_t first, uint64_t count) {
        WriteSectors(first, count, buffer.Data());
        ReadSectors(first, count, check.Data());
        if (std::memcmp(check.Data(), buffer.Data(), size_t(count) * sectorSize_) != 0)
            throw Common::Error(COMMON_HERE, Err::WriteError,
                                "a superblock copy does not read back as written");
    };
    for (uint32_t g = 0; g < groupCount_; ++g) {
        if (!GroupHasSuperblock(g)) continue;
        // The group number differs in each copy, so it is patched into the buffer before the write
        // and the comparison.
        PutLe16(buffer.Data() + at + kBlockGroupNr, uint16_t(g));
        write_and_check(uint64_t(GroupStart(g)) * sectorsPerBlock_, blocks * sectorsPerBlock_);
        if (at != 0) {
            // Backups start their block.
            std::memmove(buffer.Data(), buffer.Data() + at, sb_.size());
            // Clears the bytes behind the moved superblock. at becomes 0, so the move happens
            // once, after the first copy is written.
            std::memset(buffer.Data() + sb_.size(), 0, at);
            at = 0;
        }
        ReportProgress();
    }
    CheckCopiedCount();
}

// Carries out a plan made by CalculateParameters without a source. Descriptors are first brought
// up to date in memory for the directories, journal and inodes; then each group's bitmaps and
// inode table are written, and the journal and superblocks last.
void Ext2fsProcessor::Format() {
    // Only a target planned as a new file system is written.
    if (!planned_ || plannedFromSource_) Raise(COMMON_HERE, Err::FormatImpossible);
    bootRecord_.clear();
    std::memset(sb_.data(), 0, sb_.size());
    BuildTargetSuperblock();
    uint8_t* b = sb_.data();
    const uint32_t now = GetLe32(b + kLastCheck);
    PutLe32(b + kCreatorOs, 0);
    PutLe32(b + kCheckInterval, 15552000);
    b[kDefHashVersion] = 2;
    PutLe16(b + kMaxMntCount, 20);
    PutLe16(b + kErrors, 1);
    // Keeps a twentieth of the blocks open to data for the superuser: 100000 gives 5000.
    PutLe32(b + kRBlocksCount, uint32_t((freeBlocks_ + usedDataBlocks_) / 20));
    PutLe32(b + kMkfsTime, now);
    Processor::RandomBytes(b + kHashSeed, 16);

    auto add_free = [&](uint32_t g, int32_t delta) {
        uint8_t* d = MutableDescriptor(g);
        PutLe16(d + 12, uint16_t(int32_t(GetLe16(d + 12)) + delta));
    };
    // 2. The two directory blocks follow group 0's inode table.
    add_free(0, -2);
    // The 3 stands for the superblock and the two bitmaps. With blocks of 4096 bytes, 1 descriptor
    // block and 512 table blocks, the root directory lands in block 516.
    const uint32_t root_block = firstDataBlock_ + descBlocks_ + inodeTableBlocks_ + 3;
    const uint32_t lost_block = root_block + 1;
    uint32_t next = root_block + 2;

    // 3. The journal's blocks, group by group past each group's metadata.
    newJournalBlocks_.clear();
    if (newJournal_) {
        uint32_t group = 0;
        newJournalBlocks_.reserve(journalTotalBlocks_);
        for (uint32_t i = 0; i < journalTotalBlocks_; ++i) {
            // When a group is full, the list goes on behind the inode table of the next one. Since
            // no data block is skipped, every block below next ends up used, which the bitmap loop
            // in step 6 relies on.
            if (next >= GroupEnd(group)) {
                if (++group >= groupCount_)
                    RaiseInternal(COMMON_HERE, "Internal error: not enough space for journal");
                next = InodeTableOf(group) + inodeTableBlocks_;
            }
            newJournalBlocks_.push_back(next++);
            add_free(group, -1);
        }
    }

    // 4. Inodes 1 to 11 are used; root and lost+found are directories.
    const uint32_t lost_index = reservedInodes_;
    for (uint32_t i = 0; i <= lost_index; ++i) {
        // The group is worked out for each inode, as a group may hold fewer inodes than are used
        // here.
        uint8_t* d = MutableDescriptor(i / inodesPerGroup_);
        PutLe16(d + 14, uint16_t(GetLe16(d + 14) - 1));
    }
    for (uint32_t i : {kRootIndex, lost_index}) {
        uint8_t* d = MutableDescriptor(i / inodesPerGroup_);
        PutLe16(d + 16, uint16_t(GetLe16(d + 16) + 1));
    }

    // 5.
    copiedSectors_.store(0, std::memory_order_relaxed);
    StartProgress((blockCount_ - freeBlocks_) * sectorsPerBlock_);

    // 6. Bitmaps, inode tables, directory blocks.
    const uint32_t used = inodeCount_ - freeInodes_;
    const bool typed = (features_ & kFileType) != 0;
    SectorBuffer block(blockSize_, sectorSize_);
    const size_t chunk_blocks = std::max<size_t>(1, kWriteChunk / blockSize_);
    SectorBuffer table(chunk_blocks * blockSize_, sectorSize_);
    highestUsed_ = next;
    for (uint32_t g = 0; g < groupCount_; ++g) {
        const uint32_t start = GroupStart(g);
        BuildGroupBlockBitmap(g, block.Data());
        // Marks directory and journal blocks by setting everything from the start of the group up
        // to next; the metadata in between is set already. Groups that begin at or past next are
        // left as built.
        for (uint64_t x = start; x < std::min<uint64_t>(next, GroupEnd(g)); ++x) {
            const uint32_t i = uint32_t(x - start);
            block.Data()[i / 8] = uint8_t(block.Data()[i / 8] | (1u << (i % 8)));
        }
        WriteSectors(uint64_t(BlockBitmapOf(g)) * sectorsPerBlock_, sectorsPerBlock_, block.Data());

        std::memset(block.Data(), 0xFF, blockSize_);
        const uint64_t first_inode = uint64_t(g) * inodesPerGroup_;
        // Clears the bits from the first unused inode on. With 11 used inodes, group 0 starts at
        // bit 11 and later groups at bit 0. Bits past inodesPerGroup_ stay set as padding.
        for (uint64_t i = std::max<uint64_t>(used, first_inode) - first_inode; i < inodesPerGroup_;
             ++i)
            block.Data()[i / 8] = uint8_t(block.Data()[i / 8] & ~(1u << (i % 8)));
        WriteSectors(uint64_t(InodeBitmapOf(g)) * sectorsPerBlock_, sectorsPerBlock_, block.Data());

        if (lost_index / inodesPerGroup_ == g)
            highestUsed_ = std::max<uint64_t>(highestUsed_, InodeTableOf(g) + inodeTableBlocks_);
        for (uint32_t done = 0; done < inodeTableBlocks_;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(chunk_blocks, inodeTableBlocks_ - done));
            std::memset(table.Data(), 0, size_t(n) * blockSize_);
            const uint64_t lo = first_inode + uint64_t(done) * inodesPerBlock_;
            const uint64_t hi = lo + uint64_t(n) * inodesPerBlock_;
            // Gives the place of an inode within the chunk in memory, or null when it belongs to
            // another chunk or group, so each special inode is filled in once, as its chunk
            // passes.
            auto slot = [&](uint32_t index) -> uint8_t* {
                return index >= lo && index < hi ? table.Data() + (index - lo) * kInodeSizeBytes
                                                 : nullptr;
            };
            // The root has mode 0755 and 3 links: its own two entries and the ".." of lost+found.
            // lost+found has mode 0700 and 2 links.
            if (uint8_t* r = slot(kRootIndex))
                PutDirectoryInode(r, 0x41ED, 3, root_block, blockSize_, now);
            if (uint8_t* l = slot(lost_index))
                PutDirectoryInode(l, 0x41C0, 2, lost_block, blockSize_, now);
            if (journalIndex_ >= 0)
                if (uint8_t* j = slot(uint32_t(journalIndex_))) BuildJournalInode(j);
            WriteSectors(uint64_t(InodeTableOf(g) + done) * sectorsPerBlock_,
                         uint64_t(n) * sectorsPerBlock_, table.Data());
            done += n;
        }

        if (g == 0) {
            std::memset(block.Data(), 0, blockSize_);
            PutEntry(block.Data(), kRootIndex + 1, 12, ".", typed);
            PutEntry(block.Data() + 12, kRootIndex + 1, 12, "..", typed);
            PutEntry(block.Data() + 24, lost_index + 1, 20, "lost+found", typed);
            // The entries must fill the block exactly: 12 + 12 + 20 = 44 bytes are taken, and an
            // unused entry spans the rest.
            PutEntry(block.Data() + 44, 0, uint16_t(blockSize_ - 44), "", typed);
            WriteSectors(uint64_t(root_block) * sectorsPerBlock_, sectorsPerBlock_, block.Data());
            std::memset(block.Data(), 0, blockSize_);
            PutEntry(block.Data(), lost_index + 1, 12, ".", typed);
            PutEntry(block.Data() + 12, kRootIndex + 1, 12, "..", typed);
            PutEntry(block.Data() + 24, 0, uint16_t(blockSize_ - 24), "", typed);
            WriteSectors(uint64_t(lost_block) * sectorsPerBlock_, sectorsPerBlock_, block.Data());
        }
        ReportProgress();
    }

    // 7. The journal needs the superblock's copy of its inode's blocks.
    if (newJournal_ && !newJournalBlocks_.empty()) {
        // Has to happen before WriteJournalAndSuperblocks, which empties the block list and writes
        // the superblock. The backup holds the inode's 15 block pointers, then the high and the
        // low half of its size.
        uint8_t inode[kInodeSizeBytes];
        BuildJournalInode(inode);
        b[kJnlBackupType] = 1;
        std::memcpy(b + kJnlBlocks, inode + kIBlock, 15 * 4);
        PutLe32(b + kJnlBlocks + 15 * 4, 0);
        PutLe32(b + kJnlBlocks + 16 * 4, GetLe32(inode + kISize));
        std::memset(b + kJournalUuid, 0, 16);
    }
    WriteJournalAndSuperblocks();
}

}  // namespace resizer
