/*
 * Decodes an ext2 or ext3 superblock into layout numbers and uses them to build the used-block
 * bitmap, rewrite backup copies, change the label and exchange a volume description.
 * ReadSuperblock must succeed first, since the block and group sizes it stores are divisors and
 * bounds for the rest. ReadGroupDescriptors then fills descriptors_, from which BuildMetadataMap
 * and ReadInode locate bitmaps and inode tables. GetBitmap and FinishRestore are a pair: the
 * copies the first leaves out of the bitmap are those the second writes again. SetVolumeInfo fills
 * many of the same fields from a description instead of from the disk.
 */
#include "resizer/ext2fs/ext2fs_processor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "processor/byte_order.h"
#include "resizer/ext2fs/ext2fs_layout.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Ext2Layout;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;

namespace {

// The smallest power tried is base itself, so g = 1 gives false and callers handle groups 0 and 1
// themselves. For g = 15 and base 5, p goes 5, 25 and misses 15.
bool IsPowerOf(uint32_t g, uint32_t base) {
    // 64 bits keep the last multiplication from wrapping when g is close to the 32-bit limit,
    // which could make the loop endless.
    uint64_t p = base;
    while (p < g) p *= base;
    return p == g;
}

std::unique_ptr<FSProcessor> MakeExt2() {
    return std::make_unique<Ext2fsProcessor>();
}

}  // namespace

void RegisterExt2fsProcessor() {
    ResizerFactoryTable::Set(kFsExt2, &MakeExt2);
}

Ext2fsProcessor::Ext2fsProcessor() = default;
Ext2fsProcessor::~Ext2fsProcessor() = default;

uint32_t Ext2fsProcessor::Sb32(uint32_t offset) const {
    return GetLe32(sb_.data() + offset);
}
uint16_t Ext2fsProcessor::Sb16(uint32_t offset) const {
    return GetLe16(sb_.data() + offset);
}
// A descriptor begins with three block numbers: block bitmap, inode bitmap, inode table. The
// getters need descriptors_ filled and g below groupCount_.
uint32_t Ext2fsProcessor::BlockBitmapOf(uint32_t g) const {
    return GetLe32(Descriptor(g) + 0);
}
uint32_t Ext2fsProcessor::InodeBitmapOf(uint32_t g) const {
    return GetLe32(Descriptor(g) + 4);
}
uint32_t Ext2fsProcessor::InodeTableOf(uint32_t g) const {
    return GetLe32(Descriptor(g) + 8);
}

// The end is exclusive, and the last group may be short. With first block 1, 8192 blocks per group
// and 20000 blocks in all, group 2 runs from 16385 to 20000 instead of 24577.
uint32_t Ext2fsProcessor::GroupEnd(uint32_t g) const {
    const uint64_t next = uint64_t(GroupStart(g)) + blocksPerGroup_;
    return uint32_t(std::min<uint64_t>(next, blockCount_));
}

// With the sparse feature the copies sit in groups 0, 1, 3, 5, 7, 9, 25, 27, 49 and so on. The
// answer depends on features_, so that mask must be set before any layout arithmetic.
bool Ext2fsProcessor::GroupHasSuperblock(uint32_t g) const {
    if (!(features_ & kSparseSuper) || g <= 1) return true;
    return IsPowerOf(g, 3) || IsPowerOf(g, 5) || IsPowerOf(g, 7);
}

// Counts the copies among groups 0 to n - 1. Powers of 3, 5 and 7 never coincide, so no group is
// counted twice: n = 10 gives 2 + (3, 9) + (5) + (7) = 6.
uint32_t Ext2fsProcessor::CountSuperblockGroups(uint32_t n) const {
    if (!(features_ & kSparseSuper) || n <= 2) return n;
    uint32_t count = 2;
    for (uint32_t base : {3u, 5u, 7u})
        for (uint64_t p = base; p < n; p *= base) ++count;
    return count;
}

