#include "processor/diskadm/da_archive_image.h"

#include <algorithm>
#include <new>

#include "file/file_object.h"
#include "resizer/backup/errors_image.h"
#include "resizer/fs_operation.h"

namespace DaProcessor {

namespace {

template <class F>
Common::Error Caught(F&& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Common::Error(0, resizer::Err::NotEnoughMemory);
    }
    return Common::Error();
}

}  // namespace

ImageReaderArchive::ImageReaderArchive(std::unique_ptr<resizer::BackupImageReader> reader)
    : reader_(std::move(reader)),
      imp_(dynamic_cast<resizer::BackupImageReaderImp*>(reader_.get())) {}

ImageReaderArchive::~ImageReaderArchive() = default;

uint32_t ImageReaderArchive::ItemCount() {
    return reader_ ? reader_->GetItemCount() : 0;
}

uint32_t ImageReaderArchive::ItemKind(uint32_t item) {
    uint32_t kind = 0;
    if (!reader_ || Caught([&] { kind = reader_->GetItemKind(item); })) return 0;
    switch (resizer::ItemKind(kind)) {
        case resizer::ItemKind::Image:
            return kItemArchivePoint;
        case resizer::ItemKind::Disk:
            return kItemRecordedDisk;
        case resizer::ItemKind::PartitionStream:
            return kItemPartition;
        default:
            return 0;
    }
}

Common::Error ImageReaderArchive::ItemValue(uint32_t item, uint32_t* value) {
    if (!reader_) return Common::Error(0, resizer::Err::InvalidFormat);
    // The value item, when the archive has one, follows its disk.
    uint32_t kind = 0;
    if (Caught([&] { kind = reader_->GetItemKind(item + 1); }) ||
        resizer::ItemKind(kind) != resizer::ItemKind::Value || item + 1 == 0)
        return Common::Error(0, resizer::Err::InvalidFormat);
    return Caught([&] {
        if (Common::Error e = reader_->GetItemValue(item + 1, *value)) throw e;
    });
}

Common::Error ImageReaderArchive::disk_record(uint32_t index, archive_disk_record* out) {
    if (!imp_) return Common::Error(0, resizer::Err::InvalidFormat);
    Common::Error e;
    if (Common::Error c = Caught([&] { e = imp_->disk_record(index, out); })) return c;
    return e;
}

std::shared_ptr<Fdisk::SimpleDisk> ImageReaderArchive::disk_image(uint32_t index) {
    std::shared_ptr<Fdisk::SimpleDisk> image;
    if (imp_) Caught([&] { image = imp_->disk_image(index); });
    return image;
}

Common::Error ImageReaderArchive::disk_saved_runs(uint32_t index, std::vector<area>* out) {
    if (!imp_) return Common::Error(0, resizer::Err::InvalidFormat);
    Common::Error e;
    if (Common::Error c = Caught([&] { e = imp_->disk_saved_runs(index, out); })) return c;
    return e;
}

Common::Error ImageReaderArchive::LoadPartition(uint32_t item, PartitionParameters* description,
                                                ArchivePartitionItem* out) {
    if (!reader_) return Common::Error(0, resizer::Err::InvalidFormat);
    return Caught([&] {
        resizer::VolumeInfo volume;
        resizer::PartitionRecord partition;
        if (Common::Error e = reader_->GetStreamInfo(item, volume, partition)) throw e;
        static_cast<resizer::VolumeInfo&>(*description) = volume;
        if (volume.type == resizer::kFsNone) NameWholeVolume(item, volume, *description);
        out->first_sector = volume.firstSector;
        out->size = volume.partitionSectors;
        out->type = partition.typeByte;
        std::copy(partition.geometry, partition.geometry + 8, out->flags.begin());
        out->is_fs_archive = false;
        const uint8_t l = partition.driveLetter;
        out->letter = l >= 'C' && l <= 'Z' ? l : 0;
    });
}

void ImageReaderArchive::NameWholeVolume(uint32_t item, const resizer::VolumeInfo& stored,
                                         PartitionParameters& description) {
    // Only what detection reads from the superblock is taken: the stored
    // record stays the one the restore copies by (every sector), and its
    // analysis error says why the volume was imaged whole.
    if (!stored.error.Failed() || stored.partitionSectors == 0) return;
    std::unique_ptr<Fdisk::SimpleDisk> device;
    if (Caught([&] { device = reader_->OpenStream(item); }) || !device) return;
    resizer::VolumeInfo probe;
    probe.disk = device.get();
    probe.sectorSize = stored.sectorSize ? stored.sectorSize : device->SectorSize();
    probe.firstSector = 0;
    probe.partitionSectors = stored.partitionSectors;
    // Detection names the file system and reads its label before a later
    // check refuses the version; that refusal is the stored error already.
    probe.allowedTypes = 0xFFE;
    resizer::RecognizeFileSystem(probe);
    if (probe.type == resizer::kFsNone || probe.type >= resizer::kFsTypeCount) return;
    description.type = probe.type;
    std::copy(std::begin(probe.label), std::end(probe.label), std::begin(description.label));
}

std::unique_ptr<Fdisk::SimpleDisk> ImageReaderArchive::OpenPartitionDevice(uint32_t item) {
    std::unique_ptr<Fdisk::SimpleDisk> device;
    if (reader_) Caught([&] { device = reader_->OpenStream(item); });
    return device;
}

Common::Error ImageReaderArchive::RestorePartition(uint32_t item, PartitionParameters& target,
                                                   const resizer::FormatParameters& parameters) {
    if (!reader_) return Common::Error(0, resizer::Err::InvalidFormat);
    return Caught([&] {
        resizer::VolumeInfo v = target;
        if (Common::Error e = reader_->RestoreStream(item, v, parameters)) throw e;
        // The layer's own fields stay; what the stream describes is taken.
        Fdisk::SimpleDisk* disk = target.disk;
        const std::atomic<uint8_t>* cancel = target.cancelFlag;
        static_cast<resizer::VolumeInfo&>(target) = v;
        target.disk = disk;
        target.cancelFlag = cancel;
    });
}

Common::Error ImageReaderArchive::EstimatePartition(uint32_t item,
                                                    const resizer::FormatParameters& parameters,
                                                    uint64_t* sectors) {
    if (!reader_) return Common::Error(0, resizer::Err::InvalidFormat);
    if (parameters.targetType != 0)
        return Common::Error(COMMON_HERE, resizer::Err::ResizeImpossible);
    return Caught([&] {
        resizer::VolumeInfo volume;
        resizer::PartitionRecord partition;
        if (Common::Error e = reader_->GetStreamInfo(item, volume, partition)) throw e;
        // What the restore copies: the file system, or the whole partition
        // when the image recorded no file-system size.
        const uint64_t n = volume.fsSectors ? volume.fsSectors : volume.partitionSectors;
        if (n == 0) throw Common::Error(COMMON_HERE, resizer::Err::InvalidFormat);
        *sectors = n;
    });
}

}  // namespace DaProcessor
