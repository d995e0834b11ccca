/*
 * Decodes and edits allocation-table entries in place, in table sectors fetched as blocks from the
 * driver's active FAT. Both run searches take their start from run.next and leave there the place
 * to resume, so a caller walks a chain or gathers free space by passing the same ClusterRun back
 * in. The accessors Table and SectorOf fill block_ before they return a pointer, so a write has to
 * call them before it checks, changes and marks that block. Cluster numbers start at 2, which puts
 * the end of the table at cluster count + 2.
 */
#include "file/filesys/fat/fat_table.h"

#include "file/filesys/errors.h"
#include "processor/byte_order.h"

using FileSys::Raise;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
namespace Err = Processor::Err;

// FAT12 ------------------------------------------------------------------

uint8_t* FAT12Handler::Table() {
    if (!loaded_) {
        // Enough sectors for the word of every entry up to cluster count + 1,
        // the ones straddling a sector boundary included.
        const uint64_t bytes = (uint64_t(driver_->ClusterCount()) * 3 + 5) / 2;
        // The value in bytes is the offset of the last byte needed. With 340 clusters, entry 341
        // has its word at bytes 511 and 512, so bytes is 512 and two 512-byte sectors are fetched.
        const uint64_t sectors = bytes / driver_->SectorSize() + 1;
        if (sectors > driver_->SectorsPerFat()) Raise(COMMON_HERE, Err::Corrupted);
        block_ = FileSys::GetBlock(driver_, driver_->ActiveFatStart(), uint32_t(sectors), false);
        loaded_ = true;
    }
    return block_.Data();
}

uint32_t FAT12Handler::Entry(uint32_t n) {
    if (n >= driver_->ClusterCount() + 2) Raise(COMMON_HERE, Err::Corrupted);
    // Two entries share three bytes, so the multiplication must come before the division. Entries
    // 2 and 3 start at bytes 3 and 4: the even one is the low 12 bits of its word, the odd one the
    // high 12.
    const uint16_t w = GetLe16(Table() + n * 3 / 2);
    return (n & 1) ? uint32_t(w >> 4) : uint32_t(w & 0x0FFF);
}

// The end is exclusive. For the chain 5, 6, 7, 20 the first call gives first 5, end 8 and next 20,
// and the following call starts at 20.
bool FAT12Handler::NextRun(ClusterRun& run) {
    if (!driver_->ValidCluster(run.next)) return false;
    run.first = run.next;
    run.end = run.first + 1;
    for (;;) {
        const uint32_t v = Entry(run.end - 1);
        run.next = v;
        // A link to the adjacent number can still lie past the last cluster, hence the second test
        // before the run grows.
        if (v != run.end || !driver_->ValidCluster(v)) break;
        run.end = v + 1;
    }
    return true;
}

bool FAT12Handler::FindFreeRun(ClusterRun& run, bool wrap) {
    const uint32_t limit = driver_->ClusterCount() + 2;
    uint32_t remaining = driver_->ClusterCount();
    uint32_t start = run.next;
    for (;;) {
        const uint32_t b = driver_->NormalizeCluster(start);
        // The sum is taken in 64 bits so that it can't wrap before it is cut to the limit.
        const uint32_t end = std::min(uint64_t(b) + remaining, uint64_t(limit));
        for (uint32_t i = b; i < end; ++i) {
            if (Entry(i) != 0) continue;
            run.first = i;
            uint32_t e = i + 1;
            while (e < limit && Entry(e) == 0) ++e;
            run.end = e;
            // Entry e was just seen in use, so the next search can start behind it.
            run.next = e < limit ? e + 1 : e;
            return true;
        }
        remaining -= end - b;
        if (remaining == 0 || !wrap) return false;
        start = end;
    }
}

void FAT12Handler::SetEntry(uint32_t n, uint32_t value) {
    if (!driver_->ValidCluster(n)) Raise(COMMON_HERE, Err::Corrupted);
    uint8_t* at = Table() + n * 3 / 2;
    FileSys::CheckWritable(block_);
    driver_->NoteTableChange(block_);
    uint16_t w = GetLe16(at);
    // The word also holds four bits of the neighbouring entry, which must survive: the low four
    // for an odd entry, the high four for an even one.
    if (n & 1)
        w = uint16_t((value << 4) | (w & 0x000F));
    else
        w = uint16_t((w & 0xF000) | (value & 0x0FFF));
    PutLe16(at, w);
    block_.MarkDirty();
}

uint32_t FAT12Handler::CountFree() {
    uint32_t free = 0;
    for (uint32_t n = 2; n < driver_->ClusterCount() + 2; ++n)
        if (Entry(n) == 0) ++free;
    return free;
}

// FAT16 and FAT32 ----------------------------------------------------------

template <typename T, uint32_t Mask>
FATXXHandler<T, Mask>::FATXXHandler(FATDriver* driver)
    : FATHandler(driver), per_sector_(driver->SectorSize() / uint32_t(sizeof(T))) {}

