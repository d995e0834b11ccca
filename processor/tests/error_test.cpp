#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "processor/error.h"

using Common::Error;

namespace {

icu::UnicodeString U(const char16_t* s) {
    return icu::UnicodeString(s);
}

TEST(Errors, SuccessHasNoRecord) {
    Error ok = Common::MakeErrorRecord(1, 0);
    EXPECT_FALSE(ok.Failed());
    EXPECT_EQ(ok.Code(), 0u);
    EXPECT_EQ(Common::Success().Code(), 0u);
    EXPECT_TRUE(ok == Common::Success());
    EXPECT_TRUE(ok.Describe().isEmpty());
    EXPECT_FALSE(ok.GetCause());
}

struct KindCase {
    const char* name;
    Error error;
    uint32_t number;
    icu::UnicodeString text;
    std::string names;
};

TEST(Errors, RecordKindsAnswerTheirOperations) {
    std::vector<KindCase> cases;
    cases.push_back(
        {"plain", Common::MakeErrorRecord(Common::Location(1, 2), 0x40001), 0x40001, U(u""), ""});
    cases.push_back({"narrow", Common::MakeErrorRecordText(5, 0x40007, "caf\xe9"), 0x40007,
                     U(u"caf\u00e9"), ""});
    cases.push_back(
        {"narrow_null", Common::MakeErrorRecordText(5, 0x40007, nullptr), 0x40007, U(u""), ""});
    cases.push_back(
        {"wide", Error::Make(6, 0x40011, U(u"f\u00fc\u00df")), 0x40011, U(u"f\u00fc\u00df"), ""});
    cases.push_back({"integer", Common::NewErrorRecordArgs(7, Common::kIntegerArgumentRecord, -5),
                     Common::kIntegerArgumentRecord, U(u""), "code"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.Code(), c.number);
        EXPECT_TRUE(c.error.Describe() == c.text);
        EXPECT_EQ(c.error.ArgumentNames(), c.names);
    }
    EXPECT_EQ(cases[0].error.LocationCode(), Common::Location(1, 2));
    EXPECT_EQ(cases[4].error.IntegerArgument("code"), -5);
    EXPECT_EQ(cases[4].error.IntegerArgument("other"), 0);
    EXPECT_EQ(cases[0].error.IntegerArgument("code"), 0);
}

TEST(Errors, CopiesShareTheRecordAndTheLastReleaseFreesIt) {
    Error a = Common::MakeErrorRecord(1, 0x40003);
    EXPECT_EQ(a.ShareCount(), 1);
    {
        Error b = a;
        Error c;
        c = b;
        EXPECT_EQ(a.ShareCount(), 3);
        EXPECT_EQ(c.Record(), a.Record());
    }
    EXPECT_EQ(a.ShareCount(), 1);
    Error& alias = a;
    a = alias;  // self-assignment keeps the record
    EXPECT_EQ(a.Code(), 0x40003u);
}

TEST(Errors, ChainReplacesTheCause) {
    Error top = Common::MakeErrorRecord(1, 0x40001);
    top.Chain(Common::MakeErrorRecord(2, 0x40002));
    top.Chain(Common::MakeErrorRecord(3, 0x40003));
    EXPECT_EQ(top.GetCause().Code(), 0x40003u);
    EXPECT_FALSE(top.GetCause().GetCause());
}

TEST(Errors, ChainOnASharedRecordLeavesTheCopyAlone) {
    Error a = Common::MakeErrorRecordText(1, 0x40001, "outer");
    a.Chain(Common::MakeErrorRecord(2, 0x40002));
    Error copy = a;
    a.Chain(Common::MakeErrorRecord(3, 0x40003));
    EXPECT_EQ(a.GetCause().Code(), 0x40003u);
    EXPECT_EQ(copy.GetCause().Code(), 0x40002u);
    EXPECT_NE(a.Record(), copy.Record());
    EXPECT_TRUE(a.Describe() == U(u"outer"));
}

TEST(Errors, ChainOntoSuccessTakesTheCause) {
    Error e;
    Error cause = Common::MakeErrorRecord(2, 0x40002);
    e.Chain(cause);
    EXPECT_EQ(e.Record(), cause.Record());
    // An error never becomes its own cause.
    e.Chain(e);
    EXPECT_FALSE(e.GetCause());
}

TEST(Errors, ReleasingAChainFreesEveryRecordAndSharedHeadsSurvive) {
    Error head = Common::MakeErrorRecord(1, 0x40001);
    Error mid = Common::MakeErrorRecord(2, 0x40002);
    Error leaf = Common::MakeErrorRecord(3, 0x40003);
    mid.Chain(leaf);
    head.Chain(mid);
    EXPECT_EQ(leaf.ShareCount(), 2);
    Error other = head;
    head.Reset();
    EXPECT_EQ(leaf.ShareCount(), 2);  // other still holds the head
    other.Reset();
    mid.Reset();
    EXPECT_EQ(leaf.ShareCount(), 1);
}

TEST(Errors, LongChainsReleaseWithoutRecursion) {
    Error e = Common::MakeErrorRecord(0, 0x40001);
    for (int i = 0; i < 200000; ++i) {
        Error outer = Common::MakeErrorRecord(uint64_t(i), 0x40002);
        outer.Chain(e);
        e = std::move(outer);
    }
    e.Reset();
    SUCCEED();
}

TEST(Errors, OutOfMemoryRecordIsSafeToShare) {
    Error oom = Error::Adopt(Common::OutOfMemoryRecord());
    Common::OutOfMemoryRecord()->count.fetch_add(1);  // the reference Adopt took over
    EXPECT_EQ(oom.Code(), Common::kOutOfMemoryRecord);
    for (int i = 0; i < 1000; ++i) {
        Error copy = oom;
        copy.Chain(Common::MakeErrorRecord(1, 0x40001));  // cannot clone: unchanged
        EXPECT_EQ(copy.Code(), Common::kOutOfMemoryRecord);
    }
    oom.Reset();
    EXPECT_GE(Common::OutOfMemoryRecord()->count.load(), 1);
}

TEST(Errors, AddIntArgumentAttachesCode) {
    Error e = Common::MakeErrorRecord(1, 0x40007);
    e.AddIntArgument(-13);
    Error cause = e.GetCause();
    EXPECT_EQ(cause.Code(), Common::kIntegerArgumentRecord);
    EXPECT_EQ(cause.IntegerArgument("code"), -13);
    EXPECT_EQ(cause.LocationCode(), Common::Location(0xbd28fdbd, 0x64edb832));
}

TEST(Errors, SerialisedChainRoundTrips) {
    Error e = Error::Make(Common::Location(0x11, 0x22), 0x40011, U(u"caf\u00e9 \u20ac \U0001F600"));
    Error cause = Common::MakeErrorRecordText(Common::Location(0x33, 0x44), 0x40001, "low");
    cause.AddIntArgument(2);
    e.Chain(cause);
    std::vector<uint8_t> bytes = e.Serialize();
    ASSERT_EQ(bytes[0], 0x01);
    bool damaged = true;
    Error back = Error::Deserialize(bytes.data(), bytes.size(), &damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(back.Code(), 0x40011u);
    EXPECT_EQ(back.LocationCode(), Common::Location(0x11, 0x22));
    EXPECT_TRUE(back.Describe() == e.Describe());
    Error c1 = back.GetCause();
    EXPECT_EQ(c1.Code(), 0x40001u);
    EXPECT_TRUE(c1.Describe() == U(u"low"));
    Error c2 = c1.GetCause();
    EXPECT_EQ(c2.Code(), Common::kIntegerArgumentRecord);
    EXPECT_EQ(c2.IntegerArgument("code"), 2);
    EXPECT_EQ(c2.ArgumentNames(), "code");
}

// The byte form keeps UTF-16 units one by one (a surrogate pair is two
// three-byte sequences) and reads back one- to three-byte sequences only.
TEST(Errors, SerialisedTextsKeepUnitsOneByOne) {
    struct Case {
        const char* name;
        std::vector<uint8_t> utf8;  // the text as it stands in the byte form
        std::u16string text;        // what it reads back as
        bool damaged;
    } cases[] = {
        {"ascii", {'a', 'b'}, u"ab", false},
        {"two_bytes", {0xC3, 0xA9}, u"\u00e9", false},
        {"three_bytes", {0xE2, 0x82, 0xAC}, u"\u20ac", false},
        {"pair_as_two_units", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, u"\U0001F600", false},
        {"four_byte_form_refused", {0xF0, 0x9F, 0x98, 0x80}, u"????", true},
        {"overlong_e0", {0xE0, 0x80, 0x80}, u"???", true},
        {"overlong_c1", {0xC1, 0x81}, u"??", true},
        {"truncated", {0xE2, 0x82}, u"??", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = {0x01, 0x11, 0, 4, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0};
        bytes.insert(bytes.end(), c.utf8.begin(), c.utf8.end());
        bytes.push_back(0);  // end of text
        bytes.push_back(0);  // no named arguments
        bool damaged = !c.damaged;
        Error back = Error::Deserialize(bytes.data(), bytes.size(), &damaged);
        EXPECT_EQ(back.Code(), 0x40011u);
        EXPECT_EQ(damaged, c.damaged);
        icu::UnicodeString got = back.Describe();
        EXPECT_EQ(std::u16string(got.getBuffer(), size_t(got.length())), c.text);
        if (!c.damaged) {
            Error e = Error::Make(Common::Location(0x33, 0x22), 0x40011, U(c.text.c_str()));
            EXPECT_EQ(e.Serialize(), bytes);
        }
    }
}

TEST(Errors, ParsedRecordsAnswerNamedArguments) {
    std::vector<Common::ErrorArgument> args(3);
    args[0].name = "path";
    args[0].kind = 'W';
    args[0].wide = u"/tmp/x";
    args[1].name = "tool";
    args[1].kind = 'A';
    args[1].narrow = "sfdisk";
    args[2].name = "n";
    args[2].kind = 'N';
    args[2].integer = 1ll << 40;
    Error e = Error::Adopt(Common::NewParsedRecord(9, 0x40001, u"text", args));
    EXPECT_EQ(e.ArgumentNames(), "path,tool,n");
    EXPECT_EQ(std::u16string(e.WideArgument("path")), u"/tmp/x");
    EXPECT_STREQ(e.NarrowArgument("tool"), "sfdisk");
    EXPECT_EQ(e.IntegerArgument("n"), 1ll << 40);
    std::vector<uint8_t> bytes = e.Serialize();
    Error back = Error::Deserialize(bytes.data(), bytes.size());
    EXPECT_EQ(back.ArgumentNames(), "path,tool,n");
    EXPECT_STREQ(back.NarrowArgument("tool"), "sfdisk");
    EXPECT_EQ(back.IntegerArgument("n"), 1ll << 40);
}

TEST(Errors, DamagedSerialisedFormsStopCleanly) {
    Error e = Common::MakeErrorRecordText(1, 0x40001, "abc");
    e.Chain(Common::MakeErrorRecordText(2, 0x40002, "def"));
    std::vector<uint8_t> bytes = e.Serialize();
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        bool damaged = false;
        Error back = Error::Deserialize(bytes.data(), cut, &damaged);
        if (cut == 0) {
            EXPECT_FALSE(back);
            EXPECT_TRUE(damaged);
        }
        if (back) {
            EXPECT_EQ(back.Code(), 0x40001u);
        }
    }
    std::vector<uint8_t> wrong = bytes;
    wrong[0] = 2;
    EXPECT_FALSE(Error::Deserialize(wrong.data(), wrong.size()));
    // An undecodable byte in a text becomes '?' and marks the input damaged.
    std::vector<uint8_t> bad = bytes;
    bad[13] = 0xFF;
    bool damaged = false;
    Error back = Error::Deserialize(bad.data(), bad.size(), &damaged);
    EXPECT_TRUE(damaged);
    EXPECT_TRUE(back.Describe() == U(u"?bc"));
}

TEST(Errors, ConcurrentCopiesKeepCountsRight) {
    Error e = Common::MakeErrorRecord(1, 0x40001);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([e] {
            for (int i = 0; i < 10000; ++i) {
                Error copy = e;
                (void)copy.Code();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(e.ShareCount(), 1);
}

TEST(Errors, DerivedClassesCatchApart) {
    try {
        throw Processor::Error(1, 0x10001);
    } catch (const Processor::Error& e) {
        EXPECT_EQ(e.Code(), 0x10001u);
    }
    try {
        throw Processor::Error(1, 0x10001);
    } catch (const Common::Error& e) {
        EXPECT_EQ(Processor::ModuleOf(e.Code()), 1u);
        EXPECT_EQ(Processor::CodeOf(e.Code()), 1u);
    }
    EXPECT_EQ(Processor::MakeNumber(4, 0x11), 0x40011u);
}

TEST(Errors, HereCodesDifferPerSiteAndShareTheUpperWord) {
    constexpr uint64_t a = COMMON_HERE;
    constexpr uint64_t b = COMMON_HERE;
    EXPECT_NE(a, b);
    EXPECT_EQ(a >> 32, b >> 32);
}

}  // namespace
