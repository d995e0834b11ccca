// The image tool's append chain on an ext3 volume made by mke2fs and changed
// between backups with debugfs -w: every point in time restores to a volume
// that e2fsck -fn passes and whose files (copied out with debugfs) equal the
// tree of its time (diff -r); a volume imaged sector by sector is the base
// of its incrementals too (cmp). Failed appends leave the archive as it was
// (cmp). A cut archive never verifies, restores only a named image and is
// never copied; a failed, killed or refused operation never costs the old
// archive or the target (cmp); JFS and XFS volumes are imaged through their
// processors (judged by fsck.jfs and xfs_repair).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_file.h"
#include "resizer/backup/errors_image.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;

// The volume lies at 1 MiB on a disk with sectors of its own on both sides.
constexpr uint64_t kStart = 2048;
constexpr uint64_t kVolumeSectors = 65536;  // 32 MiB
constexpr uint64_t kDiskSectors = kStart + kVolumeSectors + 2048;

// The volume inside a disk image, as e2fsprogs' tools name it.
std::string Volume(const std::string& disk) {
    return disk + "?offset=" + std::to_string(kStart * 512);
}

void MakeBlank(const std::string& path) {
    std::filesystem::remove(path);
    { std::ofstream create(path, std::ios::binary); }
    std::filesystem::resize_file(path, kDiskSectors * 512);
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes bytes into a file at an offset, keeping the rest.
void WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// The files of a folder whose name begins with prefix.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

class ImageToolIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mke2fs", "debugfs", "e2fsck", "diff", "cmp", "dd"}))
            return;
        tree = dir.File("tree");
        fs::create_directories(tree + "/docs/notes");
        fs::create_directories(tree + "/data");
        for (int i = 1; i <= 4; ++i)
            WriteText(tree + "/data/random-" + std::to_string(i) + ".bin",
                      TestSupport::RandomBytes(size_t(i) * 70000, uint32_t(i)));
        std::string numbers;
        for (int i = 1; i <= 30000; ++i) numbers += std::to_string(i) + "\n";
        WriteText(tree + "/docs/numbers.txt", numbers);
        WriteText(tree + "/docs/notes/readme.txt", "An example file.\n");
        disk = dir.File("disk.img");
        MakeBlank(disk);
        WriteText(dir.File("lead"), TestSupport::RandomBytes(512 * 8, 7));
        Run({"dd", "if=" + dir.File("lead"), "of=" + disk, "conv=notrunc", "status=none"});
        Run({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d", tree, "-E",
             "offset=" + std::to_string(kStart * 512), disk,
             std::to_string(kVolumeSectors / 2) + "k"});
        archive = dir.File("disk.archive");
    }

    Platform::RunResult Run(const std::vector<std::string>& argv, int expected = 0) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_TRUE(r.started) << argv[0];
        EXPECT_EQ(r.status, expected)
            << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.out << r.err;
        return r;
    }
    Platform::RunResult Tool(std::vector<std::string> args, int expected = 0) {
        args.insert(args.begin(), IMAGE_TOOL);
        return Run(args, expected);
    }
    std::string Placement() const {
        return std::to_string(kStart) + ":" + std::to_string(kVolumeSectors);
    }

    // Changes the volume with debugfs -w and the expected tree alike, and
    // keeps a copy of the tree of this time.
    void Change(int step) {
        const std::string added = dir.File("added-" + std::to_string(step));
        WriteText(added,
                  TestSupport::RandomBytes(50000 + size_t(step) * 1000, uint32_t(100 + step)));
        const std::string folder = "/made-" + std::to_string(step);
        const std::string victim = "/data/random-" + std::to_string(step) + ".bin";
        const std::string commands = dir.File("commands");
        WriteText(commands, "write " + added + " /docs/added-" + std::to_string(step) +
                                ".bin\nrm " + victim + "\nmkdir " + folder + "\n");
        Run({"debugfs", "-w", "-f", commands, Volume(disk)});
        fs::copy_file(added, tree + "/docs/added-" + std::to_string(step) + ".bin");
        fs::remove(tree + victim);
        fs::create_directory(tree + folder);
        Snapshot();
    }
    void Snapshot() {
        const std::string copy = dir.File("time-" + std::to_string(times.size()));
        fs::copy(tree, copy, fs::copy_options::recursive);
        times.push_back(copy);
    }

    // Restores image k onto a blank disk and judges it against the tree.
    void CheckImage(size_t k, const std::string& expected,
                    const std::vector<std::string>& extra = {}) {
        SCOPED_TRACE("image " + std::to_string(k));
        const std::string target = dir.File("restored.img");
        MakeBlank(target);
        std::vector<std::string> args = {"restore", archive, target, "--image", std::to_string(k)};
        args.insert(args.end(), extra.begin(), extra.end());
        Tool(args);
        Run({"e2fsck", "-fn", Volume(target)});
        const std::string out = dir.File("out-" + std::to_string(k));
        fs::remove_all(out);
        fs::create_directory(out);
        Run({"debugfs", "-R", "rdump / " + out, Volume(target)});
        Run({"diff", "-r", "-x", "lost+found", expected, out});
        // The disk's own sectors come back at their numbers.
        Run({"cmp", "-n", std::to_string(kStart * 512), disk, target});
    }

    TestSupport::TempDir dir;
    std::string tree, disk, archive;
    std::vector<std::string> times;
};

