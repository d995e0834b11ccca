// The backup marks of a plain disk's holders are no planned change: a
// discard of the planned changes (which every replay of the journal starts
// with, the commit's too) rebuilds the shown tree from the saved one and
// keeps the marks and priorities of the holders that come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "processor/byte_order.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/partition_refresh.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"

namespace {

// Two primary entries of the first sector, at sectors 8 and 24.
void LayTwoPartitions(TestSupport::mem_disk* d) {
    uint8_t* s = d->data.data();
    for (int i = 0; i < 2; ++i) {
        uint8_t* raw = s + 446 + 16 * i;
        raw[4] = 0x83;
        Processor::Bytes::PutLe32(raw + 8, uint32_t(8 + 16 * i));
        Processor::Bytes::PutLe32(raw + 12, 16);
    }
    s[510] = 0x55;
    s[511] = 0xAA;
}

struct Mark {
    uint32_t value;
    uint8_t priority;
    bool operator==(const Mark&) const = default;
};

// The marks of the disk's partitions by their first sector.
std::map<uint64_t, Mark> Marks(plain_disk* d) {
    std::map<uint64_t, Mark> out;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition()) out[h->start] = {h->backup_value, h->backup_priority};
    return out;
}

}  // namespace

TEST(BackupMarks, ADiscardOfThePlannedChangesKeepsThem) {
    TestSupport::mem_disk_owner o;
    register_computer(o.c);
    TestSupport::mem_disk* d = o.add(64);
    LayTwoPartitions(d);
    // As the computer's first update opens the disk and the plan starts.
    refresh_partitions(o.c, 0, nullptr);
    d->save_structure();
    refresh_partitions(o.c, kWalkFold, nullptr);
    ASSERT_EQ(Marks(d).size(), 2u);

    // Marked after the tree was saved, as a backup's preparation marks.
    for (holder* h = d->holders.first; h; h = h->next) {
        if (!h->is_partition()) continue;
        h->backup_value = h->start == 8 ? 1 : 2;
        h->backup_priority = h->start == 8 ? 0 : 1;
    }
    const std::map<uint64_t, Mark> want = {{8, {1, 0}}, {24, {2, 1}}};
    ASSERT_EQ(Marks(d), want);
    discard_planned_changes();
    EXPECT_EQ(Marks(d), want) << "the marks went with the discard";
    // A second discard (a replay again) keeps them as well.
    discard_planned_changes();
    EXPECT_EQ(Marks(d), want);
}
