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
#include <utility>
#include <vector>

#include "file/bitmap.h"
#include "resizer/counted_bitmap.h"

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

// One run of an attribute as its run list names it, VCNs following each
// other from 0: `lcn` is unused for a hole.
struct GrowthSourceRun {
    uint64_t lcn = 0;
    uint64_t length = 0;
    bool sparse = false;
};

// The virtual sequence of a copy onto clusters g times larger: every
// target group of every attribute (as `GroupGrowthRuns` groups it) takes g
// positions, which hold the ordinals of its source clusters among the used
// ones, `kGrowthHole` for a VCN in a hole of the attribute and
// `kGrowthTail` for a VCN past its end. Positions that share a target
// cluster therefore always belong to one attribute and to the VCNs of one
// group, and position mod g equals VCN mod g.
class GrowthLayout {
public:
    static constexpr int64_t kGrowthHole = -1;
    static constexpr int64_t kGrowthTail = -2;

    // `used` (the source's used clusters) must outlive the layout.
    GrowthLayout(const Bitmap& used, uint32_t g);

    // Lays out one attribute. Every data run must name exactly `length`
    // used clusters ("runlist and bitmap not match") not named before
    // ("block referenced twice"). A compressed attribute with a group of
    // both data and holes cannot keep its units at g: FullCopyingRequired.
    // Nothing of the attribute is laid out when it fails.
    // Returns the layout group of the attribute's first data group.
    uint64_t AddAttribute(const std::vector<GrowthSourceRun>& runs, bool compressed);
    // Lays out a compressed attribute with units of `unit` clusters that
    // the target stores uncompressed. The attribute is taken in blocks of
    // max(unit, g) VCNs: a block without data stays sparse, every other
    // block takes all its positions (its holes as `kGrowthHole`), and each
    // unit of both data and holes is recorded as an inflation (its data
    // is LZNT1 to be expanded over the unit's positions). `grouped` gets
    // the attribute's runs in target groups. Checks and failures as
    // AddAttribute. Returns the layout group of the first data group.
    uint64_t AddInflatedAttribute(const std::vector<GrowthSourceRun>& runs, uint32_t unit,
                                  std::vector<GrowthRun>& grouped);
    struct Inflation {
        uint64_t position;  // of the unit's first VCN
        uint32_t clusters;  // the unit's positions (fewer for a short last unit)
        uint32_t unit;      // the unit's size in clusters
        bool operator==(const Inflation&) const = default;
    };
    const std::vector<Inflation>& Inflations() const { return inflations_; }
    // Every used cluster must have been named ("found unrefernced blocks").
    void Finish() const;

    const std::vector<int64_t>& Positions() const { return positions_; }
    // Hands the positions over (the layout is empty afterwards); room for
    // `count` of them kept beforehand spares the growing vector's copies.
    std::vector<int64_t> TakePositions() { return std::move(positions_); }
    void Reserve(uint64_t count) { positions_.reserve(size_t(count)); }
    // The target clusters the laid-out data takes.
    uint64_t Groups() const { return positions_.size() / g_; }

private:
    // Checks the runs against the used clusters and marks them referenced;
    // the same runs in VCN order. Nothing stays marked when it fails.
    std::vector<GrowthRun> Reference(const std::vector<GrowthSourceRun>& runs);
    // Lays out the checked runs (`vcns` are the same runs in VCN order).
    void Lay(const std::vector<GrowthSourceRun>& runs, const std::vector<GrowthRun>& vcns,
             bool compressed);
    void LayInflated(const std::vector<GrowthSourceRun>& runs, const std::vector<GrowthRun>& vcns,
                     uint32_t unit, std::vector<GrowthRun>& grouped);
    // Clears what the first `count` runs marked, for a failed attribute.
    void Unreference(const std::vector<GrowthSourceRun>& runs, size_t count);

    const Bitmap& used_;
    CountedBitmap rank_;
    Bitmap referenced_;
    uint32_t g_;
    std::vector<int64_t> positions_;
    std::vector<Inflation> inflations_;
};

// An attribute's runs in target clusters: `grouped` are its runs as
// `GroupGrowthRuns` gives them, its data groups are the layout groups from
// `first_group` on, and `block_map` names the target cluster of every
// layout group. Holes of whole groups stay holes; target clusters that
// follow each other join one run.
std::vector<GrowthSourceRun> GrowthTargetRuns(const std::vector<GrowthRun>& grouped,
                                              uint64_t first_group,
                                              const std::vector<uint64_t>& block_map);

}  // namespace Ntfs
}  // namespace resizer
