#include "fdisk/ver2/dm/dm_raid.h"

#include <algorithm>
#include <cstring>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk::DM {

void XorInto(uint8_t* dst, const uint8_t* src, size_t bytes) {
    // Cells are 512-byte aligned, so whole words; may_alias keeps the word
    // view of byte buffers well defined.
    typedef uint64_t __attribute__((may_alias)) Word;
    Word* d = reinterpret_cast<Word*>(dst);
    const Word* s = reinterpret_cast<const Word*>(src);
    for (size_t i = 0, n = bytes / sizeof(Word); i < n; ++i) d[i] ^= s[i];
}

ChunkResult ChunkIndex4::Map(LayoutType, uint64_t chunk, uint32_t d, uint32_t) const {
    ChunkResult r;
    r.stripe = chunk / d;
    r.data = uint32_t(chunk % d);
    r.parity = d;
    return r;
}

ChunkResult ChunkIndex5::Map(LayoutType layout, uint64_t chunk, uint32_t d, uint32_t n) const {
    ChunkResult r;
    r.stripe = chunk / d;
    const uint32_t in = uint32_t(chunk % d);
    const uint32_t rot = uint32_t(r.stripe % n);
    switch (layout) {
        case LeftAsymmetric:
            r.parity = d - rot;
            r.data = in >= r.parity ? in + 1 : in;
            break;
        case LeftSymmetric:
            r.parity = d - rot;
            r.data = (in + r.parity + 1) % n;
            break;
        case RightAsymmetric:
            r.parity = rot;
            r.data = in >= r.parity ? in + 1 : in;
            break;
        case RightSymmetric:
            r.parity = rot;
            r.data = (in + r.parity + 1) % n;
            break;
        default:
            r.data = in;
            break;
    }
    return r;
}

StripeCache::StripeCache(uint32_t columns, uint32_t chunk)
    : columns_(columns),
      chunk_(chunk),
      dirty_(size_t(columns) * chunk, 0),
      loaded_(size_t(columns) * chunk, 0),
      failed_(columns, 0),
      buffer_(size_t(columns) * chunk * kSectorSize, kSectorSize),
      scratch_(size_t(chunk) * kSectorSize, kSectorSize) {}

uint32_t StripeCache::FailedCount() const {
    return uint32_t(std::count(failed_.begin(), failed_.end(), uint8_t(1)));
}

bool StripeCache::AnyDirty() const {
    return std::find(dirty_.begin(), dirty_.end(), uint8_t(1)) != dirty_.end();
}

void StripeCache::Select(uint64_t stripe) {
    std::fill(dirty_.begin(), dirty_.end(), 0);
    std::fill(loaded_.begin(), loaded_.end(), 0);
    std::fill(failed_.begin(), failed_.end(), 0);
    stripe_ = stripe;
}

RaidParityBase::RaidParityBase(const NamedVars::VarContainer& vars, Columns* columns,
                               uint32_t plex_id, std::unique_ptr<ChunkIndex> index,
                               bool layout_matters)
    : PlexIO(vars.GetOr(Keys::PlexStatusKey, PlexHealthy), plex_id),
      columns_(columns),
      chunk_(vars.GetOr(Keys::ChunkSize, 128u)),
      layout_(vars.GetOr(Keys::LayoutName, LeftAsymmetric)),
      index_(std::move(index)),
      layout_matters_(layout_matters) {}

RaidParityBase::~RaidParityBase() = default;

Raid4PlexIO::Raid4PlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id)
    : RaidParityBase(vars, columns, plex_id, std::make_unique<ChunkIndex4>(), false) {}

Raid5PlexIO::Raid5PlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id)
    : RaidParityBase(vars, columns, plex_id, std::make_unique<ChunkIndex5>(), true) {}

ChunkResult RaidParityBase::MapChunk(uint64_t chunk) const {
    const uint32_t n = ColumnCount();
    return index_->Map(layout_, chunk, n - 1, n);
}

Common::Error RaidParityBase::CheckLayout() const {
    const size_t n = columns_->size();
    // Every column of the stripe needs its entry (a missing member is an
    // extent marked failed): numbers with a gap would map chunks wrongly.
    if (n < 2 || columns_->rbegin()->first != n - 1 || chunk_ == 0 ||
        (layout_matters_ && uint32_t(layout_) > RightSymmetric))
        return DM::Error(COMMON_HERE, Err::BadLayout);
    return Common::Error();
}

