// The bytes of one table: type byte and saved type, the saved-type record
// and its checksum, the order of free slots.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fdisk/ver2/mbr/mbr_format.h"

namespace {

using namespace Fdisk::Mbr;

// raw is the type byte of the entry and saved the byte kept for its slot in the saved-type record;
// real and mode are what the two must be read as together.
struct TypeCase {
    uint8_t raw;
    uint8_t saved;
    uint32_t real;
    HiddenMode mode;
};

TEST(MbrFormat, TypeByteAndSavedTypeGiveRealTypeAndMode) {
    const TypeCase cases[] = {
        {0x17, 0, 0x07, Hidden},     // hidden NTFS by bit 0x10
        {0x1B, 0, 0x0B, Hidden},     // hidden FAT32
        {0x93, 0, 0x93, Visible},    // 0x83 | 0x10 is no FAT or NTFS type
        {0xBB, 0x83, 0x83, Hidden},  // placeholder with the real type saved
        {0x00, 0x83, 0x83, HiddenAsEmpty},
        {0x83, 0x07, 0x83, Visible},  // a stale saved type does not win
        {0xBB, 0, 0xBB, Visible},
    };
    for (const TypeCase& c : cases) {
        const TypeState ts = ReadType(c.raw, c.saved);
        // The cast to int makes a failure print a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(ts.real_type, c.real) << int(c.raw);
        EXPECT_EQ(ts.mode, c.mode) << int(c.raw);
        // The way back is checked only where it has one answer. MakeRaw gets just the real type
        // and the mode, so it cannot bring back the stale 0x07 saved beside a visible 0x83.
        if (c.mode != Visible || c.saved == 0) {
            const RawType back = MakeRaw(uint8_t(c.real), c.mode);
            EXPECT_EQ(back.raw, c.raw) << int(c.raw);
            EXPECT_EQ(back.saved, c.saved) << int(c.raw);
        }
    }
}

TEST(MbrFormat, SavedTypeRecordNeedsLengthAndChecksum) {
    Tail t;
    EXPECT_FALSE(t.SavedTypesValid());
    t.SetSavedType(2, 0x83);
    EXPECT_TRUE(t.SavedTypesValid());
    EXPECT_EQ(t.SavedType(2), 0x83);
    uint8_t sector[512] = {};
    t.ToSector(sector);
    // Flipping the lowest bit moves this byte by exactly one, so no other byte can make up for it
    // and the whole record must be dropped.
    sector[0x1AA] ^= 1;  // the sum no longer comes to 0
    const Tail bad = Tail::FromSector(sector);
    EXPECT_FALSE(bad.SavedTypesValid());
    // With the record refused, the saved type reads as 0, and 0xBB then stands for itself, as in
    // the last row of the type cases.
    EXPECT_EQ(bad.SavedType(2), 0);
    EXPECT_EQ(ReadType(0xBB, bad.SavedType(2)).real_type, 0xBBu);
}

TEST(MbrFormat, VisibleEntryLeavesBootCodeUnderTheRecordAlone) {
    uint8_t sector[512];
    // A varied, mostly nonzero pattern makes a stray write show up, which a zeroed sector could
    // hide.
    for (int i = 0; i < 512; ++i) sector[i] = uint8_t(i * 7 + 1);  // boot code everywhere
    sector[0x1FE] = 0x55;
    sector[0x1FF] = 0xAA;
    Tail t = Tail::FromSector(sector);
    // If the pattern happened to form a valid record, the rest of the test would not show that
    // boot code is left alone.
    ASSERT_FALSE(t.SavedTypesValid());
    Entry e;
    e.start = 2048;
    e.count = 4096;
    PutEntryWithType(t, 1, e, 0x83, Visible);
    PutEntryWithType(t, 2, e, 0x07, Hidden);  // FAT/NTFS hide needs no saved type
    uint8_t out[512];
    // The output starts as a copy of the input, so a difference below 0x1BE, where the entries
    // begin, can only come from ToSector.
    std::copy(sector, sector + 512, out);
    t.ToSector(out);
    EXPECT_TRUE(std::equal(sector, sector + 0x1BE, out)) << "bytes before the entries changed";
    EXPECT_EQ(t.GetEntry(2).type, 0x17);

    PutEntryWithType(t, 3, e, 0x83, Hidden);  // this one must save its type
    EXPECT_TRUE(t.SavedTypesValid());
    EXPECT_EQ(t.SavedType(3), 0x83);
    EXPECT_EQ(t.GetEntry(3).type, 0xBB);
}

TEST(MbrFormat, FreeSlotOrderAndSlotsHiddenAsEmptyStayTaken) {
    Tail t;
    EXPECT_EQ(FreeSlot(t, false), 0);
    EXPECT_EQ(FreeSlot(t, true), 1);
    Entry e;
    e.start = 63;
    e.count = 100;
    PutEntryWithType(t, 0, e, 0x83, HiddenAsEmpty);
    // The type byte is 0, as in an unused slot, yet FreeSlot must go on to slot 1. Judging by the
    // type byte alone would hand out a slot that still holds a partition.
    EXPECT_EQ(t.GetEntry(0).type, 0);
    EXPECT_EQ(FreeSlot(t, false), 1);
    PutEntryWithType(t, 1, e, 0x83, Visible);
    PutEntryWithType(t, 2, e, 0x83, Visible);
    EXPECT_EQ(FreeSlot(t, true), 3);
    PutEntryWithType(t, 3, e, 0x83, Visible);
    // Slot 0 counts as taken here too, so -1 means that none of the four slots is left.
    EXPECT_EQ(FreeSlot(t, true), -1);
}

// sector is where the table itself lies, and the starts in entries count from there. They fill the
// slots in order from 0.
struct StyleCase {
    const char* name;
    uint64_t sector;
    std::vector<std::pair<uint8_t, uint32_t>> entries;  // type, relative start
    uint8_t sectors_per_track;
    EbrStyle style;
    HiddenMode mode = Visible;  // of the first entry
};

TEST(MbrFormat, TablesAreClassifiedByWhereTheirPartitionStarts) {
    // 255 x 63: from sector 67585 to the second track of the next cylinder
    // (80325 + 63) lie 12803 sectors.
    const StyleCase cases[] = {
        {"the MBR is always near", 0, {{0x83, 90000}}, 63, StyleNear},
        {"partition 2048 sectors on", 67584, {{0x83, 2048}, {0x05, 45056}}, 63, StyleNear},
        {"partition just before the second track of the next cylinder",
         67584,
         {{0x83, 12802}},
         63,
         StyleNear},
        {"partition at that track", 67584, {{0x83, 12803}}, 63, StyleFar},
        {"partition cylinders on", 67584, {{0x83, 22416}, {0x05, 45056}}, 63, StyleFar},
        {"only a link", 67584, {{0x05, 45056}}, 63, StyleEmpty},
        {"nothing at all", 67584, {}, 63, StyleEmpty},
        {"two links and no partition", 67584, {{0x05, 45056}, {0x0F, 90000}}, 63, StyleFar},
        {"a partition hidden as empty still counts",
         67584,
         {{0x83, 63}},
         63,
         StyleNear,
         HiddenAsEmpty},
        {"no geometry: a table with a partition is near", 67584, {{0x83, 22416}}, 0, StyleNear},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tail tail;
        int slot = 0;
        for (const auto& [type, start] : c.entries) {
            Entry e;
            e.start = start;
            e.count = 2048;
            PutEntryWithType(tail, slot, e, type, slot == 0 ? c.mode : Visible);
            ++slot;
        }
        // 254 is the highest head number, which gives 255 heads. A sectors_per_track of 0 is the
        // case without geometry.
        const Fdisk::Geometry g{c.sectors_per_track, 254, 1000};
        EXPECT_EQ(ClassifyTable(tail, c.sector, g), c.style);
    }
}

}  // namespace