TEST_F(ImageToolIntegration, FullIncrementalIncrementalDifferentialRestoreTheirTimes) {
    if (IsSkipped()) return;
    Snapshot();
    Tool({"backup", archive, disk, Placement()});
    const uint64_t full = FileSize(archive);
    // An unchanged incremental stores no chunk: the archive grows by its
    // tail, hashes, list and the disk's own sectors (saved whole each time),
    // far less than one 256 KiB chunk and than an incremental that holds a
    // new 51 KB file of random bytes.
    Tool({"append", archive, disk, Placement()});
    Snapshot();
    const uint64_t unchanged = FileSize(archive) - full;
    EXPECT_LT(unchanged, 64u * 1024);
    Change(1);
    const uint64_t before_changed = FileSize(archive);
    Tool({"append", archive, disk, Placement()});
    EXPECT_GT(FileSize(archive) - before_changed, unchanged + 50000);
    Change(2);
    Tool({"append", archive, disk, Placement()});
    Change(3);
    Tool({"append", archive, disk, Placement(), "--differential"});
    Tool({"verify", archive});
    const std::string list = Tool({"list", archive}).out;
    // The backup's comment reads back as it was written.
    EXPECT_NE(list.find("  comment: image_tool backup\n"), std::string::npos) << list;
    EXPECT_NE(list.find("4 image: type 2"), std::string::npos) << list;
    EXPECT_NE(list.find("16 image: type 1"), std::string::npos) << list;
    for (size_t k = 0; k < times.size(); ++k) CheckImage(k, times[k]);
}

// A volume its processor refuses (ext4 features the ext2/ext3 processor
// does not take) is imaged sector by sector; its incrementals still find
// the earlier image as their base: an unchanged one stores no chunk, and
// one after bytes changed in place restores the volume as it then was, as
// the earlier images restore theirs (cmp).
TEST_F(ImageToolIntegration, AVolumeImagedSectorBySectorIsTheBaseOfItsIncrementals) {
    if (IsSkipped()) return;
    MakeBlank(disk);
    Run({"mke2fs", "-q", "-F", "-t", "ext4", "-d", tree, "-E",
         "offset=" + std::to_string(kStart * 512), disk, std::to_string(kVolumeSectors / 2) + "k"});
    const std::string first = dir.File("first.img");
    fs::copy_file(disk, first);
    Tool({"backup", archive, disk, Placement()});
    const std::string listed = Tool({"list", archive}).out;
    ASSERT_NE(listed.find("file-system type 0"), std::string::npos) << listed;
    const uint64_t full = FileSize(archive);
    ASSERT_GT(full, 512u * 1024);  // the fixture's random files
    Tool({"append", archive, disk, Placement()});
    EXPECT_LT(FileSize(archive) - full, 64u * 1024);
    // Bytes of a file's block changed in place, nothing else.
    const std::string changed = dir.File("changed.img");
    WriteAt(disk, (kStart + kVolumeSectors / 2) * 512 + 100, "changed in place");
    fs::copy_file(disk, changed);
    const uint64_t before = FileSize(archive);
    Tool({"append", archive, disk, Placement()});
    EXPECT_LT(FileSize(archive) - before, 64u * 1024 + 256u * 1024);
    Tool({"verify", archive});
    const std::string target = dir.File("restored.img");
    for (auto [k, expected] : {std::pair{0, first}, std::pair{1, first}, std::pair{2, changed}}) {
        MakeBlank(target);
        Tool({"restore", archive, target, "--image", std::to_string(k)});
        Run({"cmp", "-n", std::to_string(kDiskSectors * 512), expected, target});
    }
}

