// Drive letters of planned partitions and default partition types.
#include <gtest/gtest.h>

#include "processor/diskadm/da_letters.h"

using namespace DaProcessor::Letters;

namespace {
uint32_t Bit(char l) {
    return uint32_t(1) << (l - 'C');
}
}  // namespace

TEST(Letters, ChoosingTakesAutomaticChosenAndHidden) {
    struct Case {
        uint32_t set;
        Choice choice;
        uint8_t got;
    } cases[] = {
        // Automatic: the wanted letter when free, else the lowest free one.
        {kAll, {'E', false, false, 0x06}, 'E'},
        {kAll & ~Bit('E'), {'E', false, false, 0x06}, 'C'},
        {kAll & ~Bit('C') & ~Bit('D') & ~Bit('E'), {'E', false, false, 0x0E}, 'F'},
        {0, {'E', false, false, 0x06}, 0},
        {kAll, {0, false, false, 0x01}, 'C'},
        // A chosen letter that is taken gives none; chosen 0 means none.
        {kAll & ~Bit('E'), {'E', true, false, 0x06}, 0},
        {kAll, {'E', true, false, 0x83}, 'E'},
        {kAll, {0, true, false, 0x06}, 0},
        {kAll, {'A', true, false, 0x06}, 0},
        // A hidden partition or a type without letters gets none.
        {kAll, {'E', false, true, 0x06}, 0},
        {kAll, {'E', false, false, 0x83}, 0},
        {kAll, {'E', false, false, 0x0C, false, true}, 0},
        {kAll, {'E', false, false, 0x0C, true, true}, 'E'},
        {kAll, {'E', false, false, 0x07, true, false}, 0},
        {kAll, {'Z', false, false, 0x07}, 'Z'},
    };
    for (const Case& c : cases) {
        uint32_t set = c.set;
        EXPECT_EQ(Choose(set, c.choice), c.got) << std::hex << c.set << " " << c.choice.wanted;
        const uint32_t expect = c.got ? c.set & ~Bit(char(c.got)) : c.set;
        EXPECT_EQ(set, expect) << "only the letter given is taken";
    }
}

TEST(Letters, GivingBackTwiceOrNeverTakenLeavesTheSet) {
    uint32_t set = kAll;
    ASSERT_TRUE(Take(set, 'D'));
    EXPECT_FALSE(Take(set, 'D')) << "taken already";
    EXPECT_EQ(set, kAll & ~Bit('D'));
    Give(set, 'D');
    Give(set, 'D');
    EXPECT_EQ(set, kAll);
    Give(set, 'Q');  // never taken
    Give(set, 'A');  // not a letter of the set
    Give(set, 0x7F);
    EXPECT_EQ(set, kAll);
    uint32_t none = 0;
    Give(none, 'C');
    EXPECT_EQ(none, Bit('C'));
}

TEST(Letters, DefaultTypeOfAFileSystem) {
    struct Case {
        uint32_t fs;
        bool lba;
        uint64_t sectors;
        uint32_t options;
        uint8_t type;
    } cases[] = {
        {0, false, 100, 0, 0xBB},   {1, false, 100, 0, 0x83},
        {6, true, 100, 0, 0x83},    {7, false, 100, 0, 0x07},
        {8, false, 100, 0, 0x07},   {9, true, 100, 1, 0x0E},
        {9, false, 100, 1, 0x01},   {9, false, 65535, 0, 0x04},
        {9, false, 65536, 0, 0x06}, {9, false, 0x200000000ull, 0, 0x06},
        {10, true, 100, 0, 0x0C},   {10, false, 100, 0, 0x0B},
        {11, false, 100, 0, 0x82},  {12, false, 100, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultType(c.fs, c.lba, c.sectors, c.options), c.type) << c.fs;
}
