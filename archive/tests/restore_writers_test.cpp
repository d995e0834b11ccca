// Restores whose plain files are written on several threads, judged by the
// system's tools: diff -r of the contents, find's view of every entry's
// kind, mode, time and link count, cmp of single files. The tree holds what
// an unordered writer breaks first: hard links across folders, a deep
// chain of folders, many small files, and folders whose mode and time
// only hold when set after everything inside them was written. A target
// that fills in the middle fails the restore, and the failure is put to
// the callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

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
    auto creator = CreateCreator(file.get(), PasswordRecord{u"", 2}, nullptr);
    ASSERT_TRUE(creator);
    auto backuper = creator->StartBackup(&src, 0, nullptr);
    ASSERT_TRUE(backuper);
    ASSERT_FALSE(backuper->Run());
}

Common::Error RestoreWith(const std::string& folder_path, const std::string& target,
                          uint32_t writers, RestoreCallback* callback) {
    posix_dir folder(folder_path);
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    EXPECT_TRUE(file);
    if (!file) return Common::Error(COMMON_HERE, 0x40002);
    auto essence = CreateEssence(file.get(), nullptr);
    EXPECT_TRUE(essence);
    if (!essence) return Common::Error(COMMON_HERE, 0x40002);
    posix_dir into(target);
    auto restorer = essence->CreateRestorer(0, &into, 0, nullptr, callback);
    EXPECT_TRUE(restorer);
    if (!restorer) return Common::Error(COMMON_HERE, 0x40002);
    restorer->SetWriters(writers);
    return restorer->Run();
}

// Many small files in many folders, a chain of 40 folders with files at
// every level, hard-link groups whose members lie in different folders
// (some first met deep down), and read-only folders with old times that
// hold files.
void MakeBusyTree(const std::string& root) {
    for (int d = 0; d < 24; ++d) {
        const std::string folder = root + "/many/f" + std::to_string(d);
        fs::create_directories(folder);
        for (int i = 0; i < 60; ++i)
            WriteFile(folder + "/s" + std::to_string(i),
                      Random(size_t(1 + (d * 131 + i * 977) % 9000), uint32_t(d * 100 + i)));
    }
    std::string deep = root + "/deep";
    for (int level = 0; level < 40; ++level) {
        deep += "/level" + std::to_string(level);
        fs::create_directories(deep);
        WriteFile(deep + "/file", Random(size_t(300 + level * 50), uint32_t(5000 + level)));
    }
    WriteFile(deep + "/large", Random(5u << 20, 77));
    // Link groups: the first member is restored before the others in the
    // walk's order, in a different folder.
    WriteFile(deep + "/linked first", Random(150000, 78));
    fs::create_hard_link(deep + "/linked first", root + "/many/f3/second");
    fs::create_hard_link(deep + "/linked first", root + "/third");
    WriteFile(root + "/many/f0/pair", Random(4000, 79));
    fs::create_hard_link(root + "/many/f0/pair", root + "/many/f23/pair");
    // Folders that only keep their mode and time when both are set after
    // their contents are written.
    for (const char* name : {"/locked", "/locked/inner"}) {
        fs::create_directories(root + name);
        for (int i = 0; i < 30; ++i)
            WriteFile(root + name + "/in" + std::to_string(i), Random(2000 + i, uint32_t(i)));
    }
    ::chmod((root + "/locked/inner").c_str(), 0500);
    ::chmod((root + "/locked").c_str(), 0555);
    SetTime(root + "/locked/inner", 1111111111);
    SetTime(root + "/locked", 1222222222);
    SetTime(deep, 1333333333);
    SetTime(root + "/many/f7", 1444444444);
}

// find's view of every entry: path, kind, mode, whole-second time, links.
std::string Listing(const std::string& root) {
    auto found =
        TestSupport::RunTool({"find", root, "-mindepth", "1", "-printf", "%P %y %m %Ts %n\n"});
    EXPECT_EQ(found.status, 0) << found.err;
    auto sorted = TestSupport::RunTool({"sort"}, found.out);
    EXPECT_EQ(sorted.status, 0) << sorted.err;
    return sorted.out;
}

}  // namespace

