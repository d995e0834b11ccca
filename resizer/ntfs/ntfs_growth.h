// Pieces of copying an NTFS volume onto clusters g times larger than the
// source's: the layout of an attribute's VCNs in groups of g, and the
// inflation of a compression unit that the larger clusters no longer
// allow. Both take their input from the volume and check it: runs that
// overflow or overlap, and compressed data whose chunks or back-references
// leave their bounds, are "File record corrupted", never a read or write
// outside the buffers given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace resizer {
namespace Ntfs {

// One run of an attribute in VCN order: `sparse` runs have no clusters.
struct GrowthRun {
    uint64_t vcn = 0;
    uint64_t length = 0;
    bool sparse = false;
    bool operator==(const GrowthRun&) const = default;
};

// Groups of g wholly inside the hole [start, start + length): only those
// can stay sparse; the partial groups at its ends hold data of the runs
// beside it (or padding) and are counted as data.
uint64_t GrowthSparseGroups(uint64_t start, uint64_t length, uint32_t g);

// The runs of an attribute in target clusters of g source clusters: a
// group is sparse only when every VCN of it is in a hole, and the result
// covers exactly ceil(end / g) VCNs, so nothing after a hole shifts.
// The runs must follow each other from VCN 0 without gaps.
std::vector<GrowthRun> GroupGrowthRuns(const std::vector<GrowthRun>& runs, uint32_t g);

// Inflates one LZNT1 compression unit in place: `buffer` holds `in_bytes`
// of compressed chunks and has room for `unit_bytes` (8, 16, 32 or 64 KiB),
// which it holds uncompressed afterwards, zero-filled after the last chunk.
// Each chunk must lie within the input, each back-reference within what
// its chunk already made, and the output within the unit.
void DecompressUnit(uint8_t* buffer, size_t in_bytes, size_t unit_bytes);

}  // namespace Ntfs
}  // namespace resizer
