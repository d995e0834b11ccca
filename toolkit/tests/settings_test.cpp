// Settings files and the registry: the parser's warnings with their line
// numbers, the value format, precedence of the files, and a write that a
// full disk or a killed process cannot turn into a lost settings file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_kit.h"
#include "toolkit/fx_files.h"
#include "toolkit/fx_settings.h"

using ToolkitTest::U;
using ToolkitTest::Utf8;

namespace {

// The stream is opened in binary, so the result can be compared byte for byte. A file that cannot
// be opened gives an empty string, just as an empty file does; a test for which that matters
// checks the file's existence or its size as well.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Points HOME at a test folder for the life of the object.
class HomeDir {
public:
    // The old value is copied before setenv, since that call may invalidate the pointer from
    // getenv. The comma puts both assignments under the if, so had_ tells an unset HOME from an
    // empty one.
    HomeDir() {
        const char* old = getenv("HOME");
        if (old) old_ = old, had_ = true;
        setenv("HOME", dir_.Path().c_str(), 1);
    }
    // The body runs before the members are destroyed, so HOME stops pointing at the folder while
    // dir_ still exists.
    ~HomeDir() {
        if (had_)
            setenv("HOME", old_.c_str(), 1);
        else
            unsetenv("HOME");
    }
    const TestSupport::TempDir& dir() const { return dir_; }
    // The path for an application without a vendor name. With a vendor there is one more folder in
    // between, and those tests spell out the path themselves.
    std::string userFile(const std::string& app) const { return dir_.Path() + "/.foxrc/" + app; }

private:
    TestSupport::TempDir dir_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(Settings, ParserWarnsWithFileAndLineAndSkipsTheLine) {
    TestSupport::TempDir dir;
    std::string text =
        "; comment\n"                   // 1
        "[Colors]\n"                    // 2
        "base = 0xff0000\n"             // 3
        "width = 12 px\n"               // 4
        "[a+b]\n"                       // 5: illegal section name
        "after = bad section\n"         // 6: still in Colors
        "[]\n"                          // 7: empty section name
        "= value\n"                     // 8: empty key
        "tab\tkey = 1\n"                // 9: illegal key name
        "quoted = \"two words\\tx\"\n"  // 10
        "broken = \"no end\n"           // 11: error parsing value
        "abc\n"                         // 12: illegal key name (the line feed)
        "[a b]\n"                       // 13
        "Key = first\n"                 // 14
        "KEY = second\n"                // 15
        "abc";                          // 16: expected '='
    std::string path = dir.Write("app", text);
    FXSettings s;
    testing::internal::CaptureStderr();
    // Bad lines do not fail the load: it still returns true, and the damage shows in the captured
    // warnings alone.
    ASSERT_TRUE(s.loadFile(U(path), true));
    std::string warnings = testing::internal::GetCapturedStderr();
    std::string p = path;
    EXPECT_EQ(warnings, p + ":5: illegal section name.\n" + p + ":7: empty section name.\n" + p +
                            ":8: empty key name.\n" + p + ":9: illegal key name.\n" + p +
                            ":11: error parsing value.\n" + p + ":12: illegal key name.\n" + p +
                            ":16: expected FX_C('=') to follow key.\n");
    // The file says "Colors" and "base"; sections and keys are found whatever their case.
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"colors"), FXString(u"BASE"), FXString())),
              "0xff0000");
    // The integer reader takes the hexadecimal prefix: 0xff0000 is 255 x 65536 = 16711680.
    EXPECT_EQ(s.readIntEntry(FXString(u"Colors"), FXString(u"base"), 0), 16711680);
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"Colors"), FXString(u"width"), FXString())), "12");
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"Colors"), FXString(u"after"), FXString())), "bad");
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"Colors"), FXString(u"quoted"), FXString())),
              "two words\tx");
    // A value that fails to parse leaves no entry at all, not even an empty one.
    EXPECT_FALSE(s.existingEntry(FXString(u"Colors"), FXString(u"broken")));
    EXPECT_TRUE(s.existingSection(FXString(u"a b")));
    // "Key" and "KEY" are one key, and within a file the later line wins.
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"a b"), FXString(u"key"), FXString())), "second");
    // Entries that come from a file do not count as changes.
    EXPECT_FALSE(s.isModified());
}

