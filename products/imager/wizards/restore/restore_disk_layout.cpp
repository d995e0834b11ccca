#include "products/imager/wizards/restore/restore_disk_layout.h"

#include <optional>
#include <vector>

#include "processor/byte_order.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "products/imager/wizards/clone/layout_scaling.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_partition_settings.h"
#include "storage/stddisk.h"

namespace P = DaParam;

namespace {

constexpr uint32_t kWalkLimit = 4096;

da_value Get(uint32_t id) {
    return da_get_param(id);
}
void Set(uint32_t id, da_value v) {
    da_set_param(id, v);
}

// Opens the copy context of the source holder towards the target disk.
void OpenCopy(da_value sourceDisk, uint32_t holderId, da_value target) {
    Set(P::kCurDisk, sourceDisk);
    Set(P::kId, holderId);
    Set(P::kCopy, 0);
    Set(P::kDisk, target);
}

// Selects the partition of the disk that the copy placed at [at, at +
// size) became (a logical one starts behind its table's track).
bool SelectPartitionIn(da_value disk, uint64_t at, uint64_t size) {
    Set(P::kCurDisk, disk);
    Set(P::kId, 0);
    for (uint32_t guard = 0; guard < kWalkLimit; ++guard) {
        Set(P::kNextDisk, 0);
        if (Get(P::kHolder) == 0) return false;
        const uint64_t begin = Get(P::kBegin);
        if (Get(P::kIsPartition) && !Get(P::kIsTable) && begin >= at && begin < at + size)
            return true;
    }
    return false;
}

}  // namespace

std::optional<uint64_t> ArchivedActiveStart(da_value disk) {
    stddisk* d = DaProcessor::FindDisk(uint32_t(disk));
    if (!d || d->SectorSize() < 512) return std::nullopt;
    std::vector<uint8_t> sector(d->SectorSize());
    if (d->Read(0, sector.data(), 1).Failed()) return std::nullopt;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    std::optional<uint64_t> found;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* entry = sector.data() + 446 + 16 * i;
        if (entry[0] != 0x80 || entry[4] == 0) continue;
        if (found) return std::nullopt;  // two active entries: none is sure
        found = Processor::Bytes::GetLe32(entry + 8);
    }
    return found;
}

bool RestoreDiskLayout::buildTable(LayoutResult& result) {
    table_.clear();
    // The source's partitions in the order of the disk.
    Set(P::kSortComputer, Get(P::kComputer));
    Set(P::kCurDisk, source_);
    Set(P::kSortDisk, source_);
    Set(P::kHolder, 0);
    for (uint32_t guard = 0; guard < kWalkLimit; ++guard) {
        Set(P::kNextSort, 0);
        if (Get(P::kHolder) == 0) break;
        if (!Get(P::kIsPartition) || Get(P::kIsTable)) continue;
        LayoutEntry e;
        e.disk = uint32_t(source_);
        e.holderId = uint32_t(Get(P::kId));
        e.begin = Get(P::kBegin);
        e.origSize = e.newSize = Get(P::kSize);
        e.fsType = uint32_t(Get(P::kFs));
        table_.push_back(e);
    }
    if (table_.empty()) {
        result = {LayoutCode::kNothingToCopy, 0, 0};
        return false;
    }
    const std::optional<uint64_t> activeStart = ArchivedActiveStart(source_);
    // The bounds of each copy, asked of a context that is dropped again,
    // on the destination as the layout finds it: cleared (a trial taken
    // back out of the journal afterwards).
    RestoreJournal::Record([&] {
        Set(P::kCurDisk, target_);
        Set(P::kClearDisk, 0);
    });
    struct TakeBack {
        ~TakeBack() { RestoreJournal::RollBack(); }
    } takeBack;
    for (size_t i = 0; i < table_.size(); ++i) {
        LayoutEntry& e = table_[i];
        // The kind and the table entry as the partition itself tells them
        // (a sorted walk does not).
        Set(P::kCurDisk, source_);
        Set(P::kId, e.holderId);
        // Outside a context 118 is the planned partition's option, not the
        // holder's kind, and an archive's partitions carry no table
        // numbers: a partition outside every extended partition is a
        // primary one.
        const da_value n = Get(P::kNumber);
        e.active = Get(P::kActive) != 0;
        e.primary = Get(P::kExtPartStart) == 0 && Get(P::kError) != 0;
        if (e.primary && activeStart && *activeStart == e.begin) e.active = true;
        Set(P::kCurDisk, source_);
        Set(P::kId, e.holderId);
        // The entry it had, when the table's numbering is known.
        e.number = e.primary && n >= 1 && n <= 4 ? uint32_t(n) : 0;
        OpenCopy(source_, e.holderId, target_);
        // Resized with its own file system: without it the copy is a
        // sector copy of its own size.
        if (e.fsType != 0) Set(P::kFs, e.fsType);
        if (!Get(P::kIsContextFilled)) {
            // Copied sector by sector, at its own size.
            Set(P::kFs, 0);
            e.fixed = 1;
            e.fsType = 0;
        }
        if (!Get(P::kIsContextFilled)) {
            result = {LayoutCode::kCopyFailed, uint32_t(Get(P::kError)), i};
            RestorePartitionSettings::dropContext();
            return false;
        }
        e.minSize = Get(P::kMinimum);
        e.maxSize = Get(P::kMaximum);
        if (e.fixed || e.minSize >= e.maxSize) {
            e.fixed = 1;
            e.newSize = e.origSize;
        }
        RestorePartitionSettings::dropContext();
    }
    result = {LayoutCode::kDone, 0, 0};
    return true;
}