TEST_F(ImageToolIntegration, FailedAppendsLeaveTheArchiveAsItWas) {
    if (IsSkipped()) return;
    const std::string password = dir.Write("password", "secret\n");
    const std::string wrong = dir.Write("wrong", "guess\n");
    Tool({"backup", archive, disk, Placement(), "--password-file", password});
    const std::string before = dir.File("before.archive");
    fs::copy_file(archive, before);
    Change(1);
    struct Case {
        const char* what;
        std::vector<std::string> extra;
    } cases[] = {
        {"without the password", {}},
        {"with a wrong password", {"--password-file", wrong}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"append", archive, disk, Placement()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Tool(args, 1);
        Run({"cmp", before, archive});
    }
    // A file that is not an archive is not touched either.
    const std::string other = dir.Write("not-an-archive", std::string(4096, 'x'));
    const std::string other_copy = dir.Write("not-an-archive.copy", std::string(4096, 'x'));
    Tool({"append", other, disk, Placement()}, 1);
    Run({"cmp", other_copy, other});
    // With the password the append works and the new end keeps it.
    Tool({"append", archive, disk, Placement(), "--password-file", password});
    Tool({"verify", archive, "--password-file", password});
    Tool({"list", archive}, 1);
    CheckImage(1, times.back(), {"--password-file", password});
}

// A file cut anywhere after the first image's end opens at that end: it
// never verifies and the failure names the image that remains, list says
// so, a restore without --image refuses it without writing, and --image 0
// restores the first image as the whole archive does (cmp).
TEST_F(ImageToolIntegration, ACutArchiveNeverVerifiesAndRestoresOnlyANamedImage) {
    if (IsSkipped()) return;
    Tool({"backup", archive, disk, Placement()});
    const uint64_t first_end = FileSize(archive);
    Change(1);
    Tool({"append", archive, disk, Placement()});
    const std::string whole = ReadText(archive);
    ASSERT_GT(whole.size(), first_end + 4096);
    const std::string reference = dir.File("reference.img");
    MakeBlank(reference);
    Tool({"restore", archive, reference, "--image", "0"});
    // Through the second image's chunks, tails, maps and list, and into its
    // trailer byte by byte.
    std::vector<uint64_t> cuts;
    const uint64_t step = std::max<uint64_t>(1024, (whole.size() - first_end) / 24);
    for (uint64_t k = 1; k <= 8; ++k) cuts.push_back(first_end + k);
    for (uint64_t at = first_end + step; at < whole.size() - 16; at += step) cuts.push_back(at);
    for (uint64_t k = 16; k >= 1; --k) cuts.push_back(whole.size() - k);
    const std::string cut = dir.File("cut.archive");
    const std::string target = dir.File("target.img");
    const std::string untouched = dir.File("untouched.img");
    WriteText(untouched, TestSupport::RandomBytes(size_t(kDiskSectors) * 512, 11));
    for (uint64_t at : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(whole.size()));
        WriteText(cut, whole.substr(0, size_t(at)));
        const Platform::RunResult verified = Run({IMAGE_TOOL, "verify", cut}, 1);
        EXPECT_NE(verified.err.find("image 0 (item 0"), std::string::npos) << verified.err;
        EXPECT_EQ(verified.err.find("image 1 (item"), std::string::npos) << verified.err;
        const std::string listed = Tool({"list", cut}, 1).out;
        EXPECT_NE(listed.find("not the whole file"), std::string::npos) << listed;
        EXPECT_NE(listed.find("1 image remains: image 0 (item 0"), std::string::npos) << listed;
        fs::copy_file(untouched, target, fs::copy_options::overwrite_existing);
        const Platform::RunResult refused = Run({IMAGE_TOOL, "restore", cut, target}, 1);
        EXPECT_NE(refused.err.find("--image"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("image 0 (item 0"), std::string::npos) << refused.err;
        Run({"cmp", untouched, target});
        MakeBlank(target);
        Tool({"restore", cut, target, "--image", "0"});
        Run({"cmp", reference, target});
    }
}

// The copy of images into another archive: a source cut inside its second
// image opens at the first image's end and is refused before the
// destination is given a byte (cmp), the refusal naming the image that
// remains; the first image copied from the whole archive restores as the
// whole archive's first image does (cmp) and passes e2fsck -fn.
TEST_F(ImageToolIntegration, TheCopyOfACutArchiveIsRefusedBeforeItWrites) {
    if (IsSkipped()) return;
    Tool({"backup", archive, disk, Placement()});
    const uint64_t first_end = FileSize(archive);
    Change(1);
    Tool({"append", archive, disk, Placement()});
    const std::string whole = ReadText(archive);
    ASSERT_GT(whole.size(), first_end + 4096);
    const std::string reference = dir.File("reference.img");
    MakeBlank(reference);
    Tool({"restore", archive, reference, "--image", "0"});

    const auto open_reader = [](const std::string& path) {
        std::unique_ptr<resizer::BackupImageReader> r;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) {
            const Common::Error e =
                resizer::CreateBackupImageReader(std::make_unique<posix_file>(fd), r);
            EXPECT_FALSE(e.Failed()) << path << ": " << e.Code();
        }
        return r;
    };
    // The copy of image 0 into the file at path; the error of the copy.
    const auto copy_into = [&](resizer::BackupImageReader& reader, const std::string& path,
                               bool close) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << path;
        resizer::BackupImageBuilderImp builder(std::make_unique<posix_file>(fd));
        const uint32_t image = 0;
        Common::Error e;
        try {
            e = reader.CopyImages(builder, &image, 1, nullptr, {});
        } catch (const Common::Error& raised) {
            e = raised;
        }
        if (!e.Failed() && close) e = builder.Close();
        return e;
    };

    const std::string cut = dir.File("cut.archive");
    WriteText(cut, whole.substr(0, size_t(first_end + (whole.size() - first_end) / 2)));
    const std::string destination = dir.File("destination.archive");
    WriteText(destination, TestSupport::RandomBytes(65536, 21));
    const std::string before = dir.File("destination.before");
    fs::copy_file(destination, before, fs::copy_options::overwrite_existing);
    {
        std::unique_ptr<resizer::BackupImageReader> reader = open_reader(cut);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(resizer::ArchiveEndRecovered(*reader));
        const Common::Error e = copy_into(*reader, destination, false);
        ASSERT_TRUE(e.Failed()) << "the copy of a cut archive went through";
        EXPECT_EQ(e.Code(), resizer::Err::ImageCorrupted);
        std::string text;
        e.Describe().toUTF8String(text);
        EXPECT_NE(text.find("1 image remains: image 0 (item 0"), std::string::npos) << text;
    }
    Run({"cmp", before, destination});

    const std::string copied = dir.File("copied.archive");
    {
        std::unique_ptr<resizer::BackupImageReader> reader = open_reader(archive);
        ASSERT_TRUE(reader);
        ASSERT_FALSE(resizer::ArchiveEndRecovered(*reader));
        const Common::Error e = copy_into(*reader, copied, true);
        ASSERT_FALSE(e.Failed()) << e.Code();
    }
    const std::string target = dir.File("target.img");
    MakeBlank(target);
    Tool({"restore", copied, target});
    Run({"cmp", reference, target});
    Run({"e2fsck", "-fn", Volume(target)});
}

