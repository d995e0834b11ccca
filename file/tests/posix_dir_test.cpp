// Local directories: joins, listing, finding, changing the file system and
// the device of a folder.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <string>

#include "file/native_name.h"
#include "file/posix_dir.h"
#include "file/tests/test_util.h"
#include "file/the_identifier.h"

using namespace Processor;
using filetest::Own;
using filetest::TempDir;

namespace {

// The umask can only be read by setting it, so it is set to 0 and put straight back. Between the
// two calls the whole process has no mask, so nothing else may be creating files then.
mode_t CurrentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// Widens each char to one UTF-16 unit without decoding, so it is right for ASCII only: a two-byte
// UTF-8 character would become two units instead of one.
std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The join edits its first argument in place and works on the text alone, as none of these paths
// has to exist. An absolute name replaces the path, and ".." stops at the root: from "/mnt/a",
// "..//../.." goes to "/mnt", then "/", and stays there. A relative path keeps its last component,
// so "rel" with ".." is still "rel".
TEST(JoinNativePath, Cases) {
    struct Case {
        const char* path;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/mnt/x", "../y", "/mnt/y"},
        {"/", "..", "/"},
        {"/mnt", "/etc/passwd", "/etc/passwd"},
        {"/mnt", "a//b/./c", "/mnt/a/b/c"},
        {"/mnt", "", "/mnt"},
        {"/mnt", ".", "/mnt"},
        {"/mnt", "/", "/"},
        {"/mnt/a", "..//../..", "/"},
        {"/a/b", "./c/", "/a/b/c"},
        {"/", "x", "/x"},
        {"rel", "x", "rel/x"},
        {"rel", "..", "rel"},
        {"rel/a", "..", "rel"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        JoinNativePath(path, c.name);
        EXPECT_EQ(path, c.expected) << c.path << " + " << c.name;
    }
}

// 0 means the same path, 1 that the second lies below the first, and 2 anything else, including
// the second being the parent. A shared prefix counts only at a component boundary: "/mnt/x" is
// inside "/mnt", "/mntx" is not. The root, which already ends in a slash, still contains "/a".
TEST(ComparePaths, Cases) {
    struct Case {
        const char* a;
        const char* b;
        int32_t expected;
    } cases[] = {
        {"/mnt", "/mnt/x", 1}, {"/mnt", "/mntx", 2},  {"/mnt", "/mnt", 0},
        {"/", "/a", 1},        {"/mnt/x", "/mnt", 2}, {"/mnt", "/usr/x", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(ComparePaths(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// Members are initialized in the order they are declared, so tmp must stay before dir, whose
// initializer reads its path. Destruction runs the other way, so dir goes while tmp is still
// alive.
struct PosixDir : ::testing::Test {
    TempDir tmp;
    posix_dir dir{tmp.path()};
};

TEST_F(PosixDir, CompareDirectory) {
    posix_dir inside(tmp / "x");
    // Plain string concatenation without a slash: for a folder "/tmp/abc" this is the sibling
    // "/tmp/abcx", which shares the prefix but is not inside.
    posix_dir beside(tmp.path() + "x");
    EXPECT_EQ(dir.CompareDirectory(&inside), 1);
    EXPECT_EQ(dir.CompareDirectory(&beside), 2);
    EXPECT_EQ(dir.CompareDirectory(&dir), 0);
    // A null directory is answered as unrelated, not as an error.
    EXPECT_EQ(dir.CompareDirectory(nullptr), 2);
    // A second object on the same path compares equal, so the result depends on the paths and not
    // on object identity.
    posix_dir same(tmp.path());
    EXPECT_EQ(dir.CompareDirectory(&same), 0);
}

TEST_F(PosixDir, MissingSubdirectoryFailsOnlyWhenUsed) {
    // Opening does not look at the disk, so a non-null result says nothing about the folder being
    // there. The error appears at the first use, and on the new object rather than on dir.
    Own<posix_dir> sub(dir.OpenDirectory(u"nothere"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->Iterate(), nullptr);
    EXPECT_EQ(sub->ErrorCode(), Err::NotFound);
}

TEST_F(PosixDir, OpenPathDirectory) {
    const char16_t* path = u"a/b/c.txt";
    // The pointer itself is passed by address and moved on to the last component: "a/b/c.txt"
    // gives the folder "a/b" and leaves "c.txt". Neither folder was created, so nothing on disk is
    // needed for this.
    Own<posix_dir> d(dir.OpenPathDirectory(&path));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->NativePath(), tmp / "a/b");
    EXPECT_EQ(std::u16string(path), u"c.txt");
    const char16_t* plain = u"c.txt";
    const char16_t* before = plain;
    // With no slash in the name there is nothing to split off: the result is a new object on the
    // same folder, and the pointer keeps its very address.
    Own<posix_dir> self(dir.OpenPathDirectory(&plain));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->NativePath(), tmp.path());
    EXPECT_EQ(plain, before);
}

TEST_F(PosixDir, ListingSkipsDotEntriesAndEndsWithEndOfFile) {
    // An empty folder still gives an iterator, one that is already at its end. Callers must
    // therefore check its state before reading an entry, not just test it for null.
    Own<i_dir::iterator> empty(dir.Iterate());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ErrorCode(), Err::EndOfFile);

    filetest::WriteFile(tmp / "f", "12345");
    ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("f", (tmp / "l").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / ".p").c_str(), 0600), 0);
    std::set<std::string> seen;
    Own<i_dir::iterator> it(dir.Iterate());
    // A new iterator already stands on its first entry, so Next comes at the end of each turn.
    // Succeeded turns false at the end of the listing as well as on an error, which is why the
    // code is checked after the loop.
    for (; it->Succeeded(); it->Next()) {
        std::u16string n = it->GetName();
        std::string name(n.begin(), n.end());
        seen.insert(name);
        if (name == "f") {
            EXPECT_EQ(it->GetType(), FileType::Regular);
            EXPECT_EQ(it->GetSize(), 5);
            EXPECT_EQ(it->GetMode() & S_IFMT, uint32_t(S_IFREG));
            EXPECT_EQ(it->GetOwner(), uint32_t(getuid()));
            EXPECT_EQ(it->GetLinkCount(), 1u);
            // The bound is 10^12. A present-day time in milliseconds is above it, while one in
            // seconds, about 1.7 x 10^9, would fail.
            EXPECT_GT(it->GetModificationTime(), int64_t(1000) * 1000000000);
            EXPECT_FALSE(it->IsHidden());
            EXPECT_EQ(it->GetLinkTarget(), nullptr);
        } else if (name == "d") {
            EXPECT_EQ(it->GetType(), FileType::Directory);
        } else if (name == "l") {
            EXPECT_EQ(it->GetType(), FileType::SymLink);
            EXPECT_EQ(it->GetSize(), 1);  // the link itself, not its target
            // Entries that are not links answer null here, so the pointer must be checked before a
            // string is built from it.
            ASSERT_TRUE(it->GetLinkTarget());
            EXPECT_EQ(std::u16string(it->GetLinkTarget()), u"f");
        } else if (name == ".p") {
            EXPECT_EQ(it->GetType(), FileType::Fifo);
            EXPECT_TRUE(it->IsHidden());
        }
    }
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);
    // Comparing the whole set also proves that "." and ".." were left out, since either would be
    // an extra element.
    EXPECT_EQ(seen, (std::set<std::string>{"f", "d", "l", ".p"}));
    // After the end the getters answer their failure values.
    EXPECT_EQ(it->GetName(), nullptr);
    // Zero is also the size of an empty file, so a caller cannot tell the end from the size alone.
    // The mode's failure value has all bits set, which no real entry has.
    EXPECT_EQ(it->GetSize(), 0);
    EXPECT_EQ(it->GetMode(), 0xFFFFFFFFu);
}

// An entry removed between the folder's read and its status (a running
// system's temporary file) is left out, and the listing goes on to the
// entries after it instead of ending there.
TEST_F(PosixDir, AnEntryRemovedWhileListedIsLeftOutAndTheListingGoesOn) {
    for (int i = 0; i < 40; ++i) filetest::WriteFile(tmp / ("f" + std::to_string(i)), "x");
    Own<i_dir::iterator> it(dir.Iterate());
    ASSERT_TRUE(it && it->Succeeded());
    // The order of a folder's entries is not fixed, so the first name is taken from the listing
    // instead of being assumed.
    const std::u16string n = it->GetName();
    const std::string first(n.begin(), n.end());
    // The listing has read the names already; every other file goes.
    std::set<std::string> kept{first};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        // The iterator has already loaded this entry and will report it even if the file goes, so
        // it must stay on disk and in the expected set.
        if (name == first) continue;
        // Odd numbers are removed and even ones kept. If the first entry is f7, 19 files go and 21
        // stay; if it is f8, 20 go and 20 stay.
        if (i % 2)
            ASSERT_EQ(::unlink((tmp / name).c_str()), 0);
        else
            kept.insert(name);
    }
    std::set<std::string> seen;
    for (; it->Succeeded(); it->Next()) {
        const std::u16string name = it->GetName();
        seen.insert(std::string(name.begin(), name.end()));
        EXPECT_EQ(it->GetType(), FileType::Regular);
    }
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);
    // Equality checks both directions: no removed name is reported, and no surviving name after a
    // removed one is lost.
    EXPECT_EQ(seen, kept);
}

