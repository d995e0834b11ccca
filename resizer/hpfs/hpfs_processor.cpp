/*
 * Recognises an HPFS volume by its boot sector, superblock and spare block and fills in the
 * processor's description fields from them. ReadSuperblock does all the work and sets the fields
 * only once every format check has passed, so a volume that is not HPFS leaves them as they were.
 * The operations that would follow it only raise errors. Creation by type goes through the factory
 * table, which RegisterHPFSProcessor must have filled first.
 */
#include "resizer/hpfs/hpfs_processor.h"

#include <cstring>

#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kSuperblockSector = 16;
// Sectors 0 to 17 hold the boot area, the superblock and the spare block.
constexpr uint64_t kFixedSectors = 17;

constexpr uint32_t kSuperMagic1 = 0xF995E849;
constexpr uint32_t kSuperMagic2 = 0xFA53E9C5;
constexpr uint32_t kSpareMagic1 = 0xF9911849;
constexpr uint32_t kSpareMagic2 = 0xFA5229C5;

std::unique_ptr<FSProcessor> MakeHpfs() {
    return std::make_unique<HPFSProcessor>();
}

}  // namespace

void RegisterHPFSProcessor() {
    ResizerFactoryTable::Set(kFsHPFS, &MakeHpfs);
}

uint64_t HPFSProcessor::ReadSuperblock() {
    // At least 18 sectors are needed, or the read of sectors 16 and 17 below would leave the
    // volume.
    if (sectorSize_ != kSector || fsSectors_ <= kFixedSectors) throw InvalidFileSystem();
    SectorBuffer boot(2 * kSector, kSector);
    ReadSectors(0, 1, boot.Data());
    const uint8_t* b = boot.Data();
    if (GetLe16(b + 0x1FE) != 0xAA55 || std::memcmp(b + 0x36, "HPFS    ", 8) != 0)
        throw InvalidFileSystem();
    // The 16-bit total is 0 when the size does not fit it, as with 100000 sectors; the 32-bit
    // field then holds it.
    uint64_t sectors = GetLe16(b + 0x13);
    if (sectors == 0) sectors = GetLe32(b + 0x20);
    if (sectors <= kFixedSectors) throw InvalidFileSystem();

    SectorBuffer super(2 * kSector, kSector);
    // Sectors 16 and 17 lie inside the partition (checked above), even when
    // the boot sector claims more than the partition holds.
    ReadSectors(kSuperblockSector, 2, super.Data());
    const uint8_t* s = super.Data();
    const uint8_t* spare = s + kSector;
    const uint32_t count = GetLe32(s + 0x10);
    const uint32_t band = GetLe32(s + 0x30);
    const uint32_t band_first = GetLe32(s + 0x34);
    const uint32_t band_last = GetLe32(s + 0x38);
    // The band is inclusive: 1000 to 1039 must be recorded as 40. The 64-bit sum keeps a band from
    // 0 to 0xFFFFFFFF from wrapping to a count of 0.
    if (GetLe32(s) != kSuperMagic1 || GetLe32(s + 4) != kSuperMagic2 ||
        GetLe32(spare) != kSpareMagic1 || GetLe32(spare + 4) != kSpareMagic2 ||
        count <= kFixedSectors || count > sectors || GetLe32(s + 0x14) > count ||
        band_last < band_first || uint64_t(band) != uint64_t(band_last) - band_first + 1)
        throw InvalidFileSystem();

    std::memset(volumeId_, 0, sizeof volumeId_);
    std::memcpy(volumeId_, b + 0x27, 4);
    std::memcpy(label_, b + 0x2B, 11);
    blockCount_ = count;
    badBlocks_ = GetLe32(s + 0x14);
    freeBlocks_ = 0;
    fsSectors_ = sectors;
    // Thrown after the fields are set: the volume is HPFS but larger than its partition, so it
    // gets its own error and keeps its description.
    if (fsSectors_ > partitionSectors_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    return fsSectors_;
}

void HPFSProcessor::ReadControlStructures(uint32_t, const VolumeInfo*) {
    throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFileSystem);
}

void HPFSProcessor::CalculateParameters(const FormatParameters&, FSProcessor*) {
    Raise(COMMON_HERE, Err::FormatImpossible);
}

void HPFSProcessor::Resize(FSProcessor&) {
    RaiseInternal(COMMON_HERE, "Internal error: HPFSProcessor::Resize is dummy");
}

void HPFSProcessor::Format() {
    RaiseInternal(COMMON_HERE, "Internal error: HPFSProcessor::Format is dummy");
}

void HPFSProcessor::GetBitmap(Bitmap&) {
    RaiseInternal(COMMON_HERE, "Internal error: HPFSProcessor::GetBitmap is dummy");
}

}  // namespace resizer
