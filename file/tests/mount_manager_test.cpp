// The drive-letter root: the letters it lists, how names below a letter
// reach the drive's directory, the errors of the paths that reach none,
// and the counted slots under a release of all drives on another thread.
#include "file/mount/mount_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_dir.h"
#include "file/the_identifier.h"
#include "testkit/temp_dir.h"

namespace {

namespace Err = Processor::Err;

std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(char(*s));
    return out;
}

// A drive over a folder of the host; remembers the paths it was asked.
class FolderDrive : public MountManager::DriveHandler {
public:
    FolderDrive(std::string folder, uint32_t kind, std::atomic<int>* gone = nullptr)
        : folder_(std::move(folder)), kind_(kind), gone_(gone) {}
    ~FolderDrive() override {
        if (gone_) ++*gone_;
    }
    rio_dir* OpenPath(const char16_t* path) override {
        {
            std::lock_guard<std::mutex> lock(asked_lock_);
            asked.push_back(Narrow(path));
        }
        std::vector<std::u16string> parts;
        if (!MountManager::SplitDrivePath(path, &parts)) return nullptr;
        std::string p = folder_;
        for (const auto& c : parts) p += "/" + Narrow(c.c_str());
        if (!std::filesystem::is_directory(p)) return nullptr;
        return new posix_dir(p);
    }
    uint32_t DriveKind() override { return kind_; }
    uint32_t QueryDevice() override { return 0x1234; }
    void Dismount() override { ++dismounts; }

    std::vector<std::string> asked;
    int dismounts = 0;

private:
    std::mutex asked_lock_;
    std::string folder_;
    uint32_t kind_;
    std::atomic<int>* gone_;
};

class TestManager : public MountManager {
public:
    ~TestManager() override = default;
    // Takes over the maker's reference.
    void Put(char letter, DriveHandler* h) {
        SetSlot(uint32_t(letter - 'A'), h);
        h->ReleaseDriveRef();
    }
};

std::vector<std::string> List(i_dir* d) {
    std::vector<std::string> names;
    std::unique_ptr<i_dir::iterator> it(d->Iterate());
    if (!it) return names;
    for (; it->Succeeded(); it->Next()) names.push_back(Narrow(it->GetName()));
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);
    return names;
}

class MountRoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(tmp.File("c/a"));
        std::filesystem::create_directories(tmp.File("e/docs"));
        tmp.Write("c/a/f.txt", "hello");
        c = new FolderDrive(tmp.File("c"), kDriveVolume);
        e = new FolderDrive(tmp.File("e"), kDriveFloppy);
        m.Put('C', c);
        m.Put('E', e);
    }

    TestSupport::TempDir tmp;
    TestManager m;
    FolderDrive* c = nullptr;
    FolderDrive* e = nullptr;
};

}  // namespace

TEST(MountManagerSlots, EmptyRootAndTheFreeMask) {
    TestManager m;
    EXPECT_EQ(m.FreeLetterMask(), 0x03FFFFFFu);
    rio_dir* root = m.RootDirectory();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, m.RootDirectory()) << "made once";
    std::unique_ptr<i_dir::iterator> it(root->Iterate());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile) << "no letter: the end at once";
    EXPECT_EQ(it->GetName(), nullptr);
    EXPECT_FALSE(m.SetSlot(26, nullptr)) << "no slot past Z";
}

TEST(MountManagerSlots, ReleaseFreesOnlyWhatNoOneElseHolds) {
    std::atomic<int> gone{0};
    TestManager m;
    auto* made = new FolderDrive("/", kDriveVolume, &gone);
    auto* kept = new FolderDrive("/", kDriveVolume, &gone);
    m.Put('D', made);
    m.SetSlot(uint32_t('K' - 'A'), kept);  // the maker keeps its reference
    EXPECT_EQ(m.FreeLetterMask(), 0x03FFFFFFu & ~(1u << 3) & ~(1u << 10));
    EXPECT_FALSE(m.ClearSlot(3, kept)) << "a slot is cleared only by its own handler";

    m.ReleaseHandlers();
    EXPECT_EQ(gone.load(), 1) << "the manager's own handler went, the other stays";
    EXPECT_EQ(m.FreeLetterMask(), 0x03FFFFFFu);
    kept->ReleaseDriveRef();
    EXPECT_EQ(gone.load(), 2);
}

