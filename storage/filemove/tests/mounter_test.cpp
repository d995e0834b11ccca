// The executor's mounter: its path rules, the operations on a volume's
// root, lazy opening and opening again after an unmount, the answers when
// the volume cannot be opened, and the direct-access and free-space answers
// of one ext2 volume served by the built-in driver and by the kernel.
#include "storage/filemove/mounter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "storage/filemove/tests/image_volume.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;

namespace {

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class MounterPaths : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.File("volume");
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/d").c_str(), 0755);
        MoveKit::WriteFile(root + "/d/f.txt", "contents");
        MoveKit::MapVolume(1, root);
    }
    void TearDown() override { MoveKit::ClearVolumes(); }

    TestSupport::TempDir dir;
    std::string root;
};

TEST_F(MounterPaths, SplitParentNameAndTrailingSeparator) {
    Mounter m(1);
    EXPECT_EQ(m.GetSeparator(), u'/');
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
    } cases[] = {
        {u"a/b/", u"a/", u"b"},
        {u"b", u"", u"b"},
        {u"", u"", u""},
        {u"a/b", u"a/", u"b"},
        {u"a/b/c.txt", u"a/b/", u"c.txt"},
        {u"b/", u"", u"b"},
        {u"a//", u"a/", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        auto [folder, name] = m.SplitPath(c.path);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(m.ParentOf(c.path), c.folder);
        EXPECT_EQ(m.NameOf(c.path), c.name);
    }
    for (auto [in, out] : {std::pair<std::u16string, std::u16string>{u"a", u"a/"},
                           {u"a/", u"a/"},
                           {u"a/b", u"a/b/"}}) {
        m.EnsureTrailingSeparator(in);
        EXPECT_EQ(in, out);
    }
}

