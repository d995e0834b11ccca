// Damaged and unusual partition tables as the disk model opens them: the
// first walk, the folding walk after the tree is saved, the tree read again
// when planned changes are accepted, and every table written back. Whatever the tables say, the
// walks end, nothing is written while reading, and a disk with a broken table refuses the write of
// its tables with an error. The cases are the inputs the fuzz target of the walk and its unit tests
// found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "storage/da_computer.h"
#include "storage/errors_disk.h"
#include "storage/partition_refresh.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"

using namespace Processor::Bytes;

namespace {

// One entry of a table sector; every sector named gets the 0xAA55 mark.
struct EntryAt {
    uint64_t sector;
    int index;
    uint8_t type;
    uint32_t rel_start;
    uint32_t sectors;
};

struct Case {
    const char* name;
    std::vector<EntryAt> entries;
    std::vector<std::string> layout;  // after the tree is read again
    bool broken;
};

void Lay(TestSupport::mem_disk* d, const std::vector<EntryAt>& entries) {
    for (const EntryAt& e : entries) {
        uint8_t* s = d->data.data() + e.sector * 512;
        uint8_t* raw = s + 446 + 16 * e.index;
        raw[4] = e.type;
        PutLe32(raw + 8, e.rel_start);
        PutLe32(raw + 12, e.sectors);
        s[510] = 0x55;
        s[511] = 0xAA;
    }
}

size_t Writes(const TestSupport::mem_disk* d) {
    size_t n = 0;
    for (const auto& call : d->calls) n += call.kind == Fdisk::SimpleDisk::kWrite;
    return n;
}

const Case kCases[] = {
    // An extended boot record whose only entry links to itself.
    {"first record linking to itself", {{0, 0, 0x05, 1, 63}, {1, 0, 0x05, 0, 63}}, {}, true},
    // Behind a record with a partition: folding the record that links to
    // itself left the entry naming it again, and it was read and folded
    // without end.
    {"record behind a partition linking to itself",
     {{0, 0, 0x05, 1, 63}, {1, 0, 0x83, 1, 4}, {1, 1, 0x05, 8, 4}, {9, 0, 0x05, 8, 4}},
     {"2:4:83"},
     true},
    // Two records with nothing but links, each naming the other.
    {"two records linking to each other",
     {{0, 0, 0x05, 1, 63},
      {1, 0, 0x83, 1, 4},
      {1, 1, 0x05, 8, 4},
      {9, 1, 0x05, 16, 4},
      {17, 2, 0x0f, 8, 4}},
     {"2:4:83"},
     true},
    // A ring that comes back to the record of a logical partition.
    {"ring back to a record with a partition",
     {{0, 0, 0x05, 1, 63}, {1, 0, 0x83, 1, 4}, {1, 1, 0x05, 8, 4}, {9, 0, 0x05, 0, 8}},
     {"2:4:83"},
     true},
    // A sound chain whose first record is empty (its partition deleted in
    // place): folding that record while reading moved the start the other
    // links count from, and the next record was looked for in the wrong
    // sector and taken as broken.
    {"empty first record",
     {{0, 0, 0x83, 2, 6},
      {0, 1, 0x05, 8, 50},
      {8, 1, 0x05, 10, 8},
      {18, 0, 0x83, 2, 4},
      {18, 1, 0x05, 16, 8},
      {24, 0, 0x07, 2, 4}},
     {"2:6:83", "20:4:83", "26:4:07"},
     false},
    // Behind a folded first record, a record whose partition is empty: its
    // link was left counting from the old first record, and the tables
    // written back named a sector holding no record.
    {"empty partition behind a folded first record",
     {{0, 0, 0x83, 2, 6},
      {0, 1, 0x05, 8, 50},
      {8, 1, 0x05, 9, 7},
      {17, 0, 0x17, 6, 6},
      {17, 1, 0x05, 17, 7},
      {25, 1, 0x07, 0, 0}},
     {"2:6:83", "23:6:07h", "25:0:07"},
     false},
    // A chain that links back to a record before the one that follows the
    // empty first record: folding that record would leave a link no table
    // can describe, so the record is kept.
    {"chain linking back before its second record",
     {{0, 1, 0x05, 8, 50},
      {8, 1, 0x05, 22, 8},
      {30, 0, 0x83, 2, 2},
      {30, 1, 0x05, 4, 4},
      {12, 0, 0x83, 2, 2}},
     {"32:2:83", "14:2:83"},
     false},
};

}  // namespace

