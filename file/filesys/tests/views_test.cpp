// The two directory views of a driver over the tree test driver: what both
// offer through the file layer's directory interface, then what each adds
// (drive "C:" with the Windows path rules, "/" with owners, modes, links
// and device nodes), the error numbers of every operation and the rule
// that a success clears a stored error.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/filesys/messages.h"
#include "file/filesys/posix_view.h"
#include "file/filesys/windows_view.h"
#include "file/tests/backup_test_util.h"
#include "file/tests/test_util.h"
#include "testkit/mem_disk.h"
#include "tree_driver.h"

namespace {

using filetest::Own;
using FsTest::PosixTree;
using FsTest::WindowsTree;
namespace Err = Processor::Err;

// Null gives an empty text. A unit of 0x80 or above becomes '?', so two different texts outside
// ASCII can compare equal here; the expected values in these tests stay within ASCII.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out += *s < 0x80 ? char(*s) : '?';
    return out;
}

// A volume with its own disk, driver and tree. Tests prepare or inspect the tree through s, behind
// the back of the views, and work on the same tree through Root() or Open().
template <class Tree>
struct Volume {
    // Declared before driver because the driver is built with this disk's address. The
    // destructor's body gives up the driver before the members go, so the disk outlives that
    // release.
    TestSupport::MemDisk disk{64};
    // Must stay ahead of s: members are initialised in the order of declaration, and s is bound to
    // driver->state.
    Tree* driver;
    FsTest::TreeState& s;
    // The reference taken here is the one that the destructor gives back. Without it the release
    // would have no matching count.
    Volume() : driver(new Tree(&disk, 64)), s(driver->state) { AddRefDriver(driver); }
    ~Volume() { ReleaseDriver(driver); }
    Own<rio_dir> Root() { return Own<rio_dir>(driver->RootDirectory()); }
    // Goes through the driver's own OpenDirectory instead of a view's, so the path is not relative
    // to any open directory.
    Own<rio_dir> Open(const char16_t* path) { return Own<rio_dir>(driver->OpenDirectory(path)); }
};

// Reads until a call yields no bytes or fails, so short reads do no harm. A failure returns what
// came before it, which then shows up as a mismatch in the caller's comparison. The file must not
// be null.
std::string ReadAll(i_file* f) {
    std::string out;
    // Smaller than the 100000 bytes of the large test file: with full reads that takes 14 blocks
    // of 7000 bytes, one of 2000 and a last empty one.
    std::vector<char> b(7000);
    for (;;) {
        uint32_t n = 0;
        f->Read(b.data(), uint32_t(b.size()), n);
        if (n == 0 || f->Failed()) return out;
        out.append(b.data(), n);
    }
}

// What the directory interface promises, whichever view.
template <class Tree>
struct BothViews : ::testing::Test {
    // The base class depends on the template parameter, so the tests have to reach this member as
    // this->v. Each test gets a new fixture and with it an empty tree.
    Volume<Tree> v;
};
using Flavours = ::testing::Types<WindowsTree, PosixTree>;
// Every TYPED_TEST below runs once for each type in the list, so its expectations have to hold for
// Windows and POSIX rules alike.
TYPED_TEST_SUITE(BothViews, Flavours);

TYPED_TEST(BothViews, FilesFoldersAndListings) {
    auto root = this->v.Root();
    // The call returns nothing; its outcome is read from the error state of the view it was called
    // on, here root and not the new folder.
    root->MakeDirectory(u"docs", nullptr);
    ASSERT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
    Own<rio_dir> docs(root->OpenDirectory(u"docs"));
    ASSERT_TRUE(docs);

    const std::string data = filetest::Pattern(100000);
    {
        // The block ends the writer's life before the file is opened again, so the size and
        // contents checked next are those left after the writer has gone.
        Own<rio_file> f(docs->CreateFile(u"one", false, nullptr));
        ASSERT_TRUE(f) << std::hex << docs->ErrorCode();
        uint32_t n = 0;
        f->Write(data.data(), uint32_t(data.size()), n);
        EXPECT_EQ(n, data.size());
    }
    {
        Own<ri_file> f(docs->OpenFile(u"one", false));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GetSize(), int64_t(data.size()));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 100000 bytes.
        EXPECT_TRUE(ReadAll(f.get()) == data);
    }
    // A listing, and opening through it and through an identifier.
    Own<i_dir::iterator> it(docs->Iterate());
    ASSERT_TRUE(it);
    ASSERT_TRUE(it->Succeeded());
    EXPECT_EQ(Narrow(it->GetName()), "one");
    EXPECT_EQ(it->GetType(), FileType::Regular);
    EXPECT_EQ(it->GetSize(), int64_t(data.size()));
    {
        // The iterator has to come from a view of the same driver: DriverIteratorOf answers
        // OpenError for one that belongs elsewhere or holds no entry.
        Own<ri_file> f(docs->OpenFileAt(it.get(), false));
        ASSERT_TRUE(f);
        EXPECT_TRUE(ReadAll(f.get()) == data);
    }
    // Taken while the iterator still stands on the entry, before Next() below moves it off.
    Own<file_identifier> id(it->GetIdentifier());
    ASSERT_TRUE(id);
    {
        Own<rio_file> f(docs->OpenFileReadWriteById(id.get(), false));
        ASSERT_TRUE(f);
        Own<i_dir::iterator> found(docs->FindEntryById(id.get()));
        ASSERT_TRUE(found);
        EXPECT_EQ(Narrow(found->GetName()), "one");
    }
    // The folder holds one entry, so the first step already passes the end. The end is reported on
    // the iterator, not on the directory it came from.
    it->Next();
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);

    EXPECT_EQ(docs->GetEntryType(u"one"), FileType::Regular);
    docs->Rename(u"one", u"two");
    ASSERT_TRUE(docs->Succeeded());
    // A name that is gone answers Unknown, so the type query doubles as a test for existence.
    EXPECT_EQ(docs->GetEntryType(u"one"), FileType::Unknown);
    Own<i_dir::iterator> two(docs->FindEntry(u"two"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->GetSize(), int64_t(data.size()));

    // "two" is still inside, so the removal must fail and leave the folder in place for the steps
    // that follow.
    root->RemoveDirectory(u"docs");
    EXPECT_EQ(root->ErrorCode(), Err::DeleteError) << "not empty";
    docs->RemoveFile(u"two");
    EXPECT_TRUE(docs->Succeeded());
    // For an empty folder the driver's List raises EndOfFile. ListOf catches it and wraps a null
    // iterator, so the caller gets an object rather than null, and Guarded sees a success and
    // clears the directory's error.
    Own<i_dir::iterator> empty(docs->Iterate());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ErrorCode(), Err::EndOfFile) << "an empty listing";
    EXPECT_TRUE(docs->Succeeded()) << "and no error on the directory";
    docs.reset();
    root->RemoveDirectory(u"docs");
    EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
    // Node 0 is the root of the tree. Looking at it directly shows that the folder really left the
    // driver's tree, whatever the view reports.
    EXPECT_TRUE(this->v.s.nodes.at(0).children.empty());
}

