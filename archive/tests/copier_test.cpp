// Copying folder trees with the copier: into an empty folder, over a
// changed copy with the overwrite modes, cancelled part way, and the size
// total that its second thread adds up.
#include <dirent.h>
#include <gtest/gtest.h>

#include "archive/copier.h"
#include "archive/essence.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"

using namespace Archive;
using namespace RestoreTest;
namespace PErr = Processor::Err;

namespace {

class ArchiveCopier : public testing::Test {
protected:
    void SetUp() override {
        source = dir.File("source");
        target = dir.File("target");
        fs::create_directories(target);
        MakeTree(source);
    }
    Common::Error Copy(uint32_t options = 0, Callback* cb = nullptr) {
        posix_dir from(source);
        posix_dir into(target);
        auto copier = CreateCopier(&from, &into, options, cb);
        if (cb) cb->activity = copier.get();
        return copier->Run();
    }
    TestSupport::TempDir dir;
    std::string source, target;
};

}  // namespace

TEST_F(ArchiveCopier, IntoAnEmptyFolderGivesTheSameTree) {
    Callback cb;
    ASSERT_FALSE(Copy(0, &cb));
    // The copy service copies entries one by one: hard links become files.
    ExpectSameTree(target, source, false, true);
    EXPECT_TRUE(Temporaries(target).empty());
    EXPECT_TRUE(cb.errors.empty());
}

TEST_F(ArchiveCopier, OverwriteModesOverAChangedCopy) {
    struct Case {
        uint32_t options;
        bool newer_replaced, older_replaced, same_replaced;
    } cases[] = {
        {0, true, true, true},
        {RestoreOption::Never, false, false, false},
        // Only an existing file newer than the source is kept.
        {RestoreOption::OnlyOlder, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(target);
        fs::create_directories(target);
        ASSERT_FALSE(Copy());
        WriteFile(target + "/docs/readme.txt", "newer");
        SetTime(target + "/docs/readme.txt", 2000000000);
        WriteFile(target + "/linked", "older");
        SetTime(target + "/linked", 900000000);
        WriteFile(target + "/empty", "same time");
        SetTime(target + "/empty", 1200000000);
        ASSERT_FALSE(Copy(c.options));
        EXPECT_EQ(ReadFile(target + "/docs/readme.txt") == "read me\n", c.newer_replaced);
        EXPECT_EQ(ReadFile(target + "/linked") == ReadFile(source + "/linked"), c.older_replaced);
        EXPECT_EQ(ReadFile(target + "/empty").empty(), c.same_replaced);
        EXPECT_TRUE(Temporaries(target).empty());
    }
}

TEST_F(ArchiveCopier, CancelRemovesTemporariesAndKeepsTheOriginals) {
    for (int i = 0; i < 6; ++i)
        WriteFile(source + "/f" + std::to_string(i), Random(2 << 20, 10 + i));
    for (int i = 0; i < 6; ++i)
        WriteFile(target + "/f" + std::to_string(i), "original " + std::to_string(i));
    Callback cb;
    cb.cancel_at = 30;
    // The total comes from the size thread, which adds up six entries while
    // the copier writes 12 MiB and takes the sum between two files; without
    // it no percentage moves and nothing is cancelled.
    posix_dir from(source);
    posix_dir into(target);
    Copier copier(&from, &into, 0, &cb);
    cb.activity = &copier;
    Common::Error e = copier.Run();
    ASSERT_NE(copier.GrandTotal(), 0u) << "the copier never took the size total";
    EXPECT_EQ(e.Code(), PErr::Cancelled);
    EXPECT_TRUE(Temporaries(target).empty());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ReadFile(target + "/f" + std::to_string(i)), "original " + std::to_string(i));
}

TEST(DirSizeCalculator, SumsTheFilesOfTheWholeTree) {
    TestSupport::TempDir dir;
    const std::string root = dir.File("tree");
    fs::create_directories(root + "/a/b");
    WriteFile(root + "/one", std::string(1000, 'x'));
    WriteFile(root + "/a/two", std::string(2000, 'x'));
    WriteFile(root + "/a/b/three", std::string(3, 'x'));
    posix_dir top(root);
    DirSizeCalculator sizes(&top);
    sizes.Wait();
    uint64_t total = 0;
    ASSERT_TRUE(sizes.Take(total));
    EXPECT_EQ(total, 3003u);
}

