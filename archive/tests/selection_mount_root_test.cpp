// The selection tree over the program's mount root: the tree's root is the
// root of all drives, so a chosen mount root gives each drive as a top of
// its own, and choices below the drives merge under their letters. The
// drives are folders of the host mapped to letters through the manager.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/essence.h"
#include "archive/selection_tree.h"
#include "archive/tests/restore_test_util.h"
#include "file/mount/mount_manager.h"
#include "file/mount/mount_root_slot.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Archive;
using namespace RestoreTest;

namespace {

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += char(*s);
    return out;
}

class KeepAll final : public FileFilterer {
public:
    bool AcceptDirectory(uint32_t, i_dir*, i_dir::iterator*, const std::u16string&,
                         const std::u16string&) override {
        return true;
    }
    bool AcceptFile(uint32_t, i_dir*, const file_identifier*, i_dir::iterator*,
                    const std::u16string&) override {
        return true;
    }
    bool MatchMask(i_dir*, const std::u16string&, const std::u16string&) override { return false; }
};

// A drive over a folder of the host.
class FolderDrive final : public MountManager::DriveHandler {
public:
    explicit FolderDrive(std::string folder) : folder_(std::move(folder)) {}
    rio_dir* OpenPath(const char16_t* path) override {
        std::vector<std::u16string> parts;
        if (!MountManager::SplitDrivePath(path, &parts)) return nullptr;
        std::string p = folder_;
        for (const auto& c : parts) p += "/" + Narrow(c.c_str());
        if (!fs::is_directory(p)) return nullptr;
        return new posix_dir(p);
    }
    uint32_t DriveKind() override { return kDriveVolume; }

private:
    std::string folder_;
};

class Manager final : public MountManager {
public:
    ~Manager() override = default;
    void Put(char letter, const std::string& folder) {
        auto* h = new FolderDrive(folder);
        SetSlot(uint32_t(letter - 'A'), h);
        h->ReleaseDriveRef();
    }
};

// Skips every item that fails and remembers what it was asked about.
struct Skipping final : RestoreCallback {
    int32_t OnRestoreError(void*, const std::u16string& path, const Common::Error& e) override {
        asked.emplace_back(Narrow(path.c_str()), e.Code());
        return RestoreAnswer::Ignore;
    }
    void ShowText(const std::u16string&) override {}
    void ShowPercent(int) override {}
    std::vector<std::pair<std::string, uint32_t>> asked;
};

Manager* g_manager = nullptr;
rio_dir* TestMountRoot() {
    return g_manager ? g_manager->RootDirectory() : nullptr;
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A local folder without a self entry (the tree takes it for kind 138).
class NoSelfDir final : public posix_dir {
public:
    explicit NoSelfDir(std::string path) : posix_dir(path), path_(std::move(path)) {}
    iterator* GetOwnEntry() override { return nullptr; }
    posix_dir* OpenDirectory(const char16_t* name) override {
        if (name && std::u16string(name) == u".") return new NoSelfDir(path_);
        return posix_dir::OpenDirectory(name);
    }

private:
    std::string path_;
};

std::vector<std::string> Names(i_dir* d) {
    std::vector<std::string> names;
    std::unique_ptr<i_dir::iterator> it(d ? d->Iterate() : nullptr);
    for (; it && it->Succeeded(); it->Next()) names.push_back(Narrow(it->GetName()));
    std::sort(names.begin(), names.end());
    return names;
}

class SelectionMountRoot : public testing::Test {
protected:
    void SetUp() override {
        c_ = dir_.File("c");
        d_ = dir_.File("d");
        fs::create_directories(c_ + "/data/sub");
        fs::create_directories(d_ + "/more");
        WriteFile(c_ + "/data/a.txt", "a");
        WriteFile(c_ + "/data/sub/b.txt", "b");
        WriteFile(c_ + "/top.txt", "t");
        WriteFile(d_ + "/more/m.txt", "m");
        manager_.Put('C', c_);
        manager_.Put('D', d_);
        g_manager = &manager_;
        old_ = SetProgramMountRoot(&TestMountRoot);
    }
    void TearDown() override {
        SetProgramMountRoot(old_);
        g_manager = nullptr;
    }
    // The mount root itself as a chosen folder.
    SelectionItem MountRootItem() {
        return {std::unique_ptr<i_dir>(
                    manager_.RootDirectory()->OpenKnownFolder(FileType::DriveLetterRoot)),
                nullptr};
    }
    // A path below the mount root ("C:\data\a.txt") as a chosen item.
    SelectionItem PathItem(const std::u16string& path) {
        SelectionItem item;
        EXPECT_TRUE(ResolvePath(manager_.RootDirectory(), path, item.directory, item.identifier))
            << Narrow(path.c_str());
        return item;
    }
    std::unique_ptr<i_dir> Create(std::vector<SelectionItem>& items) {
        Common::Error e;
        std::unique_ptr<i_dir> view(CreateSelectionDir(items, &filterer_, &e));
        EXPECT_FALSE(e);
        return view;
    }

    TestSupport::TempDir dir_;
    std::string c_, d_;
    Manager manager_;
    KeepAll filterer_;
    MountRootProvider old_ = nullptr;
};

}  // namespace