TEST_F(MounterPaths, OperationsReachTheVolumeRoot) {
    Mounter m(1);
    struct Case {
        const char16_t* path;
        bool exists;
        uint32_t type;
    } cases[] = {
        {u"d/f.txt", true, FileType::Regular},
        {u"d/", true, FileType::Directory},
        {u"d", true, FileType::Directory},
        {u"d/missing", false, FileType::UnspecifiedDirectory},
        {u"missing/f.txt", false, FileType::UnspecifiedDirectory},
        {u"../volume/d/f.txt", false, FileType::UnspecifiedDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(m.Exists(c.path), c.exists);
        std::unique_ptr<i_dir::iterator> entry(m.GetEntry(c.path));
        EXPECT_EQ(entry && entry->Succeeded(), c.exists);
        const uint32_t type = m.GetType(c.path);
        if (c.type == FileType::Directory)
            EXPECT_GE(type, FileType::Directory);
        else
            EXPECT_EQ(type, c.type);
    }
    // An empty name gives the folder's first entry.
    std::unique_ptr<i_dir::iterator> first(m.GetEntry(u"d/", u""));
    ASSERT_TRUE(first && first->Succeeded());
    EXPECT_TRUE(m.Exists(u"d/", u""));

    EXPECT_EQ(m.GetNativePath(u"d/f.txt"), std::u16string(root.begin(), root.end()) + u"/d/f.txt");

    std::unique_ptr<rio_file> f(m.OpenFile(u"d/", u"f.txt"));
    ASSERT_TRUE(f && f->Succeeded());
    char text[16] = {};
    uint32_t got = 0;
    f->Read(text, sizeof text, got);
    EXPECT_EQ(std::string(text, got), "contents");
    f.reset();

    std::unique_ptr<rio_dir> top(m.OpenFolder(u""));
    ASSERT_TRUE(top && top->Succeeded());
    std::unique_ptr<i_dir::iterator> d(top->FindEntry(u"d"));
    EXPECT_TRUE(d && d->Succeeded()) << "an empty path opens the root";
    std::unique_ptr<rio_dir> sub(m.OpenFolder(u"", u"d/"));
    ASSERT_TRUE(sub && sub->Succeeded());
    std::unique_ptr<i_dir::iterator> in_sub(sub->FindEntry(u"f.txt"));
    EXPECT_TRUE(in_sub && in_sub->Succeeded());

    // Every component is made, the empty one skipped; the result is the
    // last folder.
    std::unique_ptr<rio_dir> made(m.OpenFolderCreating(u"x//y/"));
    ASSERT_TRUE(made && made->Succeeded());
    EXPECT_TRUE(IsFolder(root + "/x"));
    EXPECT_TRUE(IsFolder(root + "/x/y"));
    EXPECT_FALSE(IsFolder(root + "/x/x"));
    std::unique_ptr<rio_file> in_made(made->CreateFile(u"new", false, nullptr));
    ASSERT_TRUE(in_made && in_made->Succeeded());
    in_made.reset();
    EXPECT_TRUE(MoveKit::Exists(root + "/x/y/new"));
    // An existing folder is walked, not refused.
    made.reset(m.OpenFolderCreating(u"x/y/z"));
    ASSERT_TRUE(made && made->Succeeded());
    EXPECT_TRUE(IsFolder(root + "/x/y/z"));
    // A file in the way: nothing to open.
    made.reset(m.OpenFolderCreating(u"d/f.txt/q/"));
    EXPECT_EQ(made, nullptr);
    EXPECT_FALSE(MoveKit::Exists(root + "/d/f.txt/q"));
}

// The volume is opened on the first operation that needs it, kept while
// the holder id changes, and opened again after every unmount.
TEST_F(MounterPaths, OpenedOnDemandAndAgainAfterUnmount) {
    uint32_t opens = 0;
    MoveKit::MapVolumeOpener(5, [&]() -> rio_dir* {
        ++opens;
        return new posix_dir(root);
    });
    Mounter m(5);
    EXPECT_EQ(opens, 0u) << "not opened when made";
    EXPECT_TRUE(m.Exists(u"d/f.txt"));
    EXPECT_TRUE(m.Exists(u"d/"));
    EXPECT_EQ(opens, 1u);
    m.SetHolder(6);
    EXPECT_EQ(m.Holder(), 6u);
    EXPECT_TRUE(m.Exists(u"d/f.txt")) << "a changed holder id keeps the open root";
    EXPECT_EQ(opens, 1u);
    m.SetHolder(5);
    EXPECT_TRUE(m.Unmount());
    EXPECT_EQ(opens, 1u) << "an unmount opens nothing";
    EXPECT_TRUE(m.Exists(u"d/f.txt"));
    EXPECT_EQ(opens, 2u);
    // What changed while unmounted is seen.
    EXPECT_TRUE(m.Unmount());
    ASSERT_EQ(::unlink((root + "/d/f.txt").c_str()), 0);
    EXPECT_FALSE(m.Exists(u"d/f.txt"));
    EXPECT_EQ(opens, 3u);
}

// A volume that cannot be opened: nothing is opened or made, every
// question answers "missing", and the path rules still hold with '/'.
TEST_F(MounterPaths, AVolumeThatCannotBeOpened) {
    Mounter m(99);
    EXPECT_FALSE(m.Mount());
    for (const char16_t* path : {u"", u"d/", u"d/f.txt", u"x/"}) {
        SCOPED_TRACE(Narrow(path));
        EXPECT_EQ(std::unique_ptr<rio_dir>(m.OpenFolder(path)), nullptr);
        EXPECT_EQ(std::unique_ptr<rio_dir>(m.OpenFolderCreating(path)), nullptr);
        EXPECT_EQ(std::unique_ptr<rio_file>(m.OpenFile(path)), nullptr);
        EXPECT_EQ(std::unique_ptr<i_dir::iterator>(m.GetEntry(path)), nullptr);
        EXPECT_FALSE(m.Exists(path));
        EXPECT_EQ(m.GetType(path), FileType::UnspecifiedDirectory);
        EXPECT_EQ(m.GetNativePath(path), u"");
    }
    EXPECT_FALSE(m.IsDirectAccess());
    EXPECT_EQ(m.GetFreeBytes(), 0u);
    EXPECT_EQ(m.GetSeparator(), u'/');
    EXPECT_EQ(m.SplitPath(u"a/b/"), std::make_pair(std::u16string(u"a/"), std::u16string(u"b")));
    EXPECT_TRUE(m.Unmount());
    EXPECT_FALSE(MoveKit::Exists(dir.File("x")));
}

// What a tool reports as "Name: value" lines.
std::string Field(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    return {};
}

// One ext2 volume made by mkfs.ext2, reached once through the built-in
// driver (direct access) and once as the kernel's mount (not): each
// answers the free bytes its file system reports, dumpe2fs for the one and
// stat -f for the other, and lists the same files.
TEST(MounterExt2Integration, DirectAccessAndFreeBytesOfDriverAndKernelMount) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "dumpe2fs", "mount", "umount", "stat"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/docs").c_str(), 0755);
    MoveKit::WriteFile(tree + "/docs/a.txt", MoveKit::Pattern(70000, 3));
    const std::string img = dir.File("ext2.img");
    auto made =
        TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", tree, img, "8M"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string super = TestSupport::RunOutput({"dumpe2fs", "-h", img});
    const uint64_t free_blocks = std::stoull(Field(super, "Free blocks"));
    const uint64_t block_size = std::stoull(Field(super, "Block size"));
    ASSERT_GT(free_blocks, 0u);

    constexpr uint32_t kKey = 952;
    {
        MoveKit::ImageVolume image(img, kKey);
        SetMounterRootOpener(nullptr);
        SetMounterDriverOpener(&MoveKit::Ext2Opener());
        struct Restore {
            ~Restore() { SetMounterDriverOpener(nullptr); }
        } restore;
        Mounter m(kKey);
        EXPECT_TRUE(m.IsDirectAccess()) << "the built-in driver answers with its device";
        EXPECT_EQ(m.GetFreeBytes(), free_blocks * block_size);
        EXPECT_TRUE(m.Exists(u"docs/a.txt"));
        EXPECT_EQ(m.GetType(u"docs/b.txt"), FileType::UnspecifiedDirectory);
        EXPECT_TRUE(m.Unmount());
    }

    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::LoopDevice loop(img);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const std::string point = dir.File("mnt");
    ::mkdir(point.c_str(), 0755);
    auto mounted = TestSupport::RunTool({"mount", "-o", "ro", loop.Device(), point});
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    {
        MoveKit::MapVolume(kKey, point);
        Mounter m(kKey);
        EXPECT_FALSE(m.IsDirectAccess()) << "a kernel mount answers with device numbers";
        std::istringstream words(TestSupport::RunOutput({"stat", "-f", "-c", "%a %S", point}));
        uint64_t available = 0, fragment = 0;
        words >> available >> fragment;
        ASSERT_GT(fragment, 0u);
        EXPECT_EQ(m.GetFreeBytes(), available * fragment);
        EXPECT_TRUE(m.Exists(u"docs/a.txt"));
        m.Unmount();
        MoveKit::ClearVolumes();
    }
    EXPECT_EQ(TestSupport::UnmountFolder(point), "");
}

}  // namespace
