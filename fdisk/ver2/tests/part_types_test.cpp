// MBR partition-type classes and the clock functions.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <set>
#include <vector>

#include "fdisk/ver2/clock.h"
#include "fdisk/ver2/part_types.h"

namespace Fdisk {
namespace {

// Compares each partition-type predicate with a written-out set of type bytes, then checks the
// predicates that take a flag or a pair of types, and finally brackets the clock functions between
// two gettimeofday calls. A change to a predicate needs the matching set here changed too.
TEST(PartTypesTest, ClassesOverAllTypes) {
    struct Row {
        const char* name;
        bool (*fn)(uint32_t);
        std::set<uint32_t> members;
    };
    // The classes overlap: 0x0F is extended, lba and special at once, while 0x85 is extended but
    // not special.
    const std::vector<Row> rows = {
        {"extended", IsExtendedType, {0x05, 0x0F, 0x85}},
        {"fat16", IsFat16Type, {0x01, 0x04, 0x06}},
        {"fat16 or lba", IsFat16OrLbaType, {0x01, 0x04, 0x06, 0x0E}},
        {"fat32", IsFat32Type, {0x0B, 0x0C}},
        {"fat", IsFatType, {0x01, 0x04, 0x06, 0x0E, 0x0B, 0x0C}},
        {"fat or ntfs", IsFatOrNtfsType, {0x01, 0x04, 0x06, 0x0E, 0x0B, 0x0C, 0x07}},
        {"fat16 or ntfs", IsFat16OrNtfsType, {0x01, 0x04, 0x06, 0x07}},
        {"lba", IsLbaType, {0x0E, 0x0C, 0x0F}},
        {"special", IsSpecialType, {0x05, 0x0F, 0x12, 0x84, 0xA0, 0xDE, 0xFE}},
        {"qnx", IsQnxType, {0x4D, 0x4E, 0x4F}},
        {"foreign scheme", IsForeignSchemeType, {0x42, 0x44, 0x54, 0x55, 0xEE}},
    };
    // All 256 values are tried, so a type wrongly accepted fails like one wrongly refused.
    for (const Row& r : rows)
        for (uint32_t t = 0; t < 0x100; ++t)
            EXPECT_EQ(r.fn(t), r.members.count(t) == 1) << r.name << " " << t;
}

TEST(PartTypesTest, DataCompatibleAndFamily) {
    EXPECT_FALSE(IsDataType(0, false));
    EXPECT_FALSE(IsDataType(0x0F, false));
    // The flag turns the foreign-scheme type 0x42 from data into non-data.
    EXPECT_FALSE(IsDataType(0x42, true));
    EXPECT_TRUE(IsDataType(0x42, false));
    EXPECT_TRUE(IsDataType(0x83, true));

    EXPECT_TRUE(IsCompatibleType(0x06, 0x0E));
    EXPECT_TRUE(IsCompatibleType(0x0B, 0x0C));
    EXPECT_FALSE(IsCompatibleType(0x06, 0x0B));
    EXPECT_TRUE(IsCompatibleType(0x83, 0x83));
    // Family is wider than compatible: 0x06 and 0x0B are both FAT but of different width.
    EXPECT_TRUE(IsSameFamilyType(0x06, 0x0B));
    EXPECT_FALSE(IsSameFamilyType(0x07, 0x0B));
}

TEST(ClockTest, TimeOfDayInMillisecondsAndMicroseconds) {
    timeval before{}, after{};
    gettimeofday(&before, nullptr);
    const int64_t ms = NowMilliseconds();
    const int64_t us = NowMicroseconds();
    gettimeofday(&after, nullptr);
    // Cut to whole milliseconds like the tested value: 5.0009 s gives 5000.
    EXPECT_GE(ms, int64_t(before.tv_sec) * 1000 + before.tv_usec / 1000);
    EXPECT_LE(ms, int64_t(after.tv_sec) * 1000 + after.tv_usec / 1000);
    EXPECT_GE(us, int64_t(before.tv_sec) * 1000000 + before.tv_usec);
    EXPECT_LE(us, int64_t(after.tv_sec) * 1000000 + after.tv_usec);
    // The microseconds were read second, so they cannot be earlier unless the clock is set back.
    EXPECT_GE(us / 1000, ms);
}

}  // namespace
}  // namespace Fdisk