TEST_F(SelectionMountRoot, TheMountRootChosenGivesEachDriveAsATop) {
    struct Case {
        const char* what;
        std::vector<std::u16string> chosen;  // empty text: the mount root
        std::vector<std::string> tops;
        std::vector<std::string> c_top;   // what C: lists
        std::vector<std::string> c_data;  // what C:\data lists
    } cases[] = {
        {"the mount root", {u""}, {"C:", "D:"}, {"data", "top.txt"}, {"a.txt", "sub"}},
        {"a file, then the mount root",
         {u"C:\\data\\a.txt", u""},
         {"C:", "D:"},
         {"data", "top.txt"},
         {"a.txt", "sub"}},
        {"the mount root, then a file",
         {u"", u"C:\\data\\a.txt"},
         {"C:", "D:"},
         {"data", "top.txt"},
         {"a.txt", "sub"}},
        {"a drive root, then the mount root",
         {u"D:\\", u""},
         {"C:", "D:"},
         {"data", "top.txt"},
         {"a.txt", "sub"}},
        // Below the drives the choices merge under their letter.
        {"a folder alone", {u"C:\\data"}, {"C:"}, {"data"}, {"a.txt", "sub"}},
        {"a folder and a file in it",
         {u"C:\\data", u"C:\\data\\a.txt"},
         {"C:"},
         {"data"},
         {"a.txt", "sub"}},
        {"two files of one folder",
         {u"C:\\data\\a.txt", u"C:\\top.txt", u"C:\\data\\sub\\b.txt"},
         {"C:"},
         {"data", "top.txt"},
         {"a.txt", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SelectionItem> items;
        for (const auto& p : c.chosen) items.push_back(p.empty() ? MountRootItem() : PathItem(p));
        auto view = Create(items);
        ASSERT_TRUE(view);
        EXPECT_EQ(Names(view.get()), c.tops) << "the drives stand at the top, not under a root";
        std::unique_ptr<i_dir> drive(view->OpenDirectory(u"C:"));
        ASSERT_TRUE(drive);
        EXPECT_EQ(Names(drive.get()), c.c_top);
        std::unique_ptr<i_dir> data(drive->OpenDirectory(u"data"));
        ASSERT_TRUE(data);
        EXPECT_EQ(Names(data.get()), c.c_data);
        // The view's root stands for the mount root.
        std::unique_ptr<i_dir::iterator> self(view->GetOwnEntry());
        ASSERT_TRUE(self);
        EXPECT_EQ(self->GetType(), FileType::DriveLetterRoot);
    }
}

TEST_F(SelectionMountRoot, AFolderWithoutASelfEntryIsNotTheMountRoot) {
    // It reads as kind 138 like the mount root, but its entries must not
    // become tops of the tree: the folder keeps its place.
    std::vector<SelectionItem> items;
    items.push_back({std::unique_ptr<i_dir>(new NoSelfDir(c_ + "/data")), nullptr});
    auto view = Create(items);
    ASSERT_TRUE(view);
    const auto tops = Names(view.get());
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0], c_ + "/data/") << "named by its path, as a top";
    std::unique_ptr<i_dir> data(view->OpenDirectory(Wide(tops[0]).c_str()));
    ASSERT_TRUE(data);
    EXPECT_EQ(Names(data.get()), (std::vector<std::string>{"a.txt", "sub"}));
}