uint64_t RaidParityBase::ColumnLength() const {
    uint64_t shortest = UINT64_MAX;
    for (const auto& [number, column] : *columns_) shortest = std::min(shortest, column->Length());
    return shortest;
}

struct RaidParityBase::Piece {
    uint64_t in;      // sector within the chunk
    uint64_t n;       // sectors of this piece
    ChunkResult map;  // columns and stripe
    uint64_t at;      // column sector of the piece's first sector
};

template <class Fn>
bool RaidParityBase::ForEachPiece(uint64_t offset, uint64_t count, Fn fn) const {
    while (count > 0) {
        Piece p;
        p.in = offset % chunk_;
        p.n = std::min(count, uint64_t(chunk_) - p.in);
        p.map = MapChunk(offset / chunk_);
        p.at = p.map.stripe * chunk_ + p.in;
        if (!fn(p)) return false;
        offset += p.n;
        count -= p.n;
    }
    return true;
}

Common::Error RaidParityBase::CheckRange(uint64_t offset, uint64_t count) const {
    if (Common::Error e = CheckLayout(); e.Failed()) return e;
    if (offset + count < offset) return DM::Error(COMMON_HERE, Err::BeyondColumn);
    const uint64_t length = ColumnLength();
    if (!ForEachPiece(offset, count, [&](const Piece& p) { return p.at + p.n <= length; }))
        return DM::Error(COMMON_HERE, Err::BeyondColumn);
    return Common::Error();
}

Common::Error RaidParityBase::IoOp(int op, uint64_t offset, void* buffer, uint64_t count) {
    if ((op != kOpRead && op != kOpWrite) || count == 0) return Common::Error();
    if (Common::Error e = CheckRange(offset, count); e.Failed()) return e;
    if (op == kOpRead) return Read(offset, static_cast<uint8_t*>(buffer), count);
    return Write(offset, static_cast<const uint8_t*>(buffer), count);
}

Common::Error RaidParityBase::Read(uint64_t offset, uint8_t* buffer, uint64_t count) {
    AlignedBuffer scratch;
    Common::Error result;
    ForEachPiece(offset, count, [&](const Piece& p) {
        const size_t bytes = size_t(p.n) * kSectorSize;
        if (!Column(p.map.data)->IoOp(kOpRead, p.at, buffer, p.n).Failed()) {
            buffer += bytes;
            return true;
        }
        // Degraded: the piece is the XOR of the same rows of every other
        // column, the parity included. All of them must answer.
        RaiseStatus(PlexDegraded);
        if (scratch.Empty()) scratch.Allocate(size_t(chunk_) * kSectorSize, kSectorSize);
        std::memset(buffer, 0, bytes);
        for (const auto& [number, column] : *columns_) {
            if (number == p.map.data) continue;
            if (column->IoOp(kOpRead, p.at, scratch.Data(), p.n).Failed()) {
                RaiseStatus(PlexFailed);
                result = DM::Error(COMMON_HERE, Err::PlexIoFailed);
                return false;
            }
            XorInto(buffer, scratch.Data(), bytes);
        }
        buffer += bytes;
        return true;
    });
    return result;
}

Common::Error RaidParityBase::Write(uint64_t offset, const uint8_t* buffer, uint64_t count) {
    if (Status() == PlexFailed) return DM::Error(COMMON_HERE, Err::PlexIoFailed);
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (!cache_ || cache_->Columns() != ColumnCount() || cache_->Chunk() != chunk_) {
        cache_ = std::make_unique<StripeCache>(ColumnCount(), chunk_);
        cache_->Select(0);
    }
    Common::Error result;
    ForEachPiece(offset, count, [&](const Piece& p) {
        if (cache_->Stripe() != p.map.stripe) {
            Common::Error e = cache_->AnyDirty() ? WriteBack() : Common::Error();
            cache_->Select(p.map.stripe);
            if (e.Failed()) {
                result = e;
                return false;
            }
        }
        const uint32_t row = uint32_t(p.in);
        std::memcpy(cache_->Cell(p.map.data, row), buffer, size_t(p.n) * kSectorSize);
        for (uint32_t r = row; r < row + p.n; ++r) cache_->SetDirty(p.map.data, r);
        buffer += p.n * kSectorSize;
        return true;
    });
    if (result.Failed()) return result;
    return WriteBack();
}

