#include "processor/diskadm/da_engine_processor.h"

#include <cstring>

#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors.h"
#include "resizer/fs_operation.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace {

// The engine's record of a layer record, placed on its disk.
resizer::VolumeInfo Placed(const PartitionParameters& p, bool needs_disk) {
    resizer::VolumeInfo v = p;
    if (!v.disk && needs_disk) v.disk = FindDisk(p.diskId);
    if (v.disk && v.sectorSize == 0) v.sectorSize = v.disk->SectorSize();
    return v;
}

// What the driver found goes back; the layer's own placement stays, except
// where the driver had to start the volume later inside it (a copy keeps
// its blocks on the source's grid): the record then starts where the file
// system does, so that the entry written from it points at it. A start
// outside the region is the driver's fault and answered as one.
Common::Error Back(PartitionParameters& target, const resizer::VolumeInfo& v) {
    Fdisk::SimpleDisk* disk = target.disk;
    const uint64_t first = target.firstSector, size = target.partitionSectors;
    const std::atomic<uint8_t>* cancel = target.cancelFlag;
    uint64_t begin = first, sectors = size;
    if (v.firstSector != first) {
        const uint64_t shift = v.firstSector - first;
        const uint64_t fs = v.fsSectors ? v.fsSectors : v.partitionSectors;
        if (v.firstSector < first || shift >= size || fs > size - shift)
            return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                                  "Internal error: the volume was placed outside its partition");
        begin = v.firstSector;
        sectors = size - shift;
    }
    static_cast<resizer::VolumeInfo&>(target) = v;
    target.disk = disk;
    target.firstSector = begin;
    target.partitionSectors = sectors;
    target.cancelFlag = cancel;
    return Common::Error();
}

// The archived file systems whose restore may end at another size: the
// image is copied through their own processor (RestoreFromImage), which
// resizes as a copy between disks does.
bool ImageResizable(const PartitionParameters& source, uint32_t type) {
    if (type != source.type || !source.described || source.error.Failed()) return false;
    switch (type) {
        case DaFs::kExt2:
        case DaFs::kExt3:
        case DaFs::kFat16:
        case DaFs::kFat32:
        case DaFs::kNtfs:
            return true;
        default:
            return false;
    }
}

// The estimate of a copy out of an archive partition. Its volume lies in
// the archive's image: a file system its processor may resize is planned
// from the stored description, as a copy of a live volume is (the bounds
// are what that processor can make); any other is written as the image is
// (a plain restore of the stream, see RestoreFromImage): the image engine
// gives the size, and a room smaller than that cannot take the copy.
Common::Error EstimateFromImage(ProcessorRequest& r) {
    stddisk* disk = r.source ? FindDisk(r.source->diskId) : nullptr;
    ArchiveImage* archive = disk ? da_archive_of(disk->computer()) : nullptr;
    if (!archive)
        return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                              "Internal error: the archive of the source is not open");
    resizer::FormatParameters plain;
    uint64_t sectors = 0;
    if (Common::Error e = archive->EstimatePartition(r.image_item, plain, &sectors)) return e;
    if (r.resize_image && ImageResizable(*r.source, r.target->type)) {
        resizer::FormatParameters options;
        options.targetType = r.target->type;
        options.minimal = r.computing_minimum;
        resizer::VolumeInfo source = Placed(*r.source, false);
        source.disk = nullptr;
        resizer::VolumeInfo target = Placed(*r.target, false);
        if (Common::Error e = resizer::PlanVolumeFrom(options, source, target)) return e;
        r.size = target.fsSectors ? target.fsSectors : target.partitionSectors;
        r.keep_data = true;
        r.image_resized = true;
        return Common::Error();
    }
    if (r.target->partitionSectors < sectors)
        return resizer::Error(COMMON_HERE, resizer::Err::ResizeImpossible);
    r.size = sectors;
    r.keep_data = true;
    return Common::Error();
}

}  // namespace