TEST_F(MountRoot, ListsLettersAndFindsThem) {
    rio_dir* root = m.RootDirectory();
    EXPECT_EQ(List(root), (std::vector<std::string>{"C:", "E:"}));
    EXPECT_EQ(root->GetDirectoryType(), FileType::UnspecifiedDirectory);

    std::unique_ptr<i_dir::iterator> found(root->FindEntry(u"c:"));
    ASSERT_NE(found, nullptr) << "find folds the letter";
    EXPECT_EQ(Narrow(found->GetName()), "C:");
    EXPECT_EQ(found->GetType(), kDriveVolume);

    the_identifier lower(u"c:", nullptr, 0), upper(u"E:", nullptr, 0);
    std::unique_ptr<i_dir::iterator> by_id(root->FindEntryById(&lower));
    EXPECT_EQ(by_id, nullptr) << "an identifier is not folded";
    EXPECT_EQ(root->ErrorCode(), Err::OpenError);
    by_id.reset(root->FindEntryById(&upper));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->GetType(), kDriveFloppy);
    std::unique_ptr<file_identifier> id(by_id->GetIdentifier());
    EXPECT_EQ(root->CompareIdentifiers(&upper, id.get()), 0);
    EXPECT_EQ(root->CompareIdentifiers(&upper, &lower), -1) << "by the first unit";
}

TEST_F(MountRoot, PathsBelowLettersReachTheDrive) {
    rio_dir* root = m.RootDirectory();
    struct Case {
        const char16_t* name;
        bool opens;
        std::string path;  // of the new directory
    } cases[] = {
        {u"C:", true, "C:\\"},         {u"C:\\a\\..\\..", true, ""},
        {u"Q:", true, "Q:\\"},         {u"\\\\server\\share", false, ""},
        {u"c:\\A\\", true, "C:\\A\\"}, {u"C:\\a\\b:c", false, ""},
    };
    for (const Case& k : cases) {
        std::unique_ptr<rio_dir> d(root->OpenDirectory(k.name));
        EXPECT_EQ(d != nullptr, k.opens) << Narrow(k.name);
        if (!d) {
            EXPECT_EQ(root->ErrorCode(), Err::OpenError);
            continue;
        }
        EXPECT_EQ(Narrow(d->GetNativePath()), k.path) << Narrow(k.name);
    }

    std::unique_ptr<rio_dir> q(root->OpenDirectory(u"Q:"));
    EXPECT_EQ(q->Iterate(), nullptr) << "a free letter opens, but lists nothing";
    EXPECT_EQ(q->ErrorCode(), Err::OpenError);

    std::unique_ptr<rio_dir> cdir(root->OpenDirectory(u"C:\\"));
    std::unique_ptr<rio_dir> up(cdir->OpenDirectory(u".."));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(Narrow(up->GetNativePath()), "") << "'..' of C:\\ is the root";
    EXPECT_EQ(List(cdir.get()), (std::vector<std::string>{"a"}));
    std::unique_ptr<rio_dir> a(cdir->OpenDirectory(u"a"));
    EXPECT_EQ(List(a.get()), (std::vector<std::string>{"f.txt"}));
    EXPECT_EQ(c->asked, (std::vector<std::string>{"/", "/a"}));
    EXPECT_EQ(cdir->CompareDirectory(a.get()), 1);
    EXPECT_EQ(a->CompareDirectory(cdir.get()), 2);
    EXPECT_EQ(root->CompareDirectory(a.get()), 1);

    std::unique_ptr<ri_file> f(root->OpenFile(u"C:\\a\\f.txt", false));
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    uint32_t got = 0;
    f->Read(text, sizeof text, got);
    EXPECT_EQ(std::string(text, got), "hello");

    // The drive's kind on every directory of it.
    std::filesystem::create_directories(tmp.File("e/docs/sub"));
    std::unique_ptr<rio_dir> sub(root->OpenDirectory(u"E:\\docs\\sub"));
    EXPECT_EQ(sub->GetDirectoryType(), kDriveFloppy);
}