template <class Want, class Fn>
void RaidParityBase::ForEachRun(Want want, Fn fn) const {
    for (uint32_t r = 0; r < chunk_;) {
        if (!want(r)) {
            ++r;
            continue;
        }
        uint32_t end = r + 1;
        while (end < chunk_ && want(end)) ++end;
        fn(r, end - r);
        r = end;
    }
}

template <class Want>
Common::Error RaidParityBase::LoadRows(uint32_t c, Want want) {
    const uint64_t base = cache_->Stripe() * chunk_;
    Common::Error result;
    ForEachRun(want, [&](uint32_t row, uint32_t rows) {
        if (result.Failed()) return;
        result = Column(c)->IoOp(kOpRead, base + row, cache_->Cell(c, row), rows);
        if (!result.Failed())
            for (uint32_t k = row; k < row + rows; ++k) cache_->SetLoaded(c, k);
    });
    return result;
}

template <class Want>
Common::Error RaidParityBase::WriteRows(uint32_t c, Want want) {
    const uint64_t base = cache_->Stripe() * chunk_;
    Common::Error result;
    ForEachRun(want, [&](uint32_t row, uint32_t rows) {
        if (!result.Failed())
            result = Column(c)->IoOp(kOpWrite, base + row, cache_->Cell(c, row), rows);
    });
    return result;
}

template <class Want>
void RaidParityBase::MakeParity(uint32_t p, Want want) {
    const uint32_t n = ColumnCount();
    ForEachRun(want, [&](uint32_t row, uint32_t rows) {
        uint8_t* parity = cache_->Cell(p, row);
        const size_t bytes = size_t(rows) * kSectorSize;
        bool first = true;
        for (uint32_t c = 0; c < n; ++c) {
            if (c == p) continue;
            if (first)
                std::memcpy(parity, cache_->Cell(c, row), bytes);
            else
                XorInto(parity, cache_->Cell(c, row), bytes);
            first = false;
        }
        for (uint32_t k = row; k < row + rows; ++k) cache_->SetDirty(p, k);
    });
}

Common::Error RaidParityBase::RebuildColumn(uint32_t x, uint32_t p,
                                            const std::vector<uint8_t>& mask) {
    const uint32_t n = ColumnCount();
    auto wanted = [&](uint32_t r) { return mask[r] && !cache_->Dirty(x, r); };
    bool any = false;
    for (uint32_t r = 0; r < chunk_ && !any; ++r) any = wanted(r);
    if (!any) return Common::Error();  // x has new data in every masked row

    // Old parity of those rows.
    if (LoadRows(p, [&](uint32_t r) { return wanted(r) && !cache_->Loaded(p, r); }).Failed())
        return DM::Error(COMMON_HERE, Err::PlexIoFailed);
    uint8_t* scratch = cache_->Scratch();
    for (uint32_t r = 0; r < chunk_; ++r)
        if (wanted(r))
            std::memcpy(scratch + size_t(r) * kSectorSize, cache_->Cell(p, r), kSectorSize);

    // XOR in the old contents of every other data column. Where a column has
    // new data in the cache, its old sector is read from the disk into x's
    // cell (free until the result lands there).
    for (uint32_t c = 0; c < n; ++c) {
        if (c == p || c == x) continue;
        for (uint32_t r = 0; r < chunk_; ++r) {
            if (!wanted(r)) continue;
            const uint8_t* old = cache_->Cell(c, r);
            if (cache_->Dirty(c, r)) {
                uint8_t* tmp = cache_->Cell(x, r);
                if (Column(c)->IoOp(kOpRead, cache_->Stripe() * chunk_ + r, tmp, 1).Failed())
                    return DM::Error(COMMON_HERE, Err::PlexIoFailed);
                old = tmp;
            }
            XorInto(scratch + size_t(r) * kSectorSize, old, kSectorSize);
        }
    }
    for (uint32_t r = 0; r < chunk_; ++r) {
        if (!wanted(r)) continue;
        std::memcpy(cache_->Cell(x, r), scratch + size_t(r) * kSectorSize, kSectorSize);
        cache_->SetLoaded(x, r);
    }
    return Common::Error();
}

