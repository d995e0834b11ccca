/*
 * Runs file-system operations picked by flags: DoOperation opens or rebuilds a source processor,
 * then collects maps, sets a label, builds a target and finishes a placement, always in that
 * order. The public functions below fix the flags and fill an OperationRecords with pointers to
 * the caller's records. Detection and analysis go through Query, which works on a fresh record and
 * hands it back unless the operation was cancelled. DoOperationSafe turns raised errors into
 * results, while the functions that call DoOperation directly let them through.
 */
#include "resizer/fs_operation.h"

#include <algorithm>

#include "resizer/backup/snapshot_source.h"
#include "resizer/label_change.h"
#include "resizer/processor_factory.h"
#include "storage/simple_disk.h"

namespace resizer {

namespace {

// Yields the source processor, either opened from the disk or rebuilt from a record. With both
// flags set, kOpOpen wins.
std::unique_ptr<FSProcessor> OpenFor(uint32_t flags, const VolumeInfo& info,
                                     VolumeInfo* destination, const FormatParameters* options) {
    if (flags & kOpOpen) {
        // Quiet means the open itself is the purpose, so its description may go straight into
        // destination. For a label, a build or the auxiliary maps it must not, since a build still
        // reads its target placement from that record.
        const bool quiet = !(flags & (kOpSetLabel | kOpBuild | kOpAuxiliaryMaps));
        SourceRequest request;
        // A copy to kFsNone needs the source's sectors, not its files.
        request.sectorBySector = (flags & kOpBuild) && options && options->targetType == kFsNone;
        request.describe = quiet && destination;
        request.describeOnly = quiet;
        // Level bit 1 asks for the read by itself, so 0x101 reads at level 1, while 0x300 reads at
        // level 0.
        request.readControlStructures = (flags & (0x001 | kOpReadControl)) != 0;
        request.mode = flags & kOpLevelMask;
        request.underSnapshot = (flags & kOpPrepare) != 0;
        return PrepareSource(request, info, quiet ? destination : nullptr);
    }
    // Works from the record alone, so a plan can be made for a source whose disk is not at hand.
    // Without options the volume keeps its own type.
    if (flags & kOpFromInfo) {
        const uint32_t target = options ? options->targetType : info.type;
        return RebuildProcessor(info, target, (flags & kOpBuild) != 0, (flags & kOpAdjust) != 0);
    }
    // Neither flag: formatting and plain planning have no source, and the caller gets null.
    return nullptr;
}

// Sets the flag once sectors have been written and otherwise leaves it alone, so a mark from an
// earlier step survives.
void MarkChanged(bool* flag, const FSProcessor* p) {
    if (flag && p && p->CopiedSectors() > 0) *flag = true;
}

const FormatParameters& Need(const FormatParameters* options) {
    if (!options) RaiseInternal(COMMON_HERE, "Internal error: operation parameters not specified");
    return *options;
}

}  // namespace

void DoOperation(uint32_t flags, const OperationRecords& r) {
    // A rebuilt source passes without a disk unless it is to be adjusted, because FinishRestore
    // works on the volume itself.
    if ((flags & (kOpOpen | kOpAdjust)) && (!r.source || !r.source->disk))
        RaiseInternal(COMMON_HERE, "Internal error: source drive not specified");
    std::unique_ptr<FSProcessor> source;
    if (flags & kOpMerge) {
        // Only a real merge needs the directory name; a merge plan may go without it.
        if ((flags & kOpCopy) &&
            (!r.options || !r.options->mergeDirectory || !r.options->mergeDirectory[0]))
            RaiseInternal(COMMON_HERE, "Internal error: merge directory name not specified");
        if (!r.source || !r.second)
            RaiseInternal(COMMON_HERE, "Internal error: source drive not specified");
        std::unique_ptr<FSProcessor> first = OpenFor(flags, *r.source, r.destination, r.options);
        std::unique_ptr<FSProcessor> second = OpenFor(flags, *r.second, r.destination, r.options);
        if (!first || !second) RaiseInternal(COMMON_HERE, "Internal error: nothing to merge");
        // If Merge raises, first still belongs to its unique_ptr here and is destroyed normally.
        // It may be released only after Merge has returned.
        source = first->Merge(std::move(second), r.options ? r.options->mergeDirectory : nullptr);
        // The merged source owns both volumes now.
        first.release();
    } else if (r.source) {
        source = OpenFor(flags, *r.source, r.destination, r.options);
    }
    if ((flags & (kOpBackupMaps | kOpAuxiliaryMaps | kOpSetLabel | kOpAdjust)) && !source)
        RaiseInternal(COMMON_HERE, "Internal error: source drive not specified");

    if (flags & kOpBackupMaps) {
        if (!r.bitmap || !r.regions)
            RaiseInternal(COMMON_HERE, "Internal error: backup maps not specified");
        // For backup maps, bitmap receives the used blocks. The auxiliary step below uses the same
        // pointer for the unchanged blocks.
        source->GetBitmap(*r.bitmap);
        source->GetRegions(*r.regions);
    }
    if (flags & kOpAuxiliaryMaps) {
        if (!r.bitmap || !r.auxiliaryBitmap || !r.auxiliaryList)
            RaiseInternal(COMMON_HERE, "Internal error: auxiliary maps not specified");
        try {
            source->GetUnchangedBlocks(*r.auxiliaryBitmap, *r.auxiliaryList, *r.bitmap);
        } catch (const Common::Error& e) {
            // Without the maps every used block is copied: slower, never
            // wrong. A cancel still ends the operation.
            if (e.Code() == Err::Cancelled) throw;
            // The three outputs are emptied together, because a failure may have left some of them
            // half filled and they are meaningful only as a set.
            r.auxiliaryBitmap->Release();
            r.auxiliaryList->clear();
            r.bitmap->Release();
        }
    }
    if (flags & kOpSetLabel) {
        const FormatParameters& options = Need(r.options);
        // The label goes in in place, or through an in-place copy of the
        // volume's own type; anything else fails rather than claiming a
        // label that was never written.
        source.reset();
        // ChangeLabel describes its result in a separate record, so the destination, which may be
        // the source record itself, keeps its other fields and takes over just the label.
        VolumeInfo out;
        bool modified = false;
        try {
            ChangeLabel(*r.source, options, out, &modified);
        } catch (...) {
            if (modified && r.targetChanged) *r.targetChanged = true;
            throw;
        }
        if (modified && r.targetChanged) *r.targetChanged = true;
        if (r.destination) std::copy(out.label, out.label + 64, r.destination->label);
    }
    if (flags & kOpBuild) {
        const FormatParameters& options = Need(r.options);
        if (!r.destination)
            RaiseInternal(COMMON_HERE, "Internal error: destination drive not specified");
        VolumeInfo& d = *r.destination;
        std::unique_ptr<FSProcessor> target = CreateProcessor(options.targetType);
        // A plan gets a null disk and start 0. The sector size must then be in the record, as
        // SetPlacement has no disk to ask and raises on 0.
        if (!(flags & (kOpFormat | kOpCopy))) {
            target->SetPlacement(nullptr, d.sectorSize, 0, d.partitionSectors, nullptr, nullptr,
                                 nullptr);
        } else {
            if (!d.disk)
                RaiseInternal(COMMON_HERE, "Internal error: destination drive not specified");
            // A copy obeys the source's cancel flag, a format the destination's. A null flag means
            // the work cannot be cancelled.
            const std::atomic<uint8_t>* cancel =
                (flags & kOpCopy) && r.source ? r.source->cancelFlag : d.cancelFlag;
            target->SetPlacement(d.disk, d.sectorSize, d.firstSector, d.partitionSectors, cancel,
                                 options.progress, nullptr);
        }
        try {
            // The layout has to be settled before Format or Resize writes by it. Source is null
            // for a format or a plain plan.
            target->CalculateParameters(options, source.get());
            if (flags & kOpFormat) target->Format();
            if (flags & kOpCopy) {
                if (!source)
                    RaiseInternal(COMMON_HERE, "Internal error: source drive not specified");
                // An in-place move is never interrupted half-way.
                if (Overlaps(*source, *target)) {
                    // Both sides need this: reads check the source's flag and writes the target's,
                    // and either could raise with part of the volume already overwritten.
                    source->DisableCancel();
                    target->DisableCancel();
                }
                target->Resize(*source);
            }
        } catch (...) {
            // Resize or Format may fail after some writes, and the caller must learn that the old
            // contents are gone.
            MarkChanged(r.targetChanged, target.get());
            throw;
        }
        MarkChanged(r.targetChanged, target.get());
        // A plan from a record is only as complete as that record. The mark is read before
        // GetVolumeInfo rewrites d, and stored afterwards because GetVolumeInfo clears the record
        // first.
        const bool complete = (flags & kOpFromInfo) ? (r.source && r.source->described) : true;
        target->GetVolumeInfo(d);
        d.described = complete;
    }
    if (flags & kOpAdjust) source->FinishRestore(Need(r.options));
}

// Other exception types than these two are not caught and pass to the caller.
Common::Error DoOperationSafe(uint32_t flags, const OperationRecords& records) {
    try {
        NewHandlerScope scope;
        DoOperation(flags, records);
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
    return Common::Error();
}

namespace {

// Runs a query on a fresh record made from the volume's placement and
// hands the result back (see the header). placed: the volume as it lies
// on the device read instead of info's own placement.
Common::Error Query(uint32_t flags, VolumeInfo& info, const VolumeInfo* placed = nullptr) {
    // A copy is opened, so whatever the operation does to its source record does not reach info.
    VolumeInfo at = placed ? *placed : info;
    VolumeInfo fresh;
    fresh.disk = at.disk;
    // A recorded sector size wins; with 0 the disk is asked, and without a disk it stays 0.
    fresh.sectorSize = at.sectorSize ? at.sectorSize : (at.disk ? at.disk->SectorSize() : 0);
    fresh.firstSector = at.firstSector;
    fresh.partitionSectors = at.partitionSectors;
    // Starts out as one plain volume of one-sector blocks, which is what remains if no description
    // gets filled in.
    fresh.fsSectors = at.partitionSectors;
    fresh.sectorsPerBlock = 1;
    fresh.cancelFlag = at.cancelFlag;
    std::copy(at.markedSectors, at.markedSectors + 4, fresh.markedSectors);
    OperationRecords r;
    r.source = &at;
    r.destination = &fresh;
    Common::Error e = DoOperationSafe(flags, r);
    // Returning before Assign is what leaves info untouched after a cancel.
    if (e.Failed() && e.Code() == Err::Cancelled) return e;
    // The volume may have been read through another device, so the placement found there is
    // replaced by info's own. Otherwise info would keep pointing at a snapshot device.
    fresh.disk = info.disk;
    fresh.firstSector = info.firstSector;
    fresh.partitionSectors = info.partitionSectors;
    std::copy(info.markedSectors, info.markedSectors + 4, fresh.markedSectors);
    fresh.cancelFlag = info.cancelFlag;
    // Settings of the caller rather than findings, so they are carried over from the old record.
    fresh.allowedTypes = info.allowedTypes;
    fresh.extraSize = info.extraSize;
    if (e.Failed()) {
        // A failed description tries no further type next time: the
        // recorded one (or the whole volume) is what a later open gets.
        fresh.described = false;
        fresh.allowedTypes = 0;
        fresh.error = e;
    } else {
        fresh.error = Common::Error();
    }
    // Reached on failure as well, so the record carries the error that is also returned.
    info.Assign(fresh);
    return e;
}

}  // namespace

Common::Error RecognizeFileSystem(VolumeInfo& info) {
    return Query(kOpOpen, info);
}
Common::Error ReadFileSystemSummary(VolumeInfo& info) {
    return Query(kOpOpen | 1, info);
}
// Flags 0x300 with level 0: the control structures are read in full analysis, without the level-1
// bit of the summary.
Common::Error AnalyseVolume(VolumeInfo& info) {
    return Query(kOpOpen | kOpReadControl, info);
}

Common::Error AnalyseStreamVolume(VolumeInfo& info) {
    return Query(kOpOpen | kOpReadControl | kOpLevelStream, info);
}

// Returns the device's error without touching info if the validity check fails or itself raises.
Common::Error AnalyseThroughSnapshot(VolumeInfo& info, snapshot_volume& device) {
    try {
        if (!device.StillValid()) Raise(COMMON_HERE, Err::SnapshotFailed);
    } catch (const Common::Error& e) {
        return e;
    }
    VolumeInfo placed = info;
    placed.disk = &device;
    placed.firstSector = 0;
    // The smaller size counts: a volume of 1000 sectors on a device of 900 is read as 900, so no
    // read runs past the device.
    placed.partitionSectors = std::min(info.partitionSectors, device.SectorCount());
    // A device that is not ready yet is handed the volume's block grid
    // before its control structures are read through it.
    const uint32_t read = device.Ready(kSnapshotReadyAsked) ? kOpReadControl : kOpPrepare;
    return Query(kOpOpen | read, info, &placed);
}

// The same record is source and destination. After success only its label is replaced.
Common::Error SetVolumeLabel(const FormatParameters& options, VolumeInfo& info,
                             bool* targetChanged) {
    OperationRecords r;
    r.options = &options;
    r.source = &info;
    r.destination = &info;
    r.targetChanged = targetChanged;
    return DoOperationSafe(kOpOpen | kOpSetLabel, r);
}

// The destination record must already hold disk, start, size and sector size; it is rewritten with
// the new volume's description only when the copy succeeds.
Common::Error CopyVolume(const FormatParameters& options, VolumeInfo& source,
                         VolumeInfo& destination, bool* targetChanged) {
    OperationRecords r;
    r.options = &options;
    r.source = &source;
    r.destination = &destination;
    r.targetChanged = targetChanged;
    return DoOperationSafe(kOpOpen | kOpReadControl | kOpBuild | kOpCopy, r);
}

// No source is opened, so the parameters come from options and the placement in destination alone.
Common::Error FormatVolume(const FormatParameters& options, VolumeInfo& destination) {
    OperationRecords r;
    r.options = &options;
    r.destination = &destination;
    return DoOperationSafe(kOpBuild | kOpFormat, r);
}

// Needs sectorSize and partitionSectors in destination; its disk is ignored and comes back as
// null.
Common::Error PlanVolume(const FormatParameters& options, VolumeInfo& destination) {
    OperationRecords r;
    r.options = &options;
    r.destination = &destination;
    return DoOperationSafe(kOpBuild, r);
}

// The source is rebuilt from its record, which must hold a valid block layout.
Common::Error PlanVolumeFrom(const FormatParameters& options, VolumeInfo& source,
                             VolumeInfo& destination) {
    OperationRecords r;
    r.options = &options;
    r.source = &source;
    r.destination = &destination;
    return DoOperationSafe(kOpBuild | kOpFromInfo, r);
}

// Both sources are opened with the same flags and read completely before the target is built. The
// options must name a merge directory.
Common::Error MergeVolumes(const FormatParameters& options, VolumeInfo& first, VolumeInfo& second,
                           VolumeInfo& destination, bool* targetChanged) {
    OperationRecords r;
    r.options = &options;
    r.source = &first;
    r.second = &second;
    r.destination = &destination;
    r.targetChanged = targetChanged;
    return DoOperationSafe(kOpOpen | kOpReadControl | kOpBuild | kOpCopy | kOpMerge, r);
}

Common::Error PlanMerge(const FormatParameters& options, VolumeInfo& first, VolumeInfo& second,
                        VolumeInfo& destination) {
    OperationRecords r;
    r.options = &options;
    r.source = &first;
    r.second = &second;
    r.destination = &destination;
    return DoOperationSafe(kOpBuild | kOpFromInfo | kOpMerge, r);
}

// The level bit 0x4 travels in the flags to the source's request as its mode. Errors are raised,
// not returned.
void CopyStreamWithFormat(const FormatParameters& options, VolumeInfo& source,
                          VolumeInfo& destination) {
    OperationRecords r;
    r.options = &options;
    r.source = &source;
    r.destination = &destination;
    DoOperation(kOpOpen | kOpReadControl | kOpLevelStream | kOpBuild | kOpCopy, r);
}

// The processor is rebuilt from info instead of opened, as the restored volume may not be readable
// as it stands until adjusted. info.disk must be set.
void FinishPlacement(const FormatParameters& options, VolumeInfo& info) {
    OperationRecords r;
    r.options = &options;
    r.source = &info;
    DoOperation(kOpFromInfo | kOpAdjust, r);
}

void GetBackupMaps(const VolumeInfo& info, bool full, NumberArray& regions, Bitmap& used,
                   VolumeInfo& described) {
    if (!info.disk) RaiseInternal(COMMON_HERE, "Internal error: snapshot drive not specified");
    VolumeInfo whole = info;
    whole.firstSector = 0;
    whole.partitionSectors = info.disk->SectorCount();
    described = VolumeInfo();
    OperationRecords r;
    r.source = &whole;
    r.destination = &described;
    r.regions = &regions;
    r.bitmap = &used;
    // Level 1 or 3 already asks for the control structures, so kOpReadControl is not needed. No
    // build flag is set, so the open fills described.
    DoOperation(kOpBackupMaps | kOpOpen | (full ? 3u : 1u), r);
}

// Works on a copy because the operation takes a modifiable source, while info stays const. The
// three maps come back empty when they cannot be had.
void GetAuxiliaryMapsOf(const VolumeInfo& info, Bitmap& items, std::vector<uint8_t>& hashes,
                        Bitmap& unchanged) {
    VolumeInfo copy = info;
    OperationRecords r;
    r.source = &copy;
    r.bitmap = &unchanged;
    r.auxiliaryBitmap = &items;
    r.auxiliaryList = &hashes;
    DoOperation(kOpAuxiliaryMaps | kOpOpen, r);
}

}  // namespace resizer
