#include "products/imager/wizards/clone/clone_layout.h"

#include <algorithm>

#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/clone/da_param_scope.h"
#include "products/imager/wizards/clone/layout_scaling.h"
#include "products/imager/wizards/clone/mover_disk_plan.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "resizer/backup/errors_image.h"
#include "storage/holder.h"

namespace P = DaParam;

namespace {

da_value Get(uint32_t id) {
    return da_get_param(id);
}
da_value Set(uint32_t id, da_value v) {
    return da_set_param(id, v);
}

// The partition type of the partitions copied sector by sector whatever
// their file system.
constexpr da_value kFixedPartitionType = 188;

void SelectDiskSorted(da_value disk) {
    Set(P::kCurDisk, disk);
    Set(P::kSortDisk, disk);
}

// Walks the holders of the current (sorted) disk: `visit` is called with
// each one selected and may select others; the walk goes on from it.
template <typename Visit>
void ForEachSortedHolder(Visit visit) {
    const da_value disk = Get(P::kCurDisk);
    Set(P::kHolder, 0);
    for (int guard = 0; guard < 100000; ++guard) {
        Set(P::kNextSort, 0);
        const da_value id = Get(P::kId);
        if (!Get(P::kHolder)) return;
        visit();
        // The walk goes on from the holder visited.
        if (Get(P::kCurDisk) != disk || Get(P::kId) != id) {
            Set(P::kCurDisk, disk);
            Set(P::kId, id);
        }
    }
}

// A partition (its holder) or a free region of a disk, in start order.
struct DiskStop {
    da_value holder = 0;  // 0: free space
    uint64_t begin = 0;
    uint64_t size = 0;
};

// The partitions of the disk and (withFree) its free regions, in start
// order. A GPT disk's partitions are the volumes that show the entries of
// its table, and its free space is the table's.
std::vector<DiskStop> StopsOf(da_value disk, bool withFree) {
    std::vector<DiskStop> stops;
    if (DaProcessor::GptPlan::IsGptDiskId(uint32_t(disk))) {
        for (uint32_t v : DaProcessor::GptPlan::VolumesOfDisk(uint32_t(disk))) {
            Set(P::kId, v);
            // A volume's place on its disk is its location's.
            const auto* l = reinterpret_cast<const vol_location*>(uintptr_t(Get(P::kVolLocations)));
            if (l) stops.push_back({v, l->start, l->size});
        }
        if (withFree)
            for (const DaProcessor::Placement::FreeRegion& r :
                 DaProcessor::GptPlan::FreeRegionsOfDisk(uint32_t(disk)))
                stops.push_back({0, r.begin, r.size});
        std::sort(stops.begin(), stops.end(),
                  [](const DiskStop& a, const DiskStop& b) { return a.begin < b.begin; });
        return stops;
    }
    SelectDiskSorted(disk);
    ForEachSortedHolder([&] {
        if (Get(P::kIsPartition))
            stops.push_back({Get(P::kId), uint64_t(Get(P::kBegin)), uint64_t(Get(P::kSize))});
        else if (withFree && Get(P::kIsFree))
            stops.push_back({0, uint64_t(Get(P::kBegin)), uint64_t(Get(P::kSize))});
    });
    return stops;
}

bool IsUsedEntry(const LayoutEntry& e) {
    return e.holderId != 0;
}

}  // namespace

