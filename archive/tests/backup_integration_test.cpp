// File-level backups judged from outside: Python's zlib walks a whole
// archive of several pits, hard links on two ext2 volumes with equal inode
// numbers stay apart, and appends killed at random points leave an archive
// that opens at its last complete pit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "archive/essence.h"
#include "file/posix_dir.h"
#include "processor/platform.h"
#include "testkit/image_disk.h"

using namespace Archive;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are there for the next backup to read.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One byte in about seven takes an arbitrary value and the others are a, b or c, so the data
// compresses, but not to nothing. The same seed gives the same bytes.
std::string Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen() % 7 == 0 ? gen() : 'a' + gen() % 3);
    return s;
}

// Runs one backup into archive.pit in the folder of the given path; the path's own last part is
// not used. The mode matters only when appending. A result that tests false means success.
Common::Error Backup(const std::string& source, const std::string& archive, bool append,
                     uint32_t mode = 0) {
    posix_dir src(source);
    posix_dir folder(fs::path(archive).parent_path().string());
    const std::u16string name = u"archive.pit";
    // Declared before the objects that get its raw pointer, so it is destroyed after them.
    std::unique_ptr<rio_file> file(append ? folder.OpenFileReadWrite(name.c_str(), false)
                                          : folder.CreateFile(name.c_str(), false, nullptr));
    if (!file) return folder.TakeError();
    Common::Error e;
    std::unique_ptr<Archiver> archiver;
    std::unique_ptr<Creator> creator;
    std::unique_ptr<Backuper> backuper;
    if (append) {
        archiver = CreateArchiver(file.get(), PasswordRecord{}, mode, &e);
        // A null archiver with no error set must not look like success to the caller, so an error
        // is made up here.
        if (!archiver) return e ? e : Common::Error(COMMON_HERE, Processor::Err::Corrupted);
        backuper = archiver->StartBackup(&src, 0, nullptr);
    } else {
        creator = CreateCreator(file.get(), PasswordRecord{}, &e);
        backuper = creator->StartBackup(&src, 0, nullptr);
    }
    if (!backuper) return Common::Error(COMMON_HERE, Processor::Err::CreateError);
    return backuper->Run();
}

// The bytes of a stored file, found by its path in the newest pit.
std::string ReadStored(Essence& essence, uint32_t pit_number, const char16_t* path, bool* found) {
    Pit* pit = nullptr;
    *found = false;
    // GetPit returns an error, so true means failure, and found stays false.
    if (essence.GetPit(pit_number, pit)) return "";
    std::unique_ptr<i_dir> top(pit->OpenContents());
    std::unique_ptr<si_file> f(top->OpenFile(path, false));
    if (!f) return "";
    *found = true;
    std::string s;
    char buffer[65536];
    uint32_t n = 0;
    // A read may give fewer bytes than asked for; only a count of zero or a failure ends the loop.
    do {
        f->Read(buffer, sizeof buffer, n);
        s.append(buffer, n);
    } while (n && f->Succeeded());
    // Bytes read before a failure must not pass for the whole file.
    if (f->Failed()) *found = false;
    return s;
}

// An ext2 file system in an image file, mounted through a loop device. Each step of the
// constructor needs the one before it and returns on failure, which leaves mounted_ false for Ok
// to report.
class MountedExt2 {
public:
    MountedExt2(const std::string& image, const std::string& at, uint64_t bytes) : at_(at) {
        fs::create_directories(at);
        if (!MakeImageFile(image, bytes)) return;
        auto made = RunTool({"mkfs.ext2", "-q", "-F", image});
        if (!made.started || made.status != 0) return;
        loop_ = std::make_unique<LoopDevice>(image);
        if (!loop_->Ok()) return;
        mounted_ = ::mount(loop_->Device().c_str(), at.c_str(), "ext2", 0, nullptr) == 0;
    }
    ~MountedExt2() {
        // This runs before loop_ is destroyed, so the file system is off the device by the time
        // the device is released.
        if (mounted_) ::umount(at_.c_str());
    }
    MountedExt2(const MountedExt2&) = delete;
    MountedExt2& operator=(const MountedExt2&) = delete;
    bool Ok() const { return mounted_; }

private:
    std::string at_;
    std::unique_ptr<LoopDevice> loop_;
    bool mounted_ = false;
};

}  // namespace

TEST(FileBackupIntegration, PythonWalksEveryPitOfTheArchive) {
    if (!RequireTool("python3")) return;
    TempDir dir;
    const std::string source = dir.File("source"), archive = dir.File("archive.pit");
    fs::create_directories(source + "/a/b");
    WriteFile(source + "/a/one", Random(100000, 1));
    WriteFile(source + "/a/b/two", Random(3000, 2));
    WriteFile(source + "/three", "");
    ASSERT_FALSE(Backup(source, archive, false));
    // One byte longer than before, so the change shows in the size and does not rest on the
    // timestamps alone.
    WriteFile(source + "/a/one", Random(100001, 3));
    ASSERT_FALSE(Backup(source, archive, true));
    // Nothing was written since the last append, yet this pit is expected to hold the changed file
    // again: a differential backup compares with the full pit, not with the newest one.
    ASSERT_FALSE(Backup(source, archive, true, BackupMode::Differential));
    auto r = Platform::Run(
        {"python3", std::string(TEST_SOURCE_DIR) + "/record_tool.py", "archive", archive});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Pit 0 stores five entries (folders a and b, three files), each with a
    // file record: a file's attributes, contents, times and owner and mode,
    // a folder's attributes and owner and mode. The appended pits store the
    // changed file only.
    EXPECT_EQ(r.out, "pit 0 files 5 data 16\npit 1 files 1 data 4\npit 2 files 1 data 4\nOK\n")
        << r.out;
}

