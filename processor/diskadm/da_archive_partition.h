// A partition recorded in a backup archive, as the holder of the archive
// computer's disk. The archive fills the item's file-system record and its
// partition area; the region it names is checked before the holder takes
// it: a region of size 0, or one that does not lie on the archive disk, is
// a load error ("Image corrupted") and the holder keeps zero geometry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "processor/diskadm/da_fs_state.h"
#include "processor/error.h"
#include "resizer/format_parameters.h"
#include "storage/holder.h"

class stddisk;

namespace DaProcessor {

// What the archive holds for one partition item.
struct ArchivePartitionItem {
    uint64_t first_sector = 0;
    uint64_t size = 0;
    uint8_t type = 0;
    std::array<uint8_t, 8> flags{};
    std::array<uint8_t, 12> geometry{};
    std::array<uint8_t, 564> area{};  // as the archive stores it
    bool is_fs_archive = false;
    // The drive letter the partition had when it was backed up ('C' to
    // 'Z'; 0 for none). Any other recorded value counts as none.
    uint8_t letter = 0;
};

// The archive side; the image reader fills it from above.
class ArchivePartitionSource {
public:
    virtual ~ArchivePartitionSource() = default;
    // Fills the item's file-system description and partition record.
    virtual Common::Error LoadPartition(uint32_t item, PartitionParameters* description,
                                        ArchivePartitionItem* out) = 0;
    // The item's sectors as a read-only device (its sector 0 the
    // partition's first), or null when the archive gives none.
    virtual std::unique_ptr<Fdisk::SimpleDisk> OpenPartitionDevice(uint32_t item) {
        (void)item;
        return nullptr;
    }
    // Writes the item's data into the region the target names (its disk,
    // first sector and size; the cancel flag it points at is watched) and
    // describes what it wrote there. A source without data refuses.
    virtual Common::Error RestorePartition(uint32_t item, PartitionParameters& target,
                                           const resizer::FormatParameters& parameters);
    // The sectors that RestorePartition with these parameters writes: the
    // file system's size on the target. A source without data refuses.
    virtual Common::Error EstimatePartition(uint32_t item,
                                            const resizer::FormatParameters& parameters,
                                            uint64_t* sectors);
};

class archive_partition_holder : public partition_holder {
public:
    // Kind of partition an archive item makes.
    static constexpr uint32_t kKind = 4;

    archive_partition_holder(stddisk* disk, ArchivePartitionSource* archive, uint32_t item);
    ~archive_partition_holder() override;

    // The partition read from its image (a file system's driver reads it
    // there: the archive disk holds no partition's sectors).
    std::unique_ptr<Fdisk::SimpleDisk> open_volume_device() const override;
    uint32_t archive_index() const { return item_; }
    const Common::Error& load_error() const { return load_error_; }
    bool is_fs_archive() const { return data_.is_fs_archive; }
    uint8_t entry_type() const { return data_.type; }
    // The archive disk holds no entry for the partition: it answers the type
    // its entry had when it was backed up.
    uint8_t type() const override;
    const std::array<uint8_t, 8>& flags() const { return data_.flags; }
    const std::array<uint8_t, 12>& geometry() const { return data_.geometry; }
    FsStateRecord* record() const { return record_; }
    // The number the archived disk's table gives the partition.
    uint32_t number(uint32_t scheme) const override;

private:
    ArchivePartitionSource* source_ = nullptr;
    uint32_t item_ = 0;
    ArchivePartitionItem data_;
    Common::Error load_error_;
    FsStateRecord* record_ = nullptr;
};

}  // namespace DaProcessor
