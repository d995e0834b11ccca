// RAID-4 and RAID-5 plexes over member disks: placement, parity, degraded
// reads and writes, failure handling, parity recalculation and concurrent
// writers. The reference is computed here: parity XORs to zero on every
// healthy stripe, and every volume sector lies where the layout puts it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fdisk/ver2/dm/dm_raid.h"
#include "fdisk/ver2/dm/tests/dm_fixture.h"

namespace Fdisk::DM {
namespace {

using TestSupport::Backing;
using TestSupport::FaultyDisk;
using TestSupport::MakeVolume;
using TestSupport::Pattern;
using TestSupport::TempDir;
using TestSupport::TestVolume;
using TestSupport::VolumeShape;

constexpr uint64_t kExtentStart = 16;  // where the fixture puts each extent

// Where a volume sector lies, by the textbook definition of each layout.
struct Place {
    uint32_t column;
    uint64_t sector;  // within the column
};
uint32_t ParityColumn(const VolumeShape& s, uint64_t stripe) {
    const uint32_t n = s.columns, d = n - 1;
    if (s.type == Raid4) return d;
    const bool left = s.layout == LeftAsymmetric || s.layout == LeftSymmetric;
    return left ? d - uint32_t(stripe % n) : uint32_t(stripe % n);
}
Place Locate(const VolumeShape& s, uint64_t v) {
    const uint64_t chunk = v / s.chunk, in = v % s.chunk;
    const uint32_t n = s.columns;
    switch (s.type) {
        case Simple:
            return {0, v};
        case Striped:
            return {uint32_t(chunk % n), chunk / n * s.chunk + in};
        default: {
            const uint32_t d = n - 1;
            const uint64_t stripe = chunk / d;
            const uint32_t k = uint32_t(chunk % d);
            const uint32_t p = ParityColumn(s, stripe);
            const bool symmetric =
                s.type == Raid5 && (s.layout == LeftSymmetric || s.layout == RightSymmetric);
            const uint32_t column = symmetric ? (p + 1 + k) % n : (k < p ? k : k + 1);
            return {column, stripe * s.chunk + in};
        }
    }
}

std::vector<uint8_t> ColumnContents(TestVolume& v, uint32_t column, uint32_t plex = 0) {
    std::vector<uint8_t> bytes(v.shape.column_sectors * 512);
    EXPECT_FALSE(v.Member(column, plex)
                     .Inner()
                     .Read(kExtentStart, bytes.data(), v.shape.column_sectors)
                     .Failed());
    return bytes;
}

// Rows whose XOR over all columns is not zero.
std::vector<uint64_t> ParityMismatches(TestVolume& v) {
    std::vector<std::vector<uint8_t>> cols;
    for (uint32_t c = 0; c < v.shape.columns; ++c) cols.push_back(ColumnContents(v, c));
    std::vector<uint64_t> bad;
    for (uint64_t row = 0; row < v.shape.column_sectors; ++row) {
        uint8_t acc[512] = {};
        for (auto& col : cols) XorInto(acc, col.data() + row * 512, 512);
        for (uint8_t b : acc)
            if (b) {
                bad.push_back(row);
                break;
            }
    }
    return bad;
}

// Each volume sector of the shadow is on its member where the layout says;
// a column given as `lost` is taken as the XOR of the others.
void ExpectPlacement(TestVolume& v, const std::vector<uint8_t>& shadow, int lost = -1) {
    std::vector<std::vector<uint8_t>> cols;
    for (uint32_t c = 0; c < v.shape.columns; ++c) cols.push_back(ColumnContents(v, c));
    if (lost >= 0) {
        std::fill(cols[lost].begin(), cols[lost].end(), 0);
        for (uint32_t c = 0; c < v.shape.columns; ++c)
            if (int(c) != lost) XorInto(cols[lost].data(), cols[c].data(), cols[c].size());
    }
    uint64_t wrong = 0, first_wrong = 0;
    for (uint64_t s = 0; s < shadow.size() / 512; ++s) {
        const Place p = Locate(v.shape, s);
        if (std::memcmp(cols[p.column].data() + p.sector * 512, shadow.data() + s * 512, 512) != 0)
            if (wrong++ == 0) first_wrong = s;
    }
    EXPECT_EQ(wrong, 0u) << "first misplaced volume sector " << first_wrong;
}

std::vector<uint8_t> ReadAll(TestVolume& v, uint64_t sectors) {
    std::vector<uint8_t> bytes(sectors * 512);
    EXPECT_FALSE(v.Read(0, bytes.data(), sectors).Failed());
    return bytes;
}

VolumeShape Raid(PlexType type, LayoutType layout, uint32_t columns = 4) {
    VolumeShape s;
    s.type = type;
    s.layout = layout;
    s.columns = columns;
    s.chunk = 8;
    s.column_sectors = 64;
    return s;
}

struct LayoutCase {
    const char* name;
    VolumeShape shape;
};
std::vector<LayoutCase> AllLayouts() {
    VolumeShape striped = Raid(Striped, LeftAsymmetric, 3);
    VolumeShape mirror = Raid(Simple, LeftAsymmetric, 1);
    mirror.mirrors = 2;
    return {
        {"striped", striped},
        {"mirror", mirror},
        {"raid4", Raid(Raid4, LeftAsymmetric)},
        {"raid5 left-asymmetric", Raid(Raid5, LeftAsymmetric)},
        {"raid5 left-symmetric", Raid(Raid5, LeftSymmetric)},
        {"raid5 right-asymmetric", Raid(Raid5, RightAsymmetric)},
        {"raid5 right-symmetric", Raid(Raid5, RightSymmetric)},
        {"raid5 three columns", Raid(Raid5, LeftSymmetric, 3)},
        {"raid5 five columns", Raid(Raid5, RightSymmetric, 5)},
    };
}

bool HasParity(const VolumeShape& s) {
    return s.type == Raid4 || s.type == Raid5;
}

// Random writes of every size and alignment, on image files; after them the
// volume reads back what was written, each sector sits where its layout puts
// it, and parity holds on every stripe.
TEST(RaidRoundTripTest, EveryLayoutOnImageFiles) {
    for (const LayoutCase& lc : AllLayouts()) {
        SCOPED_TRACE(lc.name);
        TempDir dir;
        TestVolume v = MakeVolume(lc.shape, Backing::File, &dir);
        const uint64_t cap = v.Capacity();
        std::vector<uint8_t> shadow(cap * 512, 0);
        std::mt19937 rng(7);
        for (int i = 0; i < 60; ++i) {
            const uint64_t n = 1 + rng() % (i % 3 == 0 ? cap : 20);
            const uint64_t at = rng() % (cap - n + 1);
            auto data = Pattern(n, uint32_t(i + 100));
            ASSERT_FALSE(v.Write(at, data.data(), n).Failed()) << "write " << at << "+" << n;
            std::memcpy(shadow.data() + at * 512, data.data(), data.size());
        }
        EXPECT_EQ(ReadAll(v, cap), shadow);
        if (lc.shape.mirrors == 1) ExpectPlacement(v, shadow);
        if (HasParity(lc.shape)) {
            EXPECT_TRUE(ParityMismatches(v).empty());
        }
        EXPECT_EQ(v.Io().Status(), VolumeHealthy);
        EXPECT_EQ(v.PlexIo().Status(), PlexHealthy);
    }
}

// With any one column unreadable, every read gives what a healthy read
// gives; with two, the reads that need them fail.
TEST(RaidDegradedTest, DegradedReadEqualsHealthyRead) {
    for (const LayoutCase& lc : AllLayouts()) {
        if (!HasParity(lc.shape)) continue;
        SCOPED_TRACE(lc.name);
        for (uint32_t lost = 0; lost < lc.shape.columns; ++lost) {
            TestVolume v = MakeVolume(lc.shape);
            const uint64_t cap = v.Capacity();
            auto data = Pattern(cap, lost);
            ASSERT_FALSE(v.Write(0, data.data(), cap).Failed());
            v.Member(lost).FailReads();
            EXPECT_EQ(ReadAll(v, cap), data) << "column " << lost << " lost";
            // Odd pieces too.
            std::vector<uint8_t> piece(13 * 512);
            ASSERT_FALSE(v.Read(5, piece.data(), 13).Failed());
            EXPECT_EQ(0, std::memcmp(piece.data(), data.data() + 5 * 512, piece.size()));
            EXPECT_EQ(v.PlexIo().Status(),
                      lost == ParityColumn(lc.shape, 0) && lc.shape.type == Raid4
                          ? PlexHealthy  // the parity column is never read
                          : PlexDegraded);
        }
    }
}

TEST(RaidDegradedTest, ASecondUnreadableColumnFailsTheRead) {
    TestVolume v = MakeVolume(Raid(Raid5, LeftSymmetric));
    auto data = Pattern(v.Capacity(), 9);
    ASSERT_FALSE(v.Write(0, data.data(), v.Capacity()).Failed());
    v.Member(0).FailReads();
    v.Member(2).FailReads();
    std::vector<uint8_t> buf(8 * 512);
    // Chunk 0 lies on column 0: its rebuild needs column 2 as well.
    EXPECT_EQ(v.Read(0, buf.data(), 8).Code(), Err::MirrorReadFailed);
    EXPECT_EQ(v.PlexIo().Status(), PlexFailed);
    EXPECT_EQ(v.Io().Status(), VolumeHealthy) << "a failed read leaves the volume status";
}

// A member that is absent from the start: writes still land on the others
// with a parity that rebuilds the absent column, also where one request
// brings new data for some rows of the absent column and not for others.
TEST(RaidDegradedTest, WritesWithAnAbsentColumnKeepItsDataInTheParity) {
    for (LayoutType layout : {LeftAsymmetric, LeftSymmetric, RightAsymmetric, RightSymmetric}) {
        for (uint32_t lost = 0; lost < 4; ++lost) {
            SCOPED_TRACE("layout " + std::to_string(layout) + " column " + std::to_string(lost));
            VolumeShape shape = Raid(Raid5, layout);
            // First fill it healthy.
            TestVolume v = MakeVolume(shape);
            const uint64_t cap = v.Capacity();
            std::vector<uint8_t> shadow = Pattern(cap, 11);
            ASSERT_FALSE(v.Write(0, shadow.data(), cap).Failed());
            // Then lose the column for good and write across chunk borders.
            v.Member(lost).Fail();
            std::mt19937 rng(lost * 10 + layout);
            for (int i = 0; i < 80; ++i) {
                const uint64_t n = 1 + rng() % 12;
                const uint64_t at = rng() % (cap - n + 1);
                auto data = Pattern(n, uint32_t(1000 + i));
                ASSERT_FALSE(v.Write(at, data.data(), n).Failed()) << at << "+" << n;
                std::memcpy(shadow.data() + at * 512, data.data(), data.size());
            }
            EXPECT_EQ(v.PlexIo().Status(), PlexDegraded);
            EXPECT_EQ(ReadAll(v, cap), shadow);
            ExpectPlacement(v, shadow, int(lost));
        }
    }
}

TEST(RaidFailureTest, AColumnThatFailsItsWriteDegradesThePlex) {
    TestVolume v = MakeVolume(Raid(Raid5, LeftSymmetric));
    const uint64_t cap = v.Capacity();
    auto data = Pattern(cap, 21);
    v.Member(1).FailWrites();
    ASSERT_FALSE(v.Write(0, data.data(), cap).Failed());
    EXPECT_EQ(v.PlexIo().Status(), PlexDegraded);
    EXPECT_EQ(v.Io().Status(), VolumeHealthy) << "the plex took the write";
    EXPECT_EQ(ReadAll(v, cap), data);
}

TEST(RaidFailureTest, TwoFailedColumnsRefuseWritesFromThenOn) {
    TestVolume v = MakeVolume(Raid(Raid5, LeftSymmetric));
    const uint64_t cap = v.Capacity();
    auto data = Pattern(cap, 22);
    v.Member(1).Fail();
    v.Member(3).Fail();
    EXPECT_EQ(v.Write(0, data.data(), 3 * 8).Code(), Err::VolumeUnserved);
    EXPECT_EQ(v.PlexIo().Status(), PlexFailed);
    EXPECT_EQ(v.Io().Status(), VolumeFailed);
    v.Member(1).Fail(false);
    v.Member(3).Fail(false);
    v.ClearLogs();
    EXPECT_EQ(v.PlexIo().IoOp(3, 0, data.data(), 1).Code(), Err::PlexIoFailed);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_TRUE(v.Member(c).TakeLog().empty());
}

// The two faults of a rebuild: the failed column's new rows must enter the
// parity, and a read error while rebuilding must stop the write-back.
TEST(RaidFailureTest, ARebuildThatCannotReadWritesNothing) {
    VolumeShape shape = Raid(Raid5, LeftAsymmetric);
    TestVolume v = MakeVolume(shape);
    auto data = Pattern(v.Capacity(), 23);
    ASSERT_FALSE(v.Write(0, data.data(), v.Capacity()).Failed());
    // Stripe 0: columns 0, 1, 2 data, 3 parity. Column 0 is lost; a write to
    // rows 0-3 of column 1 must rebuild column 0's rows from the parity and
    // the old contents of column 1, which cannot be read.
    v.Member(0).Fail();
    v.Member(1).FailReads();
    v.ClearLogs();
    auto fresh = Pattern(4, 24);
    EXPECT_TRUE(v.Write(8, fresh.data(), 4).Failed());
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(v.Member(c).Count(3), 0u) << "column " << c;
    EXPECT_EQ(v.PlexIo().Status(), PlexFailed);
}

TEST(RaidIoCountTest, FullStripeAndSingleSectorWrites) {
    VolumeShape shape = Raid(Raid5, LeftSymmetric);
    TestVolume v = MakeVolume(shape);
    auto data = Pattern(24, 31);
    // A whole stripe of data: no loads, one write per column.
    ASSERT_FALSE(v.Write(0, data.data(), 24).Failed());
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(v.Member(c).Count(2), 0u) << c;
        auto log = v.Member(c).TakeLog();
        ASSERT_EQ(log.size(), 1u) << c;
        EXPECT_EQ(log[0].count, 8u);
    }
    // One sector in a fresh stripe: its row is read from the other data
    // columns, and two sectors are written: data and parity.
    ASSERT_FALSE(v.Write(24 + 3, data.data(), 1).Failed());
    uint64_t reads = 0, writes = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        reads += v.Member(c).Sectors(2);
        writes += v.Member(c).Sectors(3);
    }
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(writes, 2u);
    EXPECT_TRUE(ParityMismatches(v).empty());
    // Again in the same stripe: the cache forgot the stripe, so nothing
    // written before is written again.
    v.ClearLogs();
    ASSERT_FALSE(v.Write(24 + 4, data.data(), 1).Failed());
    writes = 0;
    for (uint32_t c = 0; c < 4; ++c) writes += v.Member(c).Sectors(3);
    EXPECT_EQ(writes, 2u);
}

