// The requests of a real stage: create, delete, change and clear-disk over
// scripted scheme drivers, with the disk locks they take.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/new_volume.h"
#include "fdisk/ver2/operation_visitors.h"
#include "fdisk/ver2/operations.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/stage.h"
#include "fdisk/ver2/tests/fs_recorder.h"
#include "fdisk/ver2/tests/lock_fixture.h"
#include "testkit/thrown.h"

namespace Fdisk {
namespace {

using namespace TestSupport;

LocationMaker Mbr(uint32_t disk, uint64_t start = 0, uint64_t size = 32) {
    // The numbers are captured now but the device is looked up when the maker runs, because the
    // makers are handed over before the disks are added.
    return [=](const DiskMap& disks) {
        return std::make_unique<MbrLocation>(disk, start, size, size, start, 0x83,
                                             disks.at(disk)->GetSimpleDisk());
    };
}

// Disk 1 with a used partition (sectors 0..31) and free space (32..63).
struct OnePartition {
    explicit OnePartition(ScriptedDriver::Script script = {})
        : l({Mbr(1, 0, 32), Mbr(1, 32, 32)}, {false, true}, std::move(script)) {
        // The order matters: Refresh needs the disk to be there, and Head() holds the two portions
        // only after it. The flags {false, true} mark the second one as free space.
        l.AddDisk(1);
        l.Refresh();
        used = l.Head()[0];
        free_space = l.Head()[1];
        l.TakeLog();
    }
    NamedVars::VarContainer Request() const {
        NamedVars::VarContainer r;
        r.Set(Keys::StageID, l.m.stage_id);
        r.Set(Keys::ComputerID, l.m.computer_id);
        return r;
    }
    Stage& stage() const { return Master::GetStage(l.m.stage_id); }
    // A volume over the used partition.
    uint32_t AddVolume() {
        // Adds the volume straight to the computer without asking the driver. The returned id is
        // what a request names under VolumeID.
        return l.m.computer().AddVolume(std::make_unique<NewVolume>(
            l.m.stage_id, l.m.computer_id, l.m.manager().GetHeadLayer().at(used)));
    }
    LaidOut l;
    uint32_t used = 0;
    uint32_t free_space = 0;
};

// A create that makes a 16-sector partition at sector 32 of disk 1.
ScriptedDriver::Script MakesAPartition(OnePartition** setup) {
    ScriptedDriver::Script s;
    // The script must exist before the fixture it works on, so it holds the address of the test's
    // pointer. That pointer is still null here; the test sets it after construction, and it is
    // read only when a create runs.
    s.create = [setup] {
        ScriptedDriver& owner = (*setup)->l.Owner();
        // Made under the driver's own id, so the driver's store counts it as its own and not as
        // passed on. It takes 16 of the 32 free sectors, so a size copied from the free space
        // would show up as wrong.
        PSPortion made(
            owner.GetId(),
            std::make_unique<MbrLocation>(1, 32, 16, 16, 32, 0x83,
                                          FindDisk((*setup)->l.m.computer(), 1).GetSimpleDisk()),
            false, 0);
        const uint32_t id = InsertPortion(owner.portions, made);
        return PSDriver::CreateResult{Common::Error(), id};
    };
    return s;
}

TEST(CreateOperationTest, FormatsOnlyWhenAskedAndOverTheRealSize) {
    RecordingProcessors fs;
    OnePartition* self = nullptr;
    OnePartition s(MakesAPartition(&self));
    self = &s;
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::PortionID, s.free_space);

    Stage::CreateResult plain = s.stage().Create(r);
    ASSERT_FALSE(plain.error.Failed());
    EXPECT_NE(plain.value, 0u);
    EXPECT_EQ(fs.Count(kFsCreate), 0u) << "no file system was asked for";
    // 16 is what the driver made; the free space named in the request has 32.
    EXPECT_EQ(FindVolume(s.l.m.computer(), plain.value).Properties().Get(Keys::Size), 16u);
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1", "U1"}));

