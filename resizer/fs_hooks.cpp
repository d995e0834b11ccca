/*
 * Connects the partition manager and the image engine to the file-system operations: their
 * requests are turned into a VolumeInfo and FormatParameters, and the outcome goes back as a
 * Common::Error. For the partition manager, Run builds a new VolumeInfo for each request and hands
 * back just the type. For the image engine, the VolumeInfo belongs to the caller and travels as an
 * untyped context pointer; point_context_at and restore_context have to be called as a pair around
 * work on another device. The two install functions at the end register the static objects that
 * serve these calls.
 */
#include "resizer/fs_hooks.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fdisk/ver2/errors.h"
#include "resizer/backup/errors.h"
#include "resizer/fs_operation.h"

namespace resizer {

namespace {

// Every type detection may try.
constexpr uint32_t kAllTypes = 0xFFEu;

VolumeInfo PartitionVolume(const Fdisk::PartitionParameters& p) {
    VolumeInfo v;
    v.disk = p.device;
    v.sectorSize = p.sector_size;
    // Sectors are counted from the start of the partition's own device, so the volume begins at 0
    // and spans its whole size.
    v.firstSector = 0;
    v.partitionSectors = p.size;
    // A query detects afresh: what an earlier query found is not required
    // of the volume now, so a volume no registered processor knows is
    // found as type 0 rather than refused.
    v.type = kFsNone;
    v.allowedTypes = kAllTypes;
    return v;
}

}  // namespace

// The result may point into text, which holds the characters of the merge directory. The caller
// must keep text alive and unchanged for as long as the parameters are in use.
FormatParameters FormatParametersFrom(const Fdisk::CreationParameters& c, std::u16string& text) {
    FormatParameters p;
    // A negative type must not become 0, because 0 asks for a copy sector by sector.
    p.targetType = c.type >= 0 ? uint32_t(c.type) : kFsTypeCount;
    p.forcedBlockSize = c.block_size;
    p.reservedSectors = c.reserved_sectors;
    p.fatCount = c.fat_count;
    p.rootDirectorySectors = c.root_size;
    p.allowLargeClusters = c.enable_64k_clusters;
    p.bytesPerInode = c.bytes_per_inode;
    p.featureValues = c.options;
    p.featureMask = c.options_mask;
    p.noShift = c.disable_fitting;
    p.minimal = c.minimize_size;
    // A new serial number is the target's own fresh identifier, kept
    // instead of the source's.
    p.keepVolumeId = c.new_serial_number;
    p.labelGiven = c.set_volume_label;
    static_assert(sizeof p.label == sizeof c.volume_label);
    std::memcpy(p.label, c.volume_label, sizeof p.label);
    // A source label that fills all 64 bytes would have no end, so the last byte is given up and
    // at most 63 remain.
    p.label[sizeof p.label - 1] = 0;
    p.hiddenBase = c.ext_partition_start;
    p.keepBootSector = c.do_not_fix_geometry;
    if (c.merge_dir_name) {
        // The length is passed along because the source buffer need not end in a zero; the copy in
        // text does, as c_str requires.
        text.assign(reinterpret_cast<const char16_t*>(c.merge_dir_name->getBuffer()),
                    size_t(c.merge_dir_name->length()));
        p.mergeDirectory = text.c_str();
    }
    if (c.callback) {
        // Copied so that the function stored in p does not depend on the creation record still
        // being there.
        Fdisk::ProgressCallback callback = c.callback;
        // The partition manager counts in 32 bits: large counts are scaled
        // down together so the ratio stays right.
        p.progress = [callback](uint64_t done, uint64_t total) {
            // For a total of 2^33 with 2^32 done, two halvings give 2^31 and 2^30, still one half.
            // Since done is not above total, it fits 32 bits as soon as total does.
            while (total > UINT32_MAX) {
                total >>= 1;
                done >>= 1;
            }
            callback(uint32_t(done), uint32_t(total));
        };
    }
    return p;
}

Common::Error EngineFileSystemProcessors::Run(uint32_t request,
                                              Fdisk::PartitionParameters& partition,
                                              const Fdisk::CreationParameters* creation) {
    VolumeInfo v = PartitionVolume(partition);
    Common::Error e;
    switch (request) {
        case Fdisk::kFsBasicQuery:
            e = RecognizeFileSystem(v);
            break;
        case Fdisk::kFsSecondQuery:
            e = ReadFileSystemSummary(v);
            break;
        case Fdisk::kFsThirdQuery:
            e = AnalyseVolume(v);
            break;
        case Fdisk::kFsCreate: {
            if (!creation) return Common::Error(COMMON_HERE, Fdisk::Err::NotSupported);
            // Declared ahead of the parameters that point into it, and in scope until FormatVolume
            // has returned.
            std::u16string text;
            FormatParameters p = FormatParametersFrom(*creation, text);
            e = FormatVolume(p, v);
            break;
        }
        default:
            return Common::Error(COMMON_HERE, Fdisk::Err::NotSupported);
    }
    // A failed request leaves the type in the partition record as it was.
    if (!e.Failed()) partition.type = fs_type(v.type);
    return e;
}

namespace {

// What point_context_at took away from the context.
struct KeptPlacement {
    Fdisk::SimpleDisk* disk;
    uint32_t sectorSize;
    uint64_t firstSector, partitionSectors;
};

// Used when a context is overwritten with a description from elsewhere: where the volume lies, the
// cancel flag, the allowed types and the marked sectors remain those of the caller's context.
void KeepPlacement(VolumeInfo& into, const VolumeInfo& from) {
    into.disk = from.disk;
    into.firstSector = from.firstSector;
    into.partitionSectors = from.partitionSectors;
    into.cancelFlag = from.cancelFlag;
    into.allowedTypes = from.allowedTypes;
    into.extraSize = from.extraSize;
    std::copy(from.markedSectors, from.markedSectors + 4, into.markedSectors);
}

}  // namespace

// Makes the context describe the whole of another device. A null argument or a device not in use
// gives nullptr and leaves the context alone. Otherwise the old placement is returned in a heap
// record, which must go to restore_context; that call puts it back and frees it.
void* EngineImageServices::point_context_at(void* context, vol_handler* device) {
    auto* info = static_cast<VolumeInfo*>(context);
    if (!info || !device || device->in_use_count() == 0) return nullptr;
    auto* kept =
        new KeptPlacement{info->disk, info->sectorSize, info->firstSector, info->partitionSectors};
    info->disk = device;
    info->sectorSize = device->SectorSize();
    info->firstSector = 0;
    info->partitionSectors = device->SectorCount();
    return kept;
}

void EngineImageServices::restore_context(void* context, void* kept) {
    // Ownership is taken before the checks, so the record is freed even when the context is null.
    // A null record, as a refused point_context_at returns, changes nothing.
    std::unique_ptr<KeptPlacement> k(static_cast<KeptPlacement*>(kept));
    auto* info = static_cast<VolumeInfo*>(context);
    if (!k || !info) return;
    info->disk = k->disk;
    info->sectorSize = k->sectorSize;
    info->firstSector = k->firstSector;
    info->partitionSectors = k->partitionSectors;
}

// The answers are written straight into the caller's context, so a later request sees what an
// earlier one found.
Common::Error EngineImageServices::process_file_system(uint32_t bits, void* context) {
    auto* info = static_cast<VolumeInfo*>(context);
    if (!info) return Error(COMMON_HERE, Err::Internal, "Internal error: no volume to process");
    switch (bits) {
        case 0x100:
            return RecognizeFileSystem(*info);
        case 0x101:
            return ReadFileSystemSummary(*info);
        case 0x300:
            return AnalyseVolume(*info);
        default:
            return Error(COMMON_HERE, Err::Internal, "Internal error: unknown file-system request");
    }
}

Common::Error EngineImageServices::process_file_system_object(void* context, fs_object* object) {
    auto* info = static_cast<VolumeInfo*>(context);
    // The cast gives null both for a null object and for one of another kind; either is answered
    // with InvalidFormat and the context stays as it was.
    const auto* described = dynamic_cast<const DescribedFileSystem*>(object);
    if (!info) return Error(COMMON_HERE, Err::Internal, "Internal error: no volume to process");
    if (!described) return Error(COMMON_HERE, Err::InvalidFormat);
    // Built in a local copy because the placement still has to be read from the context before the
    // context is overwritten.
    VolumeInfo v = described->Info();
    KeepPlacement(v, *info);
    *info = v;
    return Common::Error();
}

void InstallImageEngineServices() {
    // A local static lives until the program ends, so the registered pointer stays valid, and a
    // repeated call registers the same object again.
    static EngineImageServices services;
    SetImageEngineServices(&services);
}

void InstallFileSystemProcessors() {
    static EngineFileSystemProcessors processors;
    Fdisk::SetFileSystemProcessors(&processors);
}

}  // namespace resizer
