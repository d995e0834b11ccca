/*
 * Plans how the clusters of NTFS attributes regroup when clusters grow by a factor g, and expands
 * LZNT1 data. GrowthLayout takes the source runs of one attribute at a time, checks them against
 * the bitmap of used clusters, and lays out a position for every source cluster of the target
 * groups that hold data; Finish comes after the last attribute and checks that no used cluster was
 * left out. Sparse groups get no positions and no group number. GrowthTargetRuns later combines an
 * attribute's grouped runs, its first group number and a map from groups to target clusters into
 * the new runlist, so all three must describe the same layout.
 */
#include "resizer/ntfs/ntfs_growth.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ntfs/lznt1.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {
namespace Ntfs {

using Processor::Bytes::GetLe16;

// Rounds the start up and the end down, so that only groups wholly inside the range count. With
// start 3, length 10 and g = 4, first is 1 and end is 13 / 4 = 3, which gives groups 1 and 2. With
// start 5 and length 2, first is 2 and end is 1, and the comparison answers 0 where a plain
// subtraction would wrap.
uint64_t GrowthSparseGroups(uint64_t start, uint64_t length, uint32_t g) {
    if (g == 0) RaiseInternal(COMMON_HERE, "Internal error: invalid growth ratio");
    if (length > UINT64_MAX - start) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    const uint64_t first = start / g + (start % g != 0);
    const uint64_t end = (start + length) / g;
    return end > first ? end - first : 0;
}

// Turns source runs into alternating data and sparse runs counted in groups. With g = 4, data over
// VCNs 0 to 5, a hole over 6 to 15 and data over 16 and 17 become data groups 0 and 1, sparse
// groups 2 and 3, and data group 4.
std::vector<GrowthRun> GroupGrowthRuns(const std::vector<GrowthRun>& runs, uint32_t g) {
    if (g == 0) RaiseInternal(COMMON_HERE, "Internal error: invalid growth ratio");
    std::vector<GrowthRun> out;
    auto add = [&](uint64_t vcn, uint64_t length, bool sparse) {
        // A data run can lie entirely in a group already placed. With g = 4, data 0 to 4, a hole
        // at 5 and data 6 to 7 place groups 0 and 1 with the first run, and nothing is left for
        // the last.
        if (length == 0) return;
        if (!out.empty() && out.back().sparse == sparse &&
            out.back().vcn + out.back().length == vcn) {
            out.back().length += length;
            return;
        }
        out.push_back({vcn, length, sparse});
    };
    // Holes that meet are one hole: a group may lie across both.
    std::vector<GrowthRun> merged;
    uint64_t next = 0;  // the next source VCN expected
    for (const GrowthRun& run : runs) {
        // Runs must start at VCN 0 and follow each other without gap or overlap. This also keeps
        // the merged hole lengths below from overflowing, as their sum never exceeds next.
        if (run.vcn != next || run.length == 0 || run.length > UINT64_MAX - run.vcn)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        next = run.vcn + run.length;
        if (!merged.empty() && merged.back().sparse && run.sparse)
            merged.back().length += run.length;
        else
            merged.push_back(run);
    }
    uint64_t data_end = 0;  // target groups [.., data_end) already placed
    for (const GrowthRun& run : merged) {
        const uint64_t run_end = run.vcn + run.length;
        if (run.sparse) {
            // Only the groups wholly in the hole stay sparse; the group it
            // starts in (if partial) holds data of the run before.
            uint64_t n = GrowthSparseGroups(run.vcn, run.length, g);
            const uint64_t first = run.vcn / g + (run.vcn % g != 0);
            // A hole reaching the attribute's end also takes its last
            // partial group: nothing past the end is ever read, and a
            // target cluster of nothing but zeros would be allocated.
            if (run_end == next) {
                // With g = 4 and a final hole over VCNs 6 to 8, first is 2 and total is 3, so
                // group 2 becomes sparse although the hole covers just one of its four clusters.
                const uint64_t total = next / g + (next % g != 0);
                n = total > first ? total - first : 0;
            }
            if (n == 0) continue;
            if (first > data_end) add(data_end, first - data_end, false);
            add(first, n, true);
            data_end = first + n;
        } else {
            // Everything before is placed, a partial group included.
            const uint64_t end = run_end / g + (run_end % g != 0);
            add(data_end, end - data_end, false);
            data_end = end;
        }
    }
    const uint64_t total = next / g + (next % g != 0);
    if (total > data_end) add(data_end, total - data_end, false);
    return out;
}

namespace {

// Decodes one compressed chunk strictly into out[0, room); answers the
// bytes made. Unlike the tolerant reader, any token that leaves its input
// or reaches before the chunk's output is damage.
size_t DecodeChunkStrict(const uint8_t* in, size_t in_size, uint8_t* out, size_t room) {
    size_t i = 0, pos = 0;
    while (i < in_size) {
        const uint8_t flags = in[i++];
        for (int bit = 0; bit < 8 && i < in_size; ++bit) {
            if (!(flags & (1u << bit))) {
                if (pos >= room) Raise(COMMON_HERE, Err::FileRecordCorrupted);
                out[pos++] = in[i++];
                continue;
            }
            // A reference as the very first item has no output to copy from.
            if (in_size - i < 2 || pos == 0) Raise(COMMON_HERE, Err::FileRecordCorrupted);
            const uint16_t token = GetLe16(in + i);
            i += 2;
            // The split between displacement and length depends on how much of this chunk is
            // already written, so pos must count from the chunk's start. With 12 length bits,
            // token 0x1002 means displacement 2 and length 5: after "ab" it writes "ababa".
            const uint32_t bits = ntfs::Lznt1LengthBits(pos);
            const size_t displacement = size_t(token >> bits) + 1;
            const size_t length = size_t(token & ((1u << bits) - 1)) + 3;
            // pos never exceeds room, so room - pos can't wrap.
            if (displacement > pos || length > room - pos)
                Raise(COMMON_HERE, Err::FileRecordCorrupted);
            // Byte by byte: the source may overlap what is being written.
            for (size_t k = 0; k < length; ++k, ++pos) out[pos] = out[pos - displacement];
        }
    }
    return pos;
}

}  // namespace

// Walks chunks until a zero header, or until fewer than two bytes of input are left. Each chunk
// accounts for 4096 bytes of output, or what is left of it, however few it decodes to; the zero
// fill up front supplies the rest.
void DecompressChunks(const uint8_t* in, size_t in_bytes, uint8_t* out, size_t out_bytes) {
    std::memset(out, 0, out_bytes);
    size_t s = 0, pos = 0;
    while (in_bytes - s >= 2) {
        const uint16_t header = GetLe16(in + s);
        if (header == 0) break;
        // The low 12 bits hold the data size less one and the top bit marks compression. Header
        // 0xB005 announces 6 compressed bytes, so the next header is 8 bytes further on.
        const size_t data = size_t(header & 0x0fff) + 1;
        // Because data must fit after the header, s never passes in_bytes and the subtraction in
        // the loop condition stays valid.
        if (data > in_bytes - s - 2 || pos >= out_bytes)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const size_t room = std::min(ntfs::kLznt1ChunkBytes, out_bytes - pos);
        const uint8_t* chunk = in + s + 2;
        if (header & 0x8000) {
            DecodeChunkStrict(chunk, data, out + pos, room);
        } else {
            // A stored chunk holds a whole 4096 bytes.
            if (data != ntfs::kLznt1ChunkBytes || room < data)
                Raise(COMMON_HERE, Err::FileRecordCorrupted);
            std::memcpy(out + pos, chunk, data);
        }
        pos += room;
        s += 2 + data;
    }
}

// Expands a unit in place: the buffer must have room for unit_bytes, though only the first
// in_bytes are read as input.
void DecompressUnit(uint8_t* buffer, size_t in_bytes, size_t unit_bytes) {
    if (unit_bytes != 8192 && unit_bytes != 16384 && unit_bytes != 32768 && unit_bytes != 65536)
        RaiseInternal(COMMON_HERE, "Internal error: invalid size to decompress");
    if (in_bytes > unit_bytes) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    // Input and output share the buffer, and decoding starts by zeroing its output, so it needs a
    // separate target. Damaged input raises before the copy back and leaves the buffer as it was.
    std::vector<uint8_t> out(unit_bytes, 0);
    DecompressChunks(buffer, in_bytes, out.data(), unit_bytes);
    std::memcpy(buffer, out.data(), unit_bytes);
}

// Stores the sequence as runs: values from zero up extend a run when they count on by one,
// negative markers when they repeat. Appending 7, 8, 9 and then one marker twice gives a run at 0
// with length 3 and a run at 3 with length 2.
void GrowthPositions::Append(int64_t value) {
    if (!runs_.empty()) {
        Run& last = runs_.back();
        const bool follows =
            value < 0 ? last.value == value
                      : last.value >= 0 && uint64_t(last.value) + last.length == uint64_t(value);
        if (follows) {
            ++last.length;
            ++size_;
            return;
        }
    }
    runs_.push_back({size_, value, 1});
    ++size_;
}

void GrowthPositions::Append(const GrowthPositions& other) {
    for (const Run& r : other.runs_) {
        if (r.length == 0) continue;
        // The first value decides whether the run joins the last one or starts a new one. Either
        // way it ends up in runs_.back(), so the rest can be added as a length without visiting
        // each position.
        Append(r.value);
        Run& last = runs_.back();
        last.length += r.length - 1;
        size_ += r.length - 1;
    }
}

int64_t GrowthPositions::At(uint64_t position) const {
    if (position >= size_) RaiseInternal(COMMON_HERE, "Internal error: position past the layout");
    // Finds the first run that starts after the position; the one before it holds the position.
    // There is always one before, since the first run starts at 0 and an empty sequence was
    // refused above.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), position,
                               [](uint64_t p, const Run& r) { return p < r.at; });
    const Run& r = *(it - 1);
    return r.value < 0 ? r.value : r.value + int64_t(position - r.at);
}