// Blocks at the start of a group taken by the superblock copy and descriptors. Groups below
// descPerBlock_ * descBlocks_ use the classic layout, in which each superblock copy is followed by
// all descBlocks_ descriptor blocks.
uint32_t Ext2fsProcessor::GroupHeaderBlocks(uint32_t g) const {
    if (!metaBg_ || uint64_t(g) < uint64_t(descPerBlock_) * descBlocks_)
        return GroupHasSuperblock(g) ? descBlocks_ + 1 : 0;
    uint32_t n = GroupHasSuperblock(g) ? 1 : 0;
    // In the meta layout one descriptor block serves descPerBlock_ groups and is kept in the
    // first, second and last of them. With 32 per block, groups 32, 33 and 63 give r = 1, 2 and 0.
    const uint32_t r = (g + 1) % descPerBlock_;
    if (r == 0 || r == 1 || r == 2) ++n;
    return n;
}

uint64_t Ext2fsProcessor::MetadataOverhead() const {
    uint64_t copies = 0;
    const uint64_t product = uint64_t(descPerBlock_) * descBlocks_;
    if (!metaBg_) {
        copies = uint64_t(CountSuperblockGroups(groupCount_)) * descBlocks_;
    } else if (product < groupCount_) {
        // Classic copies, then three per full meta group, then up to two for a partial one. With
        // 32 descriptors per block, descBlocks_ 1 and 100 groups, the meta part is (3 - 1) * 3 + 2
        // = 8 blocks, in groups 32, 33, 63, 64, 65, 95, 96 and 97.
        copies = uint64_t(CountSuperblockGroups(uint32_t(product))) * descBlocks_ +
                 (uint64_t(groupCount_ / descPerBlock_) - descBlocks_) * 3 +
                 std::min<uint64_t>(2, groupCount_ % descPerBlock_);
    } else {
        copies = uint64_t(CountSuperblockGroups(groupCount_)) * descBlocks_;
    }
    // Sums the blocks before the first group, one block per superblock copy, two bitmaps and an
    // inode table per group, and the descriptor copies.
    return uint64_t(firstDataBlock_) + CountSuperblockGroups(groupCount_) +
           (uint64_t(inodeTableBlocks_) + 2) * groupCount_ + copies;
}

void Ext2fsProcessor::ComputeUsedDataBlocks() {
    const uint64_t overhead = MetadataOverhead();
    // Both subtractions are clamped, so a free count larger than the volume gives zero used blocks
    // instead of a huge wrapped number.
    const uint64_t used = blockCount_ - std::min<uint64_t>(freeBlocks_, blockCount_);
    usedDataBlocks_ = used > overhead ? used - overhead : 0;
}

