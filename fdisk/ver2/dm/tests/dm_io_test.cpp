// Volume I/O: columns over concatenated extents, simple and striped plexes,
// mirrors, failure messages and the range lock.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/dm/dm_plex_io.h"
#include "fdisk/ver2/dm/tests/dm_fixture.h"

namespace Fdisk::DM {
namespace {

using TestSupport::FaultyDisk;
using TestSupport::MakeVolume;
using TestSupport::MemDisk;
using TestSupport::Pattern;
using TestSupport::VolumeShape;

// Copies each SubDiskErrorMessage it is notified of, so a test can look at the failures after the
// request has returned. The dispatch goes through a local visitor.
struct Recorder : Observer {
    std::vector<SubDiskErrorMessage> messages;
    void Notify(Message* m) override {
        struct V : MessageVisitor {
            Recorder* r;
            void Visit(SubDiskErrorMessage& e) override { r->messages.push_back(e); }
        } v;
        // A local struct has no access to the enclosing this, so the pointer must be set before
        // Accept calls Visit.
        v.r = this;
        m->Accept(v);
    }
};

// A spanned volume: one column of three extents on two disks.
struct Spanned {
    // The default member initializers have run by now, so both observers exist when they are
    // pushed. The three extents all go to column 0, and their lengths 5 + 3 + 10 make a column of
    // 18 sectors.
    Spanned() {
        disks = {{1, &a}, {2, &b}};
        DeviceMapper::Create(NamedVars::VarContainer(), disks, dm);
        dm->GetObservers().push_back(recorder);
        dm->GetObservers().push_back(gone);
        // The fixture lets go of this observer while the mapper's list still has its entry, so
        // every failure reported later is also a notification with such an entry in the list.
        gone.reset();
        NamedVars::VarContainer bag;
        bag.Set(Keys::PlexTypeName, Simple);
        plex = DeviceMapper::AddPlex(*dm, bag);
        DeviceMapper::AddSubDisk(*dm, plex, 0, 10, 5, 1, true);   // volume 0..4
        DeviceMapper::AddSubDisk(*dm, plex, 0, 40, 3, 2, true);   // volume 5..7
        DeviceMapper::AddSubDisk(*dm, plex, 0, 60, 10, 1, true);  // volume 8..17
    }
    PlextorIO& Io() { return *dm->GetPlextor().GetIO(); }
    PlexIO& PlexIo() { return *dm->GetPlextor().GetPlex(plex).GetIO(); }
    // The disk map holds plain pointers to these two. They are declared before dm so that they are
    // destroyed after it.
    MemDisk a{100}, b{100};
    DiskMap disks;
    SharedPtr<DeviceMapper> dm;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Recorder> gone = std::make_shared<Recorder>();
    uint32_t plex = 0;
};

TEST(ColumnIoTest, ARequestAcrossExtentsMakesOneDiskIoPerExtent) {
    Spanned v;
    auto data = Pattern(18, 1);
    ASSERT_FALSE(v.Io().IoOp(3, 0, data.data(), 18).Failed());
    auto la = v.a.TakeLog(), lb = v.b.TakeLog();
    ASSERT_EQ(la.size(), 2u);
    ASSERT_EQ(lb.size(), 1u);
    EXPECT_EQ(la[0].first, 10u);
    EXPECT_EQ(la[0].count, 5u);
    EXPECT_EQ(lb[0].first, 40u);
    EXPECT_EQ(lb[0].count, 3u);
    EXPECT_EQ(la[1].first, 60u);
    EXPECT_EQ(la[1].count, 10u);
    // Extent two starts at volume sector 5 and extent three at 8, which gives the offsets into the
    // written data.
    EXPECT_EQ(0, std::memcmp(v.b.Bytes(40), data.data() + 5 * 512, 3 * 512));
    EXPECT_EQ(0, std::memcmp(v.a.Bytes(60), data.data() + 8 * 512, 10 * 512));

    std::vector<uint8_t> back(4 * 512);
    // Volume sector 4 is the last of the first extent (disk 1, sector 14), and 5 to 7 are the
    // whole second extent on disk 2.
    ASSERT_FALSE(v.Io().IoOp(2, 4, back.data(), 4).Failed());  // across two extents
    EXPECT_EQ(0, std::memcmp(back.data(), data.data() + 4 * 512, back.size()));
}

TEST(ColumnIoTest, PastTheColumnEndIsRefusedBeforeAnyIo) {
    Spanned v;
    std::vector<uint8_t> buf(4 * 512);
    // The column has 18 sectors. 16 + 4 ends at 20, so the request is refused whole although 16
    // and 17 exist; 18 is the first sector past the end; UINT64_MAX + 2 wraps round to 1, which a
    // plain check of the sum against 18 would let through.
    for (auto [at, n] : {std::pair<uint64_t, uint64_t>{16, 4}, {18, 1}, {UINT64_MAX, 2}}) {
        Common::Error e = v.Io().IoOp(3, at, buf.data(), n);
        EXPECT_EQ(e.Code(), Err::BeyondColumn) << at;
    }
    // Straight at the column, too: returned, not thrown.
    auto& column = *v.dm->GetPlextor().GetPlex(v.plex).GetColumns().at(0);
    EXPECT_EQ(column.IoOp(2, 17, buf.data(), 2).Code(), Err::BeyondColumn);
    EXPECT_TRUE(v.a.TakeLog().empty());
    EXPECT_TRUE(v.b.TakeLog().empty());
    // A bad range is the caller's error, not a disk's, so neither the volume nor the plex may lose
    // its healthy status over it.
    EXPECT_EQ(v.Io().Status(), VolumeHealthy);
    EXPECT_EQ(v.PlexIo().Status(), PlexHealthy);
    EXPECT_FALSE(v.Io().IoOp(2, 3, buf.data(), 0).Failed());  // nothing asked, nothing done
    EXPECT_TRUE(v.a.TakeLog().empty());
}

TEST(ColumnIoTest, AFailedExtentIsReportedOnceAndThenFailsWithoutIo) {
    Spanned v;
    v.b.FailAll();
    std::vector<uint8_t> buf(18 * 512);
    // The volume has a single plex, so once the extent on disk 2 fails there is no other copy to
    // read from. The caller gets the volume's code, while the disk's own error travels in the
    // message.
    EXPECT_EQ(v.Io().IoOp(2, 0, buf.data(), 18).Code(), Err::MirrorReadFailed);
    ASSERT_EQ(v.recorder->messages.size(), 1u);
    const SubDiskErrorMessage& m = v.recorder->messages[0];
    EXPECT_EQ(m.DiskId(), 2u);
    EXPECT_EQ(m.Start(), 40u);
    EXPECT_EQ(m.Length(), 3u);
    EXPECT_EQ(m.Column(), 0u);
    EXPECT_EQ(m.Failed(), 1u);
    EXPECT_EQ(m.GetError().Code(), Processor::Err::ReadError);  // the disk's own error
    EXPECT_EQ(v.PlexIo().Status(), PlexFailed);

    v.b.FailAll(false);
    // The disk works again and its log is emptied, so a request logged from here on could come
    // only from the read of sector 5, the first one on disk 2.
    v.b.TakeLog();
    EXPECT_TRUE(v.Io().IoOp(2, 5, buf.data(), 1).Failed());
    EXPECT_TRUE(v.b.TakeLog().empty()) << "a failed extent stays failed";
    EXPECT_EQ(v.recorder->messages.size(), 1u);
    // Extents before it still serve.
    EXPECT_FALSE(v.Io().IoOp(2, 0, buf.data(), 5).Failed());
}

TEST(ColumnIoTest, AMethodObserverHearsOfTheFailure) {
    struct Owner {
        std::vector<uint32_t> disks;
        void OnMessage(Message* m) {
            struct V : MessageVisitor {
                Owner* o;
                void Visit(SubDiskErrorMessage& e) override { o->disks.push_back(e.DiskId()); }
            } v;
            v.o = this;
            m->Accept(v);
        }
    } owner;
    // The owner is declared before the volume and so outlives it; the observer keeps a plain
    // pointer to the owner.
    Spanned v;
    auto observer = std::make_shared<MethodObserver<Owner, Message*>>(&owner, &Owner::OnMessage);
    v.dm->GetObservers().push_back(observer);
    v.a.FailAll();
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(v.Io().IoOp(2, 0, buf.data(), 1).Failed());
    EXPECT_EQ(owner.disks, std::vector<uint32_t>{1});
    // The fixture's recorder is registered as well, so the same failure has reached both
    // observers.
    SubDiskErrorMessage copy(v.recorder->messages.at(0));
    auto clone = copy.Clone();
    EXPECT_NE(clone.get(), nullptr);
}

TEST(ColumnIoTest, ADiskMissingFromTheMapFails) {
    MemDisk a(50);
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap{{1, &a}}, dm);
    NamedVars::VarContainer bag;
    bag.Set(Keys::PlexTypeName, Simple);
    const uint32_t plex = DeviceMapper::AddPlex(*dm, bag);
    // The extent names disk 9 and is flagged present, but the map holds disk 1 alone. The column
    // is asked directly below, so its own code is seen and not one the plex or volume would
    // return.
    DeviceMapper::AddSubDisk(*dm, plex, 0, 0, 10, 9, true);
    auto& column = *dm->GetPlextor().GetPlex(plex).GetColumns().at(0);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(column.IoOp(2, 0, buf.data(), 1).Code(), Err::ObjectNotFound);
}

TEST(StripedIoTest, OneColumnIoPerChunkPiece) {
    VolumeShape shape;
    shape.type = Striped;
    shape.columns = 3;
    shape.chunk = 4;
    shape.column_sectors = 16;
    auto v = MakeVolume(shape);
    auto data = Pattern(9, 2);
    // Volume 2..10: chunk 0 (column 0) rows 2-3, chunk 1 (column 1), chunk 2
    // (column 2) row 0.
    ASSERT_FALSE(v.Write(2, data.data(), 9).Failed());
    auto l0 = v.Member(0).TakeLog(), l1 = v.Member(1).TakeLog(), l2 = v.Member(2).TakeLog();
    ASSERT_EQ(l0.size(), 1u);
    ASSERT_EQ(l1.size(), 1u);
    ASSERT_EQ(l2.size(), 1u);
    // MakeVolume starts each extent at sector 16 of its member, so a disk sector is 16 plus the
    // row in the column.
    EXPECT_EQ(l0[0].first, 16u + 2);
    EXPECT_EQ(l0[0].count, 2u);
    EXPECT_EQ(l1[0].first, 16u);
    EXPECT_EQ(l1[0].count, 4u);
    EXPECT_EQ(l2[0].count, 3u);
    // The cast holds because MakeVolume backs members with MemDisk unless told otherwise. The
    // first two sectors of data went to column 0, so column 1 starts at offset 2.
    auto& m1 = static_cast<MemDisk&>(v.Member(1).Inner());
    EXPECT_EQ(0, std::memcmp(m1.Bytes(16), data.data() + 2 * 512, 4 * 512));
    // Chunk 3 is stripe 1 of column 0.
    ASSERT_FALSE(v.Write(12, data.data(), 1).Failed());
    // Sector 12 is chunk 12 / 4 = 3, in column 3 % 3 = 0 and stripe 3 / 3 = 1, so row 4. The
    // earlier TakeLog emptied the log, which makes this write entry 0.
    EXPECT_EQ(v.Member(0).TakeLog().at(0).first, 16u + 4);
}

TEST(StripedIoTest, AMissingColumnFailsBeforeAnyIoAndKeepsTheStatus) {
    MemDisk a(50), c(50);
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap{{1, &a}, {3, &c}}, dm);
    NamedVars::VarContainer bag;
    bag.Set(Keys::PlexTypeName, Striped);
    bag.Set(Keys::ChunkSize, 4u);
    const uint32_t plex = DeviceMapper::AddPlex(*dm, bag);
    DeviceMapper::AddSubDisk(*dm, plex, 0, 0, 20, 1, true);
    DeviceMapper::AddSubDisk(*dm, plex, 2, 0, 20, 3, true);  // column 1 never added
    PlexIO& io = *dm->GetPlextor().GetPlex(plex).GetIO();
    std::vector<uint8_t> buf(8 * 512);
    // Eight sectors cover chunk 0 on column 0, which exists, and chunk 1 on the absent column 1.
    // All columns must be checked before the first write, or column 0 would be changed by a
    // request that fails.
    EXPECT_EQ(io.IoOp(3, 0, buf.data(), 8).Code(), Err::PlexIoFailed);
    EXPECT_EQ(io.Status(), PlexHealthy);
    EXPECT_TRUE(a.TakeLog().empty()) << "nothing written before the missing column was seen";
}

