/*
 * Pins the names of partition type bytes and the predicates that sort these bytes into classes.
 * Hand-picked samples come first; later tests run over all 256 values and compare the predicates
 * with sets written out here, so a byte that slips into or out of a class shows up. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "storage/part_types.h"

using namespace PartTypes;

TEST(PartTypes, NamesOfTheTable) {
    EXPECT_EQ(NameCount(), 151);
    EXPECT_STREQ(Name(0x07), "NTFS, HPFS");
    EXPECT_STREQ(Name(0x17), "Hidden NTFS, HPFS");
    EXPECT_STREQ(Name(0xbc), "Qorvane Lockzone");
    EXPECT_STREQ(Name(0xff), "Xenix BBT");
    // A type byte without a name gives null, not an empty string, so a caller has to check before
    // printing.
    EXPECT_EQ(Name(0x0d), nullptr);
    EXPECT_EQ(Name(0x15), nullptr);
    int named = 0;
    // Counts through Name itself, so the table's size and the lookup cannot drift apart. The
    // counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int t = 0; t < 256; ++t) named += Name(uint8_t(t)) != nullptr;
    EXPECT_EQ(named, 151);
}

TEST(PartTypes, Classes) {
    struct Case {
        uint8_t t;
        bool fat32, ext, fat1216, lba, hiding, fat, fat_ntfs;
    };
    const Case cases[] = {
        {0x01, false, false, true, false, false, true, true},
        {0x06, false, false, true, false, false, true, true},
        {0x07, false, false, false, false, false, false, true},
        {0x0b, true, false, false, false, false, true, true},
        {0x0c, true, false, false, true, false, true, true},
        {0x0e, false, false, true, true, false, true, true},
        {0x0f, false, true, false, true, false, false, false},
        {0x05, false, true, false, false, false, false, false},
        {0x42, false, false, false, false, true, false, false},
        {0xee, false, false, false, false, true, false, false},
        {0x83, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.t));
        EXPECT_EQ(IsFat32(c.t), c.fat32);
        EXPECT_EQ(IsExtended(c.t), c.ext);
        EXPECT_EQ(IsFat1216(c.t), c.fat1216);
        EXPECT_EQ(IsLba(c.t), c.lba);
        EXPECT_EQ(IsLayoutHiding(c.t), c.hiding);
        EXPECT_EQ(IsFat(c.t), c.fat);
        EXPECT_EQ(IsFatOrNtfs(c.t), c.fat_ntfs);
    }
    // 0x0e is FAT16 with LBA addressing: in the FAT12/16 class above, but not in its
    // cylinder-addressed part. 0x07 is the reverse case, no LBA type but accepted here.
    EXPECT_FALSE(IsFat1216ByCylinders(0x0e));
    EXPECT_TRUE(IsLbaOrNtfs(0x07));
}

TEST(PartTypes, PairsAndOrdinaryData) {
    EXPECT_TRUE(Compatible(0x0e, 0x06));
    // Compatible stays within one FAT width, while SameFamily below joins FAT32 with FAT12/16:
    // 0x0b and 0x06 fail the first and pass the second.
    EXPECT_FALSE(Compatible(0x0b, 0x06));
    EXPECT_TRUE(Compatible(0x0b, 0x0c));
    EXPECT_TRUE(SameFamily(0x0b, 0x06));
    EXPECT_FALSE(SameFamily(0x07, 0x06));
    EXPECT_TRUE(IsOrdinaryData(0x42, false));
    // The second argument also rules out the layout-hiding types; extended and empty entries are
    // refused without it.
    EXPECT_FALSE(IsOrdinaryData(0x42, true));
    EXPECT_FALSE(IsOrdinaryData(0x0f, false));
    EXPECT_FALSE(IsOrdinaryData(0x00, false));
    EXPECT_TRUE(IsOrdinaryData(0x83, true));
}

// The disk model's and the scheme drivers' readings of "extended" part only
// at the Linux extended type.
TEST(PartTypes, TheTwoExtendedReadingsDifferOnlyAtLinuxExtended) {
    for (int t = 0; t < 256; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(IsAnyExtended(uint8_t(t)), IsExtended(uint8_t(t)) || t == 0x85);
    }
    EXPECT_FALSE(IsExtended(0x85));
    EXPECT_TRUE(IsAnyExtended(0x85));
    // Ordinary data follows the narrower reading, so 0x85 still counts as data.
    EXPECT_TRUE(IsOrdinaryData(0x85, true));
}

// Every class over every type byte, against the sets the classes are
// defined by; a mask with one bit too many shows here, not in a sample.
TEST(PartTypes, EveryTypeByteFallsInExactlyItsClasses) {
    auto in = [](int t, std::initializer_list<int> set) {
        for (int s : set)
            if (s == t) return true;
        return false;
    };
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const uint8_t t = uint8_t(i);
        const bool fat32 = in(i, {0x0b, 0x0c});
        const bool fat1216 = in(i, {0x01, 0x04, 0x06, 0x0e});
        const bool hiding = in(i, {0x42, 0x44, 0x54, 0x55, 0xee});
        EXPECT_EQ(IsFat32(t), fat32);
        EXPECT_EQ(IsDynamicOrGpt(t), in(i, {0x42, 0xee}));
        EXPECT_EQ(IsExtended(t), in(i, {0x05, 0x0f}));
        EXPECT_EQ(IsFat1216ByCylinders(t), in(i, {0x01, 0x04, 0x06}));
        EXPECT_EQ(IsFat1216(t), fat1216);
        EXPECT_EQ(IsLba(t), in(i, {0x0c, 0x0e, 0x0f}));
        EXPECT_EQ(IsLbaOrNtfs(t), in(i, {0x0c, 0x0e, 0x0f, 0x07}));
        EXPECT_EQ(IsLayoutHiding(t), hiding);
        EXPECT_EQ(IsFat(t), fat1216 || fat32);
        EXPECT_EQ(IsFatOrNtfs(t), fat1216 || fat32 || i == 0x07);
        EXPECT_EQ(IsOrdinaryData(t, false), !in(i, {0x00, 0x05, 0x0f}));
        EXPECT_EQ(IsOrdinaryData(t, true), !in(i, {0x00, 0x05, 0x0f}) && !hiding);
        EXPECT_EQ(Compatible(t, 0x06), i == 0x06 || fat1216);
        EXPECT_EQ(Compatible(t, 0x0c), i == 0x0c || fat32);
        EXPECT_EQ(SameFamily(t, 0x0b), i == 0x0b || fat1216 || fat32);
        // 0x83 is in neither FAT set, which leaves equality as the sole match.
        EXPECT_EQ(SameFamily(t, 0x83), i == 0x83);
    }
}
