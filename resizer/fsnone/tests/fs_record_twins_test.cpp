// Twins of the partition manager's file-system record tests, over image
// files and the real driver instead of the recording double: a query finds
// type 0 (the file systems here have no processor of their own yet),
// create with type 0 wipes, a size past 32 bits reaches the processor
// whole, a volume of no size is never formatted.
#include <gtest/gtest.h>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/file_system.h"
#include "fdisk/ver2/keys.h"
#include "resizer/fs_hooks.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

namespace {

using namespace Fdisk;

class ImageVolume final : public Volume {
public:
    ImageVolume(TestSupport::ImageDisk& disk, uint64_t size) : Volume(1, 2, 3, 1), disk_(disk) {
        Properties().Set(Keys::Size, size);
    }
    void Accept(VolumeVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return &disk_; }
    FileSystem* GetFileSystem() override { return nullptr; }

private:
    TestSupport::ImageDisk& disk_;
};

class FileSystemRecordTwins : public ::testing::Test {
protected:
    void SetUp() override {
        resizer::RegisterNoFSProcessor();
        resizer::InstallFileSystemProcessors();
    }
    void TearDown() override { SetFileSystemProcessors(nullptr); }
    TestSupport::TempDir dir;
};

TEST_F(FileSystemRecordTwins, QueriesFindTypeZeroAndCreateWipes) {
    auto disk = TestSupport::ImageDisk::Create(dir.File("v.img"), 2048);
    std::vector<uint8_t> fill(2048 * 512, 0x5A);
    disk.WriteBytes(0, fill.data(), fill.size());
    ImageVolume volume(disk, 2048);
    FileSystem record(volume);
    EXPECT_TRUE(record.IsProbed());
    EXPECT_EQ(record.Parameters().type, fs_none);
    EXPECT_FALSE(record.SecondQuery().Failed());
    EXPECT_FALSE(record.ThirdQuery().Failed());
    NamedVars::VarContainer request;
    request.Set(Keys::FS, fs_none);
    ASSERT_FALSE(record.Format(request).Failed());
    EXPECT_EQ(disk.ReadBytes(0, 69632), std::vector<uint8_t>(69632, 0));
    EXPECT_EQ(disk.ReadBytes(2047 * 512, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(disk.ReadBytes(1024 * 512, 512), std::vector<uint8_t>(512, 0x5A));
}

// The double only records the request; the real driver has no processor
// that formats HPFS and refuses it, writing nothing.
TEST_F(FileSystemRecordTwins, AnUnknownTypeIsRefusedAndNothingWritten) {
    auto disk = TestSupport::ImageDisk::Create(dir.File("f.img"), 2048);
    std::vector<uint8_t> fill(2048 * 512, 0x5A);
    disk.WriteBytes(0, fill.data(), fill.size());
    ImageVolume volume(disk, 2048);
    FileSystem record(volume);
    NamedVars::VarContainer request;
    request.Set(Keys::FS, fs_hpfs);
    EXPECT_TRUE(record.Format(request).Failed());
    EXPECT_EQ(disk.ReadBytes(0, fill.size()), fill);
}

TEST_F(FileSystemRecordTwins, ASizeBeyond32BitsReachesTheProcessorWhole) {
    const uint64_t size = (uint64_t(1) << 32) + 5;
    auto disk = TestSupport::ImageDisk::Create(dir.File("big.img"), size);
    std::vector<uint8_t> fill(512, 0x5A);
    disk.WriteBytes((size - 1) * 512, fill.data(), 512);
    ImageVolume volume(disk, size);
    FileSystem record(volume);
    NamedVars::VarContainer request;
    request.Set(Keys::FS, fs_none);
    ASSERT_FALSE(record.Format(request).Failed());
    // The last sector is wiped: the size was not cut to 32 bits.
    EXPECT_EQ(disk.ReadBytes((size - 1) * 512, 512), std::vector<uint8_t>(512, 0));
}

TEST_F(FileSystemRecordTwins, AVolumeOfNoSizeIsNotFormatted) {
    auto disk = TestSupport::ImageDisk::Create(dir.File("z.img"), 64);
    ImageVolume volume(disk, 0);
    FileSystem record(volume);
    NamedVars::VarContainer request;
    request.Set(Keys::FS, fs_none);
    EXPECT_EQ(record.Format(request).Code(), Err::EmptyVolume);
}

}  // namespace
