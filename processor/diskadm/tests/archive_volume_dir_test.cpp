// A partition recorded in an image archive is browsed without a restore:
// the volume table opens the file system inside the archive through the
// holder's own device. The FAT volume is made by mkfs.fat and filled by
// mcopy; what the built-in driver reads back must be the file's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "file/filesys/probe/driver_probe.h"
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_image.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/tests/stream_fixture.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/volume_local_dir.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;

namespace {

// Both values count 512-byte sectors: the volume begins 1 MiB into the disk and spans 20 MiB
// (40960 * 512 = 20971520 bytes).
constexpr uint64_t kStart = 2048, kVolume = 40960;

// The stream-buffer iterator skips no whitespace, so binary content arrives unchanged. A file that
// can't be opened gives an empty string, which the caller's size check catches.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Failures come back as text in angle brackets instead of bytes, so a comparison with the expected
// content fails and prints the error code. A read that succeeds with a count of 0 marks the end of
// the file.
std::string ReadMember(i_dir* root, const char16_t* name) {
    std::unique_ptr<si_file> f(root->OpenFile(name, false));
    if (!f) return "<not opened: " + std::to_string(root->ErrorCode()) + ">";
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t count = 0;
        f->Read(buffer, sizeof buffer, count);
        if (f->Failed()) return "<read failed: " + std::to_string(f->ErrorCode()) + ">";
        if (count == 0) return out;
        out.append(buffer, count);
    }
}

TEST(ArchiveBrowseIntegration, ARecordedFatPartitionIsReadFromTheArchive) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy"})) return;
    TestSupport::TempDir tmp;
    const std::string fat = tmp.File("fat.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(fat, kVolume * 512));
    // No block count is passed, so mkfs.fat sizes the volume from the image file made above.
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", "-n", "RECORDED", fat}).status, 0);
    std::string payload;
    // The text comes to 91890 bytes, so ReadMember needs at least 23 reads of its 4096-byte
    // buffer, and numbered lines make lost or swapped pieces show up.
    for (int i = 0; i < 3000; ++i)
        payload += "line " + std::to_string(i) + " of the recorded file\n";
    const std::string source = tmp.Write("notes.txt", payload);
    ASSERT_EQ(TestSupport::RunTool({"mcopy", "-i", fat, source, "::/notes.txt"}).status, 0);

    // The disk: the volume at kStart, anything else around it.
    using namespace resizer;
    // 2048 + 40960 + 2048 = 45056 sectors, so the volume touches neither end of the disk.
    ImageTest::MemoryDisk disk{kStart + kVolume + 2048};
    const std::string volume = ReadAll(fat);
    // The copy below takes its length from the file, so a wrong size must stop the test first.
    ASSERT_EQ(volume.size(), kVolume * 512);
    std::memcpy(disk.bytes.data() + kStart * 512, volume.data(), volume.size());

    auto file = ImageTest::MemoryFile();
    {
        // The builder gets a wrapper over the borrowed pointer; the memory file itself outlives
        // this block, because its contents are read back afterwards.
        BackupImageBuilderImp builder(std::make_unique<ImageTest::BorrowedFile>(file.get()));
        DiskRecord record;
        record.number = 1;
        record.sectorCount = disk.SectorCount();
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = ImageTest::kSector;
        record.model = "Memory disk";
        // Only the sectors in front of the partition are handed over with the disk record; the
        // partition's own sectors go in through BackUpPlainVolume.
        SectorRange own{0, kStart};
        ASSERT_FALSE(builder.BackUpDisk(record, disk, &own, 1, nullptr, {}, false).Failed());
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = ImageTest::kSector;
        v.firstSector = kStart;
        v.partitionSectors = kVolume;
        PartitionRecord part;
        // 0x06 is the MBR type for FAT16, matching the format made above.
        part.typeByte = 0x06;
        ASSERT_FALSE(builder.BackUpPlainVolume(v, part, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
    }
    // The source is gone before the archive is browsed: nothing may come
    // from it.
    std::memset(disk.bytes.data(), 0, disk.bytes.size());

    std::unique_ptr<BackupImageReader> reader;
    ASSERT_FALSE(CreateBackupImageReader(ImageTest::MemoryFile(ImageTest::Contents(*file)), reader)
                     .Failed());
    std::unique_ptr<archive_computer> computer =
        da_make_archive_computer(std::make_unique<ImageReaderArchive>(std::move(reader)), 0);
    ASSERT_FALSE(computer->load_error().Failed());
    // The list gets a raw pointer while the unique_ptr keeps ownership, so the computer has to be
    // unlinked before it is destroyed.
    register_computer(computer.get());

    uint32_t id = 0;
    // An id of 0 means not found yet, and both loops stop at the first partition starting at
    // kStart.
    for (stddisk* d = computer->disks.first; d && !id; d = d->next)
        for (holder* h = d->holders.first; h && !id; h = h->next)
            if (h->is_partition() && h->start == kStart) id = h->identifier();
    EXPECT_NE(id, 0u) << "the recorded partition is a holder of the archive disk";

    // A missing partition is reported above without leaving the test, so the unlinking at the end
    // still runs.
    if (id) {
        std::unique_ptr<i_dir> first(GetVolumeLocalDir(FileSys::kAnyDriverOpener, id, false));
        ASSERT_NE(first, nullptr) << "the file system inside the archive opened";
        volume_fs_driver* driver = FindVolumeLocalDriver(id);
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(driver->flags & volume_fs_driver::kOverVolumeDevice)
            << "read through the holder's own device, not a region of the archive disk";
        EXPECT_EQ(ReadMember(first.get(), u"notes.txt"), payload);

        // A second call gives another directory of the one driver.
        std::unique_ptr<i_dir> second(GetVolumeLocalDir(FileSys::kAnyDriverOpener, id, false));
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second.get(), first.get());
        EXPECT_EQ(FindVolumeLocalDriver(id), driver);
        // FAT names match regardless of case, so the upper-case spelling must reach the same file.
        EXPECT_EQ(ReadMember(second.get(), u"NOTES.TXT"), payload);
        // Only the 13-character prefix is compared, which leaves the error code open.
        EXPECT_EQ(ReadMember(second.get(), u"absent.txt").substr(0, 13), "<not opened: ");

        // The driver reads the archive: it goes before the computer does.
        first.reset();
        second.reset();
        EXPECT_FALSE(ReleaseVolumeLocalDriver(id).Failed());
        EXPECT_EQ(FindVolumeLocalDriver(id), nullptr);
    }
    Unlink(Computers(), computer.get());
    // The first call takes the pointer from the unique_ptr without deleting it; the second is the
    // computer's own release, so the unique_ptr can't delete it again.
    computer.release()->release();
}

}  // namespace
