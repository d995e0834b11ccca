// The image tool's append chain on an ext3 volume made by mke2fs and changed
// between backups with debugfs -w: every point in time restores to a volume
// that e2fsck -fn passes and whose files (copied out with debugfs) equal the
// tree of its time (diff -r). Failed appends leave the archive as it was
// (cmp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    EXPECT_NE(list.find("4 image: type 2"), std::string::npos) << list;
    EXPECT_NE(list.find("16 image: type 1"), std::string::npos) << list;
    for (size_t k = 0; k < times.size(); ++k) CheckImage(k, times[k]);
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

}  // namespace
