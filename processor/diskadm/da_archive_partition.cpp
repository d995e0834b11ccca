/*
 * Builds a partition holder from one item of a backup archive and serves its number, type and
 * device from what was recorded. The constructor loads the item, checks its region, and only then
 * copies it into the holder and makes the file-system record the other layers read. A failed load
 * leaves load_error_ set, the recorded data zero and no record, and callers must expect that
 * state. The source's default restore and estimate refuse, for archives that hold no partition
 * data.
 */
#include "processor/diskadm/da_archive_partition.h"

#include <memory>

#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors_image.h"
#include "storage/archive_disk.h"
#include "storage/stddisk.h"

namespace DaProcessor {

archive_partition_holder::archive_partition_holder(stddisk* disk, ArchivePartitionSource* archive,
                                                   uint32_t item)
    : partition_holder(disk, 0, 0, nullptr, 0, NextOddIdentifier()), source_(archive), item_(item) {
    if (!archive) return;
    auto state = std::make_unique<virt_fs>();
    PartitionParameters description;
    ArchivePartitionItem loaded;
    load_error_ = archive->LoadPartition(item, &description, &loaded);
    if (!load_error_) {
        // The region comes from the archive file: it must be a region of the
        // archive disk before the holder takes it.
        const uint64_t disk_sectors = disk ? disk->SectorCount() : 0;
        const bool bounded = disk && disk->as_archive() && disk->as_archive()->recorded();
        // An unsigned sum that wraps comes out smaller than its first term: first sector 2^64 - 8
        // with size 16 gives 8. Without this test such a region would pass the comparison with the
        // disk's size.
        const bool overflow = loaded.first_sector + loaded.size < loaded.first_sector;
        if (loaded.size == 0 || overflow ||
            (bounded && loaded.first_sector + loaded.size > disk_sectors))
            load_error_ = Common::Error(0, resizer::Err::ImageCorrupted);
    }
    if (load_error_) return;
    data_ = loaded;
    start = loaded.first_sector;
    size = loaded.size;
    // A last flag byte of 127 stands for the byte before it.
    if (data_.flags[7] == 127) data_.flags[7] = data_.flags[6];
    // The partition shows the letter it had (a clone of it takes it over).
    if (loaded.letter >= 'C' && loaded.letter <= 'Z') set_current_letter(loaded.letter);
    // The placement comes from the disk and the checked region, replacing whatever the loaded
    // description said.
    description.diskId = DiskId(disk);
    description.firstSector = start;
    description.partitionSectors = size;
    record_ = MakeFsRecord(description.diskId, start, size);
    record_->description = description;
    record_->probed = true;
    record_->analysed = true;
    record_->owner = this;
    state->record = record_;
    // Needs state->record, so the record is attached first.
    state->RefreshFromRecord();
    state->holder_size = size;
    set_fs_record(std::move(state));
}

uint32_t archive_partition_holder::number(uint32_t scheme) const {
    const uint32_t own = partition_holder::number(scheme);
    if (own != kNoNumber) return own;
    archive_disk* d = disk() ? disk()->as_archive() : nullptr;
    // The recorded number is looked up by start sector, and only when the base class knows none.
    return d ? d->recorded_number(start, scheme) : kNoNumber;
}

uint8_t archive_partition_holder::type() const {
    return data_.type != 0 ? data_.type : partition_holder::type();
}

Common::Error ArchivePartitionSource::RestorePartition(uint32_t, PartitionParameters&,
                                                       const resizer::FormatParameters&) {
    return Common::Error(0, resizer::Err::InvalidFormat);
}

Common::Error ArchivePartitionSource::EstimatePartition(uint32_t, const resizer::FormatParameters&,
                                                        uint64_t*) {
    return Common::Error(0, resizer::Err::InvalidFormat);
}

std::unique_ptr<Fdisk::SimpleDisk> archive_partition_holder::open_volume_device() const {
    // A holder whose item failed to load gives no device, even if the source could still open one.
    if (!source_ || load_error_) return nullptr;
    return source_->OpenPartitionDevice(item_);
}

archive_partition_holder::~archive_partition_holder() {
    // The state points at the record, so it goes first. The record may be null after a failed load
    // or already destroyed elsewhere, hence the existence test.
    set_fs_record(nullptr);
    if (record_ && FsRecordExists(record_)) DestroyFsRecord(record_);
}

}  // namespace DaProcessor