// A backup into a file system that fills up fails and leaves nothing that
// reads as an archive (nor any file of its own) behind.
TEST_F(ImageToolIntegration, ABackupIntoAFullFileSystemLeavesNoArchive) {
    if (IsSkipped()) return;
    if (!TestSupport::RequireTools({"mount", "umount"})) return;
    if (!TestSupport::IsRoot()) {
        TestSupport::Skip("mounting a loop device needs root");
        return;
    }
    const std::string small = dir.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(small, 512 * 1024));
    Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-m", "0", small});
    const std::string mnt = dir.File("mnt");
    fs::create_directory(mnt);
    if (TestSupport::RunTool({"mount", "-o", "loop", small, mnt}).status != 0) {
        TestSupport::Skip("the loop mount was refused");
        return;
    }
    struct Unmount {
        std::string at;
        ~Unmount() { TestSupport::RunTool({"umount", at}); }
    } unmount{mnt};
    const std::string target = mnt + "/disk.archive";
    const Platform::RunResult r = Tool({"backup", target, disk, Placement(), "--codec", "0"}, 1);
    EXPECT_NE(r.err.find("backup failed"), std::string::npos) << r.err;
    Tool({"verify", target}, 1);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(FilesStartingWith(mnt, ".disk.archive").empty());
}

