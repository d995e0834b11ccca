// The file-mask matcher: a table of masks against names.
#include <gtest/gtest.h>

#include <string>

#include "file/posix_dir.h"
#include "processor/file/file_mask.h"

using namespace Processor;

namespace {

constexpr uint32_t kNoEscape = MaskFlag::NoEscape;
constexpr uint32_t kPeriod = MaskFlag::Period;
constexpr uint32_t kLeading = MaskFlag::LeadingDir;
constexpr uint32_t kFold = MaskFlag::FoldCase;

String Utf8(const char* text) {
    return String(icu::UnicodeString::fromUTF8(text));
}

struct MaskCase {
    const char* name;
    const char* mask;
    uint32_t flags;
    bool with_directory;  // a directory whose separator is '/'
    bool match;
};

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTable, Matches) {
    const MaskCase& c = GetParam();
    i_dir* dir = c.with_directory ? GetCurrentPosixDir() : nullptr;
    EXPECT_EQ(MatchFileMask(Utf8(c.name), Utf8(c.mask), c.flags, dir), c.match)
        << "name '" << c.name << "' mask '" << c.mask << "' flags " << c.flags;
}

const MaskCase kCases[] = {
    // Alternatives and groups.
    {"a.bak", "*.tmp,*.bak", 0, false, true},
    {"a.tmp", "*.tmp|*.bak", 0, false, true},
    {"a.txt", "*.tmp,*.bak", 0, false, false},
    {"ac", "(a|b)c", 0, false, true},
    {"bc", "(a|b)c", 0, false, true},
    {"cc", "(a|b)c", 0, false, false},
    {"xbc", "x(a,b)c", 0, false, true},
    {"abd", "a(b(c|d)|e)", 0, false, true},
    {"ae", "a(b(c|d)|e)", 0, false, true},
    {"ab", "a(b(c|d)|e)", 0, false, false},
    // Stars and question marks.
    {"abc", "a*c", 0, false, true},
    {"abc", "a*b", 0, false, false},
    {"", "", 0, false, true},
    {"a", "", 0, false, false},
    {"", "*", 0, false, true},
    {"abc", "a**c", 0, false, true},
    {"ab", "a?", 0, false, true},
    {"a", "a?", 0, false, false},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*a*c", 0, false, false},
    // Separators.
    {"dir/a.txt", "*.txt", 0, true, false},
    {"dir/a.txt", "*.txt", 0, false, true},
    {"dir/a.txt", "dir", kLeading, true, true},
    {"dir/a.txt", "dir", 0, true, false},
    {"dir/a.txt", "d*", kLeading, true, true},
    {"dir/a.txt", "dir/*.txt", 0, true, true},
    {"a/b", "a?b", 0, true, false},
    {"a/b", "a?b", 0, false, true},
    // Periods at the start of a component.
    {".profile", "*", kPeriod, false, false},
    {".profile", "?profile", kPeriod, false, false},
    {".profile", "[.]profile", kPeriod, false, false},
    {".profile", ".*", kPeriod, false, true},
    {".profile", "*", 0, false, true},
    {"a/.rc", "a/*", kPeriod, true, false},
    {"a/.rc", "a/.*", kPeriod, true, true},
    {"a.b", "a*b", kPeriod, false, true},
    // Sets.
    {"dx", "[!a-c]x", 0, false, true},
    {"bx", "[!a-c]x", 0, false, false},
    {"bx", "[^a-c]x", 0, false, false},
    {"-", "[a-]", 0, false, true},
    {"a", "[a-]", 0, false, true},
    {"]", "[\\]]", 0, false, true},
    {"a", "[abc", 0, false, false},
    {"a", "[\\", 0, false, false},
    // Escapes.
    {"a\\b", "a\\b", kNoEscape, false, true},
    {"ab", "a\\b", kNoEscape, false, false},
    {"ab", "a\\b", 0, false, true},
    {"a\\b", "a\\b", 0, false, false},
    {"a*", "a\\*", 0, false, true},
    {"ab", "a\\*", 0, false, false},
    {"a\\", "a\\", 0, false, true},
    // Case.
    {"readme.txt", "*.TXT", kFold, false, true},
    {"readme.txt", "*.TXT", 0, false, false},
    {"README.TXT", "[r]*", kFold, false, true},
    {"B", "[a-c]", kFold, false, true},
    // Whole characters: U+0161 (low byte 0x61, 'a') is not 'a'.
    {"\xc5\xa1", "[a]", 0, false, false},
    {"\xc5\xa1", "[a-z]", 0, false, false},
    {"\xc5\xa1", "a", 0, false, false},
    {"x", "[\xc5\xb8]", 0, false, false},  // U+0178, low byte 'x'
    {"\xc5\xa1", "?", 0, false, true},
    {"\xc5\xa1"
     "a",
     "[\xc5\xa1]a", 0, false, true},
    {"\xc5\xa0"
     "a",
     "[\xc5\xa1]a", 0, false, false},
    {"\xc5\xa0"
     "a",
     "[\xc5\xa1]a", kFold, false, true},
    {"\xc5\xa0IPKA.txt", "\xc5\xa1ipka*", kFold, false, true},
    {"\xc3\x84rger", "[\xc3\xa0-\xc3\xbf]*", kFold, false, true},
    {"\xce\xa3\xce\xb1", "\xcf\x83*", kFold, false, true},  // Σα against σ*
    // A character beyond the basic plane counts once.
    {"\xf0\x9f\x98\x80.png", "?.png", 0, false, true},
    {"\xf0\x9f\x98\x80.png", "??.png", 0, false, false},
    {"\xf0\x9f\x98\x80", "[\xf0\x9f\x98\x80]", 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(FileMask, MaskTable, ::testing::ValuesIn(kCases));

TEST(FileMask, UnreadableTextsDoNotMatch) {
    String bogus;
    bogus.setToBogus();
    EXPECT_FALSE(MatchFileMask(bogus, u"*", 0, nullptr));
    EXPECT_FALSE(MatchFileMask(u"a", bogus, 0, nullptr));
}

}  // namespace
