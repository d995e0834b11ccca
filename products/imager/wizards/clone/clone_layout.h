// The plan of a disk clone in the disk-administration journal: a table of
// the source's partitions, their sizes on the destination (as they are or
// scaled to fit), the copies made from it, and the small plans for the
// destination's geometry and boot record and for wiping the old disk.
//
// Rules:
// - Only journal commands are written; nothing touches a disk.
// - The source disk is only read: the table is made with probing contexts
//   that plan nothing, and every copy is planned onto the destination. The
//   old disk is written only by wipeOldDisk, which the wizard plans when the
//   person chose it.
// - Every helper that selects leaves the caller's selection as it was.
// - Sizes and sectors are 64-bit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "products/imager/wizards/clone/layout_entry.h"

class CloneLayout {
public:
    // Runs a planning step (on a worker with progress, in the wizard) and
    // answers its result; the default runs it at once.
    using Runner = std::function<bool(const std::function<bool()>&)>;

    void setDisks(da_value source, da_value target) {
        source_ = source;
        target_ = target;
    }
    da_value source() const { return source_; }
    da_value target() const { return target_; }
    std::vector<LayoutEntry>& table() { return table_; }

    // The holders of `source` in sorted order, partitions and (with
    // withFree) free space; towards another disk each with the bounds of
    // its copy onto `target`.
    bool buildLayoutTable(std::vector<LayoutEntry>& table, da_value source, da_value target,
                          bool withFree, LayoutResult& result);
    // The sizes for the destination: scaled to its size (proportional) or
    // as they are.
    bool planLayout(bool proportional, LayoutResult& result);
    // Plans the copies of the table onto the destination, one after the
    // other from its start.
    void createCopies(LayoutResult& result);
    // The whole plan: sizes, then copies, retried a cylinder smaller while
    // a scaled layout does not fit.
    bool layoutWorker(bool proportional, LayoutResult& result);
    // The plan behind mark 258, taken back when it fails.
    bool runLayout(bool proportional, LayoutResult& result, const Runner& runner = {});
    // The copies made again from the sizes the person set on the
    // destination by hand.
    bool applyManualLayout(LayoutResult& result);

    void copyGeometry();
    void copyBootRecord();
    // wipeMethod 0: one pass of zeros; 1: a pass of ones, then zeros.
    void wipeOldDisk(uint32_t wipeMethod);
    // A new layout begun on the old disk: every partition of it deleted.
    // False when the layer refused a deletion; what was planned of it is
    // taken back then.
    bool newLayoutOnOldDisk();
    static bool selectFirstPartition(da_value disk);
    // A partition of the disk holds a damaged file system: it can only be
    // copied as it is, never resized.
    static bool hasErroneousPartition(da_value disk);
    // A partition of the disk holds a sound file system of a version the
    // processors do not read: it is copied sector by sector and keeps its
    // size, and is not called damaged.
    static bool hasWholeCopiedPartition(da_value disk);
    // The sector after the last one a new partition in the disk's first
    // usable free space can reach, as the layer plans it (0 when it plans
    // none there).
    static uint64_t addressableEnd(da_value disk);

private:
    // Whether `judge` holds for the file-system error of a partition of
    // the disk.
    static bool hasPartitionWhose(da_value disk, bool (*judge)(uint32_t fsError));
    da_value source_ = 0;
    da_value target_ = 0;
    std::vector<LayoutEntry> table_;
    // The new disk's alignment step in sectors: a copy the layer makes
    // smaller than asked by more than this did not fit.
    uint64_t copyStep() const;
};
