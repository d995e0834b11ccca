// The image reader as the archive computer's archive: item kinds mapped to
// the computer's, the disks' records and saved sectors, and the partition
// streams' placement and description. Reader failures come back as errors.
#pragma once

#include <memory>

#include "processor/diskadm/da_archive_computer.h"
#include "resizer/backup/image_reader.h"

namespace DaProcessor {

class ImageReaderArchive : public ArchiveImage {
public:
    // Takes the reader (an image reader of this system's archives).
    explicit ImageReaderArchive(std::unique_ptr<resizer::BackupImageReader> reader);
    ~ImageReaderArchive() override;

    uint32_t ItemCount() override;
    // Images are archive points, disk items recorded disks and partition
    // streams recorded partitions; value items are read by the disk before
    // them and make no disk.
    uint32_t ItemKind(uint32_t item) override;
    Common::Error ItemValue(uint32_t item, uint32_t* value) override;
    Common::Error disk_record(uint32_t index, archive_disk_record* out) override;
    std::shared_ptr<Fdisk::SimpleDisk> disk_image(uint32_t index) override;
    Common::Error disk_saved_runs(uint32_t index, std::vector<area>* out) override;
    Common::Error LoadPartition(uint32_t item, PartitionParameters* description,
                                ArchivePartitionItem* out) override;
    // The partition stream as a read-only device.
    std::unique_ptr<Fdisk::SimpleDisk> OpenPartitionDevice(uint32_t item) override;
    // The partition stream restored through the reader.
    Common::Error RestorePartition(uint32_t item, PartitionParameters& target,
                                   const resizer::FormatParameters& parameters) override;
    // A plain restore (no target type) writes the stream's sectors as they
    // are and resizes nothing: that is its size, smallest and largest. A
    // converting restore is not estimated here (refused).
    Common::Error EstimatePartition(uint32_t item, const resizer::FormatParameters& parameters,
                                    uint64_t* sectors) override;

    resizer::BackupImageReader* reader() const { return reader_.get(); }

private:
    // A volume imaged whole for its file system's version (the stored
    // record names no file system and carries the analysis error): its
    // file system and label as detection reads them from the stream's
    // first sectors go into the description, so that the restore pages
    // name it as the backup page did.
    void NameWholeVolume(uint32_t item, const resizer::VolumeInfo& stored,
                         PartitionParameters& description);

    std::unique_ptr<resizer::BackupImageReader> reader_;
    resizer::BackupImageReaderImp* imp_ = nullptr;
};

}  // namespace DaProcessor
