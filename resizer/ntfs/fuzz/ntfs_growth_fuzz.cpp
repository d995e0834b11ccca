// Fuzz target of the inflation of compression units, their cutting for
// smaller clusters, and of the VCN
// grouping for larger clusters: an input is the packed data of one unit,
// or read as a run list, which is also laid out for larger clusters, or
// as the map of layout groups onto target clusters.
// Whatever the bytes, decoding stays inside the unit, and damage is
// answered by an error, never by a wrong access.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_growth.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_resplit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace resizer::Ntfs;
    for (size_t unit : {size_t(8192), size_t(65536)}) {
        if (size > unit) continue;
        // An exact-size buffer, so that any access past the unit is caught.
        std::vector<uint8_t> buffer(unit, 0);
        std::copy(data, data + size, buffer.begin());
        try {
            DecompressUnit(buffer.data(), size, unit);
        } catch (const Common::Error&) {
        }
    }
    // The same bytes as a unit cut for smaller clusters: each target unit
    // read back gives its slice of the whole unit's bytes.
    if (size <= 65536) {
        for (size_t cluster : {size_t(512), size_t(2048)}) {
            ResplitUnits cut;
            try {
                ResplitCompressionUnit(data, size, false, 65536, cluster, cut);
            } catch (const Common::Error&) {
                continue;
            }
            std::vector<uint8_t> whole(65536), part(16 * cluster);
            try {
                DecompressChunks(data, size, whole.data(), whole.size());
            } catch (const Common::Error&) {
                __builtin_trap();
            }
            size_t at = 0;
            for (size_t j = 0; j < cut.clusters.size(); ++j) {
                const size_t n = cut.clusters[j];
                if (n > 16 || at + n * cluster > cut.bytes.size()) __builtin_trap();
                std::fill(part.begin(), part.end(), 0);
                if (n == 16)
                    std::copy(cut.bytes.begin() + at, cut.bytes.begin() + at + 16 * cluster,
                              part.begin());
                else if (n > 0)
                    DecompressChunks(cut.bytes.data() + at, n * cluster, part.data(), part.size());
                if (!std::equal(part.begin(), part.end(), whole.begin() + j * part.size()))
                    __builtin_trap();
                at += n * cluster;
            }
            if (at != cut.bytes.size()) __builtin_trap();
        }
    }
    // Runs from the input: 4 bytes each, a length and a sparse flag.
    if (size >= 1) {
        const uint32_t g = 1u << (data[0] % 8);
        std::vector<GrowthRun> runs;
        uint64_t vcn = 0;
        for (size_t i = 1; i + 4 <= size && runs.size() < 256; i += 4) {
            const uint32_t v = Processor::Bytes::GetLe32(data + i);
            const uint64_t length = v & 0x7fffffff;
            runs.push_back({vcn, length, (v >> 31) != 0});
            vcn += length;
        }
        try {
            uint64_t covered = 0;
            for (const GrowthRun& r : GroupGrowthRuns(runs, g)) {
                if (r.vcn != covered) __builtin_trap();
                covered += r.length;
            }
            if (covered != (vcn + g - 1) / g) __builtin_trap();
        } catch (const Common::Error&) {
        }
    }
    // The same bytes as runs with short lengths on a volume whose used
    // clusters are exactly theirs, laid out for larger clusters: every
    // target cluster holds data, and every used cluster is laid once.
    if (size >= 1) {
        const uint32_t g = 1u << (data[0] % 8);
        std::vector<GrowthSourceRun> source;
        uint64_t lcn = 0;
        for (size_t i = 1; i + 4 <= size && source.size() < 256; i += 4) {
            const uint32_t v = Processor::Bytes::GetLe32(data + i);
            const bool sparse = (v >> 31) != 0;
            if (!sparse) lcn += (v >> 8) & 3;
            source.push_back({lcn, v & 0xff, sparse});
            if (!sparse) lcn += v & 0xff;
        }
        Bitmap used(lcn + 1);
        for (const GrowthSourceRun& r : source)
            if (!r.sparse) used.SetRange(r.lcn, r.lcn + r.length, true);
        try {
            GrowthLayout layout(used, g);
            layout.AddAttribute(source, (data[0] & 8) != 0);
            layout.Finish();
            const std::vector<int64_t>& p = layout.Positions();
            if (p.size() % g != 0) __builtin_trap();
            // The runs read back as the entries, in order and at random.
            GrowthPositions::Cursor cursor(layout.PositionRuns());
            for (size_t at = 0; at < p.size(); ++at)
                if (cursor(at) != p[at] ||
                    layout.PositionRuns().At(p.size() - 1 - at) != p[p.size() - 1 - at])
                    __builtin_trap();
            int64_t last = -1;
            for (size_t at = 0; at < p.size(); at += g) {
                bool data_seen = false;
                for (size_t k = at; k < at + g; ++k) {
                    if (p[k] < 0) continue;
                    if (p[k] != last + 1) __builtin_trap();
                    last = p[k];
                    data_seen = true;
                }
                if (!data_seen) __builtin_trap();
            }
            if (uint64_t(last + 1) != used.CountSet(0)) __builtin_trap();
        } catch (const Common::Error&) {
        }
    }
    // The same runs as a compressed attribute stored uncompressed: every
    // used cluster laid once in order, each expansion inside the layout
    // and no larger than its unit.
    if (size >= 1 && (data[0] & 16) != 0) {
        const uint32_t g = 1u << (data[0] % 8);
        std::vector<GrowthSourceRun> source;
        uint64_t lcn = 0;
        for (size_t i = 1; i + 4 <= size && source.size() < 256; i += 4) {
            const uint32_t v = Processor::Bytes::GetLe32(data + i);
            const bool sparse = (v >> 31) != 0;
            if (!sparse) lcn += (v >> 8) & 3;
            source.push_back({lcn, v & 0xff, sparse});
            if (!sparse) lcn += v & 0xff;
        }
        Bitmap used(lcn + 1);
        for (const GrowthSourceRun& r : source)
            if (!r.sparse) used.SetRange(r.lcn, r.lcn + r.length, true);
        try {
            GrowthLayout layout(used, g);
            std::vector<GrowthRun> grouped;
            layout.AddInflatedAttribute(source, 16, grouped);
            layout.Finish();
            const std::vector<int64_t>& p = layout.Positions();
            if (p.size() % g != 0) __builtin_trap();
            int64_t last = -1;
            for (int64_t o : p) {
                if (o < 0) continue;
                if (o != last + 1) __builtin_trap();
                last = o;
            }
            if (uint64_t(last + 1) != used.CountSet(0)) __builtin_trap();
            for (const GrowthLayout::Inflation& u : layout.Inflations())
                if (u.clusters > u.unit || u.position + u.clusters > p.size()) __builtin_trap();
        } catch (const Common::Error&) {
        }
    }
    // The bytes as a map of groups onto target clusters (a step back or
    // forward and a kept flag each): the runs read back as the groups, in
    // order, backwards and at random.
    {
        GrowthGroupMap m;
        std::vector<std::pair<uint32_t, bool>> plain;
        uint32_t target = 1000;
        for (size_t i = 0; i < size && plain.size() < 4096; ++i) {
            target = uint32_t(target + (data[i] & 7) - 2);
            const bool kept = (data[i] & 8) != 0;
            m.Append(target, kept);
            plain.emplace_back(target, kept);
        }
        uint64_t kept = 0;
        GrowthGroupMap::Cursor cursor(m);
        for (size_t k = 0; k < plain.size(); ++k) {
            if (cursor.Target(k) != plain[k].first || cursor.Kept(k) != plain[k].second ||
                m.Target(plain.size() - 1 - k) != plain[plain.size() - 1 - k].first)
                __builtin_trap();
            kept += plain[k].second;
        }
        for (size_t k = plain.size(); k-- > 0;)
            if (cursor.Target(k) != plain[k].first) __builtin_trap();
        if (m.Size() != plain.size() || m.KeptGroups() != kept || m.RunCount() > plain.size())
            __builtin_trap();
    }
    return 0;
}