Common::Error RaidParityBase::WriteBack() {
    const uint32_t n = ColumnCount();
    std::vector<uint8_t> mask(chunk_, 0);
    bool any = false;
    for (uint32_t c = 0; c < n; ++c)
        for (uint32_t r = 0; r < chunk_; ++r)
            if (cache_->Dirty(c, r)) mask[r] = 1, any = true;
    if (!any) return Common::Error();
    struct Forget {
        StripeCache* cache;
        ~Forget() { cache->Select(cache->Stripe()); }
    } forget{cache_.get()};

    const uint32_t p = MapChunk(cache_->Stripe() * (n - 1)).parity;

    // 1. Load what the parity needs and the cache lacks.
    for (uint32_t c = 0; c < n; ++c) {
        if (c == p) continue;
        Common::Error e = LoadRows(c, [&](uint32_t r) {
            return mask[r] && !cache_->Dirty(c, r) && !cache_->Loaded(c, r);
        });
        if (e.Failed()) {
            cache_->SetFailed(c);
            RaiseStatus(PlexDegraded);
        }
    }

    // 2. One unreadable data column is rebuilt from the old parity; with two
    // the stripe's parity cannot be made, and nothing is written.
    if (cache_->FailedCount() > 1) {
        RaiseStatus(PlexFailed);
        return DM::Error(COMMON_HERE, Err::PlexIoFailed);
    }
    for (uint32_t x = 0; x < n; ++x) {
        if (!cache_->Failed(x)) continue;
        if (RebuildColumn(x, p, mask).Failed()) {
            RaiseStatus(PlexFailed);
            return DM::Error(COMMON_HERE, Err::PlexIoFailed);
        }
    }

    // 3. Parity of the masked rows.
    MakeParity(p, [&](uint32_t r) { return mask[r] != 0; });

    // 4. Every column that can take it, in ascending order.
    for (uint32_t c = 0; c < n; ++c) {
        if (cache_->Failed(c)) continue;
        if (WriteRows(c, [&](uint32_t r) { return cache_->Dirty(c, r); }).Failed()) {
            cache_->SetFailed(c);
            RaiseStatus(cache_->FailedCount() == 1 ? PlexDegraded : PlexFailed);
        }
    }
    if (Status() == PlexFailed) return DM::Error(COMMON_HERE, Err::PlexIoFailed);
    return Common::Error();
}

Common::Error RaidParityBase::RecalculateStripe(uint64_t offset) {
    if (Common::Error e = CheckLayout(); e.Failed()) return e;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const uint32_t n = ColumnCount();
    if (!cache_ || cache_->Columns() != n || cache_->Chunk() != chunk_)
        cache_ = std::make_unique<StripeCache>(n, chunk_);
    const ChunkResult where = MapChunk(offset / chunk_);
    const uint64_t length = ColumnLength();
    if (where.stripe * chunk_ >= length) return DM::Error(COMMON_HERE, Err::BeyondColumn);
    // The last stripe may be shorter than a chunk.
    const uint64_t rows = std::min<uint64_t>(chunk_, length - where.stripe * chunk_);
    cache_->Select(where.stripe);
    struct Forget {
        StripeCache* cache;
        ~Forget() { cache->Select(cache->Stripe()); }
    } forget{cache_.get()};

    const uint32_t p = where.parity;
    for (uint32_t c = 0; c < n; ++c) {
        if (c == p) continue;
        if (LoadRows(c, [&](uint32_t r) { return r < rows; }).Failed()) {
            RaiseStatus(PlexDegraded);
            return DM::Error(COMMON_HERE, Err::PlexIoFailed);
        }
    }
    MakeParity(p, [&](uint32_t r) { return r < rows; });
    if (WriteRows(p, [&](uint32_t r) { return cache_->Dirty(p, r); }).Failed()) {
        RaiseStatus(PlexDegraded);
        return DM::Error(COMMON_HERE, Err::PlexIoFailed);
    }
    return Common::Error();
}

}  // namespace Fdisk::DM