TYPED_TEST(BothViews, ASuccessClearsTheStoredError) {
    this->v.s.AddFile(0, u"f", "x");
    auto root = this->v.Root();
    // Own frees the file should the call wrongly return one.
    EXPECT_EQ(Own<ri_file>(root->OpenFile(u"missing", false)), nullptr);
    // ViewCalls::Open does not renumber, so NotFound from the driver arrives as it is.
    // ViewCalls::Create, by contrast, turns the same number into CreateError.
    EXPECT_EQ(root->ErrorCode(), Err::NotFound) << "the driver's number unchanged";
    Own<ri_file> f(root->OpenFile(u"f", false));
    EXPECT_TRUE(f) << "a stored error does not block";
    EXPECT_TRUE(root->Succeeded());
    uint64_t total = 0, free = 0, available = 0;
    // Fails on purpose to leave an error behind, which the GetSpace call after it has to clear.
    root->RemoveFile(u"missing");
    root->GetSpace(&total, &free, &available);
    EXPECT_TRUE(root->Succeeded());
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(available, 500u);
}

TYPED_TEST(BothViews, LabelOnlyAtTheRoot) {
    auto root = this->v.Root();
    this->v.s.AddDir(0, u"a");
    // The 'x' is a marker: with a capacity of 0 not even a terminator may be written, so it has to
    // survive the first call.
    char16_t label[16] = {u'x', 0};
    root->GetVolumeLabel(label, 0);
    EXPECT_EQ(label[0], u'x') << "nothing for no room";
    root->GetVolumeLabel(label, 16);
    EXPECT_EQ(Narrow(label), "TESTVOL");
    // The capacity counts the terminator. With 4 units, three characters fit and GetVolumeLabel
    // sets the unit at index 3 to zero, which makes "TES" of "TESTVOL".
    root->GetVolumeLabel(label, 4);
    EXPECT_EQ(Narrow(label), "TES");
    EXPECT_TRUE(root->Succeeded());
    Own<rio_dir> a(root->OpenDirectory(u"a"));
    // The buffer still holds "TES" from the call before. Away from the root the view has to empty
    // it as well as report the error, so that a caller who ignores the error does not show an old
    // label.
    a->GetVolumeLabel(label, 16);
    EXPECT_EQ(a->ErrorCode(), Err::NotSupported);
    EXPECT_EQ(label[0], 0) << "an empty text";
}

TYPED_TEST(BothViews, TheRootsOwnEntryAndFoldersEntries) {
    // The inner call returns the number of the new node "a", which becomes the parent of "b": the
    // tree is a/b.
    this->v.s.AddDir(this->v.s.AddDir(0, u"a"), u"b");
    auto root = this->v.Root();
    // The root has no containing folder to look itself up in, so its entry cannot come from a
    // driver search as other folders' entries do. That is why it has a type of its own, size 0 and
    // an identifier with empty text.
    Own<i_dir::iterator> self(root->GetOwnEntry());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->GetType(), FileType::LocalDirectory);
    EXPECT_EQ(self->GetSize(), 0);
    Own<file_identifier> id(self->GetIdentifier());
    ASSERT_TRUE(id);
    // The cast is unchecked and relies on the views handing out the_identifier objects.
    EXPECT_EQ(Narrow(static_cast<the_identifier*>(id.get())->Text()), "");
    self->Next();
    EXPECT_EQ(self->ErrorCode(), Err::NotSupported) << "the single entry ends the iteration";

    Own<rio_dir> a(root->OpenDirectory(u"a"));
    Own<rio_dir> b(a->OpenDirectory(u"b"));
    // A folder below the root is found by its leaf name in its containing folder, here "b" in "a",
    // so it reports the plain Directory type.
    Own<i_dir::iterator> own(b->GetOwnEntry());
    ASSERT_TRUE(own);
    EXPECT_EQ(Narrow(own->GetName()), "b");
    EXPECT_EQ(own->GetType(), FileType::Directory);
    // Opening by the identifier of an entry.
    the_identifier bid(u"b", nullptr, 0);
    Own<rio_dir> again(a->OpenDirectoryById(&bid));
    ASSERT_TRUE(again);
    // The answer is 0 for the same directory, 1 when the argument lies below this one and 2 for
    // everything else.
    EXPECT_EQ(a->CompareDirectory(again.get()), 1);
    EXPECT_EQ(again->CompareDirectory(b.get()), 0);
    // A null identifier is answered with null and OpenError in the view, without a crash.
    EXPECT_EQ(a->OpenDirectoryById(nullptr), nullptr);
    EXPECT_EQ(a->ErrorCode(), Err::OpenError);
    // Identifiers compare by the driver's names.
    the_identifier x(u"x", nullptr, 0), y(u"y", nullptr, 0);
    EXPECT_EQ(a->CompareIdentifiers(&bid, &bid), 0);
    // Only equal or unequal is checked; which of the two names sorts first is left open.
    EXPECT_NE(a->CompareIdentifiers(&x, &y), 0);
}

