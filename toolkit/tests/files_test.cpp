// Files and paths: path texts, wild cards, and file-system changes judged on
// fixtures made with ln and checked with stat, including the same file
// reached by another name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_kit.h"
#include "toolkit/fx_files.h"

using ToolkitTest::U;
using ToolkitTest::Utf8;

namespace {

// Checks the path and file functions against expected texts, against the C library and against
// what tools such as stat and getent print. Tests that touch the disk build their fixtures in a
// temporary folder, change them through the fx calls and then read the result back with slurp,
// which gives an empty string for a file it cannot open. A test that needs a tool looks it up
// first and skips without it. The current directory and the environment belong to the whole
// process, so tests that change them put them back.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a tool found on PATH; the test skips when it is missing.
std::string tool(const std::string& name) {
    return TestSupport::FindTool(name);
}

// Hands the words over as separate arguments and returns the result of fxrunprogram unchanged;
// callers take 0 as success. Text collected in out still has its closing newline.
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::vector<FXString> a;
    for (const std::string& s : argv) a.push_back(U(s));
    return fxrunprogram(a, out);
}

// Goes back to the directory the test started in, so that no later test
// runs in a removed temporary folder.
class CurrentDirKept {
public:
    // If getcwd fails, was_ stays empty and the destructor leaves the directory alone.
    CurrentDirKept() {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf)) was_ = buf;
    }
    // A destructor cannot stop the test with an ASSERT, so a failed return is just printed.
    ~CurrentDirKept() {
        if (!was_.empty() && ::chdir(was_.c_str()) != 0) std::perror("chdir");
    }

private:
    std::string was_;
};

}  // namespace

