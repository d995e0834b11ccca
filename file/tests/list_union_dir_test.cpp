/*
 * Exercises a directory that presents an ordered list of member directories as one, using two real
 * folders whose contents reveal which member answered. Opening a name takes the first member that
 * has it, while a listing runs through the members in turn and keeps duplicates. A create goes to
 * the first member and clears later copies, a removal is put to each member, and other changes are
 * tried until one member succeeds. Iterators, identifiers and reopened unions share the members
 * and keep them alive after the first union is gone. The change tests depend on a background
 * watcher: they subscribe a recorder, wait until the folders have been sampled, and only then
 * touch them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file/dir_watch.h"
#include "file/list_union_dir.h"
#include "file/posix_dir.h"
#include "test_util.h"

namespace {

namespace Err = Processor::Err;

// Building a string from a null pointer is undefined, so null becomes an empty string and names
// and paths can be compared directly.
std::u16string String16(const char16_t* s) {
    return s ? s : u"";
}

// "x.txt" is in both folders with different contents, so what is read tells which member served
// it. "only-b" forces the union to go on to its second member.
class UnionDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tmp / "b").c_str(), 0755), 0);
        filetest::WriteFile(tmp / "a/x.txt", "from a");
        filetest::WriteFile(tmp / "b/x.txt", "from b");
        filetest::WriteFile(tmp / "b/only-b", "b");
    }
    // The caller owns the union, which takes over the two members. Each call makes new member
    // objects on the same folders, so two unions from here are equal by folder, not by pointer.
    list_union_dir* Make() {
        return new list_union_dir({new posix_dir(tmp / "a"), new posix_dir(tmp / "b")});
    }
    // Returns the names in iteration order with duplicates kept; a null iterator gives an empty
    // list. Narrowing unit by unit is right only for ASCII names such as those used here.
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
    // The listing does not merge equal names: one "x.txt" from a, then "x.txt" and "only-b" from b
    // in either order.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()).count("x.txt"), 2u);
    EXPECT_EQ(String16(u->GetNativePath()), String16(posix_dir(tmp / "a").GetNativePath()));
}

TEST_F(UnionDir, ChangesReachEveryMember) {
    std::unique_ptr<list_union_dir> u(Make());
    {
        // The scope closes the new file before the folders are examined.
        std::unique_ptr<rio_file> f(u->CreateFile(u"x.txt", false, nullptr));
        ASSERT_TRUE(f);
    }
    EXPECT_TRUE(filetest::Exists(tmp / "a/x.txt"));
    EXPECT_FALSE(filetest::Exists(tmp / "b/x.txt"));  // the new file is the only one of its name
    u->Rename(u"only-b", u"renamed");                 // fails in a, succeeds in b
    // The failure in a must not linger as the union's error once b has done the rename.
    EXPECT_TRUE(u->Succeeded());
    EXPECT_TRUE(filetest::Exists(tmp / "b/renamed"));
    // The create above removed b's copy, so it is written again to give the removal two copies to
    // reach.
    filetest::WriteFile(tmp / "b/x.txt", "again");
    u->RemoveFile(u"x.txt");
    EXPECT_TRUE(u->Succeeded());
    EXPECT_FALSE(filetest::Exists(tmp / "a/x.txt"));
    EXPECT_FALSE(filetest::Exists(tmp / "b/x.txt"));
    // Unlike a removal, making a folder stops at the first member that takes it.
    u->MakeDirectory(u"new", nullptr);
    EXPECT_TRUE(filetest::Exists(tmp / "a/new"));
    EXPECT_FALSE(filetest::Exists(tmp / "b/new"));
}

TEST_F(UnionDir, FoldersAndLifetimes) {
    std::unique_ptr<list_union_dir> u(Make());
    // "." opens in both members, so the result is a union again. "sub" below exists only in b, and
    // then b's plain folder comes back instead of a union of one.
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
    // One entry from a ("x.txt") and three from b ("x.txt", "only-b" and "sub").
    EXPECT_EQ(count, 4);
    // The normal end of a listing is also an error state, which is why Succeeded() can serve as
    // the loop condition.
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);

    // A union without members still returns an iterator, but one already in the failed state;
    // callers must look at its error and not only test for null.
    list_union_dir empty(std::vector<rio_dir*>{});
    std::unique_ptr<i_dir::iterator> none(empty.Iterate());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->ErrorCode(), Err::NotFound);
    EXPECT_EQ(empty.GetDirectoryType(), FileType::UnspecifiedDirectory);
    EXPECT_FALSE(empty.CreateFile(u"x", false, nullptr));
}

// Reads in pieces of up to 64 bytes until a read delivers nothing or fails; bytes that came with a
// failing read are still in the result.
std::string ReadAll(ri_file* f) {
    std::string data;
    char buf[64];
    uint32_t n = 0;
    do {
        f->Read(buf, sizeof buf, n);
        data.append(buf, n);
    } while (n != 0 && f->Succeeded());
    return data;
}

std::string OpenAndRead(i_dir* d, const file_identifier* id) {
    std::unique_ptr<ri_file> f(static_cast<ri_file*>(d->OpenFileById(id, false)));
    return f ? ReadAll(f.get()) : "<none>";
}

// A local member whose creates and removals can be refused (as root, mode
// bits would not refuse them).
class refusing_dir : public posix_dir {
public:
    using posix_dir::posix_dir;
    // With both flags off the class behaves as a plain posix_dir. A refusal touches nothing on
    // disk and only records an error, so tests can tell the union's handling from the file
    // system's.
    bool refuse_create = false;
    bool refuse_remove = false;
    rio_file* CreateFile(const char16_t* name, bool flag,
                         const file_attributes* attributes) override {
        if (!refuse_create) return posix_dir::CreateFile(name, flag, attributes);
        RecordError(COMMON_HERE, Err::CreateError);
        return nullptr;
    }
    void RemoveFile(const char16_t* name) override {
        if (!refuse_remove) return posix_dir::RemoveFile(name);
        RecordError(COMMON_HERE, Err::AccessDenied);
    }
};

TEST_F(UnionDir, AFolderThatCannotBeListedIsPassedOver) {
    // "d" in a is no listable folder; b's "d" is.
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"plain file", [](const std::string& p) { filetest::WriteFile(p, "not a folder"); }},
        {"dangling link",
         [](const std::string& p) { ASSERT_EQ(::symlink("/nowhere/x", p.c_str()), 0); }},
    };
    // The rounds share the folders: the entry left in a by the previous round has to go before the
    // next is made, while the mkdir in b simply fails the second time because "d" is already
    // there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((tmp / "a/d").c_str());
        ::mkdir((tmp / "b/d").c_str(), 0755);
        c.make(tmp / "a/d");
        std::unique_ptr<list_union_dir> u(Make());
        std::unique_ptr<rio_dir> d(u->OpenDirectory(u"d"));
        ASSERT_TRUE(d);
        EXPECT_NE(d->ClassTag(), list_union_dir::Tag());  // b's folder, not a union
        EXPECT_EQ(String16(d->GetNativePath()), String16(posix_dir(tmp / "b/d").GetNativePath()));
    }
}

TEST_F(UnionDir, ReopeningGivesANewUnionOnTheSameMembers) {
    std::unique_ptr<list_union_dir> u(Make());
    // Both ways of reopening are held to the same rules in the loop below.
    std::unique_ptr<rio_dir> again(ReopenDirectory(u.get()));
    std::unique_ptr<rio_dir> writable(u->OpenWritable());
    for (rio_dir* d : {again.get(), writable.get()}) {
        ASSERT_TRUE(d);
        EXPECT_EQ(d->ClassTag(), list_union_dir::Tag());
        EXPECT_NE(d, u.get());
        EXPECT_EQ(u->CompareDirectory(d), 0);
        // The same pointer, not just an equal folder: the members are shared and not opened a
        // second time.
        EXPECT_EQ(static_cast<list_union_dir*>(d)->Member(0), u->Member(0));
    }
    u.reset();  // the members stay with the new union
    EXPECT_EQ(List(again.get()).size(), 3u);
}

TEST_F(UnionDir, CreateUsesTheUnionsRecordsAndReplacesTheLaterCopy) {
    // The first record serves files and the second folders whenever the caller passes no
    // attributes; the differing modes 0600 and 0700 show which one was used.
    const file_attributes files{0, 0600};
    const file_attributes folders{0, 0700};
    std::unique_ptr<list_union_dir> u(
        new list_union_dir({new posix_dir(tmp / "a"), new posix_dir(tmp / "b")}, &files, &folders));
    // Only b has this name beforehand, so the create has to make the file in a and then remove the
    // copy here.
    filetest::WriteFile(tmp / "b/new.txt", "old copy");
    {
        std::unique_ptr<rio_file> f(u->CreateFile(u"new.txt", false, nullptr));
        ASSERT_TRUE(f);
        EXPECT_TRUE(u->Succeeded());
    }
    struct stat st;
    ASSERT_EQ(::stat((tmp / "a/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(filetest::Exists(tmp / "b/new.txt"));
    u->MakeDirectory(u"dir", nullptr);
    ASSERT_EQ(::stat((tmp / "a/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The caller's record wins over the union's.
    const file_attributes mine{0, 0640};
    std::unique_ptr<rio_file> f(u->CreateFile(u"mine", false, &mine));
    ASSERT_TRUE(f);
    ASSERT_EQ(::stat((tmp / "a/mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(UnionDir, ARefusedCreateKeepsTheLaterMembersFile) {
    // The union takes ownership; the pointer is kept only to set the flag.
    auto* first = new refusing_dir(tmp / "a");
    first->refuse_create = true;
    ::unlink((tmp / "a/x.txt").c_str());
    // With "x.txt" gone from a, b holds the only copy. Later copies may be removed only after the
    // create has succeeded, otherwise a refused create would lose the contents.
    list_union_dir u({first, new posix_dir(tmp / "b")});
    EXPECT_FALSE(u.CreateFile(u"x.txt", false, nullptr));
    EXPECT_EQ(u.ErrorCode(), Err::CreateError);
    EXPECT_EQ(filetest::ReadFile(tmp / "b/x.txt"), "from b");
}

TEST_F(UnionDir, RemovalReachesEveryMemberAndReportsARefusal) {
    {
        list_union_dir u({new posix_dir(tmp / "a"), new posix_dir(tmp / "b")});
        // NotFound is the result only if no member had the entry. The removal of "only-b" below
        // shows that a miss in a is forgotten once b has removed its copy.
        u.RemoveFile(u"none");
        EXPECT_EQ(u.ErrorCode(), Err::NotFound);
        u.RemoveFile(u"");
        EXPECT_EQ(u.ErrorCode(), Err::NotFound);
        u.RemoveFile(u"only-b");  // absent from a, removed from b
        EXPECT_TRUE(u.Succeeded());
        EXPECT_FALSE(filetest::Exists(tmp / "b/only-b"));
        // A path through a member's folder is that member's entry.
        ASSERT_EQ(::mkdir((tmp / "b/sub").c_str(), 0755), 0);
        filetest::WriteFile(tmp / "b/sub/f", "f");
        u.RemoveFile(u"sub/f");
        EXPECT_TRUE(u.Succeeded());
        EXPECT_FALSE(filetest::Exists(tmp / "b/sub/f"));
        u.RemoveFile(u"missing/f");
        EXPECT_TRUE(u.Failed());
    }
    // b keeps its copy: reads would still see one, so the removal failed.
    auto* second = new refusing_dir(tmp / "b");
    second->refuse_remove = true;
    list_union_dir u({new posix_dir(tmp / "a"), second});
    // a removes its copy and b refuses. Unlike a miss, a refusal outweighs another member's
    // success, because the name would still be readable through the union.
    u.RemoveFile(u"x.txt");
    EXPECT_EQ(u.ErrorCode(), Err::AccessDenied);
    EXPECT_FALSE(filetest::Exists(tmp / "a/x.txt"));  // every member was asked
}

TEST_F(UnionDir, WritesTriedMemberByMember) {
    std::unique_ptr<list_union_dir> u(Make());
    // The new name comes first and the existing file second. The existing file has to be in the
    // same member, so the link appears in b beside "only-b".
    u->Link(u"hard", u"only-b");  // fails in a, works in b
    EXPECT_TRUE(u->Succeeded());
    EXPECT_EQ(filetest::ReadFile(tmp / "b/hard"), "b");
    u->Link(u"hard2", u"none");
    EXPECT_TRUE(u->Failed());
    // A symbolic link only stores its text, so nothing has to be found first and the first member
    // can take it at once.
    u->SymLink(u"soft", u"x.txt");  // the first member takes it
    char target[32] = {};
    // readlink adds no terminator; reading one byte less than the zeroed buffer holds leaves room
    // for it.
    ASSERT_GT(::readlink((tmp / "a/soft").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "x.txt");
    u->Rename(u"none", u"other");
    EXPECT_TRUE(u->Failed());
    ASSERT_EQ(::mkdir((tmp / "b/empty").c_str(), 0755), 0);
    u->RemoveDirectory(u"empty");
    EXPECT_TRUE(u->Succeeded());
    EXPECT_FALSE(filetest::Exists(tmp / "b/empty"));
    // Not offered by a union.
    u->SetMode(u"x.txt", 0600);
    EXPECT_EQ(u->ErrorCode(), Err::NotSupported);
    u->SetOwner(u"x.txt", 0, 0);
    EXPECT_EQ(u->ErrorCode(), Err::NotSupported);
    u->MakeNode(u"fifo", 3, 0600, 0, 0);
    EXPECT_EQ(u->ErrorCode(), Err::NotSupported);
    EXPECT_FALSE(filetest::Exists(tmp / "a/fifo"));
    // The first member's answers.
    EXPECT_EQ(u->GetDirectoryType(), FileType::LocalDirectory);
    EXPECT_EQ(u->GetSeparator(), u'/');
    EXPECT_FALSE(u->IsSeparator(u'\\'));
    EXPECT_TRUE(u->IsCaseSensitive());
    uint64_t total = 0, free = 0, available = 0;
    u->GetSpace(&total, &free, &available);
    EXPECT_TRUE(u->Succeeded());
    EXPECT_GT(total, 0u);
    DeviceMessage device;
    u->Control(&device);
    EXPECT_TRUE(u->Succeeded());
    struct stat st;
    ASSERT_EQ(::stat((tmp / "a").c_str(), &st), 0);
    EXPECT_EQ(device.major, major(st.st_dev));
}

TEST_F(UnionDir, IteratorsAndIdentifiersGoBackToTheirMember) {
    std::unique_ptr<list_union_dir> u(Make());
    // The listing order puts a's identifier at index 0 and b's at index 1, which the comparisons
    // below rely on.
    std::vector<std::unique_ptr<file_identifier>> ids;  // of the two x.txt
    std::string via_iterator;
    {
        std::unique_ptr<i_dir::iterator> it(u->Iterate());
        for (; it->Succeeded(); it->Next()) {
            if (String16(it->GetName()) != u"x.txt") continue;
            ids.emplace_back(it->GetIdentifier());
            ASSERT_TRUE(ids.back());
            EXPECT_EQ(ids.back()->ClassTag(), list_union_dir_id::Tag());
            // Opening goes by the iterator's position, not by its name; a lookup by name would
            // give "from a" for both entries.
            std::unique_ptr<ri_file> f(u->OpenFileAt(it.get(), false));
            ASSERT_TRUE(f);
            via_iterator += ReadAll(f.get()) + ";";
        }
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(via_iterator, "from a;from b;");  // not the first member's twice
    std::unique_ptr<file_identifier> clone(ids[1]->Clone());
    // From here on only the identifiers and the clone hold the members.
    u.reset();
    // The identifiers keep their members: even a union without members
    // opens them.
    list_union_dir empty(std::vector<rio_dir*>{});
    EXPECT_EQ(OpenAndRead(&empty, ids[0].get()), "from a");
    EXPECT_EQ(OpenAndRead(&empty, clone.get()), "from b");
    std::unique_ptr<i_dir::iterator> found(empty.FindEntryById(ids[1].get()));
    ASSERT_TRUE(found);
    EXPECT_EQ(String16(found->GetName()), u"x.txt");

    // Order: same member and entry 0; different members 1; the union's
    // identifiers after foreign ones.
    std::unique_ptr<list_union_dir> v(Make());
    // The posix_dir is a temporary destroyed at the end of this statement, so the iterator has to
    // work without it on the following lines.
    std::unique_ptr<i_dir::iterator> local(posix_dir(tmp / "a").FindEntry(u"x.txt"));
    std::unique_ptr<file_identifier> foreign(local->GetIdentifier());
    std::unique_ptr<file_identifier> foreign2(local->GetIdentifier());
    ASSERT_TRUE(foreign);
    struct Case {
        const file_identifier* a;
        const file_identifier* b;
        int32_t expected;
    };
    // Two different members give 1 in either direction, so that value says "not the same" and
    // gives no order to sort by. Only against a foreign identifier does the sign change with the
    // argument order: 1 one way, -1 the other.
    const Case cases[] = {
        {ids[0].get(), ids[0].get(), 0},    {ids[1].get(), clone.get(), 0},
        {ids[0].get(), ids[1].get(), 1},    {ids[1].get(), ids[0].get(), 1},
        {ids[0].get(), foreign.get(), 1},   {foreign.get(), ids[0].get(), -1},
        {foreign.get(), foreign2.get(), 0},
    };
    // v is a different union from the one that issued the identifiers, so the result has to come
    // from the identifiers themselves.
    for (const Case& c : cases) EXPECT_EQ(v->CompareIdentifiers(c.a, c.b), c.expected);
}

TEST_F(UnionDir, RelationsBetweenUnionsAndFolders) {
    std::unique_ptr<list_union_dir> u(Make());
    std::unique_ptr<list_union_dir> same(Make());
    std::unique_ptr<list_union_dir> shorter(new list_union_dir({new posix_dir(tmp / "a")}));
    std::unique_ptr<list_union_dir> swapped(
        new list_union_dir({new posix_dir(tmp / "b"), new posix_dir(tmp / "a")}));
    ASSERT_EQ(::mkdir((tmp / "b/sub").c_str(), 0755), 0);
    posix_dir inside(tmp / "b/sub");
    posix_dir member(tmp / "a");
    posix_dir elsewhere(tmp.path());
    struct Case {
        i_dir* other;
        int32_t expected;
    };
    // 0 means the same members in the same order, 1 a folder inside a member, and 2 no such
    // relation. A missing member or a changed order is enough for 2, and so is a member itself,
    // since it is not inside the union's folders but one of them.
    const Case cases[] = {
        {same.get(), 0}, {shorter.get(), 2}, {swapped.get(), 2}, {&inside, 1},
        {&member, 2},    {&elsewhere, 2},    {nullptr, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(u->CompareDirectory(c.other), c.expected);
}

// Change notices through the local watcher.
class UnionRecorder : public i_dir::notification {
public:
    // Called by the watcher while the test's own thread waits, so the count and the directory are
    // stored under the lock and the waiter is then woken.
    void DirectoryChanged(i_dir* directory) override {
        inside = true;
        {
            std::lock_guard<std::mutex> hold(lock);
            ++reports;
            last = directory;
            // The lock is held here and std::mutex is not recursive, so ResumeWatching must not
            // deliver a notice on this same thread before it returns.
            if (resume) directory->ResumeWatching();
            changed.notify_all();
        }
        // The pause comes after the lock is released, so WaitFor can return while this call is
        // still running; inside stays true until the pause is over.
        if (delay_ms) ::usleep(useconds_t(delay_ms) * 1000);
        inside = false;
    }
    // count is the total since the recorder was made, not the number of new notices. A notice that
    // came before the call counts too, because the predicate is checked before waiting; false
    // means the time ran out.
    bool WaitFor(int count, std::chrono::seconds wait = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, wait, [&] { return reports >= count; });
    }
    int Reports() {
        std::lock_guard<std::mutex> hold(lock);
        return reports;
    }
    std::mutex lock;
    std::condition_variable changed;
    int reports = 0;
    i_dir* last = nullptr;
    // Set by a test before it subscribes: the recorder then resumes watching from within each
    // notice, so further notices can follow without the test's help.
    bool resume = false;
    int delay_ms = 0;
    // Atomic because it is written outside the lock and read from the test's thread.
    std::atomic<bool> inside{false};
};

// A change made before a folder's first sample could become part of the state later samples are
// compared with and go unnoticed, so tests call this before touching anything. The 20 seconds are
// shared by all members, and the cast requires each member to be a posix_dir.
void WaitForSamples(list_union_dir* u) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t i = 0; i < u->MemberCount(); ++i) {
        auto* m = static_cast<posix_dir*>(u->Member(i));
        while (!DirectoryWatcher::HasSampled(m) && std::chrono::steady_clock::now() < until)
            ::usleep(10000);
        ASSERT_TRUE(DirectoryWatcher::HasSampled(m));
    }
}

// Adds files until the folder's modification time has moved (the kernel's
// time stamps are coarse).
void Touch(const std::string& folder) {
    // Seconds and nanoseconds are joined into one number so that a single comparison sees either
    // change; 1300000000 s becomes 1.3e18, well within int64_t.
    auto stamp = [&] {
        struct stat st = {};
        ::stat(folder.c_str(), &st);
        return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    };
    int64_t before = stamp();
    // Each pass uses a new name because overwriting a file does not alter its folder's
    // modification time. A later call on the same folder starts again at touch.0 and runs on until
    // it reaches a name not yet there.
    for (int i = 0; stamp() == before; ++i) {
        filetest::WriteFile(folder + "/touch." + std::to_string(i), "x");
        ::usleep(2000);
    }
}

TEST_F(UnionDir, MemberChangesReachTheSubscriber) {
    std::unique_ptr<list_union_dir> u(Make());
    // The test holds the first reference itself and gives it back with Release at the end; any
    // count above 1 belongs to the union or its members.
    auto* r = new UnionRecorder;
    u->Subscribe(r);
    ASSERT_TRUE(u->Succeeded());
    WaitForSamples(u.get());
    Touch(tmp / "a");
    ASSERT_TRUE(r->WaitFor(1));
    EXPECT_EQ(r->last, u.get());  // the union, not the member
    Touch(tmp / "b");
    ASSERT_TRUE(r->WaitFor(2));
    EXPECT_EQ(r->last, u.get());
    // a reported once and rests until resumed through the union.
    u->ResumeWatching();
    Touch(tmp / "a");
    ASSERT_TRUE(r->WaitFor(3));
    // Both members are set watching again before the listener is removed. Otherwise the silence
    // checked below could come from members still resting after their report and would prove
    // nothing.
    u->ResumeWatching();
    u->Subscribe(nullptr);
    EXPECT_EQ(r->RefCount(), 1);  // every reference given back
    Touch(tmp / "a");
    Touch(tmp / "b");
    // Waits for a fourth notice that must not come, so this line takes the full three seconds when
    // the test passes.
    EXPECT_FALSE(r->WaitFor(4, std::chrono::seconds(3)));
    EXPECT_EQ(r->Reports(), 3);
    r->Release();
}

TEST_F(UnionDir, SubscribingTheHeldListenerAgainKeepsIt) {
    std::unique_ptr<list_union_dir> u(Make());
    auto* r = new UnionRecorder;
    u->Subscribe(r);
    r->Release();  // the union holds the only reference now
    EXPECT_EQ(r->RefCount(), 1);
    // The listener passed in is the one already held. The new reference must be taken before the
    // old one is given back, or the count would reach 0 and destroy the object in between.
    u->Subscribe(r);
    ASSERT_TRUE(u->Succeeded());
    EXPECT_EQ(r->RefCount(), 1);
    WaitForSamples(u.get());
    Touch(tmp / "b");
    EXPECT_TRUE(r->WaitFor(1));
    EXPECT_EQ(r->last, u.get());
}

TEST_F(UnionDir, NoticesDuringDestructionReachNobody) {
    auto* r = new UnionRecorder;
    r->resume = true;
    // Even rounds destroy the union right after the change, odd rounds only after a notice has
    // arrived, so deletion meets the watcher at different points of its work.
    for (int round = 0; round < 4; ++round) {
        auto* u = Make();
        u->Subscribe(r);
        WaitForSamples(u);
        // One recorder serves all the rounds and its count is never reset, so each round measures
        // from its own starting value.
        int before = r->Reports();
        Touch(tmp / "a");
        // Destroyed while the watcher may be reporting.
        if (round % 2) r->WaitFor(before + 1);
        delete u;
        // Read after delete has returned: notices delivered up to that point are allowed, but none
        // may be added later.
        int after = r->Reports();
        Touch(tmp / "b");
        ::usleep(300000);
        EXPECT_EQ(r->Reports(), after);
    }
    EXPECT_EQ(r->RefCount(), 1);
    r->Release();
}

TEST_F(UnionDir, DestructionWaitsForANoticeInProgress) {
    auto* r = new UnionRecorder;
    // Keeps each notice running for 300 ms after the waiter is woken, so the delete below falls
    // inside the callback.
    r->delay_ms = 300;
    auto* u = Make();
    u->Subscribe(r);
    WaitForSamples(u);
    Touch(tmp / "a");
    ASSERT_TRUE(r->WaitFor(1));
    delete u;  // while the subscriber is still being told
    // False shows that the destructor returned only after the callback had ended; a notice still
    // running would be using a union that no longer exists.
    EXPECT_FALSE(r->inside);
    EXPECT_EQ(r->RefCount(), 1);
    r->Release();
}

}  // namespace