// Two mirrors, each failing or not, for reads and writes.
TEST(MirrorTest, FailureMatrix) {
    struct Row {
        int op;
        bool first_fails, second_fails;
        uint32_t code;
        VolumeStatus status;
    };
    // Failed reads leave the volume status alone, even when both mirrors fail. A write that one
    // mirror misses leaves the two different, hence degraded; a write that both miss fails the
    // volume.
    const Row rows[] = {
        {2, false, false, 0, VolumeHealthy}, {2, true, false, 0, VolumeHealthy},
        {2, false, true, 0, VolumeHealthy},  {2, true, true, Err::MirrorReadFailed, VolumeHealthy},
        {3, false, false, 0, VolumeHealthy}, {3, true, false, 0, VolumeDegraded},
        {3, false, true, 0, VolumeDegraded}, {3, true, true, Err::VolumeUnserved, VolumeFailed},
    };
    for (const Row& r : rows) {
        VolumeShape shape;
        shape.type = Simple;
        shape.columns = 1;
        shape.mirrors = 2;
        // Failures stick to the extents, so each row needs a volume of its own.
        auto v = MakeVolume(shape);
        auto data = Pattern(4, 3);
        ASSERT_FALSE(v.Write(0, data.data(), 4).Failed());
        v.Member(0, 0).Fail(r.first_fails);
        v.Member(0, 1).Fail(r.second_fails);
        auto fresh = Pattern(4, 4);
        // A read starts from a zeroed buffer, so a match with data can only come from a disk.
        std::vector<uint8_t> buf = r.op == 3 ? fresh : std::vector<uint8_t>(4 * 512);
        Common::Error e = v.Io().IoOp(r.op, 0, buf.data(), 4);
        const char* what = r.op == 2 ? "read" : "write";
        EXPECT_EQ(e.Code(), r.code) << what << " " << r.first_fails << r.second_fails;
        EXPECT_EQ(v.Io().Status(), r.status) << what << " " << r.first_fails << r.second_fails;
        if (r.op == 2 && !e.Failed()) {
            EXPECT_EQ(buf, data);
        }
        if (r.op == 3)
            for (uint32_t k = 0; k < 2; ++k) {
                bool failed = k == 0 ? r.first_fails : r.second_fails;
                auto& mem = static_cast<MemDisk&>(v.Member(0, k).Inner());
                // A failing FaultyDisk returns before it reaches its inner disk, so that mirror
                // must still hold the old pattern, while a working one must hold the fresh one.
                EXPECT_EQ(std::memcmp(mem.Bytes(16), fresh.data(), fresh.size()) == 0, !failed)
                    << "mirror " << k;
            }
    }
}

