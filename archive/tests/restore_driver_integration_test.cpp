// A restore onto a volume of the system's own ext2 driver (through its
// POSIX view) rather than onto a host folder: files, links and the FIFO
// come back with their bytes and times, folders with theirs; judged by
// e2fsck -fn, debugfs stat and debugfs rdump compared with diff -r. Sparse
// files keep their holes there and on a volume of the NTFS driver.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/essence.h"
#include "archive/tests/restore_test_util.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/posix_dir.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Archive;
using namespace RestoreTest;

TEST(RestoreDriverIntegration, ARestoreOntoAnExt2VolumeKeepsItsTimes) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs", "e2fsck", "diff"})) return;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source"), image = dir.File("vol.img");
    MakeTree(source);
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 32 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", image}).status, 0);
    {
        posix_dir from(source);
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        BackUpAndRestore(&from, dir.Path(), root.get());
        if (HasFatalFailure()) return;
    }
    auto fsck = TestSupport::RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    // A folder backed up as the source is restored as the target itself.
    // (The driver's restore objects carry the times of what they make.)
    struct Timed {
        const char* path;
        const char* mtime;
    } timed[] = {
        {"/docs", "0x4ce3d680"},
        {"/docs/deep", "0x4c4b4000"},
        {"/docs/deep/deeper", "0x4bb2a980"},
        {"/empty dir", "0x4d7c6d00"},
        {"/symlink", "0x4a817c80"},
        {"/fifo", "0x4b1a1300"},
        {"/docs/readme.txt", "0x3b9aca00"},
    };
    for (const Timed& t : timed) {
        SCOPED_TRACE(t.path);
        const std::string stat =
            TestSupport::RunTool({"debugfs", "-R", std::string("stat \"") + t.path + "\"", image})
                .out;
        EXPECT_NE(stat.find(std::string("mtime: ") + t.mtime), std::string::npos) << stat;
    }
    // The bytes of two folders, as debugfs dumps them.
    const std::string dumped = dir.File("dumped");
    std::filesystem::create_directories(dumped);
    for (const char* folder_name : {"docs", "licenses"}) {
        SCOPED_TRACE(folder_name);
        auto dump = TestSupport::RunTool(
            {"debugfs", "-R", std::string("rdump /") + folder_name + " " + dumped, image});
        ASSERT_EQ(dump.status, 0) << dump.err;
        auto diff = TestSupport::RunTool({"diff", "-r", "--no-dereference",
                                          source + "/" + folder_name, dumped + "/" + folder_name});
        ASSERT_TRUE(diff.started);
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

// A sparse file restored onto the driver's volume keeps its holes: a
// 64 MiB file with a few blocks of data fits a 16 MiB volume, e2fsck finds
// the volume clean, debugfs counts few blocks and dumps the same bytes.
TEST(RestoreDriverIntegration, ASparseFileKeepsItsHolesOnAnExt2Volume) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs", "e2fsck", "truncate", "dd", "cmp"}))
        return;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source"), image = dir.File("vol.img");
    std::filesystem::create_directories(source);
    const std::string sparse = source + "/sparse";
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", sparse}), 0);
    for (const char* seek : {"seek=1", "seek=4000", "seek=16383"})
        ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=/dev/urandom", "of=" + sparse, "bs=4096", seek,
                                           "count=2", "conv=notrunc", "status=none"}),
                  0);
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 16 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", image}).status, 0);
    {
        posix_dir from(source);
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        BackUpAndRestore(&from, dir.Path(), root.get());
        if (HasFatalFailure()) return;
    }
    auto fsck = TestSupport::RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string stat = TestSupport::RunTool({"debugfs", "-R", "stat /sparse", image}).out;
    const size_t at = stat.find("Blockcount: ");
    ASSERT_NE(at, std::string::npos) << stat;
    // 24 KiB of data and the indirect blocks that map it, in 512-byte
    // units; the size alone would be 131072.
    EXPECT_LT(std::stoull(stat.substr(at + 12)), 200u) << stat;
    const std::string dumped = dir.File("dumped");
    ASSERT_EQ(TestSupport::ToolStatus({"debugfs", "-R", "dump /sparse " + dumped, image}), 0);
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", sparse, dumped}), 0);
}

// The same onto a volume of the NTFS driver: a 64 MiB file with 24 KiB of
// data fits a 16 MiB volume; ntfsfix -n finds it clean, ntfsinfo shows
// sparse data holding few clusters and ntfscat gives the same bytes.
TEST(RestoreDriverIntegration, ASparseFileKeepsItsHolesOnAnNtfsVolume) {
    if (!TestSupport::RequireTools(
            {"mkntfs", "ntfsinfo", "ntfscat", "ntfsfix", "truncate", "dd", "cmp"}))
        return;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source"), image = dir.File("vol.img");
    std::filesystem::create_directories(source);
    const std::string sparse = source + "/sparse";
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", sparse}), 0);
    for (const char* seek : {"seek=1", "seek=4000", "seek=16382"})
        ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=/dev/urandom", "of=" + sparse, "bs=4096", seek,
                                           "count=2", "conv=notrunc", "status=none"}),
                  0);
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 16 << 20));
    ASSERT_EQ(TestSupport::RunTool({"mkntfs", "-F", "-q", "-Q", "-c", "4096", image}).status, 0);
    {
        posix_dir from(source);
        Fdisk::ImageFileDisk disk(image, 512);
        ntfs::NTFSVolumeDriver* d =
            ntfs::NTFSVolumeDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        BackUpAndRestore(&from, dir.Path(), root.get());
        if (HasFatalFailure()) return;
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    const std::string info = TestSupport::RunTool({"ntfsinfo", "-v", "-F", "/sparse", image}).out;
    EXPECT_NE(info.find("Attribute flags:\t 0x8000"), std::string::npos) << info;
    // The standard information's attribute word, the first ntfsinfo shows.
    const size_t word = info.find("File attributes:");
    ASSERT_NE(word, std::string::npos) << info;
    const size_t hex = info.find("(0x", word);
    ASSERT_NE(hex, std::string::npos) << info;
    EXPECT_EQ(std::stoull(info.substr(hex + 1), nullptr, 16) & 0x200, 0x200u) << info;
    const size_t at = info.find("Compressed size:");
    ASSERT_NE(at, std::string::npos) << info;
    // Six 4 KiB clusters of data; the size alone would be 16384 clusters.
    EXPECT_EQ(std::stoull(info.substr(at + 16)), 6u * 4096) << info;
    const std::string dumped = dir.File("dumped");
    auto cat = TestSupport::RunTool({"ntfscat", image, "/sparse"});
    ASSERT_EQ(cat.status, 0) << cat.err;
    {
        std::ofstream out(dumped, std::ios::binary);
        out << cat.out;
    }
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", sparse, dumped}), 0);
}
