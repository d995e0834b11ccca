// File-name utilities and folder-tree removal.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "file/name_utils.h"
#include "file/posix_dir.h"
#include "file/tests/test_util.h"

using namespace Processor;
using filetest::Own;

namespace {

std::u16string S(const String& s) {
    return s.ToU16();
}

TEST(VolumeDisplayName, Cases) {
    struct Case {
        const char16_t* name;
        const char16_t* secondary;
        const char16_t* label;
        const char16_t* expected;
    } cases[] = {
        {u"C", u"", u"Data:1", u"Data1(C)"}, {u"C", u"", u"", u"Drive(C)"},
        {u"C", u"", nullptr, u"Drive(C)"},   {u"ab", u"", u"", u"ab"},
        {u"C", u"C", u"Sys", u"Sys(C)"},  // a secondary name equal to the name is ignored
        {u"C", u"Other", u"Sys", u"Other"},  {u"", u"", u"Lab", u"Lab"},
        {u"C:", u"", u"", u"Drive(C)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(volume_display_name(c.name, c.secondary, c.label)), c.expected);
}

TEST(IsValidFileName, Cases) {
    struct Case {
        const char16_t* text;
        bool drive;
        bool expected;
    } cases[] = {
        {u"..", false, false}, {u"   ", false, false}, {u"a:b", false, false},
        {u"x*", false, false}, {u".a", false, true},   {u"a b", false, true},
        {u"", false, false},   {u"c:", true, true},    {u"c:\\", true, false},
        {u"1:", true, false},  {u"Z:", true, true},    {u"a\x1f", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_file_name(c.text, c.drive), c.expected)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).size();
}

TEST(IsConfinedEntryName, Cases) {
    struct Case {
        const char16_t* name;
        bool expected;
    } cases[] = {
        {u"file", true},   {u"a b.txt", true},      {u"..x", true},
        {u"x..", true},    {u"a\\b", true},         {u"", false},
        {u".", false},     {u"..", false},          {u"../x", false},
        {u"a/b", false},   {u"/etc/passwd", false}, {u"a/../../x", false},
        {u"..\\x", false}, {u"\\x", false},         {u"a\\..\\..\\x", false},
        {u"x\\.", false},  {u"C:x", false},         {u"d:\\x", false},
        {u"1:x", true},    {u"a:", false},          {u"ab:c", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_confined_entry_name(c.name), c.expected);
    EXPECT_FALSE(is_confined_entry_name(nullptr));
}

TEST(StripInvalidNameCharacters, KeepsTheRestInOrder) {
    String s(u"a:b*c?d\"e<f>g|h\\i/j");
    s.append(char16_t(0));
    s.append(u"k\x01");
    strip_invalid_name_characters(s);
    EXPECT_EQ(S(s), u"abcdefghijk");
}

TEST(CodePage, ConversionsAndCapacity) {
    SetFileNameCodePage("ISO-8859-1");
    uint8_t buffer[8];
    String text(u"\u00E9t\u00E9");
    EXPECT_EQ(text_to_code_page(buffer, 3, text), 3u);
    EXPECT_EQ(buffer[0], 0xE9);
    EXPECT_EQ(text_to_code_page(buffer, 2, text), 0u);  // one byte too small
    EXPECT_EQ(text_to_code_page(buffer, 8, String(u"\u4E00")), 0u);
    String out(u"keep");
    const uint8_t bytes[] = {0x41, 0xE9};
    EXPECT_TRUE(text_from_code_page(out, bytes, 2));
    EXPECT_EQ(S(out), u"A\u00E9");
    SetFileNameCodePage("UTF-8");
    String kept(u"keep");
    const uint8_t bad[] = {0x41, 0xFF};
    EXPECT_FALSE(text_from_code_page(kept, bad, 2));
    EXPECT_EQ(S(kept), u"keep");
    SetFileNameCodePage(nullptr);
}

TEST(CaseMapping, InPlace) {
    String s(u"Stra\u00DFe");
    text_to_upper(s);
    EXPECT_EQ(S(s), u"STRASSE");
    text_to_lower(s);
    EXPECT_EQ(S(s), u"strasse");
}

TEST(ArchiveTimeOption, StartsFalse) {
    EXPECT_FALSE(archive_time_option());
    set_archive_time_option(true);
    EXPECT_TRUE(archive_time_option());
    set_archive_time_option(false);
}

TEST(RemoveFolderTree, RemovesEverythingBelow) {
    filetest::TempDir tmp;
    std::string top = tmp / "top";
    Platform::Run({"mkdir", "-p", top + "/a/b/c", top + "/d"});
    filetest::WriteFile(top + "/f", "1");
    filetest::WriteFile(top + "/a/b/c/g", "2");
    ASSERT_EQ(::symlink("/etc", (top + "/a/link").c_str()), 0);  // removed, not followed
    ASSERT_EQ(::mkfifo((top + "/d/p").c_str(), 0600), 0);
    Own<rio_dir> dir(new posix_dir(top));
    remove_folder_tree(dir.get());
    EXPECT_FALSE(filetest::Exists(top));
    EXPECT_TRUE(filetest::Exists("/etc"));
}

// A folder that reports another folder kind for one entry: that entry and
// everything below it stay, and so does its parent.
class DeviceFolderView : public posix_dir {
public:
    using posix_dir::posix_dir;
    i_dir::iterator* Iterate() override;
    rio_dir* Wrap(posix_dir* d);
};

class KindOverride : public posix_dir::iterator {
public:
    using posix_dir::iterator::iterator;
    uint32_t GetType() override {
        const char16_t* n = GetName();
        if (n && std::u16string(n) == u"dev") return 129;
        return posix_dir::iterator::GetType();
    }
};

i_dir::iterator* DeviceFolderView::Iterate() {
    i_dir::iterator* plain = posix_dir::Iterate();
    if (!plain) return nullptr;
    delete plain;
    DIR* stream = ::opendir(NativePath().c_str());
    return new KindOverride(NativePath() + "/", stream);
}

TEST(RemoveFolderTree, LeavesOtherFolderKindsAlone) {
    filetest::TempDir tmp;
    std::string top = tmp / "top";
    Platform::Run({"mkdir", "-p", top + "/dev/inner", top + "/plain"});
    filetest::WriteFile(top + "/dev/inner/x", "x");
    filetest::WriteFile(top + "/y", "y");
    Own<rio_dir> dir(new DeviceFolderView(top));
    remove_folder_tree(dir.get());
    EXPECT_TRUE(filetest::Exists(top + "/dev/inner/x"));
    EXPECT_FALSE(filetest::Exists(top + "/plain"));
    EXPECT_FALSE(filetest::Exists(top + "/y"));
    EXPECT_TRUE(filetest::Exists(top));
}

}  // namespace