TEST(RaidIoCountTest, AWriteAcrossTwoStripesWritesTheFirstBackFirst) {
    TestVolume v = MakeVolume(Raid(Raid4, LeftAsymmetric));
    auto data = Pattern(4, 32);
    ASSERT_FALSE(v.Write(22, data.data(), 4).Failed());  // rows 6-7 of stripe 0, 0-1 of stripe 1
    auto parity = v.Member(3).TakeLog();
    std::vector<uint64_t> firsts;
    for (auto& io : parity)
        if (io.op == 3) firsts.push_back(io.first);
    ASSERT_EQ(firsts.size(), 2u);
    EXPECT_EQ(firsts[0], kExtentStart + 6);
    EXPECT_EQ(firsts[1], kExtentStart + 8);
    EXPECT_TRUE(ParityMismatches(v).empty());
}

TEST(RaidParityTest, RecalculationCoversEveryStripeUpToTheTail) {
    VolumeShape shape = Raid(Raid5, RightAsymmetric);
    shape.column_sectors = 60;  // 7 whole stripes and 4 rows of an eighth
    TestVolume v = MakeVolume(shape);
    // Data straight onto the members, parity garbage.
    for (uint32_t c = 0; c < 4; ++c) {
        auto junk = Pattern(60, 40 + c);
        ASSERT_FALSE(v.Member(c).Inner().Write(kExtentStart, junk.data(), 60).Failed());
    }
    ASSERT_FALSE(ParityMismatches(v).empty());
    const uint64_t count = 3 * 60;
    ASSERT_FALSE(v.Io().RecalculateParity(v.plexes[0], count).Failed());
    EXPECT_TRUE(ParityMismatches(v).empty());
    EXPECT_EQ(v.Io().RecalculateParity(9999, count).Code(), Err::NoSuchPlex);

    v.Member(0).FailReads();
    EXPECT_EQ(v.Io().RecalculateParity(v.plexes[0], count).Code(), Err::PlexIoFailed)
        << "a stripe that could not be made is not reported as done";
}

