#include "processor/diskadm/da_placement.h"

#include <algorithm>

namespace DaProcessor::Placement {

Geometry FromChs(uint32_t sectors_per_track, uint32_t heads) {
    Geometry g;
    g.track = sectors_per_track ? sectors_per_track : 1;
    g.cylinder = g.track * (heads ? heads : 1);
    return g;
}

uint64_t TrackStartUp(const Geometry& g, uint64_t n) {
    return (n + g.track - 1) / g.track * g.track;
}
uint64_t CylinderStartUp(const Geometry& g, uint64_t n) {
    return (n + g.cylinder - 1) / g.cylinder * g.cylinder;
}
uint64_t CylinderStartDown(const Geometry& g, uint64_t n) {
    return n / g.cylinder * g.cylinder;
}
std::optional<uint64_t> CylinderStartBelow(const Geometry& g, uint64_t n) {
    if (n == 0) return std::nullopt;
    return (n - 1) / g.cylinder * g.cylinder;
}
uint64_t AlignSizeUp(const Geometry& g, uint64_t begin, uint64_t size) {
    const uint64_t end = begin + (size ? size : 1);  // one past the last sector
    return CylinderStartUp(g, end) - begin;
}
uint64_t AlignSizeDown(const Geometry& g, uint64_t begin, uint64_t size) {
    const uint64_t end = CylinderStartDown(g, begin + size);
    return end > begin ? end - begin : 0;
}

const FreeRegion* ChooseRegion(const std::vector<FreeRegion>& regions, uint64_t begin,
                               uint64_t size) {
    const FreeRegion* pick = nullptr;
    const FreeRegion* holds_begin = nullptr;
    // Walked from the end of the disk to its start.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
        const FreeRegion& r = *it;
        if (r.size == 0) continue;
        if (begin) {
            if (begin < r.begin || begin - r.begin >= r.size) continue;
            holds_begin = &r;
            const uint64_t want = size ? size : 1;
            if (want <= r.size - (begin - r.begin)) pick = &r;  // the last visited
        } else if (!pick || r.size > pick->size) {
            pick = &r;  // a tie keeps the one visited first, nearest the end
        }
    }
    // A wanted size larger than the room from the wanted begin keeps the
    // region of the begin: the size is cut and the start moved back there.
    return pick ? pick : holds_begin;
}

namespace {

struct Bounds {
    uint64_t minimum = 0, maximum = 0, limit = 0;
};

// The smallest size with its end on a cylinder end, and (when asked) the
// largest, aligned up, with the raw largest as the limit.
std::optional<Bounds> ComputeBounds(const Geometry& g, const Wanted& w, uint64_t begin,
                                    uint64_t free_end, bool with_maximum,
                                    const Estimator& estimate) {
    Bounds b;
    const uint64_t room = free_end > begin ? free_end - begin : 0;
    const std::optional<uint64_t> mn = estimate(true, begin, room);
    if (!mn) return std::nullopt;
    b.minimum = AlignSizeUp(g, begin, *mn);
    if (!with_maximum) return b;
    const std::optional<uint64_t> mx = estimate(false, begin, room);
    if (!mx) return std::nullopt;
    b.maximum = AlignSizeUp(g, begin, *mx);
    b.limit = *mx;
    if (w.fs == 9 && !w.bigend && w.block && b.maximum > *mx + w.block - 1) {
        b.maximum = AlignSizeDown(g, begin, *mx);
        b.limit = std::min(*mx, b.maximum);
    }
    return b;
}

}  // namespace