TEST_F(MountRoot, ChangesAndTheirErrors) {
    rio_dir* root = m.RootDirectory();
    root->RemoveFile(u"C:\\");
    EXPECT_EQ(root->ErrorCode(), Err::DeleteError) << "a drive root is no entry";
    root->MakeDirectory(u"Q:\\new", nullptr);
    EXPECT_EQ(root->ErrorCode(), Err::CreateError) << "free letter";
    root->MakeDirectory(u"C:\\new", nullptr);
    EXPECT_TRUE(root->Succeeded());
    EXPECT_TRUE(std::filesystem::is_directory(tmp.File("c/new")));

    root->Rename(u"C:\\a\\f.txt", u"E:\\f.txt");
    EXPECT_EQ(root->ErrorCode(), Err::RenameError) << "across two letters";
    EXPECT_TRUE(std::filesystem::exists(tmp.File("c/a/f.txt")));
    root->Rename(u"C:\\a\\f.txt", u"C:\\g.txt");
    EXPECT_TRUE(root->Succeeded());
    EXPECT_TRUE(std::filesystem::exists(tmp.File("c/g.txt")));
    EXPECT_EQ(c->asked.back(), "/") << "renamed from the drive root";

    root->SetEntryValue(u"C:\\g.txt", 1);
    EXPECT_EQ(root->ErrorCode(), Err::NotSupported);
}

TEST_F(MountRoot, DeviceAndDismountRequests) {
    rio_dir* root = m.RootDirectory();
    DeviceMessage at_root;
    root->Control(&at_root);
    EXPECT_EQ(root->ErrorCode(), Err::NotSupported);

    std::unique_ptr<rio_dir> cdir(root->OpenDirectory(u"C:\\a"));
    DeviceMessage device;
    cdir->Control(&device);
    EXPECT_TRUE(cdir->Succeeded());
    EXPECT_EQ(device.sector_device, 0x1234u);
    control_message dismount{MakeControlTag("DMNT")};
    cdir->Control(&dismount);
    EXPECT_TRUE(cdir->Succeeded());
    EXPECT_EQ(c->dismounts, 1);

    std::u16string path = u"C:\\a\\b\\";
    MountManager::Directory probe(&m, u"");
    MountManager::DriveRef h = probe.HandlerForPath(path);
    EXPECT_EQ(h.get(), c);
    EXPECT_EQ(Narrow(path.c_str()), "/a/b");
    path = u"C:\\";
    EXPECT_TRUE(probe.HandlerForPath(path));
    EXPECT_EQ(Narrow(path.c_str()), "/");
    path = u"c:\\";
    EXPECT_FALSE(probe.HandlerForPath(path)) << "no folding here";
}

// Two threads list the root and open below the letters while a third
// releases every drive and puts new ones in: no handler is used after it
// went (the sanitizer builds judge). Each thread has directories of its
// own (a directory serves one thread at a time); both get the one cached
// root.
TEST(MountManagerSlots, ListingWhileDrivesAreReleased) {
    TestSupport::TempDir tmp;
    TestManager m;
    std::atomic<bool> stop{false};
    std::atomic<int> gone{0};
    rio_dir* cached[2] = {nullptr, nullptr};
    auto lister = [&](int n) {
        cached[n] = m.RootDirectory();
        std::unique_ptr<rio_dir> root(m.OpenDirectory(kDriveLettersRoot));
        std::unique_ptr<rio_dir> d(root->OpenDirectory(u"D:\\"));
        while (!stop.load()) {
            std::unique_ptr<i_dir::iterator> it(root->Iterate());
            for (; it && it->Succeeded(); it->Next()) it->GetType();
            std::unique_ptr<i_dir::iterator> inside(d->Iterate());
        }
    };
    std::thread a(lister, 0), b(lister, 1);
    int made = 0;
    for (int round = 0; round < 300; ++round) {
        for (char l : {'D', 'F', 'Z'}) {
            m.Put(l, new FolderDrive(tmp.Path(), kDriveVolume, &gone));
            ++made;
        }
        m.ReleaseHandlers();
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(gone.load(), made);
    EXPECT_EQ(cached[0], cached[1]);
    EXPECT_EQ(cached[0], m.RootDirectory());
}