template <typename T, uint32_t Mask>
uint8_t* FATXXHandler<T, Mask>::SectorOf(uint32_t n) {
    const uint32_t k = n / per_sector_;
    if (k >= driver_->SectorsPerFat()) Raise(COMMON_HERE, Err::Corrupted);
    // Neighbouring entries reuse the held block. held_ changes after the fetch, so a fetch that
    // throws leaves it matching the old block_.
    if (held_ != int64_t(k)) {
        block_ = FileSys::GetBlock(driver_, uint64_t(driver_->ActiveFatStart()) + k, 1, false);
        held_ = k;
    }
    return block_.Data();
}

template <typename T, uint32_t Mask>
uint32_t FATXXHandler<T, Mask>::Read(const uint8_t* sector, uint32_t i) const {
    if constexpr (sizeof(T) == 2)
        return GetLe16(sector + i * 2);
    else
        return GetLe32(sector + i * 4) & Mask;
}

template <typename T, uint32_t Mask>
uint32_t FATXXHandler<T, Mask>::Entry(uint32_t n) {
    if (n >= driver_->ClusterCount() + 2) Raise(COMMON_HERE, Err::Corrupted);
    return Read(SectorOf(n), n % per_sector_);
}

template <typename T, uint32_t Mask>
bool FATXXHandler<T, Mask>::NextRun(ClusterRun& run) {
    if (!driver_->ValidCluster(run.next)) return false;
    run.first = run.next;
    run.end = run.first + 1;
    uint32_t i = run.first % per_sector_;
    const uint8_t* sector = SectorOf(run.first);
    for (;;) {
        // A run stays inside the table sector of its first entry.
        const uint32_t v = Read(sector, i);
        run.next = v;
        ++i;
        // Stopping at the sector's end leaves next equal to end. With 256 entries per sector, the
        // chain 254, 255, 256 gives first 254, end 256 and next 256, so consecutive runs may be
        // adjacent.
        if (v != run.end || !driver_->ValidCluster(v) || i >= per_sector_) break;
        run.end = v + 1;
    }
    return true;
}

template <typename T, uint32_t Mask>
bool FATXXHandler<T, Mask>::FindFreeRun(ClusterRun& run, bool wrap) {
    const uint32_t limit = driver_->ClusterCount() + 2;
    uint32_t remaining = driver_->ClusterCount();
    // Entries 0 and 1 are not clusters.
    uint32_t b = run.next < 2 ? 2 : run.next;
    for (;;) {
        // With 10 clusters and a start at 8, the scan covers 8 to 11, wraps here, then covers 2 to
        // 7; remaining stops it there.
        if (b >= limit) {
            if (!wrap) return false;
            b = 2;
        }
        const uint32_t span = std::min(limit - b, per_sector_ - b % per_sector_);
        const uint32_t count = std::min(span, remaining);
        const uint8_t* sector = SectorOf(b);
        const uint32_t base = b % per_sector_;
        for (uint32_t j = 0; j < count; ++j) {
            if (Read(sector, base + j) != 0) continue;
            run.first = b + j;
            uint32_t k = j + 1;
            while (k < span && Read(sector, base + k) == 0) ++k;
            run.end = b + k;
            // Skips the used entries after the run, within this sector. If 251 and 252 are free,
            // 253 used and 254 free, the run is 251 to 253 exclusive and next is 254.
            if (k < span) {
                ++k;
                while (k < span && Read(sector, base + k) != 0) ++k;
            }
            run.next = b + k;
            return true;
        }
        remaining -= count;
        b += count;
        if (remaining == 0) return false;
    }
}

template <typename T, uint32_t Mask>
void FATXXHandler<T, Mask>::SetEntry(uint32_t n, uint32_t value) {
    if (!driver_->ValidCluster(n)) Raise(COMMON_HERE, Err::Corrupted);
    // SectorOf must come first: it makes block_ the sector that the following calls check and
    // mark.
    uint8_t* at = SectorOf(n) + (n % per_sector_) * sizeof(T);
    FileSys::CheckWritable(block_);
    driver_->NoteTableChange(block_);
    if constexpr (sizeof(T) == 2) {
        PutLe16(at, uint16_t(value));
    } else {
        // The top 4 bits are reserved: they keep what the volume holds.
        PutLe32(at, (GetLe32(at) & ~Mask) | (value & Mask));
    }
    block_.MarkDirty();
}

template <typename T, uint32_t Mask>
uint32_t FATXXHandler<T, Mask>::CountFree() {
    uint32_t free = 0;
    const uint32_t limit = driver_->ClusterCount() + 2;
    for (uint32_t n = 2; n < limit;) {
        const uint8_t* sector = SectorOf(n);
        const uint32_t stop = std::min(limit, (n / per_sector_ + 1) * per_sector_);
        for (; n < stop; ++n)
            if (Read(sector, n % per_sector_) == 0) ++free;
    }
    return free;
}

// The template bodies are in this source file, so other sources can link just the instantiations
// named here.
template class FATXXHandler<uint16_t, 0xFFFFu>;
template class FATXXHandler<uint32_t, 0x0FFFFFFFu>;
