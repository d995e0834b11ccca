// The master, its stages and computers, and the lookups by id.
#include <gtest/gtest.h>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "testkit/thrown.h"

namespace Fdisk {
namespace {

using namespace TestSupport;

// The destructor adds to a static count that is never reset, so a test reads the count first and
// compares only the difference.
class CountedVolume final : public Fdisk::Volume {
public:
    explicit CountedVolume(uint32_t id) : Fdisk::Volume(0, 0, 0, 1) { SetId(id); }
    ~CountedVolume() override { ++deleted; }
    void Accept(VolumeVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return nullptr; }
    FileSystem* GetFileSystem() override { return nullptr; }
    static inline int deleted = 0;
};

// The old ids are used after Master::Create has put a second master in place. The computer lookup
// through the old stage id is expected to report the missing stage, not a missing computer.
TEST(MasterTest, ANewMasterLeavesNothingOfTheOldTreeToFind) {
    MasterScope m;
    const uint32_t old_stage = m.stage_id;
    const uint32_t fresh = Master::Create();
    EXPECT_NE(fresh, old_stage);
    EXPECT_EQ(Master::GetCurrentStageId(), fresh);
    EXPECT_EQ(ThrownCode([&] { Master::GetStage(old_stage); }), Err::NoSuchStage);
    EXPECT_EQ(ThrownCode([&] { FindComputer(old_stage, m.computer_id); }), Err::NoSuchStage);
    EXPECT_THROW(Master::GetStage(old_stage), Master::Error);
}

// RemoveStage returns its error while GetStage throws, so the same code, Err::NoSuchStage, is
// checked in two ways.
TEST(MasterTest, RemovingAStageThatIsNotThereIsAResult) {
    MasterScope m;
    EXPECT_EQ(Master::RemoveStage(m.stage_id + 1000).Code(), Err::NoSuchStage);
    const uint32_t virt = Master::CreateVirtStage();
    EXPECT_FALSE(Master::RemoveStage(virt).Failed());
    EXPECT_EQ(ThrownCode([&] { Master::GetStage(virt); }), Err::NoSuchStage);
    Master::Destroy();
    EXPECT_EQ(Master::RemoveStage(m.stage_id).Code(), Err::NoSuchStage);
    EXPECT_EQ(ThrownCode([] { Master::GetCurrentStageId(); }), Err::NoSuchStage);
    Master::Destroy();  // nothing to destroy
}

// A stage holds one local computer at a time: after the second creation the count is still 1, the
// current id has moved on and the first id no longer resolves.
TEST(StageTest, ASecondLocalComputerReplacesTheFirst) {
    MasterScope m;
    Stage& stage = Master::GetStage(m.stage_id);
    const uint32_t second = stage.CreateLocalComputer();
    EXPECT_EQ(stage.GetComputers().size(), 1u);
    EXPECT_EQ(stage.GetCurrentComputerId(), second);
    try {
        stage.GetComputer(m.computer_id);
        FAIL();
    } catch (const Stage::Error& e) {
        EXPECT_EQ(e.Code(), Err::NoSuchComputer);
    }
    EXPECT_EQ(stage.GetComputer(second).Properties().Get(Keys::StageID), m.stage_id);
}

TEST(StageTest, AVirtualStageAndTheUnsettledRequestsRefuseWithoutTouchingADisk) {
    MasterScope m;
    TestDisk& disk = m.AddDisk(1, 16);
    m.manager().Refresh(PSManager::kFullRefresh);
    // Whatever was logged up to the refresh is dropped here, so the empty log expected at the end
    // speaks of the requests alone.
    disk.memory->TakeLog();
    NamedVars::VarContainer request;
    request.Set(Keys::StageID, m.stage_id);
    request.Set(Keys::ComputerID, m.computer_id);
    // An id that the refreshed head layer really holds, so the refusals cannot be blamed on a
    // portion that does not exist.
    request.Set(Keys::PortionID, m.manager().GetHeadLayer().begin()->first);
    Stage& virt = Master::GetStage(Master::CreateVirtStage());
    Stage::CreateResult made = virt.Create(request);
    EXPECT_EQ(made.error.Code(), Err::NotSupported);
    EXPECT_EQ(made.value, 0u);
    EXPECT_EQ(virt.Delete(request).Code(), Err::NotSupported);
    EXPECT_EQ(virt.Change(request).Code(), Err::NotSupported);
    EXPECT_EQ(virt.ClearDisk(request).Code(), Err::NotSupported);
    EXPECT_EQ(virt.Unsettled(request).Code(), Err::NotSupported);
    EXPECT_EQ(Master::GetStage(m.stage_id).Unsettled(request).Code(), Err::NotSupported);
    EXPECT_TRUE(disk.memory->TakeLog().empty());
}

// The request is filled in step by step and fails differently each time: no portion gives
// ParameterMissing, a portion alone gives CreateFailed, and deleting volume 12345 gives
// NoSuchVolume.
TEST(StageTest, ARealStageHandsRequestsToTheManager) {
    MasterScope m;
    m.AddDisk(1, 16);
    m.manager().Refresh(PSManager::kFullRefresh);
    NamedVars::VarContainer request;
    request.Set(Keys::StageID, m.stage_id);
    request.Set(Keys::ComputerID, m.computer_id);
    Stage& real = Master::GetStage(m.stage_id);
    // Not a stage error: the manager's refusal leaves the stage thrown.
    EXPECT_EQ(ThrownCode([&] { real.Create(request); }), Err::ParameterMissing);
    request.Set(Keys::PortionID, m.manager().GetHeadLayer().begin()->first);
    EXPECT_EQ(ThrownCode([&] { real.Create(request); }), Err::CreateFailed);
    request.Set(Keys::VolumeID, 12345u);
    EXPECT_EQ(ThrownCode([&] { real.Delete(request); }), Err::NoSuchVolume);
}

// Both disks carry id 4, so the first is deleted during the second AddDisk and the order lists 4
// once. Comparing addresses shows that the entry found is the new disk.
TEST(ComputerTest, ADiskOfAHeldIdReplacesIt) {
    MasterScope m;
    const int before = TestDisk::deleted;
    m.AddDisk(4, 16);
    TestDisk& second = m.AddDisk(4, 32);
    EXPECT_EQ(TestDisk::deleted - before, 1);
    EXPECT_EQ(m.computer().GetDiskOrder(), std::vector<uint32_t>{4});
    EXPECT_EQ(&FindDisk(m.computer(), 4), &second);
}

TEST(ComputerTest, ClearDisksDeletesOnlyTheComputersOwnDisks) {
    MasterScope m;
    m.AddDisk(1, 16);
    // This disk lives on the stack. AddDriverDisks takes a plain pointer, and ClearDisks must drop
    // the entry without deleting it, hence the expected difference of 1, for disk 1 alone.
    TestDisk driver_disk(77, 8);
    m.computer().AddDriverDisks({{77, &driver_disk}, {1, &driver_disk}});
    EXPECT_NE(&FindDisk(m.computer(), 1), &driver_disk) << "a held id keeps its entry";
    EXPECT_EQ(&FindDisk(m.computer(), 77), &driver_disk);
    const int before = TestDisk::deleted;
    m.computer().ClearDisks();
    EXPECT_EQ(TestDisk::deleted - before, 1);
    EXPECT_TRUE(m.computer().GetDisks().empty());
    EXPECT_TRUE(m.computer().GetDiskOrder().empty());
}

// The second add raises the count by 1, for the older volume, and RemoveVolume raises it to 2, for
// the one that replaced it.
TEST(ComputerTest, AVolumeOfAHeldIdDeletesTheOlderOne) {
    MasterScope m;
    const int before = CountedVolume::deleted;
    m.computer().AddVolume(std::make_unique<CountedVolume>(900));
    m.computer().AddVolume(std::make_unique<CountedVolume>(900));
    EXPECT_EQ(CountedVolume::deleted - before, 1);
    EXPECT_EQ(m.computer().GetVolumes().size(), 1u);
    m.computer().RemoveVolume(900);
    EXPECT_EQ(CountedVolume::deleted - before, 2);
}

TEST(ComputerTest, LookupsFailWithTheirOwnNumbers) {
    MasterScope m;
    m.AddDisk(1, 16);
    EXPECT_EQ(ThrownCode([&] { FindDisk(m.stage_id, m.computer_id, 2); }), Err::ObjectNotFound);
    EXPECT_EQ(ThrownCode([&] { FindVolume(m.stage_id, m.computer_id, 2); }), Err::NoSuchVolume);
    EXPECT_EQ(ThrownCode([&] { FindHeadPortion(m.stage_id, m.computer_id, 2); }), Err::NoSuchLayer);
    // Before this refresh there is no head layer and the lookup stops with NoSuchLayer; after it
    // the layer exists and the unknown portion id is what fails.
    m.manager().Refresh(PSManager::kFullRefresh);
    EXPECT_EQ(ThrownCode([&] { FindHeadPortion(m.stage_id, m.computer_id, 0); }),
              Err::NoSuchPortion);
    EXPECT_EQ(ThrownCode([&] { FindComputer(m.stage_id, m.computer_id + 1000); }),
              Err::NoSuchComputer);
}

TEST(ComputerTest, ADiskWithSimulatedErrorsIsWrapped) {
    MasterScope m;
    // The simulated error begins at sector 4 and has code 0x1234. A read of 4 sectors from 0
    // covers 0 to 3 and passes; a read of 5 reaches sector 4 and returns that code.
    ErrorSimulation::ErrorEntryList errors{{SimpleDisk::kRead, 4, 2, 0, 0, 0x1234}};
    m.computer().AddSimulatedError(DiskAddress{int32_t(HDInterfaceIde), 0, 1, 0}, errors);
    auto plain = std::make_unique<TestDisk>(1, 8);
    auto on_address = std::make_unique<TestDisk>(2, 8);
    // These properties match the address registered above, so this disk is wrapped; the plain one
    // is given neither and keeps its own device.
    on_address->Properties().Set(Keys::HDInterfaceTypeKey, HDInterfaceIde);
    on_address->Properties().Set(Keys::HDInterfaceBus, 1u);
    // Taken before the move, because plain is null afterwards.
    SimpleDisk* plain_device = plain->GetSimpleDisk();
    m.computer().AddDisk(std::move(plain));
    m.computer().AddDisk(std::move(on_address));

    std::vector<uint8_t> buffer(8 * 512);
    EXPECT_EQ(FindDisk(m.computer(), 1).GetSimpleDisk(), plain_device);
    EXPECT_FALSE(FindDisk(m.computer(), 1).GetSimpleDisk()->Read(0, buffer.data(), 8).Failed());
    Disk& wrapped = FindDisk(m.computer(), 2);
    EXPECT_EQ(wrapped.GetId(), 2u);
    EXPECT_FALSE(wrapped.GetSimpleDisk()->Read(0, buffer.data(), 4).Failed());
    EXPECT_EQ(wrapped.GetSimpleDisk()->Read(0, buffer.data(), 5).Code(), 0x1234u);
}

}  // namespace
}  // namespace Fdisk