bool CloneLayout::buildLayoutTable(std::vector<LayoutEntry>& table, da_value source,
                                   da_value target, bool withFree, LayoutResult& result) {
    // The copy contexts below only probe the bounds: with "tmp" their
    // flush plans nothing, and the selections are not journaled either.
    DaParamScope keepTmp({P::kTmp});
    Set(P::kTmp, 1);
    DaParamScope scope({P::kCurDisk, P::kSortDisk, P::kHolder});
    const std::vector<DiskStop> stops = StopsOf(source, withFree);
    table.clear();
    if (stops.empty()) {
        result = {LayoutCode::kNothingToCopy, 0, 0};
        return false;
    }
    table.reserve(stops.size());
    for (const DiskStop& stop : stops) {
        LayoutEntry e;
        e.computer = uint32_t(Get(P::kComputer));
        e.disk = uint32_t(source);
        e.begin = stop.begin;
        e.origSize = e.newSize = stop.size;
        if (stop.holder == 0) {
            e.minSize = e.maxSize = e.newSize;
            table.push_back(e);
            continue;
        }
        Set(P::kId, stop.holder);
        e.holderId = uint32_t(stop.holder);
        e.fsType = uint32_t(Get(P::kFs));
        e.fsError = uint32_t(Get(P::kFsError));
        const da_value current = Get(P::kCurrent);
        // Partitions 1 to 4 of a table are its primaries; a copy context
        // below tells exactly.
        e.primary = current >= 1 && current <= 4;
        e.active = Get(P::kActive) != 0;
        e.number = current ? uint32_t(current - 1) : 0;
        e.userData = Get(P::kUserData);
        const da_value type = Get(P::kType);
        if (source == target) {
            e.minSize = Get(P::kMinimum);
            e.maxSize = Get(P::kMaximum);
            table.push_back(e);
            continue;
        }
        e.userData = e.holderId;
        Set(P::kCopy, 0);
        Set(P::kDisk, target);
        // A clone takes over the source's kind, which the context answers.
        Set(P::kClone, 1);
        e.primary = Get(P::kPrimary) != 0;
        if (Get(P::kIsContextFilled)) {
            e.fsType = uint32_t(Get(P::kFs));
        } else {
            // Copied sector by sector.
            e.fixed = 1;
            Set(P::kFs, 0);
            e.fsType = 0;
        }
        if (type == kFixedPartitionType || e.fsType == DaFs::kLinuxSwap) e.fixed = 1;
        if (!Get(P::kIsContextFilled)) {
            result = {LayoutCode::kCopyFailed, uint32_t(Get(P::kError)), table.size()};
            Set(P::kFlush, 0);
            table.clear();
            return false;
        }
        e.minSize = Get(P::kMinimum);
        e.maxSize = Get(P::kMaximum);
        if (e.minSize == e.maxSize) {
            e.fixed = 1;
            e.newSize = e.maxSize;
        }
        Set(P::kFlush, 0);
        table.push_back(e);
    }
    result = {LayoutCode::kDone, 0, 0};
    return true;
}

uint64_t CloneLayout::addressableEnd(da_value disk) {
    // The create context only probes: with "tmp" its flush plans nothing.
    DaParamScope keepTmp({P::kTmp});
    Set(P::kTmp, 1);
    DaParamScope scope({P::kCurDisk, P::kSortDisk, P::kHolder});
    SelectDiskSorted(disk);
    uint64_t begin = 0;
    bool found = false;
    ForEachSortedHolder([&] {
        if (found || !Get(P::kIsFree) || !Get(P::kIsCreatable)) return;
        begin = Get(P::kBegin);
        found = true;
    });
    if (!found) return 0;
    SelectDiskSorted(disk);
    Set(P::kCreate, 0);
    Set(P::kBegin, begin);
    uint64_t end = 0;
    if (Get(P::kIsContextFilled) && !Get(P::kError)) end = Get(P::kBegin) + Get(P::kMaximum);
    Set(P::kFlush, 0);
    return end;
}

bool CloneLayout::planLayout(bool proportional, LayoutResult& result) {
    uint64_t space = 0;
    uint64_t cylinder = 1;
    {
        DaParamScope scope({P::kCurDisk});
        Set(P::kCurDisk, source_);
        if (!Set(P::kDiskLock, 1)) return false;
        Set(P::kCurDisk, target_);
        if (!Set(P::kDiskLock, 1)) return false;
        space = Get(P::kDiskSize1);
        cylinder = LayoutCylinder(Get(P::kMaxSect), Get(P::kMaxHead));
    }
    // A table reaches only so far (an MBR entry 2^32 sectors): the copies
    // are scaled into what the new disk's partitions can address, never
    // past it to be refused or cut.
    if (const uint64_t reach = addressableEnd(target_); reach != 0 && reach < space) space = reach;
    if (!buildLayoutTable(table_, source_, target_, !proportional, result)) return false;
    if (!proportional) {
        for (LayoutEntry& e : table_) e.newSize = e.origSize;
        result = {LayoutCode::kDone, 0, 0};
        return true;
    }
    return scaleToSpace(table_, space, cylinder, result);
}

uint64_t CloneLayout::copyStep() const {
    DaParamScope scope({P::kCurDisk});
    Set(P::kCurDisk, target_);
    uint64_t step = LayoutCylinder(Get(P::kMaxSect), Get(P::kMaxHead));
    // A GPT disk's entries start and end on 1 MiB.
    const uint64_t sectorSize = Get(P::kSectorSize);
    if (DaProcessor::GptPlan::IsGptDiskId(uint32_t(target_)) && sectorSize != 0 &&
        sectorSize < (1u << 20))
        step = std::max<uint64_t>(step, (1u << 20) / sectorSize);
    return step;
}