Result Place(const std::vector<FreeRegion>& regions, const Geometry& g, const Wanted& w,
             const Estimator& estimate) {
    Result r;
    r.primary = w.primary;
    const FreeRegion* region = ChooseRegion(regions, w.begin, w.size);
    if (!region) {
        r.error = kNoRegion;
        return r;
    }
    const uint64_t region_end = region->begin + region->size;
    r.free_begin = w.undelete ? region->begin : TrackStartUp(g, region->begin);
    if (r.free_begin >= region_end) {
        r.error = kNoRegion;
        return r;
    }
    r.free_size = region_end - r.free_begin;
    r.maximum = r.free_size;
    r.working_begin = region->begin;
    r.primary_locked = !(region->primary_ok && region->logical_ok);
    if (!w.undelete && (w.primary ? !region->primary_ok : !region->logical_ok)) {
        r.error = kKindNotAllowed;
        return r;
    }
    r.free_valid = true;
    const uint64_t free_end = r.free_begin + r.free_size;

    if (w.undelete) {
        // The lost file system is looked for where the user says it starts.
        if (!w.begin || w.begin < r.free_begin || w.begin >= free_end) {
            r.error = kNoRegion;
            return r;
        }
        r.working_begin = w.begin;
        const uint64_t room = free_end - w.begin;
        if (w.size > room) {
            r.error = kNoRegion;
            return r;
        }
        r.working_size = w.size ? w.size : room;
        const std::optional<uint64_t> gap_start = CylinderStartBelow(g, w.begin);
        bool logical_possible = region->logical_ok;
        if (!gap_start || *gap_start < r.free_begin) {
            if (!region->primary_ok) {
                r.error = kKindNotAllowed;
                return r;
            }
            r.primary_locked = true;
            logical_possible = false;
        }
        if (r.primary_locked) r.primary = !logical_possible;
        r.gap = r.primary ? 0 : w.begin - *gap_start;
        r.full_begin = r.working_begin - r.gap;
        r.full_size = r.gap + r.working_size;
        r.full_valid = r.filled = true;
        return r;
    }

    // The bounds at the start of the region.
    uint64_t fallback = 0, threshold = 0, second_minimum = 0;
    bool failure = false;
    Bounds b;
    if (w.primary) {
        fallback = r.free_begin;
        r.gap = 0;
        const std::optional<Bounds> got = ComputeBounds(g, w, fallback, free_end, true, estimate);
        if (!got) {
            r.error = kBoundsFailed;
            return r;
        }
        b = *got;
        threshold = CylinderStartUp(g, r.free_begin);
        const std::optional<Bounds> again =
            ComputeBounds(g, w, threshold, free_end, false, estimate);
        if (again)
            second_minimum = again->minimum;
        else
            failure = true;
    } else {
        fallback = threshold = CylinderStartUp(g, r.free_begin);
        const uint64_t begin = fallback + g.track;
        r.gap = g.track;
        const std::optional<Bounds> got = ComputeBounds(g, w, begin, free_end, true, estimate);
        if (!got) {
            r.error = kBoundsFailed;
            return r;
        }
        b = *got;
        b.minimum += r.gap;
        b.maximum += r.gap;
        b.limit += r.gap;
        second_minimum = b.minimum;
    }
    r.minimum = b.minimum;
    r.maximum = b.maximum;
    r.limit = b.limit;

    uint64_t begin = w.begin ? w.begin : r.free_begin;
    uint64_t size = w.size ? w.size : r.free_size;
    // A logical partition keeps its record where it is as well: placed anew
    // on the cylinders, its file system would have to move with it.
    const bool kept_logical = w.keep_begin && !w.primary && w.keep_gap != 0 &&
                              w.begin >= w.keep_gap && w.begin - w.keep_gap >= r.free_begin &&
                              w.begin < free_end;
    const bool kept = kept_logical ||
                      (w.keep_begin && w.primary && w.begin >= r.free_begin && w.begin < free_end);
    if (kept_logical) {
        r.gap = w.keep_gap;
        begin = w.begin - w.keep_gap;
        size = (w.size ? w.size : free_end - w.begin) + w.keep_gap;
    }
    // An unchanged extent is the partition's own, sector for sector: the
    // free region (cut to cylinders) may end before it does, and aligning
    // it would cut or grow a partition that nothing asked to change. A size
    // its (new) file system cannot have is not kept: a conversion may need
    // more room than the partition has.
    const bool same_extent =
        kept && w.keep_size && w.size != 0 && size >= b.minimum && size <= b.limit;
    if (kept && !same_extent) {
        if (size > b.limit) size = b.limit;
        if (size < b.minimum) size = b.minimum;
    }
    for (int round = 0; round < 4 && !kept; ++round) {
        begin = CylinderStartDown(g, begin);
        const bool at_start = failure || begin < threshold;
        if (at_start) begin = fallback;
        if (size > b.limit) size = b.limit;
        const uint64_t least = at_start ? b.minimum : second_minimum;
        if (size < least) size = least;
        if (begin + size > free_end && !at_start) {
            // Too long for where it was wanted: moved back to end with the
            // free region.
            begin = size < free_end ? free_end - size : fallback;
            failure = false;
            continue;
        }
        break;
    }
    if (!same_extent) size = AlignSizeUp(g, begin, size);
    if (!same_extent && begin + size > free_end) {
        // A cylinder end past the free region would overlap what follows:
        // the end moves down to a cylinder end inside, else to the region's
        // own end.
        const uint64_t down = AlignSizeDown(g, begin, free_end - begin);
        size = down > r.gap ? down : free_end - begin;
    }
    r.size_valid = true;
    r.full_begin = begin;
    r.full_size = size;
    r.full_valid = true;
    r.working_begin = begin + r.gap;
    r.working_size = size - r.gap;
    const std::optional<uint64_t> largest = estimate(false, r.working_begin, r.working_size);
    if (!largest) {
        r.error = kEstimateFailed;
        return r;
    }
    r.largest = *largest;
    r.filled = true;
    return r;
}

}  // namespace DaProcessor::Placement