TEST(FileBackupIntegration, EqualInodesOnTwoVolumesAreNotLinks) {
    if (!IsRoot()) GTEST_SKIP() << "mounting loop devices needs root";
    if (!RequireTools({"mkfs.ext2", "losetup"})) return;
    // Declared before the volumes, so that both are unmounted before the folder that holds them
    // goes.
    TempDir dir;
    const std::string source = dir.File("source"), archive = dir.File("archive.pit");
    MountedExt2 one(dir.File("one.img"), source + "/one", 4 << 20);
    MountedExt2 two(dir.File("two.img"), source + "/two", 4 << 20);
    ASSERT_TRUE(one.Ok() && two.Ok()) << "the ext2 images were not made and mounted";
    // The first file of each new file system gets the same inode number.
    for (const char* v : {"one", "two"}) {
        const std::string base = source + "/" + v;
        // The text and the fill letter differ by volume, so a file wrongly stored as a link to the
        // other volume's file would read back with the wrong bytes.
        WriteFile(base + "/file", std::string("contents of ") + v + std::string(5000, v[0]));
        fs::create_hard_link(base + "/file", base + "/link");
    }
    ASSERT_EQ(fs::hard_link_count(source + "/one/file"), 2u);
    struct stat a {
    }, b{};
    ::stat((source + "/one/file").c_str(), &a);
    ::stat((source + "/two/file").c_str(), &b);
    // Without equal numbers the test would pass even if links were matched by inode alone.
    ASSERT_EQ(a.st_ino, b.st_ino) << "the fixture needs equal inode numbers";
    ASSERT_FALSE(Backup(source, archive, false));

    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    Common::Error e;
    auto essence = CreateEssence(file.get(), &e);
    ASSERT_TRUE(essence);
    for (const char* v : {"one", "two"}) {
        for (const char* name : {"file", "link"}) {
            const std::string path = std::string(v) + "/" + name;
            bool found = false;
            // The names are plain ASCII, so widening each byte to char16_t gives the right path.
            const std::string got =
                ReadStored(*essence, 0, std::u16string(path.begin(), path.end()).c_str(), &found);
            EXPECT_TRUE(found) << path;
            EXPECT_TRUE(got == ReadFile(source + "/" + path)) << path;
        }
    }
}

TEST(FileBackupIntegration, KilledAppendsLeaveTheLastCompletePit) {
    TempDir dir;
    const std::string source = dir.File("source"), archive = dir.File("archive.pit");
    fs::create_directories(source);
    for (int i = 0; i < 20; ++i)
        WriteFile(source + "/f" + std::to_string(i), Random(400000, uint32_t(i)));
    ASSERT_FALSE(Backup(source, archive, false));
    // The seed fixes the delays, but where in the append a kill lands still depends on the
    // machine's speed.
    std::mt19937 gen(17);
    // The least number of pits the archive must show; the full backup made the first.
    uint32_t complete = 1;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Only the even files are rewritten; the odd ones, f1 among them, keep their first
        // contents throughout.
        for (int i = 0; i < 20; i += 2)
            WriteFile(source + "/f" + std::to_string(i), Random(400000, uint32_t(100 * round + i)));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const Common::Error e = Backup(source, archive, true);
            // Leaves without running destructors, so the child does not clean up the parent's
            // temporary folder or go on with the tests.
            _exit(e ? 1 : 0);
        }
        ::usleep(useconds_t(gen() % 400000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A normal exit with 0 means that the append finished before the kill, so its pit must be
        // there. A killed or failed child adds nothing to the minimum.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++complete;

        posix_dir folder(dir.Path());
        std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
        Common::Error e;
        auto essence = CreateEssence(file.get(), &e);
        ASSERT_TRUE(essence) << std::hex << e.Code();
        uint32_t count = 0;
        ASSERT_FALSE(essence->PitCount(count));
        // A child killed after its trailer was written still completed it.
        EXPECT_GE(count, complete);
        // The count found becomes the next round's minimum. With 2 expected and 3 found, later
        // rounds may not fall below 3.
        complete = count;
        // The last complete pit reads back whole.
        bool found = false;
        // Pits count from 0, so count - 1 is the newest. f1 is the one to compare because it never
        // changes: after a killed append the even files on disk may be newer than any complete
        // pit.
        const std::string first = ReadStored(*essence, count - 1, u"f1", &found);
        EXPECT_TRUE(found);
        EXPECT_TRUE(first == ReadFile(source + "/f1"));
    }
    // The next append succeeds and the whole archive verifies.
    ASSERT_FALSE(Backup(source, archive, true));
    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    EXPECT_FALSE(essence->CreateVerifier(nullptr)->Run());
    uint32_t count = 0;
    essence->PitCount(count);
    bool found = false;
    // The last append ran to its end, so now all twenty files must match the disk, the rewritten
    // ones included.
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string got = ReadStored(
            *essence, count - 1, std::u16string(name.begin(), name.end()).c_str(), &found);
        EXPECT_TRUE(found && got == ReadFile(source + "/" + name)) << name;
    }
}
