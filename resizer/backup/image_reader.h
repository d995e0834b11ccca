// The image reader: opens an archive that the builder wrote, from its end
// (trailer, item list, then per stream its tail and chunk map), and gives
// out what it holds: the items, the comments, the password check, the
// partition streams as sector devices, the saved disk sectors, and the
// restore and copy operations. It never writes to the archive.
//
// Rules:
// - A protected archive shows no items until CheckPassword has accepted
//   the password; an index-based operation then sees no item ("Invalid
//   format").
// - Every operation but construction raises its failures (resizer::Error);
//   CreateBackupImageReader returns its error and destroys the stream when
//   no reader took it.
// - Streams from OpenStream serialise their transfers on the reader's
//   lock; they and the disk streams must be destroyed before the reader.
// - RestoreStream checks the whole target placement against the target
//   disk before the first write; CopyImages writes every image's copy
//   self-contained (no base index, its own chunk map, hash and auxiliary
//   blocks) and leaves the target readable after each image. It refuses
//   an archive opened at an earlier end (ArchiveEndRecovered) before the
//   builder is given a byte.
//
// The reader is also the archive's disk source for the disk model's archive
// computer (archive_access): a disk item's record and its saved sectors as
// a sector device. Indices there are item indices.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/mutex.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_restore.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/tail_cache_file.h"
#include "resizer/backup/volume_info.h"
#include "resizer/format_parameters.h"
#include "storage/archive_disk.h"

class ri_file;

namespace resizer {

class BackupImageBuilderImp;

class BackupImageReader {
public:
    virtual ~BackupImageReader() = default;