// A backup killed over an archive of the same name leaves the old one as
// it was: it still verifies and restores (cmp).
TEST_F(ImageToolIntegration, AKilledBackupKeepsTheOldArchive) {
    if (IsSkipped()) return;
    Tool({"backup", archive, disk, Placement()});
    const std::string before = dir.File("before.archive");
    fs::copy_file(archive, before);
    // Random sectors in place of the file system, stored at the slowest
    // level: the backup runs long enough to be killed.
    const std::string other = dir.File("other.img");
    MakeBlank(other);
    WriteAt(other, kStart * 512, TestSupport::RandomBytes(size_t(kVolumeSectors) * 512, 5));
    std::vector<std::string> args = {IMAGE_TOOL, "backup", archive,   other,  Placement(),
                                     "--codec",  "11",     "--chunk", "65536"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, IMAGE_TOOL, nullptr, nullptr, argv.data(), environ), 0);
    // Killed once it has written a part of the new archive (under whatever
    // name it writes it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        uint64_t written = FileSize(archive) != FileSize(before) ? 1u << 20 : 0;
        for (const std::string& f : FilesStartingWith(dir.Path(), ".disk.archive"))
            written = std::max(written, FileSize(f));
        if (written >= 256 * 1024 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the backup ended before it was killed";
    Run({"cmp", before, archive});
    Tool({"verify", archive});
    CheckImage(0, tree);
}

// A restore refused for its placement or its target leaves every byte of
// the target as it was (cmp), the disk's own sectors included.
TEST_F(ImageToolIntegration, ARefusedRestoreLeavesTheTargetAsItWas) {
    if (IsSkipped()) return;
    Tool({"backup", archive, disk, Placement()});
    struct Case {
        const char* what;
        uint64_t targetSectors;
        std::vector<std::string> placement;
    } cases[] = {
        {"a placement smaller than the stream", kDiskSectors, {std::to_string(kStart) + ":1000"}},
        {"a placement past the target's end",
         kDiskSectors,
         {std::to_string(kStart + 4096) + ":" + std::to_string(kVolumeSectors)}},
        {"a target smaller than the disk", kStart + kVolumeSectors, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir.File("target.img");
        const std::string copy = dir.File("target.copy");
        WriteText(target, TestSupport::RandomBytes(size_t(c.targetSectors) * 512, 3));
        fs::copy_file(target, copy, fs::copy_options::overwrite_existing);
        std::vector<std::string> args = {"restore", archive, target};
        args.insert(args.end(), c.placement.begin(), c.placement.end());
        const Platform::RunResult r = Tool(args, 1);
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
        Run({"cmp", copy, target});
    }
}

// JFS and XFS volumes (made by mkfs.jfs and mkfs.xfs) are imaged through
// their processors: the listing shows their type and fewer chunks stored
// than the volume has, and the restored volume passes fsck.jfs -n and
// xfs_repair -n.
TEST(ImageToolFileSystems, JfsAndXfsAreImagedThroughTheirProcessors) {
    if (!TestSupport::RequireTools({"mkfs.jfs", "fsck.jfs", "mkfs.xfs", "xfs_repair", "cmp"}))
        return;
    TestSupport::TempDir dir;
    // mkfs.xfs makes volumes below 300 MiB only for test runs.
    setenv("TEST_DIR", dir.Path().c_str(), 1);
    setenv("TEST_DEV", "test", 1);
    setenv("QA_CHECK_FS", "1", 1);
    struct Case {
        const char* name;
        std::vector<std::string> mkfs;
        std::vector<std::string> fsck;
        unsigned type;
    } cases[] = {
        {"jfs", {"mkfs.jfs", "-q"}, {"fsck.jfs", "-n"}, 3},
        {"xfs", {"mkfs.xfs", "-q", "-f", "-m", "crc=0"}, {"xfs_repair", "-n", "-f"}, 6},
    };
    constexpr uint64_t kSectors = 131072;  // 64 MiB
    const uint64_t disk_sectors = kStart + kSectors + 2048;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string volume = dir.File(std::string(c.name) + ".volume");
        ASSERT_TRUE(TestSupport::MakeImageFile(volume, kSectors * 512));
        std::vector<std::string> mkfs = c.mkfs;
        mkfs.push_back(volume);
        ASSERT_EQ(TestSupport::RunTool(mkfs).status, 0);
        const std::string disk = dir.File(std::string(c.name) + ".disk");
        ASSERT_TRUE(TestSupport::MakeImageFile(disk, disk_sectors * 512));
        WriteAt(disk, kStart * 512, ReadText(volume));
        const std::string archive = dir.File(std::string(c.name) + ".archive");
        const std::string place = std::to_string(kStart) + ":" + std::to_string(kSectors);
        Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "backup", archive, disk, place});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("file-system type " + std::to_string(c.type)), std::string::npos)
            << r.out;
        r = TestSupport::RunTool({IMAGE_TOOL, "list", archive});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string type = "file-system type " + std::to_string(c.type) + ": ";
        const size_t at = r.out.find(type);
        ASSERT_NE(at, std::string::npos) << r.out;
        unsigned stored = 0, total = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at + type.size(), "%u of %u chunks", &stored, &total),
                  2)
            << r.out;
        EXPECT_LT(stored, total / 2) << r.out;
        const std::string target = dir.File(std::string(c.name) + ".restored");
        ASSERT_TRUE(TestSupport::MakeImageFile(target, disk_sectors * 512));
        r = TestSupport::RunTool({IMAGE_TOOL, "restore", archive, target});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string restored = dir.File(std::string(c.name) + ".restored-volume");
        WriteText(restored, ReadText(target).substr(size_t(kStart * 512), size_t(kSectors * 512)));
        std::vector<std::string> fsck = c.fsck;
        fsck.push_back(restored);
        r = TestSupport::RunTool(fsck);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Nothing outside the volume changed.
        EXPECT_EQ(
            TestSupport::RunTool({"cmp", "-n", std::to_string(kStart * 512), disk, target}).status,
            0);
    }
}

