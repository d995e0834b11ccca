// Deletion marks, entry moves and types, locking the holders of a disk,
// sorting, and the volume views of the image engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/disk_hooks.h"
#include "storage/partitions.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"
#include "storage/volume_processing.h"
#include "testkit/tools.h"

namespace {

// Two primaries and an extended partition over sectors 61440 to 79871. A gap of 2048 sectors
// before each logical partition leaves room for its extended boot record, and the last one ends
// exactly where the container does. The tests find holders by these start sectors and work out
// numbers from the sizes, so a change here reaches many expectations.
const char* kLayout =
    "label: dos\n"
    "start=2048, size=4096, type=6\n"
    "start=8192, size=40000, type=7\n"
    "start=61440, size=18432, type=5\n"
    "start=63488, size=4096, type=b\n"
    "start=69632, size=4096, type=83\n"
    "start=75776, size=4096, type=83\n";

class PartitionOps : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTool("sfdisk")) return;
        path = TestSupport::MakeImage(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), 64ull << 20);
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(path, kLayout));
        Start();
    }
    // Also called by a test that has changed the image behind the model's back. It replaces c and
    // d, so holders found earlier have to be looked up again.
    void Start() {
        if (c) c->release();
        c = TestSupport::StartImages({path});
        d = c->disk(1);
    }
    void TearDown() override {
        // c is still null when SetUp stopped for want of sfdisk.
        if (c) c->release();
        // The progress record and the ignored lock counts outlive the fixture; without the reset a
        // failed test would pass its leftovers to the next.
        DiskHooks::Progress() = {};
        ResetIgnoredLockCounts();
    }
    // Searches the tree rather than d->holders, so it still finds a partition marked for deletion.
    // Free regions are passed over, and null means that nothing starts at this sector.
    holder* At(uint64_t start) {
        holder* found = nullptr;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->start == start && !h->is_free()) found = h;
        });
        return found;
    }
    bool InList(holder* h) { return d->holders.contains(h); }
    std::string path;
    TestSupport::image_computer* c = nullptr;
    TestSupport::file_disk* d = nullptr;
};

}  // namespace

TEST_F(PartitionOps, DeletionMarksFreeTheRegionAndItsLetter) {
    holder* l2 = At(69632);
    ASSERT_NE(l2, nullptr);
    c->set_option_bits(kOptionLettersToggle, true);
    l2->set_current_letter('E');
    c->free_letters_seen = 0;
    l2->mark_for_deletion(1);
    l2 = At(69632);
    // Asking for mark 1 leaves 2 on the partition itself, while the 1 goes to the record around
    // it.
    EXPECT_EQ(l2->deletion_mark, 2u);
    // Bit 0 stands for C, so E is bit 2 and the mask is 4.
    EXPECT_EQ(c->free_letters_seen, 1u << ('E' - 'C'));
    EXPECT_FALSE(InList(l2)) << "a marked partition leaves the holder list";
    EXPECT_EQ(l2->parent->deletion_mark, 1u) << "its record holds nothing else but the link";
    EXPECT_EQ(At(75776)->parent->deletion_mark, 0u);
    l2->mark_for_deletion(0);
    EXPECT_EQ(l2->deletion_mark, 0u);
    EXPECT_EQ(l2->parent->deletion_mark, 0u);
    EXPECT_EQ(c->free_letters_seen, 0u);
    EXPECT_TRUE(InList(l2));
    l2->mark_for_deletion(1);
    // The second marking is undone for the whole computer at once instead of through the holder,
    // and has to give the letter back as well.
    clear_deletion_marks(c);
    EXPECT_EQ(At(69632)->deletion_mark, 0u);
    EXPECT_EQ(c->free_letters_seen, 0u);
}

TEST_F(PartitionOps, HiddenAsEmptyLogicalKeepsOnlyItsFirstNumber) {
    // The second logical partition is written as an empty entry whose type
    // lives in the extension record of its extended boot record.
    const uint64_t ebr = 69632 - 2048;
    auto img = TestSupport::ReadFile(path);
    std::vector<uint8_t> s(img.begin() + ebr * 512, img.begin() + ebr * 512 + 512);
    // Byte 4 of a table entry is its type; with zero there the first entry reads as empty, and the
    // 0x83 in ov[0] is the one place that still holds the type.
    s[446 + 4] = 0;
    const uint8_t ov[4] = {0x83, 0, 0, 0};
    const uint8_t none[2] = {0, 0};
    write_extension_record(s.data(), ov, 0, 0, none);
    TestSupport::WriteAt(path, ebr * 512, s.data(), 512);
    // The model read the disk in SetUp, before this sector was changed.
    Start();
    holder* h = At(69632);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hiding_kind(), kHiddenAsEmpty);
    EXPECT_EQ(h->type(), 0x83);
    // The first numbering counts the hidden partition: logical ones begin at 5, so this is 6 and
    // the next is 7. The second passes over it, going from 3 at 63488 straight to 4 at 75776.
    EXPECT_EQ(h->number(0), 6u);
    EXPECT_EQ(h->number(1), kNoNumber);
    EXPECT_EQ(At(75776)->number(0), 7u);
    EXPECT_EQ(At(75776)->number(1), 4u);
    EXPECT_EQ(At(63488)->number(1), 3u);
}

