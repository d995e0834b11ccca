// Input holders over local directories: what they answer about their item,
// the tree relation, the display order, reading, finding and device folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "processor/file/errors_holder.h"
#include "processor/file/holder_factory.h"
#include "processor/file/input_holders.h"
#include "processor/file/tests/holder_test_util.h"

using namespace Processor;
using namespace holdertest;

namespace {

// root/
//   b.txt          "hello world"
//   a/x.txt        "x"
//   a/y.txt
//   a/sub/deep.txt
class InputHolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        filetest::WriteFile(tmp / "b.txt", "hello world");
        MakeFolder(tmp / "a");
        filetest::WriteFile(tmp / "a/x.txt", "x");
        filetest::WriteFile(tmp / "a/y.txt", "y");
        MakeFolder(tmp / "a/sub");
        filetest::WriteFile(tmp / "a/sub/deep.txt", "deep");
        root.reset(new posix_dir(tmp.path()));
    }

    // A file holder made the way a selection makes one: by identifier.
    AutoRef<FileHolder> File(const std::string& folder, const std::string& name) {
        Own<i_dir> dir(folder.empty() ? ReopenDirectory(root.get())
                                      : root->OpenDirectory(U(folder).c_str()));
        Own<i_dir::iterator> entry(dir->FindEntry(U(name).c_str()));
        if (!entry) return AutoRef<FileHolder>();
        Own<file_identifier> id(entry->GetIdentifier());
        return MakeInputHolder(dir.get(), id.get());
    }
    AutoRef<FolderRead> Folder(const std::string& path) {
        Own<i_dir> dir(path.empty() ? ReopenDirectory(root.get())
                                    : root->OpenDirectory(U(path).c_str()));
        return MakeInputFolder(dir.get());
    }

    TempDir tmp;
    Own<posix_dir> root;
};

TEST_F(InputHolders, AnswersForItsFile) {
    AutoRef<FileHolder> b = File("", "b.txt");
    ASSERT_TRUE(b);
    EXPECT_EQ(N(b->GetName()), "b.txt");
    EXPECT_EQ(N(b->GetDisplayName()), "b.txt");
    EXPECT_EQ(N(b->GetPath()), tmp.path() + "/b.txt");
    EXPECT_EQ(b->GetSize(), 11u);
    EXPECT_TRUE(b->Exists());
    EXPECT_FALSE(b->IsLink());
    EXPECT_FALSE(b->IsHidden());
    EXPECT_FALSE(b->HolderReserved());

    AutoRef<FolderRead> a = Folder("a");
    EXPECT_EQ(N(a->GetPath()), tmp.path() + "/a/");
    EXPECT_EQ(N(a->GetName()), "a");
    EXPECT_TRUE(a->IsFolder());
}

TEST_F(InputHolders, TimesAreFullMillisecondCounts) {
    // 2024-01-01 00:00:00.123 UTC: its millisecond count needs more than 32
    // bits, so a time cut to 32 bits would show.
    const int64_t ms = 1704067200123;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = long(ms % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "b.txt").c_str(), times, 0), 0);

    AutoRef<FileHolder> b = File("", "b.txt");
    EXPECT_EQ(b->GetModificationTime(), double(ms));
    EXPECT_EQ(b->GetAccessTime(), double(ms));
}

TEST_F(InputHolders, VanishedItemThrowsExceptExists) {
    AutoRef<FileHolder> x = File("a", "x.txt");
    ASSERT_TRUE(x);
    ASSERT_EQ(::unlink((tmp / "a/x.txt").c_str()), 0);
    EXPECT_FALSE(x->Exists());
    ExpectHolderErrors<FileHolder>(x.Raw(),
                                   {
                                       [](FileHolder* h) { h->GetSize(); },
                                       [](FileHolder* h) { h->GetName(); },
                                       [](FileHolder* h) { h->GetDisplayName(); },
                                       [](FileHolder* h) { h->GetModificationTime(); },
                                       [](FileHolder* h) { h->IsHidden(); },
                                       [](FileHolder* h) { h->IsLink(); },
                                   },
                                   Err::HolderItemGone);
}

