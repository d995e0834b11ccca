// Incremental images of an ext3 volume made by mke2fs whose file data
// changes while what describes the file stays the same: bytes overwritten
// in place on the image (every inode and block untouched), and a file
// rewritten through the kernel with its size kept and its time set back by
// touch -d. Nothing in the metadata shows such a change, so the incremental
// must read and compare every used block: the restored increment gives the
// new bytes (debugfs dump) and checks clean (e2fsck -fn), and an unchanged
// volume still adds next to nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "resizer/backup/tests/archive_round_trip.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

const bool kRegistered = (resizer::RegisterNoFSProcessor(), resizer::RegisterProcessors(), true);

constexpr uint64_t kVolumeBytes = 16u << 20;
constexpr const char* kMtime = "2001-02-03 04:05:06";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Overwrites the image's bytes where the marker starts (it occurs once).
void OverwriteAt(const std::string& image, const std::string& marker, const std::string& bytes) {
    std::string all = ReadAll(image);
    const size_t at = all.find(marker);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(all.find(marker, at + 1), std::string::npos);
    all.replace(at, bytes.size(), bytes);
    WriteAll(image, all);
}

// The file's inode as debugfs shows it (sizes, times, blocks).
std::string Inode(const std::string& image, const std::string& path) {
    const Platform::RunResult r = RunTool({"debugfs", "-R", "stat " + path, image});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string Dump(const TestSupport::TempDir& dir, const std::string& image,
                 const std::string& path) {
    const std::string out = dir.File("dumped");
    ::unlink(out.c_str());
    const Platform::RunResult r = RunTool({"debugfs", "-R", "dump " + path + " " + out, image});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadAll(out);
}

struct Case {
    const char* name;
    bool kernel;  // rewritten through a loop mount (root), else on the image
};

class Ext3IncrementalIntegration : public ::testing::TestWithParam<Case> {};

TEST_P(Ext3IncrementalIntegration, DataChangedBehindAnUnchangedInodeRestoresItsNewBytes) {
    if (!TestSupport::RequireTools({"mke2fs", "debugfs", "e2fsck", "touch"})) return;
    const Case& c = GetParam();
    if (c.kernel && !TestSupport::IsRoot())
        GTEST_SKIP() << "rewriting a file through the kernel's mount needs root";
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    ::mkdir((tree + "/sub").c_str(), 0755);
    const std::string old_bytes = "CHANGED-MARKER-1" + TestSupport::RandomBytes(300000, 1);
    WriteAll(tree + "/sub/changed.bin", old_bytes);
    WriteAll(tree + "/kept.bin", TestSupport::RandomBytes(500000, 2));
    ASSERT_EQ(RunTool({"touch", "-d", kMtime, tree + "/sub/changed.bin"}).status, 0);
    // 128-byte inodes: the volume is taken by the ext2/ext3 processor,
    // which reads only the used blocks.
    const std::string image = dir.File("ext3.img");
    const Platform::RunResult made = RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d",
                                              tree, image, std::to_string(kVolumeBytes >> 10)});
    ASSERT_EQ(made.status, 0) << made.err;

    RoundTrip::Archive archive(dir.File("a.archive"), 0, kVolumeBytes / 512);
    archive.Full(image);
    const uint64_t full = archive.Size();

    // Within the file's direct blocks, which lie together on the image.
    const std::string new_bytes = "CHANGED-MARKER-9" + TestSupport::RandomBytes(8000, 9);
    const std::string before = Inode(image, "/sub/changed.bin");
    if (c.kernel) {
        const std::string mnt = dir.File("mnt");
        ::mkdir(mnt.c_str(), 0755);
        if (RunTool({"mount", "-o", "loop", "-t", "ext3", image, mnt}).status != 0)
            GTEST_SKIP() << "the loop mount of the ext3 image failed (no loop devices?)";
        const std::string file = mnt + "/sub/changed.bin";
        {
            std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
            f.write(new_bytes.data(), std::streamsize(new_bytes.size()));
        }
        EXPECT_EQ(RunTool({"touch", "-d", kMtime, file}).status, 0);
        EXPECT_EQ(RunTool({"umount", mnt}).status, 0);
        // Size, modification time and blocks as they were.
        const std::string after = Inode(image, "/sub/changed.bin");
        for (const char* field : {"Size: ", "mtime: ", "(0-"})
            EXPECT_EQ(after.substr(after.find(field), 40), before.substr(before.find(field), 40))
                << field;
    } else {
        OverwriteAt(image, "CHANGED-MARKER-1", new_bytes);
        ASSERT_EQ(Inode(image, "/sub/changed.bin"), before);
    }
    std::string want = old_bytes;
    want.replace(0, new_bytes.size(), new_bytes);
    ASSERT_TRUE(Dump(dir, image, "/sub/changed.bin") == want);

    archive.Append(image);
    const std::string restored = dir.File("restored.img");
    archive.Restore(1, image, restored);
    const Platform::RunResult fsck = RunTool({"e2fsck", "-fn", restored});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_TRUE(Dump(dir, restored, "/sub/changed.bin") == want)
        << "the increment restores the file's old bytes";
    EXPECT_TRUE(Dump(dir, restored, "/kept.bin") == Dump(dir, image, "/kept.bin"));

    // Unchanged since: the chunks' digests keep the base's chunks.
    EXPECT_LT(archive.Append(image), full / 10);
    archive.Restore(2, image, restored);
    EXPECT_TRUE(Dump(dir, restored, "/sub/changed.bin") == want);
}

