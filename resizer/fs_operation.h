// The file-system operation driver: everything done to a file system as a
// whole (detect, analyse, collect the used blocks of a backup, set the
// label, plan, format, copy, merge, finish a restored placement) opens the
// right processor and calls its operations in one fixed order chosen by
// operation flags. The public entry points below fix the flags.
//
// Rules the callers rely on:
// - Processors are owned by the operation and gone when it ends; the
//   driver never keeps a disk.
// - Planning (kOpBuild without kOpFormat and kOpCopy) places the
//   destination on no disk, so a plan never reads or writes one.
// - targetChanged tells the caller that a failed label change or copy had
//   already written to the target; it is never cleared here.
// - When the auxiliary maps cannot be had, all three are emptied and every
//   used block counts as changed: a backup never fails for want of them.
#pragma once

#include <cstdint>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/number_array.h"
#include "resizer/fs_processor.h"

namespace resizer {

class snapshot_volume;

enum OperationFlags : uint32_t {
    kOpLevelMask = 0x7,  // handed to ReadControlStructures
    // The level bit that tells a processor its volume is an image stream
    // read back (FAT then takes its copies as the image kept them).
    kOpLevelStream = 0x4,
    kOpOpen = 0x100,
    kOpReadControl = 0x200,
    kOpPrepare = 0x400,
    kOpFromInfo = 0x800,
    kOpSetLabel = 0x1000,
    kOpBuild = 0x2000,
    kOpFormat = 0x4000,
    kOpCopy = 0x8000,
    kOpMerge = 0x10000,
    kOpAdjust = 0x20000,
    kOpBackupMaps = 0x40000,
    kOpAuxiliaryMaps = 0x80000,
};

// What one operation reads and fills; absent pointers are not used.
struct OperationRecords {
    const FormatParameters* options = nullptr;
    VolumeInfo* source = nullptr;
    VolumeInfo* second = nullptr;
    VolumeInfo* destination = nullptr;
    bool* targetChanged = nullptr;
    NumberArray* regions = nullptr;
    Bitmap* bitmap = nullptr;
    Bitmap* auxiliaryBitmap = nullptr;
    std::vector<uint8_t>* auxiliaryList = nullptr;
};

// Raises on failure.
void DoOperation(uint32_t flags, const OperationRecords& records);
// The same under the allocation-failure scope; every error is the result.
Common::Error DoOperationSafe(uint32_t flags, const OperationRecords& records);

// Detect (0x100), detect with the level-1 read (0x101), analyse (0x300):
// the record gets what was found; on failure it is marked not complete and
// carries the error, except after a cancel, which leaves it as it was.
Common::Error RecognizeFileSystem(VolumeInfo& info);
Common::Error ReadFileSystemSummary(VolumeInfo& info);
Common::Error AnalyseVolume(VolumeInfo& info);
// The analysis (0x304) of a volume read back from an image stream: info
// lies on the stream, from sector 0.
Common::Error AnalyseStreamVolume(VolumeInfo& info);
// The ready() flags of an analysis: only the bit that is always set.
constexpr uint32_t kSnapshotReadyAsked = 0x4;
// Analyses the volume through a snapshot device that holds it from its
// sector 0 (at most the device's sectors): "Unable to create volume
// snapshot" when the device is no longer valid; a ready device is read
// at once (0x300), another is first handed the block grid (0x500). The
// result goes into info as AnalyseVolume's, with info's own placement.
Common::Error AnalyseThroughSnapshot(VolumeInfo& info, snapshot_volume& device);

Common::Error SetVolumeLabel(const FormatParameters& options, VolumeInfo& info,
                             bool* targetChanged);
Common::Error CopyVolume(const FormatParameters& options, VolumeInfo& source,
                         VolumeInfo& destination, bool* targetChanged);
Common::Error FormatVolume(const FormatParameters& options, VolumeInfo& destination);
Common::Error PlanVolume(const FormatParameters& options, VolumeInfo& destination);
Common::Error PlanVolumeFrom(const FormatParameters& options, VolumeInfo& source,
                             VolumeInfo& destination);
Common::Error MergeVolumes(const FormatParameters& options, VolumeInfo& first, VolumeInfo& second,
                           VolumeInfo& destination, bool* targetChanged);
// Plans the merged volume of two sources; touches no disk.
Common::Error PlanMerge(const FormatParameters& options, VolumeInfo& first, VolumeInfo& second,
                        VolumeInfo& destination);
// Raise. CopyStreamWithFormat (0xa304) converts or resizes a volume read
// back from an image stream (source) onto destination; FinishPlacement
// adjusts a restored volume to its place.
void CopyStreamWithFormat(const FormatParameters& options, VolumeInfo& source,
                          VolumeInfo& destination);
void FinishPlacement(const FormatParameters& options, VolumeInfo& info);

// The image builder's requests; both raise. The volume is the whole
// device of info.disk (start 0, every sector); described gets what the
// processor found.
void GetBackupMaps(const VolumeInfo& info, bool full, NumberArray& regions, Bitmap& used,
                   VolumeInfo& described);
void GetAuxiliaryMapsOf(const VolumeInfo& info, Bitmap& items, std::vector<uint8_t>& hashes,
                        Bitmap& unchanged);

}  // namespace resizer
