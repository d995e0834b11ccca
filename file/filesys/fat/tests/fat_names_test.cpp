// The 8.3 forms used for lookups, the text of a stored short name and the
// conversion of entry times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "file/filesys/fat/fat_directory.h"

namespace {

// Checks the helpers that turn names, stored entries and entry times into their other forms, with
// no volume behind them. Each test feeds literal input straight to a function and compares the
// answer with a literal one, except the checksum, which a loop here works out a second time. The
// tests share no data, but the one on times changes TZ for the whole process and has to put it
// back.
TEST(FatNames, ShortFormsForLookups) {
    struct Case {
        const char16_t* name;
        const char* form;  // null: the name has no 8.3 form
    } cases[] = {
        {u"README.TXT", "README  TXT"},
        {u"readme.txt", "README  TXT"},
        {u"A", "A          "},
        {u"12345678.123", "12345678123"},
        {u"a.b.c", nullptr},
        {u".profile", nullptr},
        {u".", nullptr},
        {u"..", nullptr},
        {u"123456789.TXT", nullptr},
        {u"NAME.TOOL", nullptr},
        {u"NAME .TXT", nullptr},
        {u"NAME.TX ", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        uint8_t out[11];
        const bool ok = FATDirectory::ToShortName(c.name, out);
        EXPECT_EQ(ok, c.form != nullptr);
        // out is read only after a conversion that succeeded, and a null form never reaches the
        // comparison.
        if (ok && c.form) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), c.form);
        }
    }
}

TEST(FatNames, StoredShortNamesAsText) {
    struct Case {
        const char* bytes;
        uint8_t flags;
        const char16_t* text;
    } cases[] = {
        {"README  TXT", 0x00, u"README.TXT"}, {"README  TXT", 0x18, u"readme.txt"},
        {"README  TXT", 0x08, u"readme.TXT"}, {"README  TXT", 0x10, u"README.txt"},
        {"NOEXT      ", 0x00, u"NOEXT"},      {"A       B  ", 0x00, u"A.B"},
    };
    for (const Case& c : cases) {
        uint8_t e[32] = {};
        std::memcpy(e, c.bytes, 11);
        // Byte 12 holds the case flags: 0x08 lowers the base and 0x10 the extension, so 0x18 gives
        // readme.txt.
        e[12] = c.flags;
        EXPECT_EQ(FATDirectory::ShortNameText(e), c.text) << c.bytes << int(c.flags);
    }
}

TEST(FatNames, ChecksumOfTheShortName) {
    // Rotate right by one, add the byte, for all eleven bytes.
    const uint8_t name[] = "README  TXT";
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
    EXPECT_EQ(FATDirectory::LongNameChecksum(name), sum);
    EXPECT_NE(FATDirectory::LongNameChecksum(reinterpret_cast<const uint8_t*>("README  TXU")), sum);
}

TEST(FatNames, EntryTimesInLocalTime) {
    const char* old = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        // Years since 1980 start at bit 9 and months at bit 5. Seconds count in twos, so 29 means
        // 58.
        uint16_t date, time;
        uint8_t hundredths;
        int64_t ms;
    } cases[] = {
        {0, 0, 0, 0},
        {(0 << 9) | (1 << 5) | 1, 0, 0, 315532800000},
        {(0 << 9) | (1 << 5) | 1, 0, 150, 315532801500},
        // 2024-02-29 13:45:58
        {(44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29, 0, 1709214358000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FatTimeToMilliseconds(c.date, c.time, c.hundredths), c.ms) << c.date;
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone for later tests.
    tzset();
}

}  // namespace
