/*
 * Maps volume sectors onto columns for plexes without parity. Both kinds run CheckRange before any
 * column I/O, so a request that does not fit gets its error and leaves the plex status alone. The
 * column map is read anew for each request. Raid0PlexIO takes the number of columns from the size
 * of that map, so it needs them numbered from 0 without gaps.
 */
#include "fdisk/ver2/dm/dm_plex_io.h"

#include <algorithm>
#include <vector>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk::DM {

SimplePlexIO::SimplePlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id)
    : PlexIO(vars.GetOr(Keys::PlexStatusKey, PlexHealthy), plex_id), columns_(columns) {}

Common::Error SimplePlexIO::CheckRange(uint64_t offset, uint64_t count) const {
    if (columns_->empty()) return DM::Error(COMMON_HERE, Err::BadLayout);
    const uint64_t length = columns_->begin()->second->Length();
    // Testing offset first keeps length - offset from wrapping below zero.
    if (offset > length || count > length - offset)
        return DM::Error(COMMON_HERE, Err::BeyondColumn);
    return Common::Error();
}

Common::Error SimplePlexIO::IoOp(int op, uint64_t offset, void* buffer, uint64_t count) {
    if (count == 0) return Common::Error();
    if (Common::Error e = CheckRange(offset, count); e.Failed()) return e;
    if (columns_->begin()->second->IoOp(op, offset, buffer, count).Failed()) {
        RaiseStatus(PlexFailed);
        return DM::Error(COMMON_HERE, Err::PlexIoFailed);
    }
    return Common::Error();
}

Raid0PlexIO::Raid0PlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id)
    : PlexIO(vars.GetOr(Keys::PlexStatusKey, PlexHealthy), plex_id),
      columns_(columns),
      chunk_(vars.GetOr(Keys::ChunkSize, 128u)) {}

Common::Error Raid0PlexIO::CheckRange(uint64_t offset, uint64_t count) const {
    const uint64_t n_columns = columns_->size();
    if (chunk_ == 0 || n_columns == 0) return DM::Error(COMMON_HERE, Err::BadLayout);
    if (offset + count < offset) return DM::Error(COMMON_HERE, Err::BeyondColumn);
    // Column lengths once per request, not once per chunk.
    std::vector<uint64_t> lengths(n_columns, 0);
    std::vector<bool> present(n_columns, false);
    // A number at or past the count means a gap below it: with columns 0 and 2 the count is 2,
    // column 2 is skipped and column 1 stays absent, so a request that reaches column 1 is
    // PlexIoFailed.
    for (const auto& [number, column] : *columns_)
        if (number < n_columns) {
            lengths[number] = column->Length();
            present[number] = true;
        }
    while (count > 0) {
        // With chunk 128 and 3 columns, sector 500 lies in chunk 3, which is chunk 1 of column 0:
        // in is 116, n is at most 12, and at is 1 * 128 + 116 = 244.
        const uint64_t in = offset % chunk_;
        const uint64_t n = std::min(count, chunk_ - in);
        const uint64_t column = (offset / chunk_) % n_columns;
        const uint64_t at = offset / (chunk_ * n_columns) * chunk_ + in;
        if (!present[column]) return DM::Error(COMMON_HERE, Err::PlexIoFailed);
        if (at + n > lengths[column]) return DM::Error(COMMON_HERE, Err::BeyondColumn);
        offset += n;
        count -= n;
    }
    return Common::Error();
}

Common::Error Raid0PlexIO::IoOp(int op, uint64_t offset, void* buffer, uint64_t count) {
    if (count == 0) return Common::Error();
    if (Common::Error e = CheckRange(offset, count); e.Failed()) return e;
    const uint64_t n_columns = columns_->size();
    uint8_t* at = static_cast<uint8_t*>(buffer);
    // Follows the mapping checked above, one chunk at a time. A failure midway leaves the earlier
    // chunks already transferred.
    while (count > 0) {
        const uint64_t in = offset % chunk_;
        const uint64_t n = std::min(count, chunk_ - in);
        const uint32_t column = uint32_t((offset / chunk_) % n_columns);
        const uint64_t stripe = offset / (chunk_ * n_columns);
        // CheckRange has found every column the request reaches, so at() does not throw here.
        if (columns_->at(column)->IoOp(op, stripe * chunk_ + in, at, n).Failed()) {
            RaiseStatus(PlexFailed);
            return DM::Error(COMMON_HERE, Err::PlexIoFailed);
        }
        offset += n;
        at += n * kSectorSize;
        count -= n;
    }
    return Common::Error();
}

}  // namespace Fdisk::DM
