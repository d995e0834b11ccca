// The file-system record of a volume over the recording processors.
#include <gtest/gtest.h>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/file_system.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/tests/fs_recorder.h"
#include "testkit/mem_disk.h"
#include "testkit/thrown.h"

namespace Fdisk {
namespace {

using TestSupport::Thrown;
using TestSupport::ThrownCode;

using TestSupport::RecordingProcessors;

// A volume whose recorded size and backing device are independent: the device has 64 sectors
// whatever size is given. That lets the tests tell which of the two a request was built from.
class MemVolume final : public Volume {
public:
    explicit MemVolume(uint64_t size) : Volume(1, 2, 3, 1), disk(64) {
        Properties().Set(Keys::Size, size);
    }
    void Accept(VolumeVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return &disk; }
    FileSystem* GetFileSystem() override { return nullptr; }
    TestSupport::MemDisk disk;
};

TEST(FileSystemTest, AnEmptyRequestAsksForFat16OverTheVolumeSize) {
    // The recorder installs itself as the processors when constructed and puts the previous ones
    // back when destroyed, so it has to outlive the calls made on the record.
    RecordingProcessors fs;
    MemVolume volume(40);
    FileSystem record(volume);
    ASSERT_FALSE(record.Format(NamedVars::VarContainer()).Failed());
    const auto* call = fs.Last(kFsCreate);
    ASSERT_NE(call, nullptr);
    // The recorder stores its own copy of the creation parameters during the call, so they can
    // still be inspected after Format has returned.
    ASSERT_TRUE(call->creation);
    const CreationParameters& c = *call->creation;
    EXPECT_EQ(c.type, fs_fat16);
    EXPECT_EQ(c.block_size, 0);
    EXPECT_EQ(c.reserved_sectors, 0);
    EXPECT_EQ(c.bytes_per_inode, 0u);
    EXPECT_FALSE(c.set_volume_label);
    EXPECT_EQ(c.volume_label[0], 0);
    EXPECT_FALSE(c.callback);
    EXPECT_EQ(call->partition.device, &volume.disk);
    EXPECT_EQ(call->partition.sector_size, 512u);
    // Creation uses the volume's Size property, 40, and not the 64 sectors of the device.
    EXPECT_EQ(call->partition.size, 40u);
    EXPECT_EQ(call->partition.reserved, 0u);
    EXPECT_EQ(call->partition.marker, -1);
}

TEST(FileSystemTest, TheRequestFillsTheCreationFields) {
    RecordingProcessors fs;
    MemVolume volume(40);
    FileSystem record(volume);
    NamedVars::VarContainer r;
    r.Set(Keys::FS, fs_ext3);
    r.Set(Keys::BlockSize, uint8_t(4));
    r.Set(Keys::FATCount, uint8_t(2));
    r.Set(Keys::SetVolumeLabel, true);
    r.Set(Keys::VolumeLabel, Text("DATA"));
    // The creation parameters refer to this text by pointer, so the recorder converts it to UTF-8
    // while the call is still running.
    r.Set(Keys::MergeDirName, Text16("merged"));
    r.Set(Keys::FSOptions, 0x11u);
    ASSERT_FALSE(record.Format(r).Failed());
    const CreationParameters& c = *fs.Last(kFsCreate)->creation;
    EXPECT_EQ(c.type, fs_ext3);
    EXPECT_EQ(c.block_size, 4);
    EXPECT_EQ(c.fat_count, 2);
    EXPECT_TRUE(c.set_volume_label);
    EXPECT_STREQ(c.volume_label, "DATA");
    EXPECT_EQ(c.options, 0x11u);
    EXPECT_EQ(fs.Last(kFsCreate)->merge_dir, "merged");
}

TEST(FileSystemTest, BadRequestsAreThrownBeforeAnythingIsCreated) {
    RecordingProcessors fs;
    MemVolume volume(40);
    FileSystem record(volume);
    NamedVars::VarContainer plain_number;
    // The key is built by hand with the name of Keys::FS but another value type. The entry is
    // therefore found under the expected name and rejected for its type.
    plain_number.Set(NamedVars::Key<int32_t>{"FS"}, 7);
    EXPECT_EQ(ThrownCode([&] { record.Format(plain_number); }), Err::WrongType);
    NamedVars::VarContainer long_label;
    // The label is handed on as a zero-terminated string. 64 characters are one too many; the 63
    // used below are the longest that fit with the terminator.
    long_label.Set(Keys::VolumeLabel, Text(64, 'x'));
    EXPECT_EQ(ThrownCode([&] { record.Format(long_label); }), Err::ValueDoesNotFit);
    // Both bad requests must be caught while the parameters are being filled in, before the
    // processor is called.
    EXPECT_EQ(fs.Count(kFsCreate), 0u);
    NamedVars::VarContainer longest;
    longest.Set(Keys::VolumeLabel, Text(63, 'y'));
    EXPECT_FALSE(record.Format(longest).Failed());
    EXPECT_EQ(std::string(fs.Last(kFsCreate)->creation->volume_label), Text(63, 'y'));
}

TEST(FileSystemTest, ASizeBeyond32BitsReachesTheProcessorWhole) {
    RecordingProcessors fs;
    // Cut to 32 bits, this size would become 5, so a narrowing anywhere on the way to the
    // processor is seen at once.
    const uint64_t size = (uint64_t(1) << 32) + 5;
    MemVolume volume(size);
    FileSystem record(volume);
    ASSERT_FALSE(record.Format(NamedVars::VarContainer()).Failed());
    EXPECT_EQ(fs.Last(kFsCreate)->partition.size, size);
}

TEST(FileSystemTest, AVolumeOfNoSizeIsNotFormatted) {
    RecordingProcessors fs;
    MemVolume volume(0);
    FileSystem record(volume);
    // An empty volume is reported in the returned error, unlike the malformed requests above,
    // which throw.
    EXPECT_EQ(record.Format(NamedVars::VarContainer()).Code(), Err::EmptyVolume);
    EXPECT_EQ(fs.Count(kFsCreate), 0u);
}

TEST(FileSystemTest, TheProcessorsFailureIsTheResult) {
    RecordingProcessors fs;
    fs.create_result = Common::Error(COMMON_HERE, 0x4000e);
    MemVolume volume(40);
    FileSystem record(volume);
    EXPECT_EQ(record.Format(NamedVars::VarContainer()).Code(), 0x4000eu);
}

TEST(FileSystemTest, WithoutProcessorsEveryRequestIsRefused) {
    // No recorder is declared here, and the earlier ones restored the slot on destruction, so the
    // record finds no processors and returns errors instead of calling one.
    MemVolume volume(40);
    FileSystem record(volume);
    EXPECT_FALSE(record.IsProbed());
    EXPECT_EQ(record.Format(NamedVars::VarContainer()).Code(), Err::NotSupported);
    EXPECT_EQ(record.SecondQuery().Code(), Err::NotSupported);
    EXPECT_FALSE(record.IsSecondQueryDone());
}

TEST(FileSystemTest, AFatVolumeProbesOnceAndShowsOneBag) {
    RecordingProcessors fs;
    // The type must be chosen before the record asks for it, since it decides whether the volume
    // is handled as FAT.
    fs.found = fs_fat32;
    MemVolume volume(40);
    FileSystem record(volume);
    EXPECT_TRUE(record.IsProbed());
    // Addresses are compared, not contents: for a FAT volume the three views must be one and the
    // same object.
    const NamedVars::VarContainer* first = &record.FirstView();
    EXPECT_EQ(&record.SecondView(), first);
    EXPECT_EQ(&record.ThirdView(), first);
    // One query serves IsProbed and the three views together.
    EXPECT_EQ(fs.Count(kFsBasicQuery), 1u);
    EXPECT_EQ(fs.Last(kFsBasicQuery)->partition.size, 64u);  // the device's sectors
}

TEST(FileSystemTest, AFailedProbeOfAFatVolumeIsThrownFromItsViews) {
    RecordingProcessors fs;
    fs.found = fs_fat16;
    fs.probe_result = Common::Error(COMMON_HERE, 0x40002);
    MemVolume volume(40);
    FileSystem record(volume);
    EXPECT_FALSE(record.IsProbed());
    // IsProbed merely answers false, but a view has no way to return an error, so it throws the
    // one the processor gave.
    EXPECT_EQ(ThrownCode([&] { record.FirstView(); }), 0x40002u);
    // With the failure lifted, the same record succeeds on the next view, so a failed probe is
    // tried again and not remembered.
    fs.probe_result.reset();
    EXPECT_NO_THROW(record.FirstView());
    EXPECT_TRUE(record.IsProbed());
    // A volume the probe does not call FAT keeps the plain state.
    fs.found = fs_ntfs;
    MemVolume other(40);
    FileSystem plain(other);
    // Counted after the record is built, so the comparison below covers only what the view itself
    // asks for.
    const size_t probes = fs.Count(kFsBasicQuery);
    plain.FirstView();
    EXPECT_EQ(fs.Count(kFsBasicQuery), probes);
}

}  // namespace
}  // namespace Fdisk
