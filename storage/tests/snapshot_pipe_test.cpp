#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "processor/byte_order.h"
#include "storage/da_computer.h"
#include "storage/device_table.h"
#include "storage/snapshot_pipe.h"
#include "storage/standin/snapshot_driver.h"
#include "storage/tests/kit/platform_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records what the device-event thread tells the computer.
class recording_computer : public plain_computer {
public:
    void mark_disks_changed() override { calls.push_back("disks"); }
    void mark_structure_changed() override { calls.push_back("structure"); }
    void note_disk(uint32_t key) override { calls.push_back("disk " + std::to_string(key)); }
    // Keeps the three numbers as text, such as "range 1 2048 512", so that a whole run can be
    // compared as one ordered list.
    void note_disk_range(uint32_t key, uint64_t s, uint64_t n) override {
        calls.push_back("range " + std::to_string(key) + " " + std::to_string(s) + " " +
                        std::to_string(n));
    }
    void note_volume(uint32_t key) override { calls.push_back("volume " + std::to_string(key)); }
    std::vector<std::string> calls;
};

// Puts a recorder in as the local computer for one scope. The guard owns it and withdraws the
// pointer before deleting it, so nobody can fetch a computer that is gone.
struct LocalGuard {
    recording_computer* c = new recording_computer;
    LocalGuard() { set_local_computer_instance(c); }
    ~LocalGuard() {
        set_local_computer_instance(nullptr);
        delete c;
    }
};

// Events are handled on another thread, so this polls for up to 5 seconds. The last read lets an
// event count that was handled just as the time ran out.
bool WaitForEvents(uint64_t count) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (SnapshotPipe::EventsHandled() < count && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return SnapshotPipe::EventsHandled() >= count;
}

const char* kHeader = "major minor  #blocks  name\n\n";

}  // namespace

TEST(SnapshotPipe, NothingIsMadeOrRemovedWhereTheDriverIsMissing) {
    TestSupport::PlatformRoot root("nopipe");
    EXPECT_FALSE(SnapshotPipe::Open());
    EXPECT_FALSE(std::filesystem::exists(root.at("/dev/snapctl"))) << "no node is made";
    root.write("/dev/snapctl", "a file of someone else's");
    EXPECT_FALSE(SnapshotPipe::Open());
    EXPECT_TRUE(std::filesystem::is_regular_file(root.at("/dev/snapctl"))) << "and none removed";
    EXPECT_FALSE(SnapshotPipe::StartEventThread());
    SnapshotPipe::SendCommand(SnapshotPipe::kDisksChanged);  // skipped, no failure
    uint64_t first = 7, size = 7;
    EXPECT_FALSE(SnapshotPipe::QueryPartition(8, 1, &first, &size));
    EXPECT_FALSE(SnapshotPipe::AnnounceWrite(8, 0));
}

TEST(SnapshotPipe, CommandRecordsAndTheirConfirmation) {
    TestSupport::PlatformRoot root("commands");
    StandIn::snapshot_driver driver(root.dir());
    ASSERT_TRUE(SnapshotPipe::Open());
    SnapshotPipe::SendCommand(SnapshotPipe::kDiskRangeChanged, {8, 16, 2048, 0, 4096, 0});
    auto cmds = driver.commands();
    ASSERT_EQ(cmds.size(), 1u);
    // The command code comes first, then the six arguments in the order given, then the id of the
    // sending process.
    EXPECT_EQ(cmds[0].words,
              (std::array<uint32_t, 8>{4, 8, 16, 2048, 0, 4096, 0, uint32_t(getpid())}));
    EXPECT_EQ(driver.confirm_calls(), 1) << "a driver that answers 0 at once is asked once";

    // A driver that never answers: three attempts, about 300 ms, no repeat.
    driver.confirm_after = -1;
    const auto t0 = Clock::now();
    SnapshotPipe::SendCommand(SnapshotPipe::kDisksChanged);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // One confirmation was asked for earlier, so three attempts bring the count to 4. The bound of
    // 290 ms leaves some slack below 300, and the 2 commands show that only the question is
    // repeated.
    EXPECT_EQ(driver.confirm_calls(), 4);
    EXPECT_GE(ms, 290);
    EXPECT_EQ(driver.commands().size(), 2u);
    // A failing confirmation stops at once.
    driver.confirm_fails = true;
    SnapshotPipe::SendCommand(SnapshotPipe::kDisksChanged);
    EXPECT_EQ(driver.confirm_calls(), 5);

    EXPECT_TRUE(SnapshotPipe::AnnounceWrite(9, 1));
    EXPECT_EQ(driver.announced(), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 1}}));
    EXPECT_TRUE(SnapshotPipe::HandOverDescriptor(42));
    EXPECT_EQ(driver.handed_over(), std::vector<int>{42});
    driver.partitions[{8, 2}] = {63, 1000};
    uint64_t first = 0, size = 0;
    ASSERT_TRUE(SnapshotPipe::QueryPartition(8, 2, &first, &size));
    EXPECT_EQ(first, 63u);
    EXPECT_EQ(size, 1000u);
    EXPECT_FALSE(SnapshotPipe::QueryPartition(8, 3, &first, &size));
    SnapshotPipe::Close();
}