TYPED_TEST(BothViews, ViewsOfTwoVolumesAreUnrelated) {
    Volume<TypeParam> other;
    // Both volumes get the same folder, so the paths alone cannot tell them apart and the
    // comparison has to take the driver into account.
    this->v.s.AddDir(0, u"a");
    other.s.AddDir(0, u"a");
    auto root = this->v.Root();
    Own<rio_dir> a(root->OpenDirectory(u"a"));
    Own<rio_dir> other_a(other.Open(u"a"));
    Own<rio_dir> other_root(other.Root());
    EXPECT_EQ(a->CompareDirectory(other_a.get()), 2) << "same path, another volume";
    EXPECT_EQ(root->CompareDirectory(other_a.get()), 2);
    EXPECT_EQ(root->CompareDirectory(nullptr), 2);
    EXPECT_EQ(root->CompareDirectory(root.get()), 0);
    // The relation has a direction: the root against "a" gives 1, while "a" against the root gives
    // 2, the same answer as for unrelated directories.
    EXPECT_EQ(root->CompareDirectory(a.get()), 1);
    EXPECT_EQ(a->CompareDirectory(root.get()), 2);
}

// Requests the view does not know go to the driver.
TYPED_TEST(BothViews, ControlGoesDownToTheDriver) {
    auto root = this->v.Root();
    DeviceMessage device;
    this->v.driver->volume_key = 0;
    root->Control(&device);
    EXPECT_TRUE(root->Succeeded());
    // A tag that neither the view nor the driver handles; the driver's refusal has to come back as
    // the view's error.
    control_message unknown{MakeControlTag("ZZZZ")};
    root->Control(&unknown);
    EXPECT_EQ(root->ErrorCode(), Err::NotSupported);
    root->Control(nullptr);
    EXPECT_EQ(root->ErrorCode(), Err::OpenError);
    // Security data for a named entry.
    this->v.s.AddFile(0, u"f", "");
    FileSys::SetSecurityMessage sec;
    sec.name = u"f";
    sec.data = "SD";
    // The length travels apart from the data pointer and has to match it: 2 for "SD".
    sec.length = 2;
    root->Control(&sec);
    EXPECT_TRUE(root->Succeeded());
    EXPECT_EQ(this->v.s.nodes.at(this->v.s.Child(0, u"f")).security, "SD");
    // The empty name stands for no entry, and the request is refused instead of falling back to
    // the directory itself.
    sec.name = u"";
    root->Control(&sec);
    EXPECT_EQ(root->ErrorCode(), Err::OpenError);
}

// -- The Windows view ------------------------------------------------------

struct WindowsView : ::testing::Test {
    Volume<WindowsTree> v;
};

