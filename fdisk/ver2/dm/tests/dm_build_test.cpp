// Building device-mapper volumes: plexes, sub-disk records and columns.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/dm/dm_plex_io.h"
#include "fdisk/ver2/dm/dm_raid.h"
#include "fdisk/ver2/keys.h"
#include "testkit/mem_disk.h"

namespace Fdisk::DM {
namespace {

NamedVars::VarContainer Bag(PlexType type) {
    NamedVars::VarContainer bag;
    bag.Set(Keys::PlexTypeName, type);
    return bag;
}

struct IoKind : PlexIoVisitor {
    std::string kind = "none";
    void Visit(Raid5PlexIO&) override { kind = "raid5"; }
    void Visit(Raid4PlexIO&) override { kind = "raid4"; }
    void Visit(Raid0PlexIO&) override { kind = "striped"; }
    void Visit(SimplePlexIO&) override { kind = "simple"; }
};

TEST(DeviceMapperBuildTest, PlexKindsGetTheirIo) {
    TestSupport::MemDisk disk(100);
    DiskMap disks{{1, &disk}};
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), disks, dm);
    struct Row {
        uint32_t type;
        const char* kind;
    };
    for (Row r : {Row{0, "striped"}, Row{1, "simple"}, Row{2, "none"}, Row{3, "none"},
                  Row{4, "raid4"}, Row{5, "raid5"}, Row{6, "none"}}) {
        const uint32_t id = DeviceMapper::AddPlex(*dm, Bag(PlexType(r.type)));
        PlexIO* io = dm->GetPlextor().GetPlex(id).GetIO();
        IoKind k;
        if (io) io->Accept(k);
        EXPECT_EQ(k.kind, std::string(r.kind)) << r.type;
        if (io) {
            EXPECT_EQ(io->PlexId(), id);
        }
    }
    // Ascending ids: the order of reads and writes.
    uint32_t last = 0;
    for (const auto& [id, plex] : dm->GetPlextor().GetPlexes()) {
        EXPECT_GT(id, last);
        EXPECT_EQ(plex->GetId(), id);
        last = id;
    }
}

TEST(DeviceMapperBuildTest, CompositeAddsNothingAndBadInputThrows) {
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap(), dm);
    NamedVars::VarContainer composite = Bag(Simple);
    composite.Set(Keys::Composite, true);
    EXPECT_EQ(DeviceMapper::AddPlex(*dm, composite), 0u);
    EXPECT_TRUE(dm->GetPlextor().GetPlexes().empty());

    try {
        DeviceMapper::AddPlex(*dm, NamedVars::VarContainer());
        FAIL() << "a plex without a kind";
    } catch (const NamedVars::Error& e) {
        EXPECT_EQ(e.Code(), Err::KeyAbsent);
    }
    try {
        DeviceMapper::AddSubDisk(*dm, 12345, 0, 0, 10, 1, true);
        FAIL() << "an unknown plex";
    } catch (const DM::Error& e) {
        EXPECT_EQ(e.Code(), Err::NoSuchPlex);
    }
}

TEST(DeviceMapperBuildTest, RecordsSortByColumnAndKeepTheirOrderWithinOne) {
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap(), dm);
    const uint32_t id = DeviceMapper::AddPlex(*dm, Bag(Striped));
    DeviceMapper::AddSubDisk(*dm, id, 1, 500, 30, 7, true);
    DeviceMapper::AddSubDisk(*dm, id, 1, 100, 20, 8, true);
    DeviceMapper::AddSubDisk(*dm, id, 0, 900, 10, 9, false);
    auto& plex = static_cast<SimplePlex&>(dm->GetPlextor().GetPlex(id));
    const auto& r = plex.Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].column, 0u);  // the smaller column, added later, comes first
    EXPECT_EQ(r[0].failed, 1u);  // absent from the start
    EXPECT_EQ(r[1].start, 500u);
    EXPECT_EQ(r[2].start, 100u);
    ASSERT_EQ(plex.GetColumns().size(), 2u);
    EXPECT_EQ(plex.GetColumns().at(1)->Length(), 50u);
    EXPECT_EQ(plex.GetColumns().at(0)->Length(), 10u);
}