TEST_F(InputHolders, IdentifierOfDeletedFileGivesFileHolder) {
    Own<i_dir::iterator> entry(root->FindEntry(u"b.txt"));
    Own<file_identifier> id(entry->GetIdentifier());
    ASSERT_EQ(::unlink((tmp / "b.txt").c_str()), 0);
    AutoRef<FileHolder> h = MakeInputHolder(root.get(), id.get());
    ASSERT_TRUE(h);
    EXPECT_TRUE(h.Query<FileRead>());
    EXPECT_FALSE(h.Query<FolderRead>());
    EXPECT_FALSE(h->Exists());
    EXPECT_THROW(h->GetName(), FileHolderError);
}

TEST_F(InputHolders, KeepsOwnCopiesOfDirectories) {
    Own<i_dir> a(root->OpenDirectory(u"a"));
    Own<i_dir::iterator> entry(a->FindEntry(u"x.txt"));
    Own<file_identifier> id(entry->GetIdentifier());
    AutoRef<FileHolder> x = MakeInputHolder(a.get(), id.get());
    AutoRef<FolderRead> folder = MakeInputFolder(a.get());
    entry.reset();
    id.reset();
    a.reset();
    EXPECT_EQ(N(x->GetName()), "x.txt");
    EXPECT_TRUE(folder->FindItem(u"x.txt"));
}

TEST_F(InputHolders, TreeRelation) {
    AutoRef<FolderRead> a = Folder("a");
    AutoRef<FolderRead> a_again = Folder("a");
    AutoRef<FolderRead> top = Folder("");
    AutoRef<FileHolder> x = File("a", "x.txt");
    AutoRef<FileHolder> x_again = File("a", "x.txt");
    AutoRef<FileHolder> y = File("a", "y.txt");
    AutoRef<FileHolder> deep = File("a/sub", "deep.txt");
    AutoRef<FileHolder> b = File("", "b.txt");

    struct Case {
        const char* what;
        FileHolder* from;
        FileHolder* to;
        int32_t relation;
    } cases[] = {
        {"folder, file directly in it", a.Raw(), x.Raw(), 2},
        {"folder, file two levels down", a.Raw(), deep.Raw(), 2},
        {"folder, itself", a.Raw(), a.Raw(), 1},
        {"folder, same folder made apart", a.Raw(), a_again.Raw(), 1},
        {"folder, its parent", a.Raw(), top.Raw(), 0},
        {"parent, folder inside", top.Raw(), a.Raw(), 2},
        {"file, same file made apart", x.Raw(), x_again.Raw(), 1},
        {"file, other file in the same folder", x.Raw(), y.Raw(), 0},
        {"file, file in a sub-folder of its folder", b.Raw(), x.Raw(), 2},
        {"file, file in a folder above", x.Raw(), b.Raw(), 0},
        {"file, any folder", b.Raw(), top.Raw(), 0},
        {"file, its own folder", x.Raw(), a.Raw(), 0},
    };
    for (const Case& c : cases) {
        AutoRef<CompareTree> from = QueryFrom<CompareTree>(c.from);
        AutoRef<Compare> to = QueryFrom<Compare>(c.to);
        ASSERT_TRUE(from && to) << c.what;
        EXPECT_EQ(from->GetRelation(to.Raw()), c.relation) << c.what;
        EXPECT_EQ(from->Equals(to.Raw()), c.relation == 1) << c.what;
        EXPECT_EQ(CompareFileHolders(c.from, c.to), c.relation) << c.what;
    }
}

