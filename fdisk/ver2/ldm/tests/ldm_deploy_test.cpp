// Deploying the dynamic-disk scheme on a basic disk through the driver: the
// conversion's partition-table requests reach the driver that owns the
// disk's portions and are committed, and the disk joins the group.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm/tests/mbr_pass.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"

namespace {

using namespace Fdisk;
using Bag = NamedVars::VarContainer;

// Both members list both of these GUIDs in their disk records; a member differs from the other
// only in the one it carries as its own.
const char* kGuidA = "01234567-89ab-cdef-0123-00000000000a";
const char* kGuidB = "01234567-89ab-cdef-0123-00000000000b";
constexpr uint32_t kEmpty = 4, kHolding = 3;
// The size of the two basic disks: 16384 sectors, which is 8 MiB at 512 bytes a sector.
constexpr uint64_t kSectors = 16384;

LdmTest::DiskBuilder Member(const char* guid) {
    using namespace LdmTest;
    DiskBuilder b;
    b.disk_guid = guid;
    // The group GUID is the builder's default, the same one Deploy below asks for, so the records
    // and the request name one group.
    b.Add(GroupRecord(1, "TestDg0", b.group_guid))
        .Add(DiskRecord(0x10, "Disk1", kGuidA))
        .Add(DiskRecord(0x11, "Disk2", kGuidB));
    return b;
}

// Type 0 leaves the partition table empty. Any other type fills the first entry, whose type byte
// is at offset 4, start at 8 and length at 12, so that it covers sectors 2048 to 6143.
std::unique_ptr<LdmTest::MemDisk> MbrDisk(uint8_t type) {
    auto d = std::make_unique<LdmTest::MemDisk>(kSectors);
    uint8_t* mbr = d->Sector(0);
    if (type) {
        mbr[0x1BE + 4] = type;
        Processor::Bytes::PutLe32(mbr + 0x1BE + 8, 2048);
        Processor::Bytes::PutLe32(mbr + 0x1BE + 12, 4096);
    }
    // The boot signature is written in both cases, so a disk without partitions still has a valid
    // MBR.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    return d;
}

// The MBR pass, with a free portion on a disk without entries.
PortionMap MbrPass(uint32_t driver, const PortionMap&, const PortionMap& head) {
    return LdmTest::MbrEntries(driver, head, true);
}

// The real dynamic disk driver runs beside a scripted MBR driver. The members are set up before
// the constructor's body, so both schemes are registered when Refresh runs, and they are
// unregistered before the master scope goes.
struct Machine {
    TestSupport::MasterScope m;
    LdmTest::MemDisk* empty = nullptr;
    LdmTest::MemDisk* holding = nullptr;
    // The MBR driver's create writes the 0x42 partition the conversion asks
    // for (it is not given the request, only counted).
    TestSupport::ScriptedScheme mbr{"MBR", {.process = MbrPass, .create = [this] {
                                                // The entry goes straight into the memory of the
                                                // empty disk, past the request, so that the next
                                                // Refresh finds it. The pointer is read only when
                                                // the callback runs, after the constructor has set
                                                // it.
                                                uint8_t* e = empty->Sector(0) + 0x1BE;
                                                e[4] = 0x42;
                                                Processor::Bytes::PutLe32(e + 8, 63);
                                                // 16384 - 63 = 16321 sectors, so the partition ends
                                                // with the disk's last sector.
                                                Processor::Bytes::PutLe32(e + 12,
                                                                          uint32_t(kSectors - 63));
                                                return PSDriver::CreateResult{Common::Error(), 0};
                                            }}};
    ScopedSchemeDriver ldm{"LDM", [] { return std::make_unique<PSLdmDriver>(); }};