void CloneLayout::createCopies(LayoutResult& result) {
    const uint64_t step = copyStep();
    DaParamScope scope({P::kCurDisk, P::kHolder});
    uint64_t position = 0;
    result.error = 0;
    for (LayoutEntry& e : table_) {
        if (IsUsedEntry(e)) {
            Set(P::kId, e.userData);
            Set(P::kCopy, 0);
            Set(P::kDisk, target_);
            Set(P::kClone, 1);
            const uint64_t asked = e.newSize;
            Set(P::kBegin, position);
            Set(P::kSize, e.newSize);
            result.error = uint32_t(Get(P::kError));
            if (!Get(P::kIsContextFilled)) {
                // Copied sector by sector.
                Set(P::kFs, 0);
                if (const da_value err = Get(P::kError)) result.error = uint32_t(err);
            }
            if (!Get(P::kIsContextFilled)) {
                result.code = LayoutCode::kCopyFailed;
                result.value = e.number;
                break;
            }
            // The layer aligns the start and the size.
            position = Get(P::kBegin);
            e.newSize = Get(P::kSize);
            Set(P::kFlush, 0);
            if (const da_value err = Get(P::kError)) {
                result.code = LayoutCode::kCopyFailed;
                result.error = uint32_t(err);
                result.value = e.number;
                return;
            }
            // The layer may cut a copy to the room left (a GPT table does):
            // that copy did not fit, so the caller shrinks the others as it
            // does when the layer refuses. A copy of a fixed size (copied
            // sector by sector, or a swap) must keep all of it.
            const bool cut = e.fixed ? e.newSize < asked : e.newSize + step < asked;
            if (asked != 0 && cut) {
                e.newSize = asked;
                result.code = LayoutCode::kCopyFailed;
                result.error = DaErr::kBoundsFailed;
                result.value = e.number;
                return;
            }
        }
        position += e.newSize;
    }
    Set(P::kFlush, 0);
    if (result.code != LayoutCode::kCopyFailed) result.code = LayoutCode::kDone;
}

bool CloneLayout::layoutWorker(bool proportional, LayoutResult& result) {
    DaParamScope scope({P::kCurDisk, P::kSortDisk, P::kHolder, P::kTmp});
    Set(P::kCurDisk, source_);
    if (!Set(P::kDiskLock, 1)) return false;
    Set(P::kDiskCheck, 0);
    const uint64_t sourceSize = Get(P::kDiskSize1);
    Set(P::kCurDisk, target_);
    const uint64_t targetSize = Get(P::kDiskSize1);
    if (targetSize == 0) {
        result = {LayoutCode::kNoSpace, 0, 0};
        Set(P::kFlush, 0);
        return false;
    }
    Set(P::kCurDisk, source_);
    // A step smaller than the new disk's alignment would be rounded away.
    const uint64_t sourceCylinder =
        std::max(LayoutCylinder(Get(P::kMaxSect), Get(P::kMaxHead)), copyStep());
    const bool planned = planLayout(proportional, result);
    if (planned && !table_.empty()) {
        Set(P::kTmp, 0);
        Set(P::kCurDisk, source_);
        int64_t position = 0;
        // Once the last partition was given back its own size it keeps
        // it: taking the rest of the disk again would repeat the attempt.
        bool lastKeepsItsSize = false;
        while (result.code == LayoutCode::kDone) {
            markJournal(MoverMark::kLayoutAttempt);
            LayoutEntry& last = table_.back();
            if (proportional && !lastKeepsItsSize && IsUsedEntry(last)) last.newSize = 0;
            createCopies(result);
            if (!proportional) break;
            bool again = false;
            if (!lastKeepsItsSize && result.code == LayoutCode::kDone && IsUsedEntry(last) &&
                last.newSize < last.origSize && sourceSize < targetSize) {
                last.newSize = last.origSize;
                lastKeepsItsSize = true;
                again = true;
            } else if (result.code == LayoutCode::kCopyFailed &&
                       (result.error == DaErr::kBoundsFailed || result.error == DaErr::kNoRegion)) {
                again = true;
            }
            if (!again) break;
            rollbackTo(MoverMark::kLayoutAttempt);
            result.code = LayoutCode::kDone;
            const int64_t from = position;
            position = shrinkOneStep(table_, position, sourceCylinder);
            // Fixed entries at the end (a swap) end a round early: go on
            // from the first entry.
            if (position < 0 && from != 0) position = shrinkOneStep(table_, 0, sourceCylinder);
            if (position < 0) result = {LayoutCode::kNoSpace, 0, 0};
        }
    }
    Set(P::kFlush, 0);
    return planned;
}

bool CloneLayout::runLayout(bool proportional, LayoutResult& result, const Runner& runner) {
    markJournal(MoverMark::kCopies);
    const std::function<bool()> work = [&] { return layoutWorker(proportional, result); };
    const bool ran = runner ? runner(work) : work();
    if (ran && result.code == LayoutCode::kDone) return true;
    rollbackTo(MoverMark::kCopies);
    return false;
}

