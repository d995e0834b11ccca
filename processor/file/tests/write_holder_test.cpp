// Read-write holders over local folders, and output holders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "file/memory_file.h"
#include "processor/file/errors_holder.h"
#include "processor/file/holder_factory.h"
#include "processor/file/output_holders.h"
#include "processor/file/readwrite_holders.h"
#include "processor/file/tests/holder_test_util.h"

using namespace Processor;
using namespace holdertest;

namespace {

// Each test starts with a fresh tree holding one folder, a, with the ten-byte file f.txt in it.
class WriteHolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        MakeFolder(tmp / "a");
        filetest::WriteFile(tmp / "a/f.txt", "0123456789");
        root.reset(new posix_dir(tmp.path()));
    }

    // The folder, the entry and the identifier are released on return, so the holder has to keep
    // whatever it needs by itself.
    AutoRef<FileHolder> ReadWrite(const std::string& folder, const std::string& name) {
        Own<posix_dir> dir(root->OpenDirectory(U(folder).c_str()));
        Own<i_dir::iterator> entry(dir->FindEntry(U(name).c_str()));
        // A name that is not found passes a null identifier on to the factory.
        Own<file_identifier> id(entry ? entry->GetIdentifier() : nullptr);
        return MakeReadWriteHolder(dir.get(), id.get());
    }

    TempDir tmp;
    // Declared after tmp and therefore destroyed before it: the folder object goes first, then the
    // temporary tree.
    Own<posix_dir> root;
};

TEST_F(WriteHolders, InterfacesOfEachKind) {
    AutoRef<FileHolder> file = ReadWrite("a", "f.txt");
    AutoRef<FileHolder> folder = MakeReadWriteFolder(root.get());
    AutoRef<FileHolder> output = MakeOutputFolder(root.get());
    // One row per kind of holder, one flag per interface that QueryFrom must find or refuse. Only
    // the read-write file can be compared, and only the output folder has the output base.
    struct Case {
        const char* what;
        FileHolder* holder;
        bool file_read, file_write, folder_read, folder_write, compare, impl_i, impl_o;
    } cases[] = {
        {"read-write file", file.Raw(), true, true, false, false, true, true, false},
        {"read-write folder", folder.Raw(), false, false, true, true, false, false, false},
        {"output folder", output.Raw(), false, false, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bool(QueryFrom<FileRead>(c.holder)), c.file_read) << c.what;
        EXPECT_EQ(bool(QueryFrom<FileWrite>(c.holder)), c.file_write) << c.what;
        EXPECT_EQ(bool(QueryFrom<FolderRead>(c.holder)), c.folder_read) << c.what;
        EXPECT_EQ(bool(QueryFrom<FolderWrite>(c.holder)), c.folder_write) << c.what;
        // The combined interface is expected just where both halves are, so the write-only output
        // folder must not offer it.
        EXPECT_EQ(bool(QueryFrom<FolderReadWrite>(c.holder)), c.folder_read && c.folder_write)
            << c.what;
        EXPECT_EQ(bool(QueryFrom<CompareTree>(c.holder)), c.compare) << c.what;
        EXPECT_EQ(bool(QueryFrom<Compare>(c.holder)), c.compare) << c.what;
        EXPECT_EQ(bool(QueryFrom<FileHolderImplIBase>(c.holder)), c.impl_i) << c.what;
        EXPECT_EQ(bool(QueryFrom<FileHolderImplOBase>(c.holder)), c.impl_o) << c.what;
        EXPECT_EQ(bool(QueryFrom<FileHolderImplBase>(c.holder)), c.impl_i || c.impl_o) << c.what;
        EXPECT_TRUE(QueryFrom<FileHolder>(c.holder)) << c.what;
    }
    // Nothing relates to a read-write folder holder.
    AutoRef<FolderRead> input = MakeInputFolder(static_cast<i_dir*>(root.get()));
    // Both holders stand for the same directory, yet the answer is 0. The file below that
    // directory gives 2 in the next check, so the zero comes from the kind of holder and not from
    // its place.
    EXPECT_EQ(CompareFileHolders(input.Raw(), folder.Raw()), 0);
    EXPECT_EQ(CompareFileHolders(input.Raw(), file.Raw()), 2);
}

TEST_F(WriteHolders, FindItemOfReadWriteFolderIsReadOnly) {
    AutoRef<FolderReadWrite> folder = MakeReadWriteFolder(root.get());
    // The path goes through two levels in one call. What comes back can be read but not written,
    // even though the folder it came from is writable.
    AutoRef<FileHolder> found = folder->FindItem(u"a/f.txt");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found.Query<FileRead>());
    EXPECT_FALSE(found.Query<FileWrite>());
}

