#include "file/filesys/probe/driver_probe.h"

#include <memory>

#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"

namespace FileSys {

namespace {

FileSystemDriver* TryFat(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                         const uint8_t* sector) {
    return FATDriver::TryCreate(disk, first, length, sector);
}

FileSystemDriver* TryNtfs(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                          const uint8_t* sector) {
    return ntfs::NTFSVolumeDriver::TryCreate(disk, first, length, sector);
}

FileSystemDriver* TryExt2(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                          const uint8_t* sector) {
    return ext2::ext2Driver::TryCreate(disk, first, length, sector);
}

volume_fs_driver* OpenAny(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return FileSystemDriver::Open(disk, first, count, nullptr);
}

}  // namespace

const volume_driver_opener kAnyDriverOpener{&OpenAny};

ProbeOrder& BuiltInDrivers() {
    static ProbeOrder order{&TryFat, &TryNtfs, &TryExt2};
    return order;
}

void SetNtfsConstructor(DriverConstructor constructor) {
    BuiltInDrivers().ntfs = constructor;
}

FileSystemDriver* ProbeWith(const ProbeOrder& order, Fdisk::SimpleDisk* disk, uint64_t first,
                            uint64_t length, const uint8_t* first_sector) {
    if (!disk) return nullptr;
    std::unique_ptr<uint8_t[]> room;
    if (!first_sector) {
        const uint64_t size = disk->SectorSize();
        if (size == 0 || (size & (size - 1)) != 0) return nullptr;
        room.reset(new uint8_t[2 * size - 1]);
        const uintptr_t base = reinterpret_cast<uintptr_t>(room.get());
        uint8_t* aligned = room.get() + ((size - base % size) % size);
        if (disk->Read(first, aligned, 1)) return nullptr;
        first_sector = aligned;
    }
    for (DriverConstructor c : {order.fat, order.ntfs, order.ext2}) {
        if (!c) continue;
        if (FileSystemDriver* d = c(disk, first, length, first_sector)) return d;
    }
    return nullptr;
}

rio_dir* OpenRootWith(DriverConstructor constructor, Fdisk::SimpleDisk* disk, uint64_t first,
                      uint64_t length) {
    if (!constructor) return nullptr;
    FileSystemDriver* d = constructor(disk, first, length, nullptr);
    if (!d) return nullptr;
    return d->RootDirectory();
}

}  // namespace FileSys

FileSystemDriver* FileSystemDriver::Open(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                         const uint8_t* first_sector) {
    return FileSys::ProbeWith(FileSys::BuiltInDrivers(), disk, first, length, first_sector);
}
