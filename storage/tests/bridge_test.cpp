/*
 * Rebuilds the volume set of a computer through a scripted link that stands in for the partition
 * manager. Volumes placed in the link before a rebuild or refresh come out as holders in the
 * easy-volumes disk: rebuild_partition_manager_set fills its new list, and refresh carries the
 * result into the displayed one. The link is installed process-wide, so a guard object sets it and
 * clears it around each test that needs it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "storage/pm_bridge.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"

namespace {

// Records what the disk model asks of the partition manager and answers a
// scripted set of volumes.
class recording_link : public partition_manager_link {
public:
    void create_stage_set() override { calls.push_back("create_stage_set"); }
    void drop_stage_set() override { calls.push_back("drop_stage_set"); }
    void make_computer() override { calls.push_back("make_computer"); }
    // Keeps only the latest list. The pointers are borrowed, so they are good for comparing while
    // the computer still lives.
    void set_old_disk_list(const std::vector<stddisk*>& d) override { old_disks = d; }
    void refresh_computer() override {
        // Recorded before the throw, so a failed refresh leaves its entry too.
        calls.push_back("refresh");
        if (fail) throw Common::Error(COMMON_HERE, 0x101b00);
    }
    size_t volume_count() override { return volumes.size(); }
    // The index is not checked: it has to be below volume_count().
    bool volume(size_t i, easy_volume_info* out) override {
        *out = volumes[i];
        return true;
    }
    void log(const std::string& line) override { lines.push_back(line); }

    std::vector<std::string> calls;
    std::vector<stddisk*> old_disks;
    std::vector<easy_volume_info> volumes;
    std::vector<std::string> lines;
    bool fail = false;
};

struct LinkGuard {
    recording_link link;
    LinkGuard() { SetPartitionManagerLink(&link); }
    // Runs before the link member is destroyed, so the registered pointer never outlives its
    // object.
    ~LinkGuard() { SetPartitionManagerLink(nullptr); }
};

class volume_computer : public plain_computer {
public:
    vol_handler* make_volume_handler() override { return new vol_handler(kLockExclusiveWrite); }
};

easy_volume_info Volume(uint8_t tag, uint32_t disk) {
    easy_volume_info v;
    v.has_guid = true;
    // All 16 GUID bytes get the tag, so two volumes with the same tag and disk number are equal in
    // GUID and locations.
    v.guid.fill(tag);
    v.guid_text = Processor::String("guid");
    v.locations.push_back(vol_location{disk, 0, 2048, 4096});
    return v;
}

}  // namespace

TEST(Bridge, NoEasyVolumesDiskRebuildsNothing) {
    LinkGuard g;
    auto* c = new volume_computer;
    rebuild_partition_manager_set(c);
    // Without an easy-volumes disk the rebuild returns before it asks the link for anything, even
    // a stage set.
    EXPECT_TRUE(g.link.calls.empty());
    c->release();
}

TEST(Bridge, RebuildListsPresentDisksAndFillsVolumes) {
    LinkGuard g;
    auto* c = new volume_computer;
    register_computer(c);
    auto* present = new TestSupport::mem_disk(c, 64);
    auto* gone = new TestSupport::mem_disk(c, 64);
    gone->present = 0;
    c->disks.push_back(present);
    c->disks.push_back(gone);
    c->easy_volumes = new disk_easy_vol(c);
    // The easy-volumes disk is both a member of the disk list and reachable by its own pointer,
    // yet it is left out of the list given to the link.
    c->disks.push_back(c->easy_volumes);
    c->aux_disks.push_back(new TestSupport::mem_disk(c, 8));
    // Two volumes with the same GUID and locations give one holder with the
    // second one's handler.
    g.link.volumes = {Volume(1, present->number()), Volume(1, present->number()),
                      Volume(2, present->number())};
    rebuild_partition_manager_set(c);
    EXPECT_EQ(g.link.old_disks, std::vector<stddisk*>{present});
    EXPECT_TRUE(c->aux_disks.empty());
    holder_list& fresh = c->easy_volumes->new_list();
    ASSERT_EQ(fresh.size(), 2u);
    // One line per volume, three in all, though only two holders result. The search below, fixed
    // to position 0, is a starts-with test on the line for the duplicate.
    EXPECT_EQ(g.link.lines.size(), 3u);
    EXPECT_EQ(g.link.lines[1].rfind("Reassign VolHandler for easy_volume ", 0), 0u);
    holder* first = fresh.first;
    ASSERT_NE(first->handler(), nullptr);
    EXPECT_EQ(first->handler()->first_sector, 2048u);
    EXPECT_EQ(first->handler()->bound_number, present->number());
    EXPECT_EQ(first->handler()->lock_modes, 0u) << "lock mode 2 released";
    // The holder's reference is the only one left once the rebuild has finished.
    EXPECT_EQ(first->handler()->ref_count(), 1);
    c->release();
}

TEST(Bridge, RefreshReconcilesTheDisplayedList) {
    LinkGuard g;
    auto* c = new volume_computer;
    auto* d = new TestSupport::mem_disk(c, 64);
    c->disks.push_back(d);
    c->easy_volumes = new disk_easy_vol(c);
    c->disks.push_back(c->easy_volumes);
    g.link.volumes = {Volume(1, d->number()), Volume(2, d->number())};
    c->refresh();
    // Taken once and used across the later refreshes, so a refresh must update this list in place
    // rather than swap in another.
    holder_list& shown = c->easy_volumes->displayed();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown.first->handler(), nullptr);
    // The second volume went away.
    g.link.volumes = {Volume(1, d->number())};
    c->refresh();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ((*shown.first->guid())[0], 1);
    // A failing partition manager is reported and the refresh goes on.
    g.link.fail = true;
    // Capturing starts right before the failing refresh, so the comparison sees that refresh's
    // output alone.
    testing::internal::CaptureStderr();
    c->refresh();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "New volumes filled with errors!\n");
    // The holder from the last good refresh stays on display.
    EXPECT_EQ(shown.size(), 1u);
    c->release();
}

TEST(Bridge, FindEasyVolumeComparesGuidAndLocations) {
    auto* c = new plain_computer;
    auto* easy = new disk_easy_vol(c);
    c->disks.push_back(easy);
    std::vector<vol_location> l{{3, 0, 10, 20}};
    auto* h = new holder_easy_vol(easy, l, nullptr);
    std::array<uint8_t, 16> g;
    g.fill(9);
    h->set_guid(g);
    easy->new_list().push_back(h);
    EXPECT_EQ(find_easy_volume(easy->new_list(), &g, l), h);
    // A null GUID leaves the locations alone to decide. With a GUID given, both must match: equal
    // locations under another GUID find nothing.
    EXPECT_EQ(find_easy_volume(easy->new_list(), nullptr, l), h);
    std::array<uint8_t, 16> other;
    other.fill(8);
    EXPECT_EQ(find_easy_volume(easy->new_list(), &other, l), nullptr);
    std::vector<vol_location> moved{{3, 0, 11, 20}};
    EXPECT_EQ(find_easy_volume(easy->new_list(), &g, moved), nullptr);
    holder_easy_vol* copy = copy_easy_volume(h);
    EXPECT_EQ(copy->identifier(), h->identifier());
    EXPECT_EQ(*copy->guid(), g);
    // The copy was never put in a list, so the test has to delete it itself.
    delete copy;
    c->release();
}
