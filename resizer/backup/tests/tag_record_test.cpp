/*
 * Pins the byte form of TagRecord from both sides: exact bytes expected from the writer, then
 * hand-made bytes fed to the parser. An element is a 16-bit little-endian tag, a length of one or
 * two bytes and the value. Parse refuses a broken layout, the typed reads refuse a value that does
 * not fit what was asked for, and CheckAllRead refuses a record with elements nobody read.
 * Refusals arrive as thrown errors, which the helpers turn into a number or a text to compare.
 */
#include "resizer/backup/tag_record.h"

#include <gtest/gtest.h>

#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
using ImageTest::RaisedText;

struct EncodingCase {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*add)(TagRecord&);
    Bytes expected;
};

// Numbers are stored little-endian without their high zero bytes: 0x100 becomes 00 01 with length
// 2. A zero has no bytes left, so it is dropped unless forced, and the forced form looks the same
// as a flag.
TEST(TagRecord, EncodingCases) {
    Bytes long_value(200, 0xAB);
    const EncodingCase cases[] = {
        {"u32 0x100 loses its trailing zeros",
         [](TagRecord& r) { r.AddU32(5, 0x100); },
         {0x05, 0x00, 0x02, 0x00, 0x01}},
        {"zero without force is left out", [](TagRecord& r) { r.AddU32(5, 0); }, {}},
        {"forced zero is an empty element",
         [](TagRecord& r) { r.AddU32(5, 0, true); },
         {0x05, 0x00, 0x00}},
        {"flag", [](TagRecord& r) { r.AddFlag(0x1234); }, {0x34, 0x12, 0x00}},
        {"sorted by tag",
         [](TagRecord& r) {
             // Added as 5, 2, 3 but expected as 2, 3, 5: the caller's order is free, while Parse
             // insists on rising tags.
             r.AddU8(5, 1);
             r.AddU8(2, 2);
             r.AddU8(3, 3);
         },
         {0x02, 0, 1, 2, 0x03, 0, 1, 3, 0x05, 0, 1, 1}},
        {"u64 keeps its used bytes",
         [](TagRecord& r) { r.AddU64(0x12, 0x300000000ull); },
         {0x12, 0x00, 0x05, 0, 0, 0, 0, 3}},
        {"pair is two elements",
         [](TagRecord& r) {
             // The second half goes under the next tag: 0x1000 under tag 0, 7 under tag 1.
             r.AddPair(0, PositionPair{0x1000, 7});
         },
         {0x00, 0x00, 0x02, 0x00, 0x10, 0x01, 0x00, 0x01, 0x07}},
        {"str16 of ASCII cuts the zero high bytes",
         [](TagRecord& r) { r.AddText16(0x81, u"AB"); },
         {0x81, 0x00, 0x03, 0x02, 'A', 'B'}},
        {"str16 keeps high bytes up to the last non-zero",
         [](TagRecord& r) { r.AddText16(0x81, u"\u0141A"); },
         {0x81, 0x00, 0x04, 0x02, 0x41, 'A', 0x01}},
    };
    for (const EncodingCase& c : cases) {
        TagRecord r;
        c.add(r);
        EXPECT_EQ(r.Serialize(), c.expected) << c.what;
        EXPECT_EQ(r.SerializedSize(), c.expected.size()) << c.what;
    }
    TagRecord r;
    // 200 does not fit the seven bits of a short length, so two bytes are used, high part first
    // with the top bit set: 0x80, 0xC8. The header is then 4 bytes instead of 3.
    r.Add(7, long_value.data(), long_value.size());
    Bytes out = r.Serialize();
    ASSERT_EQ(out.size(), 4 + 200u);
    EXPECT_EQ(out[2], 0x80);
    EXPECT_EQ(out[3], 0xC8);
}

TEST(TagRecord, ReadsBackWhatItWrote) {
    TagRecord w;
    w.AddU32(2, 512);
    w.AddU64(0x12, 0x123456789ull);
    w.AddFlag(0x48);
    w.AddText(0x58, "Model");
    w.AddText16(0x81, u"Disk \u20AC");
    Bytes bytes = w.Serialize();
    TagRecord r;
    r.Parse(bytes.data(), bytes.size());
    EXPECT_EQ(r.ReadU32(2), 512u);
    EXPECT_EQ(r.ReadU64(0x12), 0x123456789ull);
    EXPECT_TRUE(r.ReadFlag(0x48));
    EXPECT_FALSE(r.ReadFlag(0x49));
    EXPECT_EQ(r.ReadU32(0x49), 0u);  // absent reads as zero
    EXPECT_EQ(r.ReadText(0x58), "Model");
    EXPECT_EQ(r.ReadText16(0x81), u"Disk \u20AC");
    // Passes because each tag written was asked for above; asking for the absent 0x49 adds nothing
    // to the account.
    EXPECT_NO_THROW(r.CheckAllRead());
}