Common::Error EnginePartitionProcessor::Run(ProcessorRequest& r) {
    if (!r.target)
        return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                              "Internal error: destination drive not specified");
    const uint32_t mode = r.mode;
    // The engine works on volumes nothing else uses; a resize of a mounted
    // volume is its own system's work, and planning it here would answer
    // success with nothing resized.
    if (mode == ProcessorMode::kInPlace && r.in_use)
        return resizer::Error(COMMON_HERE, resizer::Err::ResizeImpossible);
    if (mode == ProcessorMode::kInPlace && r.from_image) return EstimateFromImage(r);
    const bool estimate = mode == ProcessorMode::kNewFileSystem ||
                          mode == ProcessorMode::kInPlace || mode == ProcessorMode::kMergeEstimate;
    resizer::FormatParameters options;
    options.targetType = r.target->type;
    options.minimal = r.computing_minimum;
    options.hiddenBase = r.start_reference;
    options.progress = r.progress;
    if (!r.merge_directory.empty()) options.mergeDirectory = r.merge_directory.c_str();
    if (r.label) {
        options.labelGiven = true;
        std::memcpy(options.label, r.label, sizeof options.label);
    }
    resizer::VolumeInfo target = Placed(*r.target, !estimate);
    resizer::VolumeInfo source = r.source ? Placed(*r.source, true) : resizer::VolumeInfo();
    // A source that no processor could read (its description carries the
    // analysis error) is taken sector by sector: whatever it holds comes
    // along unchanged, where its own processor would refuse the copy.
    // A conversion into another file system is still refused.
    if (r.source && r.source->error.Failed() &&
        (mode == ProcessorMode::kChange || mode == ProcessorMode::kInPlace) &&
        (r.target->type == r.source->type || r.target->type == resizer::kFsNone)) {
        options.targetType = resizer::kFsNone;
        // Its type only came from the partition type when nothing was
        // recognised: no boot sector of that type is patched in bytes that
        // are not one.
        if (r.source->error.Code() == resizer::Err::InvalidFormat) source.type = resizer::kFsNone;
        // What the analysis could not read does not concern a copy of
        // every sector.
        source.error = Common::Error();
    }
    resizer::VolumeInfo partner = r.partner ? Placed(*r.partner, true) : resizer::VolumeInfo();
    bool changed = false;
    Common::Error e;
    switch (mode) {
        case ProcessorMode::kNewFileSystem:
            e = resizer::PlanVolume(options, target);
            break;
        case ProcessorMode::kInPlace:
            if (!r.source)
                return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                                      "Internal error: source drive not specified");
            e = resizer::PlanVolumeFrom(options, source, target);
            break;
        case ProcessorMode::kMergeEstimate:
            if (!r.source || !r.partner)
                return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                                      "Internal error: source drive not specified");
            e = resizer::PlanMerge(options, source, partner, target);
            break;
        case ProcessorMode::kCreate:
            e = resizer::FormatVolume(options, target);
            break;
        case ProcessorMode::kChange:
            if (!r.source)
                return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                                      "Internal error: source drive not specified");
            e = resizer::CopyVolume(options, source, target, &changed);
            break;
        case ProcessorMode::kMerge:
            if (!r.source || !r.partner)
                return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                                      "Internal error: source drive not specified");
            e = resizer::MergeVolumes(options, source, partner, target, &changed);
            break;
        case ProcessorMode::kLabel:
            e = resizer::SetVolumeLabel(options, target, &changed);
            break;
        default:
            return resizer::Error(COMMON_HERE, resizer::Err::Internal,
                                  "Internal error: unknown partition processor mode");
    }
    if (e.Failed()) return e;
    if (estimate) {
        r.size = target.fsSectors ? target.fsSectors : target.partitionSectors;
        r.keep_data = mode != ProcessorMode::kNewFileSystem;
        if (mode == ProcessorMode::kNewFileSystem) {
            // What the format would leave: the plan computes the same
            // layout the format writes, and touched no disk.
            static_cast<resizer::VolumeInfo&>(r.description) = target;
            r.description.disk = nullptr;
            r.description.cancelFlag = nullptr;
            r.description.diskId = r.target->diskId;
            r.description.firstSector = r.target->firstSector;
            r.description.partitionSectors = r.target->partitionSectors;
            r.described = true;
        }
        return e;
    }
    return Back(*r.target, target);
}

void InstallEnginePartitionProcessor() {
    static EnginePartitionProcessor processor;
    SetPartitionProcessor(&processor);
}

}  // namespace DaProcessor