bool CloneLayout::applyManualLayout(LayoutResult& result) {
    DaParamScope scope({P::kCurDisk, P::kSortDisk, P::kHolder, P::kTmp});
    SelectDiskSorted(target_);
    std::vector<da_value> sources;
    for (const LayoutEntry& e : table_)
        if (IsUsedEntry(e)) sources.push_back(e.userData);
    std::vector<LayoutEntry> manual;
    if (!buildLayoutTable(manual, target_, target_, true, result)) return false;
    size_t k = 0;
    for (LayoutEntry& e : manual)
        if (IsUsedEntry(e)) e.userData = k < sources.size() ? sources[k++] : 0;
    if (k != sources.size()) {
        // The copies on the destination are no longer the source's
        // partitions one for one.
        result = {LayoutCode::kCopyFailed, 0, 0};
        return false;
    }
    table_ = std::move(manual);
    rollbackTo(MoverMark::kCopies);
    Set(P::kTmp, 0);
    Set(P::kCurDisk, source_);
    markJournal(MoverMark::kCopies);
    createCopies(result);
    const bool ok = result.code == LayoutCode::kDone;
    if (!ok) rollbackTo(MoverMark::kCopies);
    Set(P::kFlush, 0);
    return ok;
}

void CloneLayout::copyGeometry() {
    DaParamScope scope({P::kCurDisk});
    Set(P::kTmp, 0);
    markJournal(MoverMark::kGeometry);
    Set(P::kCurDisk, target_);
    Set(P::kCopyGeometry, source_);
}

void CloneLayout::copyBootRecord() {
    DaParamScope scope({P::kCurDisk});
    Set(P::kTmp, 0);
    markJournal(MoverMark::kBootRecord);
    Set(P::kCurDisk, target_);
    Set(P::kFlush, 0);
    Set(P::kCopyMbr, source_);
}

void CloneLayout::wipeOldDisk(uint32_t wipeMethod) {
    DaParamScope scope({P::kCurDisk});
    Set(P::kTmp, 0);
    // Its own mark: the commit stops in front of it until the copies are
    // known to be good.
    markJournal(MoverMark::kWipeOldDisk);
    Set(P::kCurDisk, source_);
    Set(P::kClearDisk, wipeMethod + 1);
}

bool CloneLayout::newLayoutOnOldDisk() {
    DaParamScope scope({P::kCurDisk, P::kSortDisk, P::kHolder, P::kTmp});
    Set(P::kTmp, 0);
    // Its own mark, as the wipe's: the commit keeps it from the copies' run.
    markJournal(MoverMark::kNewLayout);
    // A GPT disk's partitions are the entries of its table; its protective
    // MBR stays.
    if (DaProcessor::GptPlan::IsGptDiskId(uint32_t(source_))) {
        if (MoverDiskPlan::DeleteAllPartitions(source_)) return true;
        rollbackTo(MoverMark::kNewLayout);
        return false;
    }
    // The last partition first, so that logical drives go before the
    // extended partition that holds them.
    for (int round = 0; round < 4096; ++round) {
        SelectDiskSorted(source_);
        da_value last = 0;
        ForEachSortedHolder([&] {
            if (Get(P::kIsPartition)) last = Get(P::kId);
        });
        if (last == 0) return true;
        SelectDiskSorted(source_);
        Set(P::kId, last);
        Set(P::kDelete, 0);
        if (Get(P::kError) != 0) break;
    }
    rollbackTo(MoverMark::kNewLayout);
    return false;
}

bool CloneLayout::selectFirstPartition(da_value disk) {
    SelectDiskSorted(disk);
    Set(P::kHolder, 0);
    for (int guard = 0; guard < 100000; ++guard) {
        Set(P::kNextSort, 0);
        if (!Get(P::kHolder)) return false;
        if (Get(P::kIsPartition)) return true;
    }
    return false;
}

bool CloneLayout::hasPartitionWhose(da_value disk, bool (*judge)(uint32_t fsError)) {
    DaParamScope scope({P::kCurDisk, P::kSortDisk, P::kHolder});
    bool found = false;
    // A GPT disk's partitions are the volumes of its entries.
    if (DaProcessor::GptPlan::IsGptDiskId(uint32_t(disk))) {
        for (uint32_t v : DaProcessor::GptPlan::VolumesOfDisk(uint32_t(disk))) {
            Set(P::kId, v);
            found = found || judge(uint32_t(Get(P::kFsError)));
        }
        return found;
    }
    SelectDiskSorted(disk);
    ForEachSortedHolder([&] {
        if (Get(P::kIsPartition) && judge(uint32_t(Get(P::kFsError)))) found = true;
    });
    return found;
}

bool CloneLayout::hasErroneousPartition(da_value disk) {
    return hasPartitionWhose(disk, resizer::Err::FileSystemDamaged);
}

bool CloneLayout::hasWholeCopiedPartition(da_value disk) {
    return hasPartitionWhose(disk, resizer::Err::CopiedWholeForItsVersion);
}
