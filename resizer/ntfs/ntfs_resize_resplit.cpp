// Compressed attributes copied onto smaller clusters. NTFS compresses in
// units of 16 clusters, so each unit of the source becomes several units
// of the target, and the one-to-one cluster map of the rest of the copy
// cannot carry them: their chunks are cut into the new units
// (`ResplitCompressionUnit`) and may need more or fewer clusters than
// before. Planning, before any write, reads every compressed unit and
// lays its target units over the target clusters the map gives the
// unit's own source clusters, then over clusters that neither the map
// nor the source's data occupies; those it leaves empty are free in the
// target. So a unit's writes land only where nothing the copy still reads
// lies (its own source, already read, or clusters free in the source),
// which holds to another disk, apart on one disk and in place with the
// same start. Over an overlapping range with another start the units take
// only clusters that hold no source data, and are written before the
// other clusters move; without room for them the copy is refused before
// any write. The copy reads every unit again, cuts it the
// same way (checked against the plan) and writes it; the records get the
// target runs per extent, the compression unit of 16 clusters and the
// compressed size of the new units.
#include <algorithm>
#include <cstring>
#include <string>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_resplit.h"
#include "resizer/ntfs/ntfs_scan.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe64;

namespace {

constexpr uint32_t kUnitClusters = 16;
// A compression unit spans at most 128 sectors.
constexpr size_t kMostUnitBytes = 128 * 512;

// The data pieces (source clusters) of VCNs [from, from + count) of runs
// in VCN order, read through a cursor that only moves forward. NTFS
// writes a unit's data before its holes; a unit with data after a hole is
// not cut (the copy is refused).
class UnitCursor {
public:
    explicit UnitCursor(const std::vector<GrowthSourceRun>& runs) : runs_(runs) {}
    // Fills `pieces` with (lcn, length); the data clusters.
    uint64_t Pieces(uint64_t from, uint64_t count,
                    std::vector<std::pair<uint64_t, uint64_t>>& pieces) {
        pieces.clear();
        uint64_t data = 0;
        bool hole = false;
        const uint64_t end = from + count;
        while (vcn_ < end) {
            if (run_ >= runs_.size()) Raise(COMMON_HERE, Err::RunlistCorrupted);
            const GrowthSourceRun& r = runs_[run_];
            const uint64_t a = std::max(vcn_, from), b = std::min(vcn_ + r.length, end);
            if (a < b) {
                if (r.sparse) {
                    hole = true;
                } else {
                    if (hole) Raise(COMMON_HERE, Err::ResizeImpossible);
                    pieces.emplace_back(r.lcn + (a - vcn_), b - a);
                    data += b - a;
                }
            }
            if (vcn_ + r.length > end) break;
            vcn_ += r.length;
            ++run_;
        }
        return data;
    }

private:
    const std::vector<GrowthSourceRun>& runs_;
    size_t run_ = 0;
    uint64_t vcn_ = 0;
};

void AddRun(std::vector<GrowthSourceRun>& runs, uint64_t lcn, uint64_t length, bool sparse) {
    if (length == 0) return;
    if (!runs.empty()) {
        GrowthSourceRun& last = runs.back();
        if (last.sparse == sparse && (sparse || last.lcn + last.length == lcn)) {
            last.length += length;
            return;
        }
    }
    runs.push_back({sparse ? 0 : lcn, length, sparse});
}

// The target clusters of target VCNs [from, from + 16) of `runs`, read
// through a cursor that only moves forward.
class TargetCursor {
public:
    explicit TargetCursor(const std::vector<GrowthSourceRun>& runs) : runs_(runs) {}
    void Clusters(uint64_t from, std::vector<uint64_t>& out) {
        out.clear();
        const uint64_t end = from + kUnitClusters;
        while (vcn_ < end && run_ < runs_.size()) {
            const GrowthSourceRun& r = runs_[run_];
            const uint64_t a = std::max(vcn_, from), b = std::min(vcn_ + r.length, end);
            if (!r.sparse)
                for (uint64_t v = a; v < b; ++v) out.push_back(r.lcn + (v - vcn_));
            if (vcn_ + r.length > end) break;
            vcn_ += r.length;
            ++run_;
        }
    }

private:
    const std::vector<GrowthSourceRun>& runs_;
    size_t run_ = 0;
    uint64_t vcn_ = 0;
};

}  // namespace

void NTFSProcessor::ReadSplitUnit(NTFSProcessor& s,
                                  const std::vector<std::pair<uint64_t, uint64_t>>& pieces,
                                  uint8_t* buffer) {
    const uint64_t cs = s.sectorsPerBlock_;
    uint64_t at = 0;
    for (const auto& [lcn, length] : pieces) {
        s.ReadSectors(lcn * cs, length * cs, buffer + at);
        at += length * cs * 512;
    }
}

