/*
 * Sums, searches and cuts lists of sector ranges. The searches return pointers into the list's own
 * nodes, so such a pointer dangles once CutRegion erases that region. Nothing here merges adjacent
 * regions, so repeated cuts can leave space fragmented.
 */
#include "fdisk/ver2/ldm/ldm_regions.h"

#include "fdisk/ver2/ldm/ldm_log.h"

namespace Fdisk {

LdmRegionList LdmRegionList::Copy() const {
    LdmRegionList copy;
    // The reversal can make BestFit pick a different one of equally sized regions from the copy.
    for (const LdmRegion& r : regions_) copy.AddHead(r.start, r.size);
    return copy;
}

uint64_t LdmRegionList::Total() const {
    uint64_t total = 0;
    for (const LdmRegion& r : regions_)
        total = r.size > UINT64_MAX - total ? UINT64_MAX : total + r.size;
    return total;
}

const LdmRegion* LdmRegionList::BestFit(uint64_t size) const {
    const LdmRegion* fit = nullptr;
    const LdmRegion* largest = nullptr;
    for (const LdmRegion& r : regions_) {
        if (r.size >= size && (!fit || r.size < fit->size)) fit = &r;
        if (!largest || r.size > largest->size) largest = &r;
    }
    return fit ? fit : largest;
}

const LdmRegion* LdmRegionList::StartingAt(uint64_t start) const {
    for (const LdmRegion& r : regions_)
        if (r.start == start) return &r;
    return nullptr;
}

void CutRegion(LdmRegionList& list, uint64_t start, uint64_t size) {
    LdmRegion cut{start, size};
    uint64_t cut_end = cut.End();
    std::list<LdmRegion>& regions = list.Regions();
    for (auto it = regions.begin(); it != regions.end();) {
        // Copied by value, since erase destroys the node while both remainders are still computed
        // from it.
        LdmRegion r = *it;
        uint64_t end = r.End();
        if (r.start >= cut_end || end <= start || r.size == 0 || size == 0) {
            ++it;
            continue;
        }
        it = regions.erase(it);
        // Remainders go in ahead of the iterator, so the loop never revisits them. Cutting {110,
        // 10} from {100, 50} leaves {120, 30}, then {100, 10}.
        if (r.start < start) {
            Ldm::Log("CutRegion: Before subdisk");
            list.AddHead(r.start, start - r.start);
        }
        if (end > cut_end) {
            Ldm::Log("CutRegion: After subdisk");
            list.AddHead(cut_end, end - cut_end);
        }
        if (r.start >= start && end <= cut_end) Ldm::Log("CutRegion: Full overlapped");
    }
}

}  // namespace Fdisk