// Returns the file system's size in sectors. InvalidFileSystem means the volume is not of this
// type, while ErrorInSuperblock means it was recognised but cannot be handled. Each number is
// checked before it serves as a divisor.
uint64_t Ext2fsProcessor::ReadSuperblock() {
    const uint32_t s = sectorSize_;
    if (s == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
    // The superblock is bytes 1024 to 2047. With 512-byte sectors that is sectors 2 and 3 at
    // offset 0; with 4096-byte sectors it is sector 0 at offset 1024.
    const uint64_t first = 1024 / s, last = 2047 / s;
    if (fsSectors_ < last + 1) throw InvalidFileSystem();
    {
        SectorBuffer buffer((last - first + 1) * s, s);
        ReadSectors(first, last - first + 1, buffer.Data());
        std::memcpy(sb_.data(), buffer.Data() + 1024 % s, sb_.size());
    }
    // Step by step: what is not this file system moves detection on.
    if (Sb16(kMagicAt) != kMagic) throw InvalidFileSystem();
    // The name is kept from here on, also when a later check refuses the
    // superblock.
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, sb_.data() + kVolumeName, 16);
    const uint32_t log_block = Sb32(kLogBlockSize);
    // Limits the block size to 1024, 2048, 4096 or 8192 bytes and keeps the shift below in range.
    if (log_block > 3) throw InvalidFileSystem();
    blockSize_ = 1024u << log_block;
    // A block smaller than a sector also fails here, as 1024 % 4096 is not zero, so
    // sectorsPerBlock_ is at least 1.
    if (blockSize_ % s != 0) throw InvalidFileSystem();
    sectorsPerBlock_ = blockSize_ / s;
    pointersPerBlock_ = blockSize_ / 4;
    descPerBlock_ = blockSize_ / 32;
    if (Sb32(kBlocksCount) == 0) throw InvalidFileSystem();
    blockCount_ = Sb32(kBlocksCount);
    fsSectors_ = uint64_t(sectorsPerBlock_) * blockCount_;

    const uint32_t compat = Sb32(kCompat), incompat = Sb32(kIncompat), ro = Sb32(kRoCompat);
    if (incompat & kIncompatJournalDev) {
        if (!IsExt3()) throw InvalidFileSystem();
        if (fsSectors_ > partitionSectors_)
            throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    }
    const uint32_t rev = Sb32(kRevLevel);
    // Revision 0 has fixed values instead of these fields: first ordinary inode 11 and 128-byte
    // inodes.
    const uint32_t first_ino = rev == 0 ? 11 : Sb32(kFirstIno);
    if (first_ino <= 10) throw InvalidFileSystem();
    reservedInodes_ = first_ino - 1;

    blocksPerGroup_ = Sb32(kBlocksPerGroup);
    inodesPerGroup_ = Sb32(kInodesPerGroup);
    // One bitmap block must cover a group, which allows 8192 entries for 1024-byte blocks. For
    // 8192-byte blocks the bitmap could hold 65536, but the cap of 65528 keeps the count within 16
    // bits.
    const uint64_t per_group_max = std::min<uint64_t>(8ull * blockSize_, 0xFFF8);
    if (blocksPerGroup_ == 0 || inodesPerGroup_ == 0 || blocksPerGroup_ > per_group_max ||
        inodesPerGroup_ > per_group_max)
        throw InvalidFileSystem();

    const uint32_t inode_size = rev == 0 ? 128 : Sb16(kInodeSize);
    if (inode_size < 128 || blockSize_ % inode_size != 0) throw InvalidFileSystem();
    inodesPerBlock_ = blockSize_ / inode_size;
    // Inode tables must fill whole blocks, because ReadInode finds an inode by dividing by
    // inodesPerBlock_.
    if (inodesPerGroup_ % inodesPerBlock_ != 0) throw InvalidFileSystem();
    inodeTableBlocks_ = inodesPerGroup_ / inodesPerBlock_;
    if (inodeTableBlocks_ == 0) throw InvalidFileSystem();

    firstDataBlock_ = Sb32(kFirstDataBlock);
    if (firstDataBlock_ >= blockCount_) throw InvalidFileSystem();
    // Rounds up so that a short last group counts: 20000 blocks from block 1 with 8192 per group
    // give 19998 / 8192 + 1 = 3. The check above keeps the subtraction from going below zero.
    groupCount_ = uint32_t((blockCount_ - firstDataBlock_ - 1) / blocksPerGroup_ + 1);
    inodeCount_ = Sb32(kInodesCount);
    if (uint64_t(inodesPerGroup_) * groupCount_ != inodeCount_ || inodeCount_ <= reservedInodes_)
        throw InvalidFileSystem();

    descBlocks_ = (groupCount_ - 1) / descPerBlock_ + 1;
    metaBg_ = (incompat & kIncompatMetaBg) != 0;
    if (metaBg_) {
        const uint32_t first_meta = Sb32(kFirstMetaBg);
        if (first_meta > descBlocks_) throw InvalidFileSystem();
        // From here descBlocks_ counts only the descriptor blocks in the classic layout and may be
        // 0, which is why buffers elsewhere are sized for at least one.
        descBlocks_ = first_meta;
    }
    // The 3 stands for the superblock and two bitmaps. This tests a full group or a single-group
    // volume; a short last group is tested against its own end in BuildMetadataMap.
    const uint64_t header = uint64_t(inodeTableBlocks_) + (descBlocks_ ? descBlocks_ : 1) + 3;
    if (header >= std::min<uint64_t>(blocksPerGroup_, blockCount_ - firstDataBlock_))
        throw InvalidFileSystem();

    // Journal rules decide between ext2 and ext3.
    journalIndex_ = -1;
    if (compat & kCompatHasJournal) {
        if (!IsExt3()) throw InvalidFileSystem();
        // Exactly one of the two must be set: an inode inside this volume or an outside journal
        // device.
        const uint32_t inum = Sb32(kJournalInum), dev = Sb32(kJournalDev);
        if (inum == 0) {
            if (dev == 0) throw InvalidFileSystem();
            // An external journal: no inode of this volume holds it.
            journalIndex_ = int64_t(inodeCount_);
        } else {
            if (dev != 0) throw InvalidFileSystem();
            if (!(inum == 8 || (inum > reservedInodes_ && inum <= inodeCount_)))
                throw InvalidFileSystem();
            journalIndex_ = int64_t(inum) - 1;
        }
    } else {
        // A journal is required for ext3 and refused for ext2, so a volume is accepted by at most
        // one of the two types.
        if (IsExt3()) throw InvalidFileSystem();
        if (incompat & kIncompatRecover) throw InvalidFileSystem();
    }
    recover_ = (incompat & kIncompatRecover) != 0;

    // Tested after the journal rules, so a volume of the other type ends in InvalidFileSystem and
    // not in a size error.
    if (fsSectors_ > partitionSectors_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);

    // The masks are the sums of the handled bits, for instance 0x16 = file type 0x2 + recover 0x4
    // + meta groups 0x10. Any other bit makes the volume unsupported. From here on, 128-byte
    // inodes are certain, which ReadInode relies on.
    const bool supported = firstDataBlock_ == (blockSize_ == 1024 ? 1u : 0u) &&
                           Sb32(kLogFragSize) == log_block &&
                           Sb32(kFragsPerGroup) == blocksPerGroup_ && rev <= 1 &&
                           inode_size == kInodeSizeBytes && (compat & ~0x3Du) == 0 &&
                           (incompat & ~0x16u) == 0 && (ro & ~0x03u) == 0 && Sb32(kCreatorOs) == 0;
    if (!supported) throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);

    // The processor's mask has its own numbering (sparse is 0x1 on disk but 0x2 here), so the bits
    // are translated one by one.
    features_ = 0;
    if (ro & kRoCompatSparseSuper) features_ |= kSparseSuper;
    if (incompat & kIncompatFileType) features_ |= kFileType;
    if (ro & kRoCompatLargeFile) features_ |= kLargeFile;
    if (compat & kCompatExtAttr) features_ |= kExtAttr;
    if (compat & kCompatDirPrealloc) features_ |= kDirPrealloc;
    if (compat & kCompatDirIndex) features_ |= kDirIndex;
    if (metaBg_) features_ |= kMetaBg;
    if (compat & kCompatResizeInode) features_ |= kResizeInode;

    // Rounds up: ten reserved inodes at eight per block need 9 / 8 + 1 = 2 table blocks.
    reservedTableBlocks_ = (reservedInodes_ - 1) / inodesPerBlock_ + 1;
    freeInodes_ = Sb32(kFreeInodes);
    freeBlocks_ = Sb32(kFreeBlocks);
    lastOrphan_ = Sb32(kLastOrphan);
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, sb_.data() + kVolumeName, 16);
    std::memcpy(volumeId_, sb_.data() + kUuid, 16);
    // Must follow the features, group count and free count, all of which enter the overhead.
    ComputeUsedDataBlocks();
    return fsSectors_;
}

