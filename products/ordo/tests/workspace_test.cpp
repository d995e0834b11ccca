// The computers workspace over the disk-administration layer of an
// emulated computer of image files (tables by sfdisk and sgdisk): the live
// view against sfdisk -d, the snapshot against the live view, identifiers,
// partition I/O bounds and a partition past 2 TiB found by its start.
#include <gtest/gtest.h>

#include <cstring>

#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/ordo/computers_workspace.h"
#include "products/ordo/errors_ordo.h"
#include "products/ordo/tests/far_image.h"
#include "storage/disk_smart_lock.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;

namespace {

// Plain values copied out of the iterators, so a view can still be compared once the objects it
// was read from are gone. The defaulted comparison covers all members, the three numbers included.
struct PartitionView {
    uint64_t start, size;
    uint32_t numbers[3];
    bool operator==(const PartitionView&) const = default;
};
// Equality goes through the partition list element by element, so the same partitions in another
// order make two different views.
struct DiskView {
    uint32_t bios, signature, sector_size;
    std::vector<PartitionView> partitions;
    bool operator==(const DiskView&) const = default;
};

// Reads the first computer alone, through the interface that live workspaces and snapshots share,
// which is what lets the two be compared with ==. Without a current computer it records a test
// failure and returns an empty list, so a caller that indexes the result checks its size first.
std::vector<DiskView> View(const computers_workspace& ws) {
    std::vector<DiskView> out;
    auto ci = ws.computers();
    EXPECT_TRUE(ci->valid());
    if (!ci->valid()) return out;
    auto c = ci->current();
    for (auto di = c->disks(); di->valid(); di->next()) {
        auto d = di->current();
        DiskView v{d->bios_number(), d->signature(), d->sector_size(), {}};
        for (auto pi = d->partitions(); pi->valid(); pi->next()) {
            auto p = pi->current();
            v.partitions.push_back(
                {p->start(), p->sector_count(), {p->number(0), p->number(1), p->number(2)}});
        }
        out.push_back(v);
    }
    return out;
}

// A partition identifier of another kind.
class OtherIdentifier : public partition_identifier {
public:
    std::unique_ptr<partition_identifier> clone() const override {
        return std::make_unique<OtherIdentifier>();
    }
    // Double dispatch: the question is turned round to the other identifier's equals_other, so the
    // answer depends on the kinds of both objects. That is why the test below asks in both
    // directions.
    bool equals(const partition_identifier& o) const override { return o.equals_other(*this); }
};

class WorkspaceOverImages : public LayerTest {
protected:
    void SetUp() override {
        if (!RequireTools({"sfdisk", "sgdisk"})) GTEST_SKIP();
    }
    void OpenTwoDisks() {
        a_ = MakeImage("ws_a.img", 64ull << 20);
        b_ = MakeImage("ws_b.img", 32ull << 20);
        // An omitted start takes the next free place. Partition 1 covers 2048 to 10239, partition
        // 2 starts at 2048 + 8192 = 10240 and partition 3 at 10240 + 16384 = 26624. The tests
        // below rely on the first two touching without a gap.
        ASSERT_TRUE(
            Sfdisk(a_, "label: dos\nlabel-id: 0x11223344\n2048,8192,83\n,16384,7\n,8192,c\n"));
        ASSERT_TRUE(Sfdisk(b_, "label: dos\nlabel-id: 0x55667788\n2048,20480,7\n"));
        ASSERT_TRUE(Open({a_, b_}));
    }
    std::string a_, b_;
};

TEST_F(WorkspaceOverImages, LiveViewIsWhatSfdiskShows) {
    OpenTwoDisks();
    auto ws = create_computers_workspace();
    ws->lock();
    std::vector<DiskView> v = View(*ws);
    ws->unlock();
    // A fatal check, because the loops below index v without looking at its size again; the
    // partition counts are checked the same way before their loop.
    ASSERT_EQ(v.size(), 2u);
    const std::string images[] = {a_, b_};
    const uint32_t labels[] = {0x11223344, 0x55667788};
    for (size_t i = 0; i < 2; ++i) {
        std::vector<DumpEntry> want = SfdiskEntries(images[i]);
        ASSERT_EQ(v[i].partitions.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(v[i].partitions[k].start, want[k].start);
            EXPECT_EQ(v[i].partitions[k].size, want[k].size);
        }
        EXPECT_EQ(v[i].signature, labels[i]);
        EXPECT_EQ(v[i].sector_size, 512u);
    }
    EXPECT_NE(v[0].bios, v[1].bios);
}

TEST_F(WorkspaceOverImages, SnapshotEqualsTheLiveViewAndOutlivesTheNext) {
    OpenTwoDisks();
    auto live = create_computers_workspace();
    auto first = create_offline_computers_workspace(*live);
    EXPECT_EQ(View(*first), View(*live));
    // An object of the first snapshot held past the second one and past its
    // own workspace.
    auto ci = first->computers();
    // The iterators and the computer in this chain are temporaries that end with the statement, so
    // d must not depend on them.
    auto d = ci->current()->disks()->current();
    auto p = d->partitions()->current();
    // From here on only d and p hold on to the first snapshot. The values read after the second
    // one is made must still be those of image a_.
    first.reset();
    ci.reset();
    auto second = create_offline_computers_workspace(*live);
    EXPECT_EQ(View(*second), View(*live));
    EXPECT_EQ(p->start(), 2048u);
    EXPECT_EQ(p->sector_count(), 8192u);
    EXPECT_EQ(p->disk()->signature(), 0x11223344u);
    EXPECT_EQ(d->partition_by_start(10240)->sector_count(), 16384u);
    // View reads the numbers 0 to 2; an index past them answers 0 instead of failing.
    EXPECT_EQ(p->number(3), 0u);
    // The sector after a partition belongs to the next one.
    EXPECT_EQ(d->partition_containing(2048 + 8192)->start(), 10240u);
    // Sector 2047 lies just before the first partition, and a sector in no partition gives null.
    EXPECT_EQ(d->partition_containing(2047), nullptr);
    // The way up from disk to computer, and across to the other disk, must work after the
    // workspace itself was released.
    EXPECT_TRUE(d->computer()->disk_by_signature(0x55667788) != nullptr);
    // No I/O through a snapshot.
    uint8_t sector[512];
    EXPECT_EQ(p->io(2, 0, sector, 1, 0).Code(), Ordo::Err::Unsupported);
    EXPECT_EQ(d->io(2, 0, sector, 1, 0).Code(), Ordo::Err::Unsupported);
    // A snapshot disk has no identifier, unlike a snapshot partition, which keeps the live one
    // (see IdentifiersCompareByHolder).
    EXPECT_EQ(d->identifier(), nullptr);
}

TEST_F(WorkspaceOverImages, IdentifiersCompareByHolder) {
    OpenTwoDisks();
    auto live = create_computers_workspace();
    auto d = live->computers()->current()->disks()->current();
    auto pi = d->partitions();
    auto p1 = pi->current();
    pi->next();
    auto p2 = pi->current();
    // id1b comes from a clone of the partition, so equality has to rest on what is identified and
    // not on the address of the object asked.
    auto id1 = p1->identifier(), id1b = p1->clone()->identifier(), id2 = p2->identifier();
    EXPECT_TRUE(id1->equals(*id1b));
    EXPECT_FALSE(id1->equals(*id2));
    OtherIdentifier other;
    EXPECT_FALSE(id1->equals(other));
    EXPECT_FALSE(other.equals(*id1));
    // A snapshot keeps the live identifiers.
    auto snap = create_offline_computers_workspace(*live);
    auto sp = snap->computers()->current()->disks()->current()->partitions()->current();
    EXPECT_TRUE(sp->identifier()->equals(*id1));
    EXPECT_TRUE(d->identifier()->equals(*d->clone()->identifier()));
}

// Live partition I/O reaches the partition's own sectors and nothing past
// its end.
TEST_F(WorkspaceOverImages, PartitionIoStaysInsideThePartition) {
    OpenTwoDisks();
    const char mark[] = "last sector of partition 1";
    // Partition 1 ends at sector 2048 + 8191 = 10239 and partition 2 begins at 10240, so the two
    // marks lie in adjacent sectors of the image.
    WriteAt(a_, (2048ull + 8191) * 512, mark, sizeof mark);
    const char next[] = "first sector of partition 2";
    WriteAt(a_, 10240ull * 512, next, sizeof next);
    ASSERT_TRUE(Open({a_, b_}));
    auto live = create_computers_workspace();
    auto p = live->computers()->current()->disks()->current()->partitions()->current();
    ASSERT_EQ(p->sector_count(), 8192u);
    std::vector<uint8_t> buf(2 * 512);
    // The sector is counted from the start of the partition: 8191 here is sector 10239 of the
    // disk.
    ASSERT_FALSE(p->io(2, 8191, buf.data(), 1, 0).Failed());
    EXPECT_EQ(std::memcmp(buf.data(), mark, sizeof mark), 0);
    // One request starting at the end, one crossing it (8191 + 2 = 8193), one a sector too long,
    // and two whose sum wraps: ~0 + 1 is 0 in 64 bits, so a bare test of sector + count against
    // 8192 would let them through. The buffer holds two sectors, so the oversized counts must be
    // refused before any data moves.
    const std::pair<uint64_t, uint64_t> outside[] = {
        {8192, 1}, {8191, 2}, {~0ull, 1}, {0, 8193}, {1, ~0ull}};
    for (auto [sector, count] : outside)
        EXPECT_EQ(p->io(2, sector, buf.data(), count, 0).Code(), Ordo::Err::OutsidePartition)
            << sector << "+" << count;
}

// A partition that starts past 2 TiB is found by its full start, live and
// in a snapshot, and a sector inside it finds it.
TEST_F(WorkspaceOverImages, PartitionPastTwoTebibytesIsFoundByItsStart) {
    // 4294969344, whose low 32 bits are 2048, the start of partition 1. The extended partition at
    // far - 4096 = 4294965248 still fits a 32-bit field, and the logical one lies 4096 sectors
    // further on.
    const uint64_t far = (1ull << 32) + 2048;
    const std::string img = FarLogicalImage("ws_big.img", far);
    ASSERT_FALSE(img.empty()) << "the fixture was not read back by sfdisk";
    ASSERT_TRUE(Open({img}));
    auto live = create_computers_workspace();
    auto d = live->computers()->current()->disks()->current();
    ASSERT_NE(d, nullptr);
    auto p = d->partition_by_start(far);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->start(), far);
    // The counterpart of the lookup above: a comparison cut to 32 bits could not tell the two
    // starts apart and would give the same partition for both.
    EXPECT_EQ(d->partition_by_start(2048)->start(), 2048u);
    // Cut to 32 bits, far + 5 is 2053, a sector inside partition 1. Comparing identifiers shows
    // that the far partition was found, without requiring both lookups to return the same object.
    auto inside = d->partition_containing(far + 5);
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(inside->identifier()->equals(*p->identifier()));
    EXPECT_EQ(d->partition_containing(2048 + 5)->start(), 2048u);
    auto snap = create_offline_computers_workspace(*live);
    auto sd = snap->computers()->current()->disks()->current();
    ASSERT_NE(sd->partition_by_start(far), nullptr);
    EXPECT_EQ(sd->partition_containing(far + 5)->start(), far);
}

