/*
 * Checks the placeholder for an absent disk: transfers fail, locks succeed, its id can be
 * replaced, and visitors receive it through an overload of its own.
 */
#include "fdisk/ver2/ldm/disk_missing.h"

#include <gtest/gtest.h>

#include "fdisk/ver2/errors.h"

namespace {

TEST(DiskMissing, RefusesEveryTransferAndGrantsEveryLock) {
    Fdisk::DiskMissing disk;
    uint8_t buf[512] = {};
    for (int op : {Fdisk::SimpleDisk::kRead, Fdisk::SimpleDisk::kWrite}) {
        Common::Error e = disk.GetSimpleDisk()->IoOp(op, 0, buf, 1);
        ASSERT_TRUE(e.Failed());
        // With zero sectors even sector 0 is out of range, yet the refusal must be reported as
        // AccessRefused.
        EXPECT_EQ(e.Code(), Fdisk::Err::AccessRefused);
    }
    EXPECT_FALSE(disk.Lock().Failed());
    EXPECT_FALSE(disk.Unlock().Failed());
    EXPECT_EQ(disk.GetSimpleDisk()->SectorCount(), 0u);
}

TEST(DiskMissing, TakesANewIdAndThenTheMembersId) {
    Fdisk::DiskMissing a, b;
    EXPECT_NE(a.GetId(), 0u);
    // The declaration constructs a before b, so b must get the very next id.
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
    a.SetId(77);
    EXPECT_EQ(a.GetId(), 77u);
}

TEST(DiskMissing, VisitorsSeeAPlaceholder) {
    struct Seen : Fdisk::DiskVisitor {
        int missing = 0;
        void Visit(Fdisk::DiskMissing&) override { ++missing; }
    } seen;
    Fdisk::DiskMissing disk;
    disk.Accept(seen);
    EXPECT_EQ(seen.missing, 1);
}

}  // namespace