TEST(Settings, LongLinesAndNames) {
    TestSupport::TempDir dir;
    std::string longKey(200, 'k');
    std::string text = "[S]\nkey=" + std::string(1995, 'v') + "tail=1\n" + longKey + "=1\n[" +
                       std::string(201, 's') + "]\n" + std::string(199, 'k') + "=ok\n";
    std::string path = dir.Write("long", text);
    FXSettings s;
    testing::internal::CaptureStderr();
    s.loadFile(U(path), true);
    std::string w = testing::internal::GetCapturedStderr();
    // The long line arrives as a 1999-byte piece (line 2) and the rest,
    // an entry of its own (line 3).
    EXPECT_EQ(w, path + ":4: key name to long.\n" + path + ":5: section name to long.\n");
    EXPECT_EQ(s.readStringEntry(FXString(u"S"), FXString(u"key"), FXString()).length(), 1995);
    EXPECT_EQ(s.readIntEntry(FXString(u"S"), FXString(u"tail"), 0), 1);
    // A key of 199 characters is accepted where 200 was refused. It is found in S because the
    // refused section header did not change the section.
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"S"), U(std::string(199, 'k')), FXString())), "ok");
}

TEST(Settings, ValuesEncodeAndDecode) {
    struct Case {
        std::u16string value;
        const char* encoded;
    };
    const Case cases[] = {
        {u"plain", "plain"},
        {u"two words\t", "\"two words\\t\""},
        {u"q\"b\\", "\"q\\\"b\\\\\""},
        {u"caf\u00E9", "\"caf\\xE9\""},
        {u"\u20AC5", "\"\\u20AC5\""},
        {u"del\u007F", "\"del\\x7F\""},
        {u"", ""},
    };
    for (const Case& c : cases) {
        FXString v = FXString::fromUtf16(c.value.data(), int32_t(c.value.size()));
        FXString enc = FXSettings::encodeValue(v);
        EXPECT_EQ(Utf8(enc), c.encoded);
        FXString back;
        ASSERT_TRUE(FXSettings::decodeValue(Utf8(enc).c_str(), back)) << c.encoded;
        EXPECT_TRUE(back == v) << c.encoded;
    }
    FXString v;
    // An escaped zero is accepted, but the text ends there: the "b" behind it is lost.
    EXPECT_TRUE(FXSettings::decodeValue("\"a\\x00b\"", v));
    EXPECT_EQ(Utf8(v), "a");
    // An escape with too few digits before the end of the text makes decoding fail.
    EXPECT_FALSE(FXSettings::decodeValue("\"a\\x4", v));
    EXPECT_FALSE(FXSettings::decodeValue("\"a\\u12", v));
}

TEST(Settings, TypedEntries) {
    FXSettings s;
    s.writeIntEntry(FXString(u"N"), FXString(u"i"), -42);
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so it tests that the value does
    // not pass through a signed integer.
    s.writeUnsignedEntry(FXString(u"N"), FXString(u"u"), 4000000000u);
    s.writeRealEntry(FXString(u"N"), FXString(u"r"), 0.1);
    s.writeColorEntry(FXString(u"N"), FXString(u"c"), FXRGB(255, 0, 0));
    s.writeStringEntry(FXString(u"N"), FXString(u"big"), FXString(u"99999999999"));
    EXPECT_TRUE(s.isModified());
    EXPECT_EQ(s.readIntEntry(FXString(u"N"), FXString(u"i"), 0), -42);
    EXPECT_EQ(s.readUnsignedEntry(FXString(u"N"), FXString(u"u"), 0), 4000000000u);
    // The comparison is exact: the stored text must carry enough digits to give back the same
    // double.
    EXPECT_EQ(s.readRealEntry(FXString(u"N"), FXString(u"r"), 0), 0.1);
    // A colour with a known name is stored as that name, and the colour reader turns it back into
    // the value.
    EXPECT_EQ(Utf8(s.readStringEntry(FXString(u"N"), FXString(u"c"), FXString())), "red");
    EXPECT_EQ(s.readColorEntry(FXString(u"N"), FXString(u"c"), 0), FXRGB(255, 0, 0));
    // A number out of range gives the caller's default, 7, like a missing key; it is neither
    // clamped nor wrapped.
    EXPECT_EQ(s.readIntEntry(FXString(u"N"), FXString(u"big"), 7), 7);  // does not fit
    EXPECT_EQ(s.readIntEntry(FXString(u"N"), FXString(u"missing"), 5), 5);
    // Deleting from a section that does not exist creates the section, as the next check shows.
    s.deleteEntry(FXString(u"Other"), FXString(u"x"));
    EXPECT_TRUE(s.existingSection(FXString(u"Other")));
}

