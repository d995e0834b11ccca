#include <gtest/gtest.h>

#include <memory>

#include "processor/string.h"

using Processor::String;

namespace {

TEST(Strings, Constructors) {
    EXPECT_TRUE(String(static_cast<const char16_t*>(nullptr)).isEmpty());
    EXPECT_TRUE(String(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_EQ(String("abc").length(), 3);
    EXPECT_EQ(String(u'x').length(), 1);
    String a(u"hello");
    String b = a;
    b.append(u"!");
    EXPECT_EQ(a.length(), 5);  // copies are independent
    EXPECT_EQ(b.length(), 6);
}

TEST(Strings, DiffersComparesCodeUnits) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool differs;
    } cases[] = {{u"a", u"a", false}, {u"a", u"ab", true}, {u"", u"", false}, {u"A", u"a", true}};
    for (const auto& c : cases) EXPECT_EQ(String(c.a).Differs(c.b), c.differs);
}

TEST(Strings, BufferIsTerminated) {
    String s(u"abc");
    const char16_t* p = s.Buffer();
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(std::u16string(p), u"abc");
}

TEST(Strings, IcuOperationsApplyDirectly) {
    String s(u"Disk 1");
    s.toUpper();
    EXPECT_TRUE(s == icu::UnicodeString(u"DISK 1"));
    EXPECT_EQ(s.indexOf(u'1'), 5);
}

TEST(Strings, Utf8RoundTripKeepsNonBmp) {
    String s = String::FromUtf8("\xF0\x9F\x98\x80 caf\xC3\xA9");
    EXPECT_EQ(s.length(), 7);  // surrogate pair + 5
    EXPECT_EQ(s.ToUtf8(), "\xF0\x9F\x98\x80 caf\xC3\xA9");
}

TEST(Strings, WideningIsByteByByte) {
    std::unique_ptr<char16_t[]> w(Processor::WidenNew("\xE9z"));
    EXPECT_EQ(w[0], 0x00E9);
    EXPECT_EQ(w[1], u'z');
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(Processor::WidenNew(nullptr), nullptr);
    char16_t buf[4] = {1, 1, 1, 1};
    Processor::WidenInto(buf, 3, "abcdef");
    EXPECT_EQ(std::u16string(buf), u"ab");
    buf[0] = 9;
    Processor::WidenInto(buf, 0, "abc");
    EXPECT_EQ(buf[0], 9);
}

TEST(Strings, PairStartsEmpty) {
    Processor::StringPair p;
    EXPECT_TRUE(p.first.isEmpty());
    EXPECT_TRUE(p.second.isEmpty());
    p.kind = 64;
    p.first = String(u"Title");
    EXPECT_EQ(p.first.length(), 5);
}

}  // namespace
