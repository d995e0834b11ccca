// Extents and states of volumes over disks in every state.
#include <gtest/gtest.h>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "fdisk/ver2/ldm/tests/model_kit.h"

namespace {

using namespace Fdisk;
using LdmTest::GroupKit;
namespace DT = LdmDiskType;
namespace VS = LdmVolumeState;

TEST(LdmVolumeState, StatesByLayoutAndDiskTypes) {
    struct Case {
        const char* what;
        uint8_t layout;
        int plexes;
        int columns;  // sub-disks per plex, one disk each
        uint32_t flags;
        // A flat list that the loops below use up in order. For RAID 0+1 the first two entries are
        // plex 1 and the last two plex 2, so the missing disk breaks plex 2 and leaves plex 1
        // whole. The list must hold plexes * columns entries.
        std::vector<uint32_t> disk_types;  // per sub-disk, plex by plex
        // A stalled disk leaves a simple volume healthy, but counts as lost in a mirror or a
        // parity volume: RAID-5 with one missing and one stalled disk has lost two columns and
        // fails.
        uint32_t state;
    } cases[] = {
        {"simple", 2, 1, 1, 0x11, {DT::kDynamic}, VS::kHealthy},
        {"simple on a stalled disk", 2, 1, 1, 0x11, {DT::kStalled}, VS::kHealthy},
        {"simple on a missing disk", 2, 1, 1, 0x11, {DT::kMissing}, VS::kFailed},
        {"spanned with a corrupted disk",
         2,
         1,
         2,
         0x11,
         {DT::kDynamic, DT::kCorrupted},
         VS::kFailed},
        {"striped", 1, 1, 3, 0x11, {DT::kDynamic, DT::kDynamic, DT::kDynamic}, VS::kHealthy},
        {"mirror", 2, 2, 1, 0x11, {DT::kDynamic, DT::kDynamic}, VS::kHealthy},
        {"mirror with a stalled plex",
         2,
         2,
         1,
         0x11,
         {DT::kDynamic, DT::kStalled},
         VS::kFailedRedundancy},
        {"mirror without a whole plex", 2, 2, 1, 0x11, {DT::kMissing, DT::kStalled}, VS::kFailed},
        {"RAID 0+1 one plex lost",
         1,
         2,
         2,
         0x11,
         {DT::kDynamic, DT::kDynamic, DT::kDynamic, DT::kMissing},
         VS::kFailedRedundancy},
        {"RAID-5",
         3,
         1,
         4,
         0x13,
         {DT::kDynamic, DT::kDynamic, DT::kDynamic, DT::kDynamic},
         VS::kHealthy},
        {"RAID-5 one missing",
         3,
         1,
         4,
         0x13,
         {DT::kDynamic, DT::kMissing, DT::kDynamic, DT::kDynamic},
         VS::kFailedRedundancy},
        {"RAID-5 two missing",
         3,
         1,
         4,
         0x13,
         {DT::kMissing, DT::kDynamic, DT::kStalled, DT::kDynamic},
         VS::kFailed},
        {"parity stripe set one stalled",
         3,
         1,
         3,
         0x900013,
         {DT::kDynamic, DT::kStalled, DT::kDynamic},
         VS::kFailedRedundancy},
    };
    for (const Case& c : cases) {
        GroupKit k;
        k.Volume(1, "V", 5, 3000, c.flags);
        // Disk RIDs count up from 100 and sub-disk RIDs from 1100, which keeps them apart from the
        // volume (1) and the plexes (10 and 11). The RID advances with each column, so no two
        // sub-disks share a disk.
        uint64_t rid = 100;
        size_t n = 0;
        for (int p = 0; p < c.plexes; ++p) {
            uint64_t plex = 10 + uint64_t(p);
            k.Plex(plex, "V-0" + std::to_string(p + 1), 1, c.layout, 128, uint32_t(c.columns));
            for (int col = 0; col < c.columns; ++col, ++rid) {
                k.Member(rid, c.disk_types[n++]);
                k.Subdisk(1000 + rid, plex, rid, 0, 1000, 0, uint32_t(col));
            }
        }
        k.Link();
        EXPECT_EQ(GetVolumeState(*k.group, *k.group->FindRecord(1)), c.state) << c.what;
    }
}

TEST(LdmVolumeState, SubdiskOnADiskTheGroupLacksLeavesTheStateUndetermined) {
    GroupKit k;
    k.Volume(1, "V");
    k.Plex(2, "V-01", 1, 2);
    // No member with RID 77 is added, so the sub-disk points at a disk the group does not have.
    k.Subdisk(3, 2, 77, 0, 10);
    k.Link();
    EXPECT_EQ(GetVolumeState(*k.group, *k.group->FindRecord(1)), VS::kUndetermined);
    // There is room for the one entry the volume would have, so the error cannot come from a short
    // array.
    uint32_t count = 1;
    LdmLayoutEntry e;
    Common::Error err = GetVolumeLayout(*k.group, *k.group->FindRecord(1), &e, count);
    ASSERT_TRUE(err.Failed());
    EXPECT_EQ(err.Code(), LdmErr::kBadMagic);
}

TEST(LdmVolumeState, LayoutEntries) {
    GroupKit k;
    LdmRecord* v = k.Volume(1, "V", 5, 2000);
    k.Plex(2, "V-01", 1, 2);
    LdmRecord* p2 = k.Plex(3, "V-02", 1, 2);
    p2->plex.plx_flags = 0x02;
    k.Member(20, DT::kDynamic, 63, 10000);
    // The missing disk has a public region of size 0, yet its extent of 2000 sectors at 500 is
    // accepted below: the region limit does not apply to it.
    k.Member(21, DT::kMissing, 0, 0);
    k.Subdisk(30, 2, 20, 100, 2000);
    k.Subdisk(31, 3, 21, 500, 2000);
    k.Link();

    // With no array the call succeeds and just reports the number of entries.
    uint32_t count = 0;
    ASSERT_FALSE(GetVolumeLayout(*k.group, *v, nullptr, count).Failed());
    EXPECT_EQ(count, 2u);
    LdmLayoutEntry one[1];
    // The count goes in as the capacity and comes back as the number needed, also when the call
    // fails for lack of room.
    count = 1;
    Common::Error e = GetVolumeLayout(*k.group, *v, one, count);
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), LdmErr::kNoSpace);
    EXPECT_EQ(count, 2u);

    std::vector<LdmLayoutEntry> entries;
    ASSERT_FALSE(GetVolumeLayout(*k.group, *v, entries).Failed());
    ASSERT_EQ(entries.size(), 2u);
    // The entries are told apart by disk, so the test does not depend on their order.
    const LdmLayoutEntry* on_disk = entries[0].disk->rid == 20 ? &entries[0] : &entries[1];
    const LdmLayoutEntry* lost = on_disk == &entries[0] ? &entries[1] : &entries[0];
    // The start is counted from the beginning of the disk: the public region at 63 plus the
    // sub-disk's 100 gives 163.
    EXPECT_EQ(on_disk->start, 63u + 100);
    EXPECT_TRUE(on_disk->present);
    EXPECT_EQ(on_disk->disk_state, DT::kDynamic);
    // The index follows the number after the hyphen in the plex name: 1 for V-01, 2 for V-02.
    EXPECT_EQ(on_disk->plex_index, 1u);
    EXPECT_EQ(on_disk->needs_resync, 0u);
    EXPECT_EQ(lost->start, 500u);
    EXPECT_FALSE(lost->present);
    EXPECT_EQ(lost->disk_state, DT::kMissing);
    EXPECT_EQ(lost->plex_index, 2u);
    // This comes from the flag 0x02 set on the plex above, not from the disk being missing.
    EXPECT_EQ(lost->needs_resync, 1u);
}

TEST(LdmVolumeState, ExtentOutsideThePublicRegionIsRefused) {
    struct Case {
        uint64_t start, size;
        // The region has 1000 sectors, and an extent may end exactly at its end: 999 + 1 passes,
        // 1000 + 1 does not. In the last case start + size wraps round to 1, so a check on the
        // plain sum would let it through.
        bool ok;
    } cases[] = {{0, 1000, true},
                 {0, 1001, false},
                 {999, 1, true},
                 {1000, 1, false},
                 {UINT64_MAX, 2, false}};
    for (const Case& c : cases) {
        GroupKit k;
        LdmRecord* v = k.Volume(1, "V");
        k.Plex(2, "V-01", 1, 2);
        k.Member(20, DT::kDynamic, 63, 1000);
        k.Subdisk(30, 2, 20, c.start, c.size);
        k.Link();
        std::vector<LdmLayoutEntry> entries;
        Common::Error e = GetVolumeLayout(*k.group, *v, entries);
        EXPECT_EQ(!e.Failed(), c.ok) << c.start << "+" << c.size;
        if (e.Failed()) {
            EXPECT_EQ(e.Code(), LdmErr::kDatabaseCorrupted);
        }
    }
}

}  // namespace