void NTFSProcessor::PlanResplit(NTFSProcessor& s) {
    split_.clear();
    splitClusters_.Init(0);
    splitWritten_ = 0;
    using Key = std::tuple<uint32_t, uint32_t, std::u16string>;
    // Every compressed non-resident attribute with its source runs.
    FileRecord r(s);
    for (uint64_t n = s.mftBitmap_.FindSet(0, 0); n != Bitmap::kNone && n < s.recordCount_;
         n = s.mftBitmap_.FindSet(n + 1, 0)) {
        try {
            r.Load(uint32_t(n));
        } catch (const NoFileRecordMagic&) {
            continue;
        }
        if (!r.InUse() || !r.IsBase()) {
            r.Unload();
            continue;
        }
        AttributeEnumerator en(s, r);
        for (const auto& [type, name] : FirstExtentNames(en, r)) {
            if (type == kAttributeList) continue;
            bool compressed = false;
            uint32_t unit = 0;
            std::vector<GrowthSourceRun> runs;
            WalkExtents(
                s, en, type, name.data(), uint32_t(name.size()), Err::FileRecordCorrupted,
                [&](const uint8_t* first) {
                    if (!NonResident(first) || (AttrFlags(first) & 0x00ff) == 0) return;
                    compressed = true;
                    unit = s.GetCompressionUnit(first);
                },
                [&](uint32_t, uint32_t lcn, uint32_t length) {
                    if (compressed)
                        runs.push_back({lcn == kNoLcn ? 0 : lcn, length, lcn == kNoLcn});
                },
                nullptr);
            if (!compressed) continue;
            if (unit == 0) Raise(COMMON_HERE, Err::ResizeImpossible);
            SplitAttribute& sa = split_[Key{uint32_t(n), type, name}];
            sa.unit = unit;
            sa.source = std::move(runs);
        }
        r.Unload();
    }
    if (split_.empty()) return;

    const uint64_t rr = ratio_, cs = s.sectorsPerBlock_, c = sectorsPerBlock_;
    const uint64_t cb = c * 512;
    // NTFS compresses only on clusters of up to 4 KiB.
    if (cb > 4096) Raise(COMMON_HERE, Err::ResizeImpossible);
    const bool overlapping = s.disk_ == disk_ && Overlaps(s, *this);
    // Over an overlapping range with another start, the map's clusters of
    // a unit may hold source data not yet moved: the units then go only
    // where no source data lies, and are written before anything moves.
    const bool own_slots = !overlapping || window_;
    splitClusters_.Init(s.blockCount_);
    // Clusters the units take besides their own: free in the map and
    // holding no source data.
    const uint64_t s0 = s.firstSector_, t0 = firstSector_;
    const uint64_t s_end = s0 + uint64_t(s.blockCount_) * cs;
    auto holds_source = [&](uint64_t t) {
        if (!overlapping) return false;
        const uint64_t a = t0 + t * c, b = a + c;
        if (b <= s0 || a >= s_end) return false;
        const uint64_t first = (std::max(a, s0) - s0) / cs;
        const uint64_t last = (std::min(b, s_end) - 1 - s0) / cs;
        return s.used_.CountSet(first, last + 1) != 0;
    };
    uint64_t next_extra = 0;
    auto extra = [&]() -> uint64_t {
        while (next_extra < blockCount_ &&
               (targetUsed_.Test(next_extra) || holds_source(next_extra)))
            ++next_extra;
        if (next_extra >= blockCount_) Raise(COMMON_HERE, Err::ResizeImpossible);
        targetUsed_.Assign(next_extra, true);
        return next_extra++;
    };
    std::vector<uint64_t> unused;  // slots no unit needed, freed at the end
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    SectorBuffer buffer(kMostUnitBytes, 512);
    ResplitUnits cut;
    for (auto& [key, sa] : split_) {
        const uint64_t unit = sa.unit;
        const uint64_t unit_bytes = unit * cs * 512;
        if (unit_bytes % (kUnitClusters * cb) != 0 || unit_bytes > kMostUnitBytes)
            Raise(COMMON_HERE, Err::ResizeImpossible);
        const uint64_t per = unit_bytes / (kUnitClusters * cb);  // target units per unit
        uint64_t vcns = 0;
        for (const GrowthSourceRun& run : sa.source) {
            vcns += run.length;
            if (!run.sparse) splitClusters_.SetRange(run.lcn, run.lcn + run.length, true);
        }
        // Compressed attributes are allocated in whole units.
        if (vcns % unit != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
        UnitCursor units(sa.source);
        std::vector<uint64_t> slots;
        for (uint64_t u = 0; u < vcns / unit; ++u) {
            const uint64_t data = units.Pieces(u * unit, unit, pieces);
            if (data == 0) {
                AddRun(sa.target, 0, per * kUnitClusters, true);
                continue;
            }
            ReadSplitUnit(s, pieces, buffer.Data());
            ResplitCompressionUnit(buffer.Data(), size_t(data * cs * 512), data == unit,
                                   size_t(unit_bytes), size_t(cb), cut);
            // The map's clusters of the unit's own source clusters first.
            slots.clear();
            for (const auto& [lcn, length] : pieces)
                for (uint64_t k = 0; k < length * rr; ++k)
                    slots.push_back(RemapBlock(uint32_t(lcn * rr + k)));
            size_t next_slot = 0;
            for (uint64_t j = 0; j < per; ++j) {
                const uint32_t n = cut.clusters[size_t(j)];
                for (uint32_t k = 0; k < n; ++k) {
                    const uint64_t t =
                        own_slots && next_slot < slots.size() ? slots[next_slot++] : extra();
                    AddRun(sa.target, t, 1, false);
                }
                AddRun(sa.target, 0, kUnitClusters - n, true);
            }
            for (; next_slot < slots.size(); ++next_slot) unused.push_back(slots[next_slot]);
            sa.dataClusters += cut.TotalClusters();
        }
        splitWritten_ += sa.dataClusters;
    }
    for (uint64_t t : unused) targetUsed_.Assign(t, false);
    freeBlocks_ = blockCount_ - targetUsed_.CountSet(0);
}

void NTFSProcessor::CopyResplit(NTFSProcessor& s) {
    const uint64_t cs = s.sectorsPerBlock_, c = sectorsPerBlock_;
    const uint64_t cb = c * 512;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    std::vector<uint64_t> clusters;
    SectorBuffer buffer(kMostUnitBytes, 512);
    SectorBuffer out(size_t(kUnitClusters * cb), 512);
    ResplitUnits cut;
    for (const auto& [key, sa] : split_) {
        const uint64_t unit = sa.unit;
        const uint64_t unit_bytes = unit * cs * 512;
        const uint64_t per = unit_bytes / (kUnitClusters * cb);
        uint64_t vcns = 0;
        for (const GrowthSourceRun& run : sa.source) vcns += run.length;
        UnitCursor units(sa.source);
        TargetCursor target(sa.target);
        for (uint64_t u = 0; u < vcns / unit; ++u) {
            const uint64_t data = units.Pieces(u * unit, unit, pieces);
            if (data == 0) {
                for (uint64_t j = 0; j < per; ++j) {
                    target.Clusters((u * per + j) * kUnitClusters, clusters);
                    if (!clusters.empty())
                        RaiseInternal(COMMON_HERE, "Internal error: error in decompress map #1");
                }
                continue;
            }
            ReadSplitUnit(s, pieces, buffer.Data());
            ResplitCompressionUnit(buffer.Data(), size_t(data * cs * 512), data == unit,
                                   size_t(unit_bytes), size_t(cb), cut);
            uint64_t at = 0;  // in cut.bytes
            for (uint64_t j = 0; j < per; ++j) {
                target.Clusters((u * per + j) * kUnitClusters, clusters);
                if (clusters.size() != cut.clusters[size_t(j)])
                    RaiseInternal(COMMON_HERE, "Internal error: error in decompress map #2");
                // Target clusters that follow each other in one request.
                for (size_t k = 0; k < clusters.size();) {
                    size_t run = 1;
                    while (k + run < clusters.size() && clusters[k + run] == clusters[k] + run)
                        ++run;
                    std::memcpy(out.Data(), cut.bytes.data() + at, size_t(run * cb));
                    WriteSectors(clusters[k] * c, run * c, out.Data());
                    at += run * cb;
                    k += run;
                }
            }
            if (at != cut.bytes.size())
                RaiseInternal(COMMON_HERE, "Internal error: failed to encode compression unit");
            ReportProgress();
        }
    }
}

const NTFSProcessor::SplitAttribute* NTFSProcessor::SplitExtentRuns(uint32_t base, const uint8_t* a,
                                                                    RunEncoder& runs) const {
    auto f = split_.find({base, AttrTypeOf(a), AttributeName(NameOf(a), NameLength(a))});
    if (f == split_.end())
        RaiseInternal(COMMON_HERE, "Internal error: non-resident attribute expected #1");
    if (HighestVcn(a) == UINT64_MAX) return &f->second;
    const uint64_t rr = ratio_;
    const uint64_t from = LowestVcn(a) * rr, to = (HighestVcn(a) + 1) * rr;
    uint64_t vcn = 0, added = 0;
    for (const GrowthSourceRun& run : f->second.target) {
        const uint64_t a0 = std::max(vcn, from), a1 = std::min(vcn + run.length, to);
        if (a0 < a1) {
            runs.Add(run.sparse ? kNoLcn : uint32_t(run.lcn + (a0 - vcn)), uint32_t(a1 - a0));
            added += a1 - a0;
        }
        vcn += run.length;
        if (vcn >= to) break;
    }
    if (added != to - from) RaiseInternal(COMMON_HERE, "Internal error: runlist got corrupted");
    return &f->second;
}

}  // namespace resizer
