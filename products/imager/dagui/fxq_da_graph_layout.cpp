#include "products/imager/dagui/fxq_da_graph_layout.h"

#include <algorithm>
#include <cstdint>

namespace FXQDaGraphLayout {

std::vector<int32_t> lineWidths(int32_t width, int32_t diskColumn,
                                const std::vector<uint64_t>& sizes) {
    std::vector<int32_t> out;
    int32_t x = 0;
    if (diskColumn >= 0) {
        out.push_back(diskColumn);
        x = diskColumn;
    }
    if (sizes.empty()) return out;
    const int32_t available = width - x;
    // N counts the disk item too, so that a line with a disk column keeps
    // one minimum width per region, and one without keeps one less.
    const int64_t n = int64_t(sizes.size()) + (diskColumn >= 0 ? 1 : 0);
    uint64_t total = 0;
    for (uint64_t s : sizes) total += s;
    const double spare = double(available) - double(kMinBlockWidth) * double(n) + kMinBlockWidth;
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        // Equal shares for a line whose regions all report size 0.
        const double share =
            total == 0 ? spare / double(sizes.size()) : double(sizes[i]) * (spare / double(total));
        const int32_t w = int32_t(share) + kMinBlockWidth;
        out.push_back(w);
        x += w;
    }
    out.push_back(width - x);
    return out;
}

int32_t usedBarWidth(int32_t blockWidth, uint64_t size, uint64_t freeSectors) {
    const int32_t inner = blockWidth - 6;
    if (size == 0 || inner <= 0) return 0;
    uint64_t used = size - std::min(freeSectors, size);
    // Whole numbers: a double product truncated differently on the 32-bit
    // build (a bar a pixel short where the share is whole). The two sizes
    // are halved together until the product fits in 64 bits.
    uint64_t whole = size;
    while (used > UINT64_MAX / uint64_t(inner)) {
        used >>= 1;
        whole >>= 1;
    }
    return whole == 0 ? 0 : int32_t(used * uint64_t(inner) / whole);
}

}  // namespace FXQDaGraphLayout