// The inverse of At for real values. Markers have no single position, so they are never found.
uint64_t GrowthPositions::Find(int64_t value) const {
    if (value < 0) return kNotFound;
    for (const Run& r : runs_)
        if (r.value >= 0 && value >= r.value && uint64_t(value - r.value) < r.length)
            return r.at + uint64_t(value - r.value);
    return kNotFound;
}

std::vector<int64_t> GrowthPositions::Expand() const {
    std::vector<int64_t> out;
    out.reserve(size_t(size_));
    for (const Run& r : runs_)
        for (uint64_t i = 0; i < r.length; ++i)
            out.push_back(r.value < 0 ? r.value : r.value + int64_t(i));
    return out;
}

int64_t GrowthPositions::Cursor::operator()(uint64_t position) {
    const std::vector<Run>& runs = p_.runs_;
    if (position >= p_.size_)
        RaiseInternal(COMMON_HERE, "Internal error: position past the layout");
    // A step backwards is answered by binary search and leaves the cursor where it is; only
    // forward reads move it. The loop below ends within the runs because position is less than
    // size_.
    if (run_ >= runs.size() || position < runs[run_].at) return p_.At(position);
    while (position >= runs[run_].at + runs[run_].length) ++run_;
    const Run& r = runs[run_];
    return r.value < 0 ? r.value : r.value + int64_t(position - r.at);
}

