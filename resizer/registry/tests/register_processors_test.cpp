// The registrations a program calls are enough for every restore it can
// make: a volume imaged without a file system restores after either
// registration alone, and without the whole-volume processor the restore
// is refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"

namespace {

using namespace resizer;

// In sectors: the volume covers 64 to 4159 of a 4224-sector disk, which leaves 64 sectors on
// either side of it.
constexpr uint64_t kStart = 64, kSize = 4096, kDisk = kStart + kSize + 64;

// Puts the whole-volume processor's registration back as it was.
class SavedWholeVolume {
public:
    // Setting null both empties the entry and hands back the old factory, so one call saves and
    // removes.
    SavedWholeVolume() : saved_(ResizerFactoryTable::Set(kFsNone, nullptr)) {}
    ~SavedWholeVolume() { ResizerFactoryTable::Set(kFsNone, saved_); }

private:
    ProcessorFactory saved_;
};

// Makes one archive of a plain volume, then restores it three times: with type 0 missing, and
// after each of the two registrations.
TEST(ProcessorRegistry, AVolumeWithoutAFileSystemRestoresAfterEitherRegistration) {
    TestSupport::TempDir dir;
    TestSupport::ImageDisk source = TestSupport::ImageDisk::Create(dir.File("source"), kDisk);
    const std::string bytes = TestSupport::RandomBytes(size_t(kSize) * 512, 9);
    source.WriteBytes(kStart * 512, bytes.data(), bytes.size());
    const std::string archive = dir.File("archive");
    {
        // The backup needs the type 0 processor too. It is registered only for this step; the
        // guard created further down takes it out again before the first restore.
        RegisterNoFSProcessor();
        const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        BackupImageBuilderImp builder(std::make_unique<posix_file>(fd));
        VolumeInfo v;
        v.disk = &source;
        v.sectorSize = 512;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        ASSERT_FALSE(builder.BackUpPlainVolume(v, PartitionRecord{}, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
    }
    // Brings both ways of failing, a returned error and a thrown one, to a single return value
    // that the cases can compare.
    auto restore = [&](TestSupport::ImageDisk& target) {
        std::unique_ptr<BackupImageReader> reader;
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_FALSE(CreateBackupImageReader(std::make_unique<posix_file>(fd), reader).Failed());
        if (!reader) return Common::Error(COMMON_HERE, Err::ReadError);
        EXPECT_EQ(reader->GetItemKind(1), 4u);
        VolumeInfo place;
        place.disk = &target;
        place.sectorSize = 512;
        place.firstSector = kStart;
        place.partitionSectors = kSize;
        try {
            return reader->RestoreStream(1, place, FormatParameters{});
        } catch (const Common::Error& e) {
            return e;
        }
    };
    const std::string pattern = TestSupport::RandomBytes(size_t(kDisk) * 512, 4);
    // Created after the archive is complete, since from here on type 0 is not registered. Its
    // destructor restores the entry however the test ends.
    SavedWholeVolume saved;
    {
        SCOPED_TRACE("no registration");
        TestSupport::ImageDisk target = TestSupport::ImageDisk::Create(dir.File("none"), kDisk);
        // The target starts with known bytes from another seed than the source, so a write by the
        // refused restore would show in the comparison of the whole disk.
        target.WriteBytes(0, pattern.data(), pattern.size());
        EXPECT_EQ(restore(target).Code(), Err::UnsupportedFileSystem);
        const std::vector<uint8_t> after = target.ReadBytes(0, pattern.size());
        EXPECT_EQ(std::memcmp(after.data(), pattern.data(), pattern.size()), 0)
            << "a refused restore wrote the target";
    }
    struct Case {
        const char* name;
        void (*registration)();
    } cases[] = {
        {"RegisterProcessors", &RegisterProcessors},
        {"RegisterLinuxProcessors", &RegisterLinuxProcessors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, because the round before has registered type 0; otherwise the
        // second registration would pass on the work of the first.
        ResizerFactoryTable::Set(kFsNone, nullptr);
        c.registration();
        TestSupport::ImageDisk target = TestSupport::ImageDisk::Create(dir.File(c.name), kDisk);
        const Common::Error e = restore(target);
        EXPECT_FALSE(e.Failed()) << e.Code();
        // Compares only the volume itself, from byte 64 * 512 = 32768 on.
        const std::vector<uint8_t> got = target.ReadBytes(kStart * 512, bytes.size());
        EXPECT_EQ(std::memcmp(got.data(), bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
