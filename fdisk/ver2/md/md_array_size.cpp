/*
 * Computes an array's sectors from one member's sectors according to the RAID level, with every
 * product checked, so that an overflow yields 0 and not a small wrapped size.
 */
#include "fdisk/ver2/md/md_array_size.h"

#include <optional>

#include "fdisk/ver2/md/md_super.h"

namespace Fdisk::MD {

namespace {

std::optional<uint64_t> Times(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

}  // namespace

uint64_t ArraySectors(int32_t level, uint64_t member, uint32_t n, uint64_t chunk, uint32_t layout) {
    if (IsStripedLevel(level)) {
        if (chunk == 0) return 0;
        // A partial chunk at the end holds no data: 1000 sectors with chunk 128 count as 896.
        member -= member % chunk;
    }
    std::optional<uint64_t> size;
    switch (level) {
        case 1:
            return member;
        case 0:
            size = Times(member, n);
            break;
        case 4:
        case 5:
            if (n < 2) return 0;
            size = Times(member, n - 1);
            break;
        case 6:
            if (n < 3) return 0;
            size = Times(member, n - 2);
            break;
        case 10: {
            // Each chunk is stored near x far times over the members.
            const uint32_t near = layout & 0xFF;
            const uint32_t far = (layout >> 8) & 0xFF;
            if (!near || !far) return 0;
            // Four members of 1024 sectors, chunk 128, near 2, far 1: 8 chunks each, 32 in all, 16
            // distinct, 2048 sectors.
            const auto chunks = Times(member / chunk / far, n);
            if (!chunks) return 0;
            size = Times(*chunks / near, chunk);
            break;
        }
        default:
            return 0;
    }
    return size ? *size : 0;
}

}  // namespace Fdisk::MD