    r.Set(Keys::FS, fs_fat32);
    // The script does not look for overlap, so a second create at sector 32 succeeds too, and the
    // only difference in the request is the file system.
    Stage::CreateResult formatted = s.stage().Create(r);
    ASSERT_FALSE(formatted.error.Failed());
    ASSERT_EQ(fs.Count(kFsCreate), 1u);
    EXPECT_EQ(fs.Last(kFsCreate)->partition.size, 16u);
    EXPECT_EQ(fs.Last(kFsCreate)->creation->type, fs_fat32);
    // The file system goes onto the new partition's sectors.
    SimpleDisk* device = fs.Last(kFsCreate)->partition.device;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->SectorCount(), 16u);
}

TEST(CreateOperationTest, AFailedFormatKeepsThePartitionAndItsVolume) {
    RecordingProcessors fs;
    fs.create_result = Common::Error(COMMON_HERE, 0x4000e);
    OnePartition* self = nullptr;
    OnePartition s(MakesAPartition(&self));
    self = &s;
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::PortionID, s.free_space);
    r.Set(Keys::FS, fs_fat16);
    Stage::CreateResult made = s.stage().Create(r);
    // This failure is returned, not thrown, so the caller gets the error together with the id of
    // the volume that now exists. The outer number names the failed step, the cause keeps the
    // format's own number.
    EXPECT_EQ(made.error.Code(), Err::FormatFailed);
    EXPECT_EQ(made.error.GetCause().Code(), 0x4000eu);
    ASSERT_NE(made.value, 0u);
    const uint32_t portion =
        FindVolume(s.l.m.computer(), made.value).Properties().Get(Keys::PortionID);
    // The driver keeps the portion as well: a failed format rolls nothing back.
    EXPECT_EQ(s.l.Owner().portions.count(portion), 1u);
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1", "U1"}));
}

TEST(CreateOperationTest, ARefusedCreateReleasesTheLockAndChangesNoVolume) {
    ScriptedDriver::Script script;
    script.create = [] { return PSDriver::CreateResult{Common::Error(COMMON_HERE, 0x40002), 0}; };
    OnePartition s(script);
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::PortionID, s.free_space);
    // Thrown runs the call and hands back the error it threw. Nothing was made, so unlike after a
    // failed format there is no id to return.
    Common::Error e = Thrown([&] { s.stage().Create(r); });
    EXPECT_EQ(e.Code(), Err::CreateFailed);
    EXPECT_EQ(e.GetCause().Code(), 0x40002u);
    EXPECT_TRUE(s.l.m.computer().GetVolumes().empty());
    // U1 shows that the lock is released on the way out of a throw as well.
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1", "U1"}));

    // A release that fails too is thrown with the first failure as cause.
    static_cast<LockingDisk&>(FindDisk(s.l.m.computer(), 1)).refuse_unlock = true;
    // Two failures in one request: the driver refuses, then the unlock does. The unlock's 0x40001
    // ends up outside and CreateFailed beneath it, so the first reason is not lost.
    e = Thrown([&] { s.stage().Create(r); });
    EXPECT_EQ(e.Code(), 0x40001u);
    EXPECT_EQ(e.GetCause().Code(), Err::CreateFailed);
}

TEST(CreateOperationTest, ARefusedLockCreatesNothing) {
    OnePartition s;
    static_cast<LockingDisk&>(FindDisk(s.l.m.computer(), 1)).refuse_lock = true;
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::PortionID, s.free_space);
    // Locking comes before the driver's work, so the lock's number arrives bare, without
    // CreateFailed around it.
    EXPECT_EQ(Thrown([&] { s.stage().Create(r); }).Code(), 0x40001u);
    EXPECT_EQ(s.l.scheme.counts.create, 0) << "the driver is not asked";
    EXPECT_TRUE(s.l.m.computer().GetVolumes().empty());
    // The attempt is logged but no U1 follows: a lock that was not obtained is not released.
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1"}));
}