TEST_F(InputHolders, ReadsBeforeOpenTouchNothing) {
    AutoRef<FileRead> b = File("", "b.txt").Query<FileRead>();
    ASSERT_TRUE(b);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t count = 77;
    b->Read(buffer, sizeof buffer, count);
    b->ReadExact(buffer, sizeof buffer);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(std::string(buffer, 8), "########");
}

TEST_F(InputHolders, ReadsAfterOpenAndReopenStartsAgain) {
    AutoRef<FileRead> b = File("", "b.txt").Query<FileRead>();
    auto* impl = dynamic_cast<FileReadImpl<i_dir, i_file>*>(b.Raw());
    ASSERT_NE(impl, nullptr);
    char buffer[5];
    b->Open(false);
    b->ReadExact(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    b->Open(false);
    ASSERT_NE(impl->OpenFile(), nullptr);
    uint32_t count = 0;
    b->Read(buffer, 5, count);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // A short exact read is recorded in the open file, not thrown.
    char rest[64];
    EXPECT_NO_THROW(b->ReadExact(rest, sizeof rest));
    EXPECT_EQ(impl->OpenFile()->ErrorCode(), Err::EndOfFile);
}

TEST_F(InputHolders, ParentIsAFolderWithoutParent) {
    AutoRef<FileHolder> x = File("a", "x.txt");
    AutoRef<FileHolder> parent = x->GetParent();
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent.Query<FolderRead>());
    EXPECT_EQ(N(parent->GetName()), "a");
    EXPECT_TRUE(
        QueryFrom<CompareTree>(parent.Raw())->Equals(QueryFrom<Compare>(Folder("a").Raw()).Raw()));
    EXPECT_FALSE(parent->GetParent());
    EXPECT_FALSE(Folder("a")->GetParent());
}

TEST_F(InputHolders, FindItemAndContainer) {
    AutoRef<FolderRead> top = Folder("");
    struct Case {
        const char* path;
        const char* name;  // null: nothing found
        bool folder;
    } cases[] = {
        {"b.txt", "b.txt", false},
        {"a", "a", true},
        {"a/x.txt", "x.txt", false},
        {"a/sub/deep.txt", "deep.txt", false},
        {"a/sub", "sub", true},
        {"missing/x.txt", nullptr, false},
        {"a/missing.txt", nullptr, false},
    };
    for (const Case& c : cases) {
        AutoRef<FileHolder> found = top->FindItem(String(U(c.path).c_str()));
        if (!c.name) {
            EXPECT_FALSE(found) << c.path;
            EXPECT_FALSE(top->FindContainer(String(U(c.path).c_str()))) << c.path;
            continue;
        }
        ASSERT_TRUE(found) << c.path;
        EXPECT_EQ(N(found->GetName()), c.name) << c.path;
        EXPECT_EQ(bool(found.Query<FolderRead>()), c.folder) << c.path;
    }

    AutoRef<FileHolder> container = top->FindContainer(u"a/sub/deep.txt");
    ASSERT_TRUE(container);
    EXPECT_EQ(N(container->GetName()), "sub");
    EXPECT_TRUE(container.Query<FolderRead>());
    EXPECT_FALSE(container->GetParent());
}

TEST_F(InputHolders, SpaceOfTheFileSystem) {
    AutoRef<FolderRead> top = Folder("");
    EXPECT_GT(top->GetTotalSpace(), 0u);
    EXPECT_LE(top->GetFreeSpace(), top->GetTotalSpace());
}

TEST_F(InputHolders, ReadOnlyFlavourOffersNoWriting) {
    AutoRef<FileHolder> b = File("", "b.txt");
    EXPECT_FALSE(b.Query<FileWrite>());
    AutoRef<FolderRead> a = Folder("a");
    EXPECT_FALSE(a.Query<FolderWrite>());
    EXPECT_TRUE(a.Query<IfaceContainer>());
    EXPECT_TRUE(a.Query<CompareTree>());
    EXPECT_TRUE(a.Query<FileHolderImplIBase>());
    EXPECT_FALSE(a.Query<FileDevice>());
}