TEST(Files, PathTexts) {
    struct Case {
        FXString (*fn)(const FXString&);
        const char* in;
        const char* out;
    };
    // The directory part ends at the last slash, so "/usr/lib/" gives "/usr/lib" and an empty
    // name. A leading dot starts a name, not an extension. When simplifying, ".." cancels the part
    // before it, is dropped at the root and is kept at the front of a relative path:
    // "/./a//b/../c" loses ".", the doubled slash and "b/..", which leaves "/a/c". Dequoting skips
    // leading blanks and stops at the first blank that is neither quoted nor escaped.
    const Case cases[] = {
        {fxdirectorypart, "file", ""},
        {fxdirectorypart, "/", "/"},
        {fxdirectorypart, "/usr", "/"},
        {fxdirectorypart, "/usr/lib/", "/usr/lib"},
        {fxnamepart, "/usr/lib/", ""},
        {fxnamepart, "/usr/lib", "lib"},
        {fxtitlepart, "/a/.bashrc", ".bashrc"},
        {fxextensionpart, "/a/.bashrc", ""},
        {fxtitlepart, "b.tar.gz", "b.tar"},
        {fxextensionpart, "b.tar.gz", "gz"},
        {fxstripextension, "/x/b.tar.gz", "/x/b.tar"},
        {fxstripextension, "/x.d/b", "/x.d/b"},
        {fxsimplifypath, "/usr//local/./lib/../bin/", "/usr/local/bin/"},
        {fxsimplifypath, "a/../b", "b"},
        {fxsimplifypath, "../a", "../a"},
        {fxsimplifypath, "/..", "/"},
        {fxsimplifypath, "a/..", ""},
        {fxsimplifypath, "/./a//b/../c", "/a/c"},
        {fxsimplifypath, "../../x", "../../x"},
        {fxsimplifypath, "..", ".."},
        {fxuplevel, "/usr/lib/", "/usr"},
        {fxuplevel, "/usr/lib", "/usr"},
        {fxuplevel, "/usr", "/"},
        {fxuplevel, "usr", ""},
        {fxdequote, "  'a b'c", "a b"},
        {fxdequote, "a\\ b c", "a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8(c.fn(U(c.in))), c.out) << c.in;
    // The tail comes first and the full text second; 0 means that the text ends with the tail.
    EXPECT_EQ(fxcomparetail(FXString(u".gz"), FXString(u"b.tar.gz")), 0);
    EXPECT_NE(fxcomparetail(FXString(u".bz2"), FXString(u"b.tar.gz")), 0);
    EXPECT_TRUE(fxistopdir(FXString(u"/")));
    EXPECT_FALSE(fxistopdir(FXString(u"//")));
    // The shared "/a" is dropped, one ".." leaves "b", and "c/d" is appended. The closing slash in
    // the next check does not count as a further level.
    EXPECT_EQ(Utf8(fxrelativepath(FXString(u"/a/b"), FXString(u"/a/c/d"))), "../c/d");
    EXPECT_EQ(Utf8(fxrelativepath(FXString(u"/a/b"), FXString(u"/a/b/"))), ".");
}

TEST(Files, ExpansionOnlyWhereAsked) {
    std::string home = getenv("HOME") ? getenv("HOME") : "/";
    EXPECT_EQ(Utf8(fxexpandpath(FXString(u"~/x"))), home + "/x");
    EXPECT_EQ(Utf8(fxexpandpath(FXString(u"$HOME/x"))), home + "/x");
    EXPECT_EQ(Utf8(fxexpandpath(FXString(u"${HOME}/x"))), home + "/x");
    EXPECT_EQ(Utf8(fxexpandpath(FXString(u"$(HOME)/x"))), home + "/x");
    // A dollar sign with no name after it expands to nothing.
    EXPECT_EQ(Utf8(fxexpandpath(FXString(u"a$"))), "a");
    EXPECT_EQ(Utf8(fxexpandpath(FXString(u"~root/x"))), "/root/x");
    // A name from a disk stays the name it is.
    EXPECT_EQ(Utf8(fxabsolutepath(FXString(u"/docs"), FXString(u"~$report.docx"))),
              "/docs/~$report.docx");
    EXPECT_EQ(Utf8(fxabsolutepath(FXString(u"/docs"), FXString(u"$HOME"))), "/docs/$HOME");
}

TEST(Files, QuotingIsForShowingOnly) {
    EXPECT_EQ(Utf8(fxenquote(FXString(u"plain"))), "plain");
    EXPECT_EQ(Utf8(fxenquote(FXString(u"plain"), true)), "'plain'");
    // A quote cannot stand inside single quotes, so the text is closed after "it", an escaped
    // quote is added, and a new quoted run is opened for "s".
    EXPECT_EQ(Utf8(fxenquote(FXString(u"it's"))), "'it'\\''s'");
    // Inside single quotes a backslash is literal: it is not doubled.
    EXPECT_EQ(Utf8(fxenquote(FXString(u"a\\b"))), "'a\\b'");
    EXPECT_EQ(Utf8(fxdequote(fxenquote(FXString(u"a b")))), "a b");
}

TEST(Files, WildCards) {
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
        uint32_t flags;
        bool match;
    };
    // Several rows repeat a pattern and a name with another flag value, so that the effect of the
    // flag shows: "*" takes "a/b" with 0 and refuses it with 1. Comma and bar both separate
    // alternatives, at the top level and in nested groups, so "x(a,b(c|d))" takes "xbd" by way of
    // b and then d. A set without its closing bracket matches nothing here, while a backslash at
    // the very end of a pattern stands for itself.
    const Case cases[] = {
        {u"*.c,*.h", u"a.h", 0, true},     {u"*.c|*.h", u"a.c", 0, true},
        {u"*.c,*.h", u"a.o", 0, false},    {u"*", u"a/b", 1, false},
        {u"*", u"a/b", 0, true},           {u"*", u".profile", 4, false},
        {u".*", u".profile", 4, true},     {u"[a-c]x", u"bx", 0, true},
        {u"[a-c]x", u"dx", 0, false},      {u"[!a-c]x", u"dx", 0, true},
        {u"[^a-c]x", u"ax", 0, false},     {u"a", u"a/c", 1 | 8, true},
        {u"a*", u"ab/c", 1 | 8, false},    {u"?", u"/", 1, false},
        {u"a\\*", u"a*", 0, true},         {u"a\\*", u"ab", 0, false},
        {u"a\\", u"a\\", 0, true},         {u"a\\*", u"a\\b", 2, true},
        {u"(a|b)x", u"bx", 0, true},       {u"(a|b)x", u"cx", 0, false},
        {u"x(a,b(c|d))", u"xbd", 0, true}, {u"[ab", u"a", 0, false},
        {u"[a-]", u"-", 0, true},          {u"ABC", u"abc", 16, true},
        {u"ABC", u"abc", 0, false},        {u"*b*", u"aaabaaa", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fxmatchfile(FXString(c.pattern), FXString(c.name), c.flags), c.match)
            << Utf8(FXString(c.pattern)) << " " << Utf8(FXString(c.name)) << " " << c.flags;
}

TEST(Files, SearchPath) {
    TestSupport::TempDir dir;
    dir.Write("foxrc", "x");
    // Empty entries on both sides of the folder must not end the search early.
    std::string list = "::" + dir.Path() + "::";
    EXPECT_EQ(Utf8(fxsearchpath(U(list), FXString(u"foxrc"))), dir.File("foxrc"));
    EXPECT_EQ(Utf8(fxsearchpath(U(list), FXString(u"none"))), "");
    // A name that is already an absolute path is found although the list does not lead to it.
    EXPECT_EQ(Utf8(fxsearchpath(FXString(u"/nowhere"), U(dir.File("foxrc")))), dir.File("foxrc"));
}

TEST(Files, ModeTextAndOwnerAgreeWithStat) {
    std::string stat = tool("stat"), mkfifo = tool("mkfifo"), ln = tool("ln");
    if (stat.empty() || mkfifo.empty() || ln.empty())
        GTEST_SKIP() << "needs stat, mkfifo and ln (coreutils)";
    TestSupport::TempDir dir;
    std::string f = dir.Write("f", "data"), d = dir.File("d"), p = dir.File("p"), l = dir.File("l");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    // Set with chmod because the mode given at creation is cut by the umask. The set-user-ID bit
    // turns the owner's "x" into "s" in the mode text.
    ASSERT_EQ(chmod(f.c_str(), 04755), 0);
    ASSERT_EQ(run({mkfifo, p}), 0);
    ASSERT_EQ(run({ln, "-s", "f", l}), 0);
    struct Fixture {
        std::string path;
        // False makes the fixture use lstat, to agree with the stat tool, which describes a link
        // itself unless it is given -L.
        bool follow;
    };
    for (const Fixture& fx :
         {Fixture{f, true}, Fixture{d, true}, Fixture{p, true}, Fixture{l, false},
          Fixture{"/tmp", true}, Fixture{"/dev/null", true}}) {
        std::string want;
        ASSERT_EQ(run({stat, "-c", "%A", fx.path}, &want), 0);
        // Strips the closing newline. If the output held nothing else, find_last_not_of returns
        // npos, npos + 1 wraps to 0 and the whole text is erased.
        want.erase(want.find_last_not_of('\n') + 1);
        struct stat st;
        ASSERT_EQ(fx.follow ? ::stat(fx.path.c_str(), &st) : ::lstat(fx.path.c_str(), &st), 0);
        EXPECT_EQ(Utf8(fxmodetext(st.st_mode)), want) << fx.path;
        std::string owner;
        // With -L the tool follows links, so for the link row the expected owner is that of the
        // file it points to.
        ASSERT_EQ(run({stat, "-L", "-c", "%U", fx.path}, &owner), 0);
        owner.erase(owner.find_last_not_of('\n') + 1);
        EXPECT_EQ(Utf8(fxfileowner(U(fx.path))), owner) << fx.path;
    }
    EXPECT_EQ(Utf8(fxmodetext(S_IFDIR | 0755)), "drwxr-xr-x");
    EXPECT_EQ(Utf8(fxmodetext(S_IFREG | 04755)), "-rwsr-xr-x");
    EXPECT_TRUE(fxislink(U(l)));
    // Also true for the link, because this query follows it to the plain file f, while fxislink
    // looks at the link itself.
    EXPECT_TRUE(fxisfile(U(l)));
    EXPECT_TRUE(fxissetuid(U(f)));
    EXPECT_EQ(fxfilesize(U(f)), 4u);
}

TEST(Files, TheSameFileByAnotherNameIsNeverOverwritten) {
    std::string ln = tool("ln");
    if (ln.empty()) GTEST_SKIP() << "needs ln (coreutils)";
    TestSupport::TempDir dir;
    std::string a = dir.Write("a", "precious data");
    ASSERT_EQ(run({ln, a, dir.File("hard")}), 0);
    ASSERT_EQ(run({ln, "-s", a, dir.File("soft")}), 0);
    // Declared after dir and so destroyed before it: the process leaves the temporary folder
    // before the folder is removed.
    CurrentDirKept kept;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    struct Case {
        const char* what;
        std::string target;
    };
    // These names differ from the source as text but lead to the same inode, so comparing the
    // paths as strings would not be enough.
    const Case cases[] = {
        {"hard link", dir.File("hard")},
        {"dot path", "./a"},
        {"doubled slash", dir.Path() + "//a"},
    };
    // Overwriting is allowed in these calls, so an existing target is no ground for refusal; the
    // identity of the files has to be. Opening the target for writing would empty the source as
    // well, which is why the contents are read again after the calls.
    for (const Case& c : cases) {
        EXPECT_FALSE(fxcopyfiles(U(a), U(c.target), true)) << c.what;
        EXPECT_FALSE(fxmovefiles(U(a), U(c.target), true)) << c.what;
        EXPECT_FALSE(fxconcatfiles(U(a), U(a), U(c.target), true)) << c.what;
        EXPECT_FALSE(fxlinkfiles(U(a), U(c.target), true)) << c.what;
        EXPECT_EQ(slurp(a), "precious data") << c.what;
        EXPECT_TRUE(fxidentical(U(a), U(c.target))) << c.what;
    }
    // Moving the file onto a link to itself would remove the data with the
    // link's target gone: refused.
    EXPECT_FALSE(fxmovefiles(U(dir.File("soft")), U(a), true));
    EXPECT_FALSE(fxcopyfiles(U(dir.File("soft")), U(a), true));
    EXPECT_FALSE(fxconcatfiles(U(dir.File("soft")), U(a), U(a), true));
    // Here neither source is spelled like the target: one reaches it through a symbolic link, the
    // other through a hard link.
    EXPECT_FALSE(fxconcatfiles(U(dir.File("soft")), U(dir.File("hard")), U(a), true));
    // Nor a folder that holds the source.
    EXPECT_FALSE(fxmovefiles(U(a), U(dir.Path()), true));
    EXPECT_FALSE(fxcopyfiles(U(a), U(dir.Path()), true));
    EXPECT_EQ(slurp(a), "precious data");
    EXPECT_FALSE(fxidentical(U(a), U(dir.File("soft"))));  // links are not followed
}

TEST(Files, CopyMoveAndRemoveTrees) {
    std::string ln = tool("ln");
    if (ln.empty()) GTEST_SKIP() << "needs ln (coreutils)";
    TestSupport::TempDir dir;
    std::string src = dir.File("src");
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    // The unusual mode 0700 shows later whether the copy took over the folder's permissions or got
    // default ones.
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0700), 0);
    dir.Write("src/one", "1");
    dir.Write("src/sub/two", "22");
    ASSERT_EQ(run({ln, "-s", ".", src + "/self"}), 0);
    // A tree with a link to itself copies the link and does not loop.
    ASSERT_TRUE(fxcopyfiles(U(src), U(dir.File("copy")), false));
    EXPECT_EQ(slurp(dir.File("copy/sub/two")), "22");
    EXPECT_TRUE(fxislink(U(dir.File("copy/self"))));
    EXPECT_EQ(Utf8(fxreadlinktext(U(dir.File("copy/self")))), ".");
    EXPECT_EQ(fxfilemode(U(dir.File("copy/sub"))) & 0777, 0700u);
    // A copy into a folder inside itself stops at its own target.
    ASSERT_TRUE(fxcopyfiles(U(src), U(src + "/sub/inner"), false));
    EXPECT_EQ(slurp(src + "/sub/inner/one"), "1");
    // The source tree now contains the copy itself. Had the walk gone into its own target, a
    // second "sub/inner" would appear inside the first, and so on without end.
    EXPECT_FALSE(fxfileexists(U(src + "/sub/inner/sub/inner")));
    // Moving onto an existing target: refused without overwrite, replaces
    // the whole target tree with it.
    std::string other = dir.File("other");
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    dir.Write("other/old", "old");
    EXPECT_FALSE(fxmovefiles(U(dir.File("copy")), U(other), false));
    EXPECT_TRUE(fxfileexists(U(other + "/old")));
    EXPECT_TRUE(fxmovefiles(U(dir.File("copy")), U(other), true));
    // The old file is gone, so the target tree was replaced and not merged with the moved one.
    EXPECT_FALSE(fxfileexists(U(other + "/old")));
    EXPECT_EQ(slurp(other + "/one"), "1");
    EXPECT_FALSE(fxfileexists(U(dir.File("copy"))));
    // Overwriting a folder that holds the source is refused.
    EXPECT_FALSE(fxmovefiles(U(src + "/sub/two"), U(src), true));
    EXPECT_EQ(slurp(src + "/sub/two"), "22");
    // The tree still holds the link to its own folder; removal has to delete that link and not
    // walk through it.
    EXPECT_TRUE(fxremovefiles(U(src)));
    EXPECT_FALSE(fxfileexists(U(src)));
    // Concatenation.
    std::string x = dir.Write("x", "ab"), y = dir.Write("y", "cd");
    EXPECT_TRUE(fxconcatfiles(U(x), U(y), U(dir.File("xy")), false));
    EXPECT_EQ(slurp(dir.File("xy")), "abcd");
    // The target exists since the call above, and overwriting is not allowed this time.
    EXPECT_FALSE(fxconcatfiles(U(x), U(y), U(dir.File("xy")), false));
}