void Ext2fsProcessor::ReadGroupDescriptors() {
    descriptors_.assign(size_t(groupCount_) * 32, 0);
    // At least one block, because the meta loop below reads into this buffer even when descBlocks_
    // is 0.
    SectorBuffer buffer(std::max<uint32_t>(descBlocks_, 1) * size_t(blockSize_), sectorSize_);
    if (descBlocks_ != 0) {
        ReadBlocksRemapped(firstDataBlock_ + 1, descBlocks_, buffer.Data());
        // The last descriptor block is usually only partly filled; the minimum keeps the copy
        // inside descriptors_.
        const uint64_t n = std::min<uint64_t>(groupCount_, uint64_t(descPerBlock_) * descBlocks_);
        std::memcpy(descriptors_.data(), buffer.Data(), size_t(n) * 32);
    }
    if (!metaBg_) return;
    // Visits the first group of each meta group and reads its primary descriptor block, which lies
    // after the superblock copy if the group has one.
    for (uint64_t g = uint64_t(descPerBlock_) * descBlocks_; g < groupCount_; g += descPerBlock_) {
        const uint32_t group = uint32_t(g);
        const uint32_t block = GroupStart(group) + (GroupHasSuperblock(group) ? 1 : 0);
        if (block >= blockCount_) Raise(COMMON_HERE, Err::GroupDescriptorCorrupted);
        ReadBlocksRemapped(block, 1, buffer.Data());
        const uint64_t n = std::min<uint64_t>(descPerBlock_, groupCount_ - g);
        std::memcpy(descriptors_.data() + g * 32, buffer.Data(), size_t(n) * 32);
    }
}

