// The writer of files that carry a password: the mode it leaves whatever
// the umask and the old file's mode, the content, the temporary file gone,
// and the old file (or a link's target) untouched when it refuses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor/secret_file.h"
#include "processor/tests/script_test_util.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(-1);
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            out.push_back(e->d_name);
    ::closedir(d);
    return out;
}

// Sets the umask for the scope of a case.
class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(SecretFile, TheModeIsOwnerOnlyAndNeverWidened) {
    struct Case {
        const char* what;
        mode_t umask;
        bool old_exists;
        mode_t old_mode;
        mode_t expected;
    };
    const Case cases[] = {
        {"new file, umask 0", 0, false, 0, 0600},
        {"new file, umask 022", 022, false, 0, 0600},
        {"new file, umask 077", 077, false, 0, 0600},
        {"old 0644 narrows", 0, true, 0644, 0600},
        {"old 0666 narrows", 022, true, 0666, 0600},
        {"old 0600 stays", 0, true, 0600, 0600},
        {"old 0400 stays read-only", 0, true, 0400, 0400},
        {"old 0440 keeps only the owner's read", 0, true, 0440, 0400},
        {"old 0755 loses execute and the rest", 0, true, 0755, 0600},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir dir;
        const std::string path = dir.File("task.xml");
        if (c.old_exists) {
            std::ofstream(path) << "old content";
            ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0) << c.what;
        }
        const std::string bytes = std::string("<batch password=\"x\">") + c.what + "</batch>";
        {
            Umask scope(c.umask);
            ASSERT_TRUE(Processor::WriteSecretFile(path, bytes)) << c.what;
        }
        EXPECT_EQ(ModeOf(path), c.expected) << c.what;
        EXPECT_EQ(Read(path), bytes) << c.what;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"task.xml"})
            << c.what << ": no temporary file is left";
        // A second save through the same path keeps the mode it now has.
        ASSERT_TRUE(Processor::WriteSecretFile(path, bytes + "!")) << c.what;
        EXPECT_EQ(ModeOf(path), c.expected) << c.what;
        EXPECT_EQ(Read(path), bytes + "!") << c.what;
    }
}

TEST(SecretFile, TheFileIsReplacedNotRewritten) {
    TestSupport::TempDir dir;
    const std::string path = dir.File("notify.config");
    std::ofstream(path) << "old";
    // A second name of the old file (a copy a reader holds open) keeps the
    // old bytes: the new content is a new file renamed over the name.
    const std::string other = dir.File("held");
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    ASSERT_TRUE(Processor::WriteSecretFile(path, "new"));
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Read(other), "old");
}

TEST(SecretFile, ALinkAtTheNameIsReplacedAndItsTargetNeverWritten) {
    TestSupport::TempDir dir;
    const std::string target = dir.File("elsewhere");
    std::ofstream(target) << "target";
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string path = dir.File("task.xml");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(Processor::WriteSecretFile(path, "secret"));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by the file";
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    EXPECT_EQ(Read(path), "secret");
    EXPECT_EQ(Read(target), "target");
    EXPECT_EQ(ModeOf(target), mode_t(0644));
}

TEST(SecretFile, RefusalsLeaveEverythingAsItWas) {
    TestSupport::TempDir dir;
    // A folder at the name.
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    EXPECT_FALSE(Processor::WriteSecretFile(dir.File("folder"), "x"));
    // A folder that does not exist.
    EXPECT_FALSE(Processor::WriteSecretFile(dir.File("missing/task.xml"), "x"));
    // No name at all.
    EXPECT_FALSE(Processor::WriteSecretFile(dir.File("folder") + "/", "x"));
    EXPECT_FALSE(Processor::WriteSecretFile("", "x"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(Names(dir.File("folder")).empty());
}

// A file system without file modes (NTFS through ntfs-3g, no user mapping):
// the file is written whole and replaced as anywhere, the warning names
// the path and never the content, and ntfsfix finds the volume sound.
TEST(SecretFileIntegration, AFileSystemWithoutModesIsWrittenAndTold) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root to mount an NTFS volume";
    if (!TestSupport::RequireTools({"mkntfs", "ntfs-3g", "ntfsfix"})) return;
    TestSupport::TempDir dir;
    const std::string image = dir.File("ntfs.img"), mnt = dir.File("mnt");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 16u << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkntfs", "-q", "-F", "-f", image}).status, 0);
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    const Platform::RunResult mounted = TestSupport::RunTool({"ntfs-3g", image, mnt});
    if (!mounted.started || mounted.status != 0)
        GTEST_SKIP() << "ntfs-3g cannot mount here (no FUSE?): " << mounted.err;
    // Unmounted however the case ends, before its folder goes.
    struct Mounted {
        std::string at;
        ~Mounted() {
            if (!at.empty()) ::umount(at.c_str());
        }
    } guard{mnt};
    const std::string path = mnt + "/task.xml";
    std::vector<std::string> traced;
    {
        ScriptTest::TraceCapture trace;
        ASSERT_TRUE(Processor::WriteSecretFile(path, "<batch>old-secret</batch>"));
        ASSERT_TRUE(Processor::WriteSecretFile(path, "<batch>new-secret</batch>"));
        traced = trace.Take();
    }
    EXPECT_EQ(Read(path), "<batch>new-secret</batch>");
    EXPECT_EQ(Names(mnt), std::vector<std::string>{"task.xml"}) << "no temporary file is left";
    ASSERT_EQ(traced.size(), 2u);
    for (const std::string& t : traced) {
        EXPECT_NE(t.find(path), std::string::npos) << t;
        EXPECT_NE(t.find("keeps no file modes"), std::string::npos) << t;
        EXPECT_EQ(t.find("secret"), std::string::npos) << t;
    }
    ASSERT_EQ(::umount(mnt.c_str()), 0);
    guard.at.clear();
    const Platform::RunResult check = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}
