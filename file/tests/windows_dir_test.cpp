// The Windows path rules, judged case by case.
#include "file/windows_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "file/name_utils.h"

namespace {

// Checks how windows_dir::CombinePath joins a name to a folder path, then the test for single
// names and the iterator of the root above the drives. Folder paths end in a backslash and the
// empty path is that root, so a successful join can give an empty string, while a null result in
// the table means refusal. One loop runs the table; the tests after it add the length limit and
// the rule that names passing is_confined_entry_name stay below their folder.
struct Case {
    const char16_t* base;
    const char16_t* name;
    const char16_t* result;  // null: the name fails
};

// Replaces characters beyond ASCII with '?', for readable messages. The table loop also compares
// through it, so the expected paths there should stay within ASCII.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

TEST(WindowsPath, CombineCases) {
    // From C:\dir\, the first ".." drops dir and the second drops the drive, giving the empty
    // root, where further ".." change nothing. A plain name cannot follow there, so "..\..\x"
    // fails. "c:sub" continues from the base because the drive is the same, while "d:x" starts at
    // the top of D:. A rooted name keeps the drive, or the server and share, so it fails on a
    // server without a share.
    const Case cases[] = {
        // Relative, rooted and drive names from a folder of a drive.
        {u"C:\\dir\\", u"file", u"C:\\dir\\file\\"},
        {u"C:\\dir\\", u"..\\x", u"C:\\x\\"},
        {u"C:\\dir\\", u"\\x", u"C:\\x\\"},
        {u"C:\\dir\\", u"/x/y/", u"C:\\x\\y\\"},
        {u"C:\\dir\\", u"D:", u"D:\\"},
        {u"C:\\dir\\", u"d:x", u"D:\\x\\"},
        {u"C:\\dir\\", u"c:sub", u"C:\\dir\\sub\\"},
        {u"C:\\dir\\", u"C:", u"C:\\dir\\"},
        {u"C:\\dir\\", u"c:\\sub", u"C:\\sub\\"},
        {u"C:\\dir\\", u"..\\..", u""},
        {u"C:\\dir\\", u"..\\..\\..\\..", u""},
        {u"C:\\dir\\", u"..\\..\\x", nullptr},
        {u"C:\\dir\\", u".\\a\\.\\b", u"C:\\dir\\a\\b\\"},
        {u"C:\\", u"..", u""},
        // The root above the drives.
        {u"", u"C:", u"C:\\"},
        {u"", u"c:\\Windows", u"C:\\Windows\\"},
        {u"", u"dir", nullptr},
        {u"", u"\\dir", nullptr},
        {u"", u"..", u""},
        {u"", u".", u""},
        {u"", u"\\\\srv\\share", u"\\\\srv\\share\\"},
        {u"", u"//srv/share/a", u"\\\\srv\\share\\a\\"},
        // Server and share paths.
        {u"\\\\srv\\share\\a\\", u"\\b", u"\\\\srv\\share\\b\\"},
        {u"\\\\srv\\share\\a\\", u"..\\..", u"\\\\srv\\"},
        {u"\\\\srv\\share\\a\\", u"..\\..\\..", u""},
        {u"\\\\srv\\", u"\\x", nullptr},
        {u"\\\\srv\\share\\", u"x", u"\\\\srv\\share\\x\\"},
        // Raw forms.
        {u"", u"\\\\?\\UNC\\srv\\s", u"\\\\srv\\s\\"},
        {u"", u"\\\\?\\unc/srv/s", u"\\\\srv\\s\\"},
        {u"", u"\\\\?\\c:\\x", u"C:\\x\\"},
        {u"", u"\\\\?\\c:", u"C:\\"},
        {u"", u"\\\\?\\Volume1\\x", u"\\\\?\\Volume1\\x\\"},
        {u"", u"\\\\?\\", nullptr},
        {u"", u"\\\\?\\UNC", nullptr},
        {u"", u"\\\\?\\a\\..\\unc\\x", nullptr},
        {u"", u"\\\\?\\a\\UNC", u"\\\\?\\a\\UNC\\"},
        {u"", u"\\\\?\\UNC\\", nullptr},
        {u"", u"\\\\", nullptr},
        {u"C:\\", u"\\\\", nullptr},
        {u"\\\\?\\Volume1\\x\\", u"\\y", u"\\\\?\\Volume1\\y\\"},
        {u"\\\\?\\Volume1\\", u"..", nullptr},
        // Forbidden characters.
        {u"C:\\", u"a*b", nullptr},
        {u"C:\\", u"ab:c", nullptr},
        {u"C:\\", u"x\\a:b", nullptr},
        {u"C:\\", u"a:b", u"A:\\b\\"},  // a drive name, not a component
        {u"C:\\", u"a?b", nullptr},
        {u"C:\\", u"a|b", nullptr},
        {u"C:\\", u"a<b", nullptr},
        {u"C:\\", u"a>b", nullptr},
        {u"C:\\", u"a\"b", nullptr},
        {u"C:\\",
         u"a\x01"
         u"b",
         nullptr},
        {u"C:\\", u"\\\\?x", nullptr},
        {u"C:\\", u"", nullptr},
        // Trailing dots and spaces.
        {u"C:\\", u"name. . .", u"C:\\name\\"},
        {u"C:\\", u"name  \\x.", u"C:\\name\\x\\"},
        {u"C:\\", u"...", nullptr},
        {u"C:\\", u" ", nullptr},
        {u"C:\\", u" lead", u"C:\\ lead\\"},
        {u"C:\\", u"a.b", u"C:\\a.b\\"},
        // Reserved device names.
        {u"C:\\", u"con", nullptr},
        {u"C:\\", u"CON", nullptr},
        {u"C:\\", u"con.", nullptr},
        {u"C:\\", u"COM1.txt", nullptr},
        {u"C:\\", u"lpt9", nullptr},
        {u"C:\\", u"nul .log", nullptr},
        {u"C:\\", u"Aux", nullptr},
        {u"C:\\", u"prn.x.y", nullptr},
        {u"C:\\", u"x\\con\\y", nullptr},
        {u"C:\\", u"COM", u"C:\\COM\\"},
        {u"C:\\", u"COM0", u"C:\\COM0\\"},
        {u"C:\\", u"COM10", u"C:\\COM10\\"},
        {u"C:\\", u"console", u"C:\\console\\"},
        {u"C:\\", u"con x", u"C:\\con x\\"},
        {u"C:\\", u"nul_", u"C:\\nul_\\"},
    };
    for (const Case& c : cases) {
        // A marker that no join produces, to show that a refused name leaves the caller's string
        // as it was.
        std::u16string result = u"untouched";
        bool ok = windows_dir::CombinePath(c.base, c.name, result);
        std::string what = Narrow(c.base) + " + " + Narrow(c.name);
        // Tests the pointer and not the text: an empty expected string is a success that leads to
        // the root.
        if (!c.result) {
            EXPECT_FALSE(ok) << what << " gave " << Narrow(result);
            EXPECT_EQ(result, u"untouched") << what;
        } else {
            EXPECT_TRUE(ok) << what;
            EXPECT_EQ(Narrow(result), Narrow(c.result)) << what;
        }
    }
    std::u16string r;
    EXPECT_FALSE(windows_dir::CombinePath(u"C:\\", nullptr, r));
}

TEST(WindowsPath, ComponentLengthCountsAfterTheCut) {
    const std::u16string base = u"C:\\";
    std::u16string r;
    std::u16string n255(255, u'a'), n256(256, u'a');
    EXPECT_TRUE(windows_dir::CombinePath(base, n255.c_str(), r));
    EXPECT_EQ(r, base + n255 + u"\\");
    EXPECT_FALSE(windows_dir::CombinePath(base, n256.c_str(), r));
    // 259 characters, of which the last four are cut, leaving exactly the 255 allowed. A limit
    // applied before the cut would refuse this name.
    std::u16string padded = n255 + u". . ";
    EXPECT_TRUE(windows_dir::CombinePath(base, padded.c_str(), r));
    EXPECT_EQ(r, base + n255 + u"\\");
}

// A name that an archive or a peer may name (it passed the confinement
// check) stays below the folder it is joined to, on a drive or a share.
TEST(WindowsPath, ConfinedNamesStayInTheirFolder) {
    const char16_t* bases[] = {u"C:\\", u"C:\\dir\\", u"\\\\srv\\share\\", u"\\\\srv\\share\\a\\"};
    const char16_t* names[] = {u"a",      u"a\\b",     u"..\\x", u"\\x",         u"C:x",
                               u"D:\\x",  u"\\\\h\\s", u"a\\..", u"a\\..\\..",   u"...",
                               u"a. \\b", u"x/../..",  u"..",    u"a\\b\\..\\c", u"\\\\?\\c:\\x"};
    for (const char16_t* base : bases)
        for (const char16_t* name : names) {
            if (!is_confined_entry_name(name)) continue;
            std::u16string r;
            if (!windows_dir::CombinePath(base, name, r)) continue;
            std::u16string b(base);
            // The result must be longer than the base, so a name that leads back to the folder
            // itself, as "a\.." would, does not count as staying below it.
            EXPECT_TRUE(r.size() > b.size() && r.compare(0, b.size(), b) == 0)
                << Narrow(b) << " + " << Narrow(name) << " gave " << Narrow(r);
        }
}

// "con" counts as single although CombinePath refuses it, so a true answer does not promise that
// the name can be joined. " . " consists of trailing dots and spaces alone and is refused, while
// "..x" keeps its leading dots.
TEST(WindowsPath, SingleNames) {
    struct {
        const char16_t* name;
        bool single;
    } cases[] = {{u"a", true},   {u"a.txt", true}, {u"..x", true},   {u"", false},
                 {u".", false},  {u"..", false},   {u"a\\b", false}, {u"a/b", false},
                 {u"c:", false}, {u"a*", false},   {u" . ", false},  {u"con", true}};
    for (const auto& c : cases)
        EXPECT_EQ(windows_dir::IsSingleName(c.name), c.single) << Narrow(c.name);
    EXPECT_FALSE(windows_dir::IsSingleName(nullptr));
}

TEST(WindowsPath, RootIterator) {
    windows_dir::root_iterator it;
    EXPECT_EQ(it.GetType(), FileType::DriveLetterRoot);
    EXPECT_EQ(std::u16string(it.GetName()), u"");
    EXPECT_EQ(it.GetIdentifier(), nullptr);
    EXPECT_EQ(it.GetSize(), 0);
    // Next still reports success after the one entry, so a loop that waits for it to fail needs
    // its own way to stop.
    it.Next();
    EXPECT_TRUE(it.Succeeded()) << "the single entry does not end by itself";
}

}  // namespace
