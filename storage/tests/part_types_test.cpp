#include <gtest/gtest.h>

#include "storage/part_types.h"

using namespace PartTypes;

TEST(PartTypes, NamesOfTheTable) {
    EXPECT_EQ(NameCount(), 151);
    EXPECT_STREQ(Name(0x07), "NTFS, HPFS");
    EXPECT_STREQ(Name(0x17), "Hidden NTFS, HPFS");
    EXPECT_STREQ(Name(0xbc), "Qorvane Lockzone");
    EXPECT_STREQ(Name(0xff), "Xenix BBT");
    EXPECT_EQ(Name(0x0d), nullptr);
    EXPECT_EQ(Name(0x15), nullptr);
    int named = 0;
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
    EXPECT_FALSE(IsFat1216ByCylinders(0x0e));
    EXPECT_TRUE(IsLbaOrNtfs(0x07));
}

TEST(PartTypes, PairsAndOrdinaryData) {
    EXPECT_TRUE(Compatible(0x0e, 0x06));
    EXPECT_FALSE(Compatible(0x0b, 0x06));
    EXPECT_TRUE(Compatible(0x0b, 0x0c));
    EXPECT_TRUE(SameFamily(0x0b, 0x06));
    EXPECT_FALSE(SameFamily(0x07, 0x06));
    EXPECT_TRUE(IsOrdinaryData(0x42, false));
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
    EXPECT_TRUE(IsOrdinaryData(0x85, true));
}