TEST_F(PosixDir, FindEntryAndOwnEntry) {
    EXPECT_EQ(dir.FindEntry(u"missing"), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::NotFound);
    filetest::WriteFile(tmp / "here", "abc");
    Own<i_dir::iterator> it(dir.FindEntry(u"here"));
    ASSERT_TRUE(it);
    EXPECT_EQ(std::u16string(it->GetName()), u"here");
    EXPECT_EQ(it->GetSize(), 3);
    // An iterator from FindEntry stands for one entry only. Moving on gives NotSupported, not the
    // EndOfFile that finishes a listing, so code that handles both kinds must accept either.
    it->Next();
    EXPECT_EQ(it->ErrorCode(), Err::NotSupported);

    posix_dir root("/");
    // The root has no last component to use as a name, so its own entry is called "/".
    Own<i_dir::iterator> own(root.GetOwnEntry());
    ASSERT_TRUE(own);
    EXPECT_EQ(std::u16string(own->GetName()), u"/");
    EXPECT_EQ(own->GetType(), FileType::Directory);
}

// A folder holding its descriptor finds every name as the path does: one
// component relative to the descriptor, anything else by the path.
TEST_F(PosixDir, AHeldDescriptorFindsWhatThePathFinds) {
    filetest::WriteFile(tmp / "here", "abc");
    ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0700), 0);
    filetest::WriteFile(tmp / "d/inner", "12345");
    ASSERT_EQ(::symlink("here", (tmp / "l").c_str()), 0);
    // The folder's own last component, so that "../leaf/here" climbs out and comes back to the
    // same file: for "/tmp/abc" the name is "../abc/here".
    const std::string leaf = tmp.path().substr(tmp.path().rfind('/') + 1);
    posix_dir held(tmp.path());
    // Only this object holds a descriptor. The fixture's dir on the same path stays without one
    // and serves as the reference for every name below.
    held.HoldDescriptor();
    const std::vector<std::u16string> names = {u"here", u"missing", u"l",
                                               u"d",    u"d/inner", u"d/missing",
                                               u".",    u"..",      U("../" + leaf + "/here"),
                                               u"/",    u"here/"};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        Own<i_dir::iterator> by_path(dir.FindEntry(name.c_str()));
        const uint32_t path_error = dir.ErrorCode();
        Own<i_dir::iterator> by_held(held.FindEntry(name.c_str()));
        // The codes must agree for found and missing names alike, so this comes before the names
        // that neither side finds are skipped.
        EXPECT_EQ(held.ErrorCode(), path_error);
        ASSERT_EQ(bool(by_held), bool(by_path));
        if (!by_path) continue;
        EXPECT_EQ(std::u16string(by_held->GetName()), std::u16string(by_path->GetName()));
        EXPECT_EQ(by_held->GetType(), by_path->GetType());
        EXPECT_EQ(by_held->GetSize(), by_path->GetSize());
        // The same index shows that both ways reached the same entry, not just one with an equal
        // name, type and size.
        EXPECT_EQ(by_held->GetFileIndex(), by_path->GetFileIndex());
        EXPECT_EQ(by_held->GetMode(), by_path->GetMode());
        const char16_t* target = by_held->GetLinkTarget();
        const char16_t* want = by_path->GetLinkTarget();
        // Null means the entry is not a link. Both sides must agree on that before either pointer
        // is made into a string.
        ASSERT_EQ(bool(target), bool(want));
        if (want) {
            EXPECT_EQ(std::u16string(target), std::u16string(want));
        }
    }

    // Changes through the held folder land where the paths say.
    held.MakeDirectory(u"made", nullptr);
    EXPECT_TRUE(held.Succeeded());
    held.MakeDirectory(u"d/made below", nullptr);
    EXPECT_TRUE(held.Succeeded());
    held.MakeDirectory(u"made", nullptr);
    EXPECT_EQ(held.ErrorCode(), Err::AlreadyExists);
    // The new link's name comes first and its target second. This success directly follows a
    // failed MakeDirectory with no ResetError between them, so an operation must replace the
    // earlier error.
    held.SymLink(u"made link", u"here");
    EXPECT_TRUE(held.Succeeded());
    held.SetMode(u"here", 0640);
    EXPECT_TRUE(held.Succeeded());
    held.SetMode(u"made link", 0600);  // a link keeps no mode
    EXPECT_EQ(held.ErrorCode(), Err::NotSupported);
    // Times are in milliseconds, so 1234567890123 is 1234567890 seconds and 123 milliseconds. The
    // 0 leaves the access time alone.
    held.SetTimes(u"d/inner", int64_t(1234567890123), 0);
    EXPECT_TRUE(held.Succeeded());
    // Root gives the link away; anyone may give it to themselves.
    const uint32_t user = ::geteuid() == 0 ? 12 : ::geteuid();
    const uint32_t group = ::geteuid() == 0 ? 34 : ::getegid();
    held.SetOwner(u"made link", user, group);
    EXPECT_TRUE(held.Succeeded());
    struct stat status {};
    ASSERT_EQ(::stat((tmp / "made").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    ASSERT_EQ(::stat((tmp / "d/made below").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    ASSERT_EQ(::stat((tmp / "here").c_str(), &status), 0);
    // The mode is exactly the one asked for: unlike the mode given when an entry is created, a
    // later change is not reduced by the umask.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((tmp / "d/inner").c_str(), &status), 0);
    EXPECT_EQ(int64_t(status.st_mtim.tv_sec), int64_t(1234567890));
    // lstat describes the link itself; stat would report the owner of "here", which was not
    // changed.
    ASSERT_EQ(::lstat((tmp / "made link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(status.st_uid, user);
    EXPECT_EQ(status.st_gid, group);
}

TEST_F(PosixDir, IdentifiersFindAndOpenTheirEntry) {
    // The two files differ in length, so the sizes below show which entry an identifier led to.
    filetest::WriteFile(tmp / "a", "AAA");
    filetest::WriteFile(tmp / "b", "B");
    Own<i_dir::iterator> it(dir.FindEntry(u"a"));
    Own<file_identifier> ida(it->GetIdentifier());
    ASSERT_TRUE(ida);
    Own<i_dir::iterator> itb(dir.FindEntry(u"b"));
    Own<file_identifier> idb(itb->GetIdentifier());
    EXPECT_EQ(dir.CompareIdentifiers(ida.get(), ida.get()), 0);
    EXPECT_LT(dir.CompareIdentifiers(ida.get(), idb.get()), 0);

    Own<i_dir::iterator> again(dir.FindEntryById(ida.get()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetSize(), 3);
    Own<ri_file> f(dir.OpenFileById(idb.get(), false));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSize(), 1);

    // An identifier without native bytes is refused.
    the_identifier bare(u"a", nullptr, 0);
    EXPECT_EQ(dir.FindEntryById(&bare), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::OpenError);
    EXPECT_EQ(dir.OpenFileById(nullptr, false), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::OpenError);
}

TEST_F(PosixDir, OpenAtUsesTheIteratorsEntry) {
    ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
    filetest::WriteFile(tmp / "sub/x", "deep");
    Own<i_dir::iterator> it(dir.FindEntry(u"sub/x"));
    ASSERT_TRUE(it);
    // The file lies in "sub", not directly in dir, so its last name alone would not find it from
    // here. The iterator has to supply the rest of the way.
    Own<ri_file> f(dir.OpenFileAt(it.get(), false));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSize(), 4);
    it->Next();  // now failed
    // A failed iterator is refused, although it stood on a valid entry before Next. Open the file
    // before moving on.
    EXPECT_EQ(dir.OpenFileAt(it.get(), false), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::OpenError);
}

TEST_F(PosixDir, NativePathAndKnownFolders) {
    posix_dir root("/");
    EXPECT_EQ(std::u16string(root.GetNativePath()), u"/");
    // GetNativePath ends in a slash, unlike NativePath, and the root above shows that a path
    // already ending in one gets no second.
    EXPECT_EQ(std::u16string(dir.GetNativePath()), U(tmp.path() + "/"));
    EXPECT_EQ(dir.GetDirectoryType(), FileType::LocalDirectory);
    // A backslash is an ordinary character in a POSIX file name, so treating it as a separator
    // would split valid names.
    EXPECT_FALSE(dir.IsSeparator(u'\\'));
    EXPECT_EQ(dir.GetSeparator(), u'/');

    Own<posix_dir> t(dir.OpenKnownFolder(149));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->NativePath(), "/tmp");
    // An unsupported number gives NotSupported, while a supported one whose folder cannot be
    // worked out, as with HOME below, gives OpenError.
    EXPECT_EQ(dir.OpenKnownFolder(150), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::NotSupported);

    const char* saved = getenv("HOME");
    // The text is copied because setenv may invalidate what getenv returned. From here on, the old
    // pointer is only tested for null.
    std::string keep = saved ? saved : "";
    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would leave the list's type undeducible.
    for (const char* home : {(const char*)nullptr, "relative"}) {
        if (home)
            setenv("HOME", home, 1);
        else
            unsetenv("HOME");
        // A relative HOME is refused just like a missing one, since its meaning would change with
        // the current directory.
        EXPECT_EQ(dir.OpenKnownFolder(144), nullptr);
        EXPECT_EQ(dir.ErrorCode(), Err::OpenError);
    }
    setenv("HOME", tmp.path().c_str(), 1);
    Own<posix_dir> h(dir.OpenKnownFolder(145));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->NativePath(), tmp.path());
    // The copy is empty both when HOME was unset and when it was set to nothing; the saved pointer
    // tells the two apart.
    if (saved)
        setenv("HOME", keep.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(PosixDir, ChangingTheFileSystem) {
    filetest::WriteFile(tmp / "a", "x");
    dir.Rename(u"a", u"b");
    EXPECT_TRUE(dir.Succeeded());
    EXPECT_TRUE(filetest::Exists(tmp / "b"));
    // The argument order differs from Rename: Link takes the new name first and the existing file
    // second, whereas Rename takes the old name first.
    dir.Link(u"c", u"b");
    EXPECT_TRUE(dir.Succeeded());
    struct stat st;
    ASSERT_EQ(::stat((tmp / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    dir.RemoveFile(u"c");
    EXPECT_TRUE(dir.Succeeded());
    dir.RemoveFile(u"c");
    EXPECT_EQ(dir.ErrorCode(), Err::NotFound);
    dir.Rename(u"nothere", u"x");
    EXPECT_EQ(dir.ErrorCode(), Err::NotFound);

    file_attributes attributes{0, 0700};
    dir.MakeDirectory(u"d", &attributes);
    ASSERT_TRUE(dir.Succeeded());
    ASSERT_EQ(::stat((tmp / "d").c_str(), &st), 0);
    // The requested mode passes through the umask, so the expected value has to be masked too for
    // the test to hold under any user's setting.
    EXPECT_EQ(st.st_mode & 0777, 0700u & ~CurrentUmask());
    dir.MakeDirectory(u"d", nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::AlreadyExists);
    dir.RemoveDirectory(u"d");
    EXPECT_TRUE(dir.Succeeded());

    // The target is stored as text and not resolved: "../t" need not exist, and it must come back
    // unchanged.
    dir.SymLink(u"s", u"../t");
    ASSERT_TRUE(dir.Succeeded());
    char text[64] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size reduced by one ensure
    // there is one for the string comparison.
    ASSERT_EQ(::readlink((tmp / "s").c_str(), text, sizeof text - 1), 4);
    EXPECT_STREQ(text, "../t");

    Own<rio_file> f(dir.CreateFile(u"made", false, nullptr));
    ASSERT_TRUE(f);
    ASSERT_EQ(::stat((tmp / "made").c_str(), &st), 0);
    // With no attributes given, a file starts from 0644 less the umask: 0022 leaves 0644, and 0077
    // leaves 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~CurrentUmask());
}

TEST_F(PosixDir, CreateFileFailures) {
    // A missing parent folder keeps its own code, NotFound; a refused permission below becomes the
    // general CreateError.
    EXPECT_EQ(dir.CreateFile(u"nodir/x", false, nullptr), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::NotFound);
    if (geteuid() == 0) return;  // root is not refused by permissions
    // Mode 0500 lets the owner enter and list the folder but not add entries to it.
    ASSERT_EQ(::mkdir((tmp / "closed").c_str(), 0500), 0);
    EXPECT_EQ(dir.CreateFile(u"closed/x", false, nullptr), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::CreateError);
}

// A link at the name (to a file outside, or dangling) is refused, and what it
// points to is neither truncated nor made.
TEST_F(PosixDir, CreateFileNeverWritesThroughALink) {
    TempDir outside;
    filetest::WriteFile(outside / "victim", "keep me");
    ASSERT_EQ(::symlink((outside / "victim").c_str(), (tmp / "planted").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "new").c_str(), (tmp / "dangling").c_str()), 0);
    for (const char16_t* name : {u"planted", u"dangling"}) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        EXPECT_EQ(dir.CreateFile(name, false, nullptr), nullptr);
        EXPECT_EQ(dir.ErrorCode(), Err::CreateError);
    }
    EXPECT_EQ(filetest::ReadFile(outside / "victim"), "keep me");
    EXPECT_NE(::access((outside / "new").c_str(), F_OK), 0);

    // A plain file of that name is still replaced, as callers expect.
    filetest::WriteFile(tmp / "plain", "old contents");
    Own<rio_file> f(dir.CreateFile(u"plain", false, nullptr));
    ASSERT_NE(f.get(), nullptr);
    // The new file is still open and nothing was written, so the old contents are gone as soon as
    // CreateFile returns, not at the first write.
    EXPECT_EQ(filetest::ReadFile(tmp / "plain"), "");
}

TEST_F(PosixDir, NamesThatCannotBeConverted) {
    // 0xD800 is the first half of a surrogate pair with no second half, which has no valid UTF-8
    // form. The code reported depends on the operation: OutOfMemory from OpenFile, DeleteError
    // from RemoveFile, CreateError from MakeDirectory and OpenError from FindEntry.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(dir.OpenFile(lone, false), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::OutOfMemory);
    dir.RemoveFile(lone);
    EXPECT_EQ(dir.ErrorCode(), Err::DeleteError);
    dir.MakeDirectory(lone, nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::CreateError);
    EXPECT_EQ(dir.FindEntry(lone), nullptr);
    EXPECT_EQ(dir.ErrorCode(), Err::OpenError);
}

TEST_F(PosixDir, MakeNode) {
    // An unknown type is refused before anything is made, so no entry is left behind under the
    // name.
    dir.MakeNode(u"bad", 7, 0644, 0, 0);
    EXPECT_EQ(dir.ErrorCode(), Err::CreateError);
    EXPECT_FALSE(filetest::Exists(tmp / "bad"));
    // The last two arguments are the device's major and minor numbers, which mean nothing for a
    // fifo and are passed as 0.
    dir.MakeNode(u"fifo", FileType::Fifo, 0640, 0, 0);
    ASSERT_TRUE(dir.Succeeded());
    struct stat st;
    ASSERT_EQ(::lstat((tmp / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~CurrentUmask());
}

// Device numbers beyond eight bits (NVMe disks are major 259) survive.
TEST_F(PosixDir, DeviceNodesKeepWideNumbersIntegration) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    dir.MakeNode(u"tty", FileType::CharDevice, 0600, 8, 1);
    // Both numbers exceed 255. Cut to eight bits, 259 would become 3 and 300 would become 44, so
    // any narrowing on the way shows up.
    dir.MakeNode(u"nvme", FileType::BlockDevice, 0600, 259, 300);
    if (dir.Failed()) GTEST_SKIP() << "this system refuses device nodes here";
    struct stat st;
    ASSERT_EQ(::lstat((tmp / "tty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(8, 1));
    ASSERT_EQ(::lstat((tmp / "nvme").c_str(), &st), 0);
    EXPECT_EQ(major(st.st_rdev), 259u);
    EXPECT_EQ(minor(st.st_rdev), 300u);
    Own<i_dir::iterator> it(dir.FindEntry(u"nvme"));
    ASSERT_TRUE(it);
    EXPECT_EQ(it->GetType(), FileType::BlockDevice);
    // The numbers are read back through the iterator as well, which checks how it splits them
    // independently of how MakeNode joined them.
    EXPECT_EQ(it->GetDeviceMajor(), 259u);
    EXPECT_EQ(it->GetDeviceMinor(), 300u);
}

// Metadata goes to the entry itself, never through a symbolic link.
TEST_F(PosixDir, MetadataNeverFollowsALink) {
    filetest::WriteFile(tmp / "target", "t");
    ASSERT_EQ(::chmod((tmp / "target").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("target", (tmp / "link").c_str()), 0);
    // 0777 differs from the target's 0600, so a change that went through the link would be visible
    // on the target.
    dir.SetMode(u"link", 0777);
    EXPECT_EQ(dir.ErrorCode(), Err::NotSupported);
    struct stat st;
    ASSERT_EQ(::stat((tmp / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dir.SetMode(u"target", 0640);
    EXPECT_TRUE(dir.Succeeded());
    ASSERT_EQ(::stat((tmp / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Giving a file to another user needs root, so this half runs only then. Unlike a mode, an
    // owner can be set on a link, so the call succeeds and only the link changes.
    if (geteuid() == 0) {
        dir.SetOwner(u"link", 4321, 4321);
        EXPECT_TRUE(dir.Succeeded());
        ASSERT_EQ(::stat((tmp / "target").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, getuid());
        ASSERT_EQ(::lstat((tmp / "link").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
    }
}

// Times are set on the entry itself: a link's own time, a folder's time;
// a time of 0 is left as it is.
TEST_F(PosixDir, TimesAreSetOnTheEntryItself) {
    filetest::WriteFile(tmp / "target", "t");
    ASSERT_EQ(::symlink("target", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0755), 0);
    struct stat before;
    ASSERT_EQ(::stat((tmp / "target").c_str(), &before), 0);
    struct Case {
        const char16_t* name;
        int64_t modification, access;
        int64_t want_modification_seconds;  // -1: unchanged
        int64_t want_access_seconds;
    } cases[] = {
        {u"link", 1000000000123, 1100000000000, 1000000000, 1100000000},
        {u"folder", 1200000000000, 0, 1200000000, -1},
        {u"target", 0, 1300000000000, -1, 1300000000},
    };
    for (const Case& c : cases) {
        struct stat old;
        std::string narrow;
        for (const char16_t* p = c.name; *p; ++p) narrow += char(*p);
        const std::string path = tmp / narrow;
        // The old times are read just before the change, as they are the expected values wherever
        // the table says -1.
        ASSERT_EQ(::lstat(path.c_str(), &old), 0);
        dir.SetTimes(c.name, c.modification, c.access);
        EXPECT_TRUE(dir.Succeeded()) << std::hex << dir.ErrorCode();
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(int64_t(st.st_mtime), c.want_modification_seconds < 0
                                            ? int64_t(old.st_mtime)
                                            : c.want_modification_seconds);
        EXPECT_EQ(int64_t(st.st_atime),
                  c.want_access_seconds < 0 ? int64_t(old.st_atime) : c.want_access_seconds);
        // Only the link's time has a fraction: 1000000000123 leaves 123 milliseconds, which is
        // 123000000 nanoseconds.
        if (c.modification % 1000) {
            EXPECT_EQ(st.st_mtim.tv_nsec, (c.modification % 1000) * 1000000);
        }
    }
    // Setting the link's times left its target alone.
    struct stat after;
    ASSERT_EQ(::stat((tmp / "target").c_str(), &after), 0);
    // The last case set only the target's access time, so its modification time must still be the
    // one from before the loop.
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    dir.SetTimes(u"missing", 1000, 1000);
    EXPECT_TRUE(dir.Failed());
}

TEST_F(PosixDir, DeviceOfAFolderThatDoesNotExistYet) {
    posix_dir deep(tmp / "a/b");
    DeviceMessage m;
    // Neither "a" nor "a/b" exists, so the answer has to come from the nearest folder above that
    // does, here the temporary one. This lets a caller ask about a destination before creating it.
    deep.Control(&m);
    ASSERT_TRUE(deep.Succeeded());
    struct stat st;
    ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
    EXPECT_EQ(m.major, major(st.st_dev));
    EXPECT_EQ(m.minor, minor(st.st_dev));
    EXPECT_EQ(m.sector_device, 0u);

    // A message with a tag the directory does not know is refused with NotSupported.
    control_message other{MakeControlTag("ABCD")};
    dir.Control(&other);
    EXPECT_EQ(dir.ErrorCode(), Err::NotSupported);
    // Through the o_dir view it is the same operation.
    static_cast<o_dir&>(dir).Control(&m);
    EXPECT_TRUE(dir.Succeeded());
}

TEST_F(PosixDir, SpaceAndWritableView) {
    uint64_t total = 0, free = 0, available = 0;
    dir.GetSpace(&total, &free, &available);
    EXPECT_TRUE(dir.Succeeded());
    EXPECT_GT(total, 0u);
    // The space available to ordinary users can be less than the total, as file systems may keep a
    // reserve, but never more.
    EXPECT_LE(available, total);
    Own<rio_dir> w(dir.OpenWritable());
    ASSERT_TRUE(w);
    EXPECT_EQ(dir.CompareDirectory(w.get()), 0);
    // The reopened directory is independent of the first.
    Own<rio_dir> again(ReopenDirectory(static_cast<rio_dir*>(&dir)));
    ASSERT_TRUE(again);
    // The copy is destroyed before the original is used again, so the listing below would fail if
    // the two shared something the copy released.
    again.reset();
    Own<i_dir::iterator> it(dir.Iterate());
    EXPECT_TRUE(it);
}

TEST(CurrentPosixDir, OneObjectOpensAbsolutePaths) {
    // The pointer is deliberately not put in an Own: every call returns the same shared object, so
    // no caller may delete it.
    posix_dir* a = GetCurrentPosixDir();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, GetCurrentPosixDir());
    char buffer[4096];
    ASSERT_TRUE(getcwd(buffer, sizeof buffer));
    EXPECT_EQ(a->NativePath(), buffer);
    TempDir tmp;
    filetest::WriteFile(tmp / "abs", "abs");
    std::u16string path = U(tmp / "abs");
    // An absolute name replaces the folder's path, so this one object can open files outside the
    // current directory.
    Own<ri_file> f(a->OpenFile(path.c_str(), false));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSize(), 3);
}

}  // namespace
