// Recognition, description and label of a ReiserFS volume.
#include "resizer/reiserfs/reiserfs_processor.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/reiserfs/reiserfs_layout.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using namespace ReiserFS;

namespace {

// Turns a superblock into the geometry, counts and identity the rest of the class works from, and
// carries those values to and from a volume description. ReadSuperblock must succeed before
// anything that uses Bpb() or journalEnd_ on a volume being read. ReadControlStructures then takes
// the counts from a recorded description or from a tree scan. SetVolumeInfo rebuilds a processor
// from a description alone, which brings neither root block nor journal end. SetLabel and
// FillSuperblock are the paths back to the superblock.
std::unique_ptr<FSProcessor> MakeReiserFS() {
    return std::make_unique<ReiserFSProcessor>();
}

bool ValidBlockSize(uint32_t bs) {
    return bs == 512 || bs == 1024 || bs == 2048 || bs == 4096 || bs == 8192;
}

}  // namespace

void RegisterReiserFSProcessor() {
    ResizerFactoryTable::Set(kFsReiserFS, &MakeReiserFS);
}

ReiserFSProcessor::ReiserFSProcessor() = default;
ReiserFSProcessor::~ReiserFSProcessor() = default;

// Rounds the bitmap count up and answers 0 when the free count is too large, so the result never
// wraps. With 4096-byte blocks Bpb() is 32768: 100000 blocks need 4 bitmaps, and 60000 free blocks
// leave 39996 used.
uint64_t ReiserFSProcessor::NonBitmapUsed() const {
    const uint64_t bitmaps = (blockCount_ + Bpb() - 1) / Bpb();
    const uint64_t non_bitmap = blockCount_ - bitmaps;
    return non_bitmap >= freeBlocks_ ? non_bitmap - freeBlocks_ : 0;
}

// Never returns: each path throws, and ReadSuperblock relies on that to stop before it divides by
// a zero sector size or uses an unknown format. The magic found at 8 KiB only changes which error
// is reported.
void ReiserFSProcessor::OldLayoutCheck() {
    const uint32_t s = sectorSize_;
    if (s == 0 || 8192 % s != 0 || fsSectors_ < 8192 / s + 75 / s + 1) throw InvalidFileSystem();
    const uint32_t n = 75 / s + 1;
    SectorBuffer area(size_t(n) * s, s);
    ReadSectors(8192 / s, n, area.Data());
    if (std::memcmp(area.Data() + 52, kMagic35, 8) == 0 ||
        std::memcmp(area.Data() + 20, kMagic35, 8) == 0)
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    throw InvalidFileSystem();
}

// Needs the geometry ReadSuperblock has set. The test of count against blockCount_ comes before
// the bitmap formula, so a zero count is refused before 1 is subtracted from it.
bool ReiserFSProcessor::SuperblockAgrees(const uint8_t* sb) const {
    const uint32_t bs = BlockSize();
    const uint32_t map_limit = oldFormat_ ? (bs - kOidMap35) / 4 : (bs - kOidMap36) / 4;
    const uint32_t count = GetLe32(sb + kSbBlockCount);
    const uint32_t root = GetLe32(sb + kSbRoot);
    if (GetLe16(sb + kSbBlockSize) != bs || GetLe32(sb + kSbJournalFirst) != superblockBlock_ + 2 ||
        GetLe16(sb + kSbOidMax) > map_limit || GetLe16(sb + kSbOidCur) > GetLe16(sb + kSbOidMax) ||
        count != blockCount_ || GetLe32(sb + kSbJournalSize) != journalBlocks_ ||
        GetLe16(sb + kSbBitmapCount) != (uint64_t(count) - 1) / Bpb() + 1 || root < journalEnd_ ||
        root >= count || root % Bpb() == 0)
        return false;
    const uint64_t bitmaps = (uint64_t(count) + Bpb() - 1) / Bpb();
    return GetLe32(sb + kSbFreeBlocks) < uint64_t(count) - bitmaps;
}

