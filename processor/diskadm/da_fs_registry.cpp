#include "processor/diskadm/da_fs_registry.h"

#include <algorithm>
#include <iterator>

#include "processor/diskadm/da_ext_shown.h"
#include "processor/diskadm/da_names.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/processor_factory.h"
#include "storage/part_types.h"

namespace DaProcessor {

uint32_t ResizerRegistry::SerialWords(uint32_t fs_code) const {
    // A Linux file system or swap area: a 128-bit UUID.
    if (DaFs::IsLinux(fs_code) || fs_code == DaFs::kLinuxSwap) return 4;
    switch (fs_code) {
        case DaFs::kFat16:
        case DaFs::kFat32:
        case DaFs::kHpfs:
            return 1;  // a 32-bit volume serial
        case DaFs::kNtfs:
            return 2;  // a 64-bit serial
        default:
            return 0;
    }
}

bool ResizerRegistry::ReportsFree(uint32_t fs_code) const {
    // A plain run of sectors and a swap area have no free space to speak of.
    return fs_code > DaFs::kNone && fs_code < DaFs::kLinuxSwap;
}

uint32_t ResizerRegistry::CodeForType(uint8_t t) const {
    // Hidden FAT and NTFS types read as their visible ones.
    const uint8_t visible = PartTypes::Unhidden(t);
    if (PartTypes::IsFat1216(visible)) return DaFs::kFat16;
    if (PartTypes::IsFat32(visible)) return DaFs::kFat32;
    if (PartTypes::IsNtfs(visible)) return DaFs::kNtfs;
    if (t == PartTypes::kLinuxNative) return DaFs::kExt2;
    if (t == PartTypes::kLinuxSwap) return DaFs::kLinuxSwap;
    return DaFs::kNone;
}

void ResizerRegistry::Register() {
    resizer::RegisterNoFSProcessor();
}

bool ResizerRegistry::Analyze(PartitionParameters& d, const std::atomic<uint8_t>* cancel) {
    if (!d.disk) return false;
    resizer::VolumeInfo asked;
    asked.disk = d.disk;
    asked.sectorSize = d.sectorSize;
    asked.firstSector = d.firstSector;
    asked.partitionSectors = d.partitionSectors;
    std::copy(std::begin(d.markedSectors), std::end(d.markedSectors), asked.markedSectors);
    asked.cancelFlag = cancel;
    // The suggestion is tried first only when this program handles it.
    asked.type = resizer::ResizerFactoryTable::Get(d.type) ? d.type : uint32_t(resizer::kFsNone);
    for (uint32_t t = 1; t < resizer::kFsTypeCount; ++t)
        if (resizer::ResizerFactoryTable::Get(t)) asked.allowedTypes |= 1u << t;
    resizer::SourceRequest request;
    request.describe = request.describeOnly = true;
    request.readControlStructures = true;
    resizer::VolumeInfo found;
    try {
        resizer::NewHandlerScope memory;
        resizer::PrepareSource(request, asked, &found);
    } catch (const Common::Error& e) {
        if (e.Code() == resizer::Err::Cancelled) return false;
        d.error = e;
        d.allowedTypes = 0;
        d.described = false;
        // A rejected superblock names the file system that rejected it,
        // and the label that file system read.
        if (found.type != resizer::kFsNone) {
            d.type = found.type;
            std::copy(std::begin(found.label), std::end(found.label), d.label);
        }
        // What an ext2/ext3 superblock the processor refused says, for the
        // properties to show; the refusal stays.
        d.shown = ExtShown();
        if (d.type == DaFs::kExt2 || d.type == DaFs::kExt3)
            ReadExtShown(*d.disk, d.sectorSize, d.firstSector, d.partitionSectors, d.shown);
        return true;
    }
    // The layer's own fields stay; the placement is the region's.
    found.disk = d.disk;
    found.firstSector = d.firstSector;
    found.partitionSectors = d.partitionSectors;
    found.cancelFlag = nullptr;
    static_cast<resizer::VolumeInfo&>(d) = found;
    d.shown = ExtShown();
    return true;
}

ResizerRegistry& TheResizerRegistry() {
    static ResizerRegistry registry;
    return registry;
}

}  // namespace DaProcessor
