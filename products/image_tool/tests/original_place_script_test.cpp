// A restore script without a destination gives files back to their
// original place: a folder of a loop-mounted ext3 volume is backed up by a
// backup script, changed, and restored by a restore script. While the
// volume is not mounted the restore is refused and writes nothing; mounted
// again at another folder, the volume is found by the identity the archive
// kept and the folder comes back there (diff -r), e2fsck -fn clean.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScriptOriginalPlaceIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        if (!mounted_.empty()) ::umount(mounted_.c_str());
    }
    bool Mount(const std::string& at) {
        fs::create_directories(at);
        const Platform::RunResult m = TestSupport::RunTool({"mount", "-o", "loop", image_, at});
        if (m.status != 0) {
            TestSupport::Skip("the kernel does not loop-mount the ext3 volume here: " + m.err);
            return false;
        }
        mounted_ = at;
        return true;
    }
    void Unmount() {
        ASSERT_EQ(::umount(mounted_.c_str()), 0) << mounted_;
        mounted_.clear();
    }
    Platform::RunResult Script(const std::string& name, const std::string& xml) {
        return TestSupport::RunTool({IMAGE_TOOL, "script", dir_.Write(name, xml)});
    }

    TestSupport::TempDir dir_;
    std::string image_, mounted_;
};

TEST_F(ScriptOriginalPlaceIntegration, FilesGoBackOntoTheirVolumeWhereverItIsMounted) {
    if (!TestSupport::RequireTools({"mkfs.ext3", "e2fsck", "diff", "mount"})) return;
    if (::geteuid() != 0) return TestSupport::Skip("the ext3 volume is loop-mounted: needs root");
    // The volume's first contents are the tree the restore must give back.
    const std::string content = dir_.File("content");
    fs::create_directories(content + "/tree/docs/deep");
    std::ofstream(content + "/tree/top.txt") << "the top\n";
    std::ofstream(content + "/tree/docs/letter.txt") << "a letter\n";
    std::ofstream(content + "/tree/docs/deep/big.bin", std::ios::binary)
        << TestSupport::RandomBytes(300000, 5);
    std::ofstream(content + "/bystander.txt") << "not in the archive\n";
    image_ = dir_.File("volume.img");
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-d", content, image_, "16M"}).status,
              0);
    const std::string first = dir_.File("first mount");
    if (!Mount(first)) return;
    const std::string archive = dir_.File("files.tib");
    const Platform::RunResult backup =
        Script("backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + first +
                                 "/tree</include></files><archive><file>" + archive +
                                 "</file></archive></backup>\n");
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    // Changed and deleted after the backup.
    std::ofstream(first + "/tree/top.txt", std::ios::trunc) << "changed later\n";
    fs::remove(first + "/tree/docs/letter.txt");
    fs::remove_all(first + "/tree/docs/deep");
    Unmount();

    const std::string restore = "<?xml version=\"1.0\"?>\n<restore><archive><file>" + archive +
                                "</file></archive><file_restoring overwrite_new=\"always\"/>"
                                "</restore>\n";
    const Platform::RunResult refused = Script("restore.xml", restore);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("The volume that was mounted at \"" + first +
                               "\" when the backup was made is not on this machine"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(fs::is_empty(first)) << "nothing is written where the volume was";

    const std::string second = dir_.File("elsewhere");
    if (!Mount(second)) return;
    EXPECT_EQ(ReadAll(second + "/tree/top.txt"), "changed later\n") << "the refusal wrote";
    const Platform::RunResult done = Script("restore.xml", restore);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    const auto diff = TestSupport::RunTool({"diff", "-r", content + "/tree", second + "/tree"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(ReadAll(second + "/bystander.txt"), "not in the archive\n");
    Unmount();
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", image_});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

}  // namespace
