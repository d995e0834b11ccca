/*
 * Exercises the computer objects that own the disk lists, together with the change notices they
 * share. Small subclasses override the platform hooks, so scans, letter assignment and refreshes
 * run on made-up disks or image files and can be counted. Notification state, disk hooks and the
 * registered computers are process-wide. Tests therefore put the hooks back, reset the
 * notifications and release their computers before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/partitions.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"
#include "testkit/tools.h"

namespace {

struct HookGuard {
    // Saved when the guard is constructed, so the guard must come before the first hook is set.
    // The destructor also runs when a fatal assertion leaves the test early.
    DiskHooks::Saved saved = DiskHooks::SaveAll();
    ~HookGuard() { DiskHooks::RestoreAll(saved); }
};

int g_changed = 0;
void Changed() {
    ++g_changed;
}

class counting_computer : public plain_computer {
public:
    uint32_t count = 0;
    // Entry n - 1 belongs to platform number n, since those start at 1. Disks beyond the end keep
    // the interface they were made with.
    std::vector<uint32_t> interface_order;  // bus type per platform number
    bool same_target = false;               // every disk at target 0: ties
    int made = 0;
    bool open(uint32_t) override {
        open_level = 3;
        return true;
    }
    bool scan_disks(uint32_t options) override { return scan_disks_plain(options); }
    bool disk_count(uint32_t* n) override {
        *n = count;
        return true;
    }
    stddisk* make_disk(uint32_t n) override {
        // Counts the disks ever made, which shows whether a later scan makes one again.
        ++made;
        auto* d = new TestSupport::mem_disk(this, 64);
        d->platform = n;
        if (n <= interface_order.size())
            d->set_interface(interface_order[n - 1], 0, 0, same_target ? 0 : n);
        return d;
    }
};

}  // namespace

TEST(Computers, NumbersGrowAndAreNeverReused) {
    auto* a = new plain_computer;
    auto* b = new plain_computer;
    EXPECT_EQ(b->computer_number, a->computer_number + 1);
    int32_t last = b->computer_number;
    a->release();
    b->release();
    auto* c = new plain_computer;
    // Both earlier computers are gone by now, and still the number goes on from the highest one
    // given.
    EXPECT_EQ(c->computer_number, last + 1);
    c->release();
}

TEST(Computers, ScanMakesEachDiskOnceAndKeepsEasyVolumesLast) {
    auto* c = new counting_computer;
    register_computer(c);
    c->count = 0;
    // The result tells whether the scan added a disk. With none found, the easy-volumes disk is
    // not made either, although the option asks for it.
    EXPECT_FALSE(c->scan_disks(kScanEasyVolumes));
    EXPECT_TRUE(c->disks.empty());
    c->count = 2;
    EXPECT_TRUE(c->scan_disks(kScanEasyVolumes));
    EXPECT_EQ(c->made, 2);
    ASSERT_NE(c->easy_volumes, nullptr);
    EXPECT_EQ(c->disks.last, c->easy_volumes);
    c->count = 3;
    EXPECT_TRUE(c->scan_disks(kScanEasyVolumes));
    EXPECT_EQ(c->made, 3) << "existing platform numbers are not made again";
    // Three scanned disks and the easy-volumes disk, which must stay behind the newly added one.
    EXPECT_EQ(c->disks.size(), 4u);
    EXPECT_EQ(c->disks.last, c->easy_volumes);
    EXPECT_FALSE(c->scan_disks(kScanEasyVolumes));
    c->release();
}

TEST(Computers, SortedInsertionByInterface) {
    auto* c = new counting_computer;
    register_computer(c);
    // Set before the scan, so the scan already sees the option.
    c->set_option_bits(kOptionSortedDisks, true);
    c->interface_order = {kBusUsb, kBusScsi, kBusIde, kBusScsi};
    c->count = 4;
    c->scan_disks(0);
    std::vector<uint32_t> got;
    for (stddisk* d = c->disks.first; d; d = d->next) got.push_back(d->platform_number());
    // The two SCSI disks come first, ordered by their targets 2 and 4, then IDE disk 3, then USB
    // disk 1.
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 4, 3, 1}));
    c->release();
}

// Disks that tie on the interface (loop devices, two disks of one kind the
// platform does not place) keep the order they were found in: reversed,
// the machine's first disk became "Disk 2" and a restore of an archive's
// first disk went to the second device.
TEST(Computers, DisksThatTieOnTheInterfaceKeepTheirScanOrder) {
    auto* c = new counting_computer;
    register_computer(c);
    c->set_option_bits(kOptionSortedDisks, true);
    c->same_target = true;
    c->interface_order = {kBusScsi, kBusScsi, kBusUsb, kBusScsi, kBusUsb};
    c->count = 5;
    c->scan_disks(0);
    std::vector<uint32_t> got;
    for (stddisk* d = c->disks.first; d; d = d->next) got.push_back(d->platform_number());
    // The SCSI disks 1, 2 and 4 precede the USB disks 3 and 5. Within each group all targets are
    // 0, so only the scan order is left to decide.
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 4, 3, 5}));
    c->release();
}

TEST(Computers, ChangeRecordsAreNotDuplicated) {
    auto* c = new plain_computer;
    auto count = [&] {
        int n = 0;
        for (change_record* r = c->changes.first; r; r = r->next) ++n;
        return n;
    };
    // Covers sectors 100 to 149. The range 110 to 119 lies inside and adds nothing; 140 to 159
    // sticks out and gets its own record instead of widening this one.
    c->note_disk_range(7, 100, 50);
    c->note_disk_range(7, 110, 10);  // inside the first one
    EXPECT_EQ(count(), 1);
    c->note_disk_range(7, 140, 20);  // reaches outside
    EXPECT_EQ(count(), 2);
    // Number 0 stands for no disk or volume and is ignored.
    c->note_disk(0);
    c->note_volume(0);
    EXPECT_EQ(count(), 2);
    c->note_volume(9);
    c->note_volume(9);
    EXPECT_EQ(count(), 3);
    // Cleared first, so that the flag checked below can only come from the notes that follow.
    clear_storage_model_changed();
    c->note_disk(8);
    c->note_disk(8);
    EXPECT_EQ(count(), 4);
    EXPECT_TRUE(storage_model_changed());
    c->release();
}

TEST(Computers, NotificationOncePerOutermostBusySection) {
    HookGuard guard;
    DiskHooks::SetStorageChanged(Changed);
    Notification::Reset();
    g_changed = 0;
    Notification::Notify();  // off: only recorded
    EXPECT_EQ(g_changed, 0);
    Notification::Switch(true);  // delivers the pending notice
    EXPECT_EQ(g_changed, 1);
    Notification::Notify();
    EXPECT_EQ(g_changed, 2);
    // Entered twice, so it takes two leaves to end the section. The five notices in between
    // collapse into a single call, made by the outer leave.
    Notification::EnterBusy();
    Notification::EnterBusy();
    for (int i = 0; i < 5; ++i) Notification::Notify();
    Notification::LeaveBusy();
    EXPECT_EQ(g_changed, 2);
    Notification::LeaveBusy();
    EXPECT_EQ(g_changed, 3);
    Notification::LeaveBusy();  // not below zero
    EXPECT_EQ(Notification::Counter(), 0);
    Notification::Reset();
    // -1 is the switched-off state, while 0 means switched on with no busy section open.
    EXPECT_EQ(Notification::Counter(), -1);
}

namespace {

class lettered_handler : public vol_handler {
public:
    lettered_handler() : vol_handler(0) {}
    uint8_t letter() const override { return l; }
    void set_letter(uint8_t x, bool by_system) override {
        l = x;
        system = by_system;
    }
    // Accepts any range, so each partition gets a handler whatever its place on the disk.
    bool accept_binding(Fdisk::SimpleDisk*, uint64_t, uint64_t, uint32_t) override { return true; }
    uint8_t l = 0;
    bool system = false;
};

class lettering_computer : public TestSupport::image_computer {
public:
    using TestSupport::image_computer::image_computer;
    vol_handler* make_volume_handler() override { return new lettered_handler; }
    uint32_t free_letter_mask() override { return mask; }
    uint32_t mask = 0;
};

}  // namespace

TEST(Computers, LinuxPartitionsTakeFreeLettersWhenThereAreAny) {
    REQUIRE_TOOL("sfdisk");
    std::string img = TestSupport::MakeImage("letters", 16 << 20);
    ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(img,
                                               "label: dos\nstart=2048, size=4096, type=83\n"
                                               "start=8192, size=4096, type=83\n"));
    for (uint32_t mask : {0u, 0x6u}) {
        auto* c = new lettering_computer(std::vector<std::string>{img});
        // Has to be set before start_computer, which hands out the letters.
        c->mask = mask;
        start_computer(c, 0);
        std::vector<uint8_t> letters;
        // The list can also contain holders that are not partitions, and those are passed over.
        for (holder* h = c->disk(1)->holders.first; h; h = h->next)
            if (h->is_partition()) {
                ASSERT_NE(h->handler(), nullptr);
                EXPECT_EQ(h->handler()->bound_number, c->disk(1)->number());
                // The cast is valid because make_volume_handler above makes only this type.
                letters.push_back(static_cast<lettered_handler*>(h->handler())->l);
            }
        if (mask == 0)
            EXPECT_EQ(letters, (std::vector<uint8_t>{0, 0}));
        else
            EXPECT_EQ(letters, (std::vector<uint8_t>{'D', 'E'}));
        // Set in both rounds, so the flag means that letters were dealt with, not that any was
        // given.
        EXPECT_TRUE(c->option_bits & kOptionLettersAssigned);
        c->release();
    }
}

TEST(Computers, FindersAcceptNull) {
    EXPECT_EQ(find_disk_by_platform(nullptr, 1), nullptr);
    EXPECT_EQ(find_disk_by_position(nullptr, 1), nullptr);
    EXPECT_EQ(find_holder_by_letter(nullptr, 'C'), nullptr);
    EXPECT_EQ(find_computer_by_number(-5), nullptr);
    EXPECT_FALSE(refresh_partitions(nullptr, 0, nullptr));
    EXPECT_EQ(find_computer_refusing(nullptr), nullptr);
}

namespace {
// A computer that takes nothing but its own marker.
class choosy_computer : public plain_computer {
public:
    bool accepts(const void* arg) const override { return arg == this; }
};
}  // namespace

TEST(Computers, TheFirstComputerThatRefusesAnArgumentIsFound) {
    auto* plain = new plain_computer;
    auto* choosy = new choosy_computer;
    register_computer(plain);
    register_computer(choosy);
    int other = 0;
    EXPECT_EQ(find_computer_refusing(&other), choosy);
    EXPECT_EQ(find_computer_refusing(choosy), nullptr) << "both take it";
    // choosy_computer itself would refuse null, so the finder has to answer this without asking
    // it.
    EXPECT_EQ(find_computer_refusing(nullptr), nullptr);
    uint32_t n = 5;
    EXPECT_FALSE(plain->volume_count(&n));
    // A refused count leaves the caller's variable as it was.
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(plain->make_volume(1), nullptr);
    plain->release();
    choosy->release();
}

namespace {
// Four threads increment this at once, so a plain int would lose counts.
std::atomic<int> g_changed_from_threads{0};
void ChangedFromThreads() {
    ++g_changed_from_threads;
}
}  // namespace

// Device events notify from their own threads while the administration
// state is busy: none of them gets through until the section ends, which
// delivers once; outside a section every notice is delivered.
TEST(Computers, NotificationsFromOtherThreadsWaitForTheBusySection) {
    HookGuard guard;
    DiskHooks::SetStorageChanged(ChangedFromThreads);
    Notification::Reset();
    Notification::Switch(true);
    g_changed_from_threads = 0;
    auto notify_from_threads = [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 250; ++i) Notification::Notify();
            });
        // Joining here means that all 1000 notices have been made when the function returns, so
        // the counts can be compared exactly.
        for (std::thread& t : threads) t.join();
    };
    Notification::EnterBusy();
    notify_from_threads();
    EXPECT_EQ(g_changed_from_threads, 0);
    EXPECT_TRUE(Notification::Pending());
    Notification::LeaveBusy();
    EXPECT_EQ(g_changed_from_threads, 1);
    EXPECT_FALSE(Notification::Pending());
    notify_from_threads();
    EXPECT_EQ(g_changed_from_threads, 1 + 4 * 250);
    // Sections opening and closing while the notices arrive: whatever the
    // interleaving, nothing stays pending once the last section is closed.
    std::thread sections([] {
        for (int i = 0; i < 500; ++i) {
            Notification::EnterBusy();
            Notification::LeaveBusy();
        }
    });
    // How many calls get through depends on the interleaving, so only the state after both sides
    // have finished is checked.
    notify_from_threads();
    sections.join();
    EXPECT_EQ(Notification::Counter(), 0);
    EXPECT_FALSE(Notification::Pending());
    Notification::Reset();
}

namespace {

// Marks a refresh from inside the refresh once, the way a platform layer
// that changes letters would.
class remarking_computer : public plain_computer {
public:
    int depth = 0;
    int deepest = 0;
    int runs = 0;
    bool remark = true;
    void apply_platform_letters() override {
        ++depth;
        ++runs;
        // Goes above 1 only if a refresh starts inside another one.
        deepest = std::max(deepest, depth);
        if (remark) {
            // Cleared before the new mark is made; otherwise every run would ask for another and
            // the refreshes would not end.
            remark = false;
            mark_for_refresh(0, nullptr);
        }
        --depth;
    }
};

}  // namespace

TEST(Computers, AMarkMadeDuringARefreshRunsAfterIt) {
    auto* c = new remarking_computer;
    register_computer(c);
    c->mark_for_refresh(0, nullptr);
    // One run for the mark made here and one for the mark made during it. The depth of 1 shows
    // that the second waited for the first to finish.
    EXPECT_EQ(c->runs, 2);
    EXPECT_EQ(c->deepest, 1);
    // The marks are spent: the next mark runs one refresh.
    c->mark_for_refresh(0, nullptr);
    EXPECT_EQ(c->runs, 3);
    c->release();
}
