/*
 * Adapts the layer's backup interface to an image builder: the fixed-offset partition and disk
 * descriptions are decoded into the builder's record structures, and each call is passed on.
 * Decoding never fails; values out of range are clamped or replaced by a neutral one, so a backup
 * does not stop over a description. Errors come from the builder and go back unchanged, apart from
 * a computer kind too wide to store, which is refused here.
 */
#include "processor/diskadm/da_backup_builder.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/errors_image.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace Bytes = Processor::Bytes;

namespace {

// Reads up to the first zero unit or the given limit, so a name without an end mark stays inside
// its field: 255 units from offset 48 end at byte 558 of the 564 in a partition description.
std::u16string Utf16At(const uint8_t* p, size_t units) {
    std::u16string out;
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = char16_t(Bytes::GetLe16(p + 2 * i));
        if (!c) break;
        out.push_back(c);
    }
    return out;
}

// Saturates instead of cutting off high bits: 300 becomes 255, where a plain cast would give 44.
uint8_t Byte(uint32_t v) {
    return uint8_t(std::min<uint32_t>(v, 0xFF));
}

}  // namespace

resizer::PartitionRecord DecodePartitionDescription(const PartitionDescription& d) {
    resizer::PartitionRecord r;
    r.notAligned = d[PartDesc::kEverySector] != 0;
    r.mainTable = d[PartDesc::kPrimary] != 0;
    r.boot = d[PartDesc::kActive] != 0;
    // Hiding kinds run from 0 to 2, so a larger stored value counts as 2.
    r.hideMode = std::min<uint32_t>(Bytes::GetLe32(&d[PartDesc::kHidden]), 2);
    r.typeByte = d[PartDesc::kType];
    // Of the nine letter slots only the last, slot 8 at byte 17, is recorded. Anything outside 'C'
    // to 'Z', zero included, becomes 127, which stands for no letter here.
    const uint8_t letter = d[PartDesc::kLetters + 8];
    r.driveLetter = letter >= 'C' && letter <= 'Z' ? letter : 127;
    for (size_t n = 0; n < 3; ++n) {
        // The three numbers lie at offsets 20, 24 and 28, directly before the identity at 32. A
        // value of 65536 is stored as 65535; plain truncation would have made it 0, which looks
        // like a real number.
        const uint32_t v = Bytes::GetLe32(&d[PartDesc::kValues + 4 * n]);
        // The image keeps 16-bit table numbers; a larger one is unknown.
        r.tableNumbers[n] = v <= 0xFFFF ? v : 0xFFFF;
    }
    std::memcpy(r.id, &d[PartDesc::kIdentity], 16);
    r.label = Utf16At(&d[PartDesc::kName], PartDesc::kNameUnits);
    return r;
}

// Unlike the other geometry values, the cylinder count is not carried over; the size of the disk
// travels as its sector count.
resizer::DiskRecord DecodeDiskDescription(const DiskDescription& d) {
    resizer::DiskRecord r;
    r.number = Bytes::GetLe32(&d[DiskDesc::kIdentifier]);
    // The description holds the last sector's index, not a count: 999 means 1000 sectors.
    r.sectorCount = Bytes::GetLe64(&d[DiskDesc::kLastSector]) + 1;
    r.headsMinusOne = Byte(Bytes::GetLe32(&d[DiskDesc::kGeometry + 4]));
    r.sectorsPerTrack = Byte(Bytes::GetLe32(&d[DiskDesc::kGeometry + 8]));
    r.sectorSize = Bytes::GetLe32(&d[DiskDesc::kSectorSize]);
    r.biosKnown = d[DiskDesc::kHasBios] != 0;
    r.biosNumber = d[DiskDesc::kBiosNumber];
    const uint32_t bus = Bytes::GetLe32(&d[DiskDesc::kValues]);
    // Bus types above 11 are recorded as 0, so 12 and 200 look alike in the image.
    r.interfaceType = bus <= 11 ? bus : 0;
    r.host = Bytes::GetLe32(&d[DiskDesc::kValues + 4]);
    r.bus = Bytes::GetLe32(&d[DiskDesc::kValues + 8]);
    r.target = Bytes::GetLe32(&d[DiskDesc::kValues + 12]);
    const char* name = reinterpret_cast<const char*>(&d[DiskDesc::kName]);
    // The bound keeps a model name that fills all 63 bytes from running on into the computer kind
    // at offset 112.
    r.model.assign(name, strnlen(name, DiskDesc::kNameBytes));
    // Only whether the kind is 3 survives; other kinds cannot be told apart from this record.
    r.computerKind3 = Bytes::GetLe32(&d[DiskDesc::kComputerKind]) == 3;
    r.name = Utf16At(&d[DiskDesc::kSystemName], DiskDesc::kSystemNameUnits);
    return r;
}