// Folder types of other directory kinds, given to local folders.
class TypedHolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        for (const char* name :
             {"C:", "A", "a2", "plain", "k80", "k81", "k89", "k8a", "mnt", "net", "host", "share"})
            MakeFolder(tmp / name);
        filetest::WriteFile(tmp / "b.txt", "b");
        (*types)[tmp / "C:"] = 130;
        (*types)[tmp / "k80"] = 0x80;
        (*types)[tmp / "k81"] = 0x81;
        (*types)[tmp / "k89"] = 0x89;
        (*types)[tmp / "k8a"] = 0x8a;
        (*types)[tmp / "mnt"] = 138;
        (*types)[tmp / "net"] = 139;
        (*types)[tmp / "host"] = 141;
        (*types)[tmp / "share"] = 142;
        root.reset(new TypedDir(tmp.path(), types));
    }

    AutoRef<FileHolder> Item(const std::string& name) {
        Own<i_dir::iterator> entry(root->FindEntry(U(name).c_str()));
        return MakeInputHolder(root.get(), entry.get());
    }

    TempDir tmp;
    std::shared_ptr<TypeMap> types = std::make_shared<TypeMap>();
    Own<TypedDir> root;
};

TEST_F(TypedHolders, EntryKindChoosesTheHolder) {
    struct Case {
        const char* name;
        bool folder;
        bool device;
    } cases[] = {
        {"b.txt", false, false}, {"k80", true, false}, {"k8a", true, false},
        {"k81", true, true},     {"k89", true, true},  {"mnt", true, false},
    };
    for (const Case& c : cases) {
        Own<i_dir::iterator> entry(root->FindEntry(U(c.name).c_str()));
        Own<file_identifier> id(entry->GetIdentifier());
        for (AutoRef<FileHolder> h :
             {MakeInputHolder(root.get(), entry.get()), MakeInputHolder(root.get(), id.get()),
              MakeReadWriteHolder(root.get(), id.get())}) {
            ASSERT_TRUE(h) << c.name;
            EXPECT_EQ(bool(h.Query<FolderRead>()), c.folder) << c.name;
            EXPECT_EQ(bool(h.Query<FileRead>()), !c.folder) << c.name;
            EXPECT_EQ(bool(h.Query<FileDevice>()), c.device) << c.name;
        }
        Own<TypedDir> sub(root->OpenDirectory(U(c.name).c_str()));
        if (!c.folder) continue;
        EXPECT_EQ(bool(MakeInputFolder(sub.get()).Query<FileDevice>()), c.device) << c.name;
        EXPECT_EQ(bool(MakeReadWriteFolder(sub.get()).Query<FileDevice>()), c.device) << c.name;
    }
}

TEST_F(TypedHolders, FolderKindPredicates) {
    struct Case {
        const char* name;
        bool device, mount, net_root, net_host, net_share;
    } cases[] = {
        {"plain", false, false, false, false, false}, {"C:", true, false, false, false, false},
        {"mnt", false, true, false, false, false},    {"net", false, false, true, false, false},
        {"host", false, false, false, true, false},   {"share", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        AutoRef<FolderRead> f = Item(c.name).Query<FolderRead>();
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->IsDevice(), c.device) << c.name;
        EXPECT_EQ(f->IsMountRoot(), c.mount) << c.name;
        EXPECT_EQ(f->IsNetworkRoot(), c.net_root) << c.name;
        EXPECT_EQ(f->IsNetworkHost(), c.net_host) << c.name;
        EXPECT_EQ(f->IsNetworkShare(), c.net_share) << c.name;
    }
}

TEST_F(TypedHolders, DeviceTypeIsKeptFromCreation) {
    AutoRef<FileDevice> c = Item("C:").Query<FileDevice>();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->IsDeviceType130());
    EXPECT_FALSE(c->IsDeviceType129());
    EXPECT_FALSE(c->IsDeviceType137());
    (*types)[tmp / "C:"] = 129;
    EXPECT_TRUE(c->IsDeviceType130());
    EXPECT_FALSE(c->IsDeviceType129());
}

