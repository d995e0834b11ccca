#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "processor/binary.h"
#include "processor/variant.h"

using Processor::Binary;
using Processor::BinaryRef;

namespace {

int g_destroyed = 0;

class CountedBinary : public Binary {
public:
    using Binary::Binary;
    ~CountedBinary() override { ++g_destroyed; }
};

TEST(BinaryTest, SizesAndSharing) {
    Binary empty(0);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.data, nullptr);

    BinaryRef b = Binary::Copy("abc", 3);
    ASSERT_EQ(b->size, 3u);
    EXPECT_EQ(std::memcmp(b->data, "abc", 3), 0);
    BinaryRef other = b;  // a reference, not a copy of the bytes
    EXPECT_EQ(other->data, b->data);
    EXPECT_EQ(b->RefCount(), 2);
}

TEST(BinaryTest, LastReferenceFreesOnce) {
    g_destroyed = 0;
    {
        BinaryRef b(new CountedBinary(16));
        Processor::Variant v = Processor::Variant::FromBinary(b);
        Processor::Variant w = v;
        b.Drop();
        v.Clear();
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
    { BinaryRef never_written(new CountedBinary(0)); }
    EXPECT_EQ(g_destroyed, 2);
}

TEST(BinaryTest, EmptyBuffersAreEqualAndEmpty) {
    using Processor::Variant;
    Variant a = Variant::FromBinary(BinaryRef(new Binary(0)));
    Variant b = Variant::FromBinary(BinaryRef(new Binary(0)));
    EXPECT_TRUE(Variant::Equals(a, b));
    EXPECT_TRUE(a.ConvertTo(Variant::TString).AsString().isEmpty());
    Variant c = Variant::FromBinary(Binary::Copy("x", 1));
    Variant d = Variant::FromBinary(Binary::Copy("x", 1));
    EXPECT_TRUE(Variant::Equals(c, d));
    EXPECT_FALSE(Variant::Equals(a, c));
}

}  // namespace

namespace {

TEST(BinaryTest, TextExtractedInACodePage) {
    struct Case {
        const char* codepage;
        int32_t capacity;
        int32_t length;
        std::string bytes;
    };
    const Case cases[] = {
        {"iso-8859-1", 8, 2,
         "\xE9"
         "a"},
        {"utf-8", 8, 3,
         "\xC3\xA9"
         "a"},
        {"utf-8", 2, 3, ""},  // too small: the length it needs, nothing promised
    };
    for (const Case& c : cases) {
        char out[8] = {};
        int32_t n =
            Processor::ExtractText(Processor::String(u"\u00e9a"), out, c.capacity, c.codepage);
        EXPECT_EQ(n, c.length) << c.codepage;
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::string(out, size_t(n)), c.bytes) << c.codepage;
        }
    }
}

}  // namespace
