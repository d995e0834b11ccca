// Which local partitions give way to an image partition: the disk below has
// a primary partition, an extended one with a logical partition, and free
// space; the Lockzone (kept) is placed inside the extended partition or
// behind it.
#include "recovery/flitback/partition_clearance.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Flitback::LocalHolder;

constexpr uint32_t kPrimary = 1, kExtended = 10, kLogical = 11, kZone = 12, kFree = 20;

std::vector<LocalHolder> Disk(bool zone_in_extended) {
    std::vector<LocalHolder> d = {
        {kPrimary, 63, 937, true, false},
        {kExtended, 1000, 8000, true, false},
        {kLogical, 1100, 1900, true, false},
        {kFree, 12000, 8000, false, false},
    };
    if (zone_in_extended)
        d.push_back({kZone, 5000, 4000, true, true});
    else
        d.push_back({kZone, 9000, 3000, true, true});
    return d;
}

TEST(PartitionClearance, KeptPartitionsNeverGiveWay) {
    const struct {
        const char* name;
        bool zone_in_extended;
        uint64_t first, sectors;
        bool blocked;
        uint32_t blocker;
        std::vector<uint32_t> remove;
    } cases[] = {
        {"inside the primary", false, 63, 800, false, 0, {kPrimary}},
        {"the primary's own range", false, 63, 937, false, 0, {kPrimary}},
        {"across two partitions: none contains it", false, 63, 2000, false, 0, {}},
        {"in free space", false, 12100, 500, false, 0, {}},
        {"over the zone", false, 9500, 100, true, kZone, {}},
        {"reaching into the zone", false, 8000, 1001, true, kZone, {}},
        {"ending at the zone", false, 8000, 1000, false, 0, {kExtended}},
        {"logical, the extended holding no zone",
         false,
         1100,
         400,
         false,
         0,
         {kExtended, kLogical}},
        // Deleting the extended partition would take the zone with it.
        {"logical, the extended holding the zone", true, 1100, 400, true, kZone, {}},
        {"no sectors", false, 63, 0, true, 0, {}},
        {"end past 64 bits", false, UINT64_MAX - 5, 10, true, 0, {}},
    };
    for (const auto& c : cases) {
        const Flitback::Clearance got =
            Flitback::ClearForPartition(Disk(c.zone_in_extended), c.first, c.sectors);
        EXPECT_EQ(got.blocked, c.blocked) << c.name;
        EXPECT_EQ(got.blocker, c.blocker) << c.name;
        EXPECT_EQ(got.remove, c.remove) << c.name;
    }
}

// The archive's holder is kept as the zone is; a holder whose end the
// layer reports past 64 bits blocks everything.
TEST(PartitionClearance, ArchiveHolderAndBrokenHolders) {
    std::vector<LocalHolder> d = {{kPrimary, 63, 937, true, true}};
    Flitback::Clearance got = Flitback::ClearForPartition(d, 100, 10);
    EXPECT_TRUE(got.blocked);
    EXPECT_EQ(got.blocker, kPrimary);

    d = {{kPrimary, 63, 937, true, false}, {kLogical, UINT64_MAX, 2, true, false}};
    got = Flitback::ClearForPartition(d, 100, 10);
    EXPECT_TRUE(got.blocked);
    EXPECT_EQ(got.blocker, kLogical);
    EXPECT_TRUE(got.remove.empty());
}

}  // namespace
