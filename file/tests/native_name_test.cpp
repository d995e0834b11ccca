// File names between UTF-16 and native bytes: every byte sequence must come
// back unchanged, whichever converter is open.
#include <gtest/gtest.h>

#include <string>

#include "file/native_name.h"
#include "file/posix_dir.h"
#include "file/tests/test_util.h"
#include "file/the_identifier.h"

using namespace Processor;
using filetest::Own;

namespace {

std::string ToNative(const std::u16string& text) {
    bool ok = false;
    std::string s = NativeFromText(text.c_str(), &ok);
    EXPECT_TRUE(ok);
    return s;
}

std::u16string FromNative(const std::string& bytes) {
    bool ok = false;
    std::u16string s = TextFromNative(bytes.c_str(), &ok);
    EXPECT_TRUE(ok);
    return s;
}

// Each test names the converter it wants; the default is put back after.
struct NativeName : ::testing::Test {
    void TearDown() override { SetFileNameCharset("utf8"); }
};

TEST_F(NativeName, EscapesBecomeBytesWhetherOrNotTheConverterIsOpen) {
    SetFileNameCharset("utf8");  // closes any open converter
    NativeText before(
        ConvertPathToNative(u"a\xF8E9"
                            u"b"));
    ASSERT_TRUE(before);
    EXPECT_EQ(std::string(before.get()),
              "a\xE9"
              "b");
    WideText opened(ConvertPathFromNative("x"));  // opens the converter
    ASSERT_TRUE(opened);
    NativeText after(ConvertPathToNative(u"\u00E9\xF8E9"));
    ASSERT_TRUE(after);
    EXPECT_EQ(std::string(after.get()), "\xC3\xA9\xE9");
}

TEST_F(NativeName, Latin1ConvertsBothWays) {
    SetFileNameCharset("ISO-8859-1");
    EXPECT_EQ(FromNative("\xE9"), u"\u00E9");
    EXPECT_EQ(ToNative(u"\u00E9"), "\xE9");
    // A character Latin-1 cannot hold refuses the whole name.
    EXPECT_EQ(ConvertPathToNative(u"a\u4E00"), nullptr);
}

TEST_F(NativeName, InvalidUtf8BecomesEscapesAndComesBack) {
    SetFileNameCharset("utf8");
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"f\xFF"
         "f",
         u"f\xF8FF"
         u"f"},
        {"a\xC3", u"a\xF8C3"},
        {"\xC3"
         "A",
         u"\xF8C3"
         u"A"},
        {"\xED\xA0\x80x",
         u"\xF8ED\xF8A0\xF880"
         u"x"},  // an encoded surrogate
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        // A name that really holds an escape-range character is carried as
        // the escapes of its bytes.
        {"\xEF\xA2\x80", u"\xF8EF\xF8A2\xF880"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromNative(c.bytes), c.text);
        EXPECT_EQ(ToNative(c.text), c.bytes);
    }
}

TEST_F(NativeName, EmptyTextBothWays) {
    EXPECT_EQ(ToNative(u""), "");
    SetFileNameCharset("utf8");
    EXPECT_EQ(FromNative(""), u"");
    EXPECT_EQ(ToNative(u""), "");
    EXPECT_EQ(ConvertPathToNative(nullptr), nullptr);
}

// The round trip through a real folder: a listed name with undecodable bytes
// opens again once the converter is in use.
TEST_F(NativeName, UndecodableNamesReopenAfterListing) {
    SetFileNameCharset("utf8");
    filetest::TempDir tmp;
    const std::string names[] = {"bad\xFF\xFE", "ok\xC3\xA9", "\xEF\xA2\x80pua", "plain"};
    for (const std::string& n : names) filetest::WriteFile(tmp / n, n);
    posix_dir dir(tmp.path());
    Own<i_dir::iterator> it(dir.Iterate());
    ASSERT_TRUE(it);
    int seen = 0;
    for (; it->Succeeded(); it->Next()) {
        std::u16string name = it->GetName();
        Own<ri_file> f(dir.OpenFile(name.c_str(), false));
        ASSERT_TRUE(f) << dir.ErrorCode();
        char buffer[64];
        uint32_t count = 0;
        f->Read(buffer, sizeof buffer, count);
        EXPECT_EQ(ToNative(name), std::string(buffer, count));
        ++seen;
    }
    EXPECT_EQ(seen, 4);
}

TEST(ProgramPath, EscapesNonAsciiBytes) {
    // The link is read through the platform root, so a test can put its own.
    filetest::TempDir root;
    ASSERT_EQ(::mkdir((root / "proc").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root / "proc/self").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/opt/x\xC3"
                        "y",
                        (root / "proc/self/exe").c_str()),
              0);
    std::string saved = Platform::Root();
    Platform::SetRoot(root.path());
    EXPECT_EQ(GetExecutablePath(),
              "/opt/x\xC3"
              "y");
    Platform::SetRoot(saved);
    EXPECT_FALSE(GetExecutablePath().empty());
    // The wide form is made once; here it is the real program's.
    const char16_t* w = GetExecutablePathW();
    ASSERT_TRUE(w);
    EXPECT_EQ(w[0], u'/');
}

TEST(TheIdentifier, SharesRecords) {
    the_identifier empty(nullptr, nullptr, 0);
    EXPECT_TRUE(empty.IsEmptyRecord());
    int32_t before = empty.ShareCount();
    {
        Own<file_identifier> copy(empty.Clone());
        EXPECT_EQ(empty.ShareCount(), before + 1);
    }
    EXPECT_EQ(empty.ShareCount(), before);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(std::u16string(empty.Text()), u"");

    the_identifier named(u"name", "name", 5);
    EXPECT_FALSE(named.IsEmptyRecord());
    Own<file_identifier> copy(named.Clone());
    EXPECT_EQ(named.ShareCount(), 2);
    auto* c = static_cast<the_identifier*>(copy.get());
    EXPECT_EQ(std::u16string(c->Text()), u"name");
    ASSERT_EQ(c->DataLength(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->Data())), "name");
    EXPECT_EQ(c->Data(), named.Data());  // shared, not copied
}

}  // namespace
