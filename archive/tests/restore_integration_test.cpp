// Restores judged by the system's own tools: diff -r of a restored tree
// against its source, and a small ext2 target, loop-mounted, that fills
// while files are replaced (root only).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "archive/essence.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Archive;
using namespace RestoreTest;

namespace {

void BackupInto(const std::string& folder_path, const std::string& source) {
    posix_dir folder(folder_path);
    posix_dir src(source);
    std::unique_ptr<rio_file> file(folder.CreateFile(u"archive.pit", false, nullptr));
    ASSERT_TRUE(file);
    auto creator = CreateCreator(file.get(), PasswordRecord{u"", 3}, nullptr);
    auto backuper = creator->StartBackup(&src, 0, nullptr);
    ASSERT_FALSE(backuper->Run());
}

}  // namespace

TEST(FileRestoreIntegration, RestoredTreeHasNoDifferencesForDiff) {
    REQUIRE_TOOL("diff");
    TestSupport::TempDir dir;
    const std::string source = dir.File("source"), target = dir.File("target");
    MakeTree(source);
    fs::create_directories(target);
    BackupInto(dir.Path(), source);
    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    posix_dir into(target);
    auto restorer = essence->CreateRestorer(0, &into, 0, nullptr, nullptr);
    ASSERT_FALSE(restorer->Run());
    // Symbolic links compared as links; diff cannot compare FIFOs (stat
    // below does).
    auto diff =
        TestSupport::RunTool({"diff", "-r", "--no-dereference", "--exclude=fifo", source, target});
    ASSERT_TRUE(diff.started);
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    // Modes, owners, times (of files, folders, links and the FIFO), link
    // counts and link groups as stat sees them. Extended attributes are
    // carried by no record of the archive and are not compared.
    ExpectSameTree(target, source, true, true);
}