// A source whose names come from outside (here a pit's contents with its
// names edited): names that lead out of the target are refused and put to
// the callback; nothing outside the target changes.
TEST_F(ArchiveCopier, HostileSourceNamesNeverWriteOutsideTheTarget) {
    posix_dir folder(dir.Path());
    {
        posix_dir src(source);
        std::unique_ptr<rio_file> out(folder.CreateFile(u"archive.pit", false, nullptr));
        auto creator = CreateCreator(out.get(), PasswordRecord{u"", 3}, nullptr);
        ASSERT_FALSE(creator->StartBackup(&src, 0, nullptr)->Run());
    }
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    Pit* pit = nullptr;
    ASSERT_FALSE(essence->GetPit(0, pit));
    const std::u16string hostile[] = {u"..", u"a/b", u"/etc/x"};
    size_t renamed = 0;
    for (const auto& c : static_cast<PitImpl*>(pit)->Root().Children()) {
        if (renamed < 3 && c->file_type == FileType::Regular) c->name = hostile[renamed++];
    }
    ASSERT_EQ(renamed, 3u);
    WriteFile(dir.File("x"), "canary");
    std::vector<std::string> around;
    for (const auto& e : fs::directory_iterator(dir.Path())) around.push_back(e.path().string());

    std::unique_ptr<i_dir> contents(pit->OpenContents());
    posix_dir into(target);
    Callback cb;
    cb.answers = {RestoreAnswer::Ignore};
    Copier copier(contents.get(), &into, 0, &cb);
    EXPECT_FALSE(copier.Run());
    // Each hostile name is refused as such (a pit's special files cannot be
    // read back through its contents and are ignored too).
    std::vector<std::u16string> refused;
    for (size_t i = 0; i < cb.errors.size(); ++i)
        if (cb.errors[i] == PErr::RenameError) refused.push_back(cb.paths[i]);
    EXPECT_EQ(refused, (std::vector<std::u16string>(std::begin(hostile), std::end(hostile))));
    EXPECT_EQ(ReadFile(dir.File("x")), "canary");
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.Path())) after.push_back(e.path().string());
    EXPECT_EQ(after, around);
    EXPECT_TRUE(fs::exists(target + "/docs/readme.txt"));
}

namespace {

// A source tree whose entries named "broken.txt" give no identifier: their
// iterator records a read error instead, as one does whose entry's status
// cannot be read.
class NoIdentifierFor final : public posix_dir {
public:
    explicit NoIdentifierFor(const std::string& path) : posix_dir(path), path_(path) {}
    i_dir::iterator* Iterate() override {
        DIR* stream = ::opendir(path_.c_str());
        return stream ? new Listing(path_ + "/", stream) : nullptr;
    }
    posix_dir* OpenDirectoryAt(i_dir::iterator* at) override {
        std::unique_ptr<posix_dir> plain(posix_dir::OpenDirectoryAt(at));
        if (!plain) return nullptr;
        const std::u16string name = at->GetName();
        return new NoIdentifierFor(path_ + "/" + std::string(name.begin(), name.end()));
    }

private:
    class Listing final : public posix_dir::iterator {
    public:
        using posix_dir::iterator::iterator;
        file_identifier* GetIdentifier() override {
            const char16_t* name = GetName();
            if (name && std::u16string(name) == u"broken.txt") {
                RecordError(COMMON_HERE, PErr::ReadError);
                return nullptr;
            }
            return posix_dir::iterator::GetIdentifier();
        }
    };
    std::string path_;
};

}  // namespace

