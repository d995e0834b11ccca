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
// The same from `in` into another buffer of `out_bytes` (any size): chunk
// k expands into out[4096 k, 4096 k + 4096), the rest is zeros.
void DecompressChunks(const uint8_t* in, size_t in_bytes, uint8_t* out, size_t out_bytes);

// One run of an attribute as its run list names it, VCNs following each
// other from 0: `lcn` is unused for a hole.
struct GrowthSourceRun {
    uint64_t lcn = 0;
    uint64_t length = 0;
    bool sparse = false;
};

// The positions of a layout, kept as runs rather than one entry each: a run
// of data positions holds ordinals that follow each other, a run of holes
// or tails one marker. A volume's layout thus takes memory by its
// fragments, not by its clusters.
class GrowthPositions {
public:
    void Append(int64_t value);
    void Append(const GrowthPositions& other);
    uint64_t Size() const { return size_; }
    size_t RunCount() const { return runs_.size(); }
    static constexpr size_t kRunBytes = 24;
    // Any position (a search); Cursor reads positions in order in
    // constant time.
    int64_t At(uint64_t position) const;
    std::vector<int64_t> Expand() const;
    // The position that holds the ordinal `value` (an ordinal is laid out
    // once), or kNotFound.
    static constexpr uint64_t kNotFound = UINT64_MAX;
    uint64_t Find(int64_t value) const;
    bool operator==(const std::vector<int64_t>& values) const { return Expand() == values; }

    class Cursor {
    public:
        explicit Cursor(const GrowthPositions& positions) : p_(positions) {}
        int64_t operator()(uint64_t position);

    private:
        const GrowthPositions& p_;
        size_t run_ = 0;
    };

private:
    struct Run {
        uint64_t at;
        int64_t value;
        uint64_t length;
    };
    static_assert(sizeof(Run) == kRunBytes);
    std::vector<Run> runs_;
    uint64_t size_ = 0;
    friend class Cursor;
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

    // Every position, one entry each (for checks of small layouts).
    std::vector<int64_t> Positions() const { return positions_.Expand(); }
    const GrowthPositions& PositionRuns() const { return positions_; }
    // Hands the positions over (the layout is empty afterwards).
    GrowthPositions TakePositions() { return std::move(positions_); }
    // The target clusters the laid-out data takes.
    uint64_t Groups() const { return positions_.Size() / g_; }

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
    GrowthPositions positions_;
    std::vector<Inflation> inflations_;
};

// The target cluster of every layout group, and whether the group already
// lies there (kept in place, not written), held as runs: groups that
// follow each other onto target clusters that follow each other, with the
// same flag, share one run. The map thus takes memory by its pieces, not
// by the volume's clusters.
class GrowthGroupMap {
public:
    // The next group.
    void Append(uint32_t target, bool kept);
    // The next `count` groups onto target, target + 1, ...
    void AppendRun(uint32_t target, uint64_t count, bool kept);
    uint64_t Size() const { return size_; }
    size_t RunCount() const { return runs_.size(); }
    uint64_t KeptGroups() const { return kept_; }
    static constexpr size_t kRunBytes = 16;
    // Any group (a search); Cursor reads groups in order in constant time.
    uint32_t Target(uint64_t group) const;
    bool Kept(uint64_t group) const;

    class Cursor {
    public:
        explicit Cursor(const GrowthGroupMap& map) : m_(map) {}
        uint32_t Target(uint64_t group);
        bool Kept(uint64_t group);

    private:
        size_t Find(uint64_t group);
        const GrowthGroupMap& m_;
        size_t run_ = 0;
    };

private:
    struct Run {
        uint64_t group;
        uint32_t target;
        uint32_t kept;
    };
    static_assert(sizeof(Run) == kRunBytes);
    size_t Search(uint64_t group) const;
    uint64_t End(size_t run) const { return run + 1 < runs_.size() ? runs_[run + 1].group : size_; }
    std::vector<Run> runs_;
    uint64_t size_ = 0;
    uint64_t kept_ = 0;
};

// An attribute's runs in target clusters: `grouped` are its runs as
// `GroupGrowthRuns` gives them, its data groups are the layout groups from
// `first_group` on, and `block_map` names the target cluster of every
// layout group. Holes of whole groups stay holes; target clusters that
// follow each other join one run.
std::vector<GrowthSourceRun> GrowthTargetRuns(const std::vector<GrowthRun>& grouped,
                                              uint64_t first_group,
                                              const std::vector<uint64_t>& block_map);
// The same over the processor's own map, which is not copied.
std::vector<GrowthSourceRun> GrowthTargetRuns(const std::vector<GrowthRun>& grouped,
                                              uint64_t first_group,
                                              const GrowthGroupMap& block_map);

}  // namespace Ntfs
}  // namespace resizer
