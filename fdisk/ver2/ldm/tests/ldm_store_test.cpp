// Writing a group's database back: what is written reads back on every
// member, a database that shrinks leaves no stale records, and a write that
// fails is reported, never copied to the other members, and does not pass
// for a good database.
#include <gtest/gtest.h>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace {

using namespace Fdisk;
using LdmTest::DiskBuilder;

struct Machine {
    std::vector<std::unique_ptr<LdmTest::TestDisk>> owned;
    Ldm::DiskMap map;
    Ldm::PortionMap lower;
    std::unique_ptr<LdmComputer> computer;

    explicit Machine(uint32_t last_slot = 0x16B0) {
        for (uint32_t id : {1u, 2u}) {
            DiskBuilder b = LdmTest::StripedGroupMember(id == 1 ? LdmTest::kStripedGuidA
                                                                : LdmTest::kStripedGuidB);
            b.last_slot = last_slot;
            owned.push_back(std::make_unique<LdmTest::TestDisk>(id, b.Build()));
            map[id] = owned.back().get();
            lower[id * 10] = b.Portion(id);
        }
        Load();
    }
    void Load() {
        computer = std::make_unique<LdmComputer>();
        ASSERT_FALSE(LoadLdmDatabase(map, lower, *computer).Failed());
    }
    LdmDiskGroup& Group() { return *computer->groups.front(); }
    LdmTest::MemDisk& Mem(uint32_t id) { return owned[id - 1]->Mem(); }
    int Writes() { return Mem(1).writes + Mem(2).writes; }
    void ResetWrites() { Mem(1).writes = Mem(2).writes = 0; }
    // A simple volume of 0x40 sectors on disk 1.
    uint32_t AddVolume() {
        uint32_t id = 0;
        EXPECT_FALSE(Ldm::CreateVolume(Group(), LdmLayout::kSimple, 0x40, 1, 128, {{0x10, 0x40, 0}},
                                       7, id, 0)
                         .Failed());
        return id;
    }
};

TEST(LdmStore, FlushedDatabaseReadsBackOnEveryMember) {
    Machine m;
    uint32_t id = m.AddVolume();
    std::string name = m.Group().FindVolumeByPortion(id)->name;
    ASSERT_FALSE(Ldm::FlushDiskGroup(m.Group()).Failed());

    // Each disk alone carries the new database, with the same sequence.
    for (uint32_t only : {1u, 2u}) {
        Ldm::DiskMap one{{only, m.map[only]}};
        LdmComputer c;
        ASSERT_FALSE(LoadLdmDatabase(one, m.lower, c).Failed());
        LdmDiskGroup& g = *c.groups.front();
        EXPECT_TRUE(g.FindRecordByName(name)) << only;
        EXPECT_TRUE(g.FindRecordByName("Stripe1")) << only;
        EXPECT_EQ(c.volume_infos.size(), 2u) << only;
        EXPECT_EQ(GetBe64(g.primary->privhead + 0x18), 8u) << only;
        Ldm::Vmdb v;
        ASSERT_FALSE(g.DecodedVmdb(v).Failed());
        EXPECT_EQ(v.consistency, 1);
        EXPECT_EQ(v.committed_volumes, 2u);
        EXPECT_EQ(v.committed_subdisks, 3u);
        EXPECT_EQ(v.committed_disks, 3u);
        EXPECT_EQ(v.committed_log_id, v.pending_log_id);
    }
}

TEST(LdmStore, ADatabaseThatShrinksLeavesNoStaleRecords) {
    Machine m;
    uint32_t id = m.AddVolume();
    ASSERT_FALSE(Ldm::FlushDiskGroup(m.Group()).Failed());
    m.Load();
    const uint32_t mark = m.Group().dirty_mark;
    LdmRecord* v = m.Group().FindVolumeByPortion(id);
    if (!v) v = m.Group().FindRecordByName("Volume1");
    ASSERT_TRUE(v);
    ASSERT_FALSE(Ldm::DeleteVolume(m.Group(), *v, 0).Failed());
    ASSERT_FALSE(Ldm::FlushDiskGroup(m.Group()).Failed());
    m.Load();
    EXPECT_EQ(m.Group().FindRecordByName("Volume1"), nullptr);
    EXPECT_EQ(m.computer->volume_infos.size(), 1u);
    EXPECT_LT(m.Group().dirty_mark, mark);
}

TEST(LdmStore, AFailedWriteIsReportedAndNotCopied) {
    Machine m;
    m.AddVolume();
    LdmDisk& primary = *m.Group().primary;
    uint32_t primary_id = primary.DiskId(), other = primary_id == 1 ? 2 : 1;
    // The sector of slots 8 to 11 cannot be written on the primary.
    m.Mem(primary_id).failing_writes.insert(primary.config_start + 2);
    m.ResetWrites();
    EXPECT_EQ(Ldm::FlushDiskGroup(m.Group()).Code(), LdmErr::kIo);
    EXPECT_EQ(m.Mem(other).writes, 0) << "a half-written database is not replicated";

    // The half-written primary says so: the untouched member is loaded.
    m.Mem(primary_id).failing_writes.clear();
    m.Load();
    ASSERT_TRUE(m.Group().primary);
    EXPECT_EQ(m.Group().primary->DiskId(), other);
    EXPECT_TRUE(m.Group().FindRecordByName("Stripe1"));
}

TEST(LdmStore, RecordsBeyondTheDatabaseAreRefusedBeforeAnyWrite) {
    // Eight records in slots 4 to 11: room for no more.
    Machine m(11);
    m.AddVolume();
    m.ResetWrites();
    EXPECT_EQ(Ldm::FlushDiskGroup(m.Group()).Code(), LdmErr::kNoRoom);
    EXPECT_EQ(m.Writes(), 0);

    Machine full;
    full.Group().MarkIncomplete("test");
    full.ResetWrites();
    EXPECT_EQ(Ldm::FlushDiskGroup(full.Group()).Code(), LdmErr::kDatabaseCorrupted);
    EXPECT_EQ(full.Writes(), 0);
}

}  // namespace