// Marks all metadata and checks the descriptors on the way: each structure must lie in its own
// group, and a block already marked means that two structures overlap.
void Ext2fsProcessor::BuildMetadataMap() {
    blockMap_.Resize(blockCount_);
    blockMap_.SetRange(0, firstDataBlock_, true);
    for (uint32_t g = 0; g < groupCount_; ++g) {
        const uint32_t start = GroupStart(g), end = GroupEnd(g);
        const uint32_t n = GroupHeaderBlocks(g);
        if (n > end - start) Raise(COMMON_HERE, Err::GroupDescriptorCorrupted);
        blockMap_.SetRange(start, start + n, true);
        for (uint32_t b : {BlockBitmapOf(g), InodeBitmapOf(g)}) {
            if (b < start || b >= end || blockMap_.Test(b))
                Raise(COMMON_HERE, Err::GroupDescriptorCorrupted);
            blockMap_.Assign(b, true);
        }
        const uint32_t table = InodeTableOf(g);
        // The sum is taken in 64 bits, so a table number near the 32-bit limit cannot wrap and
        // pass.
        if (table < start || uint64_t(table) + inodeTableBlocks_ > end)
            Raise(COMMON_HERE, Err::GroupDescriptorCorrupted);
        for (uint32_t b = table; b < table + inodeTableBlocks_; ++b) {
            if (blockMap_.Test(b)) Raise(COMMON_HERE, Err::GroupDescriptorCorrupted);
            blockMap_.Assign(b, true);
        }
    }
}