TEST(Registry, WritesAndReadsBackWithPrecedence) {
    HomeDir home;
    TestSupport::TempDir shared;
    shared.Write("app", "[S]\nk = shared\nonly = fromshared\n");
    {
        FXRegistry r(FXString(u"app"), FXString());
        EXPECT_TRUE(r.write());  // nothing changed: nothing written
        EXPECT_FALSE(fxfileexists(U(home.userFile("app"))));
        r.writeStringEntry(FXString(u"S"), FXString(u"k"), FXString(u"user value"));
        r.writeIntEntry(FXString(u"Win"), FXString(u"x"), 10);
        EXPECT_TRUE(r.write());
        EXPECT_FALSE(r.isModified());
    }
    std::string written = slurp(home.userFile("app"));
    // The value is quoted because of its blank. The checks search for pieces of the file, so they
    // do not depend on the order of the sections.
    EXPECT_NE(written.find("k=\"user value\"\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[Win]\nx=10\n\n"), std::string::npos) << written;
    FXRegistry r(FXString(u"app"), FXString());
    // The shared file after the user's: the user's value stays.
    EXPECT_TRUE(r.read());
    // With false as the second argument the load fills in the missing "only" but does not replace
    // the "k" read before it.
    EXPECT_TRUE(r.loadFile(U(shared.File("app")), false));
    EXPECT_EQ(Utf8(r.readStringEntry(FXString(u"S"), FXString(u"k"), FXString())), "user value");
    EXPECT_EQ(Utf8(r.readStringEntry(FXString(u"S"), FXString(u"only"), FXString())), "fromshared");
    EXPECT_EQ(r.readIntEntry(FXString(u"win"), FXString(u"X"), 0), 10);
}

TEST(Registry, DeletedSectionsStayDeleted) {
    HomeDir home;
    {
        FXRegistry r(FXString(u"app"), FXString(u"vendor"));
        r.writeStringEntry(FXString(u"S"), FXString(u"k"), FXString(u"v"));
        ASSERT_TRUE(r.write());
    }
    std::string file = home.dir().Path() + "/.foxrc/vendor/app";
    // Makes sure there was something to delete; otherwise the empty file expected below would
    // prove nothing.
    ASSERT_FALSE(slurp(file).empty());
    FXRegistry r(FXString(u"app"), FXString(u"vendor"));
    ASSERT_TRUE(r.read());
    r.deleteSection(FXString(u"S"));
    // A registry left with no entries still writes its file, empty, instead of keeping the old one
    // or removing it. Existence is checked separately because slurp cannot tell an empty file from
    // a missing one.
    EXPECT_TRUE(r.write());
    EXPECT_TRUE(fxfileexists(U(file)));
    EXPECT_EQ(slurp(file), "");
    // No temporary file is left behind.
    std::vector<FXString> list;
    fxlistfiles(list, U(home.dir().Path() + "/.foxrc/vendor"), FXString(u"app_*"), 0);
    EXPECT_TRUE(list.empty());
}

namespace {

// A registry whose temporary file is /dev/full: every write fails there.
class FullDiskRegistry : public FXRegistry {
public:
    using FXRegistry::FXRegistry;
    // Opening /dev/full succeeds and the writes fail with "no space", so the error comes up during
    // writing or flushing, not at the open. The path asked for is ignored.
    FILE* openForWriting(const FXString&) override { return fopen("/dev/full", "w"); }
};

// A registry killed after a few lines of its temporary file.
class DyingRegistry : public FXRegistry {
public:
    using FXRegistry::FXRegistry;
    // Counts calls and dies at the 50th, before that text is written. The flush matters: bytes
    // still in the stdio buffer would vanish with the process and the temporary might be empty.
    // SIGKILL cannot be caught, so no handler or destructor gets to tidy up.
    bool writeText(const char* text, FILE* file) override {
        if (++lines_ == 50) {
            fflush(file);
            raise(SIGKILL);
        }
        return FXRegistry::writeText(text, file);
    }

private:
    int lines_ = 0;
};

// A failed ASSERT_TRUE returns from this helper, not from the test that called it.
void writeOld(const std::string& app) {
    FXRegistry r(U(app), FXString());
    r.writeStringEntry(FXString(u"Old"), FXString(u"k"), FXString(u"the old set-up"));
    ASSERT_TRUE(r.write());
}

// Each entry takes a little over 200 bytes, so 200 entries make about 41 KB: enough to pass the 50
// calls of DyingRegistry and to need several new blocks on a full disk.
void fill(FXRegistry& r, int entries) {
    for (int i = 0; i < entries; ++i)
        r.writeStringEntry(FXString(u"New"), FXString().formatUtf16(u"key%d", i),
                           FXString(std::u16string(200, u'v').c_str()));
}

}  // namespace

