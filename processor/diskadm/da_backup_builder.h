// The backup object over the image builder: what the backup run hands it
// (the layer's partition and disk descriptions, the planned records with
// their placement) becomes the builder's disk and partition records, so a
// run of the administration layer writes a real image archive.
#pragma once

#include <memory>

#include "processor/diskadm/da_backup.h"
#include "resizer/backup/image_builder.h"

namespace DaProcessor {

// The builder's options as the parameters object of id 130.
class BuilderBackupParameters final : public BackupParameters {
public:
    explicit BuilderBackupParameters(const resizer::BuilderParameters& values) : values(values) {}
    resizer::BuilderParameters values;
};

// The descriptions as the image's records. A letter outside 'C' to 'Z' is
// none; the names end at their first zero unit.
resizer::PartitionRecord DecodePartitionDescription(const PartitionDescription& d);
resizer::DiskRecord DecodeDiskDescription(const DiskDescription& d);

class ImageBuilderBackup final : public Backup {
public:
    // archive_holder: the identifier of the holder the archive is written
    // to (0: none); exclude leaves that holder out of the backup.
    explicit ImageBuilderBackup(std::unique_ptr<resizer::BackupImageBuilder> builder,
                                uint32_t archive_holder = 0, bool ordered = false,
                                bool exclude = true);

    // The run is over: the builder (closed or not) and this object go.
    void Release() override { delete this; }
    void SetParameters(const BackupParameters& parameters) override;
    Common::Error Finish() override;
    void DeclarePartition(const PartitionParameters& record,
                          const PartitionDescription& description) override;
    Common::Error Begin() override;
    Common::Error BackUpDiskAreas(const DiskDescription& description, stddisk& disk,
                                  const std::vector<BackupRange>& ranges,
                                  const std::atomic<uint8_t>* cancel,
                                  resizer::ProgressFunction progress, bool location_disk) override;
    Common::Error BackUpVolumeDisk(da_value computer_kind) override;
    Common::Error BackUpPartitionByImage(const PartitionParameters& record,
                                         const PartitionDescription& description,
                                         resizer::ProgressFunction progress,
                                         bool shared_disk) override;
    Common::Error BackUpPartitionThroughVolume(resizer::snapshot_volume* access,
                                               const PartitionParameters& record,
                                               const PartitionDescription& description,
                                               resizer::ProgressFunction progress,
                                               bool shared_disk) override;
    bool Ordered() const override { return ordered_; }
    uint32_t ArchiveLocation() const override { return archive_holder_; }
    bool ExcludeArchiveLocation() const override { return exclude_; }

    resizer::BackupImageBuilder& builder() { return *builder_; }

private:
    ~ImageBuilderBackup() override = default;

    std::unique_ptr<resizer::BackupImageBuilder> builder_;
    uint32_t archive_holder_;
    bool ordered_;
    bool exclude_;
};

}  // namespace DaProcessor
