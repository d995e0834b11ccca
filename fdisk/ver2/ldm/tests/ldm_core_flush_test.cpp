// The driver core over the real database operations: after a disk leaves
// or joins a group, what the other members hold on disk agrees with the
// group in memory, also when a write of the move failed.
#include <gtest/gtest.h>

#include <memory>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_database_operations.h"
#include "fdisk/ver2/ldm/ldm_driver_core.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm/tests/machine_kit.h"

namespace {

using namespace Fdisk;
using Bag = NamedVars::VarContainer;

const char* kGuidA = "01234567-89ab-cdef-0123-00000000000a";
const char* kGuidB = "01234567-89ab-cdef-0123-00000000000b";
const char* kForeignGuid = "01234567-89ab-cdef-0123-00000000000d";
const char* kForeignGroup = "99999999-8888-7777-6666-0000000000ff";

// A member of a group of two empty disks, A and B.
LdmTest::DiskBuilder Member(const char* guid) {
    LdmTest::DiskBuilder b;
    b.disk_guid = guid;
    b.Add(LdmTest::GroupRecord(1, "TestDg0", b.group_guid))
        .Add(LdmTest::DiskRecord(0x10, "Disk1", kGuidA))
        .Add(LdmTest::DiskRecord(0x11, "Disk2", kGuidB));
    return b;
}

// The only disk of a group of its own.
LdmTest::DiskBuilder Foreign() {
    LdmTest::DiskBuilder b;
    b.disk_guid = kForeignGuid;
    b.group_guid = kForeignGroup;
    b.group_name = "OtherDg0";
    b.Add(LdmTest::GroupRecord(1, "OtherDg0", b.group_guid))
        .Add(LdmTest::DiskRecord(0x10, "Disk1", kForeignGuid));
    return b;
}

struct Core {
    LdmTest::Machine disks;
    Ldm::Operations ops;
    std::unique_ptr<Ldm::DriverCore> core;

    Core() {
        disks.Add(1, Member(kGuidA));
        disks.Add(2, Member(kGuidB));
        disks.Add(4, Foreign());
        core = std::make_unique<Ldm::DriverCore>(ops, [this](uint32_t id) -> Fdisk::Disk* {
            auto it = disks.map.find(id);
            return it == disks.map.end() ? nullptr : it->second;
        });
        core->ProcessDisks(disks.map, disks.portions);
    }
    // The group disk 1 holds when only it is read.
    std::unique_ptr<LdmComputer> ReadDiskOne() {
        Ldm::DiskMap one = {{1u, disks.map.at(1)}};
        Ldm::PortionMap lower = {{10u, disks.portions.at(10)}};
        auto computer = std::make_unique<LdmComputer>();
        EXPECT_FALSE(LoadLdmDatabase(one, lower, *computer).Failed());
        return computer;
    }
    static Guid GroupGuid(const char* text) {
        Guid g;
        Ldm::ParseGuidText(text, g);
        return g;
    }
};

TEST(LdmCoreFlush, ADiskMadeBasicLeavesTheOtherMembersDatabase) {
    Core c;
    LdmDiskGroup* g = c.core->Computer().FindDisk(2)->group;
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->FindDiskRecord(kGuidB));
    ASSERT_FALSE(c.core->Remove({2}, Bag()).Failed());
    EXPECT_EQ(g->FindDiskRecord(kGuidB), nullptr);

    auto read = c.ReadDiskOne();
    LdmDisk* one = read->FindDisk(1);
    ASSERT_TRUE(one && one->group);
    EXPECT_TRUE(one->group->FindDiskRecord(kGuidA));
    EXPECT_EQ(one->group->FindDiskRecord(kGuidB), nullptr) << "disk 1 still lists the removed disk";
}

TEST(LdmCoreFlush, AnImportWhosePrivheadWriteFailedIsWrittenAndReported) {
    Core c;
    // The PRIVHEAD of an MBR disk at sector 6 takes no write; its two other
    // copies do.
    c.disks.Mem(4).failing_writes.insert(6);
    Bag o;
    o.Set(Keys::GroupGuid, Core::GroupGuid(LdmTest::DiskBuilder().group_guid.c_str()));
    o.Set(Keys::ImportForeign, true);
    const Common::Error e = c.core->Deploy({4}, o);
    EXPECT_TRUE(e.Failed()) << "the failed PRIVHEAD write is not reported";

    LdmDisk* moved = c.core->Computer().FindDisk(4);
    ASSERT_TRUE(moved && moved->group);
    ASSERT_EQ(moved->group, c.core->Computer().FindDisk(1)->group)
        << "the disk did not move in memory";
    ASSERT_TRUE(moved->group->FindDiskRecord(kForeignGuid));

    // The members on disk know what memory knows.
    auto read = c.ReadDiskOne();
    LdmDisk* one = read->FindDisk(1);
    ASSERT_TRUE(one && one->group);
    EXPECT_TRUE(one->group->FindDiskRecord(kForeignGuid)) << "the target group was not written";
}

}  // namespace