TEST_F(PartitionOps, EntryMovesAndTypes) {
    table_holder* root = d->root_holder();
    holder* p1 = At(2048);
    // Entry 3 is already empty, so nothing has to move.
    EXPECT_EQ(make_room(root, 3), 3);
    EXPECT_EQ(make_room(root, 0), 0) << "entry 0 is moved up to the empty entry 3";
    // p1 goes just one place up, so the partition that held entry 1 had to move on too.
    EXPECT_EQ(p1->index, 1);
    EXPECT_EQ(root->entries[1].cell, p1);
    EXPECT_TRUE(root->entries[0].empty());
    EXPECT_TRUE(move_entry(p1, 0, true));
    EXPECT_EQ(p1->index, 0);
    EXPECT_EQ(root->entries[0].cell, p1);

    // The flag picks the LBA form of a type (15, 14, 12) or the cylinder form (5, 4, 11). Type 7
    // has a single form and stays as it is.
    EXPECT_EQ(entry_type_for(At(61440), true), 15);
    EXPECT_EQ(entry_type_for(At(61440), false), 5);
    EXPECT_EQ(entry_type_for(p1, true), 14);
    EXPECT_EQ(entry_type_for(p1, false), 4) << "at most 0xFFFF sectors: FAT16 (<32M)";
    EXPECT_EQ(entry_type_for(At(63488), false), 11);
    EXPECT_EQ(entry_type_for(At(63488), true), 12);
    EXPECT_EQ(entry_type_for(At(8192), true), 7);
}

