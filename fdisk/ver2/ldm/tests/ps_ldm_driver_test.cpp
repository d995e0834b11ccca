// The dynamic-disk driver inside the scheme manager's refresh: dynamic
// disks become their volumes and free space, basic disks pass through,
// absent members become driver disks, and requests check their portion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm/tests/mbr_pass.h"
#include "fdisk/ver2/ldm/tests/volume_kit.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"

namespace {

using namespace Fdisk;
using LdmTest::DiskBuilder;
using Bag = NamedVars::VarContainer;

const char* kGuidA = LdmTest::kStripedGuidA;
const char* kGuidB = LdmTest::kStripedGuidB;

using LdmTest::BasicMbrDisk;

using LdmTest::MbrPass;

struct Kinds : LocationVisitor {
    using LocationVisitor::Visit;
    void Visit(LdmLocation& l) override { ldm = &l; }
    void Visit(MbrLocation& l) override { mbr = &l; }
    LdmLocation* ldm = nullptr;
    MbrLocation* mbr = nullptr;
};
Kinds KindOf(const PSPortion& p) {
    Kinds k;
    p.GetLocation().Accept(k);
    return k;
}

struct Machine {
    TestSupport::MasterScope m;
    TestSupport::ScriptedScheme mbr{"MBR", {.process = MbrPass}};
    ScopedSchemeDriver ldm{"LDM", [] { return std::make_unique<PSLdmDriver>(); }};
    LdmTest::MemDisk *a, *b;

    Machine() {
        a = &Add(1, LdmTest::StripedGroupMember(kGuidA).Build());
        b = &Add(2, LdmTest::StripedGroupMember(kGuidB).Build());
        Add(3, BasicMbrDisk());
        m.manager().Refresh(PSManager::kFullRefresh);
    }
    LdmTest::MemDisk& Add(uint32_t id, std::unique_ptr<LdmTest::MemDisk> mem) {
        auto d = std::make_unique<LdmTest::TestDisk>(id, std::move(mem));
        LdmTest::MemDisk& ref = d->Mem();
        m.computer().AddDisk(std::move(d));
        return ref;
    }
    PSLdmDriver* Driver() {
        for (const auto& [id, d] : m.computer().GetDriverFactory().GetDrivers()) {
            struct Is : PSDriverVisitor {
                void Visit(PSLdmDriver& d) override { found = &d; }
                PSLdmDriver* found = nullptr;
            } is;
            d->Accept(is);
            if (is.found) return is.found;
        }
        return nullptr;
    }
    const PSPortion* Volume() {
        for (const auto& [id, p] : m.manager().GetHeadLayer())
            if (!p.IsEmpty() && KindOf(p).ldm) return &p;
        return nullptr;
    }
};

TEST(PSLdmDriverTest, DynamicDisksBecomeTheirVolumesInARefresh) {
    Machine x;
    const PortionMap& head = x.m.manager().GetHeadLayer();
    int volumes = 0, free = 0, basic = 0, ldm_partitions = 0;
    for (const auto& [id, p] : head) {
        Kinds k = KindOf(p);
        if (k.ldm) (p.IsEmpty() ? free : volumes)++;
        if (k.mbr) (k.mbr->GetType() == 0x42 ? ldm_partitions : basic)++;
    }
    EXPECT_EQ(volumes, 1);
    EXPECT_EQ(free, 2) << "one free-space portion per present dynamic disk";
    EXPECT_EQ(basic, 1) << "the basic disk's partition passes through";
    EXPECT_EQ(ldm_partitions, 0) << "the dynamic disks' partitions are replaced";

    const PSPortion* v = x.Volume();
    ASSERT_TRUE(v);
    Kinds k = KindOf(*v);
    EXPECT_EQ(k.ldm->GetLayoutCode(), LdmLayout::kStriped);
    EXPECT_EQ(k.ldm->GetState(), LdmVolumeState::kHealthy);
    EXPECT_EQ(v->GetAccessMode(), 0u);
    std::vector<uint8_t> data = LdmTest::Pattern(0x80, 2), back(0x80 * 512);
    ASSERT_FALSE(v->GetDisk()->Write(0, data.data(), 0x80).Failed());
    EXPECT_EQ(0, std::memcmp(x.a->Sector(63 + 0x100), data.data(), 8 * 512));
    EXPECT_EQ(0, std::memcmp(x.b->Sector(63 + 0x200), data.data() + 8 * 512, 8 * 512));
    ASSERT_FALSE(v->GetDisk()->Read(0, back.data(), 0x80).Failed());
    EXPECT_EQ(back, data);

    // The absent member stands in the computer's disks as a placeholder.
    PSLdmDriver* driver = x.Driver();
    ASSERT_TRUE(driver);
    DiskMap placeholders = driver->GetDriverDisks();
    ASSERT_EQ(placeholders.size(), 1u);
    EXPECT_TRUE(x.m.computer().GetDisks().count(placeholders.begin()->first));

    // Where the databases lie: sector 6 and the private region of A and B.
    PSDriver::Location* store = driver->GetStoreLocation();
    EXPECT_EQ(store->GetStorePortions().size(), 2u);
    for (const auto& [pid, sectors] : store->GetStoreSectors()) {
        EXPECT_EQ(sectors.front(), 6u);
        EXPECT_EQ(sectors.size(), 2049u);
    }
    auto groups = driver->DiskGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.begin()->second.size(), 2u);
}