TEST(DeviceMapperBuildTest, MessagesReachOnlyLivingObserversInSubscriptionOrder) {
    struct Heard : Observer {
        Heard(std::vector<int>& log, int name) : log(log), name(name) {}
        void Notify(Message* m) override {
            ASSERT_NE(m, nullptr);
            log.push_back(name);
        }
        std::vector<int>& log;
        int name;
    };
    // An empty member map still makes a device mapper, with no observers.
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), DiskMap(), dm);
    ASSERT_TRUE(dm);
    EXPECT_TRUE(dm->GetDisks().empty());
    EXPECT_TRUE(dm->GetObservers().empty());
    std::vector<int> log;
    SubDiskErrorMessage message(SubDiskRecord{0, 0, 8, 1, 1}, Common::Error());
    Deliver(dm->GetObservers(), message);  // nobody to tell
    EXPECT_TRUE(log.empty());

    auto first = std::make_shared<Heard>(log, 1);
    auto gone = std::make_shared<Heard>(log, 2);
    auto third = std::make_shared<Heard>(log, 3);
    for (const auto& o : {first, gone, third}) dm->GetObservers().push_back(o);
    gone.reset();  // the list does not keep it alive
    Deliver(dm->GetObservers(), message);
    EXPECT_EQ(log, (std::vector<int>{1, 3}));
    EXPECT_EQ(dm->GetObservers().size(), 3u);  // its entry stays
}

TEST(DeviceMapperBuildTest, TheDiskMapIsACopyAndDestructionSparesMembersAndObservers) {
    struct Watch : Observer {
        void Notify(Message*) override {}
    };
    auto observer = std::make_shared<Watch>();
    TestSupport::MemDisk disk(10);
    DiskMap disks{{1, &disk}};
    SharedPtr<DeviceMapper> dm;
    DeviceMapper::Create(NamedVars::VarContainer(), disks, dm);
    disks.erase(1);
    EXPECT_EQ(dm->GetDisks().size(), 1u);
    dm->GetObservers().push_back(observer);
    WeakPtr<DeviceMapper> weak = dm;
    dm.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(observer.use_count(), 1);
    EXPECT_EQ(disk.SectorCount(), 10u);
}

// Parity placement of every layout, as the layouts define it, with
// four columns.
TEST(ChunkIndexTest, LayoutsOfFourColumns) {
    ChunkIndex5 raid5;
    struct Row {
        LayoutType layout;
        uint64_t chunk;
        uint32_t parity, data;
        uint64_t stripe;
    };
    const Row rows[] = {
        {LeftAsymmetric, 0, 3, 0, 0},  {LeftAsymmetric, 3, 2, 0, 1},  {LeftAsymmetric, 4, 2, 1, 1},
        {LeftAsymmetric, 5, 2, 3, 1},  {LeftAsymmetric, 6, 1, 0, 2},  {LeftAsymmetric, 9, 0, 1, 3},
        {LeftSymmetric, 0, 3, 0, 0},   {LeftSymmetric, 3, 2, 3, 1},   {LeftSymmetric, 4, 2, 0, 1},
        {LeftSymmetric, 5, 2, 1, 1},   {LeftSymmetric, 6, 1, 2, 2},   {LeftSymmetric, 11, 0, 3, 3},
        {RightAsymmetric, 0, 0, 1, 0}, {RightAsymmetric, 3, 1, 0, 1}, {RightAsymmetric, 4, 1, 2, 1},
        {RightAsymmetric, 9, 3, 0, 3}, {RightSymmetric, 0, 0, 1, 0},  {RightSymmetric, 3, 1, 2, 1},
        {RightSymmetric, 5, 1, 0, 1},  {RightSymmetric, 11, 3, 2, 3},
    };
    for (const Row& r : rows)
        EXPECT_EQ(raid5.Map(r.layout, r.chunk, 3, 4), (ChunkResult{r.parity, r.data, r.stripe}))
            << "layout " << r.layout << " chunk " << r.chunk;
    // Parity columns of stripes 0..3.
    for (uint64_t s = 0; s < 4; ++s) {
        EXPECT_EQ(raid5.Map(LeftAsymmetric, s * 3, 3, 4).parity, 3 - s);
        EXPECT_EQ(raid5.Map(RightAsymmetric, s * 3, 3, 4).parity, s);
    }
    ChunkIndex4 raid4;
    for (uint64_t k = 0; k < 12; ++k)
        EXPECT_EQ(raid4.Map(RightSymmetric, k, 3, 4), (ChunkResult{3, uint32_t(k % 3), k / 3}));
}

}  // namespace
}  // namespace Fdisk::DM