bool RestoreDiskLayout::scale(LayoutResult& result) {
    Set(P::kCurDisk, target_);
    const uint64_t space = Get(P::kDiskSize1);
    const uint64_t cylinder = LayoutCylinder(Get(P::kMaxSect), Get(P::kMaxHead));
    return scaleToSpace(table_, space, cylinder, result);
}

bool RestoreDiskLayout::recordAttempt(LayoutResult& result) {
    bool made = true;
    const bool recorded = RestoreJournal::Record([&] {
        // The destination's own partitions go first.
        Set(P::kCurDisk, target_);
        Set(P::kClearDisk, 0);
        if (Get(P::kError)) {
            result = {LayoutCode::kPartitionFailed, uint32_t(Get(P::kError)), 0};
            made = false;
            return;
        }
        uint64_t position = 0;
        for (LayoutEntry& e : table_) {
            OpenCopy(source_, e.holderId, target_);
            Set(P::kFs, e.fsType);
            Set(P::kBegin, position);
            Set(P::kSize, e.newSize);
            if (!Get(P::kIsContextFilled)) {
                result = {LayoutCode::kCopyFailed, uint32_t(Get(P::kError)), e.number};
                made = false;
                RestorePartitionSettings::dropContext();
                return;
            }
            Set(P::kPrimary, e.primary);
            if (e.primary && e.number != 0) Set(P::kIndex, e.number - 1);
            // The layer aligns the start and the size.
            const uint64_t at = Get(P::kBegin);
            e.newSize = Get(P::kSize);
            position = at + e.newSize;
            Set(P::kFlush, 0);
            if (const da_value err = Get(P::kError)) {
                result = {LayoutCode::kCopyFailed, uint32_t(err), e.number};
                made = false;
                return;
            }
            if (e.active) {
                // The archive's active partition stays the one the disk
                // starts.
                if (!SelectPartitionIn(target_, at, e.newSize)) {
                    result = {LayoutCode::kPartitionFailed, 0, e.number};
                    made = false;
                    return;
                }
                Set(P::kActive, 0);
            }
        }
        // The archived disk's boot code, behind its table.
        Set(P::kCurDisk, target_);
        Set(P::kCopyMbr, source_);
        if (const da_value err = Get(P::kError)) {
            result = {LayoutCode::kCopyFailed, uint32_t(err), 0};
            made = false;
        }
    });
    if (recorded && made) {
        result = {LayoutCode::kDone, 0, 0};
        return true;
    }
    if (result.code == LayoutCode::kDone) result = {LayoutCode::kCopyFailed, 0, 0};
    RestoreJournal::RollBack();
    return false;
}

LayoutResult RestoreDiskLayout::plan() {
    LayoutResult result;
    da_set_param(P::kPush, P::kCurDisk);
    Set(P::kCurDisk, source_);
    const uint64_t sourceCylinder = LayoutCylinder(Get(P::kMaxSect), Get(P::kMaxHead));
    if (buildTable(result) && scale(result)) {
        int64_t position = 0;
        // Every attempt takes one cylinder from one partition: the sizes
        // bound the number of attempts.
        for (uint32_t attempt = 0; attempt < 100000; ++attempt) {
            if (recordAttempt(result)) break;
            if (result.code != LayoutCode::kCopyFailed) break;
            position = shrinkOneStep(table_, position, sourceCylinder);
            if (position < 0) {
                result = {LayoutCode::kNoSpace, 0, 0};
                break;
            }
            result = {LayoutCode::kDone, 0, 0};
        }
    }
    da_set_param(P::kPop, P::kCurDisk);
    return result;
}