    Machine() {
        Add(1, Member(kGuidA).Build());
        Add(2, Member(kGuidB).Build());
        holding = &Add(kHolding, MbrDisk(0x07));
        empty = &Add(kEmpty, MbrDisk(0));
        m.manager().Refresh(PSManager::kFullRefresh);
    }
    LdmTest::MemDisk& Add(uint32_t id, std::unique_ptr<LdmTest::MemDisk> mem) {
        auto d = std::make_unique<LdmTest::TestDisk>(id, std::move(mem));
        // The reference has to be taken before the disk is moved into the computer, which then
        // owns it and the memory behind it.
        LdmTest::MemDisk& ref = d->Mem();
        m.computer().AddDisk(std::move(d));
        return ref;
    }
    // Finds the driver by its type through the visitor and returns null when none is registered.
    // The first test asks again after a Refresh instead of keeping an older pointer.
    PSLdmDriver* Driver() {
        struct Find : PSDriverVisitor {
            void Visit(PSLdmDriver& d) override { found = &d; }
            PSLdmDriver* found = nullptr;
        } v;
        for (const auto& [id, d] : m.computer().GetDriverFactory().GetDrivers()) d->Accept(v);
        return v.found;
    }
    // The MBR driver's portions of one disk.
    PortionMap PortionsOf(uint32_t disk_id) {
        PortionMap out;
        for (const auto& [driver, layer] : m.manager().GetLayers())
            for (const auto& [id, p] : layer) {
                // A new visitor for each portion starts with disk 0, which is no disk's id here,
                // so portions at other kinds of location never match.
                struct IsMbr : LocationVisitor {
                    using LocationVisitor::Visit;
                    void Visit(MbrLocation& l) override { disk = l.GetDiskId(); }
                    uint32_t disk = 0;
                } k;
                p.GetLocation().Accept(k);
                if (k.disk == disk_id) out.emplace(id, p);
            }
        return out;
    }
    // Sends the request to the driver itself, not through the manager, with the raw layer and only
    // this disk's MBR portions. An error may be returned or thrown.
    Common::Error Deploy(uint32_t disk_id) {
        Bag o;
        Guid g;
        Ldm::ParseGuidText(LdmTest::DiskBuilder().group_guid, g);
        o.Set(Keys::GroupGuid, g);
        o.Set(Keys::InitWindowsLdm, true);
        o.Set(Keys::RealOperation, true);
        return Driver()->Deploy(m.computer().GetDriverFactory(), m.manager().GetRawLayer(),
                                PortionsOf(disk_id), o);
    }
};

TEST(LdmDeploy, AnEmptyBasicDiskJoinsTheGroupThroughItsTablesDriver) {
    Machine x;
    ASSERT_TRUE(x.Driver());
    ASSERT_FALSE(x.Deploy(kEmpty).Failed());
    EXPECT_EQ(x.mbr.counts.create, 1);
    EXPECT_GE(x.mbr.counts.commit, 1) << "the table change is committed at once";
    // The membership is checked after a full refresh, not on the state Deploy left behind.
    x.m.manager().Refresh(PSManager::kFullRefresh);
    ASSERT_TRUE(x.Driver());
    auto groups = x.Driver()->DiskGroups();
    ASSERT_EQ(groups.size(), 1u);
    const auto& members = groups.begin()->second;
    EXPECT_NE(std::find(members.begin(), members.end(), kEmpty), members.end());
    // The three members are disks 1, 2 and 4; disk 3 with its partition stays outside.
    EXPECT_EQ(members.size(), 3u);
}

TEST(LdmDeploy, ADiskHoldingAPartitionIsRefusedAndNotWritten) {
    Machine x;
    ASSERT_TRUE(x.Driver());
    // The counter is cleared after the setup, so that only writes made by the request count.
    x.holding->writes = 0;
    Common::Error e;
    // The refusal counts the same whether it is thrown or returned; the code checked below is what
    // matters.
    try {
        e = x.Deploy(kHolding);
    } catch (const Common::Error& thrown) {
        e = thrown;
    }
    EXPECT_EQ(e.Code(), LdmErr::kDiskNotEmpty);
    EXPECT_EQ(x.holding->writes, 0);
    // Neither a create nor a change may reach the MBR driver, so the refusal has to come before
    // the first partition-table request.
    EXPECT_EQ(x.mbr.counts.create + x.mbr.counts.change, 0);
}

}  // namespace
