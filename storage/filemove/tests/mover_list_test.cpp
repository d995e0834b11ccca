// The mover list's walk order and the mounter's memory of the target folder
// it checked, on local folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/temp_dir.h"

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

}  // namespace
