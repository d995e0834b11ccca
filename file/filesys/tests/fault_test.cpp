// The cache against failing disks: the error simulation of the partition
// manager fails chosen sectors of an image file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/block_cache.h"
#include "processor/platform.h"
#include "test_driver.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Fdisk::ErrorSimulation;
using FileSys::BlockHandle;
using FsTest::TestDriver;

// The image is 2048 sectors of 512 bytes, 1 MiB. The volume takes disk sectors 64 to 1087, so
// comparing whole images also catches writes before or behind it.
constexpr uint64_t kSectors = 2048;
constexpr uint64_t kVolumeStart = 64;

// In one read: a byte-wise stream copy is slow in the unoptimised test
// build.
std::vector<uint8_t> ReadImage(const std::string& path) {
    return TestSupport::ReadFile(path);
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be opened by path at once.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An image with a pattern, the error mapper over it and a driver over the
// mapper; `expected` follows every change the test makes.
struct Fixture {
    // Declaration order matters: each layer uses the one above it through a raw pointer or path,
    // and destruction runs backwards from the driver to the temporary directory.
    TestSupport::TempDir tmp;
    std::string image = tmp.File("volume.img");
    std::vector<uint8_t> expected;
    std::unique_ptr<Fdisk::ImageFileDisk> file;
    std::unique_ptr<SimpleDiskErrorMapper> mapper;
    std::unique_ptr<TestDriver> driver;

    Fixture() {
        expected.resize(kSectors * 512);
        // 512 * 7 is a multiple of 256, so without the i / 512 term every sector would hold the
        // same bytes. With it sector 0 starts with 0 and sector 1 with 1, and a sector written to
        // a neighbouring place shows up.
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 7 + i / 512);
        WriteImage(image, expected);
        file = std::make_unique<Fdisk::ImageFileDisk>(image);
        mapper = std::make_unique<SimpleDiskErrorMapper>(file.get());
    }
    // Kept out of the constructor because one test puts its own disk between the mapper and the
    // driver.
    void Open() { driver = std::make_unique<TestDriver>(mapper.get(), kVolumeStart, 1024); }
    // Fails the first `times` operations of op on the sectors (0: always).
    void Fail(uint32_t op, uint64_t disk_sector, uint64_t length, uint32_t times) {
        // Operation 2 is a read and 3 a write; the code chosen here is what the tests later expect
        // as the cause. Sectors count from the start of the disk, so callers add kVolumeStart.
        auto fail = std::make_shared<AbortedErrorDescription>(uint16_t(op == 2 ? 0x30 : 0x31));
        if (times == 0) {
            mapper->AddError(op, disk_sector, length, fail);
            return;
        }
        auto pass = std::make_shared<NotAbortedErrorDescription>(
            NotAbortedErrorDescription::kUntouched, 512);
        mapper->AddError(op, disk_sector, length,
                         std::make_shared<TwoComposeErrorDescription>(
                             pass, fail, std::make_unique<FirstNthGenerator>(times)));
    }
    // Changes the cached block and the expected image together. Sector 3 of the block at 16 lies
    // at (64 + 16 + 3) * 512 = 42496 in the image.
    void Change(BlockHandle& h, uint32_t sector_in_block, uint8_t value) {
        std::memset(h.Data() + sector_in_block * 512, value, 512);
        std::memset(expected.data() + (kVolumeStart + h.FirstSector() + sector_in_block) * 512,
                    value, 512);
        h.MarkDirty();
    }
    // Judged by cmp against the image the changes should give.
    void ExpectImage() {
        std::string want = tmp.File("expected.img");
        WriteImage(want, expected);
        std::string cmp = TestSupport::FindTool("cmp");
        // Without cmp on the machine the two images are compared in memory.
        if (cmp.empty()) {
            EXPECT_EQ(ReadImage(image), expected);
            return;
        }
        Platform::RunOptions options;
        options.redirect_program = false;
        Platform::RunResult r = Platform::Run({cmp, image, want}, options);
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

// A default Error stands for nothing thrown; the unmount check that expects false relies on it.
Common::Error Caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

TEST(BlockCacheFaults, AFailedWriteKeepsTheBlockDirtyAndIsWrittenOnceTheFaultIsLifted) {
    Fixture f;
    f.Open();
    // The test write covers only the block's first sector; its fourth fails once.
    f.Fail(3, kVolumeStart + 16 + 3, 1, 1);
    {
        // Both handles are released at the end of this block, before the flush.
        BlockHandle a = FileSys::GetBlock(f.driver.get(), 8, 8, false);
        BlockHandle b = FileSys::GetBlock(f.driver.get(), 16, 8, false);
        FileSys::CheckWritable(a);
        f.Change(a, 2, 0xA1);
        f.Change(b, 3, 0xB2);
    }
    Common::Error e = Caught([&] { f.driver->Flush(); });
    EXPECT_EQ(e.Code(), 0x40003u) << "a failed write is not success";
    EXPECT_EQ(e.GetCause().Code(), 0x31u) << "the disk's error as cause";
    EXPECT_TRUE(f.driver->IsCached(16));
    {
        BlockHandle b = FileSys::GetBlock(f.driver.get(), 16, 8, false);
        EXPECT_TRUE(b.Dirty()) << "the change is kept";
        BlockHandle a = FileSys::GetBlock(f.driver.get(), 8, 8, false);
        EXPECT_FALSE(a.Dirty()) << "the other block went out regardless";
    }
    // The single failure was used up by the flush above, so this second attempt gets through.
    control_message unmount{ControlTag::ReleaseMedium};
    EXPECT_FALSE(Caught([&] { f.driver->Control(&unmount); }))
        << "lifted: the next flush writes it";
    f.driver.reset();
    f.ExpectImage();
}

TEST(BlockCacheFaults, UnmountReportsAWriteThatKeepsFailing) {
    Fixture f;
    f.Open();
    // Sector 1 of the block fails, not sector 0, so the test write in CheckWritable still passes
    // and the error first appears when the block is written back.
    f.Fail(3, kVolumeStart + 40 + 1, 1, 0);
    {
        BlockHandle b = FileSys::GetBlock(f.driver.get(), 40, 8, false);
        FileSys::CheckWritable(b);
        f.Change(b, 1, 0x77);
    }
    control_message unmount{ControlTag::ReleaseMedium};
    EXPECT_EQ(Caught([&] { f.driver->Control(&unmount); }).Code(), 0x40003u);
    EXPECT_EQ(Caught([&] { f.driver->Control(&unmount); }).Code(), 0x40003u) << "still dirty";
    // write_back hands the error back as its result, whereas Control throws it.
    EXPECT_EQ(f.driver->write_back().Code(), 0x40003u) << "the volume table hears of it too";
}

TEST(BlockCacheFaults, ARefusedFirstWriteChangesNothing) {
    Fixture f;
    f.Open();
    // This is the block's first sector, the very one the test write goes to.
    f.Fail(3, kVolumeStart + 24, 1, 0);
    BlockHandle b = FileSys::GetBlock(f.driver.get(), 24, 8, false);
    Common::Error e = Caught([&] { FileSys::CheckWritable(b); });
    EXPECT_EQ(e.Code(), 0x4000cu);
    EXPECT_EQ(e.GetCause().Code(), 0x31u);
    EXPECT_FALSE(f.driver->Written()) << "the next change tries again";
    b.Reset();
    f.driver.reset();
    f.ExpectImage();  // no byte of the volume changed
}

TEST(BlockCacheFaults, TheFirstWriteTestWritesTheDisksOwnBytes) {
    Fixture f;
    f.Open();
    // The buffer holds zeros while the disk has the pattern, so a test write taken from the buffer
    // would wipe sector 96, whose first byte is 96, and the comparison would show it.
    BlockHandle b = FileSys::GetBlock(f.driver.get(), 32, 8, true);  // zero-filled, not read
    FileSys::CheckWritable(b);
    EXPECT_TRUE(f.driver->Written());
    b.Reset();
    FileSys::DiscardBlock(f.driver.get(), 32);
    f.driver.reset();
    f.ExpectImage();
}

TEST(BlockCacheFaults, AFailedReadCachesNothing) {
    Fixture f;
    f.Open();
    // Disk sector 114 is the third of the eight in the block at 48; one bad sector is enough to
    // refuse the whole block.
    f.Fail(2, kVolumeStart + 50, 1, 0);
    Common::Error e = Caught([&] { FileSys::GetBlock(f.driver.get(), 48, 8, false); });
    EXPECT_EQ(e.Code(), 0x40001u);
    EXPECT_EQ(e.GetCause().Code(), 0x30u);
    EXPECT_FALSE(f.driver->IsCached(48));
    // CacheTotal takes no driver, so zero also requires that drivers of earlier tests left no
    // blocks behind.
    EXPECT_EQ(FileSys::CacheTotal(), 0u);
}

// A disk that records what the driver reports as changed.
class NotedDisk : public Fdisk::SimpleDisk {
public:
    explicit NotedDisk(Fdisk::SimpleDisk* inner) : inner_(inner) {
        SetUp(inner->SectorSize(), inner->LastSector(), inner->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return inner_->IoOp(op, first, buffer, count);
    }
    void notify_changed(uint64_t start, uint64_t count) override {
        noted.push_back({start, count});
    }
    std::vector<std::pair<uint64_t, uint64_t>> noted;

private:
    Fdisk::SimpleDisk* inner_;
};

TEST(BlockCacheFaults, ADriverThatCouldNotWriteStillReportsTheChangedRange) {
    // The third case changes a block whose write fails and still expects one report; the last
    // writes successfully but, with kOverVolumeDevice, expects none.
    struct Case {
        bool write;
        bool fail;
        uint32_t flags;
        size_t notes;
    } cases[] = {
        {false, false, volume_fs_driver::kOverDiskRegion, 0},
        {true, false, volume_fs_driver::kOverDiskRegion, 1},
        {true, true, volume_fs_driver::kOverDiskRegion, 1},
        {true, false, volume_fs_driver::kOverVolumeDevice, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        NotedDisk noted(f.mapper.get());
        if (c.fail) f.Fail(3, kVolumeStart + 8 + 1, 1, 0);
        {
            // The driver lives only in this block, because the report and the freeing checked
            // below come with its destruction.
            auto d = std::make_unique<TestDriver>(&noted, kVolumeStart, 1024);
            d->flags = c.flags;
            if (c.write) {
                BlockHandle b = FileSys::GetBlock(d.get(), 8, 8, false);
                FileSys::CheckWritable(b);
                f.Change(b, 1, 0x42);
            }
        }
        ASSERT_EQ(noted.noted.size(), c.notes) << c.write << c.fail << c.flags;
        if (c.notes) {
            // The range reported is the whole volume, not just the eight sectors of the changed
            // block.
            EXPECT_EQ(noted.noted[0], (std::pair<uint64_t, uint64_t>{kVolumeStart, 1024}));
        }
        EXPECT_EQ(FileSys::CacheTotal(), 0u) << "every block freed with the driver";
        // After a failed write the expected image holds a change the disk never received, so there
        // is nothing to compare.
        if (!c.fail) f.ExpectImage();
    }
}

}  // namespace