TEST(WalkInput, DamagedChainsEndAndAreNeverWritten) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestSupport::mem_disk_owner o;
        register_computer(o.c);
        TestSupport::mem_disk* d = o.add(64);
        Lay(d, c.entries);

        // As the computer's first update opens the disk.
        refresh_partitions(o.c, 0, nullptr);
        d->save_structure();
        refresh_partitions(o.c, kWalkFold, nullptr);
        // The tree read again from the disk by a folding walk.
        accept_planned_changes();
        EXPECT_EQ(Writes(d), 0u) << "reading the tables wrote to the disk";
        EXPECT_EQ(TestSupport::Layout(d), c.layout);
        EXPECT_EQ(has_broken_tables(d), c.broken);

        // The folding walk over the tree in memory, as opening runs it.
        refresh_partitions(o.c, kWalkFold, nullptr);
        EXPECT_EQ(Writes(d), 0u);
        EXPECT_EQ(TestSupport::Layout(d), c.layout);

        const std::vector<uint8_t> before = d->data;
        for_each_in_tree(d->root, [](holder* h) {
            if (h->is_table()) h->set_dirty(true);
        });
        Common::Error e;
        refresh_partitions(o.c, kWalkWrite, d, &e);
        if (c.broken) {
            EXPECT_EQ(e.Code(), Storage::Err::StructureWrite);
            EXPECT_EQ(Writes(d), 0u);
            EXPECT_TRUE(d->data == before);
        } else {
            EXPECT_FALSE(e);
            EXPECT_GT(Writes(d), 0u);
            d->save_structure();
            accept_planned_changes();
            EXPECT_EQ(TestSupport::Layout(d), c.layout) << "the tables written back read alike";
        }
    }
}

TEST(WalkInput, AChainOfMoreRecordsThanAWalkReadsIsBrokenAndNotWritten) {
    // Each record holds one sector's partition and links to the next one:
    // 1100 records, more than a disk's walk reads.
    constexpr uint32_t kRecords = 1100;
    TestSupport::mem_disk_owner o;
    register_computer(o.c);
    TestSupport::mem_disk* d = o.add(2 * kRecords + 2);
    std::vector<EntryAt> entries = {{0, 0, 0x05, 1, 2 * kRecords}};
    for (uint32_t k = 0; k < kRecords; ++k) {
        entries.push_back({1 + 2 * k, 0, 0x83, 1, 1});
        if (k + 1 < kRecords) entries.push_back({1 + 2 * k, 1, 0x05, 2 * (k + 1), 2});
    }
    Lay(d, entries);
    refresh_partitions(o.c, 0, nullptr);
    d->save_structure();
    refresh_partitions(o.c, kWalkFold, nullptr);
    EXPECT_TRUE(has_broken_tables(d));
    const size_t shown = TestSupport::Layout(d).size();
    EXPECT_GT(shown, 250u) << "the partitions of the records read are shown";
    EXPECT_LT(shown, kRecords);
    for_each_in_tree(d->root, [](holder* h) {
        if (h->is_table()) h->set_dirty(true);
    });
    Common::Error e;
    refresh_partitions(o.c, kWalkWrite, d, &e);
    EXPECT_EQ(e.Code(), Storage::Err::StructureWrite);
    EXPECT_EQ(Writes(d), 0u);
}
