// Compression units of an NTFS attribute carried onto smaller clusters.
// NTFS compresses in units of 16 clusters, so a unit of the source holds
// the data of several units of the target. Its LZNT1 chunks each expand
// into their own 4096 bytes and refer to nothing outside themselves, so a
// source unit is cut between chunks into the target units: a target unit
// whose chunks fit in fewer than 16 target clusters stays compressed
// (its chunks as they were, zero-padded to whole clusters), one that does
// not is stored expanded over all 16, and one with no chunk left is a
// hole. The chunks come from the volume and are checked while they are
// cut: a chunk past its input, a stored chunk of another size than 4096
// bytes, more chunks than the unit holds, or compressed data that does not
// decode within its chunk is "File record corrupted".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace resizer {
namespace Ntfs {

struct ResplitUnits {
    // The stored bytes of every target unit that holds data, in order,
    // each a whole number of target clusters.
    std::vector<uint8_t> bytes;
    // Per target unit: its clusters (0 for a hole) and whether they are
    // compressed (fewer than 16) or stored (16).
    std::vector<uint32_t> clusters;
    uint64_t TotalClusters() const;
};

// Cuts one source unit of `source_unit_bytes`. `in` holds its data
// clusters (`in_bytes`); `stored` says the unit is not compressed (all its
// clusters hold data, `in_bytes` is the whole unit). Target units are 16
// clusters of `target_cluster_bytes` (512 to 4096); the source unit must
// be a whole number of them.
void ResplitCompressionUnit(const uint8_t* in, size_t in_bytes, bool stored,
                            size_t source_unit_bytes, size_t target_cluster_bytes,
                            ResplitUnits& out);

}  // namespace Ntfs
}  // namespace resizer
