/*
 * Exercises the process-wide table that maps a partition key to one open driver, using a fake
 * opener that logs its calls. GetVolumeLocalDir finds the partition on a registered computer,
 * opens or reuses its driver and returns a new directory; the release and flush calls write
 * drivers back and close them. The table outlives each Fixture, so every test uses keys of its
 * own. g_drivers also owns the fakes, so a test must give up that ownership for a driver the table
 * deletes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"
#include "storage/volume_local_dir.h"

namespace {

// What the fake drivers did, in order: 'w' a write-back, 'x' a deletion.
std::string g_events;

// A stand-in for a built-in driver: its root is the current folder.
class fake_driver : public volume_fs_driver {
public:
    ~fake_driver() override { g_events += 'x'; }
    i_dir* root_directory() override { return GetCurrentPosixDir()->OpenDirectory(u"."); }
    // Counts and logs the attempt even when it is set to fail, so tests can tell a failed
    // write-back from one never tried.
    Common::Error write_back() override {
        ++write_backs;
        g_events += 'w';
        return failure;
    }
    int write_backs = 0;
    Common::Error failure;
};

struct opener_call {
    Fdisk::SimpleDisk* device;
    uint64_t first;
    uint64_t count;
};
std::vector<opener_call> g_calls;
// Not cleared between tests, since the table may still point at these drivers. It is defined after
// g_events and so destroyed before it, which lets the destructors still append their letter at
// exit.
std::vector<std::unique_ptr<fake_driver>> g_drivers;
bool g_refuse = false;

// The call is logged before a refusal, so refused attempts count in g_calls too.
volume_fs_driver* Open(Fdisk::SimpleDisk* device, uint64_t first, uint64_t count, uint32_t) {
    g_calls.push_back({device, first, count});
    if (g_refuse) return nullptr;
    g_drivers.push_back(std::make_unique<fake_driver>());
    return g_drivers.back().get();
}
const volume_driver_opener kOpener{&Open};

// A disk that keeps its holders in its list (no partition tree).
class listed_disk : public stddisk {
public:
    using stddisk::stddisk;
};

// A partition recorded in an archive: a device of its own.
class archived_holder : public partition_holder {
public:
    // Start and size are 0 on purpose: the extent the opener sees has to come from the device
    // below.
    archived_holder(stddisk* d, uint32_t id) : partition_holder(d, 0, 0, nullptr, 0, id) {}
    std::unique_ptr<Fdisk::SimpleDisk> open_volume_device() const override {
        auto m = std::make_unique<TestSupport::mem_disk>(nullptr, 5000);
        return m;
    }
};

class mounted_handler : public vol_handler {
public:
    mounted_handler() : vol_handler(0) {}
    // Offering itself as the device handler is what lets mount_path be reached.
    vol_handler* has_device() override { return this; }
    i_dir* mount_path(const char16_t*) override {
        ++mounts;
        return GetCurrentPosixDir()->OpenDirectory(u".");
    }
    int mounts = 0;
};

// Builds a registered computer with one disk, because GetVolumeLocalDir receives only a key and
// has no disk to search.
struct Fixture {
    da_computer* c = new plain_computer;
    listed_disk* d = new listed_disk(c);
    Fixture() {
        g_calls.clear();
        g_refuse = false;
        c->disks.push_back(d);
        register_computer(c);
    }
    ~Fixture() {
        // Unlinked before the release, so the global list never holds a computer that may be gone.
        Unlink(Computers(), c);
        c->release();
    }
    // Puts the partition straight into the disk's list, which keeps it; a test that deletes one
    // must unlink it first.
    partition_holder* add(uint32_t id, uint64_t start, uint64_t size) {
        auto* h = new partition_holder(d, start, size, nullptr, 0, id);
        d->holders.push_back(h);
        return h;
    }
};

}  // namespace

TEST(VolumeLocalDir, OneDriverPerPartitionOpenedOnFirstUse) {
    Fixture f;
    f.add(901, 2048, 4096);
    EXPECT_EQ(GetVolumeLocalDir(kOpener, 12345, false), nullptr) << "unknown key";
    std::unique_ptr<i_dir> a(GetVolumeLocalDir(kOpener, 901, false));
    std::unique_ptr<i_dir> b(GetVolumeLocalDir(kOpener, 901, true));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get()) << "two directories";
    ASSERT_EQ(g_calls.size(), 1u) << "of the one driver opened the first time";
    EXPECT_EQ(g_calls[0].device, f.d);
    EXPECT_EQ(g_calls[0].first, 2048u);
    EXPECT_EQ(g_calls[0].count, 4096u);
    fake_driver* drv = g_drivers.back().get();
    // The fake sets neither flags nor key, so both were filled in by the table after opening.
    EXPECT_EQ(drv->flags, volume_fs_driver::kOverDiskRegion);
    EXPECT_EQ(drv->volume_key, 901u);
    drv->busy = 1;
    EXPECT_EQ(GetVolumeLocalDir(kOpener, 901, false), nullptr) << "a busy driver gives none";
    // The driver stays in the table after this test, so its busy mark is taken back.
    drv->busy = 0;
}

TEST(VolumeLocalDir, FailedOpenersAreNotKeptAndArchivedPartitionsUseTheirOwnDevice) {
    Fixture f;
    f.add(902, 100, 200);
    g_refuse = true;
    EXPECT_EQ(GetVolumeLocalDir(kOpener, 902, false), nullptr);
    g_refuse = false;
    std::unique_ptr<i_dir> dir(GetVolumeLocalDir(kOpener, 902, false));
    EXPECT_NE(dir, nullptr);
    // One refused call and one successful call; a remembered failure would have left the count at
    // 1.
    EXPECT_EQ(g_calls.size(), 2u) << "a failure is tried again next time";

    auto* h = new archived_holder(f.d, 903);
    f.d->holders.push_back(h);
    std::unique_ptr<i_dir> arch(GetVolumeLocalDir(kOpener, 903, false));
    ASSERT_NE(arch, nullptr);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_NE(g_calls[2].device, f.d);
    EXPECT_EQ(g_calls[2].first, 0u);
    // 5000 is the sector count of the archived partition's own device, counted from sector 0, not
    // the holder's size of 0.
    EXPECT_EQ(g_calls[2].count, 5000u);
    EXPECT_EQ(g_drivers.back()->flags, volume_fs_driver::kOverVolumeDevice);
}

TEST(VolumeLocalDir, AMountManagersHandlerIsAskedFirst) {
    Fixture f;
    partition_holder* h = f.add(904, 0, 100);
    auto* vh = new mounted_handler;
    h->attach_handler_ref(vh);
    std::unique_ptr<i_dir> dir(GetVolumeLocalDir(kOpener, 904, false));
    EXPECT_NE(dir, nullptr);
    EXPECT_EQ(vh->mounts, 1);
    EXPECT_TRUE(g_calls.empty()) << "no driver is opened for a mounted volume";
}

TEST(VolumeLocalDir, TheTableWritesEveryDriverBackAndAnswersTheFirstFailure) {
    Fixture f;
    f.add(905, 0, 100);
    f.add(906, 100, 100);
    std::unique_ptr<i_dir> a(GetVolumeLocalDir(kOpener, 905, false));
    fake_driver* first = g_drivers.back().get();
    std::unique_ptr<i_dir> b(GetVolumeLocalDir(kOpener, 906, false));
    fake_driver* second = g_drivers.back().get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    second->failure = Common::Error(COMMON_HERE, 0x40003);
    Common::Error e = FlushVolumeLocalDrivers();
    EXPECT_EQ(e.Code(), 0x40003u) << "a failed write-back is answered, not hidden";
    // Counts are checked on these two drivers alone, because the flush also reaches drivers that
    // earlier tests left in the table.
    EXPECT_EQ(first->write_backs, 1);
    EXPECT_EQ(second->write_backs, 1) << "every driver is written back";
    // Cleared for the flush below and for later ones, since this driver also remains in the table.
    second->failure.Reset();
    EXPECT_FALSE(FlushVolumeLocalDrivers());
}

// The partition behind a key changes (a resize keeps its identifier): the
// release writes the old driver back, closes it, and the next use opens the
// changed volume anew; a driver still in use is kept and the release fails.
TEST(VolumeLocalDir, AReleasedKeyIsWrittenBackAndOpenedAnewButABusyDriverIsKept) {
    Fixture f;
    partition_holder* h = f.add(907, 2048, 4096);
    std::unique_ptr<i_dir> a(GetVolumeLocalDir(kOpener, 907, false));
    ASSERT_NE(a, nullptr);
    fake_driver* old_driver = g_drivers.back().get();
    // The directory is dropped before the driver that produced it can be closed.
    a.reset();

    old_driver->busy = 1;
    EXPECT_EQ(ReleaseVolumeLocalDriver(907).Code(), 0x40010u) << "a busy driver is refused";
    // The busy check comes before the write-back, so a refused release has no effect on the
    // driver.
    EXPECT_EQ(old_driver->write_backs, 0);
    EXPECT_EQ(FindVolumeLocalDriver(907), old_driver) << "and kept";
    old_driver->busy = 0;

    old_driver->failure = Common::Error(COMMON_HERE, 0x40003);
    EXPECT_EQ(ReleaseVolumeLocalDriver(907).Code(), 0x40003u);
    EXPECT_EQ(FindVolumeLocalDriver(907), old_driver) << "what it could not write stays with it";
    old_driver->failure.Reset();

    // The table deletes the driver: the test's list must no longer own it.
    for (auto& d : g_drivers)
        if (d.get() == old_driver) (void)d.release();
    // Drops the letter of the failed write-back, leaving just what the successful release logs.
    g_events.clear();
    EXPECT_FALSE(ReleaseVolumeLocalDriver(907));
    EXPECT_EQ(g_events, "wx") << "written back, then closed";
    EXPECT_EQ(FindVolumeLocalDriver(907), nullptr);
    EXPECT_FALSE(ReleaseVolumeLocalDriver(907)) << "a key without driver has nothing to do";

    h->start = 2048;
    h->size = 2048;  // shrunk under the same key
    std::unique_ptr<i_dir> b(GetVolumeLocalDir(kOpener, 907, false));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(g_calls.size(), 2u) << "the changed volume is opened again";
    // 4096 sectors at the first opening, 2048 now; a driver kept under the unchanged key would
    // still work on the old extent.
    EXPECT_EQ(g_calls[1].count, 2048u) << "over its new extent";
    EXPECT_NE(FindVolumeLocalDriver(907), nullptr);
}

// A command overwrites sectors of a disk: every driver opened over them is
// written back and closed, under whatever key and whatever has become of
// its holder since (here: deleted from the disk); drivers elsewhere stay.
// All or none: one in use keeps every driver, written back or not.
TEST(VolumeLocalDir, DriversOverRewrittenSectorsAreReleasedAllOrNone) {
    // Sectors no other case of this binary opened a driver over: the table
    // lives as long as the process.
    Fixture f;
    // The three drivers cover sectors 10100 to 10199, 10200 to 10299 and 10400 to 10499. The range
    // released below, 100 sectors from 10150, ends at 10249 and so touches the first two only.
    partition_holder* gone = f.add(911, 10100, 100);
    f.add(912, 10200, 100);
    f.add(913, 10400, 100);
    std::unique_ptr<i_dir> a(GetVolumeLocalDir(kOpener, 911, false));
    fake_driver* first = g_drivers.back().get();
    std::unique_ptr<i_dir> b(GetVolumeLocalDir(kOpener, 912, false));
    fake_driver* second = g_drivers.back().get();
    std::unique_ptr<i_dir> c(GetVolumeLocalDir(kOpener, 913, false));
    fake_driver* third = g_drivers.back().get();
    ASSERT_TRUE(a && b && c);
    a.reset();
    b.reset();
    c.reset();
    // With the holder gone, the release can find this driver only by the disk and sectors recorded
    // when it was opened.
    f.d->holders.unlink(gone);
    delete gone;

    listed_disk other(f.c);
    // The range 10000 to 10999 would cover all three drivers, so only the disk makes the
    // difference.
    EXPECT_FALSE(ReleaseVolumeLocalDriversOn(&other, 10000, 1000)) << "another disk";
    // Ends at 10099, directly before the first driver: touching is not overlapping.
    EXPECT_FALSE(ReleaseVolumeLocalDriversOn(f.d, 10000, 100)) << "sectors before the first";
    // Starts inside the first driver, yet an empty range overlaps nothing.
    EXPECT_FALSE(ReleaseVolumeLocalDriversOn(f.d, 10150, 0)) << "no sectors";
    EXPECT_EQ(first->write_backs + second->write_backs + third->write_backs, 0);

    // The second driver is made busy, not the first, so a release that handled them one by one
    // would already have written the first.
    second->busy = 1;
    EXPECT_EQ(ReleaseVolumeLocalDriversOn(f.d, 10150, 100).Code(), 0x40010u);
    EXPECT_EQ(first->write_backs, 0) << "nothing is written back while one is in use";
    EXPECT_EQ(FindVolumeLocalDriver(911), first);
    EXPECT_EQ(FindVolumeLocalDriver(912), second);
    second->busy = 0;

    second->failure = Common::Error(COMMON_HERE, 0x40003);
    EXPECT_EQ(ReleaseVolumeLocalDriversOn(f.d, 10150, 100).Code(), 0x40003u);
    EXPECT_EQ(FindVolumeLocalDriver(911), first) << "none is closed before all wrote back";
    EXPECT_EQ(FindVolumeLocalDriver(912), second);
    second->failure.Reset();

    // The table is about to delete both, so the list gives them up first; otherwise they would be
    // deleted twice.
    for (auto& d : g_drivers)
        if (d.get() == first || d.get() == second) (void)d.release();
    g_events.clear();
    EXPECT_FALSE(ReleaseVolumeLocalDriversOn(f.d, 10150, 100));
    EXPECT_EQ(g_events, "wwxx") << "both written back, then both closed";
    EXPECT_EQ(FindVolumeLocalDriver(911), nullptr) << "the driver of the deleted holder";
    EXPECT_EQ(FindVolumeLocalDriver(912), nullptr);
    EXPECT_EQ(FindVolumeLocalDriver(913), third) << "a driver outside the sectors";
    EXPECT_FALSE(ReleaseVolumeLocalDriver(913));
    // The table has already deleted this driver. The loop compares pointer values without
    // following them and drops the ownership before g_drivers could delete it again.
    for (auto& d : g_drivers)
        if (d.get() == third) (void)d.release();
}
