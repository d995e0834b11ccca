/*
 * Checks Base64 in both directions, first with the free functions on fixed strings and then
 * through an XML element. The table encodes each input and decodes the result back, so one list
 * serves both ways, while separate tests hold the whitespace and refusal rules. The last test
 * fills an element's text from a byte stream and reads it back as binary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/base64.h"
#include "processor/xml.h"
#include "processor/xml_stream.h"

using namespace Processor;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(XmlBase64, EncodeTable) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"f", u"Zg=="},
        {"fo", u"Zm8="},
        {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="},
        {"fooba", u"Zm9vYmE="},
        {"foobar", u"Zm9vYmFy"},
        {"\xFF\xFE\xFD", u"//79"},
        {"\xFB\xEF", u"++8="},
    };
    // The last two rows reach the characters for 62 and 63: FF FE FD splits into the 6-bit groups
    // 63, 63, 59, 61, which gives "//79".
    for (const auto& c : cases) {
        auto b = Bytes(c.in);
        EXPECT_EQ(Base64Encode(b.data(), b.size()), c.out);
        std::vector<uint8_t> back;
        ASSERT_TRUE(Base64Decode(back, c.out));
        EXPECT_EQ(back, b);
        // The size computed from the encoded length is an upper bound for a buffer, since the
        // length alone does not tell how much is padding.
        EXPECT_LE(back.size(), Base64DecodedSize(c.out.size()));
    }
}

TEST(XmlBase64, DecodeAcceptsWhitespaceAnywhere) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(out, u" Zm9v\r\nYm\tE =\n"));
    EXPECT_EQ(out, Bytes("fooba"));
    ASSERT_TRUE(Base64Decode(out, u"Zg=\n="));
    EXPECT_EQ(out, Bytes("f"));
    // Whitespace alone is a valid encoding of nothing, and the "f" of the previous call must not
    // stay in the output.
    ASSERT_TRUE(Base64Decode(out, u"  \n"));
    EXPECT_TRUE(out.empty());
}

TEST(XmlBase64, DecodeRefusals) {
    // Padding must be present, complete and last: a missing "=", a spare one or data after it
    // fails, as does a character outside the alphabet.
    for (const char16_t* bad : {u"Zg", u"Zg=", u"Z===", u"Zm9v=", u"Zg==Zg==", u"Zg==x", u"Zm9$",
                                u"Zm9\u00e9", u"=", u"Zm\u0100v"}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(Base64Decode(out, bad))
            << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
    // A buffer too small is refused, not overrun.
    uint8_t small[2];
    EXPECT_EQ(Base64Decode(small, sizeof small, u"Zm9v"), nullptr);
}

TEST(XmlBase64, ElementText) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data.push_back(char(i * 7));
    // A source that gives short reads must still give one continuous text.
    class Choppy : public MemoryByteSource {
    public:
        using MemoryByteSource::MemoryByteSource;
        // 1000 is not a multiple of 3, so a read ends inside a 3-byte group and the leftover byte
        // must be carried into the next read, not padded.
        uint32_t Read(void* buffer, uint32_t size) override {
            return MemoryByteSource::Read(buffer, std::min<uint32_t>(size, 1000));
        }
    } in(data);
    XmlElement e("bin");
    e.texts[0] = u"old";
    e.SetTextFromStream(in);
    EXPECT_EQ(e.texts[0].size(), Base64EncodedSize(data.size()));
    // 5000 bytes are 1666 groups of three and 2 bytes over, so the text ends in exactly one "=".
    EXPECT_EQ(e.texts[0].find(u'='), e.texts[0].size() - 1);  // padding only at the end
    std::vector<uint8_t> back;
    ASSERT_TRUE(e.TextAsBinary(back));
    EXPECT_EQ(back, Bytes(data));

    e.texts[0] = u"not base64!";
    EXPECT_FALSE(e.TextAsBinary(back));
    MemoryByteSource empty("", 0);
    // An empty stream still replaces the old text, here with an empty one.
    e.SetTextFromStream(empty);
    EXPECT_EQ(e.texts[0], u"");
}

}  // namespace
