// The disk locker over a dynamic volume read by the real MBR and dynamic
// disk drivers: every present disk of the volume's group is locked, also
// the members that hold none of its extents and those whose ids are not
// next to each other, and no disk outside the group.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fdisk/ver2/disk_locker.h"
#include "fdisk/ver2/ldm/ps_ldm_driver.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"

namespace {

using namespace Fdisk;

using LdmTest::BasicMbrDisk;

struct Machine {
    TestSupport::MasterScope m;
    ScopedSchemeDriver mbr{"MBR", [] { return std::make_unique<PSMbrDriver>(); }};
    std::vector<LdmTest::TestDisk*> disks;

    // Disk 1 and 4 hold the striped volume, 3 is the group's third member,
    // 2 is a basic disk between them.
    Machine() {
        RegisterLdmDriver();
        Add(1, LdmTest::StripedGroupMember(LdmTest::kStripedGuidA).Build());
        Add(2, BasicMbrDisk());
        Add(3, LdmTest::StripedGroupMember(LdmTest::kStripedGuidC).Build());
        Add(4, LdmTest::StripedGroupMember(LdmTest::kStripedGuidB).Build());
        m.manager().Refresh(PSManager::kFullRefresh);
    }
    ~Machine() {
        RegisterSchemeDriver("LDM", nullptr);
        SetDiskGroupReader(nullptr);
    }
    void Add(uint32_t id, std::unique_ptr<LdmTest::MemDisk> mem) {
        auto d = std::make_unique<LdmTest::TestDisk>(id, std::move(mem));
        TestSupport::SetUpTestDisk(*d, id, d->Mem().SectorCount());
        disks.push_back(d.get());
        m.computer().AddDisk(std::move(d));
    }
    // The portion of the striped volume.
    uint32_t Volume() {
        for (const auto& [id, p] : m.manager().GetHeadLayer()) {
            struct Is : LocationVisitor {
                using LocationVisitor::Visit;
                void Visit(LdmLocation&) override { ldm = true; }
                bool ldm = false;
            } is;
            p.GetLocation().Accept(is);
            if (is.ldm && !p.IsEmpty()) return id;
        }
        return 0;
    }
    std::vector<int> Locks() const {
        std::vector<int> out;
        for (const auto* d : disks) out.push_back(d->locks);
        return out;
    }
    std::vector<int> Unlocks() const {
        std::vector<int> out;
        for (const auto* d : disks) out.push_back(d->unlocks);
        return out;
    }
};

TEST(LdmDiskLocker, AVolumeLocksEveryPresentDiskOfItsGroupAndNoOther) {
    Machine x;
    const uint32_t volume = x.Volume();
    ASSERT_NE(volume, 0u) << "the real drivers show no dynamic volume";
    Utility::DiskLocker locker(x.m.stage_id, x.m.computer_id, volume);
    EXPECT_EQ(locker.DiskIds(), (std::vector<uint32_t>{1, 3, 4}));
    ASSERT_FALSE(locker.Lock().Failed());
    EXPECT_EQ(x.Locks(), (std::vector<int>{1, 0, 1, 1}));
    ASSERT_FALSE(locker.Unlock().Failed());
    EXPECT_EQ(x.Unlocks(), (std::vector<int>{1, 0, 1, 1}));
}

TEST(LdmDiskLocker, AFreeSpacePortionOfTheGroupLocksTheGroup) {
    Machine x;
    uint32_t free_on_3 = 0;
    for (const auto& [id, p] : x.m.manager().GetHeadLayer()) {
        struct On : LocationVisitor {
            using LocationVisitor::Visit;
            void Visit(LdmLocation& l) override {
                for (const auto& [ordinal, e] : l.GetExtents()) disk = e.disk_id;
            }
            uint32_t disk = 0;
        } on;
        p.GetLocation().Accept(on);
        if (p.IsEmpty() && on.disk == 3) free_on_3 = id;
    }
    ASSERT_NE(free_on_3, 0u) << "no free space shown on the third member";
    Utility::DiskLocker locker(x.m.stage_id, x.m.computer_id, free_on_3);
    EXPECT_EQ(locker.DiskIds(), (std::vector<uint32_t>{1, 3, 4}));
}

}  // namespace