// lock and unlock bring back the caller's selection.
TEST_F(WorkspaceOverImages, LockKeepsTheSelection) {
    OpenTwoDisks();
    ASSERT_TRUE(SelectDisk(1));
    std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 3u);
    // The second of three partitions is selected, so a selection put back to the first or left on
    // the last would show.
    da_set_param(DaParam::kId, ids[1]);
    const da_value disk = da_get_param(DaParam::kCurDisk);
    auto ws = create_computers_workspace();
    ws->lock();
    // The result is dropped; the walk over the disks and partitions is there to give the selection
    // a chance to move between lock and unlock.
    View(*ws);
    ws->unlock();
    EXPECT_EQ(da_get_param(DaParam::kCurDisk), disk);
    EXPECT_EQ(da_get_param(DaParam::kId), ids[1]);
}

}  // namespace

namespace {

// One call of the receiver. held is recorded during the call, since the lock is gone again by the
// time the test looks at the records.
struct HandOver {
    stddisk* locked;
    uint64_t value;
    uint8_t status;
    stddisk* from;
    bool held;
};
// Receive is a plain function with no state of its own, so its records go here; the test empties
// the list before it installs the receiver.
std::vector<HandOver> g_hand_overs;
void Receive(stddisk* locked, const smart_lock_hand_over& h) {
    g_hand_overs.push_back({locked, h.value, h.status, h.from, disk_smart_locked(locked)});
}

std::string Narrow(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The disk number has to be set first: it chooses the disk whose object the second parameter
// returns. The object comes back as an integer value and is turned into a pointer again.
stddisk* DiskObject(uint32_t n) {
    da_set_param(DaParam::kDiskNum, n);
    return reinterpret_cast<stddisk*>(uintptr_t(da_get_param(DaParam::kDiskObject)));
}

// lock_from over the two disks: the other disk's lock is held while
// {value, its status byte, this disk} is handed over and released after;
// a disk already locked, or one with a volume in use, is not locked (the
// volumes locked before the refusal are unlocked again) and nothing is
// handed over; a snapshot answers "Unsupported".
TEST_F(WorkspaceOverImages, LockFromHandsOverUnderTheOtherDisksLock) {
    OpenTwoDisks();
    g_hand_overs.clear();
    const SmartLockReceiver before = SetSmartLockReceiver(Receive);
    stddisk* a = DiskObject(1);
    stddisk* b = DiskObject(2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A recognisable status byte on the disk that will be locked. Finding it in the record shows
    // that the status is taken from b and not from the disk that calls.
    b->disk_flag = 0x5A;
    auto ws = create_computers_workspace();
    auto disks = ws->computers()->current()->disks();
    std::unique_ptr<disk_info> da = disks->current();
    disks->next();
    std::unique_ptr<disk_info> db = disks->current();

    // The value needs more than 32 bits; cut short it would arrive as 0x56789ABC.
    EXPECT_FALSE(da->lock_from(*db, 0x123456789ABCull).Failed());
    ASSERT_EQ(g_hand_overs.size(), 1u);
    EXPECT_EQ(g_hand_overs[0].locked, b);
    EXPECT_EQ(g_hand_overs[0].value, 0x123456789ABCull) << "the whole 64-bit value";
    EXPECT_EQ(g_hand_overs[0].status, 0x5A);
    EXPECT_EQ(g_hand_overs[0].from, a);
    EXPECT_TRUE(g_hand_overs[0].held) << "handed over under the lock";
    EXPECT_FALSE(disk_smart_locked(b)) << "released after";

    const std::string refused = "Smart lock disk " + std::to_string(b->disk_number) + " error";
    {
        // Holds the lock of b for this block only, so the call inside it meets a disk that is
        // already locked.
        disk_smart_lock held(b);
        ASSERT_TRUE(held.locked());
        const Common::Error e = da->lock_from(*db, 1);
        EXPECT_EQ(e.Code(), Ordo::Err::SmartLock);
        EXPECT_EQ(Narrow(e.Describe()), refused);
    }
    EXPECT_EQ(g_hand_overs.size(), 1u) << "nothing handed over without the lock";

    // Disk a: two lockable volumes, then one in use.
    plain_disk* pa = as_plain(a);
    ASSERT_NE(pa, nullptr);
    std::vector<vol_handler*> free_volumes;
    int partitions = 0;
    // The first two partitions get volumes that can be locked and the third gets one in use, so
    // the refusal comes from a disk that also has lockable volumes. Holders that are not
    // partitions are passed over and not counted.
    for_each_in_tree(pa->root, [&](holder* h) {
        if (!h->is_partition()) return;
        if (++partitions < 3) {
            auto* v = new vol_handler(0);
            h->attach_handler_ref(v);
            free_volumes.push_back(v);
        } else {
            h->attach_handler_ref(new InUseVolume(h->size));
        }
    });
    ASSERT_EQ(partitions, 3);
    // The roles are swapped: a is now the disk to lock, and the error names its number.
    const Common::Error e = db->lock_from(*da, 2);
    EXPECT_EQ(e.Code(), Ordo::Err::SmartLock);
    EXPECT_EQ(Narrow(e.Describe()), "Smart lock disk " + std::to_string(a->disk_number) + " error");
    EXPECT_EQ(g_hand_overs.size(), 1u);
    for (vol_handler* v : free_volumes) EXPECT_EQ(v->lock_modes, 0u) << "unlocked again";
    EXPECT_FALSE(disk_smart_locked(a));

    auto snap = create_offline_computers_workspace(*ws);
    auto sd = snap->computers()->current()->disks();
    std::unique_ptr<disk_info> first = sd->current();
    sd->next();
    std::unique_ptr<disk_info> second = sd->current();
    // Both sides are tried: a snapshot disk as the caller, then a live disk asked to lock a
    // snapshot one.
    EXPECT_EQ(first->lock_from(*second, 3).Code(), Ordo::Err::Unsupported);
    EXPECT_EQ(da->lock_from(*second, 3).Code(), Ordo::Err::Unsupported)
        << "a snapshot disk has no disk object";
    SetSmartLockReceiver(before);
}

}  // namespace