TEST(RaidLayoutTest, LayoutsThePlexCannotServeAreRefused) {
    struct Row {
        const char* what;
        VolumeShape shape;
    };
    VolumeShape bad_layout = Raid(Raid5, LayoutType(7));
    VolumeShape no_chunk = Raid(Raid5, LeftSymmetric);
    no_chunk.chunk = 0;
    VolumeShape one_column = Raid(Raid4, LeftSymmetric, 1);
    for (const Row& r :
         {Row{"layout 7", bad_layout}, Row{"chunk 0", no_chunk}, Row{"one column", one_column}}) {
        TestVolume v = MakeVolume(r.shape);
        std::vector<uint8_t> buf(512);
        EXPECT_EQ(v.PlexIo().IoOp(3, 0, buf.data(), 1).Code(), Err::BadLayout) << r.what;
        EXPECT_EQ(v.PlexIo().IoOp(2, 0, buf.data(), 1).Code(), Err::BadLayout) << r.what;
        EXPECT_TRUE(v.Io().RecalculateParity(v.plexes[0], 100).Failed()) << r.what;
        for (auto& m : v.members) EXPECT_TRUE(m->TakeLog().empty()) << r.what;
    }
    // Columns 0, 1 and 3: a gap where column 2 should be.
    TestSupport::MemDisk a(100), b(100), d(100);
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap{{1, &a}, {2, &b}, {4, &d}}, dm);
    const uint32_t plex =
        DeviceMapper::AddPlex(*dm, TestSupport::PlexBag(Raid(Raid5, LeftSymmetric)));
    DeviceMapper::AddSubDisk(*dm, plex, 0, 0, 64, 1, true);
    DeviceMapper::AddSubDisk(*dm, plex, 1, 0, 64, 2, true);
    DeviceMapper::AddSubDisk(*dm, plex, 3, 0, 64, 4, true);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(dm->GetPlextor().GetPlex(plex).GetIO()->IoOp(2, 0, buf.data(), 1).Code(),
              Err::BadLayout);
}