void Ext2fsProcessor::ReadInode(uint32_t index, uint8_t* inode) {
    if (index >= inodeCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid number of inode to be processed");
    // With 2048 inodes per group and eight per block, index 2050 is entry 2 of group 1: first
    // table block, byte offset 256.
    const uint32_t g = index / inodesPerGroup_, within = index % inodesPerGroup_;
    const uint32_t block = InodeTableOf(g) + within / inodesPerBlock_;
    SectorBuffer buffer(blockSize_, sectorSize_);
    ReadBlocksRemapped(block, 1, buffer.Data());
    std::memcpy(inode, buffer.Data() + size_t(within % inodesPerBlock_) * kInodeSizeBytes,
                kInodeSizeBytes);
}

// Starts from the metadata map, adds what the block bitmaps mark, then removes the copies that can
// be rebuilt.
void Ext2fsProcessor::GetBitmap(Bitmap& used) {
    if (descriptors_.empty()) {
        ReadGroupDescriptors();
        BuildMetadataMap();
    }
    // Comes before the map and the bitmap reads, so that both work with the committed journal
    // copies.
    ReplayJournal();
    // Metadata only: the map a full scan left holds file blocks as well,
    // which the bitmap pass below must not mistake for metadata.
    BuildMetadataMap();
    indirectMap_.Release();
    SectorBuffer buffer(blockSize_, sectorSize_);
    for (uint32_t g = 0; g < groupCount_; ++g) {
        ReadBlocksRemapped(BlockBitmapOf(g), 1, buffer.Data());
        const uint8_t* bits = buffer.Data();
        const uint64_t start = GroupStart(g);
        // All bits of a group are examined, also those past the volume's end, which must be set as
        // padding. If group 2 starts at 16385 in a 20000-block volume, bits from 3615 on must be
        // 1. A clear bit on a metadata block is corruption too.
        for (uint32_t i = 0; i < blocksPerGroup_; ++i) {
            const uint64_t b = start + i;
            const bool set = (bits[i >> 3] >> (i & 7)) & 1;
            if (set) {
                if (b < blockCount_) blockMap_.Assign(b, true);
            } else if (b >= blockCount_ || blockMap_.Test(b)) {
                Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            }
        }
    }
    // The redundant copies: FinishRestore writes them again.
    for (uint32_t g = 1; g < groupCount_; ++g) {
        // Group 0 is left out of this loop: its superblock and descriptors are the primaries from
        // which FinishRestore makes the copies.
        const uint32_t start = GroupStart(g);
        if (!metaBg_ || uint64_t(g) < uint64_t(descPerBlock_) * descBlocks_) {
            if (GroupHasSuperblock(g)) blockMap_.SetRange(start, start + 1 + descBlocks_, false);
            continue;
        }
        uint32_t at = start;
        if (GroupHasSuperblock(g)) blockMap_.Assign(at++, false);
        const uint32_t r = (g + 1) % descPerBlock_;
        // r = 1 is not cleared, since that group holds the primary descriptor block that
        // ReadGroupDescriptors reads.
        if (r == 2 || r == 0) blockMap_.Assign(at, false);
    }
    // The resize inode's data blocks are copies of reserved descriptor
    // blocks; its indirect blocks (the primary reserved blocks) stay.
    try {
        // Has to follow the bitmap pass, which would otherwise mark these data blocks again.
        FreeInodeBlocks(kResizeIndex, -1, InodeBlocksMode::kDropDataKeepIndirect);
    } catch (const FreeInodeBlocksError&) {
        Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    }
    // Hands the result over by exchange, so blockMap_ then holds the caller's former bitmap and no
    // longer describes this volume.
    std::swap(used, blockMap_);
}

// Rereads the primaries from the restored volume, so the copies match what is now on disk. The
// group tests must stay in step with GetBitmap, or a block left out of the image would not be
// written again.
void Ext2fsProcessor::FinishRestore(const FormatParameters&) {
    ReadSuperblock();
    ReadGroupDescriptors();
    const uint32_t blocks = std::max<uint32_t>(descBlocks_, 1) + 1;
    SectorBuffer buffer(size_t(blocks) * blockSize_, sectorSize_);
    // Every backup superblock starts its block; the rest of it is zero.
    uint8_t* super = buffer.Data();
    std::memcpy(super, sb_.data(), sb_.size());
    // Backups carry the state "not cleanly unmounted", as mke2fs and e2fsck
    // write them: a check that has to start from a backup then checks the
    // whole volume instead of trusting it.
    PutLe16(super + kState, uint16_t(GetLe16(super + kState) & ~1u));
    if (descBlocks_ != 0) {
        const uint64_t n = std::min<uint64_t>(groupCount_, uint64_t(descPerBlock_) * descBlocks_);
        std::memcpy(buffer.Data() + blockSize_, descriptors_.data(), size_t(n) * 32);
    }
    for (uint32_t g = 1; g < groupCount_; ++g) {
        const uint32_t start = GroupStart(g);
        if (!metaBg_ || uint64_t(g) < uint64_t(descPerBlock_) * descBlocks_) {
            if (!GroupHasSuperblock(g)) continue;
            // The superblock stores its group number in 16 bits.
            if (g > 0xFFFF) RaiseInternal(COMMON_HERE, "Internal error: group number too large");
            PutLe16(super + kBlockGroupNr, uint16_t(g));
            // The buffer holds the superblock block followed by the descriptor blocks, as on disk,
            // so one write lays down the whole set.
            WriteSectors(uint64_t(start) * sectorsPerBlock_,
                         uint64_t(descBlocks_ + 1) * sectorsPerBlock_, buffer.Data());
            continue;
        }
        const uint32_t r = (g + 1) % descPerBlock_;
        const bool descriptor = r == 2 || r == 0;
        uint32_t at = start;
        if (GroupHasSuperblock(g)) {
            if (g > 0xFFFF) RaiseInternal(COMMON_HERE, "Internal error: group number too large");
            PutLe16(super + kBlockGroupNr, uint16_t(g));
            WriteSectors(uint64_t(at) * sectorsPerBlock_, sectorsPerBlock_, buffer.Data());
            ++at;
        }
        if (descriptor) {
            // Rounds down to the first group of the meta group: with 32 per block, group 63 gives
            // 32.
            const uint64_t meta_first = uint64_t(g) / descPerBlock_ * descPerBlock_;
            const uint64_t n = std::min<uint64_t>(descPerBlock_, groupCount_ - meta_first);
            uint8_t* block = buffer.Data() + blockSize_;
            // Reuses the space of the classic descriptors. Groups are visited in ascending order,
            // so every classic copy has been written by now. Clearing keeps entries of an earlier
            // meta group out of a partial last one.
            std::memset(block, 0, blockSize_);
            std::memcpy(block, descriptors_.data() + meta_first * 32, size_t(n) * 32);
            WriteSectors(uint64_t(at) * sectorsPerBlock_, sectorsPerBlock_, block);
        }
    }
}

// Writes only the primary superblock; the backups keep their former label. sb_ must hold this
// volume's superblock, because all 1024 bytes are written back.
void Ext2fsProcessor::SetLabel(const FormatParameters& p) {
    if (!p.labelGiven) return;
    if (recover_) Raise(COMMON_HERE, Err::UnfinishedTransactions);
    DisableCancel();
    std::memcpy(label_, p.label, 16);
    std::memcpy(sb_.data() + kVolumeName, p.label, 16);
    const uint32_t s = sectorSize_;
    const uint64_t first = 1024 / s, count = 2047 / s - first + 1;
    SectorBuffer buffer(count * s, s);
    // A large sector holds more than the superblock: keep the rest.
    if (count * s > 1024) ReadSectors(first, count, buffer.Data());
    std::memcpy(buffer.Data() + 1024 % s, sb_.data(), sb_.size());
    WriteSectors(first, count, buffer.Data());
}

void Ext2fsProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    d.layoutWords[1] = features_;
    d.layoutWords[6] = kInodeSizeBytes;
    d.layoutWords[7] = inodeCount_;
    // This is bytes per inode with the block size cancelled out: 8192 blocks per group and 256
    // table blocks give 4096.
    d.layoutWords[8] =
        inodeTableBlocks_ ? uint32_t(uint64_t(blocksPerGroup_) * 128 / inodeTableBlocks_) : 0;
    d.freeObjects = freeInodes_;
    std::copy(objectCounts_.begin(), objectCounts_.end(), d.objectCounts);
    d.journalBlocks = journalDataBlocks_;
    const uint64_t limit = uint64_t(sectorsPerBlock_) * highestUsed_;
    // The description keeps the limit in 32 bits.
    if (limit > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    d.shrinkLimit = uint32_t(limit);
    if (usedDataBlocks_ > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    d.typeWords[0] = uint32_t(usedDataBlocks_);
    d.typeWords[1] = journalTotalBlocks_;
    d.typeWords[2] = largeFile_ ? 1 : 0;
}

// Reverses GetVolumeInfo, so the word positions in the two must agree.
void Ext2fsProcessor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    features_ = d.layoutWords[1];
    metaBg_ = (features_ & kMetaBg) != 0;
    inodeCount_ = d.layoutWords[7];
    freeInodes_ = d.freeObjects;
    std::copy(std::begin(d.objectCounts), std::end(d.objectCounts), objectCounts_.begin());
    journalDataBlocks_ = d.journalBlocks;
    usedDataBlocks_ = d.typeWords[0];
    journalTotalBlocks_ = d.typeWords[1];
    largeFile_ = (d.typeWords[2] & 0xFF) != 0;
    blockSize_ = sectorsPerBlock_ * sectorSize_;
    // Passing this check also proves that sectorsPerBlock_ is not zero, which the division for
    // highestUsed_ needs.
    if (blockSize_ < 1024 || blockSize_ > 8192 || blockSize_ % 1024 != 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid generic partition information");
    pointersPerBlock_ = blockSize_ / 4;
    inodesPerBlock_ = blockSize_ / kInodeSizeBytes;
    descPerBlock_ = blockSize_ / 32;
    highestUsed_ = d.shrinkLimit / sectorsPerBlock_;
    // The ratio a later layout computes comes out as the stored bytes per
    // inode.
    blocksPerGroup_ = d.layoutWords[8];
    inodeTableBlocks_ = 128;
    // What the description does not carry, as the volumes this processor
    // reads and makes have it: ten reserved inodes, the journal in inode 8.
    // Only a plan takes these; a copy scans the volume.
    reservedInodes_ = 10;
    reservedTableBlocks_ = (reservedInodes_ - 1) / inodesPerBlock_ + 1;
    journalIndex_ = IsExt3() && journalTotalBlocks_ != 0 ? int64_t(kJournalIndex) : -1;
}

}  // namespace resizer