TEST(DeleteOperationTest, TheVolumeGoesOnlyWithItsPortion) {
    ScriptedDriver::Script script;
    bool refuse = true;
    // Captured by reference, so the test can turn the same driver from refusing to accepting
    // between two requests.
    script.remove = [&refuse] {
        return refuse ? Common::Error(COMMON_HERE, 0x40002) : Common::Error();
    };
    OnePartition s(script);
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::VolumeID, 4242u);
    EXPECT_EQ(Thrown([&] { s.stage().Delete(r); }).Code(), Err::NoSuchVolume);
    EXPECT_TRUE(s.l.TakeLog().empty()) << "nothing locked for a volume that is not there";

    const uint32_t volume = s.AddVolume();
    r.Set(Keys::VolumeID, volume);
    // The driver is asked first and the volume is dropped only once it agrees, which keeps volumes
    // and portions in step.
    Common::Error e = Thrown([&] { s.stage().Delete(r); });
    EXPECT_EQ(e.Code(), Err::DeleteFailed);
    EXPECT_EQ(s.l.m.computer().GetVolumes().count(volume), 1u) << "the portion is still there";
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1", "U1"}));

    refuse = false;
    EXPECT_FALSE(s.stage().Delete(r).Failed());
    EXPECT_EQ(s.l.m.computer().GetVolumes().count(volume), 0u);
    // The request named only a volume; the operation looked up its portion and added that id for
    // the driver.
    EXPECT_EQ(s.l.Owner().last_request.Get(Keys::PortionID), s.used);
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1", "U1"}));
}

TEST(ChangeOperationTest, PassesThePortionUnderBothKeysAndInvalidatesTheDisk) {
    OnePartition s;
    const uint32_t volume = s.AddVolume();
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::VolumeID, volume);
    ASSERT_FALSE(s.stage().Change(r).Failed());
    const NamedVars::VarContainer& seen = s.l.Owner().last_request;
    EXPECT_EQ(seen.Get(Keys::PortionID), s.used);
    EXPECT_EQ(seen.Get(Keys::Portion), s.used);
    EXPECT_FALSE(r.Has(Keys::PortionID)) << "the caller's request is not changed";
    // The invalidation falls between lock and unlock, while the disk is still held. Create and
    // delete log no such step.
    EXPECT_EQ(s.l.TakeLog(), (LockLog{"L1", "I1", "U1"}));
}

TEST(ChangeOperationTest, FreeSpaceIsRefusedBeforeAnyLock) {
    OnePartition s;
    // AddVolume of the fixture covers the used partition, so a volume over free space is built by
    // hand.
    const uint32_t volume = s.l.m.computer().AddVolume(std::make_unique<NewVolume>(
        s.l.m.stage_id, s.l.m.computer_id, s.l.m.manager().GetHeadLayer().at(s.free_space)));
    NamedVars::VarContainer r = s.Request();
    r.Set(Keys::VolumeID, volume);
    // The portion does exist in the head layer, but free space does not count as one that can be
    // changed.
    EXPECT_EQ(Thrown([&] { s.stage().Change(r); }).Code(), Err::NoSuchPortion);
    EXPECT_TRUE(s.l.TakeLog().empty());
}

