// Multi-strings from untrusted bytes: bounded by the length, an odd last
// byte and a missing terminator handled, and the lists they build.
#include "recovery/flitback/multi_sz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Flitback::MultiSz;
using Processor::String;

MultiSz FromBytes(const std::string& bytes) {
    return MultiSz(Processor::Binary::Copy(bytes.data(), bytes.size()));
}

// Gives each ASCII character a zero high byte, making little-endian UTF-16; no terminator is
// added, so each case places its own.
std::string U16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// Built by count, since a literal of zero bytes would convert to an empty string. One Z ends a
// string, a second directly after it ends the list.
const std::string Z(2, '\0');

TEST(MultiSz, StringsBoundedByTheLength) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> strings;
    } cases[] = {
        {"well formed", U16("ab") + Z + U16("c") + Z + Z, {"ab", "c"}},
        {"no list terminator", U16("ab") + Z + U16("c") + Z, {"ab", "c"}},
        {"no terminator at all", U16("ab") + Z + U16("cd"), {"ab", "cd"}},
        {"odd length", U16("ab") + Z + std::string(1, 'x'), {"ab"}},
        {"one odd byte", std::string(1, 'x'), {}},
        {"empty first string", Z + U16("a") + Z + Z, {}},
        {"strings after the end are not read", U16("a") + Z + Z + U16("b") + Z + Z, {"a"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiSz m = FromBytes(c.bytes);
        std::vector<String> got = m.Strings();
        // Must stop the test on a mismatch, because the loop below indexes both lists by got's
        // size.
        ASSERT_EQ(got.size(), c.strings.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], String(c.strings[i].c_str()));
        // The index one past the last string yields an empty string, even where the bytes stop
        // without a terminator.
        EXPECT_EQ(m.Get(uint32_t(c.strings.size())), String());
    }
}

TEST(MultiSz, BuildsTheFilterList) {
    MultiSz list(String("d"));
    list.AppendAll(FromBytes(U16("a") + Z + U16("b") + Z + Z));
    // The appended strings follow "d" directly and one list terminator closes them all: three
    // strings of 4 bytes plus 2 make 14, so Length counts bytes.
    const std::string expect = U16("d") + Z + U16("a") + Z + U16("b") + Z + Z;
    ASSERT_EQ(list.Length(), expect.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.Data()), list.Length()), expect);
    // Starts at a value that is no valid index, so a Find that leaves it unset fails the check.
    uint32_t at = 9;
    EXPECT_TRUE(list.Find(String("b"), &at));
    EXPECT_EQ(at, 2u);
    EXPECT_FALSE(list.Contains(String("D")));
    EXPECT_TRUE(MultiSz().Empty());
    EXPECT_FALSE(MultiSz().ToBinary());
}

}  // namespace