// A volume that fills its disk from sector 0 (a disk without a partition
// table) leaves the disk no sectors of its own: the restore writes the
// volume alone, byte for byte.
TEST(ImageToolWholeDisk, AVolumeFillingItsDiskRestores) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "cmp"})) return;
    TestSupport::TempDir dir;
    constexpr uint64_t kSectors = 65536;  // 32 MiB
    const std::string disk = dir.File("whole.disk");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk, kSectors * 512));
    ASSERT_EQ(TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", disk}).status, 0);
    const std::string archive = dir.File("whole.archive");
    Platform::RunResult r = TestSupport::RunTool(
        {IMAGE_TOOL, "backup", archive, disk, "0:" + std::to_string(kSectors)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(TestSupport::RunTool({IMAGE_TOOL, "verify", archive}).status, 0);
    const std::string target = dir.File("whole.restored");
    WriteText(target, TestSupport::RandomBytes(size_t(kSectors) * 512, 5));
    r = TestSupport::RunTool({IMAGE_TOOL, "restore", archive, target});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("no sectors of its own were saved"), std::string::npos) << r.out;
    EXPECT_EQ(TestSupport::RunTool({"e2fsck", "-fn", target}).status, 0);
    EXPECT_EQ(TestSupport::RunTool({"cmp", disk, target}).status, 0);
}

}  // namespace