ImageBuilderBackup::ImageBuilderBackup(std::unique_ptr<resizer::BackupImageBuilder> builder,
                                       uint32_t archive_holder, bool ordered, bool exclude)
    : builder_(std::move(builder)),
      archive_holder_(archive_holder),
      ordered_(ordered),
      exclude_(exclude) {}

void ImageBuilderBackup::SetParameters(const BackupParameters& parameters) {
    // Parameters of any other class are passed over without an error, and the builder keeps the
    // settings it had.
    if (auto* p = dynamic_cast<const BuilderBackupParameters*>(&parameters))
        builder_->SetParameters(p->values);
}

Common::Error ImageBuilderBackup::Finish() {
    return builder_->Close();
}

void ImageBuilderBackup::DeclarePartition(const PartitionParameters& record,
                                          const PartitionDescription& description) {
    // This call returns nothing, so a caller learns of no failure here; the next step that can
    // report one is Begin.
    builder_->SelectBases(record, DecodePartitionDescription(description));
}

Common::Error ImageBuilderBackup::Begin() {
    return builder_->PrepareBases();
}

Common::Error ImageBuilderBackup::BackUpDiskAreas(const DiskDescription& description, stddisk& disk,
                                                  const std::vector<BackupRange>& ranges,
                                                  const std::atomic<uint8_t>* cancel,
                                                  resizer::ProgressFunction progress,
                                                  bool location_disk) {
    // The builder gets a bare pointer into this local list, which is valid only until BackUpDisk
    // returns. With no ranges the count is 0 and the pointer must not be read.
    std::vector<resizer::SectorRange> list;
    list.reserve(ranges.size());
    for (const BackupRange& r : ranges) list.push_back({r.first, r.count});
    return builder_->BackUpDisk(DecodeDiskDescription(description), disk, list.data(), list.size(),
                                cancel, std::move(progress), location_disk);
}

Common::Error ImageBuilderBackup::BackUpVolumeDisk(da_value computer_kind) {
    // A computer whose kind was never set has no value to record: its
    // volumes follow without one (the reader looks for a value item only
    // after a disk), rather than the whole backup failing.
    if (computer_kind == 0) return {};
    // The value item is 32 bits wide; a kind that does not fit is refused.
    if (computer_kind > UINT32_MAX)
        return resizer::Error(0, resizer::Err::Internal, "Internal error: computer kind too large");
    // The narrowing loses nothing after the test above: 4294967295 still passes, while 4294967296
    // was refused instead of being stored as 0.
    return builder_->AddValueItem(uint32_t(computer_kind));
}

Common::Error ImageBuilderBackup::BackUpPartitionByImage(const PartitionParameters& record,
                                                         const PartitionDescription& description,
                                                         resizer::ProgressFunction progress,
                                                         bool shared_disk) {
    // Takes the route without a snapshot: the builder gets only the record's placement to find the
    // sectors by.
    return builder_->BackUpPlainVolume(record, DecodePartitionDescription(description),
                                       std::move(progress), shared_disk);
}

Common::Error ImageBuilderBackup::BackUpPartitionThroughVolume(
    resizer::snapshot_volume* access, const PartitionParameters& record,
    const PartitionDescription& description, resizer::ProgressFunction progress, bool shared_disk) {
    // The access is handed on as it comes, null included; what a volume without a snapshot leads
    // to is decided by the builder, not here.
    return builder_->BackUpVolume(access, record, DecodePartitionDescription(description),
                                  std::move(progress), shared_disk);
}

}  // namespace DaProcessor