TEST_F(PartitionOps, FixEntryTypesWritesChsForms) {
    ASSERT_TRUE(set_entry_type(At(2048), 0x0e, false));
    ASSERT_TRUE(set_entry_type(At(61440), 0x0f, false));
    fix_entry_types(c, false, nullptr, true);
    // sfdisk reads the image file, so the new types must have reached the disk and not just the
    // model. 0x0e becomes 4 and not 6 because 4096 sectors are below the 0xFFFF limit.
    std::string dump = TestSupport::SfdiskDump(path);
    EXPECT_NE(dump.find("start=        2048, size=        4096, type=4\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("start=       61440, size=       18432, type=5\n"), std::string::npos)
        << dump;
}

namespace {
// Grants or refuses its lock as told at construction, so it also serves passes in which nothing is
// refused.
class refusing_handler : public vol_handler {
public:
    explicit refusing_handler(bool grant) : vol_handler(0), grant_(grant) {}
    uint64_t in_use_count() const override { return 1; }
    bool try_lock() override { return grant_; }
    bool grant_;
};
}  // namespace

TEST_F(PartitionOps, LockingAllHoldersStopsAndUndoes) {
    std::vector<holder*> parts;
    for_each_in_tree(d->root, [&](holder* h) {
        if (h->is_partition()) parts.push_back(h);
    });
    // The layout has six entries; the extended container does not count as a partition.
    ASSERT_EQ(parts.size(), 5u);
    for (size_t i = 0; i < parts.size(); ++i)
        parts[i]->attach_handler_ref(new refusing_handler(parts[i]->start != 63488));
    DiskHooks::SetVolumeLockQuestion(nullptr);
    EXPECT_FALSE(lock_disk_holders(d, kLockShared, nullptr, false, 0));
    // One refusal fails the whole pass, and locks taken before it must be given back, so no
    // handler may keep the shared bit.
    for (holder* h : parts) EXPECT_EQ(h->handler()->lock_modes & kLockShared, 0u);
    EXPECT_EQ(DiskHooks::Progress().total, 0u);
    // Without the refusing one the pass succeeds and everything is locked.
    EXPECT_TRUE(lock_disk_holders(d, kLockShared, nullptr, false, At(63488)->identifier()));
    // The holder at 63488 was left out of the pass by its identifier, so its handler was not asked
    // and is not checked.
    for (holder* h : parts) {
        if (h->start != 63488) {
            EXPECT_TRUE(locked_for_io(h->handler()->lock_modes));
        }
    }
    unlock_all(c, kLockShared);
    for (holder* h : parts) EXPECT_FALSE(locked_for_io(h->handler()->lock_modes));
}

namespace {
struct ProgressReport {
    uintptr_t context;
    uint32_t current, total, flag;
    bool operator==(const ProgressReport&) const = default;
};
// The hook is a plain function with no test object to write to, so the reports gather here and are
// cleared before each pass.
std::vector<ProgressReport> g_progress;
void RecordLockProgress(uintptr_t context, uint32_t current, uint32_t total, uint32_t flag) {
    g_progress.push_back({context, current, total, flag});
}
}  // namespace

// Every lock of a pass over a disk's holders reports against the one
// shared total: a pass of its own counts its unlocked holders and ends with
// one report of the total; a pass continuing an outer run counts on in the
// outer run's record and leaves the ending to it.
TEST_F(PartitionOps, LockingAllHoldersReportsAgainstOneTotal) {
    std::vector<holder*> parts;
    for_each_in_tree(d->root, [&](holder* h) {
        if (h->is_partition()) parts.push_back(h);
    });
    ASSERT_EQ(parts.size(), 5u);
    // TearDown resets the progress record but not the hooks, so the recorder has to be taken out
    // again by RestoreAll.
    DiskHooks::Saved saved = DiskHooks::SaveAll();
    DiskHooks::SetLockProgress(RecordLockProgress);
    for (bool continuing : {false, true}) {
        SCOPED_TRACE(continuing ? "continuing an outer run" : "a pass of its own");
        for (holder* h : parts) h->attach_handler_ref(new refusing_handler(true));
        std::vector<holder*> order = parts;
        // Reports are expected in walk order, which need not be the order in which the tree was
        // visited.
        std::stable_sort(order.begin(), order.end(),
                         [](holder* a, holder* b) { return a->walk_order < b->walk_order; });
        // The pass counts every holder with a handler not yet locked, the
        // disk kit's own among them, which is usable at once and reports
        // nothing.
        uint32_t unlocked = 0;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->handler() && !locked_for_io(h->handler()->lock_modes)) ++unlocked;
        });
        // The outer run is made up: 2 of 10 locks done. The five partitions then report 2 to 6
        // against 10, and the record stands at 7 afterwards.
        const uint32_t first = continuing ? 2 : 0, total = continuing ? 10 : unlocked;
        DiskHooks::Progress() = {first, continuing ? total : 0};
        g_progress.clear();
        EXPECT_TRUE(lock_disk_holders(d, kLockShared, nullptr, continuing, 0));
        std::vector<ProgressReport> want;
        // A report carries the count before its own lock is added, so the first one of a fresh
        // pass says 0.
        for (uint32_t i = 0; i < order.size(); ++i)
            want.push_back({order[i]->identifier(), first + i, total, 1});
        if (!continuing) {
            // The last lock that reaches the total ends it; the pass's own
            // end report follows.
            if (order.size() == total) want.push_back({0, total, total, 0});
            want.push_back({0, total, total, 0});
        }
        EXPECT_EQ(g_progress, want);
        EXPECT_EQ(DiskHooks::Progress().current, continuing ? first + 5 : 0u);
        EXPECT_EQ(DiskHooks::Progress().total, continuing ? total : 0u);
        for (holder* h : parts) EXPECT_TRUE(locked_for_io(h->handler()->lock_modes));
        unlock_all(c, kLockShared);
    }
    DiskHooks::RestoreAll(saved);
}

TEST_F(PartitionOps, SortedListBySize) {
    // The settings are global: start from the defaults here and put them back at the end.
    SortSettings() = sort_settings();
    SortSettings().method = 4;
    // Needed for the check of the front below: the free space from 79872 to the end of the 64 MiB
    // image is 51200 sectors, more than the largest partition's 40000.
    SortSettings().skip_free = true;
    SortSettings().computer = c->computer_number;
    rebuild_sorted_list();
    std::vector<uint64_t> sizes;
    for (holder* h : SortedHolders())
        if (h->is_partition()) sizes.push_back(h->size);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    SortSettings().descending = true;
    rebuild_sorted_list();
    EXPECT_EQ(SortedHolders().front()->size, 40000u);
    SortSettings() = sort_settings();
}

