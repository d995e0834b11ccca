// Grouping an attribute's VCNs for larger clusters and inflating
// compression units, on runs and units built in memory, hostile ones
// included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/filesys/ntfs/lznt1.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_growth.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace {

using namespace resizer;
using Ntfs::GrowthRun;
using Processor::Bytes::PutLe16;

uint32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

TEST(NtfsGrowth, SparseGroupsCountOnlyWholeGroupsInsideTheHole) {
    struct Case {
        uint64_t start, length;
        uint32_t g;
        uint64_t groups;
    } cases[] = {
        {2, 8, 4, 1},  // VCN 2..9: only group 1 (VCN 4..7) is wholly a hole
        {0, 8, 4, 2},  // aligned at both ends
        {4, 3, 4, 0},  // shorter than a group
        {1, 3, 4, 0},  // ends on a boundary, starts off it
        {3, 9, 4, 2},  // VCN 3..11: groups 1 and 2
        {5, 1, 1, 1},  // no growth: every cluster is its own group
        {UINT64_MAX - 7, 7, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ntfs::GrowthSparseGroups(c.start, c.length, c.g), c.groups)
            << c.start << "+" << c.length << "/" << c.g;
    EXPECT_EQ(CodeOf([] { Ntfs::GrowthSparseGroups(UINT64_MAX, 2, 4); }), Err::FileRecordCorrupted);
}

TEST(NtfsGrowth, GroupedRunsCoverExactlyTheFile) {
    struct Case {
        const char* name;
        std::vector<GrowthRun> runs;
        uint32_t g;
        std::vector<GrowthRun> grouped;
    } cases[] = {
        {"hole off the ratio at both ends",
         {{0, 2, false}, {2, 8, true}, {10, 6, false}},
         4,
         {{0, 1, false}, {1, 1, true}, {2, 2, false}}},
        {"hole at the start", {{0, 8, true}, {8, 3, false}}, 4, {{0, 2, true}, {2, 1, false}}},
        {"hole at the end", {{0, 5, false}, {5, 11, true}}, 4, {{0, 2, false}, {2, 2, true}}},
        {"hole shorter than a group",
         {{0, 4, false}, {4, 3, true}, {7, 1, false}},
         4,
         {{0, 2, false}}},
        {"two holes sharing a group",
         {{0, 6, true}, {6, 1, false}, {7, 9, true}},
         4,
         {{0, 1, true}, {1, 1, false}, {2, 2, true}}},
        {"two holes meeting inside a group",
         {{0, 4, false}, {4, 6, true}, {10, 4, true}, {14, 2, false}},
         4,
         {{0, 1, false}, {1, 2, true}, {3, 1, false}}},
        {"whole file a hole", {{0, 13, true}}, 4, {{0, 3, true}, {3, 1, false}}},
    };
    for (const Case& c : cases) {
        const std::vector<GrowthRun> out = Ntfs::GroupGrowthRuns(c.runs, c.g);
        EXPECT_EQ(out, c.grouped) << c.name;
        uint64_t end = 0, covered = 0;
        for (const GrowthRun& r : c.runs) end = r.vcn + r.length;
        for (const GrowthRun& r : out) {
            EXPECT_EQ(r.vcn, covered) << c.name;
            covered += r.length;
        }
        EXPECT_EQ(covered, (end + c.g - 1) / c.g) << c.name;
    }
}

TEST(NtfsGrowth, DamagedRunListsAreRefused) {
    const std::vector<std::vector<GrowthRun>> bad = {
        {{0, 4, false}, {5, 4, true}},           // a gap
        {{1, 4, false}},                         // not from VCN 0
        {{0, 0, false}},                         // empty run
        {{0, 4, false}, {4, UINT64_MAX, true}},  // past the end of VCNs
    };
    for (const auto& runs : bad)
        EXPECT_EQ(CodeOf([&] { Ntfs::GroupGrowthRuns(runs, 4); }), Err::FileRecordCorrupted);
}

// A compressed chunk of "abc" and a back-reference of 20 bytes 3 back.
std::vector<uint8_t> AbcChunk(uint16_t token = 0x2011) {
    std::vector<uint8_t> c = {0, 0, 0x08, 'a', 'b', 'c', 0, 0};
    PutLe16(c.data() + 6, token);
    PutLe16(c.data(), uint16_t(0xB000 | (c.size() - 3)));
    return c;
}

std::vector<uint8_t> Unit(const std::vector<std::vector<uint8_t>>& chunks, size_t unit_bytes) {
    std::vector<uint8_t> u;
    for (const auto& c : chunks) u.insert(u.end(), c.begin(), c.end());
    u.resize(unit_bytes, 0);
    return u;
}

TEST(NtfsGrowth, DecompressUnitInflatesStoredAndCompressedChunks) {
    std::vector<uint8_t> stored(2 + 4096);
    PutLe16(stored.data(), 0x3FFF);
    for (size_t i = 0; i < 4096; ++i) stored[2 + i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> abc = AbcChunk();
    std::vector<uint8_t> unit = Unit({stored, abc}, 16384);
    const size_t in = stored.size() + abc.size();
    std::vector<uint8_t> reference(16384);
    ntfs::Lznt1DecompressUnit(unit.data(), in, reference.data(), reference.size());
    Ntfs::DecompressUnit(unit.data(), in, unit.size());
    EXPECT_EQ(unit, reference);
    EXPECT_EQ(std::memcmp(unit.data(), stored.data() + 2, 4096), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit.data()) + 4096, 23),
              "abcabcabcabcabcabcabcab");
    for (size_t i = 4096 + 23; i < unit.size(); ++i) ASSERT_EQ(unit[i], 0) << i;
}