// Blocks rewritten on the image at chunk borders and inside a chunk: the
// increment stores exactly the chunks they fall in, each at its own place,
// whatever worker reads and compares it first (the reads made at once);
// the restored increment is the changed volume byte for byte.
TEST(Ext3IncrementalChunksIntegration, ChangesAtChunkBordersStoreExactlyTheirChunks) {
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "cmp"})) return;
    TestSupport::TempDir dir;
    const std::string tree = dir.File("tree");
    ::mkdir(tree.c_str(), 0755);
    // Random bytes: every chunk compresses to about its size, so the bytes
    // an increment adds count the chunks it stored.
    const std::string marker = "CHUNKS-MARKER-01";
    WriteAll(tree + "/big.bin", marker + TestSupport::RandomBytes((6u << 20) - 16, 3));
    const std::string image = dir.File("ext3.img");
    const Platform::RunResult made =
        RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-b", "4096", "-d", tree, image,
                 std::to_string(kVolumeBytes >> 10) + "k"});
    ASSERT_EQ(made.status, 0) << made.err;

    // The test's image disks take reads from several threads: the chunks'
    // workers read their blocks at once.
    ASSERT_TRUE(TestSupport::ImageDisk::Open(image).ParallelReads());
    RoundTrip::Archive archive(dir.File("a.archive"), 0, kVolumeBytes / 512);
    archive.Full(image);

    // The stream's chunks are 256 KiB from the volume's start.
    constexpr size_t kChunk = 256 << 10;
    std::string all = ReadAll(image);
    const size_t file = all.find(marker);
    ASSERT_NE(file, std::string::npos);
    const size_t first = (file + kChunk - 1) / kChunk * kChunk;
    // Two blocks across a border (two chunks each), one block inside.
    struct Piece {
        size_t at, bytes;
    };
    const Piece pieces[] = {{first + 1 * kChunk - 4096, 8192},
                            {first + 3 * kChunk - 4096, 8192},
                            {first + 5 * kChunk + 64 * 1024, 4096},
                            {first + 8 * kChunk - 4096, 8192}};
    constexpr size_t kChangedChunks = 7;
    uint32_t seed = 40;
    for (const Piece& p : pieces) {
        ASSERT_LT(p.at + p.bytes, file + (6u << 20));
        all.replace(p.at, p.bytes, TestSupport::RandomBytes(p.bytes, seed++));
    }
    WriteAll(image, all);

    const uint64_t added = archive.Append(image);
    EXPECT_GE(added, kChangedChunks * kChunk) << "a changed chunk was kept from the base";
    EXPECT_LT(added, (kChangedChunks + 1) * kChunk) << "unchanged chunks were stored again";
    const std::string restored = dir.File("restored.img");
    archive.Restore(1, image, restored);
    const Platform::RunResult same = RunTool({"cmp", image, restored});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    const Platform::RunResult fsck = RunTool({"e2fsck", "-fn", restored});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

const Case kCases[] = {{"OnTheImage", false}, {"ThroughTheKernel", true}};

INSTANTIATE_TEST_SUITE_P(Changes, Ext3IncrementalIntegration, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