// An entry that cannot be read fails the copy with the entry's own error,
// at the top (written under a temporary name) as in a new folder (written
// under its own name); it is never passed over as copied.
TEST_F(ArchiveCopier, AnEntryWithoutIdentifierFailsWithItsError) {
    for (const std::string folder : {"", "/new"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(target);
        fs::create_directories(target);
        fs::create_directories(source + folder);
        WriteFile(source + folder + "/broken.txt", "data");
        NoIdentifierFor from(source);
        posix_dir into(target);
        Copier copier(&from, &into, 0, nullptr);
        EXPECT_EQ(copier.Run().Code(), PErr::ReadError);
        EXPECT_FALSE(fs::exists(target + folder + "/broken.txt"));
        fs::remove(source + folder + "/broken.txt");
    }
}

// A folder that cannot be opened, or whose listing fails part way, never
// ends the copy as if it were whole: abort fails it with the folder's
// error and leaves nothing of the copy; ignore goes on without what could
// not be listed, each folder reported.
TEST_F(ArchiveCopier, AFolderThatCannotBeListedWholeIsReported) {
    fs::create_directories(source + "/cut");
    fs::create_directories(source + "/locked");
    for (const char* name : {"a", "b", "c"}) WriteFile(source + "/cut/" + name, name);
    WriteFile(source + "/locked/x", "x");
    struct Case {
        const char* what;
        int32_t answer;
        uint32_t error;
    } cases[] = {
        {"abort", RestoreAnswer::Abort, 1},
        {"ignore", RestoreAnswer::Ignore, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        Callback cb;
        cb.answers = {c.answer};
        BrokenListing from(source);
        posix_dir into(target);
        Copier copier(&from, &into, 0, &cb);
        cb.activity = &copier;
        const Common::Error e = copier.Run();
        if (!c.error) {
            EXPECT_FALSE(e) << e.Code();
        }
        if (c.error) {
            // The first of the two met, in the listing's order.
            EXPECT_TRUE(e.Code() == PErr::ReadError || e.Code() == PErr::OpenError) << e.Code();
            EXPECT_EQ(cb.errors.size(), 1u);
            for (const auto& t : Temporaries(target)) ADD_FAILURE() << "left: " << t;
            continue;
        }
        std::set<uint32_t> reported(cb.errors.begin(), cb.errors.end());
        EXPECT_EQ(reported, (std::set<uint32_t>{PErr::ReadError, PErr::OpenError}));
        EXPECT_EQ(std::count(cb.paths.begin(), cb.paths.end(), u"cut"), 1);
        EXPECT_EQ(std::count(cb.paths.begin(), cb.paths.end(), u"locked"), 1);
        // What was listed is there; the rest of the tree too.
        size_t cut = 0;
        for (const auto& f : fs::directory_iterator(target + "/cut")) cut += f.is_regular_file();
        EXPECT_EQ(cut, 1u);
        EXPECT_EQ(ReadFile(target + "/docs/readme.txt"), "read me\n");
    }
}

namespace {}  // namespace

// A file that cannot be written is put to the callback: retry writes it,
// ignore leaves it out and goes on, abort ends the copy with the error.
TEST_F(ArchiveCopier, RetryIgnoreAndAbortThroughTheCallback) {
    WriteFile(source + "/bad file", "hard to write");
    struct Case {
        const char* what;
        int failures;
        std::vector<int32_t> answers;
        uint32_t error;
        bool copied;
    } cases[] = {
        {"retry", 1, {RestoreAnswer::Retry}, 0, true},
        {"ignore", 100, {RestoreAnswer::Ignore}, 0, false},
        {"abort", 100, {RestoreAnswer::Abort}, PErr::WriteError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        int failures = c.failures;
        Callback cb;
        cb.answers = c.answers;
        posix_dir from(source);
        FailingTarget into(target, &failures);
        Copier copier(&from, &into, 0, &cb);
        cb.activity = &copier;
        EXPECT_EQ(copier.Run().Code(), c.error);
        EXPECT_EQ(cb.errors.size(), 1u);
        EXPECT_EQ(fs::exists(target + "/bad file"), c.copied);
        if (c.copied) {
            EXPECT_EQ(ReadFile(target + "/bad file"), "hard to write");
        }
        if (c.error) continue;
        // Everything else is there, under its own name.
        EXPECT_TRUE(Temporaries(target).empty());
        EXPECT_EQ(ReadFile(target + "/docs/readme.txt"), "read me\n");
    }
}