TEST(RaidRangeTest, PastTheEndIsRefusedWithoutIoOrStatusChange) {
    TestVolume v = MakeVolume(Raid(Raid5, LeftSymmetric));
    std::vector<uint8_t> buf(16 * 512);
    EXPECT_EQ(v.Write(v.Capacity() - 8, buf.data(), 16).Code(), Err::BeyondColumn);
    EXPECT_EQ(v.Read(v.Capacity(), buf.data(), 1).Code(), Err::BeyondColumn);
    for (auto& m : v.members) EXPECT_TRUE(m->TakeLog().empty());
    EXPECT_EQ(v.Io().Status(), VolumeHealthy);
    EXPECT_EQ(v.PlexIo().Status(), PlexHealthy);
}

// Two threads writing different chunks of one stripe share its parity and
// the plex's one-stripe cache: without a lock over the whole stripe and the
// cache, one thread's parity update is lost. They meet on one stripe and
// pass each other on different ones.
TEST(RaidConcurrencyTest, TwoWritersOnOneStripeKeepItsParity) {
    for (Backing backing : {Backing::Memory, Backing::File}) {
        TempDir dir;
        VolumeShape shape = Raid(Raid5, LeftSymmetric);
        shape.column_sectors = 32;
        TestVolume v = MakeVolume(shape, backing, &dir);
        const uint64_t stripe = 3 * shape.chunk;
        constexpr int kRounds = 2000;
        std::vector<uint8_t> last[2];
        auto writer = [&](int t) {
            for (int i = 0; i < kRounds; ++i) {
                // Thread 0 writes chunk 0, thread 1 chunk 2; stripes i % 4
                // and (i / 2) % 4.
                const uint64_t s = t == 0 ? i % 4 : (i / 2) % 4;
                const uint64_t at = s * stripe + (t == 0 ? 0 : 2 * shape.chunk);
                auto data = Pattern(shape.chunk, uint32_t(t * 100000 + i));
                ASSERT_FALSE(v.Write(at, data.data(), shape.chunk).Failed());
            }
        };
        std::thread a(writer, 0), b(writer, 1);
        a.join();
        b.join();
        EXPECT_TRUE(ParityMismatches(v).empty());
        // The last rounds of each thread, as it left them.
        for (int t = 0; t < 2; ++t)
            for (int i = kRounds - 8; i < kRounds; ++i) {
                const uint64_t s = t == 0 ? i % 4 : (i / 2) % 4;
                const int last_round = t == 0 ? kRounds - 4 + int(s) : kRounds - 8 + 2 * int(s) + 1;
                if (i != last_round) continue;
                auto want = Pattern(shape.chunk, uint32_t(t * 100000 + i));
                std::vector<uint8_t> got(shape.chunk * 512);
                ASSERT_FALSE(
                    v.Read(s * stripe + (t == 0 ? 0 : 2 * shape.chunk), got.data(), shape.chunk)
                        .Failed());
                EXPECT_EQ(got, want) << "thread " << t << " stripe " << s;
            }
    }
}