TEST(Files, UniqueAndBackupNames) {
    TestSupport::TempDir dir;
    EXPECT_EQ(Utf8(fxuniquename(U(dir.File("a.txt")))), dir.File("a.txt"));
    dir.Write("a.txt", "");
    // The number goes between title and extension and starts at 0, whereas a backup number follows
    // the whole name and starts at 1. A name that is still free comes back unchanged, as checked
    // above.
    EXPECT_EQ(Utf8(fxuniquename(U(dir.File("a.txt")))), dir.File("a0.txt"));
    EXPECT_EQ(Utf8(fxbackupname(U(dir.File("a.txt")))), dir.File("a.txt.~1~"));
    std::vector<FXString> list;
    EXPECT_EQ(fxlistfiles(list, U(dir.Path()), FXString(u"*.txt"), 0), 1);
    // An empty directory text yields the single entry "/". The list is reused from the call
    // before, so finding "/" at index 0 also shows that the earlier result is gone.
    EXPECT_EQ(fxlistfiles(list, FXString(), FXString(u"*"), 0), 1);
    EXPECT_EQ(Utf8(list[0]), "/");
}

TEST(Files, TimesAreSixtyFourBit) {
    // 4102444800 is above 2147483647, the largest signed 32-bit value. Cut to 32 bits it would
    // become -192522496, a moment in 1963.
    EXPECT_EQ(Utf8(fxformattime(FXString(u"%Y"), int64_t(4102444800))), "2100");  // beyond 2038
    EXPECT_GT(fxnow(), int64_t(1700000000));
}