TEST_F(PartitionOps, DriveLetterChangeNeedsAHandlerAndSurvivesRefresh) {
    holder* h = At(8192);
    EXPECT_FALSE(h->set_drive_letter('F', false));
    h->attach_handler_ref(new vol_handler(0));
    EXPECT_TRUE(h->set_drive_letter('F', false));
    EXPECT_EQ(h->current_letter(), 'F');
    refresh_partitions(c, 0, nullptr);
    EXPECT_EQ(At(8192)->current_letter(), 'F');
    // The lower-case 'a' takes the letter away: the call succeeds and the holder has none
    // afterwards.
    EXPECT_TRUE(h->set_drive_letter('a', false));
    EXPECT_EQ(h->current_letter(), kNoLetter);
}

TEST_F(PartitionOps, OutsideAreasAndSizes) {
    auto gaps = outside_areas(d, true, false);
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(gaps.front().start, 0u);
    EXPECT_EQ(gaps.front().length, 2048u);
    // 79872 is 61440 + 18432, the first sector after the extended partition.
    EXPECT_EQ(gaps.back().start, 79872u);
    auto tables = outside_areas(d, false, false);
    // The first track with the master boot record, then one sector for each of the three extended
    // boot records: 63 + 3 sectors in all.
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(tables[0].length, 63u);
    EXPECT_EQ(tables[1].start, 61440u);
    EXPECT_EQ(outside_areas(d, false, true).size(), 1u);
    EXPECT_EQ(outside_area_size(tables), 63u + 3);
    // Remainder 62 means the size is one sector short of whole 63-sector tracks.
    EXPECT_EQ(nt_size(d) % 63, 62u);
    EXPECT_EQ(dos_addressable_size(d), d->LastSector());
    holder* taken = nullptr;
    size_t before = d->free_regions.size();
    ASSERT_GT(before, 0u);
    holder* f = d->free_regions.first;
    // The region leaves the disk's list and now belongs to the caller, hence the delete below.
    EXPECT_TRUE(take_free_region(d, f->start, 1, &taken));
    EXPECT_EQ(taken, f);
    EXPECT_EQ(d->free_regions.size(), before - 1);
    delete taken;
}

namespace {
// Writes down the calls in order. The address of kept serves as a token: "restore" is noted just
// when the pointer given out by point_context_at comes back, otherwise "restore?".
class recording_engine : public image_engine_services {
public:
    std::vector<std::string> calls;
    void* point_context_at(void*, vol_handler* h) override {
        calls.push_back(h ? "point" : "point-none");
        return &kept;
    }
    void restore_context(void*, void* k) override {
        calls.push_back(k == &kept ? "restore" : "restore?");
    }
    Common::Error process_file_system(uint32_t bits, void*) override {
        calls.push_back("fs " + std::to_string(bits));
        return Common::Error();
    }
    Common::Error process_file_system_object(void*, fs_object*) override {
        calls.push_back("object");
        return Common::Error();
    }
    int kept = 0;
};
class locking_handler : public vol_handler {
public:
    locking_handler() : vol_handler(0) {}
    bool try_lock() override { return true; }
    bool release_device_lock() override { return ++released, true; }
    std::unique_ptr<fs_object> file_system_object() override {
        struct obj : fs_object {
            bool ok;
            explicit obj(bool o) : ok(o) {}
            bool valid(int) const override { return ok; }
        };
        // Validity is fixed when the object is made, so a change of valid_object shows in the next
        // one.
        return std::make_unique<obj>(valid_object);
    }
    int released = 0;
    bool valid_object = true;
};
}  // namespace

TEST(VolumeProcessing, LocksAroundRecognitionAndPrefersTheFileSystemObject) {
    recording_engine e;
    SetImageEngineServices(&e);
    locking_handler h;
    int context = 0;
    // An Error that tests false means success. The lock is taken for this call and released once,
    // with the context pointed at the volume and restored around the recognition.
    EXPECT_FALSE(process_volume(&context, &h, true));
    EXPECT_EQ(e.calls, (std::vector<std::string>{"point", "fs 257", "restore"}));
    EXPECT_EQ(h.released, 1);
    e.calls.clear();
    EXPECT_FALSE(read_volume_info(&context, &h, false));
    // A valid file system object answers alone, without the context being touched; an invalid one
    // sends the call back to recognition, as the last case shows.
    EXPECT_EQ(e.calls, std::vector<std::string>{"object"});
    e.calls.clear();
    h.valid_object = false;
    EXPECT_FALSE(read_volume_info(&context, &h, false));
    EXPECT_EQ(e.calls, (std::vector<std::string>{"point", "fs 768", "restore"}));
    // The engine is a local of this test, so its registration must not outlive it. Without an
    // engine the call reports an error.
    SetImageEngineServices(nullptr);
    EXPECT_TRUE(process_volume(&context, &h, false));
}
