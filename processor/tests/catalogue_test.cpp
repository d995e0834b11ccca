#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "processor/catalogue.h"

using Processor::CatalogueEntry;

namespace {

std::vector<uint8_t> Sample() {
    return Processor::BuildMessageCatalogue(
        {CatalogueEntry::Wide(u"zero"), CatalogueEntry::Narrow("windows-850"),
         CatalogueEntry::Wide(u"caf\u00E9 \U0001F600"), CatalogueEntry::Wide(u""),
         CatalogueEntry::Narrow("1")});
}

TEST(CatalogueTest, LoadsWideAndNarrowEntries) {
    std::vector<uint8_t> image = Sample();
    std::string why;
    ASSERT_TRUE(Processor::LoadMessageCatalogue(image.data(), image.size(), 5, &why)) << why;
    EXPECT_EQ(Processor::MessageCount(), 5u);
    EXPECT_EQ(std::u16string(Processor::MessageText(0)), u"zero");
    EXPECT_STREQ(Processor::MessageNarrowText(1), "windows-850");
    EXPECT_EQ(std::u16string(Processor::MessageText(2)), u"caf\u00E9 \U0001F600");
    EXPECT_EQ(std::u16string(Processor::MessageText(3)), u"");
    EXPECT_STREQ(Processor::MessageNarrowText(4), "1");
    EXPECT_EQ(std::u16string(Processor::MessageText(5)), u"");  // out of range
    EXPECT_STREQ(Processor::MessageNarrowText(999), "");
    EXPECT_EQ(Processor::MessageString(0).ToUtf8(), "zero");
    // The layout: header, offsets, wide texts, then the narrow tail.
    EXPECT_EQ(image[0], 5);
    const uint32_t text_len = uint32_t(image.size() - 8 - 20);
    EXPECT_EQ(Processor::Bytes::GetLe16(&image[4]), text_len);
}

// A refused image leaves the table that was there.
TEST(CatalogueTest, RefusesMalformedImages) {
    std::vector<uint8_t> good = Sample();
    ASSERT_TRUE(Processor::LoadMessageCatalogue(good.data(), good.size(), 5));

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({"other count", good, 4});
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 6), 5});
    cases.push_back({"truncated text", std::vector<uint8_t>(good.begin(), good.end() - 1), 5});
    auto longer = good;
    longer.push_back(0);
    cases.push_back({"trailing bytes", longer, 5});
    auto bad_offset = good;
    Processor::Bytes::PutLe32(&bad_offset[8 + 4 * 2],
                              uint32_t(good.size() - 28));  // one past the text area
    cases.push_back({"offset at the end", bad_offset, 5});
    auto huge_offset = good;
    Processor::Bytes::PutLe32(&huge_offset[8], 0xFFFFFFF0u);
    cases.push_back({"offset far outside", huge_offset, 5});
    auto huge_count = good;
    Processor::Bytes::PutLe32(&huge_count[0], 0x40000001u);
    cases.push_back({"count beyond the file", huge_count, 0x40000001u});
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(
            Processor::LoadMessageCatalogue(c.image.data(), c.image.size(), c.expected, &why))
            << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(std::u16string(Processor::MessageText(0)), u"zero") << c.what;
    }
    EXPECT_FALSE(Processor::LoadMessageCatalogue(nullptr, 0, 0));
}

// A last text without its zero still ends inside the table, and an entry at
// an odd offset reads as a text of its own.
TEST(CatalogueTest, UnterminatedAndOddEntriesStayInside) {
    std::vector<uint8_t> image = {2, 0, 0, 0, 5, 0,   0, 0,   0, 0,  0,
                                  0, 1, 0, 0, 0, 'A', 0, 'B', 0, 'C'};
    ASSERT_TRUE(Processor::LoadMessageCatalogue(image.data(), image.size(), 2));
    EXPECT_EQ(std::u16string(Processor::MessageText(0)), u"AB\u0043");
    EXPECT_STREQ(Processor::MessageNarrowText(1), "");
    EXPECT_EQ(std::u16string(Processor::MessageText(1)), u"\u4200\u4300");
}

TEST(CatalogueTest, TestsInstallTheirOwn) {
    Processor::InstallMessageCatalogue(
        {{7, CatalogueEntry::Wide(u"seven")}, {3, CatalogueEntry::Narrow("three")}}, 10);
    EXPECT_EQ(Processor::MessageCount(), 10u);
    EXPECT_EQ(std::u16string(Processor::MessageText(7)), u"seven");
    EXPECT_STREQ(Processor::MessageNarrowText(3), "three");
    EXPECT_EQ(std::u16string(Processor::MessageText(4)), u"");
}

}  // namespace
