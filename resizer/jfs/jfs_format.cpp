// The summary trees of the JFS block map, shared by the replay's map
// rebuild and the aggregate builders.
#include "resizer/jfs/jfs_format.h"

#include <algorithm>

namespace resizer::Jfs {

namespace {

// The largest run of free blocks, as a power of two, that one map byte
// holds at an aligned place; -1 when none is free.
int8_t ByteBuddy(uint8_t v) {
    for (int k = 3; k >= 0; --k) {
        const uint32_t width = 1u << k;
        for (uint32_t at = 0; at < 8; at += width) {
            const uint32_t mask = ((1u << width) - 1) << at;
            if ((v & mask) == 0) return int8_t(k);
        }
    }
    return -1;
}

}  // namespace

int8_t WordBuddy(uint32_t word) {
    if (word == 0) return 5;
    if ((word & 0xFFFF) == 0 || (word >> 16) == 0) return 4;
    int8_t best = -1;
    for (int b = 0; b < 4; ++b) best = std::max(best, ByteBuddy(uint8_t(word >> (8 * b))));
    return best;
}

int8_t BuildTree(int8_t* tree, uint32_t leaf_index, uint32_t leaves, uint32_t l2_leaves,
                 int32_t budmin) {
    int8_t* leaf = tree + leaf_index;
    const int32_t l2max = int32_t(l2_leaves) + budmin;
    uint32_t size = 1;
    for (int32_t free = budmin; free < l2max; ++free, size <<= 1) {
        for (uint32_t i = 0; i + size < leaves; i += size << 1) {
            if (leaf[i] == free && leaf[i + size] == free) {
                leaf[i] = int8_t(free + 1);
                leaf[i + size] = -1;
            }
        }
    }
    uint32_t child = leaf_index;
    for (uint32_t parents = leaves >> 2; parents > 0; parents >>= 2) {
        const uint32_t parent = (child - 1) >> 2;
        for (uint32_t i = 0; i < parents; ++i) {
            const int8_t* c = tree + child + 4 * i;
            tree[parent + i] = std::max(std::max(c[0], c[1]), std::max(c[2], c[3]));
        }
        child = parent;
    }
    return tree[0];
}

}  // namespace resizer::Jfs