// A degraded read rebuilds its chunk from the parity and the other chunks of
// the stripe, which a writer of another chunk changes: it must not see the
// stripe half written.
TEST(RaidConcurrencyTest, ADegradedReadBesideAWriterOfTheSameStripe) {
    VolumeShape shape = Raid(Raid5, LeftAsymmetric);
    shape.column_sectors = 16;
    TestVolume v = MakeVolume(shape);
    const auto constant = Pattern(shape.chunk, 77);
    ASSERT_FALSE(v.Write(0, constant.data(), shape.chunk).Failed());  // chunk 0: column 0
    v.Member(0).Fail();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (uint32_t i = 0; !stop; ++i) {
            auto data = Pattern(shape.chunk, i % 2);
            ASSERT_FALSE(v.Write(shape.chunk, data.data(), shape.chunk).Failed());  // column 1
        }
    });
    int wrong = 0;
    std::vector<uint8_t> got(shape.chunk * 512);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_FALSE(v.Read(0, got.data(), shape.chunk).Failed());
        wrong += got != constant;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

TEST(RaidConcurrencyTest, TheLockCoversWholeStripes) {
    TestVolume v = MakeVolume(Raid(Raid5, LeftSymmetric));
    const uint64_t stripe = 24;
    auto& io = static_cast<FastPlextorIO&>(v.Io());
    auto range = io.LockedRange(stripe + 2, 3);
    EXPECT_EQ(range.start, stripe);
    EXPECT_EQ(range.count, stripe);
    range = io.LockedRange(stripe - 1, 2);  // across a stripe border
    EXPECT_EQ(range.start, 0u);
    EXPECT_EQ(range.count, 2 * stripe);
    TestVolume m = MakeVolume(Raid(Striped, LeftSymmetric, 3));
    range = static_cast<FastPlextorIO&>(m.Io()).LockedRange(5, 3);
    EXPECT_EQ(range.start, 5u);  // no parity: the request's own range
    EXPECT_EQ(range.count, 3u);
}

}  // namespace
}  // namespace Fdisk::DM
