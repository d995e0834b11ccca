/*
 * Checks how paths resolve to directory objects, and what the path cache and the object cache keep
 * or drop on the way. Each test builds its own Tree, fills the driver's nodes through AddDirectory
 * and AddFile, and then goes through Resolve or one of the FileSys path calls. Results are judged
 * by object identity, by the counters PathCacheSize, DirectoryCount and created, and by the nodes
 * themselves. Expected refusals run inside Code, which turns a thrown Common::Error into its
 * number.
 */
#include "file/filesys/dir_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_driver.h"
#include "testkit/mem_disk.h"

namespace {

using FsTest::TestDirectory;
using FsTest::TestDriver;

// The driver is given a pointer to the disk, so the disk is declared first: members are destroyed
// in reverse order and the driver goes before it.
struct Tree {
    TestSupport::MemDisk disk{4096};
    std::unique_ptr<TestDriver> driver;
    explicit Tree(bool fold_case = false)
        : driver(std::make_unique<TestDriver>(&disk, 0, 4096, fold_case)) {}
    TestDriver* operator->() { return driver.get(); }
    FileSystemDriver::DirectoryObject* Resolve(const std::u16string& path) {
        return FileSys::ResolvePath(driver.get(), path.c_str());
    }
};

// Gives 0 when f returns normally, so comparing with 0 asserts success; an exception of another
// type passes through and fails the test.
uint32_t Code(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

TEST(DirectoryCache, TheRootNeedsNoPathCache) {
    Tree t;
    auto* root = t.Resolve(u"/");
    EXPECT_EQ(root->Id(), 0u);
    EXPECT_EQ(t->PathCacheSize(), 0u);
    EXPECT_EQ(t.Resolve(u"/"), root) << "the same cached object";
    EXPECT_EQ(t->created, 1);
}

TEST(DirectoryCache, NormalisationSharesOneEntryWhereTheFileSystemFoldsCase) {
    // The two entries are the prefixes /Docs and /Docs/Letters. Without folding, DOCS matches no
    // child of the root, so the second spelling ends in 0x40011.
    struct Case {
        bool fold;
        size_t entries;
        uint32_t second;
    } cases[] = {{true, 2, 0}, {false, 2, 0x40011}};
    for (const Case& c : cases) {
        Tree t(c.fold);
        uint32_t docs = t->AddDirectory(0, u"Docs");
        uint32_t letters = t->AddDirectory(docs, u"Letters");
        EXPECT_EQ(t.Resolve(u"/Docs/Letters")->Id(), letters);
        EXPECT_EQ(t->PathCacheSize(), c.entries);
        int created = t->created;
        // Where Resolve throws, the inner comparison is never reached and only the code is judged.
        uint32_t code = Code([&] { EXPECT_EQ(t.Resolve(u"/DOCS/letters")->Id(), letters); });
        EXPECT_EQ(code, c.second) << c.fold;
        if (c.fold) {
            EXPECT_EQ(t->PathCacheSize(), c.entries) << "one entry for both spellings";
            EXPECT_EQ(t->created, created) << "nothing read again";
        }
    }
}

TEST(DirectoryCache, Path257EmptiesTheCacheAndALongWalkKeepsEightObjects) {
    Tree t;
    // The first letter cycles through 26 values and the second advances after each cycle, so all
    // 257 names differ: i = 1 gives dBa, used below, and i = 256 gives dWj.
    for (int i = 0; i < 257; ++i)
        t->AddDirectory(0, u"d" + std::u16string(1, char16_t(u'A' + i % 26)) +
                               std::u16string(1, char16_t(u'a' + i / 26)));
    int n = 0;
    for (auto& [name, id] : t->nodes.at(0).children) {
        t.Resolve(u"/" + name);
        ++n;
        if (n == 256) {
            EXPECT_EQ(t->PathCacheSize(), 256u);
        }
        EXPECT_LE(t->DirectoryCount(), 8u) << "at most 8 unpinned objects";
    }
    EXPECT_EQ(n, 257);
    EXPECT_EQ(t->PathCacheSize(), 0u) << "the 257th prefix empties the cache";

    // A chain of 20 nested directories takes one resolution through more objects than the limit of
    // 8, so eviction has to happen during the walk itself.
    uint32_t parent = 0;
    std::u16string path;
    for (int i = 0; i < 20; ++i) {
        parent = t->AddDirectory(parent, u"deep");
        path += u"/deep";
    }
    auto* pinned = t.Resolve(u"/dB" + std::u16string(u"a"));
    FileSys::DirectoryPin pin(pinned);
    auto* end = t.Resolve(path);
    EXPECT_EQ(end->Id(), parent);
    EXPECT_EQ(t->DirectoryCount(), 8u) << "the pinned one and the 7 most recently used";
    EXPECT_EQ(FileSys::GetDirectory(t.driver.get(), parent), end);
    EXPECT_EQ(t.Resolve(u"/dBa"), pinned) << "the pinned object survived";
}

TEST(DirectoryCache, MissingAndNonDirectoryComponentsKeepWhatWasResolved) {
    Tree t;
    uint32_t a = t->AddDirectory(0, u"a");
    t->AddFile(a, u"f", 100, 10);
    // The walk ends at the absent component, so x is never looked up.
    EXPECT_EQ(Code([&] { t.Resolve(u"/a/missing/x"); }), 0x40011u);
    EXPECT_EQ(t->PathCacheSize(), 1u) << "the prefix /a stays";
    // Here the name exists but is a file, which gives a different code from an absent name.
    EXPECT_EQ(Code([&] { t.Resolve(u"/a/f"); }), 0x40007u);
    EXPECT_EQ(Code([&] { t.Resolve(u"a"); }), 0x40007u) << "no leading separator";
    EXPECT_EQ(Code([&] { t.Resolve(u"/a//b"); }), 0x40007u) << "empty component";
}

TEST(DirectoryCache, RenameRefusesTheRootAndCyclesAndClearsThePathCache) {
    Tree t;
    uint32_t a = t->AddDirectory(0, u"a");
    uint32_t b = t->AddDirectory(a, u"b");
    t->AddDirectory(b, u"c");
    t->AddFile(0, u"file", 100, 10);
    // Besides the root as source or target, these would put a directory under itself: for /a to
    // /a/b/a the new parent /a/b lies below /a, and for /a to /a/x it is /a itself.
    struct Case {
        const char16_t* from;
        const char16_t* to;
        uint32_t code;
    } refused[] = {
        {u"/", u"/x", 0x40009},    {u"/a", u"/", 0x40009},          {u"/a", u"/a/b/a", 0x40009},
        {u"/a", u"/a/x", 0x40009}, {u"/a/b", u"/a/b/c/b", 0x40009},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Code([&] { FileSys::PathRename(t.driver.get(), c.from, c.to); }), c.code)
            << std::string(c.from, c.from + std::char_traits<char16_t>::length(c.from));
        EXPECT_EQ(t->nodes.at(0).children.count(u"a"), 1u) << "nothing changed";
        EXPECT_EQ(t->nodes.at(a).children.count(u"b"), 1u);
    }
    // A file goes into a subdirectory without the cycle walk.
    FileSys::PathRename(t.driver.get(), u"/file", u"/a/b/file");
    EXPECT_EQ(t->nodes.at(b).children.count(u"file"), 1u);
    // Fills the path cache again, so that the zero after the next rename can only come from that
    // rename.
    t.Resolve(u"/a/b/c");
    ASSERT_GT(t->PathCacheSize(), 0u);
    FileSys::PathRename(t.driver.get(), u"/a/b/c", u"/c");
    EXPECT_EQ(t->PathCacheSize(), 0u) << "a directory moved";
    EXPECT_EQ(t.Resolve(u"/c")->Id(), t->nodes.at(0).children.at(u"c"));
    // A prefix surviving from before the move would still resolve here.
    EXPECT_EQ(Code([&] { t.Resolve(u"/a/b/c"); }), 0x40011u);
}

TEST(DirectoryCache, RemovalRefusesTheRootPinnedAndNonEmptyDirectories) {
    Tree t;
    uint32_t full = t->AddDirectory(0, u"full");
    t->AddFile(full, u"entry", 100, 1);
    t->AddDirectory(0, u"open");
    t->AddDirectory(0, u"gone");
    EXPECT_EQ(Code([&] { FileSys::PathRemoveDirectory(t.driver.get(), u"/"); }), 0x40008u);
    EXPECT_EQ(Code([&] { FileSys::PathRemoveDirectory(t.driver.get(), u"/full"); }), 0x40008u);
    {
        // The pin lasts to the end of this block, which is why the same removal succeeds right
        // after it.
        FileSys::DirectoryPin pin(t.Resolve(u"/open"));
        EXPECT_EQ(Code([&] { FileSys::PathRemoveDirectory(t.driver.get(), u"/open"); }), 0x40008u);
    }
    EXPECT_EQ(TestDirectory::removed, 0) << "the driver was never asked";
    FileSys::PathRemoveDirectory(t.driver.get(), u"/open");
    FileSys::PathRemoveDirectory(t.driver.get(), u"/gone");
    EXPECT_EQ(TestDirectory::removed, 2);
    EXPECT_EQ(t->nodes.at(0).children.size(), 1u);
    EXPECT_EQ(t->PathCacheSize(), 1u) << "only /full is left of the resolved paths";
    EXPECT_EQ(Code([&] { t.Resolve(u"/gone"); }), 0x40011u);
}

TEST(DirectoryCache, LinksAndSymlinksGoToTheDirectoriesOfTheirPaths) {
    Tree t;
    uint32_t a = t->AddDirectory(0, u"a");
    uint32_t f = t->AddFile(0, u"f", 100, 1);
    // The new name comes first and the existing file second; afterwards both names lead to the
    // same id.
    FileSys::PathLink(t.driver.get(), u"/a/second", u"/f");
    EXPECT_EQ(t->nodes.at(a).children.at(u"second"), f);
    EXPECT_EQ(Code([&] { FileSys::PathSymlink(t.driver.get(), u"/a/l", u"target"); }), 0x4000eu)
        << "the driver's refusal passes unchanged";
}

}  // namespace