TEST(OperationVisitorsTest, ADynamicVolumeInvalidatesEachExtentsDisk) {
    // Both disks write to one log, so the order across disks can be compared.
    auto log = std::make_shared<LockLog>();
    LockingDisk a(3, 8, log), b(4, 8, log);
    DiskMap disks{{3, &a}, {4, &b}};
    LdmExtentMap extents;
    // The first field is the disk. Extents are visited by map key, giving disks 4, 3, 4; disk 4 is
    // invalidated twice because repeats are not folded together.
    extents[0] = LdmVolumeExtent{4, 0, 8, 0, 0, 0, 0, 3};
    extents[1] = LdmVolumeExtent{3, 0, 8, 8, 0, 0, 0, 3};
    extents[2] = LdmVolumeExtent{4, 8, 8, 16, 0, 0, 0, 3};
    LdmLocation l(extents, nullptr);
    Operation::InvalidateDiskVisitor invalidate(disks);
    l.Accept(invalidate);
    EXPECT_EQ(*log, (LockLog{"I4", "I3", "I4"}));
    // Extent 0 lies on disk 4, which this map lacks: the visitor throws instead of skipping it.
    DiskMap without{{3, &a}};
    Operation::InvalidateDiskVisitor missing(without);
    EXPECT_EQ(Thrown([&] { l.Accept(missing); }).Code(), Err::ObjectNotFound);
    // An empty layer is no error for either helper: one returns nothing, the other reports not
    // found.
    EXPECT_TRUE(Operation::LayerByDiskCuller().Cull(PortionMap(), 3).empty());
    EXPECT_FALSE(Operation::RawPortionSearcher().Search(PortionMap(), 3).found);
}

// Two disks, each with one partition; the driver keeps its record in
// sector 0 of each disk's raw portion.
struct TwoDisks {
    // Recording runs while l is still being built and before raw_seen and portions_seen exist. It
    // may therefore only store this in the lambdas, not touch the members.
    explicit TwoDisks(ScriptedDriver::Script script)
        : l({Mbr(1, 1, 16), Mbr(2, 1, 16)}, {}, Recording(std::move(script))) {
        for (uint32_t id : {1u, 2u}) {
            LockingDisk& d = l.AddDisk(id);
            // Each byte tells disk and sector: disk 1 runs from 0x10 to 0x1F and repeats every 16
            // sectors, disk 2 starts at 0x20. None is zero, so a cleared sector stands out.
            for (uint64_t s = 0; s < 64; ++s)
                std::memset(d.memory->Bytes(s), int(0x10 * id + s % 16), 512);
        }
        l.Refresh();
        l.TakeLog();
    }
    ScriptedDriver::Script Recording(ScriptedDriver::Script script) {
        // A test's own clear is kept; otherwise this one notes what it was handed and succeeds.
        if (!script.clear)
            script.clear = [this](const PortionMap& raw, const PortionMap& portions,
                                  const NamedVars::VarContainer&) {
                raw_seen = raw;
                portions_seen = portions;
                return Common::Error();
            };
        // Names sectors 0 and 63 of each raw portion as records. These are the sectors that a
        // successful clear-disk zeroes.
        script.store_sectors = [this] {
            StoreSectorMap sectors;
            for (const auto& [id, portion] : l.m.manager().GetRawLayer()) sectors[id] = {0, 63};
            return sectors;
        };
        return script;
    }
    NamedVars::VarContainer Request(uint32_t disk) const {
        NamedVars::VarContainer r;
        r.Set(Keys::StageID, l.m.stage_id);
        r.Set(Keys::ComputerID, l.m.computer_id);
        r.Set(Keys::DiskID, disk);
        return r;
    }
    std::vector<uint8_t> Bytes(uint32_t disk) {
        auto& d = static_cast<LockingDisk&>(FindDisk(l.m.computer(), disk));
        // A copy of all 64 sectors in one span, so a picture taken before a request is not altered
        // by it.
        return std::vector<uint8_t>(d.memory->Bytes(0), d.memory->Bytes(0) + 64 * 512);
    }
    LaidOut l;
    PortionMap raw_seen;
    PortionMap portions_seen;
};

uint32_t RawDiskOf(const PortionMap& raw) {
    GetRawLocationVisitor v;
    // Reads the first entry only, so the map must not be empty; the caller asserts its size first.
    raw.begin()->second.GetLocation().Accept(v);
    return v.disk_id;
}

