/*
 * Settles the kind of a disk from one read of sector 0 while the location is being constructed. A
 * null device or a failed read throws, so a location that exists has its kind. Later writes to the
 * disk do not change it, and a clone copies it without reading again.
 */
#include "fdisk/ver2/raw_location.h"

#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/errors.h"
#include "processor/byte_order.h"

namespace Fdisk {

namespace {

constexpr size_t kSignatureAt = 510;
constexpr size_t kFirstEntryAt = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kTypeInEntry = 4;

struct TypeKind {
    uint8_t type;
    FirstSectorKind kind;
};
constexpr TypeKind kTypeKinds[] = {
    {0x42, FirstSectorDynamic}, {0x44, FirstSector44},         {0x54, FirstSector54},
    {0x55, FirstSector55},      {0xEE, FirstSectorProtective},
};

}  // namespace

FirstSectorKind ClassifyFirstSector(const uint8_t* sector, size_t size) {
    // The size is tested first because the signature takes bytes 510 and 511. The type bytes then
    // lie inside as well: the last is at 446 + 3 * 16 + 4 = 498.
    if (size >= 512 && Processor::Bytes::GetLe16(sector + kSignatureAt) == 0xAA55) {
        for (size_t entry = 0; entry < 4; ++entry) {
            const uint8_t type = sector[kFirstEntryAt + entry * kEntrySize + kTypeInEntry];
            for (const TypeKind& row : kTypeKinds)
                if (row.type == type) return row.kind;
        }
        return FirstSectorPlain;
    }
    if (size >= 2 && sector[0] == 'E' && sector[1] == 'R') return FirstSectorApple;
    return FirstSectorPlain;
}

RawLocation::RawLocation(uint32_t disk_id, SimpleDisk* device)
    : disk_id_(disk_id), device_(device), kind_(FirstSectorPlain) {
    if (!device_) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    const uint32_t sector_size = device_->SectorSize();
    // A sector size of 0 (or not a power of two) cannot be allocated; the
    // buffer then throws AllocationFailed rather than reading past it.
    AlignedBuffer buffer(sector_size, sector_size);
    Common::Error e = device_->Read(0, buffer.Data(), 1);
    if (e.Failed()) throw e;
    kind_ = ClassifyFirstSector(buffer.Data(), sector_size);
}

}  // namespace Fdisk