namespace {

// The peak resident memory of the tool running args (KiB), measured by
// wait4 in the small starter PEAK_RSS; -1 when the tool did not end with
// status 0.
int64_t PeakKibOfTool(std::vector<std::string> args) {
    args.insert(args.begin(), IMAGE_TOOL);
    args.insert(args.begin(), PEAK_RSS);
    Platform::RunResult r = TestSupport::RunTool(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (!r.started || r.status != 0) return -1;
    const size_t last = r.out.find_last_not_of('\n');
    const size_t line = r.out.find_last_of('\n', last == std::string::npos ? 0 : last);
    return std::strtoll(r.out.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10);
}

}  // namespace

// A restore holds a fixed number of chunk buffers, however large the
// volume: a 1 GiB ext2 volume holding 128 MiB of files (16 and 2 times the
// bound) restores byte for byte with the restoring process under 64 MB of
// resident memory: with the default chunks, with chunks of 4 MiB (10 held,
// two decoders) and with 4 MiB chunks and the fewest held (6). Above the
// process's own start (its code, libraries and threads: the restore of an
// empty 32 MiB volume) it grows by no more than the buffers it may hold,
// with a quarter more for what goes with them. That holds in
// AddressSanitizer's build too, whose runtime, shadow memory and fake
// stacks raise every process's start past the 64 MB (about 75 MB), so
// there only the growth is judged.
TEST(ImageToolMemory, ARestoreOfAVolumeManyTimesTheBoundStaysUnderIt) {
    if (!TestSupport::RequireTools({"mke2fs", "cmp"})) return;
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kSanitized = true;
#elif defined(__has_feature)
    constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
    constexpr bool kSanitized = false;
#endif
    constexpr int64_t kBoundKib = 64 * 1024;
    TestSupport::TempDir dir;
    // The volume backed up once for each chunk size (--chunk, empty for
    // the default), store-only: the codec does not change what the copy
    // holds, and the sanitizer's build would take minutes to compress.
    auto backup = [&](const std::string& volume, uint64_t sectors, const std::string& chunk) {
        const std::string archive = dir.File("volume" + chunk + ".archive");
        std::vector<std::string> args = {
            IMAGE_TOOL, "backup", archive, volume, "0:" + std::to_string(sectors), "--codec", "0"};
        if (!chunk.empty()) args.insert(args.end(), {"--chunk", chunk});
        Platform::RunResult r = TestSupport::RunTool(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return archive;
    };
    // Restores the archive onto a blank target; answers the restore's peak
    // (KiB) after comparing the target with the volume.
    auto restore = [&](const std::string& archive, const std::string& volume, uint64_t sectors,
                       const std::string& in_flight) {
        const std::string target = dir.File("target.img");
        EXPECT_TRUE(TestSupport::MakeImageFile(target, sectors * 512));
        std::vector<std::string> args = {"restore", archive, target};
        if (!in_flight.empty()) args.insert(args.end(), {"--chunks-in-flight", in_flight});
        const int64_t peak = PeakKibOfTool(args);
        EXPECT_GT(peak, 0) << "the restore of " << archive << " failed";
        EXPECT_EQ(TestSupport::RunTool({"cmp", volume, target}).status, 0) << archive;
        fs::remove(target);
        return peak;
    };
    const std::string empty = dir.File("empty.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(empty, uint64_t(32) << 20));
    ASSERT_EQ(TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", empty}).status, 0);
    const int64_t start = restore(backup(empty, 65536, ""), empty, 65536, "");
    ASSERT_GT(start, 0);

    const std::string tree = dir.File("tree");
    fs::create_directories(tree);
    // One random block in every file, each marked with its number.
    const std::string block = TestSupport::RandomBytes(size_t(4) << 20, 99);
    for (int i = 0; i < 32; ++i) {
        std::string bytes = block;
        bytes.replace(0, 8, "file" + std::to_string(1000 + i));
        WriteText(tree + "/f" + std::to_string(i), bytes);
    }
    const std::string volume = dir.File("volume.img");
    constexpr uint64_t kSectors = uint64_t(2) << 20;  // 1 GiB
    ASSERT_TRUE(TestSupport::MakeImageFile(volume, kSectors * 512));
    ASSERT_EQ(TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, volume}).status,
              0);
    fs::remove_all(tree);
    const std::string whole = backup(volume, kSectors, "");
    const std::string large = backup(volume, kSectors, "4194304");
    struct Case {
        const std::string& archive;
        const char* inFlight;  // --chunks-in-flight, empty for the default
        int64_t buffersKib;    // what the chunk buffers may take at most
    };
    const Case cases[] = {
        {whole, "", 64 * 256},   // the default chunks: 64 of 256 KiB
        {large, "", 10 * 4096},  // 40 MiB of 4 MiB chunks
        {large, "6", 6 * 4096},  // the fewest
    };
    for (const Case& c : cases) {
        const int64_t peak = restore(c.archive, volume, kSectors, c.inFlight);
        const std::string what = c.archive + ", in flight " + c.inFlight;
        // The buffers, with a quarter more for what a chunk job keeps
        // beside them (bitmaps, job records, the decoders' tables).
        EXPECT_LT(peak - start, c.buffersKib * 5 / 4 + 4096) << what << ", start " << start;
        if (!kSanitized) {
            EXPECT_LT(peak, kBoundKib) << what;
        }
    }
}
