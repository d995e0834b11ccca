// Imaging and restoring over image files and loop devices, as the Quick
// start's example does: a disk made by sfdisk with an ext3 partition made by
// mke2fs is imaged (its own sectors and the partition) into an archive file,
// read back through the image reader and restored, and the result is judged
// by cmp, sfdisk -d and e2fsck.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "storage/disk_u.h"
#include "testkit/image_disk.h"

namespace {

using namespace resizer;
using TestSupport::RunTool;

// The comma operator turns the call into an initializer, so registration runs during static
// initialization, before a test body can start.
const bool kRegistered = (RegisterNoFSProcessor(), true);

// In sectors of 512 bytes: the partition covers 2048 to 18431 of a 20480-sector disk, which leaves
// 2048 sectors behind it that belong to the disk itself.
constexpr uint64_t kStart = 2048, kSize = 16384, kDisk = 20480;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class RestoreIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "debugfs", "diff", "cmp"}))
            return;
        content = dir.File("content");
        std::filesystem::create_directories(content + "/folder/sub");
        for (int i = 0; i < 10; ++i) {
            std::ofstream f(content + "/folder/f" + std::to_string(i), std::ios::binary);
            // Sizes run from 20000 to 200000 bytes, so the larger files go past the 12 direct
            // blocks of an ext3 inode. The pattern repeats every 253 bytes, which does not divide
            // a sector, so data put back in the wrong sector shows up in the comparison.
            for (int k = 0; k < 20000 * (i + 1); ++k) f.put(char((k * 131 + i * 17) % 253));
        }
        std::ofstream(content + "/folder/sub/note.txt") << "restored\n";
        image = dir.File("disk.img");
        disk =
            std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Create(image, kDisk));
        const std::string table = "label: dos\nstart=" + std::to_string(kStart) +
                                  ", size=" + std::to_string(kSize) + ", type=83\n";
        Platform::RunOptions options;
        // The options only point at the script, so table has to live until Run returns.
        options.input = &table;
        Platform::RunResult r = Platform::Run(
            {TestSupport::FindTool("sfdisk"), "--no-reread", "--no-tell-kernel", image}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        // The file system is made inside the image: the byte offset is 2048 * 512 = 1048576 and
        // the size 16384 / 2 = 8192 KiB, exactly the partition. -d copies the content folder in
        // without a mount.
        r = RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d", content, "-E",
                     "offset=" + std::to_string(kStart * 512), image,
                     std::to_string(kSize / 2) + "k"});
        ASSERT_EQ(r.status, 0) << r.err;
        fs = dir.File("fs.img");
        // ExpectCleanFs compares restored partitions with this copy, which is taken straight after
        // mke2fs has filled the partition.
        WriteFile(fs, disk->ReadBytes(kStart * 512, kSize * 512));
        archive = dir.File("archive");
        MakeArchive();
    }

    void MakeArchive() {
        const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        BackupImageBuilderImp builder(std::make_unique<posix_file>(fd));
        DiskRecord record;
        record.number = 1;
        record.sectorCount = kDisk;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = 512;
        // Two ranges, 0 to 2047 and 18432 to 20479, surround the partition. With the volume's
        // 16384 sectors they cover each sector of the disk once, which lets a full restore match
        // the image byte for byte.
        const SectorRange own[] = {{0, kStart}, {kStart + kSize, kDisk - kStart - kSize}};
        ASSERT_FALSE(builder.BackUpDisk(record, *disk, own, 2, nullptr, {}, false).Failed());
        VolumeInfo v;
        v.disk = disk.get();
        v.sectorSize = 512;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        ASSERT_FALSE(builder.BackUpPlainVolume(v, PartitionRecord{}, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
    }

    std::unique_ptr<BackupImageReader> Reader() {
        std::unique_ptr<BackupImageReader> r;
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
        // function has to return one.
        EXPECT_FALSE(CreateBackupImageReader(std::make_unique<posix_file>(fd), r).Failed());
        return r;
    }

    // Restores every item of the archive; stream placements as given.
    Common::Error Restore(Fdisk::SimpleDisk& target, uint64_t start, uint64_t size,
                          VolumeInfo* placed = nullptr) {
        auto r = Reader();
        if (!r) return Common::Error(COMMON_HERE, Err::ReadError);
        try {
            EXPECT_EQ(r->GetItemKind(1), 2u);
            EXPECT_EQ(r->GetItemKind(2), 4u);
            r->RestoreDiskSectors(1, target, nullptr, {});
            VolumeInfo place;
            place.disk = &target;
            place.sectorSize = 512;
            place.firstSector = start;
            place.partitionSectors = size;
            r->RestoreStream(2, place, FormatParameters{});
            if (placed) *placed = place;
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error();
    }

    void ExpectSameTables(const std::string& a, const std::string& b) {
        Platform::RunResult da = RunTool({"sfdisk", "-d", a}), db = RunTool({"sfdisk", "-d", b});
        ASSERT_EQ(da.status, 0);
        ASSERT_EQ(db.status, 0);
        auto strip = [](std::string s, const std::string& path) {
            // sfdisk names the image file in its dump, so two equal tables would differ by path
            // alone. Each erase shortens the string, which ends the loop; path must not be empty,
            // since an empty string would be found forever.
            for (size_t at; (at = s.find(path)) != std::string::npos;) s.erase(at, path.size());
            return s;
        };
        EXPECT_EQ(strip(da.out, a), strip(db.out, b));
    }

    // start is in sectors, and the size compared is kSize even when the partition around it is
    // larger. The bytes are read anew from the image by path and judged as a file of their own.
    void ExpectCleanFs(const std::string& image_path, uint64_t start) {
        const std::string part = dir.File("check-part.img");
        TestSupport::ImageDisk d = TestSupport::ImageDisk::Open(image_path);
        WriteFile(part, d.ReadBytes(start * 512, kSize * 512));
        // -f checks even a file system marked clean, and -n changes nothing, so the cmp after it
        // still sees the restored bytes.
        Platform::RunResult r = RunTool({"e2fsck", "-fn", part});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(RunTool({"cmp", part, fs}).status, 0);
        // The files as debugfs copies them out equal the folder they came from.
        const std::string out = dir.File("out" + std::to_string(start));
        std::filesystem::create_directories(out);
        r = RunTool({"debugfs", "-R", "rdump / " + out, part});
        EXPECT_EQ(r.status, 0) << r.err;
        // mke2fs adds lost+found on its own; the content folder has none.
        r = RunTool({"diff", "-r", "-x", "lost+found", content, out});
        EXPECT_EQ(r.status, 0) << r.out;
    }

    // Members are destroyed in reverse order, so disk goes before the folder object that its file
    // lies in.
    TestSupport::TempDir dir;
    std::string content, image, fs, archive;
    std::unique_ptr<TestSupport::ImageDisk> disk;
};

TEST_F(RestoreIntegration, OntoABlankDiskTheWholeDiskComesBack) {
    const std::string target_path = dir.File("restored.img");
    {
        // The inner scope ends the target disk's life before cmp and sfdisk open the file by path.
        TestSupport::ImageDisk target = TestSupport::ImageDisk::Create(target_path, kDisk);
        VolumeInfo placed;
        Common::Error e = Restore(target, kStart, kSize, &placed);
        ASSERT_FALSE(e.Failed()) << e.Code();
        EXPECT_EQ(placed.firstSector, kStart);
        EXPECT_EQ(placed.partitionSectors, kSize);
    }
    EXPECT_EQ(RunTool({"cmp", image, target_path}).status, 0);
    ExpectSameTables(image, target_path);
    ExpectCleanFs(target_path, kStart);
}

TEST_F(RestoreIntegration, OntoALargerPartitionElsewhere) {
    const std::string target_path = dir.File("larger.img");
    TestSupport::ImageDisk target = TestSupport::ImageDisk::Create(target_path, kDisk * 2);
    auto r = Reader();
    VolumeInfo place;
    place.disk = &target;
    place.sectorSize = 512;
    place.firstSector = 8192;
    place.partitionSectors = kSize + 4096;
    ASSERT_NO_THROW(r->RestoreStream(2, place, FormatParameters{}));
    EXPECT_EQ(place.firstSector, 8192u);
    ExpectCleanFs(target_path, 8192);
    // Nothing outside the file system's sectors was written.
    for (uint64_t s : target.Written()) {
        EXPECT_GE(s, 8192u);
        // The limit is 24576, the end of the volume and not of the partition: the 4096 spare
        // sectors must stay untouched.
        EXPECT_LT(s, 8192 + kSize);
    }
}

// Placements that cannot hold the volume are refused before any write.
TEST_F(RestoreIntegration, UnfitPlacementsWriteNothing) {
    struct Case {
        const char* name;
        uint64_t disk, start, size;
        uint32_t code;
    };
    // The second case ends at 6144 + 16384 = 22528, beyond the disk's 20480 sectors. In the third,
    // a start cut to 32 bits would be 2048 and fit, so the case fails unless the whole 64-bit
    // value is checked.
    const Case cases[] = {
        {"one sector too small", kDisk, kStart, kSize - 1, Err::ResizeImpossible},
        {"past the disk's end", kDisk, kStart + 4096, kSize, Err::InvalidPartitionSize},
        {"start beyond 2^32 sectors", kDisk, (uint64_t(1) << 32) + kStart, kSize,
         Err::InvalidPartitionSize},
    };
    for (const Case& c : cases) {
        TestSupport::ImageDisk target =
            TestSupport::ImageDisk::Create(dir.File("unfit.img"), c.disk);
        auto r = Reader();
        VolumeInfo place;
        place.disk = &target;
        place.sectorSize = 512;
        place.firstSector = c.start;
        place.partitionSectors = c.size;
        uint32_t code = 0;
        try {
            r->RestoreStream(2, place, FormatParameters{});
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_TRUE(target.Written().empty()) << c.name;
    }
    // The saved sectors include the disk's last ones: a smaller disk gets
    // none of them, not even its boot record.
    TestSupport::ImageDisk small = TestSupport::ImageDisk::Create(dir.File("small.img"), kDisk - 1);
    auto r = Reader();
    uint32_t code = 0;
    try {
        // The first saved range, 0 to 2047, would fit on the 20479 sectors; only the last sector
        // of the second does not. An empty write list thus shows that the second range is checked
        // before the first is written.
        r->RestoreDiskSectors(1, small, nullptr, {});
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, Err::InvalidPartitionSize);
    EXPECT_TRUE(small.Written().empty());
}

TEST_F(RestoreIntegration, OntoALoopDevice) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("loop devices need root");
    if (!TestSupport::RequireTools({"losetup"})) return;
    const std::string target_path = dir.File("loop.img");
    { TestSupport::ImageDisk::Create(target_path, kDisk); }
    {
        // device is destroyed before loop, and both before cmp reads the backing file.
        TestSupport::LoopDevice loop(target_path);
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        bool ok = false;
        disk_u device(nullptr, loop.Device(), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(device.SectorCount(), kDisk);
        Common::Error e = Restore(device, kStart, kSize);
        ASSERT_FALSE(e.Failed()) << e.Code();
    }
    EXPECT_EQ(RunTool({"cmp", image, target_path}).status, 0);
    ExpectSameTables(image, target_path);
}

}  // namespace