TEST_F(WriteHolders, FileRenameFollowsTheFile) {
    AutoRef<FileHolder> file = ReadWrite("a", "f.txt");
    // The rename goes through the write interface, and the name is then asked through the base
    // interface: both must see the same state. The bytes move with the file.
    file.Query<FileWrite>()->Rename(u"g.txt");
    EXPECT_EQ(N(file->GetName()), "g.txt");
    EXPECT_TRUE(file->Exists());
    EXPECT_FALSE(filetest::Exists(tmp / "a/f.txt"));
    EXPECT_EQ(filetest::ReadFile(tmp / "a/g.txt"), "0123456789");
}

TEST_F(WriteHolders, FailedFileRenameChangesNothing) {
    AutoRef<FileHolder> file = ReadWrite("a", "f.txt");
    // The target folder does not exist, so the rename fails. It must do so without an exception,
    // which would end the test, and the holder must keep the old name to go on matching the disk.
    file.Query<FileWrite>()->Rename(u"missing/g.txt");
    EXPECT_EQ(N(file->GetName()), "f.txt");
    EXPECT_TRUE(filetest::Exists(tmp / "a/f.txt"));
}

TEST_F(WriteHolders, FolderRename) {
    Own<posix_dir> a(root->OpenDirectory(u"a"));
    // With its parent supplied, the folder can be renamed on disk, and the holder stays usable: it
    // reports the new name and still finds f.txt inside.
    AutoRef<FolderReadWrite> with_parent = MakeReadWriteFolder(root.get(), a.get());
    with_parent->Rename(u"b");
    EXPECT_TRUE(filetest::Exists(tmp / "b/f.txt"));
    EXPECT_EQ(N(with_parent->GetName()), "b");
    EXPECT_TRUE(with_parent->FindItem(u"f.txt"));

    // Without a parent nothing happens.
    Own<posix_dir> b(root->OpenDirectory(u"b"));
    AutoRef<FolderReadWrite> alone = MakeReadWriteFolder(b.get());
    alone->Rename(u"c");
    EXPECT_TRUE(filetest::Exists(tmp / "b"));
    EXPECT_FALSE(filetest::Exists(tmp / "c"));
}