TEST(MirrorTest, CopyPlexBringsAMirrorUpToDate) {
    VolumeShape shape;
    shape.type = Simple;
    shape.columns = 1;
    shape.mirrors = 2;
    shape.column_sectors = 300;  // more than two copy passes
    auto v = MakeVolume(shape);
    auto data = Pattern(300, 5);
    // The first mirror takes the write, so the request succeeds and the second is left out of
    // date.
    v.Member(0, 1).FailWrites();
    ASSERT_FALSE(v.Write(0, data.data(), 300).Failed());
    EXPECT_EQ(v.Io().Status(), VolumeDegraded);
    v.Member(0, 1).FailWrites(false);
    // The second mirror's extent is marked failed: the copy cannot write it.
    EXPECT_EQ(v.Io().CopyPlex(v.plexes[0], {v.plexes[1]}, 300).Code(), Err::VolumeUnserved);
    // The source plex is not accepted as its own target and gives the same code as an unknown id.
    EXPECT_EQ(v.Io().CopyPlex(v.plexes[0], {v.plexes[0]}, 300).Code(), Err::NoSuchPlex);
    EXPECT_EQ(v.Io().CopyPlex(v.plexes[0], {9999}, 300).Code(), Err::NoSuchPlex);

    auto w = MakeVolume(shape);
    auto& first = static_cast<MemDisk&>(w.Member(0, 0).Inner());
    // Writing straight into the first member bypasses the volume, so the mirrors differ and
    // CopyPlex alone can make them equal.
    std::memcpy(first.Bytes(16), data.data(), data.size());
    ASSERT_FALSE(w.Io().CopyPlex(w.plexes[0], {w.plexes[1]}, 300).Failed());
    auto& second = static_cast<MemDisk&>(w.Member(0, 1).Inner());
    EXPECT_EQ(0, std::memcmp(second.Bytes(16), data.data(), data.size()));
    EXPECT_EQ(w.Io().Status(), VolumeHealthy);
}

