#include "recovery/flitback/partition_clearance.h"

namespace Flitback {

namespace {

// [a, a + n) within [b, b + m); both ends known to fit.
bool Inside(uint64_t a, uint64_t n, uint64_t b, uint64_t m) {
    return a >= b && a + n <= b + m;
}

bool Overlap(uint64_t a, uint64_t n, uint64_t b, uint64_t m) {
    return n != 0 && m != 0 && a < b + m && b < a + n;
}

bool EndFits(uint64_t first, uint64_t sectors) {
    return sectors <= UINT64_MAX - first;
}

}  // namespace

Clearance ClearForPartition(const std::vector<LocalHolder>& holders, uint64_t first,
                            uint64_t sectors) {
    Clearance c;
    if (sectors == 0 || !EndFits(first, sectors)) {
        c.blocked = true;
        return c;
    }
    for (const LocalHolder& h : holders) {
        if (!EndFits(h.first, h.sectors)) {
            // A holder the layer reports past the end of any disk: nothing
            // about it can be trusted, so nothing near it is deleted.
            c.blocked = true;
            c.blocker = h.id;
            c.remove.clear();
            return c;
        }
        if (h.is_partition && !h.kept && Inside(first, sectors, h.first, h.sectors))
            c.remove.push_back(h.id);
    }
    for (const LocalHolder& k : holders) {
        if (!k.kept) continue;
        bool in_the_way = Overlap(first, sectors, k.first, k.sectors);
        for (const LocalHolder& h : holders)
            for (uint32_t id : c.remove)
                if (h.id == id && Overlap(k.first, k.sectors, h.first, h.sectors))
                    in_the_way = true;
        if (in_the_way) {
            c.blocked = true;
            c.blocker = k.id;
            c.remove.clear();
            return c;
        }
    }
    return c;
}

}  // namespace Flitback