TEST(SnapshotPipe, DeviceEventsReachTheLocalComputer) {
    TestSupport::PlatformRoot root("events");
    StandIn::snapshot_driver driver(root.dir());
    LocalGuard local;
    root.write("/proc/partitions", std::string(kHeader) +
                                       "   8        0    2097152 sda\n"
                                       "   8        1       1024 sda1\n"
                                       "   8       16    1048576 sdb\n");
    ASSERT_TRUE(DeviceTable::SetUp());
    ASSERT_TRUE(DeviceTable::Rescan(1));
    device_record sda;
    ASSERT_TRUE(DeviceTable::Read(true, 1, &sda));
    // A made-up address that only marks sda as having a disk object and must not be followed. sdb
    // keeps none, which gives the two cases below.
    sda.disk = reinterpret_cast<stddisk*>(uintptr_t(0x1000));
    ASSERT_TRUE(DeviceTable::Write(true, 1, sda));
    Notification::Reset();
    ASSERT_TRUE(SnapshotPipe::StartEventThread());
    // The counter need not start at zero, so the waits count from here.
    const uint64_t base = SnapshotPipe::EventsHandled();

    // A disk without a disk object: noted as none, no partition rescan.
    driver.post_event(SnapshotPipe::kDiskChanged, 8, 16);
    ASSERT_TRUE(WaitForEvents(base + 1));
    EXPECT_TRUE(DeviceTable::Keys(false).empty());
    // With one: the partitions are read again.
    driver.post_event(SnapshotPipe::kDiskRangeChanged, 8, 0, 2048, 512);
    ASSERT_TRUE(WaitForEvents(base + 2));
    EXPECT_EQ(DeviceTable::Keys(false).size(), 1u);
    driver.post_event(SnapshotPipe::kVolumeChanged, 8, 1);
    driver.post_event(SnapshotPipe::kDisksChanged, 0, 0);
    driver.post_event(SnapshotPipe::kStructureChanged, 0, 0);
    driver.post_event(99, 0, 0);
    ASSERT_TRUE(WaitForEvents(base + 6));
    // Six events give five calls, as type 99 adds none. sdb (8, 16) is reported with key 0 for
    // lack of a disk object; sda (8, 0) and sda1 (8, 1) both have key 1, disks and volumes being
    // numbered apart. The list has no lock, so it is read only after the wait.
    EXPECT_EQ(local.c->calls, (std::vector<std::string>{"disk 0", "range 1 2048 512", "volume 1",
                                                        "disks", "structure"}))
        << "an unknown type only takes the lock and notifies";
    EXPECT_TRUE(Notification::Pending());
    EXPECT_EQ(SnapshotPipe::EventThreadIdentity(), int64_t(getpid()));
    // Ends the event thread while the recorder still exists; the guard deletes it when the test
    // returns.
    SnapshotPipe::Close();
    EXPECT_EQ(SnapshotPipe::EventThreadIdentity(), 0);
    Notification::Reset();
}