// Two fresh ext4 images: their first files have the same inode number on
// different devices, so only the device tells them apart.
TEST(FilesIntegration, SameInodeOnTwoDevicesIsNotTheSameFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount loop devices";
    std::string mkfs = tool("mkfs.ext4");
    if (mkfs.empty()) GTEST_SKIP() << "needs mkfs.ext4 (e2fsprogs)";
    TestSupport::TempDir work;
    std::string mnt[2];
    // Declared after work, so the file systems are unmounted before the temporary folder is
    // removed, also when an ASSERT or a skip leaves the test early.
    struct Unmount {
        std::vector<std::string> m;
        ~Unmount() {
            for (const std::string& p : m) run({"/bin/umount", p});
        }
    } unmount;
    for (int i = 0; i < 2; ++i) {
        std::string image = work.File("d" + std::to_string(i) + ".img");
        std::ofstream(image).close();
        // Extends the empty file to 8 x 1048576 = 8388608 bytes, room for a small file system.
        ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
        ASSERT_EQ(run({mkfs, "-q", "-F", image}), 0);
        mnt[i] = work.File("m" + std::to_string(i));
        ASSERT_EQ(mkdir(mnt[i].c_str(), 0755), 0);
        if (run({"/bin/mount", "-o", "loop", image, mnt[i]}) != 0)
            GTEST_SKIP() << "mount -o loop failed";
        // Noted only once the mount has succeeded, so that the destructor does not try to unmount
        // a plain folder.
        unmount.m.push_back(mnt[i]);
        std::ofstream(mnt[i] + "/file") << "disk " << i;
    }
    struct stat s0, s1;
    ASSERT_EQ(stat((mnt[0] + "/file").c_str(), &s0), 0);
    ASSERT_EQ(stat((mnt[1] + "/file").c_str(), &s1), 0);
    // A precondition of the test: with different inode numbers, the checks below would pass even
    // if the device were ignored.
    ASSERT_EQ(s0.st_ino, s1.st_ino);
    ASSERT_NE(s0.st_dev, s1.st_dev);
    EXPECT_FALSE(fxidentical(U(mnt[0] + "/file"), U(mnt[1] + "/file")));
    // A comparison by inode alone would take these for one file and refuse the copy.
    EXPECT_TRUE(fxcopyfiles(U(mnt[0] + "/file"), U(mnt[1] + "/file"), true));
    EXPECT_EQ(slurp(mnt[1] + "/file"), "disk 0");
    // Across file systems a move copies, then removes the source.
    EXPECT_TRUE(fxmovefiles(U(mnt[0] + "/file"), U(mnt[1] + "/moved"), false));
    EXPECT_EQ(slurp(mnt[1] + "/moved"), "disk 0");
    EXPECT_FALSE(fxfileexists(U(mnt[0] + "/file")));
}

