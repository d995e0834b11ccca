// Region lists of a dynamic disk: the partitional area (where volumes may
// lie) and the free space left in it. New regions go to the head of a list,
// so a list is in no particular order of start.
#pragma once

#include <cstdint>
#include <list>

namespace Fdisk {

struct LdmRegion {
    uint64_t start = 0;  // absolute sector on the disk
    uint64_t size = 0;   // sectors

    // One past the last sector, held at the top of the sector range.
    uint64_t End() const { return size > UINT64_MAX - start ? UINT64_MAX : start + size; }
    friend bool operator==(const LdmRegion&, const LdmRegion&) = default;
};

class LdmRegionList {
public:
    void AddHead(uint64_t start, uint64_t size) { regions_.push_front({start, size}); }
    void Clear() { regions_.clear(); }
    bool Empty() const { return regions_.empty(); }
    // A copy built by adding every region at the head: the reverse order.
    LdmRegionList Copy() const;

    const std::list<LdmRegion>& Regions() const { return regions_; }
    std::list<LdmRegion>& Regions() { return regions_; }

    // The sum of the region sizes.
    uint64_t Total() const;
    // The smallest region at least size long (first of equal ones); when
    // none is long enough the largest region (first of equal ones); none
    // only for an empty list.
    const LdmRegion* BestFit(uint64_t size) const;
    const LdmRegion* StartingAt(uint64_t start) const;
    const LdmRegion* First() const { return regions_.empty() ? nullptr : &regions_.front(); }

private:
    std::list<LdmRegion> regions_;
};

// Removes [start, start + size) from the list: every overlapped region is
// taken out and its parts before and after the cut are added at the head.
void CutRegion(LdmRegionList& list, uint64_t start, uint64_t size);

}  // namespace Fdisk