TEST(ParallelRestoreIntegration, TreeWithLinksDeepFoldersAndLockedFoldersIsTheSourceAgain) {
    if (!TestSupport::RequireTools({"diff", "find", "sort", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    MakeBusyTree(source);
    BackupInto(dir.Path(), source);
    const std::string want = Listing(source);
    ASSERT_FALSE(want.empty());
    // One writer beside the walk, and more writers than the machine may
    // have (restoring in order is judged by the other restore tests).
    for (uint32_t writers : {1u, 8u}) {
        SCOPED_TRACE(writers);
        const std::string target = dir.File("target" + std::to_string(writers));
        fs::create_directories(target);
        Common::Error e = RestoreWith(dir.Path(), target, writers, nullptr);
        ASSERT_FALSE(e) << std::hex << e.Code();
        auto diff = TestSupport::RunTool({"diff", "-r", "--no-dereference", source, target});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        EXPECT_EQ(Listing(target), want);
        auto cmp = TestSupport::RunTool({"cmp", source + "/third", target + "/many/f3/second"});
        EXPECT_EQ(cmp.status, 0) << cmp.out;
        ExpectSameTree(target, source, true, true);
        // Writable again, so that the folder can go.
        ::chmod((target + "/locked").c_str(), 0755);
        ::chmod((target + "/locked/inner").c_str(), 0755);
    }
    ::chmod((source + "/locked").c_str(), 0755);
    ::chmod((source + "/locked/inner").c_str(), 0755);
}

// A target that runs full while the writers are busy: the restore fails,
// the file that did not fit is put to the callback by name, and none of it
// is left behind.
TEST(ParallelRestoreIntegration, ATargetThatFillsInTheMiddleFailsTheRestore) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "mounting an ext2 image needs root";
    if (!TestSupport::RequireTools({"mkfs.ext2", "mount", "umount", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("small.img"), mnt = dir.File("mnt");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 16 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-m", "0", image}).status, 0);
    TestSupport::LoopDevice loop(image);
    if (!loop.Ok()) GTEST_SKIP() << loop.Why();
    fs::create_directories(mnt);
    ASSERT_EQ(TestSupport::RunTool({"mount", loop.Device(), mnt}).status, 0);
    struct Unmount {
        std::string at;
        ~Unmount() { TestSupport::RunTool({"umount", at}); }
    } unmount{mnt};

    // Small files before and after one that cannot fit (random bytes do
    // not shrink in the archive).
    const std::string source = dir.File("source");
    fs::create_directories(source + "/a");
    fs::create_directories(source + "/b");
    for (int i = 0; i < 200; ++i) WriteFile(source + "/a/f" + std::to_string(i), Random(3000, i));
    std::string huge(24u << 20, '\0');
    uint32_t state = 99;
    for (char& c : huge) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 23);
    }
    WriteFile(source + "/a/zz huge", huge);
    for (int i = 0; i < 200; ++i) WriteFile(source + "/b/g" + std::to_string(i), Random(3000, i));
    BackupInto(dir.Path(), source);

    Callback asked;
    Common::Error e = RestoreWith(dir.Path(), mnt, 4, &asked);
    EXPECT_TRUE(e) << "a restore that did not fit reported success";
    ASSERT_FALSE(asked.paths.empty());
    bool named = false;
    for (const std::u16string& path : asked.paths)
        named = named || path.find(u"zz huge") != std::u16string::npos;
    EXPECT_TRUE(named) << "the file that did not fit was not put to the callback";
    EXPECT_FALSE(fs::exists(mnt + "/a/zz huge"));
    // What was restored before the failure is whole.
    auto cmp = TestSupport::RunTool({"cmp", source + "/a/f0", mnt + "/a/f0"});
    EXPECT_EQ(cmp.status, 0) << cmp.out;
}
