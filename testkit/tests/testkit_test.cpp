// The kit itself: folders that clean up after themselves whatever is left in
// them, sparse images, and the tool check that names the missing tool.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

TEST(TestKitTempDir, RemovesEverythingEvenUnwritableFolders) {
    std::string path;
    {
        TestSupport::TempDir dir;
        path = dir.Path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        std::filesystem::create_directories(dir.File("a/b"));
        dir.Write("a/b/file", "bytes");
        ASSERT_EQ(chmod(dir.File("a").c_str(), 0500), 0);
        ASSERT_EQ(chmod(dir.File("a/b").c_str(), 0), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestKitImages, ImageFilesAreSparseAndDisksSeeTheirSize) {
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 1ull << 30));
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 1ull << 30);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1ull << 20);
    auto disk = TestSupport::ImageDisk::Open(image);
    EXPECT_EQ(disk.SectorCount(), (1ull << 30) / 512);
    EXPECT_FALSE(TestSupport::MakeImageFile(dir.File("no/such/folder/x.img"), 512));
}

TEST(TestKitTools, FindsToolsOnPathAndNamesTheMissingOne) {
    EXPECT_TRUE(TestSupport::HaveTool("sh"));
    EXPECT_EQ(TestSupport::MissingTool("sh"), "");
    EXPECT_EQ(TestSupport::MissingTool("no-such-tool-here"), "no-such-tool-here is not installed");
    EXPECT_EQ(TestSupport::FindTool("/no/such/path/sh"), "");
}

TEST(TestKitTools, AMissingToolFailsWhenTheToolsAreHidden) {
    const char* hidden = getenv("TESTKIT_TOOLS_HIDDEN");
    const std::string saved = hidden ? hidden : "";
    setenv("TESTKIT_TOOLS_HIDDEN", "1", 1);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(TestSupport::RequireTool("no-such-tool-here")),
                            "no-such-tool-here is not installed");
    if (hidden)
        setenv("TESTKIT_TOOLS_HIDDEN", saved.c_str(), 1);
    else
        unsetenv("TESTKIT_TOOLS_HIDDEN");
}

// Skips in SetUp: the body never runs (a skip also when the CI hides the
// tools, which this test does not judge).
class TestKitSkip : public ::testing::Test {
protected:
    void SetUp() override {
        const char* hidden = getenv("TESTKIT_TOOLS_HIDDEN");
        const std::string saved = hidden ? hidden : "";
        unsetenv("TESTKIT_TOOLS_HIDDEN");
        TestSupport::RequireTool("no-such-tool-here");
        if (hidden) setenv("TESTKIT_TOOLS_HIDDEN", saved.c_str(), 1);
    }
};

TEST_F(TestKitSkip, TheBodyOfASkippedTestDoesNotRun) {
    ADD_FAILURE() << "the body ran although the tool is missing";
}

}  // namespace
