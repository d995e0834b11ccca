// Paths of folders: which paths name a place on a share, and that a share
// path is resolved by the root's own lookup, never walked name by name (a
// local root has no host, so nothing is made in it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file/dir_path.h"
#include "file/posix_dir.h"
#include "testkit/temp_dir.h"

namespace {

TEST(SharePath, OnlyTwoLeadingSeparatorsAndANameMakeOne) {
    const struct {
        const char16_t* path;
        bool share;
    } cases[] = {
        {u"\\\\SRV1\\secret\\restored", true},
        {u"//SRV1/secret", true},
        {u"\\\\SRV1", true},
        {u"\\\\", false},
        {u"\\SRV1\\secret", false},
        {u"/home/user", false},
        {u"SRV1\\secret", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(IsSharePath(c.path), c.share);
    }
}

TEST(SharePath, ALocalRootFindsNoShareAndMakesNoFolderOfItsName) {
    TestSupport::TempDir tmp;
    posix_dir root(tmp.Path());
    for (const char16_t* path : {u"\\\\SRV1\\secret\\restored\\", u"\\\\SRV1\\secret\\restored"}) {
        EXPECT_EQ(OpenShareFolder(&root, path, true), nullptr);
        EXPECT_FALSE(std::filesystem::exists(tmp.File("SRV1")));
    }
    // Not a share path, or no root: nothing.
    std::filesystem::create_directories(tmp.File("local"));
    EXPECT_EQ(OpenShareFolder(&root, u"local", true), nullptr);
    EXPECT_EQ(OpenShareFolder(nullptr, u"\\\\SRV1\\secret", true), nullptr);
}

}  // namespace