TEST(ClearDiskOperationTest, ClearsTheNamedDiskOnly) {
    TwoDisks t({});
    const std::vector<uint8_t> other = t.Bytes(2);
    std::vector<uint8_t> expected = t.Bytes(1);
    // Only sector 0 and sector 63, at byte 63 * 512 = 32256, turn to zero; the partition's data
    // between them stays.
    std::memset(expected.data(), 0, 512);
    std::memset(expected.data() + 63 * 512, 0, 512);
    ASSERT_FALSE(Master::GetStage(t.l.m.stage_id).ClearDisk(t.Request(1)).Failed());
    ASSERT_EQ(t.raw_seen.size(), 1u);
    EXPECT_EQ(RawDiskOf(t.raw_seen), 1u) << "the driver sees only the cleared disk";
    // Its portion on the disk and, so that a scheme kept in the disk's own
    // sectors knows the disk, the disk's raw portion; nothing of disk 2.
    ASSERT_EQ(t.portions_seen.size(), 2u);
    EXPECT_TRUE(t.portions_seen.count(t.raw_seen.begin()->first));
    EXPECT_EQ(t.Bytes(1), expected);
    EXPECT_EQ(t.Bytes(2), other) << "the other disk is untouched";
    EXPECT_EQ(t.l.TakeLog(), (LockLog{"L1", "U1"}));
}

TEST(ClearDiskOperationTest, ADriversFailureIsReportedAndNothingIsWritten) {
    ScriptedDriver::Script script;
    script.clear = [](const PortionMap&, const PortionMap&,
                      const NamedVars::VarContainer& options) {
        // Request() sets neither option: the operation adds both before it calls the driver.
        EXPECT_TRUE(options.Get(Keys::RealOperation));
        EXPECT_TRUE(options.Get(Keys::RemoveCleanup));
        return Common::Error(COMMON_HERE, 0x40002);
    };
    TwoDisks t(script);
    const std::vector<uint8_t> before = t.Bytes(1);
    Common::Error e = Thrown([&] { Master::GetStage(t.l.m.stage_id).ClearDisk(t.Request(1)); });
    // The driver's number comes through unwrapped, whereas create and delete put their own error
    // around it.
    EXPECT_EQ(e.Code(), 0x40002u);
    EXPECT_EQ(t.Bytes(1), before);
    EXPECT_EQ(t.l.TakeLog(), (LockLog{"L1", "U1"}));
}

TEST(ClearDiskOperationTest, AFailedCommitIsReported) {
    ScriptedDriver::Script script;
    // The clear itself succeeds through the fixture's default. The unchanged bytes then show that
    // the record sectors are zeroed only after a commit that worked.
    script.commit = [] { return Common::Error(COMMON_HERE, 0x40004); };
    TwoDisks t(script);
    const std::vector<uint8_t> before = t.Bytes(1);
    EXPECT_EQ(Thrown([&] { Master::GetStage(t.l.m.stage_id).ClearDisk(t.Request(1)); }).Code(),
              0x40004u);
    EXPECT_EQ(t.Bytes(1), before);
}

TEST(ClearDiskOperationTest, RefusesWithoutARefreshOrADisk) {
    {
        // The disk is present, but without a refresh there is no driver to clear it. The block
        // ends this master before TwoDisks sets up its own.
        MasterScope m;
        m.AddDisk(1, 16);
        NamedVars::VarContainer r;
        r.Set(Keys::StageID, m.stage_id);
        r.Set(Keys::ComputerID, m.computer_id);
        r.Set(Keys::DiskID, 1u);
        EXPECT_EQ(Thrown([&] { Master::GetStage(m.stage_id).ClearDisk(r); }).Code(),
                  Err::NoSuchDriver);
    }
    TwoDisks t({});
    // Disk 9 was never added, so it has no raw portion, and the request stops before any lock.
    EXPECT_EQ(Thrown([&] { Master::GetStage(t.l.m.stage_id).ClearDisk(t.Request(9)); }).Code(),
              Err::NoSuchPortion);
    EXPECT_TRUE(t.l.TakeLog().empty());
}

}  // namespace
}  // namespace Fdisk