// Each permission query reads its own bit of the mode the chmod tool set,
// and fxsetmode sets what stat then reports.
TEST(Files, PermissionQueriesReadTheirOwnBits) {
    const std::string chmod = tool("chmod"), stat = tool("stat");
    if (chmod.empty() || stat.empty()) GTEST_SKIP() << "needs chmod and stat (coreutils)";
    TestSupport::TempDir dir;
    dir.Write("f", "x");
    const FXString f = U(dir.File("f"));
    using Query = bool (*)(const FXString&);
    struct Bit {
        Query query;
        uint32_t bits;
    };
    // The last three rows ask for three bits at once and need all of them: mode 0750 has 0050 in
    // the group place, which is not 0070, so that query must say no.
    const Bit bits[] = {
        {fxisownerreadable, 0400},
        {fxisownerwritable, 0200},
        {fxisownerexecutable, 0100},
        {fxisgroupreadable, 0040},
        {fxisgroupwritable, 0020},
        {fxisgroupexecutable, 0010},
        {fxisotherreadable, 0004},
        {fxisotherwritable, 0002},
        {fxisotherexecutable, 0001},
        {fxissetuid, 04000},
        {fxissetgid, 02000},
        {fxissticky, 01000},
        {fxisownerreadwriteexecute, 0700},
        {fxisgroupreadwriteexecute, 0070},
        {fxisotherreadwriteexecute, 0007},
    };
    // Mode 0 also works for the file's owner, since reading a file's mode takes search permission
    // on its folder and no permission on the file.
    for (uint32_t mode : {0u, 07777u, 0400u, 0750u, 04711u, 02070u, 01007u, 0123u}) {
        char text[8];
        std::snprintf(text, sizeof text, "%o", mode);
        ASSERT_EQ(run({chmod, text, dir.File("f")}), 0);
        for (const Bit& b : bits)
            EXPECT_EQ(b.query(f), (mode & b.bits) == b.bits) << std::oct << mode << " " << b.bits;
        // The mask leaves the permission and special bits, so a file type in the returned mode
        // would not disturb the comparison.
        EXPECT_EQ(fxfilemode(f) & 07777u, mode);
    }
    ASSERT_TRUE(fxsetmode(f, 0640));
    std::string out;
    ASSERT_EQ(run({stat, "-c", "%a", dir.File("f")}, &out), 0);
    EXPECT_EQ(out, "640\n");
    const FXString missing = U(dir.File("none"));
    // A file that does not exist answers false to every query, the same answer as for a cleared
    // bit.
    for (const Bit& b : bits) EXPECT_FALSE(b.query(missing));
    EXPECT_FALSE(fxsetmode(missing, 0600));
    EXPECT_FALSE(fxsetmode(FXString(), 0600));
}