TEST(PlexIoTest, PlexesWithoutIoOrColumnsFail) {
    MemDisk a(50);
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap{{1, &a}}, dm);
    NamedVars::VarContainer kind2;
    kind2.Set(Keys::PlexTypeName, PlexType(2));
    const uint32_t none = DeviceMapper::AddPlex(*dm, kind2);
    DeviceMapper::AddSubDisk(*dm, none, 0, 0, 10, 1, true);
    std::vector<uint8_t> buf(512);
    EXPECT_TRUE(dm->GetPlextor().GetIO()->IoOp(2, 0, buf.data(), 1).Failed());
    // The volume has its I/O object even though this plex has none, so the call reaches the volume
    // and is refused there by plex id.
    EXPECT_EQ(dm->GetPlextor().GetIO()->RecalculateParity(none, 8).Code(), Err::PlexWithoutIo);

    NamedVars::VarContainer simple;
    simple.Set(Keys::PlexTypeName, Simple);
    PlexIO& empty = *dm->GetPlextor().GetPlex(DeviceMapper::AddPlex(*dm, simple)).GetIO();
    // This plex does have I/O but no column was added. Asking it directly keeps the other plex out
    // of the result.
    EXPECT_EQ(empty.IoOp(2, 0, buf.data(), 1).Code(), Err::BadLayout);
}