TEST(Registry, FailedWriteKeepsTheOldFile) {
    HomeDir home;
    writeOld("app");
    std::string before = slurp(home.userFile("app"));
    ASSERT_FALSE(before.empty());
    FullDiskRegistry r(FXString(u"app"), FXString());
    fill(r, 100);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to save registry.\n");
    // The flag must survive a failed write, because write() does nothing when there are no changes
    // and a second attempt would then save nothing.
    EXPECT_TRUE(r.isModified());
    EXPECT_EQ(slurp(home.userFile("app")), before);
}

TEST(Registry, KilledDuringTheWriteKeepsTheOldFile) {
    HomeDir home;
    writeOld("app");
    std::string before = slurp(home.userFile("app"));
    // The child inherits HOME and so writes to the same folder, while the kill leaves the test
    // process alone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DyingRegistry r(FXString(u"app"), FXString());
        fill(r, 200);
        r.write();
        // Reached only if the write ended without the kill; the normal exit then fails the
        // WIFSIGNALED check. _exit skips the destructors, so the child does not clean up objects
        // that the parent still uses.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(slurp(home.userFile("app")), before);
    // The cut temporary is there, and only there.
    std::string temp = home.userFile("app") + "_" + std::to_string(child);
    // The name ends in the process id of the writer, here the child's.
    EXPECT_TRUE(fxfileexists(U(temp)));
    EXPECT_NE(slurp(temp).size(), 0u);
}

TEST(Registry, NotADirectoryIsRefused) {
    HomeDir home;
    // A plain file stands where the settings folder should be. The write must refuse it with a
    // message naming the path, and keep the changes marked as unsaved.
    home.dir().Write(".foxrc", "a file");
    FXRegistry r(FXString(u"app"), FXString());
    r.writeIntEntry(FXString(u"S"), FXString(u"k"), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              home.dir().Path() + "/.foxrc: is not a directory.\n");
    EXPECT_TRUE(r.isModified());
}

TEST(SettingsDeathTest, EmptySectionOrKeyIsFatal) {
    // In this style the child process runs the test binary afresh instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FXSettings s;
    // Both names are empty and the message speaks of the section, so the section is checked first.
    EXPECT_DEATH(s.readIntEntry(FXString(), FXString(), 0),
                 ToolkitTest::Exactly("FXSettings::readIntEntry: NULL section argument.\n"));
    EXPECT_DEATH(s.writeStringEntry(FXString(u"S"), FXString(), FXString()),
                 ToolkitTest::Exactly("FXSettings::writeStringEntry: NULL key argument.\n"));
    EXPECT_DEATH(s.deleteSection(FXString()),
                 ToolkitTest::Exactly("FXSettings::deleteSection: NULL section argument.\n"));
}

