// The plex I/O of RAID-4 and RAID-5 plexes. Volume sectors map to data
// columns with a fixed (RAID-4) or rotating (RAID-5) parity column; reads go
// straight to the columns and rebuild a missing or failing column from the
// others; writes collect a stripe in a one-stripe cache and write it back
// with the parity recomputed, tolerating one failed column per stripe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/dm/dm_column.h"
#include "fdisk/ver2/dm/dm_io.h"
#include "fdisk/ver2/named_vars.h"

namespace Fdisk::DM {

struct ChunkResult {
    uint32_t parity = 0;
    uint32_t data = 0;
    uint64_t stripe = 0;

    friend bool operator==(const ChunkResult&, const ChunkResult&) = default;
};

// Maps a data chunk number to its stripe, parity column and data column,
// with D data columns out of N. Stateless, so that concurrent reads share it.
class ChunkIndex {
public:
    virtual ~ChunkIndex() = default;
    virtual ChunkResult Map(LayoutType layout, uint64_t chunk, uint32_t d, uint32_t n) const = 0;
};

// Parity on the last column.
class ChunkIndex4 final : public ChunkIndex {
public:
    ChunkResult Map(LayoutType layout, uint64_t chunk, uint32_t d, uint32_t n) const override;
};

// Parity rotating by layout; a layout other than 0..3 is refused by the
// plex before it maps anything.
class ChunkIndex5 final : public ChunkIndex {
public:
    ChunkResult Map(LayoutType layout, uint64_t chunk, uint32_t d, uint32_t n) const override;
};

// One stripe: N columns of C rows of 512 bytes, with dirty, loaded and
// failed marks.
class StripeCache {
public:
    StripeCache(uint32_t columns, uint32_t chunk);

    uint8_t* Cell(uint32_t column, uint32_t row) {
        return buffer_.Data() + (uint64_t(column) * chunk_ + row) * kSectorSize;
    }
    bool Dirty(uint32_t c, uint32_t r) const { return dirty_[Bit(c, r)]; }
    bool Loaded(uint32_t c, uint32_t r) const { return loaded_[Bit(c, r)]; }
    void SetDirty(uint32_t c, uint32_t r) { dirty_[Bit(c, r)] = 1; }
    void SetLoaded(uint32_t c, uint32_t r, bool on = true) { loaded_[Bit(c, r)] = on; }
    bool Failed(uint32_t c) const { return failed_[c]; }
    void SetFailed(uint32_t c) { failed_[c] = 1; }
    uint32_t FailedCount() const;
    bool AnyDirty() const;

    // Clears every mark and takes the stripe number; the bytes stay.
    void Select(uint64_t stripe);
    uint64_t Stripe() const { return stripe_; }
    uint32_t Columns() const { return columns_; }
    uint32_t Chunk() const { return chunk_; }
    // One column's worth of scratch space.
    uint8_t* Scratch() { return scratch_.Data(); }

private:
    size_t Bit(uint32_t c, uint32_t r) const { return size_t(c) * chunk_ + r; }

    uint32_t columns_;
    uint32_t chunk_;
    std::vector<uint8_t> dirty_;
    std::vector<uint8_t> loaded_;
    std::vector<uint8_t> failed_;
    AlignedBuffer buffer_;
    AlignedBuffer scratch_;
    uint64_t stripe_ = 0;
};

class RaidParityBase : public PlexIO {
public:
    // Reads "PlexStatus", "ChunkSize" (default 128) and "LayoutName"
    // (default 0).
    RaidParityBase(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id,
                   std::unique_ptr<ChunkIndex> index, bool layout_matters);
    ~RaidParityBase() override;

    Common::Error IoOp(int op, uint64_t offset, void* buffer, uint64_t count) override;
    Common::Error CheckRange(uint64_t offset, uint64_t count) const override;

    // Makes the parity of the stripe that holds the volume sector agree with
    // the data columns on the disks.
    Common::Error RecalculateStripe(uint64_t offset);

    uint32_t ColumnCount() const { return uint32_t(columns_->size()); }
    uint32_t ChunkSize() const { return chunk_; }
    LayoutType Layout() const { return layout_; }
    // Chunk number to columns and stripe, with this plex's layout.
    ChunkResult MapChunk(uint64_t chunk) const;

private:
    struct Piece;
    // BadLayout unless the plex can be served: at least two columns
    // numbered 0..N-1, a chunk size, and a known layout where it matters.
    Common::Error CheckLayout() const;
    uint64_t ColumnLength() const;
    template <class Fn>
    bool ForEachPiece(uint64_t offset, uint64_t count, Fn fn) const;

    Common::Error Read(uint64_t offset, uint8_t* buffer, uint64_t count);
    Common::Error Write(uint64_t offset, const uint8_t* buffer, uint64_t count);
    // Writes the cached stripe with its parity; then forgets it, so that a
    // later request reads what it needs from the disks again.
    Common::Error WriteBack();
    // Reads the runs of rows that want() picks from column c into its cells.
    template <class Want>
    Common::Error LoadRows(uint32_t c, Want want);
    template <class Want>
    Common::Error WriteRows(uint32_t c, Want want);
    // Calls fn(first row, rows) for each run of adjacent rows that want()
    // picks.
    template <class Want, class Fn>
    void ForEachRun(Want want, Fn fn) const;
    // Parity column p of the rows want() picks: the XOR of the other
    // columns; those rows of p become dirty.
    template <class Want>
    void MakeParity(uint32_t p, Want want);
    // Puts into the failed column x the contents it has on disk, for the
    // masked rows it has no new data for: old parity XOR the old contents
    // of the other data columns.
    Common::Error RebuildColumn(uint32_t x, uint32_t p, const std::vector<uint8_t>& mask);
    SubIO* Column(uint32_t c) const { return columns_->at(c).get(); }

    Columns* columns_;
    uint32_t chunk_;
    LayoutType layout_;
    std::unique_ptr<ChunkIndex> index_;
    bool layout_matters_;
    // Writes and parity recalculation share the one-stripe cache.
    std::mutex cache_mutex_;
    std::unique_ptr<StripeCache> cache_;
};

class Raid4PlexIO final : public RaidParityBase {
public:
    Raid4PlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id);
    void Accept(PlexIoVisitor& visitor) override { visitor.Visit(*this); }
};

class Raid5PlexIO final : public RaidParityBase {
public:
    Raid5PlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id);
    void Accept(PlexIoVisitor& visitor) override { visitor.Visit(*this); }
};

// dst ^= src over whole 512-byte sectors.
void XorInto(uint8_t* dst, const uint8_t* src, size_t bytes);

}  // namespace Fdisk::DM
