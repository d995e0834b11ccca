// The source tree's root and the well-known folders by index: the kinds of
// the table, answered by a folder that knows them, by a ZIP directory that
// knows none (0x4000e), and no kind at all past the table.
#include "products/imager/bsource_browser/source_list_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "file/zip_file.h"
#include "processor/errors_runtime.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

// A folder whose kinds 147, 148, 138 and 139 are its subfolders of those
// names; it records every kind it was asked for.
class KnownFolders : public posix_dir {
public:
    using posix_dir::posix_dir;
    std::vector<uint32_t> asked;
    posix_dir* OpenKnownFolder(uint32_t type) override {
        asked.push_back(type);
        if (type != 147 && type != 148 && type != 138 && type != 139)
            return posix_dir::OpenKnownFolder(type);
        const std::string name = "k" + std::to_string(type);
        return OpenDirectory(std::u16string(name.begin(), name.end()).c_str());
    }
};

TEST(SourceListRoot, EmptyWithTheFlagElseTheMountRoot) {
    TestSupport::TempDir tmp;
    static posix_dir* root = nullptr;
    posix_dir here(tmp.Path());
    root = &here;
    const MountRootProvider old = SetProgramMountRoot([]() -> rio_dir* { return root; });
    EXPECT_EQ(SourceListRootDirectory(true), nullptr);
    EXPECT_EQ(SourceListRootDirectory(false), static_cast<i_dir*>(&here));
    SetProgramMountRoot(old);
}

TEST(SourceListRoot, WellKnownFoldersByIndex) {
    TestSupport::TempDir tmp;
    for (uint32_t kind : kSourceWellKnownKinds)
        std::filesystem::create_directories(tmp.File("k" + std::to_string(kind)));
    KnownFolders dir(tmp.Path());
    const uint32_t kinds[] = {147, 148, 138, 139};
    for (uint32_t index = 0; index < 4; ++index) {
        std::unique_ptr<i_dir> folder(GetWellKnownFolder(&dir, index));
        ASSERT_NE(folder, nullptr) << index;
        EXPECT_EQ(dir.asked.back(), kinds[index]);
        const std::string want = "/k" + std::to_string(kinds[index]) + "/";
        const std::string path = Processor::String(folder->GetNativePath()).ToUtf8();
        EXPECT_EQ(path.substr(path.size() - want.size()), want) << path;
    }
    const size_t asked = dir.asked.size();
    for (uint32_t index : {4u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(GetWellKnownFolder(&dir, index), nullptr);
    EXPECT_EQ(dir.asked.size(), asked) << "no kind is read past the table";
}

TEST(SourceListRootIntegration, AZipDirectoryHasNoWellKnownFolder) {
    if (!TestSupport::RequireTool("zip")) return;
    TestSupport::TempDir tmp;
    tmp.Write("a.txt", "a");
    ASSERT_EQ(
        TestSupport::RunTool({"zip", "-q", "-j", tmp.File("a.zip"), tmp.File("a.txt")}).status, 0);
    posix_dir dir(tmp.Path());
    std::unique_ptr<ri_file> f(dir.OpenFile(u"a.zip", false));
    ASSERT_TRUE(f);
    zip_file zip(f.get());
    EXPECT_EQ(GetWellKnownFolder(&zip, 0), nullptr);
    EXPECT_EQ(zip.ErrorCode(), Processor::Err::NotSupported);
}

}  // namespace
