#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <vector>

#include "processor/binary.h"
#include "processor/nls/converter.h"
#include "processor/nls/text_services.h"
#include "processor/platform.h"
#include "processor/tests/nls_test_support.h"

using NlsTest::U8;
using Processor::Converter;
using Processor::String;

namespace {

class NlsConverters : public ::testing::Test {
protected:
    void SetUp() override { NlsTest::SetUpTextTests(); }
    void TearDown() override { NlsTest::TearDownTextTests(); }
};

std::u16string Decode(Converter& c, const std::string& bytes) {
    String out;
    c.ToUnicodeString(out, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    return out.ToU16();
}

std::string Encode(Converter& c, const std::u16string& text) {
    std::vector<uint8_t> buf(c.MaxBytes(text.data(), uint32_t(text.size())) + 1);
    uint32_t n =
        c.FromUnicode(buf.data(), uint32_t(buf.size()), text.data(), uint32_t(text.size()));
    return std::string(reinterpret_cast<char*>(buf.data()), n);
}

TEST_F(NlsConverters, Utf8Decoding) {
    struct Case {
        std::string bytes;
        std::u16string want;
    } cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair, not U+F600
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xA9", u"\u00A9"},  // stray continuation byte
        {"\xFF", u"\u00FF"},
        {"a\xC3", u"a\u00C3"},  // cut off: passes through
        {"\xE2\x82", u"\u00E2\u0082"},
        {"\xF0\x9F\x98", u"\u00F0\u009F\u0098"},
        {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},  // beyond U+10FFFF
        {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},        // the encoder's own pair form
    };
    Processor::ConverterUTF8 c;
    for (const auto& k : cases) EXPECT_EQ(Decode(c, k.bytes), k.want);
    // A pair is never split by a full buffer.
    char16_t buf[2] = {0, 0};
    const std::string two = "a\xF0\x9F\x98\x80";
    EXPECT_EQ(c.ToUnicode(buf, 2, reinterpret_cast<const uint8_t*>(two.data()), 5), 1u);
    EXPECT_EQ(buf[0], u'a');
}

TEST_F(NlsConverters, Utf8Encoding) {
    Processor::ConverterUTF8 c;
    EXPECT_EQ(Encode(c, u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(Encode(c, u"\u20AC"), "\xE2\x82\xAC");
    // A pair is written as one 4-byte character, which the decoder reads back.
    EXPECT_EQ(Encode(c, u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Decode(c, Encode(c, u"a\U0001F600b")), u"a\U0001F600b");
    EXPECT_EQ(Encode(c, u"\xD800").size(), 3u);  // a lone surrogate keeps its 3-byte form
    uint8_t small[2];
    const char16_t euro = 0x20AC;
    EXPECT_EQ(c.FromUnicode(small, 2, &euro, 1), 0u);  // never past the capacity
}

TEST_F(NlsConverters, SizesAndSimpleKinds) {
    const char16_t units[10] = {};
    Processor::ConverterUTF8 utf8;
    Processor::ConverterFast fast;
    Processor::ConverterEncode enc(1);
    EXPECT_EQ(utf8.MaxBytes(units, 10), 40u);
    EXPECT_EQ(fast.MaxBytes(units, 10), 10u);
    EXPECT_EQ(enc.MaxBytes(units, 10), 33u);
    EXPECT_EQ(Encode(fast, u"\u20ACA"),
              "\xAC"
              "A");
    EXPECT_EQ(Decode(fast, "\xE9z"), u"\u00E9z");
    EXPECT_EQ(Converter::create(5), nullptr);
    EXPECT_FALSE(utf8.SetErrorMode(0));
    std::unique_ptr<Processor::ConverterICU> icu(Processor::ConverterICU::create("ISO-8859-1"));
    EXPECT_TRUE(icu->SetErrorMode(1));
    EXPECT_FALSE(icu->SetErrorMode(3));
    std::unique_ptr<Processor::ConverterICU> none(Processor::ConverterICU::create("no-such-page"));
    EXPECT_FALSE(none->HasHandle());
    EXPECT_EQ(none->MaxBytes(units, 3), 0u);
    EXPECT_FALSE(none->SetErrorMode(0));
}

TEST_F(NlsConverters, IcuErrorModes) {
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("ISO-8859-1"));
    const std::u16string text = u"a\u20ACb";
    EXPECT_EQ(Encode(*c, text),
              "a\x1a"
              "b");  // ICU's substitution character
    c->SetErrorMode(1);
    EXPECT_EQ(Encode(*c, text), "ab");
    c->SetErrorMode(2);
    EXPECT_EQ(Encode(*c, text), "");
    uint8_t buf[2];
    // The string form reports the full length even when it does not fit.
    EXPECT_EQ(c->FromUnicodeString(buf, 2, String(u"abcd")), 4u);
}

// Input whose last character is still held by the converter after the last
// byte: a BOCU-1 jump into the supplementary planes followed by trail bytes,
// one character of two units each (the expected units are uconv's). The
// string form once looped for ever on the 16-byte row; the buffer form must
// agree with it.
TEST_F(NlsConverters, StringFormDeliversOutputHeldAfterTheLastByte) {
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    ASSERT_TRUE(c->HasHandle());
    const auto jump = [](size_t trails) {
        std::u16string units = u"\xd856\xdeb7";
        for (size_t i = 1; i < trails; ++i) units += u"\xd856\xdea6";
        return units;
    };
    const struct {
        std::string bytes;
        std::u16string want;
    } cases[] = {
        {"\xfd" + std::string(15, 'v'), jump(14)},
        {"\xfd" + std::string(300, 'v'), jump(299)},
        {"\xfdvv", jump(1)},
        {"\xfdv", u"\xfffd"},  // cut short: substituted
        {"", u""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.bytes.size());
        EXPECT_EQ(Decode(*c, k.bytes), k.want);
        std::vector<char16_t> buf(k.want.size() + 8);
        const uint32_t n = c->ToUnicode(buf.data(), uint32_t(buf.size()),
                                        reinterpret_cast<const uint8_t*>(k.bytes.data()),
                                        uint32_t(k.bytes.size()));
        EXPECT_EQ(std::u16string(buf.data(), n), k.want);
    }
}

TEST_F(NlsConverters, ScramblingEncoder) {
    Processor::ConverterEncode enc(1);
    const std::string empty = Encode(enc, u"");
    EXPECT_EQ(empty.size(), 3u);
    EXPECT_EQ(Decode(enc, empty), u"");
    EXPECT_EQ(Decode(enc, "zzz"), u"");
    EXPECT_EQ(Decode(enc, "zzzABC"), u"");  // no header, nothing decoded
    // Stored texts depend on the alphabet and the keys: pin one.
    EXPECT_EQ(Encode(enc, u"Az"), "EAM8rR1iG");
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < Processor::ConverterEncode::kKeyCount; ++i) {
        uint16_t k = Processor::ConverterEncode::Key(i);
        h = (h ^ (k & 0xFF)) * 16777619u;
        h = (h ^ (k >> 8)) * 16777619u;
    }
    EXPECT_EQ(h, 0x8a3250ceu);
    // 2041 units use the positions 1 to 2039, then 0 and 1 again.
    std::u16string long_text(2041, u'x');
    const std::string coded = Encode(enc, long_text);
    EXPECT_EQ(coded.size(), 3u * 2042);
    EXPECT_EQ(Decode(enc, coded), long_text);
    uint16_t w = uint16_t(u'x' ^ Processor::ConverterEncode::Key(0));
    const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
    EXPECT_EQ(coded[3 * 2040], alphabet[w >> 12]);
    EXPECT_EQ(coded[3 * 2040 + 1], alphabet[(w >> 6) & 63]);
    EXPECT_EQ(coded[3 * 2040 + 2], alphabet[w & 63]);
    // A trailing part shorter than three bytes is ignored.
    EXPECT_EQ(Decode(enc, Encode(enc, u"ok") + "12"), u"ok");
    uint8_t tiny[2];
    EXPECT_EQ(enc.FromUnicode(tiny, 2, u"a", 1), 0u);
}

TEST_F(NlsConverters, ScrambledTexts) {
    String out(u"kept");
    EXPECT_FALSE(Processor::EncodeScrambledText(out, String()));
    EXPECT_EQ(U8(out), "kept");
    String secret(u"p\u00E4ssw\u00F6rd \U0001F600");
    ASSERT_TRUE(Processor::EncodeScrambledText(out, secret));
    for (int32_t i = 0; i < out.length(); ++i) EXPECT_LT(out.charAt(i), 0x80);
    String back;
    ASSERT_TRUE(Processor::DecodeScrambledText(back, out));
    EXPECT_TRUE(back == secret);
    EXPECT_FALSE(Processor::DecodeScrambledText(back, String(u"not it")));
    EXPECT_FALSE(Processor::DecodeScrambledText(back, String()));
}

TEST_F(NlsConverters, TextServicesConverters) {
    auto& ts = Processor::TextServices::Get();
    ASSERT_NE(Processor::OemConverter(), nullptr);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_STREQ(ucnv_getName(Processor::OemConverter(), &status), "ibm-850_P100-1995");
    EXPECT_STREQ(ucnv_getName(Processor::AnsiConverter(), &status), "ISO-8859-1");
    // A name ICU does not know falls back to the catalogue's.
    ts.SetConverterNames("no-such-page", nullptr);
    ASSERT_NE(Processor::OemConverter(), nullptr);
    EXPECT_EQ(ts.OemName(), "windows-850");
    {
        // Borrowed converters do not close the shared one.
        std::unique_ptr<Converter> std_conv(Converter::create(2));
        EXPECT_EQ(Encode(*std_conv, u"\u00E9"), "\x82");
    }
    std::unique_ptr<Converter> again(Converter::create(2));
    EXPECT_EQ(Decode(*again, "\x82"), u"\u00E9");
    char buf[8];
    EXPECT_EQ(Processor::ExtractText(String(u"\u00E9"), buf, 8, "windows-850"), 1);
    EXPECT_EQ(buf[0], '\x82');
}

// The ICU converters agree with uconv and iconv on the same bytes.
class NlsConverterIntegration : public NlsConverters {
protected:
    static bool Have(const char* tool) {
        Platform::RunOptions o;
        o.redirect_program = false;
        return Platform::Run({tool, "--version"}, o).started;
    }
    static std::string Tool(const std::vector<std::string>& argv, const std::string& input) {
        Platform::RunOptions o;
        o.input = &input;
        o.redirect_program = false;
        Platform::RunResult r = Platform::Run(argv, o);
        EXPECT_TRUE(r.started && r.status == 0) << argv[0] << ": " << r.err;
        return r.out;
    }
};

const char kSample[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e, caf\xC3\xA9, \xC2\xA3 5 \xC2\xB1 1, \xC3\x98resund \xC2\xBD";

TEST_F(NlsConverterIntegration, CodePagesAgreeWithUconv) {
    if (!Have("uconv")) GTEST_SKIP() << "uconv (icu-devtools) is not installed";
    const String text = String::FromUtf8(kSample);
    for (const char* page : {"windows-850", "ISO-8859-1", "BOCU-1", "UTF-8"}) {
        SCOPED_TRACE(page);
        std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create(page));
        ASSERT_TRUE(c->HasHandle());
        const std::string ours = Encode(*c, text.ToU16());
        EXPECT_EQ(ours, Tool({"uconv", "-f", "UTF-8", "-t", page}, kSample));
        EXPECT_EQ(Tool({"uconv", "-f", page, "-t", "UTF-8"}, ours), kSample);
        EXPECT_TRUE(String(Decode(*c, ours).c_str()) == text);
    }
}

TEST_F(NlsConverterIntegration, CodePagesAgreeWithIconv) {
    if (!Have("iconv")) GTEST_SKIP() << "iconv (libc-bin) is not installed";
    const String text = String::FromUtf8(kSample);
    const std::pair<const char*, const char*> pages[] = {{"windows-850", "CP850"},
                                                         {"ISO-8859-1", "ISO-8859-1"}};
    for (const auto& [ours_name, iconv_name] : pages) {
        SCOPED_TRACE(ours_name);
        std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create(ours_name));
        EXPECT_EQ(Encode(*c, text.ToU16()),
                  Tool({"iconv", "-f", "UTF-8", "-t", iconv_name}, kSample));
    }
    // The lenient UTF-8 decoder reads valid UTF-8 as iconv does, four-byte
    // sequences included.
    const std::string utf8 = "x\xF0\x9F\x98\x80y\xE2\x82\xAC";
    Processor::ConverterUTF8 lenient;
    const std::u16string ours = Decode(lenient, utf8);
    std::string utf16 = Tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, utf8);
    ASSERT_EQ(utf16.size(), ours.size() * 2);
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], char16_t(uint8_t(utf16[2 * i]) | uint8_t(utf16[2 * i + 1]) << 8));
}

// Invalid bytes: ICU's UTF-8 converter substitutes U+FFFD as uconv does; the
// lenient one keeps each invalid byte as the unit of the same value.
TEST_F(NlsConverterIntegration, InvalidUtf8) {
    if (!Have("uconv")) GTEST_SKIP() << "uconv (icu-devtools) is not installed";
    const std::string bad =
        "a\xFF"
        "b\xC3"
        "c\xED\xA0\x80";
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("UTF-8"));
    const std::u16string icu = Decode(*c, bad);
    const std::string via_uconv =
        Tool({"uconv", "-f", "UTF-8", "-t", "UTF-8", "--callback", "substitute"}, bad);
    EXPECT_EQ(String(icu.c_str()).ToUtf8(), via_uconv);
    Processor::ConverterUTF8 lenient;
    EXPECT_EQ(Decode(lenient,
                     "a\xFF"
                     "b"),
              u"a\u00FFb");
}

}  // namespace
