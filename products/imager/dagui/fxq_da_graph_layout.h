// The arithmetic of a disk graph line: how the width of a line is shared
// between the disk column and the region blocks, and how wide the used
// bar of a partition block is. Kept apart from the drawing so that the
// proportions can be judged on their own. Sizes are 64-bit sector counts:
// a disk past 2 TiB has more than 2^32 sectors.
#pragma once

#include <cstdint>
#include <vector>

namespace FXQDaGraphLayout {

// Every region block is at least this wide.
constexpr int32_t kMinBlockWidth = 24;

// The widths of the items of one line of width `width`. With a disk column
// (diskColumn >= 0) the first width is the column's and the regions share
// the rest; without one the regions share the whole line. Each region gets
// the minimum width plus its share of what is left in proportion to its
// size; the last one ends the line at `width`. When every size is 0 (an
// empty or damaged recorded disk) the regions share the width equally
// instead of dividing by zero.
std::vector<int32_t> lineWidths(int32_t width, int32_t diskColumn,
                                const std::vector<uint64_t>& sizes);

// The width of the used bar inside a block of width `blockWidth` for a
// partition of `size` sectors with `freeSectors` free: (size - free) in
// proportion to the block's inner width (blockWidth - 6). A free count
// above the size (a damaged file system) counts as no used space; a size of
// 0 gives no bar.
int32_t usedBarWidth(int32_t blockWidth, uint64_t size, uint64_t freeSectors);

}  // namespace FXQDaGraphLayout
