#include "processor/byte_order.h"

#include <gtest/gtest.h>

namespace {

using namespace Processor::Bytes;

TEST(ByteOrder, FieldsRoundTripInBothOrders) {
    uint8_t b[8] = {};
    PutLe64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(GetLe64(b), 0x0102030405060708ull);
    EXPECT_EQ(GetLe32(b), 0x05060708u);
    EXPECT_EQ(GetLe16(b), 0x0708u);
    PutBe64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[7], 0x08);
    EXPECT_EQ(GetBe64(b), 0x0102030405060708ull);
    EXPECT_EQ(GetBe32(b), 0x01020304u);
    EXPECT_EQ(GetBe16(b), 0x0102u);
    // High bits survive: a sector number beyond 2^32 and a top-bit byte.
    PutLe64(b, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(GetLe64(b), 0xFFFFFFFF00000001ull);
    PutBe32(b, 0x80000000u);
    EXPECT_EQ(GetBe32(b), 0x80000000u);
}

TEST(ByteOrder, ReaderRefusesToPassTheEnd) {
    std::vector<uint8_t> b;
    AppendLe16(b, 0xBEEF);
    AppendLe32(b, 7);
    AppendLe64(b, 1ull << 40);
    ByteReader r(b, 0x12345);
    EXPECT_EQ(r.Le16(), 0xBEEF);
    EXPECT_EQ(r.Le32(), 7u);
    EXPECT_EQ(r.Left(), 8u);
    EXPECT_EQ(r.Le64(), 1ull << 40);
    EXPECT_TRUE(r.AtEnd());
    try {
        r.U8();
        FAIL() << "read past the end";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x12345u);
    }
    // A huge count from a damaged field cannot wrap the bound check.
    ByteReader r2(b);
    r2.Skip(3);
    EXPECT_THROW(r2.Skip(SIZE_MAX), Common::Error);
    EXPECT_EQ(r2.Position(), 3u);
    EXPECT_THROW(r2.Seek(b.size() + 1), Common::Error);
    r2.Seek(b.size());
    EXPECT_TRUE(r2.AtEnd());
}

// A reader made for a caller's error class throws that class, so that a
// catcher of it still sees damaged input as its own error.
TEST(ByteOrder, ReaderThrowsTheCallersErrorClass) {
    struct OwnError : Common::Error {
        using Common::Error::Error;
    };
    const std::vector<uint8_t> b = {1, 2, 3};
    BasicByteReader<OwnError> r(b, 0x54321);
    EXPECT_EQ(r.Be16(), 0x0102u);
    try {
        r.Le32();
        FAIL() << "read past the end";
    } catch (const OwnError& e) {
        EXPECT_EQ(e.Code(), 0x54321u);
    }
    EXPECT_EQ(r.Position(), 2u);  // a refused step moves nothing
}

}  // namespace
