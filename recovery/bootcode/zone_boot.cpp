#include "recovery/bootcode/zone_boot.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "processor/byte_order.h"
#include "processor/diskadm/errors_diskadm.h"
#include "recovery/bootcode/errors_bootcode.h"

namespace Recovery {

namespace {

// The record's letter that arms F11 in the master boot record code.
constexpr uint8_t kF11Letter = 'A';

constexpr BootSector kFat16Template = {
#include "recovery/bootcode/zone_boot_fat16.inc"
};
constexpr BootSector kFat32Template = {
#include "recovery/bootcode/zone_boot_fat32.inc"
};

// Both templates carry the name where the installer and the code look for
// it, and the signature.
constexpr bool TemplateLayoutHolds(const BootSector& t) {
    for (size_t i = 0; i < 11; ++i)
        if (t[kLoaderNameOffset + i] != uint8_t(kTemplateLoaderName[i])) return false;
    return t[510] == 0x55 && t[511] == 0xAA && t[kMessageOffset] == 0x0D;
}
static_assert(TemplateLayoutHolds(kFat16Template));
static_assert(TemplateLayoutHolds(kFat32Template));
static_assert(kFat16Template[0] == 0xEB && kFat16Template[1] == 0x42);
static_assert(kFat32Template[0] == 0xEB && kFat32Template[1] == 0x5E);

}  // namespace

const BootSector& Fat16ZoneBootTemplate() {
    return kFat16Template;
}
const BootSector& Fat32ZoneBootTemplate() {
    return kFat32Template;
}

bool IsFat16Layout(const uint8_t* s) {
    return Processor::Bytes::GetLe16(s + 0x16) != 0;
}

bool IsFatBootSector(const uint8_t* s) {
    using Processor::Bytes::GetLe16;
    using Processor::Bytes::GetLe32;
    if (s[510] != 0x55 || s[511] != 0xAA) return false;
    if (GetLe16(s + 0x0B) != kBootSectorSize) return false;
    const uint8_t spc = s[0x0D];
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    if (s[0x10] != 1 && s[0x10] != 2) return false;
    if (GetLe16(s + 0x0E) == 0) return false;
    if (IsFat16Layout(s)) return GetLe16(s + 0x11) != 0;
    return GetLe32(s + 0x24) != 0;
}

BootSector PatchZoneBootSector(const uint8_t* volume_sector) {
    if (!IsFatBootSector(volume_sector)) throw Common::Error(COMMON_HERE, Err::NotFatBootSector);
    BootSector out;
    std::memcpy(out.data(), volume_sector, kBootSectorSize);
    const bool fat16 = IsFat16Layout(volume_sector);
    const BootSector& t = fat16 ? kFat16Template : kFat32Template;
    const size_t from = fat16 ? kFat16PacketOffset : kFat32PacketOffset;
    std::copy_n(t.begin(), 11, out.begin());
    std::copy(t.begin() + from, t.end(), out.begin() + from);
    std::memcpy(out.data() + kLoaderNameOffset, kZoneLoaderName, 11);
    return out;
}

std::optional<uint64_t> BackupBootSector(const uint8_t* s) {
    if (IsFat16Layout(s)) return std::nullopt;
    const uint16_t backup = Processor::Bytes::GetLe16(s + 0x32);
    const uint16_t reserved = Processor::Bytes::GetLe16(s + 0x0E);
    if (backup == 0 || backup == 0xFFFF || backup >= reserved) return std::nullopt;
    return backup;
}

namespace {

void WriteChecked(Fdisk::SimpleDisk& disk, uint64_t sector, const BootSector& data) {
    if (Common::Error e = disk.Write(sector, data.data(), 1); e.Code())
        throw Common::Error(COMMON_HERE, Err::BootSectorWrite);
    alignas(512) BootSector back{};
    if (Common::Error e = disk.IoOp(Fdisk::SimpleDisk::kRead, sector, back.data(), 1); e.Code())
        throw Common::Error(COMMON_HERE, Err::BootSectorVerify);
    if (back != data) throw Common::Error(COMMON_HERE, Err::BootSectorVerify);
}

}  // namespace

void InstallZoneBootSector(Fdisk::SimpleDisk& disk, uint64_t begin) {
    if (disk.SectorSize() != kBootSectorSize)
        throw Common::Error(COMMON_HERE, Err::SectorSizeUnsupported);
    alignas(512) BootSector old_sector{};
    if (Common::Error e = disk.IoOp(Fdisk::SimpleDisk::kRead, begin, old_sector.data(), 1);
        e.Code())
        throw Common::Error(COMMON_HERE, Err::BootSectorRead);
    alignas(512) BootSector fresh = PatchZoneBootSector(old_sector.data());
    // The copy is read before anything is written, so that an unreadable
    // copy leaves both sectors as they were.
    const std::optional<uint64_t> backup = BackupBootSector(old_sector.data());
    alignas(512) BootSector old_backup{};
    bool backup_is_copy = false;
    if (backup) {
        if (Common::Error e =
                disk.IoOp(Fdisk::SimpleDisk::kRead, begin + *backup, old_backup.data(), 1);
            e.Code())
            throw Common::Error(COMMON_HERE, Err::BootSectorRead);
        const size_t bpb_end = kFat32PacketOffset;
        backup_is_copy = IsFatBootSector(old_backup.data()) &&
                         std::equal(old_sector.begin() + 11, old_sector.begin() + bpb_end,
                                    old_backup.begin() + 11);
    }
    // The copy first, the live sector last: a failed write leaves the
    // volume starting as before.
    if (backup_is_copy && old_backup != fresh) WriteChecked(disk, begin + *backup, fresh);
    if (fresh != old_sector) WriteChecked(disk, begin, fresh);
}

MbrExtRecord ZoneBootRecord(uint64_t zone_begin, uint8_t bios_drive) {
    if (zone_begin > 0xFFFFFFFFu) {
        Common::Error e(COMMON_HERE, DaProcessor::Err::BootPointerTooFar);
        throw e;
    }
    MbrExtRecord r;
    r.sector = uint32_t(zone_begin);
    r.bios_drive = bios_drive;
    r.extra[0] = kF11Letter;
    r.extra[1] = 0;
    r.keep_boot_code = 1;
    return r;
}

MbrExtRecord InstallZoneBoot(Fdisk::SimpleDisk& disk, uint64_t zone_begin, uint8_t bios_drive) {
    const MbrExtRecord record = ZoneBootRecord(zone_begin, bios_drive);
    InstallZoneBootSector(disk, zone_begin);
    return record;
}

}  // namespace Recovery