TEST_F(TypedHolders, DisplayOrder) {
    std::vector<AutoRef<FileHolder>> items{Item("b.txt"), Item("A"), Item("C:"), Item("a2")};
    std::sort(items.begin(), items.end(),
              [](const AutoRef<FileHolder>& x, const AutoRef<FileHolder>& y) {
                  return x->IsLess(y.Raw());
              });
    std::vector<std::string> names;
    for (auto& h : items) names.push_back(NameOf(h.Raw()));
    EXPECT_EQ(names, (std::vector<std::string>{"C:", "A", "a2", "b.txt"}));
}

TEST_F(TypedHolders, NamesDifferingInCaseAreNeitherBefore) {
    MakeFolder(tmp / "Docs");
    MakeFolder(tmp / "docs");
    filetest::WriteFile(tmp / "Read.Me", "");
    filetest::WriteFile(tmp / "read.me", "");
    for (auto [x, y] : {std::pair{"Docs", "docs"}, std::pair{"Read.Me", "read.me"}}) {
        AutoRef<FileHolder> a = Item(x), b = Item(y);
        EXPECT_FALSE(a->IsLess(b.Raw())) << x;
        EXPECT_FALSE(b->IsLess(a.Raw())) << x;
        EXPECT_FALSE(FileHolderLess(a.Raw(), b.Raw())) << x;
    }
}

TEST_F(TypedHolders, NonAsciiNamesSortIgnoringCase) {
    filetest::WriteFile(tmp /
                            "\xc5\xa0"
                            "ipka.txt",
                        "");  // Šipka
    filetest::WriteFile(tmp /
                            "\xc5\xa1"
                            "ipka2.txt",
                        "");  // šipka2
    filetest::WriteFile(tmp / "zebra.txt", "");
    AutoRef<FileHolder> upper = Item(
        "\xc5\xa0"
        "ipka.txt");
    AutoRef<FileHolder> lower = Item(
        "\xc5\xa1"
        "ipka2.txt");
    AutoRef<FileHolder> zebra = Item("zebra.txt");
    ASSERT_TRUE(upper && lower && zebra);
    EXPECT_TRUE(upper->IsLess(lower.Raw()));
    EXPECT_FALSE(lower->IsLess(upper.Raw()));
    // Folded order, not code-unit order: 'B' comes before 'a' in code units.
    filetest::WriteFile(tmp / "B.txt", "");
    filetest::WriteFile(tmp / "a.txt", "");
    EXPECT_TRUE(Item("a.txt")->IsLess(Item("B.txt").Raw()));
    EXPECT_FALSE(Item("B.txt")->IsLess(Item("a.txt").Raw()));
    EXPECT_TRUE(zebra->IsLess(upper.Raw()));
}

}  // namespace

namespace {

TEST(FileHolderError, CarriesTheProgramsTextOfItsSide) {
    String before_input = FileHolderErrorText(HolderSide::Input);
    String before_output = FileHolderErrorText(HolderSide::Output);
    SetFileHolderErrorText(HolderSide::Input, u"gone");
    SetFileHolderErrorText(HolderSide::Output, u"write only");
    FileHolderError gone(COMMON_HERE, Err::HolderItemGone);
    FileHolderError write_only(COMMON_HERE, Err::HolderWriteOnly);
    SetFileHolderErrorText(HolderSide::Input, before_input);
    SetFileHolderErrorText(HolderSide::Output, before_output);
    EXPECT_EQ(N(gone.Describe()), "gone");
    EXPECT_EQ(N(write_only.Describe()), "write only");
    EXPECT_EQ(gone.Code(), Err::HolderItemGone);
}

}  // namespace