TEST(TagRecord, TwoByteLengthAcceptedBelow128) {
    // 0x80 0x02 is length 2 in the long form. The writer would spend one byte on it, but the
    // reader must take both forms.
    Bytes bytes = {0x05, 0x00, 0x80, 0x02, 0x34, 0x12};
    TagRecord r;
    r.Parse(bytes.data(), bytes.size());
    EXPECT_EQ(r.ReadU16(5), 0x1234);
}

TEST(TagRecord, HostileRecordsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t number;
    };
    // Tags must strictly rise, so a repeat is refused like a step back. In the long-value row 0x81
    // 0x00 claims 256 bytes where one follows.
    const Case cases[] = {
        {"empty", {}, Err::ImageCorrupted},
        {"tags 2, 2", {2, 0, 0, 2, 0, 0}, Err::ImageCorrupted},
        {"tags 3, 2", {3, 0, 0, 2, 0, 0}, Err::ImageCorrupted},
        {"two-byte length without its second byte", {2, 0, 0x80}, Err::ImageCorrupted},
        {"value past the end", {2, 0, 5, 1, 2}, Err::ImageCorrupted},
        {"long value past the end", {2, 0, 0x81, 0x00, 1}, Err::ImageCorrupted},
        {"tag cut short", {2}, Err::ImageCorrupted},
        {"length byte missing", {2, 0}, Err::ImageCorrupted},
        {"trailing byte", {2, 0, 0, 9}, Err::ImageCorrupted},
    };
    for (const Case& c : cases) {
        TagRecord r;
        EXPECT_EQ(RaisedNumber([&] { r.Parse(c.bytes.data(), c.bytes.size()); }), c.number)
            << c.what;
    }
}

TEST(TagRecord, ReaderRefusesWhatItCannotReadWhole) {
    // An element nobody asks for: a newer record.
    Bytes bytes = {2, 0, 1, 7, 9, 0, 1, 1};
    TagRecord r;
    r.Parse(bytes.data(), bytes.size());
    EXPECT_EQ(r.ReadU8(2), 7);
    EXPECT_EQ(RaisedNumber([&] { r.CheckAllRead(); }), Err::UnsupportedImageVersion);
    // A value longer than its field: never truncated.
    Bytes wide = {0x12, 0, 5, 1, 2, 3, 4, 5};
    r.Parse(wide.data(), wide.size());
    EXPECT_EQ(RaisedNumber([&] { r.ReadU32(0x12); }), Err::UnsupportedImageVersion);
    // The refused ReadU32 leaves the element usable: a wide enough read still gets all five bytes.
    EXPECT_EQ(r.ReadU64(0x12), 0x0504030201ull);
    // A str16 whose length cannot hold its count.
    Bytes text = {0x81, 0, 2, 3, 'a'};
    r.Parse(text.data(), text.size());
    // Length 2 covers the count byte and one more, but a count of 3 needs at least three low
    // bytes.
    EXPECT_EQ(RaisedNumber([&] { r.ReadText16(0x81); }), Err::ImageCorrupted);
}

TEST(TagRecord, WriterErrors) {
    TagRecord r;
    EXPECT_EQ(RaisedText([&] { r.AddU8(0x10000, 1); }), "Internal error: invalid record id");
    // Fifteen length bits end at 32767, so 32768 is the first size refused.
    Bytes big(32768, 1);
    EXPECT_EQ(RaisedText([&] { r.Add(1, big.data(), big.size()); }),
              "Internal error: record is greater then 32K");
    big.resize(32767);
    EXPECT_NO_THROW(r.Add(1, big.data(), big.size()));
    r.Clear();
    r.AddU8(3, 1);
    // The second add of tag 3 is accepted; the duplicate is found only when Serialize runs.
    r.AddU8(3, 2);
    EXPECT_EQ(RaisedText([&] { r.Serialize(); }), "Internal error: two records with the same id");
}

}  // namespace
}  // namespace resizer
