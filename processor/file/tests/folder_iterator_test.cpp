// Walking a folder holder's items.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "processor/file/holder_factory.h"
#include "processor/file/tests/holder_test_util.h"

using namespace Processor;
using namespace holdertest;

namespace {

class FolderItems : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        MakeFolder(tmp / "top");
        for (const char* name : {"f1", "f2", "f3"})
            filetest::WriteFile(tmp / "top" + "/" + name, name);
        MakeFolder(tmp / "top/d1");
        MakeFolder(tmp / "top/d2");
        MakeFolder(tmp / "empty");
        root.reset(new posix_dir(tmp.path()));
        top_i.reset(root->OpenDirectory(u"top"));
    }

    static std::unique_ptr<InterfaceIterator> Items(FileHolder* folder) {
        return QueryFrom<IfaceContainer>(folder)->CreateIterator(0);
    }

    TempDir tmp;
    Own<posix_dir> root;
    Own<posix_dir> top_i;
};

TEST_F(FolderItems, YieldsEveryEntryWithTheFolderAsParent) {
    struct Flavour {
        const char* what;
        AutoRef<FileHolder> folder;
        bool writable;
    } flavours[] = {
        {"read-only", AutoRef<FileHolder>(MakeInputFolder(static_cast<i_dir*>(top_i.get()))),
         false},
        {"read-write", AutoRef<FileHolder>(MakeReadWriteFolder(top_i.get())), true},
    };
    for (Flavour& f : flavours) {
        std::set<std::string> files, folders;
        for (auto it = Items(f.folder.Raw()); it->HasCurrent(); it->StepForward()) {
            AutoRef<FileHolder> item = it->Current().Query<FileHolder>();
            ASSERT_TRUE(item) << f.what;
            std::string name = NameOf(item.Raw());
            if (item.Query<FileRead>()) {
                files.insert(name);
                EXPECT_EQ(bool(item.Query<FileWrite>()), f.writable) << f.what << " " << name;
            }
            if (item.Query<FolderRead>()) {
                folders.insert(name);
                EXPECT_EQ(bool(item.Query<FolderWrite>()), f.writable) << f.what << " " << name;
            }
            AutoRef<FileHolder> parent = item->GetParent();
            ASSERT_TRUE(parent) << f.what << " " << name;
            EXPECT_EQ(N(parent->GetPath()), tmp.path() + "/top/") << f.what;
            EXPECT_EQ(bool(parent.Query<FolderWrite>()), f.writable) << f.what;
            EXPECT_FALSE(parent->GetParent()) << f.what;
        }
        EXPECT_EQ(files, (std::set<std::string>{"f1", "f2", "f3"})) << f.what;
        EXPECT_EQ(folders, (std::set<std::string>{"d1", "d2"})) << f.what;
    }
}

TEST_F(FolderItems, ParentsOfReadOnlyItemsEqualTheFolder) {
    AutoRef<FolderRead> folder = MakeInputFolder(static_cast<i_dir*>(top_i.get()));
    int count = 0;
    for (auto it = Items(folder.Raw()); it->HasCurrent(); it->StepForward(), ++count) {
        AutoRef<FileHolder> parent = it->Current().Query<FileHolder>()->GetParent();
        EXPECT_TRUE(
            QueryFrom<CompareTree>(parent.Raw())->Equals(QueryFrom<Compare>(folder.Raw()).Raw()));
    }
    EXPECT_EQ(count, 5);
}

TEST_F(FolderItems, EmptyFolderHasNoItem) {
    Own<posix_dir> empty(root->OpenDirectory(u"empty"));
    auto it = Items(MakeInputFolder(static_cast<i_dir*>(empty.get())).Raw());
    EXPECT_FALSE(it->HasCurrent());
    it->StepForward();
    EXPECT_FALSE(it->HasCurrent());
    EXPECT_FALSE(it->Current());
}

TEST_F(FolderItems, StepBackStaysAndIteratorsAreIndependent) {
    AutoRef<FolderRead> folder = MakeInputFolder(static_cast<i_dir*>(top_i.get()));
    auto first = Items(folder.Raw());
    auto second = Items(folder.Raw());
    std::vector<std::string> order;
    for (auto it = Items(folder.Raw()); it->HasCurrent(); it->StepForward())
        order.push_back(NameOf(it->Current().Query<FileHolder>().Raw()));
    ASSERT_EQ(order.size(), 5u);

    first->StepForward();
    first->StepForward();
    first->StepBack();
    EXPECT_EQ(NameOf(first->Current().Query<FileHolder>().Raw()), order[2]);
    EXPECT_EQ(NameOf(second->Current().Query<FileHolder>().Raw()), order[0]);

    // The iterator does not depend on the holder that made it.
    folder.Reset();
    second->StepForward();
    EXPECT_EQ(NameOf(second->Current().Query<FileHolder>().Raw()), order[1]);
}

TEST_F(FolderItems, VanishedFolderHasNoItem) {
    AutoRef<FolderRead> folder = MakeInputFolder(static_cast<i_dir*>(top_i.get()));
    Platform::Run({"rm", "-rf", tmp / "top"});
    auto it = Items(folder.Raw());
    EXPECT_FALSE(it->HasCurrent());
    it->StepForward();
    EXPECT_FALSE(it->HasCurrent());
    EXPECT_FALSE(folder->Exists());
}

}  // namespace
