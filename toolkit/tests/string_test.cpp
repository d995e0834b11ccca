// The toolkit string: sharing, pinning, fields, numbers and formatting, with
// case mapping and number texts judged by ICU itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include "test_kit.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_string.h"

using ToolkitTest::U;
using ToolkitTest::Utf8;

// Copies share one body until one of them is changed; the changed one then gets a body of its own,
// and the others keep their text.
TEST(String, SharingAndCopyOnWrite) {
    FXString empty;
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(empty.isSharedEmpty());
    ASSERT_NE(empty.text(), nullptr);
    EXPECT_EQ(empty.text()[0], 0);
    {
        std::vector<FXString> copies(100, empty);
        EXPECT_TRUE(copies[99].isSharedEmpty());
    }
    FXString changed(empty);
    // Writing to a copy of the empty string must leave the shared empty body alone, or every other
    // empty string would gain the 'x'.
    changed.appendUnit(u'x');
    EXPECT_FALSE(changed.isSharedEmpty());
    EXPECT_TRUE(empty.isSharedEmpty());
    EXPECT_EQ(empty.length(), 0);

    FXString a(u"abc");
    FXString b(a);
    EXPECT_TRUE(a.sharesBodyWith(b));
    b.appendUnit(u'd');
    EXPECT_FALSE(a.sharesBodyWith(b));
    EXPECT_EQ(Utf8(a), "abc");
    EXPECT_EQ(Utf8(b), "abcd");
    // Appending a string to itself.
    a.appendString(a);
    EXPECT_EQ(Utf8(a), "abcabc");
}

