/*
 * Checks how a Guid is written as text, read back and newly made. Counting supplies bytes whose
 * values equal their positions, so the text form shows where a byte ends up. New values are
 * checked for their fixed bits, for the round trip through text and for being distinct.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "processor/utilities_guid.h"

using Processor::Guid;

namespace {

Guid Counting() {
    Guid g;
    // In the text the first three fields appear with their bytes reversed (3 2 1 0, then 5 4, then
    // 7 6), while the last eight bytes keep their order.
    for (int i = 0; i < 16; ++i) g.bytes[i] = uint8_t(i);
    return g;
}

TEST(UtilGuid, TextForm) {
    EXPECT_EQ(FormatGuid(Counting()), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    char buffer[40];
    std::memset(buffer, 'x', sizeof buffer);
    FormatGuid(buffer, Counting());
    EXPECT_EQ(buffer[36], '\0');
    EXPECT_EQ(buffer[37], 'x');  // 37 bytes, no more
    // A null buffer has to be tolerated; the cast selects the overload that takes a buffer.
    FormatGuid(static_cast<char*>(nullptr), Counting());
}

TEST(UtilGuid, Parse) {
    Guid g;
    ASSERT_TRUE(ParseGuid(g, "03020100-0504-0706-0809-0a0b0c0d0e0f"));
    EXPECT_EQ(g, Counting());
    // A field may have fewer digits than its full width but not more: 3 is read as the first
    // field, while 0302010000 is refused.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"03020100-0504-0706-0809-0A0B0C0D0E", false},  // last byte missing
        {"03020100-0504-0706-08090A0B0C0D0E0F", false},
        {"0302010000-0504-0706-0809-0A0B0C0D0E0F", false},
        {"3-4-5-0809-0A0B0C0D0E0F", true},  // fewer digits per field are read
        {"", false},
        {"g3020100-0504-0706-0809-0A0B0C0D0E0F", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseGuid(g, c.text), c.ok) << c.text;
    EXPECT_FALSE(ParseGuid(g, nullptr));
}

TEST(UtilGuid, NewGuidIsRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        Guid g;
        ASSERT_TRUE(NewGuid(g, 0));
        // The top two bits of byte 8 must be 10, which is the variant, and the high half of byte 7
        // must be 4, which is the version.
        EXPECT_EQ(g.bytes[8] & 0xC0, 0x80);
        EXPECT_EQ(g.bytes[7] & 0xF0, 0x40);
        std::string text = FormatGuid(g);
        // Byte 7 is written before byte 6, so its high digit follows the second dash: 8 digits, a
        // dash, 4 digits and a dash fill positions 0 to 13.
        EXPECT_EQ(text[14], '4');  // the version digit of the text form
        Guid back;
        ASSERT_TRUE(ParseGuid(back, text.c_str()));
        EXPECT_EQ(back, g);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    Guid untouched = Counting();
    // With 1 as the second argument the call fails and must leave the Guid as it was.
    EXPECT_FALSE(NewGuid(untouched, 1));
    EXPECT_EQ(untouched, Counting());
}

}  // namespace