TEST(SelectionMountRootIntegration, DrivesChosenThroughTheMountRootRestoreTheSameFiles) {
    REQUIRE_TOOL("diff");
    TestSupport::TempDir dir;
    const std::string c = dir.File("c"), d = dir.File("d"), target = dir.File("target");
    MakeTree(c);
    fs::create_directories(d + "/d1");
    WriteFile(d + "/d1/one", Random(5000, 9));
    SetTime(d + "/d1/one", 1400000000);
    SetTime(d + "/d1", 1410000000);
    fs::create_directories(target);
    Manager manager;
    manager.Put('C', c);
    manager.Put('D', d);
    g_manager = &manager;
    const MountRootProvider old = SetProgramMountRoot(&TestMountRoot);
    struct Restore {
        ~Restore() {
            SetProgramMountRoot(old);
            g_manager = nullptr;
        }
        MountRootProvider old;
    } restore{old};

    std::vector<SelectionItem> items;
    // The mount root and, overlapping it, a file and a folder of C:.
    items.push_back({std::unique_ptr<i_dir>(
                         manager.RootDirectory()->OpenKnownFolder(FileType::DriveLetterRoot)),
                     nullptr});
    for (const char16_t* p : {u"C:\\docs\\readme.txt", u"C:\\docs\\deep"}) {
        SelectionItem item;
        ASSERT_TRUE(ResolvePath(manager.RootDirectory(), p, item.directory, item.identifier));
        items.push_back(std::move(item));
    }
    KeepAll filterer;
    Common::Error error;
    std::unique_ptr<i_dir> view(CreateSelectionDir(items, &filterer, &error));
    ASSERT_TRUE(view) << error.Code();
    posix_dir folder(dir.Path());
    {
        std::unique_ptr<rio_file> out(folder.CreateFile(u"archive.pit", false, nullptr));
        auto creator = CreateCreator(out.get(), PasswordRecord{u"", 3}, nullptr);
        auto backuper = creator->StartBackup(view.get(), 0, nullptr);
        ASSERT_FALSE(backuper->Run());
    }
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    posix_dir into(target);
    auto restorer = essence->CreateRestorer(0, &into, 0, nullptr, nullptr);
    ASSERT_TRUE(restorer);
    ASSERT_FALSE(restorer->Run());
    // Each drive comes back as a folder of its own at the top of the
    // target, under its display name.
    std::vector<std::string> tops;
    for (const auto& e : fs::directory_iterator(target)) tops.push_back(e.path().filename());
    std::sort(tops.begin(), tops.end());
    ASSERT_EQ(tops.size(), 2u) << "one folder per drive";
    for (const auto& [top, source] : {std::pair{tops[0], c}, std::pair{tops[1], d}}) {
        SCOPED_TRACE(top);
        auto diff = TestSupport::RunTool(
            {"diff", "-r", "--no-dereference", "--exclude=fifo", source, target + "/" + top});
        ASSERT_TRUE(diff.started);
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        // Modes, owners, times, link counts and link groups as stat sees
        // them (the FIFO included); no record carries extended attributes.
        ExpectSameTree(target + "/" + top, source, true, true);
    }

    // Back to the original places through the mount root: the letters now
    // lead to empty folders, which the restore fills drive by drive.
    const std::string c2 = dir.File("c2"), d2 = dir.File("d2");
    fs::create_directories(c2);
    fs::create_directories(d2);
    WriteFile(dir.File("canary"), "untouched");
    manager.Put('C', c2);
    manager.Put('D', d2);
    std::unique_ptr<rio_dir> drives(
        manager.RootDirectory()->OpenKnownFolder(FileType::DriveLetterRoot));
    ASSERT_TRUE(drives);
    Skipping skipping;
    auto back = essence->CreateRestorer(0, drives.get(), RestoreOption::OriginalLocation, nullptr,
                                        &skipping);
    ASSERT_TRUE(back);
    ASSERT_FALSE(back->Run());
    // A drive keeps Windows names: a backslash there is a separator, so
    // that one file cannot come back through a letter and is put to the
    // user (skipped here); the rest is judged without it.
    EXPECT_EQ(skipping.asked, (std::vector<std::pair<std::string, uint32_t>>{
                                  {"back\\slash", Processor::Err::CreateError}}));
    fs::remove(c + "/back\\slash");
    // ':' is no name character there either: the file comes back under
    // the name the drive gives it, with its bytes.
    ASSERT_TRUE(fs::exists(c2 + "/colon_name"));
    EXPECT_EQ(ReadFile(c2 + "/colon_name"), ReadFile(c + "/colon:name"));
    fs::rename(c2 + "/colon_name", c2 + "/colon:name");
    for (const auto& [copy, source] : {std::pair{c2, c}, std::pair{d2, d}}) {
        SCOPED_TRACE(copy);
        auto diff = TestSupport::RunTool(
            {"diff", "-r", "--no-dereference", "--exclude=fifo", source, copy});
        ASSERT_TRUE(diff.started);
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        ExpectSameTree(copy, source, true, true);
    }
    EXPECT_EQ(ReadFile(dir.File("canary")), "untouched");

    // A drive that is not there is put to the user as missing; skipped,
    // the other drive still comes back.
    Manager only_c;
    const std::string c3 = dir.File("c3");
    fs::create_directories(c3);
    only_c.Put('C', c3);
    std::unique_ptr<rio_dir> one(
        only_c.RootDirectory()->OpenKnownFolder(FileType::DriveLetterRoot));
    Skipping missing;
    auto refused =
        essence->CreateRestorer(0, one.get(), RestoreOption::OriginalLocation, nullptr, &missing);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Run());
    ASSERT_FALSE(missing.asked.empty());
    EXPECT_EQ(missing.asked.back(),
              (std::pair<std::string, uint32_t>{"D:", Processor::Err::NotFound}));
    EXPECT_TRUE(fs::exists(c3 + "/docs/readme.txt"));
    EXPECT_FALSE(fs::exists(dir.File("D:"))) << "nothing made for the missing drive";
}
