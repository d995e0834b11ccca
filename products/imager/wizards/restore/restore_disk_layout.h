// An archived disk laid out anew on a disk of the machine that differs in
// size or geometry: the archive's partitions, in their order on the disk,
// each get a share of the destination in proportion to its size, rounded
// to the destination's cylinders, and are copied one after the other from
// the disk's start. While a copy does not fit there, the partitions give
// up one of the source's cylinders at a time and the layout is tried
// again.
//
// Rules:
// - Only journal commands are written; nothing reaches a disk.
// - The whole layout (the destination cleared, the copies, the boot
//   record) is one journal operation; an attempt that failed is taken
//   back out of the journal before the next, and a layout that cannot be
//   made leaves nothing planned.
// - No copy is planned below the size its file system needs or above what
//   the layer can make of it; a partition the layer copies only sector by
//   sector keeps its size.
// - The copy of the partition the archived disk's own table marks active
//   is made active: the layer keeps no table entries for an archive.
// - Sizes and sectors are 64-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "products/imager/wizards/clone/layout_entry.h"

// The start sector of the active primary entry in the archived disk's own
// sector 0 (the archive's first-track item): the layer keeps no table
// entries for an archive's partitions, so it cannot tell which one the
// disk started. None when the sector is unreadable, carries no boot
// record or has no single active entry.
std::optional<uint64_t> ArchivedActiveStart(da_value disk);

class RestoreDiskLayout {
public:
    // source: a disk of the archive's computer; target: a disk of the
    // machine.
    RestoreDiskLayout(da_value source, da_value target) : source_(source), target_(target) {}

    // Plans the layout; kDone in the result when it is in the journal.
    LayoutResult plan();
    // The table of the last attempt (the planned sizes after plan()).
    const std::vector<LayoutEntry>& table() const { return table_; }

private:
    // The source's partitions with the bounds of their copies onto the
    // target.
    bool buildTable(LayoutResult& result);
    // The sizes scaled to the target's space.
    bool scale(LayoutResult& result);
    // One attempt recorded as one journal operation.
    bool recordAttempt(LayoutResult& result);

    da_value source_ = 0;
    da_value target_ = 0;
    std::vector<LayoutEntry> table_;
};