TEST_F(WindowsView, DriveRootAndItsPaths) {
    uint32_t dir = v.s.AddDir(0, u"dir");
    v.s.AddFile(dir, u"File.txt", "contents");
    auto root = v.Root();
    EXPECT_EQ(Narrow(root->GetNativePath()), "C:\\");
    EXPECT_EQ(root->GetDirectoryType(), FileType::UnspecifiedDirectory);
    EXPECT_FALSE(root->IsCaseSensitive());
    EXPECT_TRUE(root->IsSeparator(u'/'));
    EXPECT_EQ(root->GetSeparator(), u'\\');
    Own<i_dir::iterator> self(root->GetOwnEntry());
    EXPECT_EQ(Narrow(self->GetName()), "C:");

    Own<rio_dir> up(root->OpenDirectory(u".."));
    ASSERT_TRUE(up);
    EXPECT_EQ(Narrow(up->GetNativePath()), "C:\\") << "above the drive is the drive";
    // "deeper" does not exist in the tree: the dots are resolved in the text of the path, without
    // asking the driver. The folder keeps the spelling it was opened with, hence "DIR" in the
    // result although the entry is called "dir".
    Own<rio_dir> sub(root->OpenDirectory(u"DIR\\deeper\\..\\"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(Narrow(sub->GetNativePath()), "C:\\DIR\\");
    // Another drive, two spellings of a network share and a wildcard: none of them can name a
    // folder on this drive, so the path rules refuse them before a directory object is made.
    for (const char16_t* outside : {u"D:\\x", u"\\\\srv\\share", u"\\\\?\\UNC\\srv\\s", u"a*"}) {
        EXPECT_EQ(root->OpenDirectory(outside), nullptr) << Narrow(outside);
        EXPECT_EQ(root->ErrorCode(), Err::OpenError) << Narrow(outside);
    }

    // The same file by any spelling from any folder of the drive.
    for (const char16_t* name : {u"c:\\DIR\\file.txt", u"C:\\dir\\FILE.TXT", u"file.txt. ",
                                 u"\\dir\\.\\file.txt", u"../dir/File.txt"}) {
        // sub stands at C:\DIR\. Names with a drive or a leading separator start at the drive;
        // "file.txt. " loses its trailing dot and space; "../dir/File.txt" climbs to the drive and
        // comes down again, with '/' accepted as a separator.
        Own<ri_file> f(sub->OpenFile(name, false));
        ASSERT_TRUE(f) << Narrow(name) << std::hex << sub->ErrorCode();
        EXPECT_EQ(ReadAll(f.get()), "contents");
    }
    // A path without a drive letter, given straight to the driver, still comes back with "C:" in
    // front.
    Own<rio_dir> by_name(v.driver->OpenDirectory(u"\\dir"));
    ASSERT_TRUE(by_name);
    EXPECT_EQ(Narrow(by_name->GetNativePath()), "C:\\dir\\");
    EXPECT_EQ(v.driver->OpenDirectory(u"a|b"), nullptr);
    Own<rio_dir> above(v.driver->OpenDirectory(u".."));
    EXPECT_EQ(Narrow(above->GetNativePath()), "C:\\");
    // The driver's form has no drive, uses '/' and has no separator at the end, except for the
    // root, which is a single "/".
    EXPECT_EQ(FileSystemDriverWindows::ToDriverPath(u"C:\\"), std::u16string(u"/"));
    EXPECT_EQ(FileSystemDriverWindows::ToDriverPath(u"C:\\dir\\sub\\"),
              std::u16string(u"/dir/sub"));
}

TEST_F(WindowsView, OpenParentOf) {
    v.s.AddDir(0, u"sub");
    auto root = v.Root();
    struct Case {
        const char16_t* path;
        const char* opened;
        const char* rest;
    } cases[] = {{u"C:x", "C:\\", "x"},
                 {u"file", "C:\\", "file"},
                 {u"sub\\file", "C:\\sub\\", "file"},
                 {u"sub/a/b", "C:\\sub\\a\\", "b"}};
    for (const Case& c : cases) {
        // A copy, because the call moves the pointer; c.path stays whole for the failure message.
        const char16_t* p = c.path;
        Own<rio_dir> d(root->OpenPathDirectory(&p));
        ASSERT_TRUE(d) << Narrow(c.path);
        EXPECT_EQ(Narrow(d->GetNativePath()), c.opened);
        EXPECT_EQ(Narrow(p), c.rest);
    }
    Own<rio_dir> sub(root->OpenDirectory(u"sub"));
    const char16_t* p = u"file";
    // With no folder part there is nothing to descend into, yet the caller still receives an
    // object of its own to delete.
    Own<rio_dir> same(sub->OpenPathDirectory(&p));
    EXPECT_EQ(Narrow(same->GetNativePath()), "C:\\sub\\") << "a new directory at the same path";
}

// Every operation's own number for a name that the rules refuse.
TEST_F(WindowsView, ErrorNumbersOfTheOperations) {
    v.s.AddFile(0, u"a", "x");
    v.s.AddDir(0, u"d");
    auto root = v.Root();
    Own<rio_dir> d(root->OpenDirectory(u"d"));
    the_identifier a_id(u"a", nullptr, 0);
    // One operation and the number it must leave behind. Results are deleted inside op: deleting
    // null does nothing, and a file or iterator returned by mistake is not leaked.
    struct Case {
        const char* what;
        std::function<void(rio_dir*)> op;
        // A refused name takes the number of its operation: OpenError for opening and finding,
        // CreateError, DeleteError or RenameError for the others. A well-formed name that is
        // missing or taken can get a more exact one, such as NotFound for FindEntry or
        // AlreadyExists for making "D" beside "d". A missing containing folder counts as a failed
        // creation.
        uint32_t code;
    } cases[] = {
        {"open_read bad", [](rio_dir* r) { delete r->OpenFile(u"a*b", false); }, Err::OpenError},
        {"open_read reserved", [](rio_dir* r) { delete r->OpenFile(u"COM1.txt", false); },
         Err::OpenError},
        {"open_write other drive", [](rio_dir* r) { delete r->OpenFileForWrite(u"D:\\a", false); },
         Err::OpenError},
        {"open_rw root", [](rio_dir* r) { delete r->OpenFileReadWrite(u"\\", false); },
         Err::OpenError},
        {"open_read_at null", [](rio_dir* r) { delete r->OpenFileAt(nullptr, false); },
         Err::OpenError},
        {"open_read_id null", [](rio_dir* r) { delete r->OpenFileById(nullptr, false); },
         Err::OpenError},
        {"create reserved", [](rio_dir* r) { delete r->CreateFile(u"con", false, nullptr); },
         Err::CreateError},
        {"create in missing folder",
         [](rio_dir* r) { delete r->CreateFile(u"nowhere\\x", false, nullptr); }, Err::CreateError},
        {"find two names", [](rio_dir* r) { delete r->FindEntry(u"d\\a"); }, Err::OpenError},
        {"find dots", [](rio_dir* r) { delete r->FindEntry(u".."); }, Err::OpenError},
        {"find missing", [](rio_dir* r) { delete r->FindEntry(u"zz"); }, Err::NotFound},
        {"find_id null", [](rio_dir* r) { delete r->FindEntryById(nullptr); }, Err::OpenError},
        {"open_dir_at null", [](rio_dir* r) { delete r->OpenDirectoryAt(nullptr); },
         Err::OpenError},
        {"remove empty", [](rio_dir* r) { r->RemoveFile(u""); }, Err::DeleteError},
        {"remove above", [](rio_dir* r) { r->RemoveFile(u".."); }, Err::DeleteError},
        {"remove_dir root", [](rio_dir* r) { r->RemoveDirectory(u"\\"); }, Err::DeleteError},
        {"remove_dir other drive", [](rio_dir* r) { r->RemoveDirectory(u"D:\\d"); },
         Err::DeleteError},
        {"make_dir reserved", [](rio_dir* r) { r->MakeDirectory(u"nul .log", nullptr); },
         Err::CreateError},
        {"make_dir in missing folder", [](rio_dir* r) { r->MakeDirectory(u"no\\x", nullptr); },
         Err::CreateError},
        {"make_dir exists", [](rio_dir* r) { r->MakeDirectory(u"D", nullptr); },
         Err::AlreadyExists},
        {"rename bad", [](rio_dir* r) { r->Rename(u"a", u"b|c"); }, Err::RenameError},
        {"rename to other drive", [](rio_dir* r) { r->Rename(u"a", u"E:\\a"); }, Err::RenameError},
        {"link bad", [](rio_dir* r) { r->Link(u"x?", u"a"); }, Err::CreateError},
        {"symlink empty", [](rio_dir* r) { r->SymLink(u"", u"a"); }, Err::CreateError},
        {"set_attributes bad", [](rio_dir* r) { r->SetAttributes(u"aux", 1); }, Err::OpenError},
        {"set_mode", [](rio_dir* r) { r->SetMode(u"a", 0600); }, Err::NotSupported},
        {"set_owner", [](rio_dir* r) { r->SetOwner(u"a", 1, 1); }, Err::NotSupported},
        {"make_node", [](rio_dir* r) { r->MakeNode(u"n", 1, 0600, 1, 1); }, Err::NotSupported},
        {"open_special", [](rio_dir* r) { delete r->OpenKnownFolder(143); }, Err::NotSupported},
    };
    for (const Case& c : cases) {
        // Starts from a clear state, so that a number left by an earlier step cannot pass for the
        // expected one.
        root->ResetError();
        c.op(root.get());
        EXPECT_EQ(root->ErrorCode(), c.code) << c.what << std::hex << " got " << root->ErrorCode();
        // The next success clears it.
        Own<i_dir::iterator> ok(root->FindEntryById(&a_id));
        // The lookup of "a" serves twice: it is the success that clears the error, and it shows
        // that the case before it did not remove or rename the file.
        EXPECT_TRUE(ok && root->Succeeded()) << c.what;
    }
    // The file "a" and the folder "d" from the start of the test. A third entry would mean that a
    // refused creation had still reached the tree.
    EXPECT_EQ(v.s.nodes.at(0).children.size(), 2u) << "nothing made or removed";
    EXPECT_TRUE(v.s.Has(0, u"a"));
}

TEST_F(WindowsView, RequestsOfTheView) {
    uint32_t d = v.s.AddDir(0, u"dir");
    v.s.AddFile(d, u"long name.txt", "x");
    auto root = v.Root();
    Own<rio_dir> dir(root->OpenDirectory(u"dir"));

    FileSys::MakeFilesFirstMessage mkff;
    mkff.first = u"IO.SYS";
    dir->Control(&mkff);
    // The counter below stays at 0, which shows that the refusal happens in the view and the
    // driver is not called.
    EXPECT_EQ(dir->ErrorCode(), Err::NotSupported) << "only at the drive root";
    EXPECT_EQ(v.s.make_files_first, 0);
    root->Control(&mkff);
    EXPECT_TRUE(root->Succeeded());
    EXPECT_EQ(v.s.make_files_first, 1);

    // A new short name, and the path cache forgotten after it.
    Own<i_dir::iterator> listing(dir->Iterate());
    // The listing fills the cache. Without this check the size of 0 expected further down could be
    // true from the start and prove nothing.
    EXPECT_GT(v.driver->PathCacheSize(), 0u);
    FileSys::SetShortNameMessage ssfn;
    ssfn.name = u"long name.txt";
    ssfn.short_name = u"LONGNA~1.TXT";
    dir->Control(&ssfn);
    EXPECT_TRUE(dir->Succeeded()) << std::hex << dir->ErrorCode();
    EXPECT_EQ(v.s.nodes.at(v.s.Child(d, u"long name.txt")).short_name, u"LONGNA~1.TXT");
    // A short name is another way to spell a path, so paths resolved before the change can no
    // longer be relied on.
    EXPECT_EQ(v.driver->PathCacheSize(), 0u);
    // Both names must be single valid components: the first pair has a path as the name, the
    // second a colon in the short name, the third no name at all.
    for (auto [name, short_name] :
         {std::pair{u"a\\b", u"X"}, std::pair{u"a", u"x:y"}, std::pair{u"", u"X"}}) {
        ssfn.name = name;
        ssfn.short_name = short_name;
        dir->Control(&ssfn);
        EXPECT_EQ(dir->ErrorCode(), Err::RenameError) << Narrow(name);
    }

    // Security data needs a name below the drive.
    FileSys::SetSecurityMessage sec;
    // From the drive root ".." leads back to the root, which has no name within a folder, so the
    // request is refused.
    sec.name = u"..";
    root->Control(&sec);
    EXPECT_EQ(root->ErrorCode(), Err::OpenError);

    // "RSTR" takes one Windows name.
    for (const char16_t* name : {u"a\\b", u"c:x", u"..", u"a*"}) {
        // The four names are a path, a name with a drive, the parent folder and a wildcard. The
        // number here is NotFound, unlike the RenameError and OpenError of the requests above.
        RestoreEntryMessage m;
        m.name = name;
        dir->Control(&m);
        EXPECT_EQ(dir->ErrorCode(), Err::NotFound) << Narrow(name);
    }
}

TEST_F(WindowsView, BackupOfTheDriveRootAndOfAnEntry) {
    uint32_t d = v.s.AddDir(0, u"Dir");
    v.s.AddFile(d, u"f", "12345");
    auto root = v.Root();
    filetest::RecordingWriter w;
    backup_context c;
    c.writer = &w;
    // The result tests false on success. A null identifier selects the directory itself instead of
    // an entry in it.
    ASSERT_FALSE(backup_entry(root.get(), nullptr, c));
    ASSERT_EQ(w.elements.size(), 2u) << "attributes and times of the root";
    EXPECT_EQ(w.elements[0].kind, BackupElement::Attributes);

    Own<rio_dir> dir(root->OpenDirectory(u"dir"));
    // The entry is stored as "f"; the identifier in capitals has to find it all the same.
    the_identifier id(u"F", nullptr, 0);
    filetest::RecordingWriter wf;
    c.writer = &wf;
    ASSERT_FALSE(backup_entry(dir.get(), &id, c));
    // Compared with the root there is one more element, the file's contents, and it comes second.
    ASSERT_EQ(wf.elements.size(), 3u);
    EXPECT_EQ(wf.elements[1].bytes, "12345");

    // And back under another name, case kept as given.
    filetest::ListReader reader(wf.elements);
    restore_context rc;
    rc.reader = &reader;
    ASSERT_FALSE(restore_entry(dir.get(), u"Copy.txt", rc));
    // The tree keeps names under their upper-case form, with the given spelling as the value. The
    // first shows what a lookup matches, the second what a listing displays.
    EXPECT_EQ(v.s.nodes.at(d).names.at(u"COPY.TXT"), u"Copy.txt");
    // Again over it in another spelling: one entry, the new contents.
    v.s.nodes.at(v.s.Child(d, u"copy.txt")).data = "old";
    filetest::ListReader again(wf.elements);
    // The first reader has already been used, so the second restore gets a new one over the same
    // elements.
    rc.reader = &again;
    ASSERT_FALSE(restore_entry(dir.get(), u"COPY.txt", rc));
    // The contents were set to "old" just before, so finding "12345" proves that the restore wrote
    // the file anew.
    EXPECT_EQ(v.s.nodes.at(v.s.Child(d, u"copy.txt")).data, "12345");
    // "f" and the one copy. Three would mean that "COPY.txt" had become an entry beside
    // "Copy.txt".
    EXPECT_EQ(v.s.nodes.at(d).children.size(), 2u);
}

// -- The POSIX view --------------------------------------------------------

TEST(PosixJoin, Cases) {
    // The base is a full path, and the name is applied to it component by component: "/a/b" with
    // "../c" drops "b" and adds "c", giving "/a/c". Extra ".." stop at "/", a leading '/' discards
    // the base, and an empty name leaves it as it is. "..x", backslash, colon and '*' are ordinary
    // characters of a name.
    struct Case {
        const char16_t* base;
        const char16_t* name;
        const char16_t* result;
    } cases[] = {
        {u"/a/b", u"../c", u"/a/c"},
        {u"/a/b", u"/x", u"/x"},
        {u"/a/b", u"x/./y", u"/a/b/x/y"},
        {u"/a/b", u"../../..", u"/"},
        {u"/a/b", u"//x//y/", u"/x/y"},
        {u"/", u"..", u"/"},
        {u"/", u"a", u"/a"},
        {u"/", u"./a/../b", u"/b"},
        {u"/a", u"..x", u"/a/..x"},
        {u"/a", u"a\\b:c*", u"/a/a\\b:c*"},
        {u"/a/b", u"", u"/a/b"},
        {u"/a", u"/", u"/"},
    };
    for (const Case& c : cases) {
        // JoinPath changes its first argument in place, so each case works on a copy of its base.
        std::u16string p = c.base;
        FileSystemDriverPosix::JoinPath(p, c.name);
        EXPECT_EQ(Narrow(p.c_str()), Narrow(c.result)) << Narrow(c.base) << " + " << Narrow(c.name);
    }
    // A plain name is exactly one component that is neither empty nor "." or "..". A backslash
    // does not separate here, so "a\b" counts as one name.
    struct Plain {
        const char16_t* name;
        bool plain;
    } plains[] = {{u"..x", true}, {u"a", true}, {u"a\\b", true}, {u"..", false},
                  {u".", false},  {u"", false}, {u"a/b", false}, {u"/", false}};
    for (const Plain& p : plains)
        EXPECT_EQ(FileSystemDriverPosix::IsPlainName(p.name), p.plain) << Narrow(p.name);
    EXPECT_FALSE(FileSystemDriverPosix::IsPlainName(nullptr));
}

struct PosixView : ::testing::Test {
    Volume<PosixTree> v;
};

TEST_F(PosixView, PathsAndRelations) {
    v.s.AddDir(v.s.AddDir(0, u"a"), u"b");
    // "ab" begins with the text of "a" without lying inside it. A comparison by bare prefix would
    // take it for a subfolder; the expected answer below is 2.
    v.s.AddDir(0, u"ab");
    auto root = v.Root();
    EXPECT_EQ(Narrow(root->GetNativePath()), "/");
    EXPECT_TRUE(root->IsCaseSensitive());
    EXPECT_FALSE(root->IsSeparator(u'\\'));
    EXPECT_EQ(root->GetSeparator(), u'/');
    Own<rio_dir> a(root->OpenDirectory(u"a"));
    Own<rio_dir> ab(root->OpenDirectory(u"ab"));
    Own<rio_dir> b(a->OpenDirectory(u"b"));
    EXPECT_EQ(Narrow(b->GetNativePath()), "/a/b/");
    EXPECT_EQ(a->CompareDirectory(ab.get()), 2);
    EXPECT_EQ(a->CompareDirectory(b.get()), 1);
    EXPECT_EQ(b->CompareDirectory(a.get()), 2);
    // Two steps up from /a/b reach the root, then "a", "." and "b" lead back to the same path, so
    // the comparison gives 0.
    Own<rio_dir> again(b->OpenDirectory(u"../../a/./b/"));
    EXPECT_EQ(b->CompareDirectory(again.get()), 0);
    Own<rio_dir> top(b->OpenDirectory(u"../../../.."));
    EXPECT_EQ(Narrow(top->GetNativePath()), "/") << "nothing above the volume's root";

    // A missing folder opens; its first use fails with the driver's error.
    Own<rio_dir> missing(root->OpenDirectory(u"nope"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(Own<i_dir::iterator>(missing->Iterate()), nullptr);
    EXPECT_EQ(missing->ErrorCode(), Err::NotFound);
    // The view refuses an empty name, although JoinPath by itself would resolve it to the base
    // path.
    EXPECT_EQ(root->OpenDirectory(u""), nullptr);
    EXPECT_EQ(root->ErrorCode(), Err::OpenError);

    const char16_t* p = u"a/b/file";
    Own<rio_dir> parent(root->OpenPathDirectory(&p));
    EXPECT_EQ(Narrow(parent->GetNativePath()), "/a/b/");
    EXPECT_EQ(Narrow(p), "file");
    // Nothing is split off, so the pointer keeps its place and the new directory has the path of
    // "a".
    const char16_t* q = u"file";
    Own<rio_dir> same(a->OpenPathDirectory(&q));
    EXPECT_EQ(Narrow(same->GetNativePath()), "/a/");
    EXPECT_EQ(Narrow(q), "file");
    Own<i_dir::iterator> own(a->GetOwnEntry());
    EXPECT_EQ(Narrow(own->GetName()), "a");
    Own<i_dir::iterator> rself(root->GetOwnEntry());
    // The root's entry is named "/" here, where the Windows view answers "C:".
    EXPECT_EQ(Narrow(rself->GetName()), "/");
    EXPECT_EQ(rself->GetType(), FileType::LocalDirectory);
}

TEST_F(PosixView, OwnersModesLinksAndNodes) {
    uint32_t f = v.s.AddFile(0, u"f", "data");
    auto root = v.Root();
    root->SetMode(u"f", 0600);
    root->SetOwner(u"f", 1000, 100);
    // This speaks for the last call alone, since a success clears what an earlier call stored. The
    // checks on the node below cover the values themselves.
    EXPECT_TRUE(root->Succeeded());
    EXPECT_EQ(v.s.nodes.at(f).mode, 0600u);
    EXPECT_EQ(v.s.nodes.at(f).uid, 1000u);
    // The new name comes first and the existing one second. Both then lead to the same node
    // number, and the link count becomes 2 under either name.
    root->Link(u"hard", u"f");
    ASSERT_TRUE(root->Succeeded());
    EXPECT_EQ(v.s.Child(0, u"hard"), f);
    // The target does not exist in the tree. It is stored as text and not looked up when the link
    // is made.
    root->SymLink(u"soft", u"../elsewhere/f");
    // After the type and the mode come the major and the minor number, read back below as 4 and 1.
    root->MakeNode(u"tty", FileType::CharDevice, 0620, 4, 1);
    root->MakeNode(u"pipe", FileType::Fifo, 0644, 0, 0);
    EXPECT_TRUE(root->Succeeded());
    struct Expect {
        const char16_t* name;
        uint32_t type;
        uint32_t mode;
        uint64_t links;
    } expected[] = {{u"f", FileType::Regular, 0600, 2},
                    {u"hard", FileType::Regular, 0600, 2},
                    {u"soft", FileType::SymLink, 0777, 1},
                    {u"tty", FileType::CharDevice, 0620, 1},
                    {u"pipe", FileType::Fifo, 0644, 1}};
    for (const Expect& e : expected) {
        // The lookup describes the link itself and does not follow it: "soft" reports type SymLink
        // and mode 0777 although its target is missing.
        Own<i_dir::iterator> it(root->FindEntry(e.name));
        ASSERT_TRUE(it) << Narrow(e.name);
        EXPECT_EQ(it->GetType(), e.type) << Narrow(e.name);
        EXPECT_EQ(it->GetMode(), e.mode) << Narrow(e.name);
        EXPECT_EQ(it->GetLinkCount(), e.links) << Narrow(e.name);
    }
    Own<i_dir::iterator> tty(root->FindEntry(u"tty"));
    EXPECT_EQ(tty->GetDeviceMajor(), 4u);
    EXPECT_EQ(tty->GetDeviceMinor(), 1u);
    Own<i_dir::iterator> soft(root->FindEntry(u"soft"));
    EXPECT_EQ(Narrow(soft->GetLinkTarget()), "../elsewhere/f") << "the target text unchanged";
    Own<i_dir::iterator> upper(root->FindEntry(u"F"));
    EXPECT_EQ(upper, nullptr) << "names keep their case";
    // File attributes belong to the Windows view, just as modes, owners and device nodes are
    // answered with NotSupported there.
    root->SetAttributes(u"f", FileAttribute::Hidden);
    EXPECT_EQ(root->ErrorCode(), Err::NotSupported);
}

TEST_F(PosixView, ErrorNumbersOfTheOperations) {
    v.s.AddFile(0, u"a", "x");
    v.s.AddDir(0, u"d");
    auto root = v.Root();
    the_identifier a_id(u"a", nullptr, 0);
    struct Case {
        const char* what;
        std::function<void(rio_dir*)> op;
        // The numbers follow the operation as in the Windows view, but MakeNode, SetMode and
        // SetOwner work here and answer OpenError for an empty name. Moving "d" to "d/e" would put
        // the folder inside itself and is a RenameError.
        uint32_t code;
    } cases[] = {
        {"open_read empty", [](rio_dir* r) { delete r->OpenFile(u"", false); }, Err::OpenError},
        {"open_read root", [](rio_dir* r) { delete r->OpenFile(u"..", false); }, Err::OpenError},
        {"open_write null", [](rio_dir* r) { delete r->OpenFileForWrite(nullptr, false); },
         Err::OpenError},
        {"open_read_at foreign",
         [](rio_dir* r) {
             // An iterator of the other view's kind, which holds no entry of this driver. It must
             // be turned down with OpenError, not used as a position. It lives on the stack, so
             // the view may not delete it.
             windows_dir::root_iterator foreign;
             delete r->OpenFileAt(&foreign, false);
         },
         Err::OpenError},
        {"open_rw_id null", [](rio_dir* r) { delete r->OpenFileReadWriteById(nullptr, false); },
         Err::OpenError},
        {"create empty", [](rio_dir* r) { delete r->CreateFile(u"", false, nullptr); },
         Err::CreateError},
        {"create in missing folder",
         [](rio_dir* r) { delete r->CreateFile(u"no/x", false, nullptr); }, Err::CreateError},
        {"find dots", [](rio_dir* r) { delete r->FindEntry(u".."); }, Err::OpenError},
        {"find dot", [](rio_dir* r) { delete r->FindEntry(u"."); }, Err::OpenError},
        {"find path", [](rio_dir* r) { delete r->FindEntry(u"d/a"); }, Err::OpenError},
        {"find empty", [](rio_dir* r) { delete r->FindEntry(u""); }, Err::OpenError},
        {"find_id null", [](rio_dir* r) { delete r->FindEntryById(nullptr); }, Err::OpenError},
        {"open_dir_id null", [](rio_dir* r) { delete r->OpenDirectoryById(nullptr); },
         Err::OpenError},
        {"remove empty", [](rio_dir* r) { r->RemoveFile(u""); }, Err::DeleteError},
        {"remove folder", [](rio_dir* r) { r->RemoveFile(u"d"); }, Err::DeleteError},
        {"remove_dir empty", [](rio_dir* r) { r->RemoveDirectory(u""); }, Err::DeleteError},
        {"remove_dir root", [](rio_dir* r) { r->RemoveDirectory(u"/"); }, Err::DeleteError},
        {"make_dir empty", [](rio_dir* r) { r->MakeDirectory(u"", nullptr); }, Err::CreateError},
        {"make_dir missing", [](rio_dir* r) { r->MakeDirectory(u"no/x", nullptr); },
         Err::CreateError},
        {"make_dir exists", [](rio_dir* r) { r->MakeDirectory(u"d", nullptr); },
         Err::AlreadyExists},
        {"rename empty", [](rio_dir* r) { r->Rename(u"", u"b"); }, Err::RenameError},
        {"rename into itself", [](rio_dir* r) { r->Rename(u"d", u"d/e"); }, Err::RenameError},
        {"link empty", [](rio_dir* r) { r->Link(u"b", u""); }, Err::CreateError},
        {"symlink empty target", [](rio_dir* r) { r->SymLink(u"b", u""); }, Err::CreateError},
        {"set_mode empty", [](rio_dir* r) { r->SetMode(u"", 0600); }, Err::OpenError},
        {"set_owner empty", [](rio_dir* r) { r->SetOwner(u"", 1, 1); }, Err::OpenError},
        {"make_node empty", [](rio_dir* r) { r->MakeNode(u"", 1, 0600, 1, 1); }, Err::OpenError},
        {"open_special", [](rio_dir* r) { delete r->OpenKnownFolder(149); }, Err::NotSupported},
    };
    for (const Case& c : cases) {
        // Clears whatever the previous round left, so that the number compared next can only come
        // from this case.
        root->ResetError();
        c.op(root.get());
        EXPECT_EQ(root->ErrorCode(), c.code) << c.what << std::hex << " got " << root->ErrorCode();
        Own<i_dir::iterator> ok(root->FindEntryById(&a_id));
        EXPECT_TRUE(ok && root->Succeeded()) << c.what;
    }
    // "a" and "d" are all that may remain: the failed links, nodes and folders must not leave an
    // entry behind.
    EXPECT_EQ(v.s.nodes.at(0).children.size(), 2u) << "nothing made or removed";
}

}  // namespace
