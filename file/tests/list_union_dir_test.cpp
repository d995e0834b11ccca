#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/list_union_dir.h"
#include "file/posix_dir.h"
#include "test_util.h"

namespace {

namespace Err = Processor::Err;

std::u16string String16(const char16_t* s) {
    return s ? s : u"";
}

class UnionDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tmp / "b").c_str(), 0755), 0);
        filetest::WriteFile(tmp / "a/x.txt", "from a");
        filetest::WriteFile(tmp / "b/x.txt", "from b");
        filetest::WriteFile(tmp / "b/only-b", "b");
    }
    list_union_dir* Make() {
        return new list_union_dir({new posix_dir(tmp / "a"), new posix_dir(tmp / "b")});
    }
    std::vector<std::string> List(i_dir* d) {
        std::vector<std::string> names;
        std::unique_ptr<i_dir::iterator> it(d->Iterate());
        for (; it && it->Succeeded(); it->Next()) {
            std::u16string n = it->GetName();
            names.emplace_back(n.begin(), n.end());
        }
        return names;
    }

    filetest::TempDir tmp;
};

TEST_F(UnionDir, ReadsTheFirstListsAll) {
    std::unique_ptr<list_union_dir> u(Make());
    std::unique_ptr<ri_file> f(u->OpenFile(u"x.txt", false));
    ASSERT_TRUE(f);
    char buf[16] = {};
    uint32_t n = 0;
    f->Read(buf, sizeof buf, n);
    EXPECT_EQ(std::string(buf, n), "from a");
    std::unique_ptr<ri_file> b(u->OpenFile(u"only-b", false));
    EXPECT_TRUE(b);
    EXPECT_FALSE(u->OpenFile(u"none", false));
    EXPECT_EQ(u->ErrorCode(), Err::NotFound);
    std::vector<std::string> names = List(u.get());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "x.txt");  // the first member's entries come first
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()).count("x.txt"), 2u);
    EXPECT_EQ(String16(u->GetNativePath()), String16(posix_dir(tmp / "a").GetNativePath()));
}

TEST_F(UnionDir, ChangesReachEveryMember) {
    std::unique_ptr<list_union_dir> u(Make());
    {
        std::unique_ptr<rio_file> f(u->CreateFile(u"x.txt", false, nullptr));
        ASSERT_TRUE(f);
    }
    EXPECT_TRUE(filetest::Exists(tmp / "a/x.txt"));
    EXPECT_FALSE(filetest::Exists(tmp / "b/x.txt"));  // the new file is the only one of its name
    u->Rename(u"only-b", u"renamed");                 // fails in a, succeeds in b
    EXPECT_TRUE(u->Succeeded());
    EXPECT_TRUE(filetest::Exists(tmp / "b/renamed"));
    filetest::WriteFile(tmp / "b/x.txt", "again");
    u->RemoveFile(u"x.txt");
    EXPECT_TRUE(u->Succeeded());
    EXPECT_FALSE(filetest::Exists(tmp / "a/x.txt"));
    EXPECT_FALSE(filetest::Exists(tmp / "b/x.txt"));
    u->MakeDirectory(u"new", nullptr);
    EXPECT_TRUE(filetest::Exists(tmp / "a/new"));
    EXPECT_FALSE(filetest::Exists(tmp / "b/new"));
}

TEST_F(UnionDir, FoldersAndLifetimes) {
    std::unique_ptr<list_union_dir> u(Make());
    std::unique_ptr<rio_dir> self(u->OpenDirectory(u"."));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->ClassTag(), list_union_dir::Tag());  // a new union on the same members
    EXPECT_EQ(u->CompareDirectory(self.get()), 0);
    ASSERT_EQ(::mkdir((tmp / "b/sub").c_str(), 0755), 0);
    std::unique_ptr<rio_dir> sub(u->OpenDirectory(u"sub"));
    ASSERT_TRUE(sub);
    EXPECT_NE(sub->ClassTag(), list_union_dir::Tag());
    std::unique_ptr<i_dir::iterator> it(u->Iterate());
    u.reset();  // the iterator keeps the members
    int count = 0;
    for (; it->Succeeded(); it->Next()) ++count;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);

    list_union_dir empty(std::vector<rio_dir*>{});
    std::unique_ptr<i_dir::iterator> none(empty.Iterate());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->ErrorCode(), Err::NotFound);
    EXPECT_EQ(empty.GetDirectoryType(), FileType::UnspecifiedDirectory);
    EXPECT_FALSE(empty.CreateFile(u"x", false, nullptr));
}

}  // namespace