GrowthLayout::GrowthLayout(const Bitmap& used, uint32_t g) : used_(used), g_(g) {
    // g must be a power of two of at least 2. LayInflated relies on this when it takes the larger
    // of g and the compression unit as a multiple of both.
    if (g < 2 || (g & (g - 1)) != 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid growth ratio");
    rank_.Build(used_);
    referenced_.Init(used_.Size());
}

// Marks the clusters of an attribute as referenced and answers its runs with their VCNs, one entry
// per source run, sparse ones included. Lay and LayInflated use one index for both lists.
std::vector<GrowthRun> GrowthLayout::Reference(const std::vector<GrowthSourceRun>& runs) {
    // Checked against the used clusters first, so that a failure leaves
    // the layout as it was.
    std::vector<GrowthRun> vcns;
    vcns.reserve(runs.size());
    uint64_t vcn = 0;
    for (const GrowthSourceRun& run : runs) {
        if (run.length == 0 || run.length > UINT64_MAX - vcn) {
            // An entry is added to vcns only after its run is marked, so vcns.size() is exactly
            // the number of runs to undo.
            Unreference(runs, vcns.size());
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        }
        if (!run.sparse) {
            // The start is compared first so that the subtraction can't wrap. A count equal to the
            // length means that every cluster of the run is in use.
            if (run.lcn > used_.Size() || run.length > used_.Size() - run.lcn ||
                rank_.CountSet(run.lcn, run.lcn + run.length) != run.length) {
                Unreference(runs, vcns.size());
                RaiseInternal(COMMON_HERE, "Internal error: runlist and bitmap not match");
            }
            if (referenced_.CountSet(run.lcn, run.lcn + run.length) != 0) {
                Unreference(runs, vcns.size());
                RaiseInternal(COMMON_HERE, "Internal error: block referenced twice");
            }
            // Marked at once, so that two runs of this attribute naming one
            // cluster are caught too.
            referenced_.SetRange(run.lcn, run.lcn + run.length, true);
        }
        vcns.push_back({vcn, run.length, run.sparse});
        vcn += run.length;
    }
    return vcns;
}

uint64_t GrowthLayout::AddAttribute(const std::vector<GrowthSourceRun>& runs, bool compressed) {
    const uint64_t first_group = Groups();
    // Kept outside the try block: Reference undoes its own marks. Undoing all runs after it failed
    // could clear marks that belong to another attribute, for instance when a cluster is
    // referenced twice.
    const std::vector<GrowthRun> vcns = Reference(runs);
    // Laying reads vcns.back(), so it needs at least one run.
    if (runs.empty()) return first_group;
    try {
        Lay(runs, vcns, compressed);
    } catch (...) {
        Unreference(runs, runs.size());
        throw;
    }
    return first_group;
}

// Lays a compressed attribute whose units may mix data and holes: such units are recorded in
// inflations_, where AddAttribute gives up with FullCopyingRequired. The unit is counted in source
// clusters. grouped receives the runs in groups and is empty after a failure.
uint64_t GrowthLayout::AddInflatedAttribute(const std::vector<GrowthSourceRun>& runs, uint32_t unit,
                                            std::vector<GrowthRun>& grouped) {
    if (unit == 0 || (unit & (unit - 1)) != 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid compression method");
    const uint64_t first_group = Groups();
    grouped.clear();
    const std::vector<GrowthRun> vcns = Reference(runs);
    if (runs.empty()) return first_group;
    try {
        LayInflated(runs, vcns, unit, grouped);
    } catch (...) {
        Unreference(runs, runs.size());
        grouped.clear();
        throw;
    }
    return first_group;
}

void GrowthLayout::LayInflated(const std::vector<GrowthSourceRun>& runs,
                               const std::vector<GrowthRun>& vcns, uint32_t unit,
                               std::vector<GrowthRun>& grouped) {
    const uint64_t end = vcns.back().vcn + vcns.back().length;
    if (end > UINT64_MAX / 256) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    // Both are powers of two, so a block starts on a unit boundary and on a group boundary. Unit
    // 16 with g = 4 gives blocks of 16 clusters in four groups; with g = 64 a block is one group
    // of four units.
    const uint64_t block = std::max<uint64_t>(unit, g_);
    GrowthPositions laid;
    std::vector<Inflation> units;
    auto group = [&](uint64_t vcn, uint64_t length, bool sparse) {
        if (!grouped.empty() && grouped.back().sparse == sparse)
            grouped.back().length += length;
        else
            grouped.push_back({vcn, length, sparse});
    };
    size_t at = 0;  // the source run holding the VCN being laid
    std::vector<int64_t> here;
    for (uint64_t b0 = 0; b0 < end; b0 += block) {
        const uint64_t b1 = std::min(b0 + block, end);
        // Rounds up, so a short last block still fills whole groups. With end 18, unit 16 and g =
        // 4, the block at 16 takes one group: positions for VCNs 16 and 17, then two tail markers.
        const uint64_t groups = (b1 - b0 + g_ - 1) / g_;
        here.clear();
        bool data = false;
        for (uint64_t v = b0; v < b0 + groups * g_; ++v) {
            if (v >= end) {
                here.push_back(kGrowthTail);
                continue;
            }
            while (vcns[at].vcn + vcns[at].length <= v) ++at;
            if (runs[at].sparse) {
                here.push_back(kGrowthHole);
            } else {
                // A cluster's position value is its rank among the used clusters, not its LCN. If
                // clusters 0, 1, 5 and 6 are in use, cluster 5 has two used ones before it and
                // gets 2.
                here.push_back(int64_t(rank_.CountSet(0, runs[at].lcn + (v - vcns[at].vcn))));
                data = true;
            }
        }
        group(b0 / g_, groups, !data);
        // A block is kept or dropped as a whole: with any data in it, its all-hole groups are laid
        // too, so that the unit has room for its expanded contents.
        if (!data) continue;
        // Must be read before this block is appended to laid. It is the index the block will have
        // in positions_ once laid is joined to it.
        const uint64_t base = positions_.Size() + laid.Size();
        for (uint64_t u = 0; u < here.size(); u += unit) {
            bool unit_data = false, unit_hole = false;
            const uint64_t u1 = std::min<uint64_t>(u + unit, here.size());
            // Positions past the end are no holes: a short last unit of
            // data only is stored as it is.
            for (uint64_t k = u; k < u1; ++k) {
                if (here[k] >= 0) unit_data = true;
                if (here[k] == kGrowthHole) unit_hole = true;
            }
            // With a unit of 16, ten data clusters and six holes are recorded; sixteen data
            // clusters, or data followed only by tail markers, are not.
            if (unit_data && unit_hole) units.push_back({base + u, uint32_t(u1 - u), unit});
        }
        for (int64_t p : here) laid.Append(p);
    }
    // Positions are collected aside until here, so an exception while walking the blocks leaves
    // positions_ untouched.
    positions_.Append(laid);
    inflations_.insert(inflations_.end(), units.begin(), units.end());
}

// Lays each data group as exactly g_ positions, which keeps group numbers and positions in step.
// The index at only moves forward, since groups come in ascending VCN order.
void GrowthLayout::Lay(const std::vector<GrowthSourceRun>& runs, const std::vector<GrowthRun>& vcns,
                       bool compressed) {
    const uint64_t end = vcns.back().vcn + vcns.back().length;
    // Clusters are at most 128 times larger, and VCNs of target groups
    // times g must not wrap.
    if (end > UINT64_MAX / 256) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    const std::vector<GrowthRun> groups = GroupGrowthRuns(vcns, g_);
    GrowthPositions laid;
    size_t at = 0;  // the source run holding the VCN being laid
    for (const GrowthRun& group : groups) {
        if (group.sparse) continue;
        for (uint64_t v0 = group.vcn * g_; v0 < (group.vcn + group.length) * g_; v0 += g_) {
            // A unit's clusters and its holes would share a target cluster.
            bool data = false, hole = false;
            for (uint64_t v = v0; v < v0 + g_; ++v) {
                if (v >= end) {
                    laid.Append(kGrowthTail);
                    hole = true;
                    continue;
                }
                while (vcns[at].vcn + vcns[at].length <= v) ++at;
                if (runs[at].sparse) {
                    laid.Append(kGrowthHole);
                    hole = true;
                } else {
                    const uint64_t lcn = runs[at].lcn + (v - vcns[at].vcn);
                    laid.Append(int64_t(rank_.CountSet(0, lcn)));
                    data = true;
                }
            }
            // The tail counts as a hole here. With g = 4, a compressed attribute of 6 clusters,
            // all data, has two tail clusters in group 1 and so takes this path too. AddAttribute
            // then clears the marks and passes the exception on.
            if (compressed && data && hole) throw NTFSProcessor::FullCopyingRequired();
        }
    }
    positions_.Append(laid);
}

// Clears the marks of the first count runs. Pass only runs that this attribute has marked itself,
// as the bits don't tell who set them.
void GrowthLayout::Unreference(const std::vector<GrowthSourceRun>& runs, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!runs[i].sparse) referenced_.SetRange(runs[i].lcn, runs[i].lcn + runs[i].length, false);
}

void GrowthLayout::Finish() const {
    // Comparing counts is enough: Reference marks only used clusters and none twice, so equal
    // counts mean equal sets.
    if (referenced_.CountSet(0) != rank_.CountSet(0, used_.Size()))
        RaiseInternal(COMMON_HERE, "Internal error: found unrefernced blocks");
}

namespace {

// The map as TargetRuns reads it: its size and the target of a group, in
// order.
class VectorMap {
public:
    explicit VectorMap(const std::vector<uint64_t>& v) : v_(v) {}
    uint64_t size() const { return v_.size(); }
    uint64_t operator[](uint64_t group) { return v_[size_t(group)]; }

private:
    const std::vector<uint64_t>& v_;
};

// Reads through a cursor, which is why operator[] isn't const. TargetRuns asks for ascending
// groups, so the cursor steps forward rather than searching each time.
class RunMap {
public:
    explicit RunMap(const GrowthGroupMap& m) : m_(m), cursor_(m) {}
    uint64_t size() const { return m_.Size(); }
    uint64_t operator[](uint64_t group) { return cursor_.Target(group); }

private:
    const GrowthGroupMap& m_;
    GrowthGroupMap::Cursor cursor_;
};

// Sparse runs use up no group number. With data 2, sparse 3, data 1, first_group 4 and groups 4 to
// 6 mapped to 10, 11 and 12, the result is LCN 10 length 2, a hole of 3, and LCN 12 length 1: the
// hole keeps the neighbours apart.
template <typename Map>
std::vector<GrowthSourceRun> TargetRuns(const std::vector<GrowthRun>& grouped, uint64_t first_group,
                                        Map block_map) {
    std::vector<GrowthSourceRun> out;
    uint64_t group = first_group;
    for (const GrowthRun& run : grouped) {
        if (run.sparse) {
            if (!out.empty() && out.back().sparse)
                out.back().length += run.length;
            else
                out.push_back({0, run.length, true});
            continue;
        }
        // Checks the whole run before reading the map; group is compared first so that the
        // subtraction can't wrap.
        if (group > block_map.size() || run.length > block_map.size() - group)
            RaiseInternal(COMMON_HERE, "Internal error: not enough blocks while filling block map");
        for (uint64_t i = 0; i < run.length; ++i, ++group) {
            const uint64_t lcn = block_map[group];
            if (!out.empty() && !out.back().sparse && out.back().lcn + out.back().length == lcn)
                ++out.back().length;
            else
                out.push_back({lcn, 1, false});
        }
    }
    return out;
}

}  // namespace

std::vector<GrowthSourceRun> GrowthTargetRuns(const std::vector<GrowthRun>& grouped,
                                              uint64_t first_group,
                                              const std::vector<uint64_t>& block_map) {
    return TargetRuns(grouped, first_group, VectorMap(block_map));
}

std::vector<GrowthSourceRun> GrowthTargetRuns(const std::vector<GrowthRun>& grouped,
                                              uint64_t first_group,
                                              const GrowthGroupMap& block_map) {
    return TargetRuns(grouped, first_group, RunMap(block_map));
}

void GrowthGroupMap::Append(uint32_t target, bool kept) {
    AppendRun(target, 1, kept);
}

// Runs store no length: one ends where the next begins, or at size_. Growing the last run
// therefore means raising size_ alone, and groups can be added only at the end.
void GrowthGroupMap::AppendRun(uint32_t target, uint64_t count, bool kept) {
    if (count == 0) return;
    // The last target of the run must fit in 32 bits, which the narrowing casts in both Target
    // methods rely on. A zero count has already returned, so count - 1 can't wrap.
    if (uint64_t(target) + count - 1 > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block after remap #3");
    if (!runs_.empty()) {
        const Run& last = runs_.back();
        // size_ - last.group is the last run's length. After target 100 with count 3, target 103
        // continues it, but only if kept is the same, as a run has one flag for all its groups.
        if (bool(last.kept) == kept &&
            uint64_t(last.target) + (size_ - last.group) == uint64_t(target)) {
            size_ += count;
            if (kept) kept_ += count;
            return;
        }
    }
    runs_.push_back({size_, target, kept ? 1u : 0u});
    size_ += count;
    if (kept) kept_ += count;
}

// The first run starts at group 0, so for a group below size_ the search never answers the
// beginning and the subtraction of 1 is valid.
size_t GrowthGroupMap::Search(uint64_t group) const {
    if (group >= size_) RaiseInternal(COMMON_HERE, "Internal error: group past the block map");
    auto it = std::upper_bound(runs_.begin(), runs_.end(), group,
                               [](uint64_t g, const Run& r) { return g < r.group; });
    return size_t(it - runs_.begin()) - 1;
}

uint32_t GrowthGroupMap::Target(uint64_t group) const {
    const Run& r = runs_[Search(group)];
    return uint32_t(r.target + (group - r.group));
}

bool GrowthGroupMap::Kept(uint64_t group) const {
    return runs_[Search(group)].kept != 0;
}

size_t GrowthGroupMap::Cursor::Find(uint64_t group) {
    if (group >= m_.size_) RaiseInternal(COMMON_HERE, "Internal error: group past the block map");
    // Going backwards searches again and moves the cursor there, unlike GrowthPositions::Cursor,
    // which stays in place.
    if (run_ >= m_.runs_.size() || group < m_.runs_[run_].group) {
        run_ = m_.Search(group);
        return run_;
    }
    while (group >= m_.End(run_)) ++run_;
    return run_;
}

uint32_t GrowthGroupMap::Cursor::Target(uint64_t group) {
    const Run& r = m_.runs_[Find(group)];
    return uint32_t(r.target + (group - r.group));
}

bool GrowthGroupMap::Cursor::Kept(uint64_t group) {
    return m_.runs_[Find(group)].kept != 0;
}

}  // namespace Ntfs
}  // namespace resizer
