// Copying an NTFS volume onto clusters g times larger than the source's.
// A target cluster can only hold g VCNs of one attribute that share a
// group, so the used clusters are laid out attribute by attribute
// (`GrowthLayout`): $Boot first, so that it lands at cluster 0 where the
// boot sector expects it, then every non-resident attribute of every base
// record in record order (through its attribute list), leaving out the
// metadata the copy rebuilds (the MFT bitmap, $LogFile, $Bitmap and the
// $Bad stream). To another disk, or apart from the source, group k of
// the layout becomes target cluster k and the rebuilt metadata follows.
// Over its own source, a group whose source clusters already form the
// target cluster covering their sectors, in VCN order, stays there and is
// not written; every other group goes only over sectors that hold no
// cluster the copy reads (free or rebuilt ones, or past the source), so
// no order of the copy can overwrite what is still to be read; without
// room for them the copy is refused before anything is written. Each
// group is written whole: its source clusters read, its holes and the
// tail past its attribute's end zero-filled. The records are then
// rewritten from the target runs kept per attribute (`GrownExtentRuns`).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"

namespace resizer {

using namespace Ntfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

namespace {

constexpr uint64_t kChunkBytes = 4u << 20;

// Source clusters by their ordinal among the used ones. Layout ordinals
// mostly follow each other: the next used cluster is found from the last
// one instead of counting from the start.
class OrdinalCursor {
public:
    OrdinalCursor(const NTFSProcessor& s, const CountedBitmap& rank) : s_(s), rank_(rank) {}
    uint64_t operator()(uint64_t ordinal) {
        uint64_t cluster;
        if (last_ != UINT64_MAX && ordinal == last_ + 1)
            cluster = s_.UsedClusters().FindSet(cluster_ + 1, 0);
        else
            cluster = rank_.FindSet(ordinal, 0, s_.UsedClusters().Size());
        if (cluster == Bitmap::kNone || cluster == CountedBitmap::kNone || cluster >= s_.Clusters())
            RaiseInternal(COMMON_HERE, "Internal error: less data then gap size");
        last_ = ordinal;
        cluster_ = cluster;
        return cluster;
    }

private:
    const NTFSProcessor& s_;
    const CountedBitmap& rank_;
    uint64_t last_ = UINT64_MAX, cluster_ = 0;
};

// The attributes the target rebuilds instead of copying.
bool LeftOut(uint32_t record, uint32_t type, const std::u16string& name) {
    if (record == 0 && type == kBitmapAttr && name.empty()) return true;
    if ((record == 2 || record == 6) && type == kData && name.empty()) return true;
    return record == 8 && type == kData && name == u"$Bad";
}

uint64_t& MemoryLimit() {
    static uint64_t limit = sizeof(void*) < 8 ? uint64_t(1) << 30 : UINT64_MAX;
    return limit;
}

[[noreturn]] void RefuseForMemory(uint64_t needed) {
    const std::string text =
        "Not enough memory to change the cluster size of this NTFS volume: its cluster layout "
        "needs " +
        std::to_string((needed + (1 << 20) - 1) >> 20) +
        " MiB, more than this system allows. Copy it with its own cluster size";
    throw Error(COMMON_HERE, Err::NotEnoughMemory, text.c_str());
}

}  // namespace

void NTFSProcessor::SetGrowthMemoryLimit(uint64_t bytes) {
    MemoryLimit() = bytes;
}

uint64_t NTFSProcessor::GrowthMemoryLimit() {
    return MemoryLimit();
}

void NTFSProcessor::PlanGrowth(NTFSProcessor& s) {
    try {
        PlanGrowthLayout(s);
    } catch (const std::bad_alloc&) {
        // Nothing is written while planning.
        grown_.clear();
        growthPositions_ = {};
        growthInflations_ = {};
        growthMap_ = {};
        RefuseForMemory(uint64_t(s.used_.CountSet(0)) * GrowthPositions::kRunBytes);
    }
}

void NTFSProcessor::PlanGrowthLayout(NTFSProcessor& s) {
    const uint32_t g = growth_;
    grown_.clear();
    GrowthLayout layout(s.used_, g);
    // The layout and the map of its groups in runs, and three bitmaps over
    // the target clusters; checked as the layout grows and once the groups
    // are placed, before any write.
    auto check_memory = [&](uint64_t map_runs) {
        // A growing vector may hold twice its runs.
        const uint64_t needed =
            uint64_t(layout.PositionRuns().RunCount()) * 2 * GrowthPositions::kRunBytes +
            map_runs * 2 * GrowthGroupMap::kRunBytes + Processor::DivRoundUp(blockCount_, 8) * 3;
        if (needed > MemoryLimit()) RefuseForMemory(needed);
    };
    using Key = std::tuple<uint32_t, uint32_t, std::u16string>;
    struct Laid {
        Key key;
        uint64_t first;
        std::vector<GrowthRun> grouped;
    };
    std::vector<Laid> laid;
    // `unit`: the compression unit in clusters, 0 when not compressed.
    auto add = [&](const Key& key, const std::vector<GrowthSourceRun>& runs, uint32_t unit) {
        if (grown_.count(key)) RaiseInternal(COMMON_HERE, "Internal error: block referenced twice");
        Laid l{key, 0, {}};
        if (unit != 0) {
            // Compressed: the units are expanded in the copy and stored
            // uncompressed, since NTFS compresses only on clusters of up
            // to 4 KiB and in units of 16 clusters.
            l.first = layout.AddInflatedAttribute(runs, unit, l.grouped);
            grown_[key].inflated = true;
        } else {
            l.first = layout.AddAttribute(runs, false);
            std::vector<GrowthRun> vcns;
            uint64_t vcn = 0;
            for (const GrowthSourceRun& run : runs) {
                vcns.push_back({vcn, run.length, run.sparse});
                vcn += run.length;
            }
            if (!runs.empty()) l.grouped = GroupGrowthRuns(vcns, g);
            grown_[key];
        }
        laid.push_back(std::move(l));
        check_memory(0);
    };
    // One base record's non-resident attributes; only $Boot's data in the
    // first pass, everything else in the second.
    auto file = [&](FileRecord& r, bool boot_pass) {
        const uint32_t n = r.Number();
        AttributeEnumerator en(s, r);
        const std::vector<std::pair<uint32_t, std::u16string>> names = FirstExtentNames(en, r);
        uint8_t* list = en.HasList() ? r.FindAttr(kAttributeList, 0, nullptr, 0) : nullptr;
        if (!boot_pass && list && NonResident(list)) {
            std::vector<GrowthSourceRun> runs;
            RunDecoder decoder(s.blockCount_, list);
            uint32_t lcn, length;
            while (decoder.Next(lcn, length))
                runs.push_back({lcn == kNoLcn ? 0 : lcn, length, lcn == kNoLcn});
            add(Key{n, kAttributeList, u""}, runs, 0);
        }
        for (const auto& [type, name] : names) {
            if (type == kAttributeList || LeftOut(n, type, name)) continue;
            const bool boot = n == 7 && type == kData && name.empty();
            if (boot != boot_pass) continue;
            std::vector<GrowthSourceRun> runs;
            bool resident = false;
            uint32_t unit = 0;
            WalkExtents(
                s, en, type, name.data(), uint32_t(name.size()), Err::FileRecordCorrupted,
                [&](const uint8_t* first) {
                    resident = !NonResident(first);
                    if (resident || (AttrFlags(first) & 0x00ff) == 0) return;
                    unit = s.GetCompressionUnit(first);
                    if (unit == 0)
                        RaiseInternal(COMMON_HERE, "Internal error: invalid compression method");
                },
                [&](uint32_t, uint32_t lcn, uint32_t length) {
                    runs.push_back({lcn == kNoLcn ? 0 : lcn, length, lcn == kNoLcn});
                },
                nullptr);
            if (!resident) add(Key{n, type, name}, runs, unit);
        }
    };
    {
        FileRecord r(s);
        r.Load(7);
        if (!r.InUse() || !r.IsBase()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        file(r, true);
    }
    if (laid.empty()) RaiseInternal(COMMON_HERE, "Internal error: boot code incorrectly relocated");
    FileRecord r(s);
    for (uint64_t n = s.mftBitmap_.FindSet(0, 0); n != Bitmap::kNone && n < s.recordCount_;
         n = s.mftBitmap_.FindSet(n + 1, 0)) {
        try {
            r.Load(uint32_t(n));
        } catch (const NoFileRecordMagic&) {
            continue;
        }
        if (r.InUse() && r.IsBase()) file(r, false);
        r.Unload();
    }
    layout.Finish();

    const uint64_t groups = layout.Groups();
    const uint64_t meta = uint64_t(MftBitmapClusters()) + logFileClusters_ + BitmapClusters();
    if (groups + meta > blockCount_) Raise(COMMON_HERE, Err::ResizeImpossible);
    growthPositions_ = layout.TakePositions();
    growthInflations_ = layout.Inflations();
    rank_.Build(s.used_);
    PlaceGrownGroups(s, meta);
    check_memory(growthMap_.RunCount());
    for (const Laid& l : laid) {
        GrownAttribute& ga = grown_[l.key];
        ga.runs = GrowthTargetRuns(l.grouped, l.first, growthMap_);
        for (const GrowthSourceRun& run : ga.runs) {
            if (!run.sparse) ga.dataClusters += run.length;
            ga.sparse |= run.sparse;
        }
    }
    const uint64_t cb = uint64_t(sectorsPerBlock_) * 512;
    // The first run of a system file's data, which must hold `bytes`.
    auto first_run = [&](uint32_t record, uint64_t bytes) -> const GrowthSourceRun& {
        auto f = grown_.find(Key{record, kData, u""});
        if (f == grown_.end() || f->second.runs.empty() || f->second.runs[0].sparse)
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        if (f->second.runs[0].length * cb < bytes) throw FullCopyingRequired();
        return f->second.runs[0];
    };
    if (first_run(7, uint64_t(bootClusters_) * cb).lcn != 0)
        RaiseInternal(COMMON_HERE, "Internal error: boot code incorrectly relocated");
    // $MFTMirr and the records of $MFT's first run are read before any
    // run list.
    mftLcn_ = uint32_t(first_run(0, uint64_t(firstRunRecords_) * RecordBytes()).lcn);
    mftMirrLcn_ = uint32_t(first_run(1, uint64_t(mirroredRecords_) * RecordBytes()).lcn);

    freeBlocks_ = blockCount_ - groups - meta;
    reqBlocks_[0] = uint32_t(groups);
}

void NTFSProcessor::PlaceGrownGroups(NTFSProcessor& s, uint64_t meta) {
    const uint64_t g = growth_, cs = s.sectorsPerBlock_, c = sectorsPerBlock_;
    const uint64_t groups = growthPositions_.Size() / g;
    if (groups > blockCount_) Raise(COMMON_HERE, Err::ResizeImpossible);
    GrowthPositions::Cursor position(growthPositions_);
    growthMap_ = {};
    Bitmap taken;
    taken.Init(blockCount_);
    metaClusters_.clear();
    if (s.disk_ != disk_ || !Overlaps(s, *this)) {
        // Nothing the copy reads can be overwritten: packed from cluster 0.
        growthMap_.AppendRun(0, groups, false);
        taken.SetRange(0, groups, true);
    } else {
        // A group stays where its source clusters already form the target
        // cluster covering their sectors, in their order. Holes would need
        // zeros written there, and an expanded unit new bytes: those move.
        // The inflations follow each other in the layout.
        for (size_t i = 1; i < growthInflations_.size(); ++i)
            if (growthInflations_[i].position <
                growthInflations_[i - 1].position + growthInflations_[i - 1].clusters)
                RaiseInternal(COMMON_HERE, "Internal error: error in decompress map #1");
        size_t inflation = 0;
        auto rewritten = [&](uint64_t k) {
            while (inflation < growthInflations_.size()) {
                const GrowthLayout::Inflation& u = growthInflations_[inflation];
                if ((u.position + u.clusters - 1) / g >= k) return u.position / g <= k;
                ++inflation;
            }
            return false;
        };
        // The groups kept, in group order, as runs.
        struct Kept {
            uint64_t group, length;
            uint32_t target;
        };
        std::vector<Kept> kept;
        OrdinalCursor select(s, rank_);
        const uint64_t s0 = s.firstSector_, t0 = firstSector_;
        for (uint64_t k = 0; k < groups; ++k) {
            if (rewritten(k)) continue;
            bool exact = true, any = false;
            uint64_t base = 0;  // the source cluster position 0 would hold
            for (uint64_t j = 0; j < g && exact; ++j) {
                const int64_t o = position(k * g + j);
                if (o == GrowthLayout::kGrowthHole) exact = false;
                if (o < 0) continue;
                const uint64_t sc = select(uint64_t(o));
                if (!any) {
                    exact = sc >= j;
                    base = sc - j;
                    any = true;
                } else {
                    exact = sc == base + j;
                }
            }
            if (!exact || !any) continue;
            const uint64_t at = s0 + base * cs;
            if (at < t0 || (at - t0) % c != 0) continue;
            const uint64_t t = (at - t0) / c;
            // $Boot's first group stays only where it is the first cluster.
            if (t >= blockCount_ || taken.Test(t) || (k == 0 && t != 0)) continue;
            if (!kept.empty() && kept.back().group + kept.back().length == k &&
                uint64_t(kept.back().target) + kept.back().length == t)
                ++kept.back().length;
            else
                kept.push_back({k, 1, uint32_t(t)});
            taken.Assign(t, true);
        }
        // The others only over sectors that hold no cluster the copy
        // reads, so that the copy may run in any order.
        const uint64_t s_end = s0 + uint64_t(s.blockCount_) * cs;
        auto read_from = [&](uint64_t t) {
            const uint64_t a = t0 + t * c, b = a + c;
            if (b <= s0 || a >= s_end) return false;
            const uint64_t first = (std::max(a, s0) - s0) / cs;
            const uint64_t last = (std::min(b, s_end) - 1 - s0) / cs;
            return s.used_.CountSet(first, last + 1) != 0;
        };
        uint64_t next = 0;
        size_t run = 0;
        for (uint64_t k = 0; k < groups;) {
            if (run < kept.size() && kept[run].group == k) {
                growthMap_.AppendRun(kept[run].target, kept[run].length, true);
                k += kept[run].length;
                ++run;
                continue;
            }
            while (next < blockCount_ && (taken.Test(next) || read_from(next))) ++next;
            if (next >= blockCount_) throw FullCopyingRequired();
            growthMap_.Append(uint32_t(next), false);
            taken.Assign(next, true);
            ++next;
            ++k;
        }
        if (growthMap_.Size() != groups)
            RaiseInternal(COMMON_HERE, "Internal error: not enough blocks while filling block map");
        // $Boot's first group holds the boot sector.
        if (groups == 0 || growthMap_.Target(0) != 0) throw FullCopyingRequired();
        // The rebuilt metadata is written after every read of the source;
        // it still goes over clusters the copy does not read where it can,
        // so that a failure there is a failed write, not a failed read.
        Bitmap unread;
        unread.CopyFrom(taken);
        for (uint64_t t = 0; t < blockCount_; ++t)
            if (read_from(t)) unread.Assign(t, true);
        try {
            PlaceMetadata(unread);
            for (uint32_t t : metaClusters_) taken.Assign(t, true);
        } catch (const FullCopyingRequired&) {
            metaClusters_.clear();
        }
    }
    // Else over the clusters left.
    if (metaClusters_.empty() && meta > 0) PlaceMetadata(taken);
    if (metaClusters_.size() != meta) RaiseInternal(COMMON_HERE, "Internal error: metadata area");
    targetUsed_ = std::move(taken);
}

const NTFSProcessor::GrownAttribute* NTFSProcessor::GrownExtentRuns(uint32_t base, const uint8_t* a,
                                                                    RunEncoder& runs,
                                                                    uint64_t& lowest,
                                                                    uint64_t& highest,
                                                                    bool whole) const {
    auto f = grown_.find({base, AttrTypeOf(a), AttributeName(NameOf(a), NameLength(a))});
    if (f == grown_.end())
        RaiseInternal(COMMON_HERE, "Internal error: non-resident attribute expected #1");
    const uint64_t g = growth_;
    if (HighestVcn(a) == UINT64_MAX) {
        // An empty attribute stays empty.
        lowest = 0;
        highest = UINT64_MAX;
        return LowestVcn(a) == 0 ? &f->second : nullptr;
    }
    // The extent keeps the groups whose first VCN it holds.
    uint64_t from = Processor::DivRoundUp(LowestVcn(a), g);
    uint64_t to = Processor::DivRoundUp(HighestVcn(a) + 1, g);
    if (whole) {
        if (LowestVcn(a) != 0)
            RaiseInternal(COMMON_HERE, "Internal error: whole attribute from a later extent");
        to = 0;
        for (const GrowthSourceRun& run : f->second.runs) to += run.length;
    }
    if (to <= from) return nullptr;
    uint64_t vcn = 0, added = 0;
    for (const GrowthSourceRun& run : f->second.runs) {
        const uint64_t a0 = std::max(vcn, from), a1 = std::min(vcn + run.length, to);
        if (a0 < a1) {
            runs.Add(run.sparse ? kNoLcn : uint32_t(run.lcn + (a0 - vcn)), uint32_t(a1 - a0));
            added += a1 - a0;
        }
        vcn += run.length;
        if (vcn >= to) break;
    }
    if (added != to - from) RaiseInternal(COMMON_HERE, "Internal error: runlist got corrupted");
    lowest = from;
    highest = to - 1;
    return &f->second;
}

void NTFSProcessor::CopyGrown(NTFSProcessor& s) {
    const uint64_t g = growth_, cs = s.sectorsPerBlock_, c = sectorsPerBlock_;
    const uint64_t groups = growthPositions_.Size() / g;
    GrowthPositions::Cursor position(growthPositions_), unit_position(growthPositions_);
    GrowthGroupMap::Cursor map(growthMap_), write_map(growthMap_);
    const uint64_t chunk = std::max<uint64_t>(1, kChunkBytes / (c * 512));
    SectorBuffer buffer(size_t(chunk * c * 512), 512);
    const uint64_t cluster_bytes = cs * 512;
    OrdinalCursor select(s, rank_);
    size_t next_unit = 0;  // the first inflation not yet done
    std::vector<uint8_t> unit_buffer;
    for (uint64_t first = 0; first < groups;) {
        uint64_t n = std::min(chunk, groups - first);
        // A unit to inflate is read in one batch.
        for (size_t i = next_unit; i < growthInflations_.size(); ++i) {
            const GrowthLayout::Inflation& u = growthInflations_[i];
            if (u.position >= (first + n) * g) break;
            if (u.position + u.clusters > (first + n) * g) {
                n = u.position / g - first;
                break;
            }
        }
        if (n == 0) RaiseInternal(COMMON_HERE, "Internal error: error in decompress map #1");
        // Runs of source clusters that follow each other in the buffer too
        // are read in one request.
        uint64_t run_at = 0, run_cluster = 0, run_length = 0;
        auto read = [&]() {
            if (run_length == 0) return;
            s.ReadSectors(run_cluster * cs, run_length * cs,
                          buffer.Data() + run_at * cluster_bytes);
            run_length = 0;
        };
        for (uint64_t k = 0; k < n * g; ++k) {
            const int64_t ordinal = position(first * g + k);
            if (map.Kept(first + k / g)) continue;
            if (ordinal < 0) {
                std::memset(buffer.Data() + k * cluster_bytes, 0, size_t(cluster_bytes));
                continue;
            }
            const uint64_t cluster = select(uint64_t(ordinal));
            if (run_length > 0 && run_at + run_length == k && run_cluster + run_length == cluster) {
                ++run_length;
                continue;
            }
            read();
            run_at = k;
            run_cluster = cluster;
            run_length = 1;
        }
        read();
        // Each unit's data clusters, in VCN order, hold its LZNT1 chunks.
        for (; next_unit < growthInflations_.size(); ++next_unit) {
            const GrowthLayout::Inflation& u = growthInflations_[next_unit];
            if (u.position >= (first + n) * g) break;
            if (u.position < first * g)
                RaiseInternal(COMMON_HERE, "Internal error: error in decompress map #2");
            const uint64_t unit_bytes = uint64_t(u.unit) * cluster_bytes;
            if (u.clusters > u.unit)
                RaiseInternal(COMMON_HERE, "Internal error: failed to encode compression unit");
            unit_buffer.assign(size_t(unit_bytes), 0);
            uint8_t* at = buffer.Data() + (u.position - first * g) * cluster_bytes;
            size_t in = 0;
            for (uint64_t k = 0; k < u.clusters; ++k)
                if (unit_position(u.position + k) >= 0) {
                    std::memcpy(unit_buffer.data() + in, at + k * cluster_bytes,
                                size_t(cluster_bytes));
                    in += size_t(cluster_bytes);
                }
            DecompressUnit(unit_buffer.data(), in, size_t(unit_bytes));
            std::memcpy(at, unit_buffer.data(), size_t(u.clusters * cluster_bytes));
        }
        // Groups kept in place are not written; the others in runs of
        // target clusters that follow each other.
        for (uint64_t k = 0; k < n;) {
            if (write_map.Kept(first + k)) {
                ++k;
                continue;
            }
            const uint64_t target = write_map.Target(first + k);
            uint64_t run = 1;
            while (k + run < n && !write_map.Kept(first + k + run) &&
                   write_map.Target(first + k + run) == target + run)
                ++run;
            WriteSectors(target * c, run * c, buffer.Data() + k * g * cluster_bytes);
            k += run;
        }
        ReportProgress();
        first += n;
    }
}

void NTFSProcessor::BuildGrownMftRuns() {
    auto f = grown_.find({0, kData, u""});
    if (f == grown_.end()) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    mftRuns_.Clear();
    uint64_t vcn = 0;
    for (const GrowthSourceRun& run : f->second.runs) {
        if (run.sparse || vcn + run.length > UINT32_MAX) Raise(COMMON_HERE, Err::RunlistCorrupted);
        mftRuns_.Add(uint32_t(vcn), uint32_t(run.lcn), uint32_t(run.length));
        vcn += run.length;
    }
}

}  // namespace resizer