// The current directory, the directory of a path and the home directory
// when HOME is unset (from the user database, as getent reports it).
TEST(Files, PlacesOfThisProcess) {
    const std::string getent = tool("getent");
    if (getent.empty()) GTEST_SKIP() << "needs getent (libc-bin)";
    CurrentDirKept kept;
    TestSupport::TempDir dir;
    dir.Write("f", "");
    const FXString before = fxcurrentdir();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(fxsetcurrentdir(U(dir.Path())));
    char real[4096];
    // The system reports the current directory with symbolic links resolved, so the temporary path
    // is resolved too before comparing.
    ASSERT_NE(::realpath(dir.Path().c_str(), real), nullptr);
    EXPECT_EQ(Utf8(fxcurrentdir()), real);
    EXPECT_EQ(Utf8(fxgetcurrentdir()), real);
    // A bare name belongs to the current directory. For a file the directory comes back with its
    // closing slash, while a path that is itself a directory comes back as given.
    EXPECT_EQ(Utf8(fxdirectoryof(FXString(u"f"))), real);
    EXPECT_EQ(Utf8(fxdirectoryof(U(dir.File("f")))), dir.Path() + "/");
    EXPECT_EQ(Utf8(fxdirectoryof(U(dir.Path()))), dir.Path());
    EXPECT_FALSE(fxsetcurrentdir(FXString()));
    EXPECT_FALSE(fxsetcurrentdir(U(dir.File("none"))));
    // The two failed changes above must leave the process where it was.
    EXPECT_EQ(Utf8(fxcurrentdir()), real);
    ASSERT_TRUE(fxsetcurrentdir(before));
    EXPECT_EQ(fxprocessid(), int32_t(::getpid()));

    std::string entry;
    ASSERT_EQ(run({getent, "passwd", "root"}, &entry), 0);
    // name:password:uid:gid:comment:home:shell
    size_t at = 0;
    // Steps past five colons to the start of the home field. In "root:x:0:0:root:/root:/bin/sh" at
    // becomes 5, 7, 9, 11 and 16; the next colon is at 21, so 5 characters, "/root", are taken.
    for (int i = 0; i < 5; ++i) at = entry.find(':', at) + 1;
    const std::string rootHome = entry.substr(at, entry.find(':', at) - at);
    EXPECT_EQ(Utf8(fxhomedirectory(FXString(u"root"))), rootHome);
    EXPECT_EQ(Utf8(fxhomedirectory(FXString(u"no-such-user-here"))), "/");
    const char* home = std::getenv("HOME");
    // Copied as text, because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run.
    const std::string savedHome = home ? home : "";
    const char* user = std::getenv("USER");
    const std::string savedUser = user ? user : "";
    ::setenv("HOME", "/elsewhere", 1);
    EXPECT_EQ(Utf8(fxhomedirectory()), "/elsewhere");
    ::unsetenv("HOME");
    ::setenv("USER", "root", 1);
    // Without HOME, the user named by USER is looked up in the user database.
    EXPECT_EQ(Utf8(fxhomedirectory()), rootHome);
    // HOME needs no else branch: if it was unset at the start, the unsetenv above has already
    // restored that. USER was set by the test, so it has to be removed again.
    if (home) ::setenv("HOME", savedHome.c_str(), 1);
    if (user)
        ::setenv("USER", savedUser.c_str(), 1);
    else
        ::unsetenv("USER");
}
