// The typed addresses of the network adapters' page and its status line.
#include <gtest/gtest.h>

#include "products/tessar/net_address_text.h"

namespace {

// An address needs four decimal parts of one to three digits, each at most 255, so "1.2.3.0004" is
// refused for its length although its value is 4. Blanks around the text are dropped, blanks
// inside refuse it, and leading zeros stay as typed. An empty or blank field is accepted as empty
// text, which is not the same as a refusal.
TEST(NetAddressText, AddressesAndMasksAreCheckedAsTyped) {
    const struct {
        const char* text;
        bool mask;
        const char* kept;  // null: refused
    } cases[] = {
        {"192.168.1.10", false, "192.168.1.10"},
        {"0.1.2.3", false, nullptr},
        {"0.1.2.3", true, "0.1.2.3"},
        {"224.0.0.1", false, nullptr},
        {"223.255.255.255", false, "223.255.255.255"},
        {"255.255.255.0", true, "255.255.255.0"},
        {"192.168.001.010", false, "192.168.001.010"},
        {"1.2.3", false, nullptr},
        {"1.2.3.4.", false, nullptr},
        {"1.2.3.4.5", false, nullptr},
        {".1.2.3", false, nullptr},
        {"1..2.3", false, nullptr},
        {"1.2.3.256", false, nullptr},
        {"1.2.3.1000", false, nullptr},
        {"1.2.3.0004", false, nullptr},
        {"1.2.3.4x", false, nullptr},
        {"1.2. 3.4", false, nullptr},
        {"  10.0.0.5\t", false, "10.0.0.5"},
        {"", false, ""},
        {"   ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.mask ? " as a mask" : " as an address"));
        const auto got = Tessar::CheckAddressText(c.text, c.mask);
        if (!c.kept) {
            // The message is built only when the check fails, that is when a value exists to be
            // read.
            EXPECT_FALSE(got.has_value()) << *got;
        } else {
            // Ends the test here, since the next line reads the value.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.kept);
        }
    }
}

// The DNS suffix is kept to 255 bytes; a character that does not fit whole
// goes whole (before, the cut could leave the first byte of a two-byte
// character at the end).
TEST(NetAddressText, TheSuffixIsCutBetweenCharacters) {
    // One byte short of the limit: a two-byte character after it would end at byte 256, so it goes
    // whole and 254 bytes remain. After 253 bytes it ends at 255 and stays.
    const std::string a254(254, 'a');
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"short", "corp.example", "corp.example"},
        {"exactly 255", std::string(255, 'a'), std::string(255, 'a')},
        {"ascii past 255", std::string(300, 'a'), std::string(255, 'a')},
        {"two-byte char across the limit", a254 + "\xc3\xa9x", a254},
        {"two-byte char ending at the limit", std::string(253, 'a') + "\xc3\xa9x",
         std::string(253, 'a') + "\xc3\xa9"},
        {"four-byte char across the limit", std::string(253, 'a') + "\xf0\x9f\x98\x80",
         std::string(253, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = Tessar::CutUtf8(c.text, 255);
        EXPECT_EQ(got, c.want);
        // Counts bytes, not characters, and holds the limit even if a row's expected text is too
        // long.
        EXPECT_LE(got.size(), 255u);
    }
}

TEST(NetAddressText, StatusLeavesOutWhatIsUnknown) {
    using L = network::LinkInfo;
    const struct {
        // Only these bits let a value into the text: the 1000 beside a lone duplex bit must not
        // appear. Each separator comes with the part before it, so a speed alone ends in a comma
        // and a blank.
        uint32_t known;
        int32_t speed;
        bool full, cable;
        const char* text;
    } cases[] = {
        {L::kLinkKnown, 0, false, true, "Cable connected"},
        {L::kLinkKnown, 0, false, false, "Cable not connected"},
        {L::kSpeedKnown | L::kDuplexKnown | L::kLinkKnown, 100, true, true,
         "100 Mbps, Full-Duplex, \nCable connected"},
        {L::kSpeedKnown, 10, false, false, "10 Mbps, "},
        {L::kDuplexKnown, 1000, false, true, "Half-Duplex, \n"},
        {0, 100, true, true, ""},
    };
    for (const auto& c : cases) {
        L link;
        link.known = c.known;
        link.speed = c.speed;
        link.full_duplex = c.full;
        link.link_detected = c.cable;
        EXPECT_EQ(Tessar::LinkStatusText(link), c.text);
    }
}

}  // namespace
