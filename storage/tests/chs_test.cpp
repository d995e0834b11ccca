/*
 * Checks the conversion between sector numbers and cylinder, head, sector addresses, the alignment
 * rules and the three-byte packed form. The alignment table builds its inputs and expected results
 * with the same conversion, so the round-trip test underpins it.
 */
#include <gtest/gtest.h>

#include "storage/chs.h"

namespace {
const Fdisk::Geometry kGeo{63, 15, 100};  // 16 heads, 1008 sectors per cylinder
uint64_t At(uint64_t c, uint8_t h, uint8_t s) {
    // Sectors count from 1, the other parts from 0: (3, 2, 5) is 3 * 1008 + 2 * 63 + 4 = 3154.
    return Chs::ToSector(kGeo, {c, h, s});
}
}  // namespace

TEST(Chs, ConversionBothWays) {
    // Both sides of a head change (62, 63) and of a cylinder change (1007, 1008), plus the disk's
    // two ends.
    for (uint64_t n : {0ull, 62ull, 63ull, 1007ull, 1008ull, 100799ull}) {
        Chs::Address a = Chs::FromSector(kGeo, n);
        EXPECT_EQ(Chs::ToSector(kGeo, a), n);
    }
    EXPECT_EQ(Chs::FromSector(kGeo, 1008), (Chs::Address{1, 0, 1}));
}

TEST(Chs, AlignmentSteps) {
    struct Case {
        int kind;
        uint64_t from;
        std::optional<uint64_t> to;
    };
    // Rules 2, 3, 5 and 7 keep a sector that already fits, while 13 moves on: from the start of
    // cylinder 3 to that of cylinder 2. No value means the step would leave the disk.
    const Case cases[] = {
        {0, At(3, 2, 5), At(4, 0, 1)},
        {0, At(100, 0, 1), std::nullopt},  // past the last cylinder
        {1, At(3, 2, 5), At(3, 0, 1)},
        {2, At(3, 0, 1), At(3, 0, 1)},
        {2, At(3, 0, 2), At(4, 0, 1)},
        {3, At(3, 15, 63), At(3, 15, 63)},
        {3, At(3, 2, 5), At(2, 15, 63)},
        {3, At(0, 2, 5), std::nullopt},  // before cylinder 0
        {4, At(3, 15, 5), At(4, 0, 1)},
        {5, At(3, 0, 1), At(3, 0, 1)},
        {5, At(3, 2, 1), At(3, 3, 1)},
        {6, At(3, 2, 5), At(3, 15, 63)},
        {7, At(3, 2, 63), At(3, 2, 63)},  // last sector of a track stays
        {7, At(3, 0, 5), At(2, 15, 63)},
        {8, At(3, 2, 5), At(2, 2, 5)},
        {9, At(3, 2, 5), At(4, 2, 5)},
        {10, At(3, 15, 5), At(4, 0, 5)},
        {11, At(3, 0, 5), At(2, 15, 5)},
        {12, At(3, 2, 63), At(3, 3, 1)},  // next head after the last sector of a track
        {13, At(3, 0, 1), At(2, 0, 1)},
        {13, At(3, 4, 1), At(3, 0, 1)},
        {14, At(3, 0, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(Chs::Align(kGeo, c.from, Chs::AlignRule(c.kind)), c.to);
    }
}

TEST(Chs, PackedFormAndEntryLimits) {
    uint8_t b[3];
    Chs::Pack({1023, 254, 63}, b);
    EXPECT_EQ(b[0], 254);
    // The low six bits hold sector 63 and the top two hold bits 8 and 9 of cylinder 1023.
    EXPECT_EQ(b[1], 0xff);
    EXPECT_EQ(b[2], 0xff);
    EXPECT_EQ(Chs::Unpack(b, false), (Chs::Address{1023, 254, 63}));
    // 3000 needs twelve bits, more than the usual ten, so it is unpacked with the flag set.
    Chs::Pack({3000, 10, 7}, b);
    EXPECT_EQ(Chs::Unpack(b, true), (Chs::Address{3000, 10, 7}));

    EXPECT_EQ(Chs::MaxPartitionCylinder({63, 254, 5000}), 1023u);
    EXPECT_EQ(Chs::MaxPartitionCylinder({63, 15, 3000}), 3000u);
    EXPECT_EQ(Chs::MaxPartitionCylinder({63, 15, 9000}), 4095u);

    // Beyond 1023 cylinders: cylinder 1023 with the converted head and sector.
    const Fdisk::Geometry big{63, 254, 100000};
    uint8_t f[3] = {0, 0, 0};
    uint64_t n = Chs::ToSector(big, {2000, 7, 9});
    EXPECT_TRUE(Chs::WriteEntryChs(big, n, f));
    EXPECT_EQ(Chs::Unpack(f, false), (Chs::Address{1023, 7, 9}));
    EXPECT_FALSE(Chs::WriteEntryChs(big, n, f));  // unchanged the second time
}