TEST(NtfsGrowth, HostileUnitsAreFileRecordCorrupted) {
    struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        size_t in;
    };
    std::vector<Case> cases;
    {
        // The back-reference reaches 4 bytes back after 3 made.
        std::vector<uint8_t> u = Unit({AbcChunk(0x3011)}, 8192);
        cases.push_back({"reference before the output", u, 8});
    }
    {
        // The header claims more data than the input holds.
        std::vector<uint8_t> u = Unit({AbcChunk()}, 8192);
        PutLe16(u.data(), 0xB0FF);
        cases.push_back({"chunk past the input", u, 8});
    }
    {
        // Three chunks of 4 KiB each for an 8 KiB unit.
        const std::vector<uint8_t> c = AbcChunk();
        cases.push_back({"output past the unit", Unit({c, c, c}, 8192), 3 * c.size()});
    }
    {
        // A back-reference longer than the chunk's 4096 bytes.
        std::vector<uint8_t> c = {0, 0, 0x02, 'a', 0xff, 0x0f};
        PutLe16(c.data(), uint16_t(0xB000 | (c.size() - 3)));
        cases.push_back({"reference past the chunk", Unit({c}, 8192), c.size()});
    }
    {
        // A stored chunk shorter than 4096 bytes.
        std::vector<uint8_t> c = {0, 0, 'x', 'y'};
        PutLe16(c.data(), 0x3001);
        cases.push_back({"short stored chunk", Unit({c}, 8192), c.size()});
    }
    for (Case& c : cases) {
        std::vector<uint8_t> before = c.unit;
        EXPECT_EQ(CodeOf([&] { Ntfs::DecompressUnit(c.unit.data(), c.in, c.unit.size()); }),
                  Err::FileRecordCorrupted)
            << c.name;
        EXPECT_EQ(c.unit, before) << c.name << ": the buffer changed on failure";
    }
    std::vector<uint8_t> u(8192, 0);
    EXPECT_EQ(CodeOf([&] { Ntfs::DecompressUnit(u.data(), 100, 4096); }), Err::Internal);
    EXPECT_EQ(CodeOf([&] { Ntfs::DecompressUnit(u.data(), 8193, 8192); }),
              Err::FileRecordCorrupted);
}

}  // namespace
