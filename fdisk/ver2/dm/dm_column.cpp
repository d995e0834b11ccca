/*
 * Maps a range of column sectors onto the extents of that column and runs the disk I/O piece by
 * piece. Both methods find the column's records by binary search in the vector that all columns of
 * the plex share. IoOp locates the first and last sector before it touches a disk, then walks the
 * records between them. A failed flag set on the way stays set and turns away later requests that
 * reach the extent.
 */
#include "fdisk/ver2/dm/dm_column.h"

#include <algorithm>
#include <atomic>

#include "fdisk/ver2/errors.h"

namespace Fdisk::DM {

namespace {

struct ColumnLess {
    bool operator()(const SubDiskRecord& r, uint32_t c) const { return r.column < c; }
    bool operator()(uint32_t c, const SubDiskRecord& r) const { return c < r.column; }
};

// Position of sector k in a column: the record and the sector within it.
struct Place {
    size_t record;
    uint64_t within;
};

// Subtracts extent lengths from k until k falls inside one: with lengths 100 and 50, k = 120 gives
// record base + 1, sector 20 within. A k at or past the total gives false and leaves out unset.
bool Locate(const SubDiskRecord* first, const SubDiskRecord* last, uint64_t k, size_t base,
            Place* out) {
    for (const SubDiskRecord* r = first; r != last; ++r) {
        if (k < r->length) {
            *out = {base + size_t(r - first), k};
            return true;
        }
        k -= r->length;
    }
    return false;
}

}  // namespace

uint64_t SubDiskUnion::Length() const {
    auto [lo, hi] = std::equal_range(records_->begin(), records_->end(), column_, ColumnLess());
    uint64_t total = 0;
    for (auto it = lo; it != hi; ++it) total += it->length;
    return total;
}

Common::Error SubDiskUnion::IoOp(int op, uint64_t offset, void* buffer, uint64_t count) {
    if (count == 0) return Common::Error();
    // Looked up per request, since adding an extent can move the records.
    auto [lo, hi] = std::equal_range(records_->begin(), records_->end(), column_, ColumnLess());
    const size_t base = size_t(lo - records_->begin());
    const SubDiskRecord* from = records_->data() + base;
    const SubDiskRecord* to = from + (hi - lo);
    Place first, last;
    if (offset + count < offset || !Locate(from, to, offset, base, &first) ||
        !Locate(from, to, offset + count - 1, base, &last))
        return DM::Error(COMMON_HERE, Err::BeyondColumn);

    uint8_t* at = static_cast<uint8_t*>(buffer);
    uint64_t within = first.within;
    for (size_t i = first.record; i <= last.record && count > 0; ++i) {
        SubDiskRecord& record = (*records_)[i];
        // Requests running at once may set the flag, and a std::atomic member would make the
        // record uncopyable.
        std::atomic_ref<uint32_t> failed(record.failed);
        if (failed.load(std::memory_order_acquire))
            return DM::Error(COMMON_HERE, Err::SubDiskFailed);
        auto disk = disks_->find(record.disk_id);
        if (disk == disks_->end() || !disk->second)
            return DM::Error(COMMON_HERE, Err::ObjectNotFound);
        // The buffer is laid out in 512-byte sectors; another sector size
        // would make the member read past it.
        if (disk->second->SectorSize() != kSectorSize)
            return DM::Error(COMMON_HERE, Err::BadLayout);
        // Only the first extent can start at an inner sector: with lengths 100 and 50, offset 90
        // and count 20 take 10 sectors from each.
        const uint64_t n = std::min(count, record.length - within);
        Common::Error e = disk->second->IoOp(op, record.start + within, at, n);
        if (e.Failed()) {
            // Only the I/O that marks the extent failed reports it.
            if (failed.exchange(1, std::memory_order_acq_rel) == 0 && observers_) {
                // Copied field by field, because copying the whole record would read the shared
                // flag without the atomic.
                SubDiskRecord copy;
                copy.column = record.column;
                copy.start = record.start;
                copy.length = record.length;
                copy.disk_id = record.disk_id;
                copy.failed = 1;
                SubDiskErrorMessage message(copy, e);
                Deliver(*observers_, message);
            }
            return DM::Error(COMMON_HERE, Err::SubDiskFailed);
        }
        within = 0;
        at += n * kSectorSize;
        count -= n;
    }
    return Common::Error();
}

}  // namespace Fdisk::DM