TEST(RegionLockTest, OverlappingRangesWaitDistinctOnesDoNot) {
    RegionLock lock;
    lock.Acquire(10, 10);
    // All of these are taken on one thread, so if touching ranges counted as overlapping, or the
    // empty one at 7 clashed with [0, 10), the test would block here for good.
    lock.Acquire(20, 5);  // adjacent, no overlap
    lock.Acquire(0, 10);
    lock.Acquire(7, 0);  // empty: locks nothing
    ASSERT_EQ(lock.Held().size(), 3u);
    EXPECT_EQ(lock.Held()[0].start, 0u);
    EXPECT_EQ(lock.Held()[2].start, 20u);

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        RegionLock::Guard g(lock, 15, 2);
        got = true;
    });
    while (lock.Waiting() == 0) std::this_thread::yield();
    // Releasing both neighbours must not let the waiter through, since its range still lies in the
    // remaining one. Release names the same start and count as Acquire.
    lock.Release(0, 10);
    lock.Release(20, 5);
    EXPECT_FALSE(got.load()) << "[15, 17) lies inside the held [10, 20)";
    lock.Release(10, 10);
    waiter.join();
    EXPECT_TRUE(got.load());
    // The guard gave its range back when the waiter's lambda ended, before join returned.
    EXPECT_TRUE(lock.Held().empty());
}

// A second request on an overlapping range reaches the disks only after the
// first has finished; a request elsewhere runs meanwhile.
TEST(RegionLockTest, VolumeRequestsOnOverlappingRangesRunOneAfterTheOther) {
    VolumeShape shape;
    shape.type = Simple;
    shape.columns = 1;
    auto v = MakeVolume(shape);
    FaultyDisk& disk = v.Member(0);
    std::vector<uint8_t> b1(8 * 512), b2(8 * 512), b3(512);
    // The gate closes before any thread starts, so each request that gets to the disk stays there,
    // still holding its range in the volume's lock.
    disk.CloseGate();
    std::thread first([&] { v.Read(0, b1.data(), 8); });
    disk.WaitForArrivals(1);  // the first request holds [0, 8) inside the disk
    std::thread far([&] { v.Read(40, b3.data(), 1); });
    disk.WaitForArrivals(2);  // a distinct range got to the disk meanwhile
    std::thread second([&] { v.Read(4, b2.data(), 8); });
    // The second request waits in the lock, not at the disk's gate.
    const RegionLock& lock = static_cast<FastPlextorIO&>(v.Io()).Lock();
    while (lock.Waiting() == 0) std::this_thread::yield();
    // Two arrivals are the first and the far request; the second, for [4, 12), overlaps [0, 8).
    // These checks must not be ASSERTs: returning with unjoined threads would call std::terminate.
    EXPECT_EQ(disk.Arrivals(), 2u);
    EXPECT_EQ(lock.Held().size(), 2u);
    // The gate must open before the joins, or the first two threads would never finish.
    disk.OpenGate();
    first.join();
    far.join();
    second.join();
    auto log = disk.TakeLog();
    ASSERT_EQ(log.size(), 3u);
    // FaultyDisk logs a request on arrival, before the gate, so log order is arrival order. Volume
    // sector 4 is disk sector 16 + 4.
    EXPECT_EQ(log[2].first, 16u + 4) << "the overlapping request came last";
}

}  // namespace
}  // namespace Fdisk::DM
