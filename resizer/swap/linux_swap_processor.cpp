/*
 * Reads the header page of a swap area into page counts, and plans and writes a fresh header for a
 * target. ReadSuperblock accepts either signature, derives total, bad and free pages, and narrows
 * fsSectors_ to the area itself. For a new area CalculateParameters sets the same counters from
 * the space available, and Format, which Resize merely calls, turns blockCount_ and
 * sectorsPerBlock_ into the page on disk. Those two fields must therefore be set before Format
 * runs. Page 0 is the header, so it counts in blockCount_ but not in freeBlocks_.
 */
#include "resizer/swap/linux_swap_processor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe32;

namespace {

// The ten signature bytes fill the page to its end, 4086 + 10 = 4096. A full bad-page list ends
// before them: 1536 + 637 * 4 = 4084.
constexpr uint32_t kSignatureAt = 4086;
constexpr uint32_t kVersionAt = 1024;
constexpr uint32_t kLastPageAt = 1028;
constexpr uint32_t kBadCountAt = 1032;
constexpr uint32_t kBadListAt = 1536;
constexpr char kVersion0[] = "SWAP-SPACE";
constexpr char kVersion1[] = "SWAPSPACE2";
constexpr size_t kSignatureSize = 10;

std::unique_ptr<FSProcessor> MakeSwap() {
    return std::make_unique<LinuxSwapProcessor>();
}

// Sectors per page, 0 when the sector size does not divide a page.
uint32_t SectorsPerPage(uint32_t sector_size) {
    // Zero is tested first because the remainder below would divide by it. 512 gives 8 and 4096
    // gives 1, while 520 leaves a remainder and gives 0.
    if (sector_size == 0 || sector_size > LinuxSwapProcessor::kPageSize ||
        LinuxSwapProcessor::kPageSize % sector_size != 0)
        return 0;
    return LinuxSwapProcessor::kPageSize / sector_size;
}

}  // namespace

void RegisterLinuxSwapProcessor() {
    ResizerFactoryTable::Set(kFsLinuxSwap, &MakeSwap);
}

LinuxSwapProcessor::LinuxSwapProcessor() {
    directoryCount_ = 0;
    std::memset(volumeId_, 0, sizeof volumeId_);
}

uint64_t LinuxSwapProcessor::ReadSuperblock() {
    const uint32_t per_page = SectorsPerPage(sectorSize_);
    // fsSectors_ is still the space on offer here, and it must hold the whole page that is read
    // next.
    if (per_page == 0 || fsSectors_ < per_page) throw InvalidFileSystem();
    sectorsPerBlock_ = per_page;
    SectorBuffer page(kPageSize, sectorSize_);
    ReadSectors(0, per_page, page.Data());
    const uint8_t* p = page.Data();
    uint64_t pages = 0, bad = 0;
    if (std::memcmp(p + kSignatureAt, kVersion0, kSignatureSize) == 0) {
        uint32_t last = 0, clear = 0;
        // A set bit marks a usable page. Page 32687 is bit 7 of byte 4085, the last bit before the
        // signature.
        for (uint32_t i = 1; i <= kVersion0Pages; ++i) {
            if ((p[i / 8] >> (i % 8)) & 1)
                last = i;
            else
                ++clear;
        }
        // With pages 1 to 9 set except page 4, last is 9 and clear is 32679, so bad is 32679 -
        // 32678 = 1. With no bit set, pages is 1 and the check after both branches rejects the
        // area.
        pages = uint64_t(last) + 1;
        // Only the unusable pages below the last usable one belong to the
        // area.
        bad = clear - (kVersion0Pages - last);
    } else if (std::memcmp(p + kSignatureAt, kVersion1, kSignatureSize) == 0) {
        const uint32_t version = GetLe32(p + kVersionAt);
        if (version > 1) throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
        // Widened before adding, so a last page of 0xFFFFFFFF does not wrap to 0.
        pages = uint64_t(GetLe32(p + kLastPageAt)) + 1;
        const uint32_t count = GetLe32(p + kBadCountAt);
        // The count is bounded before the list is read, which keeps every entry inside the page.
        if (version == 0 || pages <= 1 || count > kMaxBadPages) throw InvalidFileSystem();
        std::vector<uint32_t> seen;
        seen.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t b = GetLe32(p + kBadListAt + size_t(i) * 4);
            if (b == 0 || b >= pages || std::find(seen.begin(), seen.end(), b) != seen.end())
                throw InvalidFileSystem();
            seen.push_back(b);
        }
        bad = count;
    } else {
        throw InvalidFileSystem();
    }
    // At least one usable page must remain beside the header and the bad pages. This also keeps
    // the subtraction below from wrapping.
    if (pages <= bad + 1) throw InvalidFileSystem();
    blockCount_ = pages;
    badBlocks_ = bad;
    freeBlocks_ = pages - bad - 1;
    const uint64_t sectors = pages * per_page;
    if (sectors > partitionSectors_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    fsSectors_ = sectors;
    return fsSectors_;
}

void LinuxSwapProcessor::CalculateParameters(const FormatParameters& parameters,
                                             FSProcessor* source) {
    if (source && source->GetType() != kFsLinuxSwap) Raise(COMMON_HERE, Err::ResizeImpossible);
    const uint32_t per_page = SectorsPerPage(sectorSize_);
    if (per_page == 0) Raise(COMMON_HERE, Err::FormatImpossible);
    // The forced block size is compared in sectors, not bytes.
    if (parameters.forcedBlockSize != 0 && parameters.forcedBlockSize != per_page)
        Raise(COMMON_HERE, Err::FormatImpossible);
    sectorsPerBlock_ = per_page;
    const uint64_t limit = parameters.minimal ? 2 : kMaxPages;
    // Sectors that do not fill a whole page are left out of the area.
    const uint64_t pages = std::min(limit, fsSectors_ / per_page);
    if (pages <= 1) Raise(COMMON_HERE, Err::FormatImpossible);
    blockCount_ = pages;
    fsSectors_ = pages * per_page;
    freeBlocks_ = pages - 1;
    badBlocks_ = 0;
}

void LinuxSwapProcessor::Resize(FSProcessor&) {
    Format();
}

void LinuxSwapProcessor::Format() {
    // The header's last-page field is 32 bits; a plan never exceeds the
    // 24-bit limit, but a description loaded from elsewhere might.
    if (blockCount_ <= 1 || blockCount_ > kMaxPages || sectorsPerBlock_ == 0 ||
        uint64_t(sectorsPerBlock_) * sectorSize_ != kPageSize)
        Raise(COMMON_HERE, Err::FormatImpossible);
    StartProgress(sectorsPerBlock_);
    // The buffer starts zeroed, so the bad-page count and all else not set below are written as
    // zero.
    SectorBuffer page(kPageSize, sectorSize_);
    uint8_t* p = page.Data();
    PutLe32(p + kVersionAt, 1);
    PutLe32(p + kLastPageAt, uint32_t(blockCount_ - 1));
    std::memcpy(p + kSignatureAt, kVersion1, kSignatureSize);
    WriteSectors(0, sectorsPerBlock_, p);
    ReportProgress();
    CheckCopiedCount();
}

void LinuxSwapProcessor::GetBitmap(Bitmap& used) {
    // The map has a single bit, for the header page, and not one for each of the blockCount_
    // pages.
    used.Init(1);
    used.Assign(0, true);
}

}  // namespace resizer
