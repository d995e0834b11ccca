// Cutting compression units into the units of smaller clusters, on units
// built in memory: every target unit, read back as NTFS reads it, must
// give the bytes of its part of the source unit, stay compressed only in
// fewer than 16 clusters, and damaged chunks must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file/filesys/ntfs/lznt1.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_growth.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_resplit.h"
#include "testkit/thrown.h"

namespace {

using namespace resizer;
using Processor::Bytes::PutLe16;

std::vector<uint8_t> StoredChunk(uint8_t seed) {
    std::vector<uint8_t> c(2 + 4096);
    PutLe16(c.data(), 0x3FFF);
    for (size_t i = 0; i < 4096; ++i) c[2 + i] = uint8_t(i * 7 + seed);
    return c;
}

// "abc" and a back-reference of 20 bytes 3 back: 23 bytes of output.
std::vector<uint8_t> AbcChunk() {
    std::vector<uint8_t> c = {0, 0, 0x08, 'a', 'b', 'c', 0, 0};
    PutLe16(c.data() + 6, 0x2011);
    PutLe16(c.data(), uint16_t(0xB000 | (c.size() - 3)));
    return c;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> u;
    for (const auto& c : chunks) u.insert(u.end(), c.begin(), c.end());
    return u;
}

// Every target unit gives its slice of the source unit's bytes; answers
// the clusters per target unit.
std::vector<uint32_t> CutAndCheck(const std::vector<uint8_t>& in, bool stored, size_t unit_bytes,
                                  size_t cluster) {
    std::vector<uint8_t> expanded(unit_bytes);
    if (stored)
        expanded = in;
    else
        Ntfs::DecompressChunks(in.data(), in.size(), expanded.data(), expanded.size());
    Ntfs::ResplitUnits cut;
    Ntfs::ResplitCompressionUnit(in.data(), in.size(), stored, unit_bytes, cluster, cut);
    const size_t target_unit = 16 * cluster;
    EXPECT_EQ(cut.clusters.size(), unit_bytes / target_unit);
    EXPECT_EQ(cut.bytes.size(), cut.TotalClusters() * cluster);
    size_t at = 0;
    std::vector<uint8_t> got(target_unit);
    for (size_t j = 0; j < cut.clusters.size(); ++j) {
        const size_t n = cut.clusters[j];
        EXPECT_LE(n, 16u);
        if (n == 0) {
            std::fill(got.begin(), got.end(), 0);
        } else if (n == 16) {
            std::memcpy(got.data(), cut.bytes.data() + at, target_unit);
        } else {
            Ntfs::DecompressChunks(cut.bytes.data() + at, n * cluster, got.data(), got.size());
        }
        at += n * cluster;
        EXPECT_EQ(std::memcmp(got.data(), expanded.data() + j * target_unit, target_unit), 0)
            << "target unit " << j;
    }
    return cut.clusters;
}

TEST(NtfsResplit, TargetUnitsKeepTheirBytesAndCompressOnlyWhenSmaller) {
    const auto s = StoredChunk(1), abc = AbcChunk();
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        bool stored;
        size_t unit, cluster;
        std::vector<uint32_t> clusters;
    } cases[] = {
        // 64 KiB units of 4 KiB clusters onto 1 KiB clusters (16 KiB
        // units of 4 chunks): four stored chunks need 16392 bytes, more
        // than the 16 clusters an expanded unit takes; four tiny chunks
        // one cluster; one stored and three tiny 5 clusters; then nothing.
        {"mixed, clusters / 4",
         Join({s, s, s, s, abc, abc, abc, abc, s, abc, abc, abc}),
         false,
         65536,
         1024,
         {16, 1, 5, 0}},
        // 8 KiB target units of two chunks on 512-byte clusters.
        {"mixed, 512-byte clusters",
         Join({abc, s, abc, abc, s, s, abc}),
         false,
         32768,
         512,
         {9, 1, 16, 1}},
        // A unit whose chunks end early: the rest is holes.
        {"short unit", Join({abc}), false, 65536, 2048, {1, 0}},
        // Trailing zeros after the last chunk end it.
        {"zero after the chunks",
         [&] {
             auto u = Join({abc, abc});
             u.resize(4096, 0);
             return u;
         }(),
         false,
         65536,
         1024,
         {1, 0, 0, 0}},
        {"stored unit", std::vector<uint8_t>(65536, 0x5a), true, 65536, 1024, {16, 16, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutAndCheck(c.in, c.stored, c.unit, c.cluster), c.clusters);
    }
}

TEST(NtfsResplit, DamagedChunksAreFileRecordCorrupted) {
    const auto abc = AbcChunk(), s = StoredChunk(3);
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        bool stored;
        size_t unit;
        uint32_t code;
    };
    std::vector<Case> cases;
    {
        auto u = Join({abc});
        PutLe16(u.data(), 0xB0FF);
        cases.push_back({"chunk past the input", u, false, 65536, Err::FileRecordCorrupted});
    }
    {
        // Nine chunks for a unit of eight.
        cases.push_back({"a chunk past the unit",
                         Join({abc, abc, abc, abc, abc, abc, abc, abc, abc}), false, 32768,
                         Err::FileRecordCorrupted});
    }
    {
        auto u = Join({abc});
        u[7] = 0x30;  // the back-reference reaches before the chunk
        cases.push_back({"reference before the chunk", u, false, 65536, Err::FileRecordCorrupted});
    }
    {
        auto c = s;
        PutLe16(c.data(), 0x3FFE);
        c.pop_back();
        cases.push_back({"short stored chunk", c, false, 65536, Err::FileRecordCorrupted});
    }
    cases.push_back({"stored unit of the wrong size", std::vector<uint8_t>(4096, 1), true, 65536,
                     Err::FileRecordCorrupted});
    cases.push_back({"more input than the unit", std::vector<uint8_t>(65537, 0), false, 65536,
                     Err::FileRecordCorrupted});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ntfs::ResplitUnits cut;
        EXPECT_EQ(TestSupport::ThrownCode([&] {
                      Ntfs::ResplitCompressionUnit(c.in.data(), c.in.size(), c.stored, c.unit, 1024,
                                                   cut);
                  }),
                  c.code);
    }
    // Target clusters NTFS does not compress on, or units that do not
    // divide the source's.
    Ntfs::ResplitUnits cut;
    const auto in = Join({abc});
    EXPECT_EQ(TestSupport::ThrownCode([&] {
                  Ntfs::ResplitCompressionUnit(in.data(), in.size(), false, 65536, 8192, cut);
              }),
              Err::Internal);
    EXPECT_EQ(TestSupport::ThrownCode([&] {
                  Ntfs::ResplitCompressionUnit(in.data(), in.size(), false, 24576, 1024, cut);
              }),
              Err::Internal);
}

}  // namespace