TEST(FileRestoreIntegration, AFullTargetSwitchesToImmediateModeOnce) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "mounting an ext2 image needs root";
    if (!TestSupport::RequireTools({"mkfs.ext2", "mount", "umount"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("small.img"), mnt = dir.File("mnt");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-m", "0", image}).status, 0);
    TestSupport::LoopDevice loop(image);
    if (!loop.Ok()) GTEST_SKIP() << loop.Why();
    fs::create_directories(mnt);
    ASSERT_EQ(TestSupport::RunTool({"mount", loop.Device(), mnt}).status, 0);
    struct Unmount {
        std::string at;
        ~Unmount() { TestSupport::RunTool({"umount", at}); }
    } unmount{mnt};

    // Originals that fill most of the target; the archive holds new
    // versions of the same size, so temporaries and originals together do
    // not fit.
    const std::string source = dir.File("source");
    fs::create_directories(source);
    const size_t size = 1200 << 10;
    for (int i = 0; i < 5; ++i) {
        WriteFile(source + "/f" + std::to_string(i), Random(size, 20 + i));
        WriteFile(mnt + "/f" + std::to_string(i), Random(size, 40 + i));
    }
    BackupInto(dir.Path(), source);
    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    posix_dir into(mnt);
    auto restorer = essence->CreateRestorer(0, &into, 0, nullptr, nullptr);
    Common::Error e = restorer->Run();
    EXPECT_FALSE(e) << std::hex << e.Code();
    EXPECT_TRUE(restorer->WentImmediate());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(ReadFile(mnt + "/f" + std::to_string(i)) ==
                    ReadFile(source + "/f" + std::to_string(i)))
            << i;
    EXPECT_TRUE(Temporaries(mnt).empty());
}

namespace {

// Blocks of 512 bytes the file holds on its disk.
uint64_t Blocks(const std::string& path) {
    auto stat = TestSupport::RunTool({"stat", "-c", "%b", path});
    EXPECT_EQ(stat.status, 0) << stat.err;
    return std::stoull(stat.out);
}

struct SparseTarget {
    const char* name;
    const char* mkfs;  // null: a folder beside the source
};

class SparseRestoreIntegration : public ::testing::TestWithParam<SparseTarget> {};

}  // namespace

// Sparse files (one ending in data, one in a hole) come back with their
// holes: stat finds about as many blocks as in the source, far fewer than
// their size, and cmp finds the same bytes.
TEST_P(SparseRestoreIntegration, HolesComeBackAsHoles) {
    const SparseTarget& where = GetParam();
    if (!TestSupport::RequireTools({"truncate", "dd", "stat", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source);
    struct Piece {
        const char* file;
        const char* seek;  // in 4 KiB blocks
        const char* count;
    };
    const Piece pieces[] = {{"ends_in_data", "0", "3"},    {"ends_in_data", "2047", "1"},
                            {"ends_in_data", "9000", "5"}, {"ends_in_data", "16383", "1"},
                            {"ends_in_hole", "100", "2"},  {"ends_in_hole", "5000", "7"}};
    for (const char* file : {"ends_in_data", "ends_in_hole"})
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", source + "/" + file}), 0);
    for (const Piece& p : pieces)
        ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=/dev/urandom", "of=" + source + "/" + p.file,
                                           "bs=4096", std::string("seek=") + p.seek,
                                           std::string("count=") + p.count, "conv=notrunc",
                                           "status=none"}),
                  0);
    // A run of real zeros inside data still reads back as zeros.
    ASSERT_EQ(
        TestSupport::ToolStatus({"dd", "if=/dev/zero", "of=" + source + "/ends_in_hole", "bs=1000",
                                 "seek=3000", "count=20", "conv=notrunc", "status=none"}),
        0);
    const uint64_t size_blocks = (64u << 20) / 512;
    if (Blocks(source + "/ends_in_hole") > size_blocks / 8)
        GTEST_SKIP() << "the temporary folder's file system makes no holes";

    std::string target = dir.File("target");
    fs::create_directories(target);
    std::unique_ptr<TestSupport::LoopDevice> loop;
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (!at.empty()) TestSupport::RunTool({"umount", at});
        }
    } unmount;
    if (where.mkfs) {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "mounting an image needs root";
        if (!TestSupport::RequireTools({where.mkfs, "mount", "umount"})) return;
        const std::string image = dir.File("target.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image, 32 << 20));
        ASSERT_EQ(TestSupport::ToolStatus({where.mkfs, "-q", "-F", image}), 0);
        loop = std::make_unique<TestSupport::LoopDevice>(image);
        if (!loop->Ok()) GTEST_SKIP() << loop->Why();
        ASSERT_EQ(TestSupport::ToolStatus({"mount", loop->Device(), target}), 0);
        unmount.at = target;
    }

    BackupInto(dir.Path(), source);
    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    posix_dir into(target);
    auto restorer = essence->CreateRestorer(0, &into, 0, nullptr, nullptr);
    Common::Error e = restorer->Run();
    ASSERT_FALSE(e) << std::hex << e.Code();
    for (const char* name : {"ends_in_data", "ends_in_hole"}) {
        const std::string from = source + "/" + name, to = target + "/" + name;
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", from, to}), 0) << name;
        EXPECT_EQ(fs::file_size(to), fs::file_size(from)) << name;
        const uint64_t had = Blocks(from), got = Blocks(to);
        // Block maps of a file system with 1 KiB blocks and a last zero
        // block may cost a few blocks more than the source's.
        EXPECT_LE(got, had + 64) << name << " holds " << got << " blocks, the source " << had;
        EXPECT_LT(got, size_blocks / 8) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SparseRestoreIntegration,
                         ::testing::Values(SparseTarget{"folder", nullptr},
                                           SparseTarget{"ext2", "mkfs.ext2"},
                                           SparseTarget{"ext3", "mkfs.ext3"}),
                         [](const ::testing::TestParamInfo<SparseTarget>& info) {
                             return std::string(info.param.name);
                         });
