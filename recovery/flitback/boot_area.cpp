#include "recovery/flitback/boot_area.h"

#include <algorithm>
#include <vector>

#include "processor/byte_order.h"
#include "recovery/flitback/errors_flitback.h"
#include "resizer/backup/volume_info.h"
#include "storage/simple_disk.h"

namespace Flitback {

namespace {

// Copied in pieces of this many sectors, so that a large FAT does not
// need one buffer of its size.
constexpr uint64_t kPieceSectors = 256;

bool IsFat(uint32_t type) {
    return type == resizer::kFsFAT16 || type == resizer::kFsFAT32;
}

Common::Error Layout(const char* why) {
    return Common::Error(COMMON_HERE, Err::BadDiskLayout, why);
}

}  // namespace

uint64_t BootAreaSectors(const resizer::VolumeInfo& v) {
    uint64_t sectors = v.layoutWords[resizer::kLayoutA];
    if (IsFat(v.type))
        sectors += uint64_t(v.layoutWords[resizer::kLayoutC]) * v.layoutWords[resizer::kLayoutB];
    return sectors;
}

uint64_t RestoredPrefix(const resizer::VolumeInfo& v) {
    return IsFat(v.type) || v.type == resizer::kFsNTFS ? BootAreaSectors(v) : 0;
}

bool PutBootSectorGeometry(uint8_t* sector, uint32_t type, uint16_t sectors_per_track,
                           uint16_t heads) {
    if (!IsFat(type) && type != resizer::kFsNTFS) return false;
    Processor::Bytes::PutLe16(sector + 24, sectors_per_track);
    Processor::Bytes::PutLe16(sector + 26, heads);
    return true;
}

Common::Error CopyBootArea(const resizer::VolumeInfo& v, Fdisk::SimpleDisk* stream,
                           Fdisk::SimpleDisk* destination, uint64_t first_sector) {
    if (!stream || !destination) return Layout("The boot area has no source or destination.");
    const uint32_t sector_size = destination->SectorSize();
    if (sector_size < 512 || stream->SectorSize() != sector_size)
        return Layout("The image and the destination disk differ in sector size.");
    const uint64_t area = BootAreaSectors(v);
    if (area == 0) return Layout("The volume has no boot area.");
    const uint64_t volume_sectors = v.partitionSectors ? v.partitionSectors : stream->SectorCount();
    if (area > stream->SectorCount() || area > volume_sectors)
        return Layout("The boot area is larger than the volume.");
    if (first_sector > destination->SectorCount() ||
        area > destination->SectorCount() - first_sector)
        return Layout("The boot area does not fit on the destination disk.");

    std::vector<uint8_t> buffer(size_t(std::min(area, kPieceSectors)) * sector_size);
    std::vector<uint8_t> first(sector_size);
    for (uint64_t at = 0; at < area;) {
        const uint64_t n = std::min(kPieceSectors, area - at);
        if (Common::Error e = stream->Read(at, buffer.data(), n); e.Failed()) return e;
        if (at == 0) std::copy_n(buffer.begin(), sector_size, first.begin());
        if (Common::Error e = destination->Write(first_sector + at, buffer.data(), n); e.Failed())
            return e;
        at += n;
    }

    // The image holds the first FAT only (the used blocks of a FAT volume
    // leave its mirrors out): each further copy is written from it, or the
    // volume would come back with empty mirrors. A FAT32 volume whose
    // mirroring is off (extended flags bit 7) keeps its copies as imaged.
    const uint64_t reserved = v.layoutWords[resizer::kLayoutA];
    const uint64_t fat_sectors = v.layoutWords[resizer::kLayoutB];
    const uint64_t fats = v.layoutWords[resizer::kLayoutC];
    const bool mirrored =
        v.type == resizer::kFsFAT16 ||
        (v.type == resizer::kFsFAT32 && !(Processor::Bytes::GetLe16(first.data() + 40) & 0x80));
    if (IsFat(v.type) && mirrored && fats > 1) {
        for (uint64_t at = 0; at < fat_sectors;) {
            const uint64_t n = std::min(kPieceSectors, fat_sectors - at);
            if (Common::Error e = destination->Read(first_sector + reserved + at, buffer.data(), n);
                e.Failed())
                return e;
            for (uint64_t copy = 1; copy < fats; ++copy)
                if (Common::Error e = destination->Write(
                        first_sector + reserved + copy * fat_sectors + at, buffer.data(), n);
                    e.Failed())
                    return e;
            at += n;
        }
    }

    const Fdisk::Geometry& g = destination->GetGeometry();
    const uint16_t spt = g.sectors_per_track, heads = uint16_t(g.max_head + 1u);
    if (PutBootSectorGeometry(first.data(), v.type, spt, heads)) {
        if (Common::Error e = destination->Write(first_sector, first.data(), 1); e.Failed())
            return e;
        const uint16_t backup = Processor::Bytes::GetLe16(first.data() + 50);
        if (v.type == resizer::kFsFAT32 && backup != 0 && backup < area) {
            if (Common::Error e = destination->Read(first_sector + backup, buffer.data(), 1);
                e.Failed())
                return e;
            PutBootSectorGeometry(buffer.data(), v.type, spt, heads);
            if (Common::Error e = destination->Write(first_sector + backup, buffer.data(), 1);
                e.Failed())
                return e;
        }
    }
    return Common::Error();
}

}  // namespace Flitback