TEST(PSLdmDriverTest, ASecondPassOverTheDriversOwnOutputChangesNothing) {
    Machine x;
    PSLdmDriver* driver = x.Driver();
    ASSERT_TRUE(driver);
    PortionMap before = driver->GetPortions();
    PSLdmDriver again;
    again.Properties() = driver->Properties();
    ASSERT_FALSE(again.ProcessDisks(x.m.manager().GetRawLayer(), before).Failed());
    EXPECT_EQ(again.GetPortions().size(), before.size());
    for (const auto& [id, p] : before) EXPECT_TRUE(again.GetPortions().count(id)) << id;
    EXPECT_TRUE(again.GetDriverDisks().empty()) << "no disk was loaded again";
}

TEST(PSLdmDriverTest, RequestsCheckTheirPortion) {
    Machine x;
    PSLdmDriver* driver = x.Driver();
    ASSERT_TRUE(driver);
    uint32_t free_id = 0, basic_id = 0;
    for (const auto& [id, p] : driver->GetPortions()) {
        Kinds k = KindOf(p);
        if (k.ldm && p.IsEmpty()) free_id = id;
        if (k.mbr) basic_id = id;
    }
    struct Case {
        const char* what;
        uint32_t portion;
        uint32_t error;
    } cases[] = {
        {"free space", free_id, LdmErr::kPortionEmpty},
        {"a basic partition", basic_id, LdmErr::kNotLdmPortion},
        {"unknown", 999999, LdmErr::kPortionNotFound},
    };
    for (const Case& c : cases) {
        Bag r;
        r.Set(Keys::PortionID, c.portion);
        try {
            driver->DeletePortion(r);
            ADD_FAILURE() << c.what;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.error) << c.what;
        }
    }
    EXPECT_THROW(driver->DeletePortion(Bag()), Common::Error);
}

TEST(PSLdmDriverTest, CreatedVolumeBecomesAPortionAndARealOneIsWritten) {
    Machine x;
    PSLdmDriver* driver = x.Driver();
    ASSERT_TRUE(driver);
    size_t before = driver->GetPortions().size();
    Bag r;
    r.Set(Keys::VolumeType, LdmVolMirrored);
    r.Set(Keys::VolumeSize, uint64_t(0x100));
    r.Set(Keys::OpRequest, LdmOpRequestList{{1, 0x100, 0}, {2, 0x100, 0}});
    // Windows's own handling without a real operation: in memory only.
    r.Set(Keys::WindowsLdm, true);
    PSDriver::CreateResult made = driver->CreatePortion(r);
    ASSERT_FALSE(made.error.Failed());
    ASSERT_TRUE(driver->GetPortions().count(made.portion_id));
    EXPECT_EQ(driver->GetPortions().size(), before + 1);
    EXPECT_FALSE(driver->HasUncommittedChanges());
    const PSPortion& p = driver->GetPortions().at(made.portion_id);
    std::vector<uint8_t> data = LdmTest::Pattern(0x100, 8), back(0x100 * 512);
    ASSERT_FALSE(p.GetDisk()->Write(0, data.data(), 0x100).Failed());
    ASSERT_FALSE(p.GetDisk()->Read(0, back.data(), 0x100).Failed());
    EXPECT_EQ(back, data);

    // A real operation writes the database: the next refresh reads both
    // new volumes from the disks.
    Bag real = r;
    real.Set(Keys::WindowsLdm, false);
    real.Set(Keys::RealOperation, true);
    real.Set(Keys::OpRequest, LdmOpRequestList{{1, 0x80, 0}, {2, 0x80, 0}});
    real.Set(Keys::VolumeSize, uint64_t(0x80));
    x.a->writes = x.b->writes = 0;
    PSDriver::CreateResult written = driver->CreatePortion(real);
    ASSERT_FALSE(written.error.Failed());
    EXPECT_TRUE(driver->HasUncommittedChanges());
    EXPECT_GT(x.a->writes, 0);
    EXPECT_GT(x.b->writes, 0);
    x.m.manager().Refresh(PSManager::kFullRefresh);
    int volumes = 0;
    for (const auto& [id, q] : x.m.manager().GetHeadLayer())
        if (!q.IsEmpty() && KindOf(q).ldm) ++volumes;
    EXPECT_EQ(volumes, 3) << "the striped volume and the two made here";
}

TEST(PSLdmDriverTest, CloneHasDevicesAndPlaceholdersOfItsOwn) {
    Machine x;
    PSLdmDriver* driver = x.Driver();
    ASSERT_TRUE(driver);
    uint32_t volume = x.Volume()->GetId();
    std::unique_ptr<PSDriver> copy = driver->Clone();
    x.m.computer().GetDriverFactory().Reset();  // the original is gone
    ASSERT_TRUE(copy->GetPortions().count(volume));
    EXPECT_EQ(copy->GetDriverDisks().size(), 1u);
    std::vector<uint8_t> back(0x80 * 512);
    EXPECT_FALSE(copy->GetPortions().at(volume).GetDisk()->Read(0, back.data(), 0x80).Failed());
}

}  // namespace
