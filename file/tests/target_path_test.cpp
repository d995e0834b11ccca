// Paths a Windows system names itself, opened below a local folder: split
// at either separator, found ignoring case, and never above the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "file/posix_dir.h"
#include "file/target_path.h"
#include "testkit/temp_dir.h"

namespace {

// Checks that a path given with Windows separators resolves only to things below a given folder.
// Split comes first and judges the text alone, giving either the list of plain names or a refusal.
// The fixture then builds a real tree with a sibling folder outside the root and a symbolic link
// leading to it, and opens paths through the root directory object. A path that leads nowhere
// allowed yields no object and leaves no error on the root.
TEST(TargetPath, ComponentsMustBePlainNames) {
    struct Case {
        std::u16string path;
        bool ok;
        std::vector<std::u16string> parts;
    } cases[] = {
        {u"System32\\config", true, {u"System32", u"config"}},
        {u"system32/drivers\\etc", true, {u"system32", u"drivers", u"etc"}},
        {u"Driver Cache", true, {u"Driver Cache"}},
        {u"a.b", true, {u"a.b"}},
        {u"", false, {}},
        {u"\\inf", false, {}},
        {u"inf\\", false, {}},
        {u"a\\\\b", false, {}},
        {u"..", false, {}},
        {u"a\\..\\b", false, {}},
        {u"a/./b", false, {}},
        {u"...", false, {}},
        {u". .", false, {}},
        {u"C:\\x", false, {}},
        {u"C:x", false, {}},
        {u"file:stream", false, {}},
        {u"a\nb", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> parts;
        // A refused path must also leave parts empty, even where valid names come before the bad
        // one, as in a\..\b.
        EXPECT_EQ(TargetPath::Split(c.path, parts), c.ok);
        EXPECT_EQ(parts, c.parts);
    }
}

class TargetPathFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Parents are listed before their children because mkdir makes one level at a time.
        for (const char* d : {"/root", "/root/WINDOWS", "/root/WINDOWS/System32",
                              "/root/WINDOWS/System32/config", "/outside"})
            ASSERT_EQ(::mkdir((tmp_.Path() + d).c_str(), 0755), 0);
        std::ofstream(tmp_.Path() + "/root/WINDOWS/System32/config/SYSTEM") << "hive";
        std::ofstream(tmp_.Path() + "/outside/secret") << "host";
        ASSERT_EQ(::symlink((tmp_.Path() + "/outside").c_str(),
                            (tmp_.Path() + "/root/WINDOWS/link").c_str()),
                  0);
    }
    std::string Read(const std::u16string& path) {
        std::unique_ptr<ri_file> f = TargetPath::OpenFile(&root_, path);
        EXPECT_FALSE(root_.Failed());
        if (!f) return "<none>";
        char b[16];
        uint32_t count = 0;
        f->Read(b, sizeof b, count);
        return std::string(b, count);
    }
    TestSupport::TempDir tmp_;
    // Built before SetUp makes the folder it names, and declared after tmp_ because it needs that
    // path.
    posix_dir root_{tmp_.Path() + "/root"};
};

TEST_F(TargetPathFolder, NamesAreFoundIgnoringCase) {
    EXPECT_EQ(Read(u"WINDOWS\\System32\\config\\SYSTEM"), "hive");
    EXPECT_EQ(Read(u"windows/system32/CONFIG/system"), "hive");
    EXPECT_NE(TargetPath::OpenDirectory(&root_, u"Windows\\SYSTEM32"), nullptr);
    EXPECT_EQ(TargetPath::OpenDirectory(&root_, u"Windows\\Missing"), nullptr);
    // FindName answers with the spelling on disk, not the one asked for.
    EXPECT_EQ(TargetPath::FindName(&root_, u"windows").value_or(u"<none>"), u"WINDOWS");
}

TEST_F(TargetPathFolder, NothingAboveTheFolderIsReached) {
    for (const char16_t* path :
         {u"..\\outside\\secret", u"../outside/secret", u"WINDOWS\\..\\..\\outside\\secret",
          u"WINDOWS\\link\\secret", u"/outside/secret", u"\\outside\\secret"})
        EXPECT_EQ(Read(path), "<none>")
            << std::string(path, path + std::char_traits<char16_t>::length(path));
    // The link leads to a folder that exists, so a null result means that the link was not
    // followed.
    EXPECT_EQ(TargetPath::OpenDirectory(&root_, u"WINDOWS\\link"), nullptr);
    EXPECT_EQ(TargetPath::OpenDirectory(&root_, u".."), nullptr);
    EXPECT_FALSE(root_.Failed());
}

}  // namespace