// A nearly full ext4 file system on a loop device: the write fails for lack
// of space and the old file survives byte for byte.
TEST(RegistryIntegration, FullExt4KeepsTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop device";
    if (!TestSupport::RequireTool("mkfs.ext4")) return;
    std::string mkfs = TestSupport::FindTool("mkfs.ext4");
    TestSupport::TempDir work;
    std::string image = work.File("disk.img"), mnt = work.File("mnt");
    {
        // truncate does not create a file, so an empty one is made first and then stretched to 8 x
        // 2^20 bytes, 8 MiB.
        std::ofstream(image, std::ios::binary).close();
        ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
    }
    // -F makes mkfs accept a regular file in place of a block device.
    std::vector<FXString> argv = {U(mkfs), FXString(u"-q"), FXString(u"-F"), U(image)};
    ASSERT_EQ(fxrunprogram(argv), 0);
    ASSERT_TRUE(fxmakedir(U(mnt), 0755));
    std::vector<FXString> mount = {FXString(u"/bin/mount"), FXString(u"-o"), FXString(u"loop"),
                                   U(image), U(mnt)};
    // The skip comes before the guard below exists, so nothing is unmounted that was never
    // mounted.
    if (fxrunprogram(mount) != 0) GTEST_SKIP() << "mount -o loop failed (no loop devices here)";
    // Unmounts on every return from here on, failed assertions included. It is declared after the
    // work folder and so destroyed before it: the mount is gone when the folder is removed.
    struct Unmount {
        std::string m;
        ~Unmount() { fxrunprogram({FXString(u"/bin/umount"), U(m)}); }
    } unmount{mnt};

    std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", mnt.c_str(), 1);
    {
        FXRegistry r(FXString(u"app"), FXString());
        r.writeStringEntry(FXString(u"Old"), FXString(u"k"), FXString(u"the old set-up"));
        ASSERT_TRUE(r.write());
    }
    std::string file = mnt + "/.foxrc/app";
    std::string before = slurp(file);
    // Fill the disk to the last block.
    {
        int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        // Whole blocks first, then single bytes for whatever room is left, each until write
        // reports an error. As root the test can also use the blocks that ext4 reserves, so the
        // registry finds none of those either.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    FXRegistry r(FXString(u"app"), FXString());
    fill(r, 200);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.write());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to save registry.\n");
    EXPECT_TRUE(r.isModified());
    EXPECT_EQ(slurp(file), before);
    std::vector<FXString> list;
    fxlistfiles(list, U(mnt + "/.foxrc"), FXString(u"app_*"), 0);
    // After a failed write the temporary is removed, unlike after a kill, where no code is left to
    // do it.
    EXPECT_TRUE(list.empty());
    if (oldHome.empty())
        unsetenv("HOME");
    else
        setenv("HOME", oldHome.c_str(), 1);
}

TEST(Registry, FilesAreReadFromTheSharedPlaceThenTheUsers) {
    HomeDir home;
    TestSupport::TempDir shared;
    ASSERT_EQ(mkdir(shared.File("vendor").c_str(), 0755), 0);
    // Each value names its file, and each later file sets one key fewer, so the surviving value of
    // a key shows the last file that set it: "b" is in the first two and must come out as
    // "vendor".
    shared.Write("Desktop", "[S]\na=desktop\nb=desktop\nc=desktop\nd=desktop\n");
    shared.Write("vendor/vendor", "[S]\nb=vendor\nc=vendor\nd=vendor\n");
    shared.Write("vendor/app", "[S]\nc=sharedapp\nd=sharedapp\n");
    ASSERT_EQ(mkdir((home.dir().Path() + "/.foxrc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home.dir().Path() + "/.foxrc/vendor").c_str(), 0755), 0);
    home.dir().Write(".foxrc/vendor/app", "[S]\nd=user\n");
    // Must be set before the read, which finds the shared files through it.
    setenv("FOXDIR", shared.Path().c_str(), 1);
    FXRegistry r(FXString(u"app"), FXString(u"vendor"));
    EXPECT_TRUE(r.read());
    unsetenv("FOXDIR");
    const char* expect[][2] = {
        {"a", "desktop"}, {"b", "vendor"}, {"c", "sharedapp"}, {"d", "user"}};
    for (auto& e : expect)
        EXPECT_EQ(Utf8(r.readStringEntry(FXString(u"S"), U(e[0]), FXString())), e[1]) << e[0];
    // Only the user's entries are written back, in table order: "E" hashes
    // to slot 69 x 13 mod 8 = 1, "D" to 68 x 13 mod 8 = 4.
    r.writeStringEntry(FXString(u"S"), FXString(u"e"), FXString(u"new"));
    ASSERT_TRUE(r.write());
    // "a", "b" and "c" came from the shared files and stay out of the user's file; "d" was read
    // from it and "e" is new.
    EXPECT_EQ(slurp(home.dir().Path() + "/.foxrc/vendor/app"), "[S]\ne=new\nd=user\n\n");
}
