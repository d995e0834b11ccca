// The plex I/O of simple (one column, simple or spanned) and striped
// (RAID-0) plexes. A column failure raises the plex status to Failed and is
// answered with PlexIoFailed; the column's own error goes to the observers.
#pragma once

#include "fdisk/ver2/dm/dm_column.h"
#include "fdisk/ver2/dm/dm_io.h"
#include "fdisk/ver2/named_vars.h"

namespace Fdisk::DM {

class SimplePlexIO final : public PlexIO {
public:
    // Reads "PlexStatus" (default Healthy).
    SimplePlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id);

    void Accept(PlexIoVisitor& visitor) override { visitor.Visit(*this); }
    // The column with the smallest number serves every request.
    Common::Error IoOp(int op, uint64_t offset, void* buffer, uint64_t count) override;
    Common::Error CheckRange(uint64_t offset, uint64_t count) const override;

private:
    Columns* columns_;
};

class Raid0PlexIO final : public PlexIO {
public:
    // Reads "PlexStatus" and "ChunkSize" (default 128 sectors).
    Raid0PlexIO(const NamedVars::VarContainer& vars, Columns* columns, uint32_t plex_id);

    void Accept(PlexIoVisitor& visitor) override { visitor.Visit(*this); }
    // Chunk k of the volume is chunk k / N of column k mod N.
    Common::Error IoOp(int op, uint64_t offset, void* buffer, uint64_t count) override;
    Common::Error CheckRange(uint64_t offset, uint64_t count) const override;
    uint64_t ChunkSize() const { return chunk_; }

private:
    Columns* columns_;
    uint64_t chunk_;
};

}  // namespace Fdisk::DM