    virtual bool CheckPassword(const uint8_t* text, size_t length) = 0;
    virtual Common::Error GetStreamInfo(uint32_t index, VolumeInfo& volume,
                                        PartitionRecord& partition) = 0;
    // None when nothing could be opened.
    virtual std::unique_ptr<SafeImageStream> OpenStream(uint32_t index) = 0;
    // None when the archive has no comment.
    virtual const std::vector<uint8_t>* GetArchiveComment() const = 0;
    virtual uint32_t GetItemCount() const = 0;
    // 0 when there is no such item.
    virtual uint32_t GetItemKind(uint32_t index) const = 0;
    virtual uint32_t GetImageType(uint32_t index) const = 0;
    virtual const std::vector<uint8_t>* GetImageComment(uint32_t index) const = 0;
    // Seconds since 1970 UTC, computed once per item (0: not an image).
    virtual uint32_t GetImageTime(uint32_t index) = 0;
    virtual const uint8_t* GetImageId(uint32_t index) const = 0;
    virtual Common::Error GetDiskInfo(uint32_t index, DiskRecord& disk) = 0;
    // False for a disk item with no sectors of its own saved (its
    // partitions cover every sector); such an item has nothing to restore.
    // Throws "Invalid format" for an index that is not a disk item.
    virtual bool DiskSectorsSaved(uint32_t index) = 0;
    virtual Common::Error GetItemValue(uint32_t index, uint32_t& value) = 0;
    virtual Common::Error AnalyseStream(uint32_t index, VolumeInfo& volume) = 0;
    virtual std::unique_ptr<DiskInputStream> OpenDiskStream(uint32_t index) = 0;
    virtual Common::Error RestoreDiskSectors(uint32_t index, Fdisk::SimpleDisk& target,
                                             const std::atomic<uint8_t>* cancel,
                                             const ProgressFunction& progress) = 0;
    virtual Common::Error RestoreStream(uint32_t index, VolumeInfo& target,
                                        const FormatParameters& parameters) = 0;
    // The checks the two restores make before their first write, writing
    // nothing, so that a caller restoring several items can refuse before
    // any of them is written: every chunk of the disk item decodes and
    // every saved sector lies on the target in its sector size; the
    // placement of the stream lies on the target disk, holds the stream
    // and its file system's processor is there to finish it.
    virtual Common::Error CheckDiskSectorsTarget(uint32_t index, Fdisk::SimpleDisk& target) = 0;
    virtual Common::Error CheckStreamTarget(uint32_t index, const VolumeInfo& target,
                                            const FormatParameters& parameters) = 0;
    virtual Common::Error CopyImages(BackupImageBuilderImp& builder, const uint32_t* indices,
                                     size_t count, const std::atomic<uint8_t>* cancel,
                                     const ProgressFunction& progress) = 0;
    virtual uint64_t GetItemListPosition() const = 0;
    virtual void DismountMedia() = 0;
    // Reads every stream's tail (its chunk map, at the end of its data)
    // now and keeps it, with what opening the archive's disks reads before
    // a restore writes: every chunk of each disk item's saved sectors and
    // the first stored chunk of each partition stream (up to 32 MiB
    // besides the tails). All in one pass from the archive's end to its
    // start, so that on an archive split over discs the disc in the drive
    // (the last) is read first, each earlier one once, and the first last,
    // where the copy's data then begins; the copy then goes through the
    // discs once more, front to back.
    virtual Common::Error ReadStreamTails() = 0;
};

class BackupImageOpener : public ImageListReader {
public:
    using InputStream = resizer::InputStream;
    explicit BackupImageOpener(ri_file& stream) : ImageListReader(stream) {}
};

namespace detail {
// Holds the archive stream so that it exists before the opener reads it;
// the reader reads it through a cache of the ranges it read ahead.
struct ArchiveHolder {
    explicit ArchiveHolder(std::unique_ptr<ri_file> s)
        : cache(new TailCacheFile(std::move(s))), archive(cache) {}
    TailCacheFile* cache;
    std::unique_ptr<ri_file> archive;
};
}  // namespace detail

class BackupImageReaderImp : private detail::ArchiveHolder,
                             public BackupImageReader,
                             public BackupImageOpener,
                             public archive_access {
public:
    explicit BackupImageReaderImp(std::unique_ptr<ri_file> archive);
    ~BackupImageReaderImp() override;

    bool CheckPassword(const uint8_t* text, size_t length) override;
    Common::Error GetStreamInfo(uint32_t index, VolumeInfo& volume,
                                PartitionRecord& partition) override;
    std::unique_ptr<SafeImageStream> OpenStream(uint32_t index) override;
    const std::vector<uint8_t>* GetArchiveComment() const override;
    uint32_t GetItemCount() const override { return uint32_t(Count()); }
    uint32_t GetItemKind(uint32_t index) const override;
    uint32_t GetImageType(uint32_t index) const override;
    const std::vector<uint8_t>* GetImageComment(uint32_t index) const override;
    uint32_t GetImageTime(uint32_t index) override;
    const uint8_t* GetImageId(uint32_t index) const override;
    Common::Error GetDiskInfo(uint32_t index, DiskRecord& disk) override;
    bool DiskSectorsSaved(uint32_t index) override;
    Common::Error GetItemValue(uint32_t index, uint32_t& value) override;
    Common::Error AnalyseStream(uint32_t index, VolumeInfo& volume) override;
    std::unique_ptr<DiskInputStream> OpenDiskStream(uint32_t index) override;
    Common::Error RestoreDiskSectors(uint32_t index, Fdisk::SimpleDisk& target,
                                     const std::atomic<uint8_t>* cancel,
                                     const ProgressFunction& progress) override;
    Common::Error RestoreStream(uint32_t index, VolumeInfo& target,
                                const FormatParameters& parameters) override;
    Common::Error CheckDiskSectorsTarget(uint32_t index, Fdisk::SimpleDisk& target) override;
    Common::Error CheckStreamTarget(uint32_t index, const VolumeInfo& target,
                                    const FormatParameters& parameters) override;
    Common::Error CopyImages(BackupImageBuilderImp& builder, const uint32_t* indices, size_t count,
                             const std::atomic<uint8_t>* cancel,
                             const ProgressFunction& progress) override;
    uint64_t GetItemListPosition() const override { return List().position; }
    void DismountMedia() override;
    Common::Error ReadStreamTails() override;

    // archive_access: the disk item at index.
    Common::Error disk_record(uint32_t index, archive_disk_record* out) override;
    std::shared_ptr<Fdisk::SimpleDisk> disk_image(uint32_t index) override;
    // Every chunk of the disk item decoded: the runs of its saved sectors.
    Common::Error disk_saved_runs(uint32_t index, std::vector<area>* out) override;

    // The stream of a partition-stream item without the lock's wrapper.
    std::unique_ptr<ImageStream> OpenPlainStream(uint32_t index);
    Processor::Mutex* StreamLock() { return &lock_; }
    // The archive stream, for readers that walk it themselves (verification).
    ri_file& ArchiveStream() { return *archive; }
    // Sectors a stream presents: the file-system size, or the volume's for
    // a record without one.
    static uint64_t StreamSectors(const VolumeInfo& volume);

private:
    const ImageItem& ItemOf(uint32_t index, ItemKind kind) const;
    VolumeInfo StoredVolume(uint32_t index) const;
    // Raises what RestoreStream would refuse the placement for.
    void CheckPlacement(uint32_t index, const VolumeInfo& target,
                        const FormatParameters& parameters) const;

    Processor::Mutex lock_;
    std::vector<std::unique_ptr<VolumeInfo>> analysed_;
};

// An archive opened at an earlier end than its file's (a cut file or an
// interrupted append) holds only the images before that end; the bytes
// after it were ignored. Such an archive never verifies, and a restore
// that was not told which image to take refuses it.
bool ArchiveEndRecovered(const BackupImageReader& reader);
// What an archive opened at an earlier end still holds, in words: the
// images that remain (counted from 0 in archive order, with their item
// and time) and how many bytes after them were ignored. Empty for an
// archive that ends at its file's end.
std::string RecoveredEndReport(BackupImageReader& reader);

// A reader over the archive stream, which it then owns.
Common::Error CreateBackupImageReader(std::unique_ptr<ri_file> archive,
                                      std::unique_ptr<BackupImageReader>& out);

}  // namespace resizer
