// The mover list's walk order and the mounter's memory of the target folder
// it checked, on local folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;

namespace {

class MoverListWalk : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir.File("a");
        dst = dir.File("b");
        outside = dir.File("outside");
        for (const std::string& p : {src, dst, outside}) ::mkdir(p.c_str(), 0755);
        MoveKit::MapVolume(1, src);
        MoveKit::MapVolume(2, dst);
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
    }
    uint64_t Inode(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
    }

    TestSupport::TempDir dir;
    std::string src, dst, outside;
    Mounter a{1}, b{2};
};

// The files of a folder are read about in the order of their file indexes
// (where their records lie), whatever order the folder lists them in; every
// one is in the plan, and the folder comes after its entries.
TEST_F(MoverListWalk, FilesOfAFolderAreTakenInFileIndexOrder) {
    ::mkdir((src + "/d").c_str(), 0755);
    // Names made in an order unlike their sort order, and one removed and
    // made again so that its index is no longer its creation place.
    std::set<std::string> names;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string((i * 37) % 60);
        MoveKit::WriteFile(src + "/d/" + name, MoveKit::Pattern(100 + uint64_t(i), uint32_t(i)));
        names.insert(name);
    }
    ::unlink((src + "/d/f7").c_str());
    MoveKit::WriteFile(src + "/d/f7", "again");

    MoverListImpl list(&a, &b);
    list.AddPath(u"d");
    ASSERT_TRUE(list.Prepare());
    FileMovePlan& plan = list.List()->Plan();
    std::vector<uint64_t> order;
    std::set<std::string> seen;
    bool folder_last = false;
    for (uint32_t i = 0; i < plan.EntryCount(); ++i) {
        const PlanEntry* e = plan.EntryAt(i);
        ASSERT_NE(e, nullptr);
        std::string name(e->name.begin(), e->name.end());
        if (e->record.kind == ObjectKind::Folder) {
            folder_last = i + 1 == plan.EntryCount() && name == "d";
            continue;
        }
        seen.insert(name);
        order.push_back(e->record.file_index);
        EXPECT_EQ(e->record.file_index, Inode(src + "/d/" + name)) << name;
    }
    EXPECT_EQ(seen, names);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(folder_last);
}

// A target folder checked once is opened again without a new walk while the
// volume stays mounted; the memory goes with the root, so that a link put
// in its place while the volume was unmounted (a partition change) is
// refused as on a first walk, and other paths are always walked.
TEST_F(MoverListWalk, CheckedTargetFolderIsForgottenWithTheRoot) {
    std::unique_ptr<rio_dir> made(b.OpenFolderCreating(u"x/y/"));
    ASSERT_TRUE(made && made->Succeeded());
    made.reset(b.OpenFolderCreating(u"x/y/"));
    ASSERT_TRUE(made && made->Succeeded());
    made.reset();
    ASSERT_TRUE(MoveKit::Exists(dst + "/x/y"));

    ASSERT_EQ(::rmdir((dst + "/x/y").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dst + "/x/y").c_str()), 0);
    // Another path through the link: walked, refused.
    made.reset(b.OpenFolderCreating(u"x/y/z/"));
    EXPECT_EQ(made, nullptr);
    ASSERT_TRUE(b.Unmount());
    made.reset(b.OpenFolderCreating(u"x/y/"));
    EXPECT_EQ(made, nullptr);
    EXPECT_FALSE(MoveKit::Exists(outside + "/z"));

    // A hostile path is refused before any memory is asked.
    made.reset(b.OpenFolderCreating(u"x/../../"));
    EXPECT_EQ(made, nullptr);
}

// The paths of a plan, as "folder/name" on the source, with their kinds.
std::map<std::string, uint32_t> PlannedPaths(MoverListImpl& list) {
    std::map<std::string, uint32_t> paths;
    FileMovePlan& plan = list.List()->Plan();
    for (uint32_t i = 0; i < plan.EntryCount(); ++i) {
        const PlanEntry* e = plan.EntryAt(i);
        const std::u16string p = plan.FolderPath(e->source_folder) + e->name;
        paths[std::string(p.begin(), p.end())] = e->record.kind;
    }
    return paths;
}

// The two folders left out by default are left out only at the top of the
// volume; a caller's exclude path leaves out that one path; a symbolic
// link to a folder is one object of its own, never walked into.
TEST_F(MoverListWalk, WholeVolumeLeavesOutOnlyTheTopFoldersAndDoesNotFollowLinks) {
    for (const char* f : {"/System Volume Information", "/_RESTORE", "/d", "/d/_RESTORE",
                          "/d/System Volume Information", "/d/skip"})
        ::mkdir((src + f).c_str(), 0755);
    for (const char* f : {"/System Volume Information/x", "/_RESTORE/y", "/d/_RESTORE/w",
                          "/d/System Volume Information/z", "/d/skip/s", "/d/f"})
        MoveKit::WriteFile(src + f, f);
    MoveKit::WriteFile(outside + "/o", "outside");
    ASSERT_EQ(::symlink(outside.c_str(), (src + "/d/lnk").c_str()), 0);

    MoverListImpl list(&a, &b);
    list.AddPath(u"");
    list.ExcludePath(u"d/skip");
    ASSERT_TRUE(list.Prepare());
    const std::map<std::string, uint32_t> expected = {
        {"d", ObjectKind::Folder},
        {"d/_RESTORE", ObjectKind::Folder},
        {"d/_RESTORE/w", ObjectKind::Regular},
        {"d/System Volume Information", ObjectKind::Folder},
        {"d/System Volume Information/z", ObjectKind::Regular},
        {"d/f", ObjectKind::Regular},
        {"d/lnk", ObjectKind::SymLink},
    };
    EXPECT_EQ(PlannedPaths(list), expected);
}