// On entry fsSectors_ is the room available; on success it is cut to the sectors the volume's
// whole blocks cover, and that is returned. The fields are checked in dependency order, because
// Bpb() needs sectorsPerBlock_ and NonBitmapUsed() needs blockCount_.
uint64_t ReiserFSProcessor::ReadSuperblock() {
    const uint32_t s = sectorSize_;
    if (s == 0 || 65536 % s != 0 || fsSectors_ < 65536 / s + 203 / s + 1) OldLayoutCheck();
    const uint32_t n = 203 / s + 1;
    SectorBuffer area(size_t(n) * s, s);
    ReadSectors(65536 / s, n, area.Data());
    const uint8_t* sb = area.Data();
    const uint16_t version = GetLe16(sb + kSbVersion);
    if (std::memcmp(sb + kSbMagic, kMagic35, 8) == 0) {
        if (version != 0) throw InvalidFileSystem();
        oldFormat_ = true;
    } else if (std::memcmp(sb + kSbMagic, kMagicJr, 9) == 0) {
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    } else if (std::memcmp(sb + kSbMagic, kMagic36, 9) != 0) {
        OldLayoutCheck();
    } else {
        if (version != 2 && version != 0)
            throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
        oldFormat_ = false;
    }
    const uint32_t bs = GetLe16(sb + kSbBlockSize);
    if (!ValidBlockSize(bs) || bs % s != 0) throw InvalidFileSystem();
    sectorsPerBlock_ = bs / s;
    // With 4096-byte blocks the superblock is block 16, group 0's bitmap 17 and the first journal
    // block 18.
    superblockBlock_ = 65536 / bs;
    if (GetLe32(sb + kSbJournalFirst) != superblockBlock_ + 2) throw InvalidFileSystem();
    const uint32_t map_limit = oldFormat_ ? (bs - kOidMap35) / 4 : (bs - kOidMap36) / 4;
    if (GetLe16(sb + kSbOidMax) > map_limit || GetLe16(sb + kSbOidCur) > GetLe16(sb + kSbOidMax))
        throw InvalidFileSystem();
    const uint32_t count = GetLe32(sb + kSbBlockCount);
    const uint32_t journal = GetLe32(sb + kSbJournalSize);
    const uint32_t first = superblockBlock_ + 2;
    // The first test keeps count - first from wrapping in the second.
    if (first >= count || journal >= count - first) throw InvalidFileSystem();
    blockCount_ = count;
    if (GetLe16(sb + kSbBitmapCount) != (uint64_t(count) - 1) / Bpb() + 1)
        throw InvalidFileSystem();
    // The whole fixed area lies in group 0.
    if (uint64_t(first) + journal + 1 > Bpb()) throw InvalidFileSystem();
    // Superblock block 16 and 8192 journal blocks give a journalEnd_ of 8211; the check above
    // keeps it from passing Bpb().
    SetJournalEnd(journal);
    rootBlock_ = GetLe32(sb + kSbRoot);
    // A multiple of Bpb() is a bitmap block and cannot be the root.
    if (rootBlock_ < journalEnd_ || rootBlock_ >= count || rootBlock_ % Bpb() == 0)
        throw InvalidFileSystem();
    // With freeBlocks_ at zero, NonBitmapUsed() gives the total of non-bitmap blocks, the
    // exclusive upper bound for the free count read next.
    freeBlocks_ = 0;
    if (GetLe32(sb + kSbFreeBlocks) >= NonBitmapUsed()) throw InvalidFileSystem();
    freeBlocks_ = GetLe32(sb + kSbFreeBlocks);
    if (blockCount_ > fsSectors_ / sectorsPerBlock_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    fsSectors_ = blockCount_ * sectorsPerBlock_;
    if (oldFormat_) {
        std::memset(volumeId_, 0, sizeof volumeId_);
    } else {
        std::memcpy(label_, sb + kSbLabel, 16);
        std::memcpy(volumeId_, sb + kSbUuid, 16);
    }
    return fsSectors_;
}

void ReiserFSProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    if (mode & 1) return;
    if (recorded) {
        freeBlocks_ = recorded->freeBlocks;
        fileCount_ = recorded->fileCount;
        directoryCount_ = recorded->directoryCount;
        dataBytes_ = recorded->dataBytes;
        extraLinks_ = recorded->objectCounts[0];
        symlinkCount_ = recorded->objectCounts[1];
        blockDeviceCount_ = recorded->objectCounts[2];
        charDeviceCount_ = recorded->objectCounts[3];
        socketCount_ = recorded->objectCounts[4];
        fifoCount_ = recorded->objectCounts[5];
        // The description holds the limit in sectors, the member in blocks.
        safeShrinkBlocks_ = sectorsPerBlock_ ? recorded->shrinkLimit / sectorsPerBlock_ : 0;
        return;
    }
    TreeScan();
}

void ReiserFSProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    d.objectCounts[0] = extraLinks_;
    d.objectCounts[1] = symlinkCount_;
    d.objectCounts[2] = blockDeviceCount_;
    d.objectCounts[3] = charDeviceCount_;
    d.objectCounts[4] = socketCount_;
    d.objectCounts[5] = fifoCount_;
    d.journalBlocks = journalBlocks_;
    // Multiplied in 64 bits so that overflow is seen: 600000000 blocks of 8 sectors make
    // 4800000000, which is refused.
    const uint64_t limit = uint64_t(sectorsPerBlock_) * safeShrinkBlocks_;
    // The description keeps the limit in 32 bits.
    if (limit > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    d.shrinkLimit = uint32_t(limit);
    d.layoutWords[kLayoutFeatures] = oldFormat_ ? kFormatWord35 : 0;
}

void ReiserFSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    extraLinks_ = d.objectCounts[0];
    symlinkCount_ = d.objectCounts[1];
    blockDeviceCount_ = d.objectCounts[2];
    charDeviceCount_ = d.objectCounts[3];
    socketCount_ = d.objectCounts[4];
    fifoCount_ = d.objectCounts[5];
    journalBlocks_ = d.journalBlocks;
    // The upper bound is tested before the value is narrowed to 32 bits. Passing the check also
    // proves sectorsPerBlock_ is not zero, which the divisions below need.
    const uint64_t bs = uint64_t(sectorsPerBlock_) * sectorSize_;
    if (bs > 8192 || !ValidBlockSize(uint32_t(bs)))
        RaiseInternal(COMMON_HERE, "Internal error: invalid generic partition information");
    safeShrinkBlocks_ = d.shrinkLimit / sectorsPerBlock_;
    superblockBlock_ = uint32_t(65536 / bs);
    oldFormat_ = (d.layoutWords[kLayoutFeatures] & kFormatWord35) != 0;
}

void ReiserFSProcessor::SetLabel(const FormatParameters& parameters) {
    // In a 3.5 superblock the object-id map begins at offset 76, so a label written at 100 would
    // overwrite map entries.
    if (!parameters.labelGiven || oldFormat_) return;
    LoadJournal();
    // A journal copy of the superblock would put the old label back at the
    // next mount: the change would be lost while reported done.
    if (journalMap_.Lookup(superblockBlock_).first == superblockBlock_)
        Raise(COMMON_HERE, Err::UnfinishedTransactions);
    DisableCancel();
    std::memcpy(label_, parameters.label, 16);
    const uint32_t bs = BlockSize();
    SectorBuffer block(bs, sectorSize_);
    // The whole block is read and written back so that the bytes around the label survive.
    ReadBlocksMapped(superblockBlock_, 1, block.Data());
    std::memcpy(block.Data() + kSbLabel, label_, 16);
    WriteSectors(uint64_t(superblockBlock_) * sectorsPerBlock_, sectorsPerBlock_, block.Data());
}

// Patches just the fields that depend on size, root and identity; the buffer must already hold a
// superblock, whose block size, journal parameters and object-id map stay as they are. The
// identity is skipped for 3.5 because those offsets fall inside its object-id map.
void ReiserFSProcessor::FillSuperblock(uint8_t* sb) const {
    PutLe32(sb + kSbBlockCount, uint32_t(blockCount_));
    PutLe32(sb + kSbFreeBlocks, uint32_t(freeBlocks_));
    PutLe32(sb + kSbRoot, rootBlock_);
    PutLe16(sb + kSbBitmapCount, uint16_t((blockCount_ - 1) / Bpb() + 1));
    if (!oldFormat_) {
        std::memcpy(sb + kSbUuid, volumeId_, 16);
        std::memcpy(sb + kSbLabel, label_, 16);
    }
}

}  // namespace resizer
