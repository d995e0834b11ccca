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