// What the move costs of a file of three names: copied per name without
// hard links (three times its bytes moved, two of them not freed until
// all are gone); once with them, and nothing left unfreed when all three
// names are in the plan, its size unfreed when only one is.
TEST_F(MoverListWalk, ThreeNamesOfAFileCountOnceOnlyWithHardLinks) {
    ::mkdir((src + "/d").c_str(), 0755);
    MoveKit::WriteFile(src + "/d/x", MoveKit::Pattern(1 << 20, 3));
    ASSERT_EQ(::link((src + "/d/x").c_str(), (src + "/d/y").c_str()), 0);
    ASSERT_EQ(::link((src + "/d/x").c_str(), (src + "/d/z").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::lstat((src + "/d/x").c_str(), &st), 0);
    const uint64_t f = uint64_t(st.st_blocks) * 512;
    ASSERT_GE(f, uint64_t(1) << 20);
    // The names alone: the folder's own bytes are not the file's.
    const std::vector<std::u16string> all = {u"d/x", u"d/y", u"d/z"}, one = {u"d/x"};
    struct Case {
        bool hard_links;
        const std::vector<std::u16string>* paths;
        uint64_t moved, unfreed;
    };
    for (Case c : {Case{false, &all, 3 * f, 2 * f}, Case{true, &all, f, 0}, Case{true, &one, f, f},
                   Case{false, &one, f, 0}}) {
        SCOPED_TRACE(testing::Message() << c.hard_links << " " << c.paths->size());
        MoverListImpl list(&a, &b);
        list.Flags().hard_links = c.hard_links;
        for (const auto& p : *c.paths) list.AddPath(p);
        ASSERT_TRUE(list.Prepare());
        EXPECT_EQ(list.List()->GetMovedBytes(), c.moved);
        EXPECT_EQ(list.List()->GetUnfreedBytes(), c.unfreed);
        EXPECT_EQ(list.GetTotalWork(), c.moved >> 9);
    }
}

// With hard links the second and third names are made as links to the
// first name's new place: one file with three names arrives.
TEST_F(MoverListWalk, LaterNamesOfAFileArriveAsLinksToTheFirst) {
    ::mkdir((src + "/d").c_str(), 0755);
    const std::string bytes = MoveKit::Pattern(300000, 5);
    MoveKit::WriteFile(src + "/d/x", bytes);
    ASSERT_EQ(::link((src + "/d/x").c_str(), (src + "/d/y").c_str()), 0);
    ASSERT_EQ(::link((src + "/d/x").c_str(), (src + "/d/z").c_str()), 0);
    MoveKit::WriteFile(src + "/d/single", "one name");
    MoverListImpl list(&a, &b);
    list.Flags().hard_links = true;
    list.AddPath(u"d");
    ASSERT_TRUE(list.Prepare());
    for (int i = 0; i < 100 && list.Step(); ++i) {
    }
    EXPECT_EQ(list.GetState(), 6);
    a.Unmount();
    b.Unmount();
    struct stat x {
    }, y{}, z{}, single{};
    ASSERT_EQ(::lstat((dst + "/d/x").c_str(), &x), 0);
    ASSERT_EQ(::lstat((dst + "/d/y").c_str(), &y), 0);
    ASSERT_EQ(::lstat((dst + "/d/z").c_str(), &z), 0);
    ASSERT_EQ(::lstat((dst + "/d/single").c_str(), &single), 0);
    EXPECT_EQ(x.st_ino, y.st_ino);
    EXPECT_EQ(x.st_ino, z.st_ino);
    EXPECT_EQ(x.st_nlink, 3u);
    EXPECT_EQ(single.st_nlink, 1u);
    EXPECT_EQ(MoveKit::ReadFile(dst + "/d/y"), bytes);
    EXPECT_FALSE(MoveKit::Exists(src + "/d"));
}

// The work of a list is counted in 512-byte units of what its objects
// occupy: 1 GiB (with what the file system keeps to map it) is at least
// 2097152, never cut to 32 bits of bytes (the room is only reserved,
// never written).
TEST_F(MoverListWalk, WorkOfAGibibyteIsTwoMebiUnits) {
    const std::string big = src + "/big";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const int reserved = ::posix_fallocate(fd, 0, off_t(1) << 30);
    ::close(fd);
    if (reserved != 0) {
        ::unlink(big.c_str());
        TestSupport::Skip("the file system of the test folder reserves no room (posix_fallocate " +
                          std::to_string(reserved) + ")");
        return;
    }
    MoverListImpl list(&a, &b);
    list.AddPath(u"big");
    ASSERT_TRUE(list.Prepare());
    struct stat st {};
    ASSERT_EQ(::lstat(big.c_str(), &st), 0);
    EXPECT_EQ(list.GetTotalWork(), uint64_t(st.st_blocks));
    EXPECT_GE(list.GetTotalWork(), 2097152u);
    EXPECT_LT(list.GetTotalWork(), 2097152u + 2048u);
    ::unlink(big.c_str());
}

}  // namespace