TEST(String, AccessAndPinning) {
    FXString s(u"hello");
    // Reads outside the text give 0xFFFF, both before the start and at the length itself (index 5
    // of "hello").
    EXPECT_EQ(s.charAt(-1), 0xFFFF);
    EXPECT_EQ(s.charAt(5), 0xFFFF);
    EXPECT_EQ(s.charAt(1), u'e');
    FXString e;
    e.setCharAt(0, u'x');
    EXPECT_TRUE(e.empty());
    FXString t(u"abc");
    // Writes are pinned to the nearest unit instead: -5 becomes 0 and 99 becomes 2, so "abc" turns
    // into "XbZ". An empty string has no unit to pin to and stays empty.
    t.setCharAt(-5, u'X').setCharAt(99, u'Z');
    EXPECT_EQ(Utf8(t), "XbZ");

    struct Case {
        FXString got;
        std::string expect;
    };
    // A negative start is pinned to 0 without shortening the count: mid(-2, 3) gives "hel", not
    // "h", and remove(-1, 2) takes "ab" from "abc". substitute doesn't search the text it has just
    // put in, so "aaa" ends at six letters.
    const std::vector<Case> cases = {
        {s.right(10), "hello"},
        {s.right(-1), ""},
        {s.right(2), "lo"},
        {s.left(2), "he"},
        {s.mid(9, 3), ""},
        {s.mid(-2, 3), "hel"},
        {s.mid(3, 99), "lo"},
        {FXString(u"abc").remove(-1, 2), "c"},
        {FXString(u"abc").insertChar(99, u'!'), "abc!"},
        {FXString(u"aaa").substitute(FXString(u"a"), FXString(u"aa")), "aaaaaa"},
        {FXString(0, 0x1F600, 2), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {FXString(8, 0x110000, 2), ""},
        {FXString::fromUtf32(U"A\U0001F600"), std::string("A") + "\xEF\x98\x80"},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Utf8(cases[i].got), cases[i].expect) << i;
    EXPECT_TRUE(FXString(u"abc").truncate(1));
    EXPECT_FALSE(FXString(u"abc").truncate(5));
}

TEST(String, AliasesAndNulTermination) {
    static const char16_t units[] = {u'a', u'b', u'c', u'd'};
    // Aliases three of the four units and says, by false, that no NUL follows them. text() must
    // still end after "abc", where the array holds 'd', and can't put a NUL into this const array.
    FXString alias(false, units, 3);
    EXPECT_EQ(alias.length(), 3);
    EXPECT_EQ(std::u16string(alias.text()), u"abc");
    EXPECT_EQ(alias.getBuffer(), units);  // no copy until a change
    alias.appendUnit(u'!');
    EXPECT_EQ(std::u16string(alias.text()), u"abc!");
    // The initialiser zeroes the rest of the array, so reading buf as a string stops after the
    // appended 'z'.
    char16_t buf[8] = {u'x', u'y'};
    FXString writable(buf, 2, 8);
    writable.appendUnit(u'z');
    EXPECT_EQ(std::u16string(buf), u"xyz");  // written into the caller's buffer while it fits
}

TEST(String, FieldsAndDelimiters) {
    const FXString tabs(u"a\tb\tc");
    EXPECT_EQ(Utf8(FXString::section(tabs, 1, u'\t')), "b");
    EXPECT_EQ(Utf8(FXString::section(tabs, 2, u'\t')), "c");
    EXPECT_EQ(Utf8(FXString::section(tabs, 3, u'\t')), "");
    EXPECT_EQ(Utf8(FXString::section(FXString(u"a\t\tc"), 1, u'\t')), "");
    EXPECT_EQ(Utf8(FXString::sectionStripped(FXString(u"&File\tOpens a file"), 0, u'\t', u'&')),
              "File");
    // fieldAt counts fields from pos and moves pos past the delimiter it stopped at: 0 to 2 after
    // "a", then 4 after "b". Asking for field 0 again therefore walks through the text.
    int32_t pos = 0;
    EXPECT_EQ(Utf8(FXString::fieldAt(tabs, 0, u'\t', pos)), "a");
    EXPECT_EQ(Utf8(FXString::fieldAt(tabs, 0, u'\t', pos)), "b");
    EXPECT_EQ(pos, 4);

    const FXString path(u"a/b/c");
    struct Case {
        int32_t n;
        const char* after;
        const char* before;
    };
    // A positive n counts delimiters from the left, a negative one from the right, so 2 and -1
    // pick the same slash here. Past the two slashes, 3 leaves the whole path before and -3 the
    // whole path after; 0 gives nothing on either side.
    const Case cases[] = {
        {1, "b/c", "a"},   {-1, "c", "a/b"}, {3, "", "a/b/c"},
        {-3, "a/b/c", ""}, {0, "", ""},      {2, "c", "a/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(FXString::afterDelimiter(path, u'/', c.n)), c.after) << c.n;
        EXPECT_EQ(Utf8(FXString::beforeDelimiter(path, u'/', c.n)), c.before) << c.n;
    }
}

TEST(String, SearchAndCompare) {
    FXString s(u"abcabc");
    // An empty search text is not found, rather than matching at 0.
    EXPECT_EQ(s.find(FXString()), -1);
    EXPECT_EQ(s.find(FXString(u"ca")), 2);
    EXPECT_EQ(s.find(u'c', 3), 5);
    EXPECT_EQ(s.rfind(u'a'), 3);
    // Only the first 3 units are searched, so the 'a' at 3 is out of reach and the one at 0 is
    // found.
    EXPECT_EQ(s.rfindWithin(u'a', 3), 0);
    EXPECT_EQ(s.rfind(u"bc", 2), 4);
    EXPECT_EQ(s.rfindWithin(u"bc", 2, 4), 1);
    EXPECT_EQ(s.find(u"bc", 0, 2), 4);
    EXPECT_EQ(FXString::compare(FXString(u"a"), FXString(u"b")), -1);
    EXPECT_EQ(FXString::compare(FXString(u"b"), FXString(u"a")), 1);
    // Case folding turns the sharp s into "ss", so texts of 6 and 7 units compare equal; comparing
    // unit by unit would fail.
    EXPECT_EQ(FXString::compareNoCase(FXString(u"Stra\u00DFe"), FXString(u"STRASSE")), 0);
    EXPECT_LT(FXString::compareText(u"a", u"c"), 0);
    EXPECT_EQ(FXString::compareText(u"abX", u"abY", 2), 0);
    EXPECT_TRUE(FXString(u"x") == FXString(u"x"));
    EXPECT_TRUE(FXString(u"x") < FXString(u"y"));
}

TEST(String, CaseAndTrimAgreeWithIcu) {
    const char* samples[] = {
        "Stra\xC3\x9F"
        "e",
        "\xC4\xB0stanbul", "hello wORLD", "\xCE\xA3\xCE\x91\xCE\xA3"};
    for (const char* sample : samples) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(sample);
        icu::UnicodeString lower(u), upper(u), title(u);
        lower.toLower();
        upper.toUpper();
        title.toTitle(nullptr);
        EXPECT_TRUE(FXString(u).changeCase().str() == lower) << sample;
        EXPECT_TRUE(FXString(u).upperCase().str() == upper) << sample;
        EXPECT_TRUE(FXString(u).titleCase().str() == title) << sample;
    }
    EXPECT_EQ(Utf8(FXString(u"  a b \n").trim()), "a b");
    // Trimming also covers the ideographic space and the no-break space, not just ASCII blanks.
    EXPECT_EQ(Utf8(FXString(u"\u3000x\u00A0").trim()), "x");
}

TEST(String, NumberTexts) {
    // Other radixes show the 32-bit pattern, so -1 is eight F digits and not "-1".
    EXPECT_EQ(Utf8(FXString::fromInt(-1, 16)), "FFFFFFFF");
    EXPECT_EQ(Utf8(FXString::fromUnsigned(255, 2)), "11111111");
    EXPECT_EQ(Utf8(FXString::fromUnsigned(0, 8)), "0");
    // Radix 10 is ICU's text of the default locale, never negative.
    icu::UnicodeString expect;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createInstance(status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Widened to 64 bits, since the value as a signed 32-bit number would be formatted as -1.
    nf->format(int64_t(4294967295u), expect);
    EXPECT_TRUE(FXString::fromUnsigned(4294967295u).str() == expect);
    EXPECT_EQ(Utf8(FXString::fromDouble(1.5, 2, 0)), "1.50");
    EXPECT_EQ(Utf8(FXString::fromDouble(1.5, 6, 2)), "1.500000E+00");

    struct Case {
        const char16_t* text;
        int radix;
        int64_t value;
        bool complete;
    };
    // Radix 0 goes by the prefix: 0x1A is 26 and 017 is 1 * 8 + 7 = 15. A value can be right while
    // complete is false, as with a leading blank or trailing letters. A unit such as U+0100 voids
    // even the digit before it.
    const Case cases[] = {
        {u"0x1A", 0, 26, true}, {u" 12", 10, 12, false}, {u"12ab", 10, 12, false},
        {u"", 10, 0, false},    {u"017", 0, 15, true},   {u"1\u0100", 10, 0, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails.
        bool complete = !c.complete;
        EXPECT_EQ(FXString::toLong(FXString(c.text), c.radix, &complete), c.value)
            << Utf8(FXString(c.text));
        EXPECT_EQ(complete, c.complete) << Utf8(FXString(c.text));
    }
    EXPECT_EQ(FXString::toDouble(FXString(u"12")), 12.0);
    EXPECT_EQ(FXString::toDouble(FXString(u"2.5")), 2.5);
    EXPECT_EQ(FXString::toInt(FXString(u"abc")), 0);
}

TEST(String, GermanLocaleGroupsDigits) {
    // The formatter is made once per process: a child with de_DE as ICU's
    // default locale, started afresh (the process already runs threads).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, 0 only if all three checks hold. In German the dot
    // groups digits and the comma marks decimals, so "1.234" reads as 1234 and "2,5" as 2.5.
    EXPECT_EXIT(
        {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale::setDefault(icu::Locale("de_DE"), status);
            bool ok = FXString::fromUnsigned(1234567).str() == icu::UnicodeString(u"1.234.567") &&
                      FXString::toInt(FXString(u"1.234")) == 1234 &&
                      FXString::toDouble(FXString(u"2,5")) == 2.5;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(String, Formatting) {
    FXString s;
    // %s is widened to %ls because the argument is a wide string.
    s.formatUtf16(u"%s=%d", L"k", 5);
    EXPECT_EQ(Utf8(s), "k=5");
    // The widening looks at the two units alone, even after an escaped percent: "%%s%d" becomes
    // "%%ls%d", which prints "%ls1".
    s.formatUtf16(u"%%s%d", 1);
    EXPECT_EQ(Utf8(s), "%ls1");  // only the plain two-unit form is widened
    // A result too long to format empties the string, dropping the earlier text too, and the next
    // format call works as usual.
    std::wstring big(40000, L'x');
    s.format(L"%ls", big.c_str());
    EXPECT_TRUE(s.empty());
    s.format(L"%d-%ls", 7, L"\u00E9");
    EXPECT_EQ(Utf8(s), "7-\xC3\xA9");
}

TEST(String, NarrowConversions) {
    FXString latin("caf\xE9", 4, "ISO-8859-1");
    EXPECT_EQ(Utf8(latin), "caf\xC3\xA9");
    char buf[8];
    // The result is the length in bytes without the NUL: four characters, the last taking two
    // bytes in UTF-8, make 5. A null buffer or one too small gives the same number, so a caller
    // can measure first.
    EXPECT_EQ(latin.extractNarrow(buf, sizeof buf, "UTF-8"), 5);
    EXPECT_EQ(std::string(buf), "caf\xC3\xA9");
    EXPECT_EQ(latin.extractNarrow(nullptr, 0, "UTF-8"), 5);
    char small[3];
    EXPECT_EQ(latin.extractNarrow(small, sizeof small, "UTF-8"), 5);
}

TEST(String, StreamRoundTrip) {
    FXMemoryStream out;
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    FXString::save(out, FXString(u"abc"));
    FXString::save(out, FXString());
    // Each string is a 4-byte length and 2 bytes per unit: 4 + 6 for "abc" and 4 for the empty
    // one, 14 in all.
    EXPECT_EQ(out.position(), 4u + 6u + 4u);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.close();
    out.takeBuffer(data, size);
    FXMemoryStream in;
    ASSERT_TRUE(in.open(data, size, FXStreamLoad));
    // load appends to what the string already holds, so x ends as "xabc"; a caller who wants only
    // the saved text must start from an empty string.
    FXString x(u"x"), y;
    FXString::load(in, x);
    FXString::load(in, y);
    EXPECT_EQ(Utf8(x), "xabc");
    EXPECT_TRUE(y.empty());
    EXPECT_EQ(in.status(), FXStreamOK);
    in.close();
    // The loading stream was opened on this memory, so it is closed before the memory is freed.
    free(data);
}

TEST(String, ThreadsShareOneBody) {
    // Copies, reads of text() and releases of one body on several threads;
    // run under -DSANITIZE=thread to see any race.
    FXString shared(u"shared body text");
    FXString fresh;
    fresh.unicode().append(u"made through ICU");  // left without its NUL
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // These copies share their bodies with those of the other threads, so the first
                // text() calls on the second one may all find the NUL missing at once.
                FXString a(shared), b(fresh);
                const char16_t* ta = a.text();
                const char16_t* tb = b.text();
                // Mismatches are counted in the atomic and judged after the join, when no thread
                // still uses the strings captured by reference.
                if (ta[a.length()] != 0 || tb[b.length()] != 0) ++bad;
                FXString c = a;
                c.appendUnit(u'!');
                if (c.length() != a.length() + 1) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Utf8(shared), "shared body text");
}
