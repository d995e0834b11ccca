// Locking the disks under a portion, and finding the disk group of a
// dynamic volume.
#include <gtest/gtest.h>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/tests/lock_fixture.h"
#include "fdisk/ver2/unsupported_location.h"
#include "testkit/thrown.h"

namespace Fdisk {
namespace {

using namespace TestSupport;
using Utility::DiskLocker;

LocationMaker Mbr(uint32_t disk) {
    return [disk](const DiskMap& disks) {
        return std::make_unique<MbrLocation>(disk, 0, 8, 8, 0, 0x83,
                                             disks.at(disk)->GetSimpleDisk());
    };
}

LocationMaker Ldm(std::vector<uint32_t> extent_disks) {
    return [extent_disks](const DiskMap&) {
        LdmExtentMap extents;
        uint32_t ordinal = 0;
        for (uint32_t d : extent_disks)
            extents[ordinal++] = LdmVolumeExtent{d, 0, 8, 0, 0, 0, 0, 3};
        return std::make_unique<LdmLocation>(extents, nullptr);
    };
}

LocationMaker Unsupported(std::vector<uint32_t> disks) {
    return [disks](const DiskMap&) {
        std::vector<UnsupportedExtent> extents;
        for (uint32_t d : disks) extents.push_back({d, 0, 0, 0, 0});
        return std::make_unique<UnsupportedLocation>(disks.front(), extents);
    };
}

// The group table answered for the driver of the laid-out portions only.
struct Groups {
    Groups(LaidOut& layout, DiskGroupTable table)
        : previous(
              SetDiskGroupReader([&layout, table](PSDriver& d) -> std::optional<DiskGroupTable> {
                  const PortionMap& head = layout.m.manager().GetHeadLayer();
                  if (!head.empty() && d.GetId() == head.begin()->second.GetDriverId())
                      return table;
                  return std::nullopt;
              })) {}
    ~Groups() { SetDiskGroupReader(previous); }
    DiskGroupReader previous;
};

TEST(DiskLockerTest, APartitionLocksItsDiskAndUnlocksIt) {
    LaidOut l({Mbr(2)});
    l.AddDisk(1);
    l.AddDisk(2);
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_FALSE(locker.Lock().Failed());
    EXPECT_FALSE(locker.Unlock().Failed());
    EXPECT_EQ(l.TakeLog(), (LockLog{"L2", "U2"}));
}

TEST(DiskLockerTest, ARefusalUndoesTheLocksBeforeItAndIsTheResult) {
    LaidOut l({Unsupported({3, 5, 4})});
    l.AddDisk(3);
    l.AddDisk(4);
    l.AddDisk(5).refuse_lock = true;
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_EQ(locker.Lock().Code(), 0x40005u);
    EXPECT_EQ(l.TakeLog(), (LockLog{"L3", "L5", "U3"}));
}

TEST(DiskLockerTest, AFailedUndoIsThrown) {
    LaidOut l({Unsupported({3, 4})});
    l.AddDisk(3).refuse_unlock = true;
    l.AddDisk(4).refuse_lock = true;
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_EQ(ThrownCode([&] { locker.Lock(); }), 0x40003u);
}

TEST(DiskLockerTest, ARefusedUnlockIsTheResultAndTheOtherDisksAreUnlocked) {
    LaidOut l({Unsupported({3, 4})});
    l.AddDisk(3).refuse_unlock = true;
    l.AddDisk(4);
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    ASSERT_FALSE(locker.Lock().Failed());
    l.TakeLog();
    Common::Error e;
    EXPECT_EQ(ThrownCode([&] { e = locker.Unlock(); }), 0u) << "answered, not thrown";
    EXPECT_EQ(e.Code(), 0x40003u);
    EXPECT_EQ(l.TakeLog(), (LockLog{"U3", "U4"}));
}

TEST(DiskLockerTest, DisksTheComputerDoesNotHoldAreSkipped) {
    LaidOut l({Unsupported({1, 9})});
    l.AddDisk(1);
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_FALSE(locker.Lock().Failed());
    EXPECT_FALSE(locker.Unlock().Failed());
    EXPECT_EQ(l.TakeLog(), (LockLog{"L1", "U1"}));
}

struct NoMessages : MDLocation::MessageReceiver {
    void Receive(DM::Message*) override {}
    void Other() override {}
};

TEST(DiskLockerTest, AnArrayLocksTheDisksOfItsActiveMembers) {
    LaidOut l({[](const DiskMap&) {
        MDMemberDisks member_disks;
        std::vector<MDMember> members;
        const int32_t roles[] = {-1, 0, 1};
        for (uint32_t i = 0; i < 3; ++i) {
            member_disks[100 + i] = std::make_shared<MemDisk>(64);
            members.push_back(MDMember{roles[i], 100 + i, 0, 64, 7 + i});
        }
        return std::make_unique<MDLocation>(2, 64, Guid(), 1, member_disks, members, 8, 0, 512, 0,
                                            std::make_shared<NoMessages>());
    }});
    for (uint32_t d : {7, 8, 9}) l.AddDisk(d);
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_FALSE(locker.Lock().Failed());
    EXPECT_EQ(l.TakeLog(), (LockLog{"L8", "L9"}));
}

TEST(DiskLockerTest, ARunningArrayLocksNothing) {
    LaidOut l({[](const DiskMap&) {
        return std::make_unique<MDLiveLocation>(2, 100, 64, 1, 512, 0, 9, 0);
    }});
    l.AddDisk(1);
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_FALSE(locker.Lock().Failed());
    EXPECT_TRUE(l.TakeLog().empty());
}

TEST(DiskLockerTest, ADynamicVolumeLocksEveryPresentDiskOfItsGroup) {
    struct Case {
        const char* name;
        std::vector<uint32_t> extents;
        std::vector<uint32_t> locked;
    };
    // Groups: {5, 6} and {2, 3, 4}.
    const Case cases[] = {
        {"extents on 3 and 4", {3, 4}, {2, 3, 4}},
        {"extents on 2 and 4, not next to each other", {4, 2}, {2, 3, 4}},
        {"two extents on one disk", {3, 3}, {2, 3, 4}},
        {"no extents: the first group", {}, {5, 6}},
    };
    for (const Case& c : cases) {
        LaidOut l({Ldm(c.extents)});
        for (uint32_t d : {2, 3, 4, 5, 6}) l.AddDisk(d);
        Groups groups(l, {{10, {6, 5}}, {11, {2, 3, 4}}});
        l.Refresh();
        DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
        EXPECT_EQ(locker.DiskIds(), c.locked) << c.name;
        EXPECT_FALSE(locker.Lock().Failed()) << c.name;
    }
}

TEST(DiskLockerTest, ADynamicVolumeWithoutAGroupIsAFailureNotAnEmptyLock) {
    LaidOut l({Ldm({7})});
    l.AddDisk(7);
    Groups groups(l, {{10, {2, 3}}});
    l.Refresh();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, l.Head()[0]);
    EXPECT_EQ(locker.Lock().Code(), Err::NoDiskGroup);
    EXPECT_TRUE(l.TakeLog().empty());
}

TEST(DiskLockerTest, TheListFormLocksTheDisksOfEveryPortion) {
    LaidOut l({Mbr(1), Mbr(2), Mbr(1)});
    l.AddDisk(1);
    l.AddDisk(2);
    l.Refresh();
    const std::vector<uint32_t> head = l.Head();
    DiskLocker locker(l.m.stage_id, l.m.computer_id, head);
    EXPECT_EQ(locker.DiskIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(locker.Lock().Failed());
    EXPECT_EQ(l.TakeLog(), (LockLog{"L1", "L2"}));
}

TEST(DiskLockerTest, PortionsAreLookedUpByForm) {
    LaidOut l({Mbr(1)});
    l.AddDisk(1);
    l.Refresh();
    const uint32_t raw_portion = l.m.manager().GetRawLayer().begin()->first;
    // The raw portion is only in an earlier layer.
    EXPECT_NO_THROW(DiskLocker(l.m.stage_id, l.m.computer_id, std::vector<uint32_t>{raw_portion}));
    EXPECT_EQ(ThrownCode([&] { DiskLocker(l.m.stage_id, l.m.computer_id, raw_portion); }),
              Err::NoSuchPortion);
    EXPECT_EQ(ThrownCode(
                  [&] { DiskLocker(l.m.stage_id, l.m.computer_id, std::vector<uint32_t>{99999}); }),
              Err::NoSuchPortion);
    EXPECT_EQ(
        ThrownCode([&] { Utility::LockDisks(l.m.stage_id, l.m.computer_id + 999, raw_portion); }),
        Err::NoSuchComputer);
}

}  // namespace
}  // namespace Fdisk