TEST_F(WriteHolders, WriteAndReadBack) {
    AutoRef<FileHolder> file = ReadWrite("a", "f.txt");
    AutoRef<FileWrite> w = file.Query<FileWrite>();
    // A value no write here could produce, so an untouched count can be told from a count of 0.
    uint32_t count = 99;
    w->Write("x", 1, count);  // nothing open: nothing happens
    EXPECT_EQ(count, 99u);
    // Opening with false keeps the old content. The five bytes of abc and de replace 01234, and
    // 56789 stays behind them.
    w->OpenForWrite(false);
    w->WriteExact("abc", 3);
    w->Write("de", 2, count);
    EXPECT_EQ(count, 2u);
    w->OpenForWrite(false);  // closes the first
    EXPECT_EQ(filetest::ReadFile(tmp / "a/f.txt"), "abcde56789");
    char buffer[5];
    // Reading starts at the first byte whatever the write side did before, so five bytes give
    // abcde.
    file.Query<FileRead>()->Open(false);
    file.Query<FileRead>()->ReadExact(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
}

TEST_F(WriteHolders, ShortExactWriteIsRecorded) {
    if (!filetest::Exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    // A file that takes nothing: /dev/full answers every write with ENOSPC.
    ASSERT_EQ(::symlink("/dev/full", (tmp / "a/full").c_str()), 0);
    AutoRef<FileHolder> file = ReadWrite("a", "full");
    // The concrete class is needed to reach the open file, where the error is recorded.
    auto* impl = dynamic_cast<FileReadWriteImpl*>(file.Raw());
    ASSERT_NE(impl, nullptr);
    file.Query<FileWrite>()->OpenForWrite(false);
    ASSERT_NE(impl->OpenFile(), nullptr);
    // A short exact write does not throw. A caller learns of it only from the error code of the
    // open file, here DiskFull for ENOSPC.
    EXPECT_NO_THROW(file.Query<FileWrite>()->WriteExact("0123456789", 10));
    EXPECT_EQ(impl->OpenFile()->ErrorCode(), Err::DiskFull);
}

TEST_F(WriteHolders, CreateFolderGivesOutputHolders) {
    AutoRef<FolderReadWrite> folder = MakeReadWriteFolder(root.get());
    AutoRef<FolderWrite> made = folder->CreateFolder(u"new");
    ASSERT_TRUE(made);
    EXPECT_TRUE(filetest::Exists(tmp / "new"));
    // Although made by a read-write folder, the new holder offers writing only.
    EXPECT_FALSE(made.Query<FolderRead>());
    // The created folder can be entered and written.
    struct stat st;
    ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
    // Only the owner's bits are compared, since the others can vary with the umask.
    EXPECT_EQ(st.st_mode & 0700, 0700u);
    AutoRef<FolderWrite> deeper = made->CreateFolder(u"deeper");
    EXPECT_TRUE(filetest::Exists(tmp / "new/deeper"));
    auto* out = dynamic_cast<FolderWriteImpl*>(deeper.Raw());
    ASSERT_NE(out, nullptr);
    // Creating a file through the folder object behind the holder proves that the second level is
    // usable too, not just present.
    Own<ro_file> f(out->GetDir()->CreateFile(u"x", false, nullptr));
    ASSERT_TRUE(f);
    f.reset();
    EXPECT_TRUE(filetest::Exists(tmp / "new/deeper/x"));

    // An existing folder is taken as it is.
    filetest::WriteFile(tmp / "a/keep", "k");
    AutoRef<FolderWrite> existing = folder->CreateFolder(u"a");
    ASSERT_TRUE(existing);
    EXPECT_TRUE(filetest::Exists(tmp / "a/keep"));
}

TEST_F(WriteHolders, CreateFolderThatCannotBeOpenedFails) {
    // A file is in the way: no holder without a folder behind it.
    filetest::WriteFile(tmp / "blocked", "");
    AutoRef<FolderReadWrite> folder = MakeReadWriteFolder(root.get());
    AutoRef<FolderWrite> output = MakeOutputFolder(root.get());
    // A lone surrogate has no native form: the folder can be neither made
    // nor opened.
    const char16_t unnamable[] = {u'x', char16_t(0xD800), 0};
    // Two holders and two names make four combinations. The cast gives both list elements one
    // type, which the braced list needs.
    for (FolderWrite* f : {static_cast<FolderWrite*>(folder.Raw()), output.Raw()}) {
        for (const char16_t* name : {u"blocked", unnamable}) {
            try {
                f->CreateFolder(name);
                // Reached only if no exception came. It records the failure and lets the remaining
                // combinations run.
                ADD_FAILURE() << "a holder without a folder was handed out";
            } catch (const FileHolderError& e) {
                EXPECT_TRUE(e.Failed());
            }
        }
    }
    // The same rule holds for the factory: a null folder is refused with an exception, not
    // wrapped.
    EXPECT_THROW(MakeOutputFolder(static_cast<o_dir*>(nullptr)), FileHolderError);
}

TEST_F(WriteHolders, OutputHoldersRefuseQuestions) {
    Own<posix_dir> a(root->OpenDirectory(u"a"));
    AutoRef<FolderWrite> alone = MakeOutputFolder(a.get());
    AutoRef<FolderWrite> with_parent = MakeOutputFolder(root.get(), a.get());
    // Questions about the target are all expected to end in the write-only error, down to simple
    // ones such as the name or existence.
    ExpectHolderErrors<FileHolder>(
        alone.Raw(),
        {
            [](FileHolder* h) { h->GetName(); },
            [](FileHolder* h) { h->GetDisplayName(); },
            [](FileHolder* h) { h->GetPath(); },
            [](FileHolder* h) { h->Exists(); },
            [](FileHolder* h) { h->IsLink(); },
            [](FileHolder* h) { h->IsHidden(); },
            [](FileHolder* h) { h->GetCreationTime(); },
            [](FileHolder* h) { h->GetModificationTime(); },
            [](FileHolder* h) { h->GetAccessTime(); },
            [](FileHolder* h) { h->GetSize(); },
            [](FileHolder* h) { QueryFrom<IfaceContainer>(h)->CreateIterator(0); },
            [](FileHolder* h) { h->IsLess(h); },
        },
        Err::HolderWriteOnly);
    // These answer without an error, unlike the questions above: false, and no parent when none
    // was given.
    EXPECT_FALSE(alone->HolderReserved());
    EXPECT_FALSE(alone->GetParent());
    AutoRef<FileHolder> parent = with_parent->GetParent();
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent.Query<FolderWrite>());
    // Only one level is known: the parent handed out has no parent of its own.
    EXPECT_FALSE(parent->GetParent());
    // Output folders keep their name.
    alone->Rename(u"other");
    EXPECT_TRUE(filetest::Exists(tmp / "a"));
}

TEST(OpenSelfFolder, NullStaysNull) {
    // A null holder must be passed through and not dereferenced.
    EXPECT_EQ(OpenSelfFolder(nullptr), nullptr);
}

}  // namespace
