// Where a planned partition will lie: the free region it uses, its aligned
// full range (with the track in front of a logical partition), its smallest
// and largest size, and the drive letter it gets. Pure computations over
// the free regions of a disk and its geometry; the operation context runs
// them after every change of a wanted value, and nothing is written.
//
// Sectors, sizes and bounds are 64-bit throughout, so disks past 2^32
// sectors place exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "processor/diskadm/da_last_error.h"

namespace DaProcessor::Placement {

// The disk's geometry in sectors: a track and a cylinder.
struct Geometry {
    uint64_t track = 63;
    uint64_t cylinder = 63 * 255;
};
Geometry FromChs(uint32_t sectors_per_track, uint32_t heads);

// Alignment steps.
uint64_t TrackStartUp(const Geometry& g, uint64_t n);       // stays at a track start
uint64_t CylinderStartUp(const Geometry& g, uint64_t n);    // at or above
uint64_t CylinderStartDown(const Geometry& g, uint64_t n);  // at or below
// The last cylinder start strictly below n; none below the first cylinder.
std::optional<uint64_t> CylinderStartBelow(const Geometry& g, uint64_t n);
// The size from begin whose last sector is a cylinder's last, at or above
// (up) or at or below (down) the last sector of begin + size. Down answers
// 0 when no cylinder end lies in the range.
uint64_t AlignSizeUp(const Geometry& g, uint64_t begin, uint64_t size);
uint64_t AlignSizeDown(const Geometry& g, uint64_t begin, uint64_t size);

// A free region of the disk and which entries it can take.
struct FreeRegion {
    uint64_t begin = 0;
    uint64_t size = 0;
    bool primary_ok = true;
    bool logical_ok = true;
};

// The planned file system's answers: the smallest size (minimum) or the
// largest size it can use at a begin, with room sectors free from there.
// No value: the processor failed.
using Estimator =
    std::function<std::optional<uint64_t>(bool minimum, uint64_t begin, uint64_t room)>;

struct Wanted {
    uint64_t begin = 0;  // 0: not given
    uint64_t size = 0;   // 0: not given
    bool primary = true;
    uint32_t undelete = 0;
    bool bigend = false;
    uint32_t fs = 0;     // file-system code
    uint64_t block = 0;  // block size in sectors (FAT16 limit)
    // The begin is an existing partition's own start: kept as it is rather
    // than aligned to a cylinder (which would move its data);
    // with keep_size the size is its own too and its end stays as well.
    bool keep_begin = false;
    bool keep_size = false;
    // A logical partition that keeps its start keeps its record in front
    // of it too: the sectors from the record to the start.
    uint64_t keep_gap = 0;
};

// The last-error codes of a placement.
constexpr uint32_t kNoRegion = DaErr::kNoRegion;
constexpr uint32_t kBoundsFailed = DaErr::kBoundsFailed;
constexpr uint32_t kKindNotAllowed = DaErr::kKindNotAllowed;
constexpr uint32_t kEstimateFailed = DaErr::kEstimateFailed;

struct Result {
    uint32_t error = 0;
    bool free_valid = false;
    uint64_t free_begin = 0, free_size = 0;
    bool primary_locked = true;
    bool primary = true;  // the kind placed (undelete may force it)
    bool size_valid = false;
    uint64_t minimum = 0, maximum = 0, limit = 0;
    bool full_valid = false;
    uint64_t full_begin = 0, full_size = 0;
    bool filled = false;
    uint64_t working_begin = 0, working_size = 0, gap = 0;
    uint64_t largest = 0;  // the largest size the file system can use there
};

// Chooses the free region: with a wanted begin the first in disk order that
// holds the wanted range (size, or one sector), or failing that the one
// that holds the begin; without, the largest, the one nearest the end
// winning a tie. Null when none.
const FreeRegion* ChooseRegion(const std::vector<FreeRegion>& regions, uint64_t begin,
                               uint64_t size);

// Places a new partition in the free regions of a disk.
Result Place(const std::vector<FreeRegion>& regions, const Geometry& g, const Wanted& w,
             const Estimator& estimate);

}  // namespace DaProcessor::Placement
