/*
 * Reads floppies and removable media through the built-in file-system drivers. OpenPath opens the
 * device, measures the medium, probes its first sector and passes the path to the driver found;
 * sector transfers come back through TransferSectors. Descriptor, driver and write state are
 * shared under one mutex, which OpenPath still holds when its probe reaches TransferSectors, so
 * the mutex must let the same thread in again. The derived handlers decide how a medium change is
 * noticed and what a probe tries.
 */
#include "file/mount/volume/removable_handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "file/filesys/driver.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "storage/raw_device.h"

namespace {

constexpr uint32_t kMinSector = 512;
constexpr uint32_t kMaxSector = 32768;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// The size is also the alignment, so it must be a power of two and a multiple of the pointer size;
// OpenPath ensures this before it asks for a buffer. A failed allocation gives null.
AlignedBuffer NewSectorBuffer(uint32_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, size, size) != 0) return nullptr;
    return AlignedBuffer(static_cast<uint8_t*>(p));
}

}  // namespace

// block_device_ copies the member and not the parameter, which has been moved from by then. This
// relies on device_path_ being declared before block_device_.
LinuxMountManager::GenericHandler::GenericHandler(std::string device_path)
    : device_path_(std::move(device_path)), block_device_(device_path_) {
    mutex_.Init();
    SetSectorSize(kMinSector);
    // Unknown until the device is open: nothing can be read before.
    SetLastSector(0);
}

LinuxMountManager::GenericHandler::~GenericHandler() {
    Processor::ScopedLock lock(mutex_);
    if (driver_) {
        FileSystemDriver* d = driver_;
        driver_ = nullptr;
        ReleaseDriver(d);
    }
    CloseDevice();
    // Only a number from a successful binding is given back; the initial -2 and other negative
    // values hold none.
    if (raw_number_ >= 0) RawDevice::ReleaseRawDevice(raw_number_);
}

// Asks about block_device_, because device_path_ may have become a raw device, which is a
// character device and would match neither kind. A failed stat or another file type returns the
// default value. A block device is identified by its own number (st_rdev), a file by its file
// system and inode.
Fdisk::KernelBacking LinuxMountManager::GenericHandler::Backing() const {
    Fdisk::KernelBacking b;
    struct stat st {};
    Processor::ScopedLock lock(mutex_);
    if (::stat(Platform::Path(block_device_).c_str(), &st) != 0) return b;
    if (S_ISBLK(st.st_mode)) {
        b.kind = Fdisk::KernelBacking::Kind::BlockDevice;
        b.major = major(st.st_rdev);
        b.minor = minor(st.st_rdev);
    } else if (S_ISREG(st.st_mode)) {
        // A medium kept as a file (an image a loop device may show).
        b.kind = Fdisk::KernelBacking::Kind::File;
        b.device = uint64_t(st.st_dev);
        b.inode = uint64_t(st.st_ino);
    }
    return b;
}

bool LinuxMountManager::GenericHandler::IsOpen() const {
    Processor::ScopedLock lock(mutex_);
    return fd_ >= 0;
}

// Callers hold the mutex. The write state goes with the descriptor, because the next OpenPath
// opens read-only again.
void LinuxMountManager::GenericHandler::CloseDevice() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    writable_ = false;
}

bool LinuxMountManager::GenericHandler::ReadSector(uint64_t sector, uint8_t* buffer) {
    return !TransferSectors(kRead, sector, buffer, 1).Failed();
}

rio_dir* LinuxMountManager::GenericHandler::OpenPath(const char16_t* path) {
    Processor::ScopedLock lock(mutex_);
    std::vector<std::u16string> parts;
    if (!MountManager::SplitDrivePath(path, &parts)) return nullptr;
    if (fd_ >= 0 && MediaChanged()) CloseDevice();
    if (fd_ < 0) {
        if (driver_) {
            // A directory or file of the old medium still holds the driver.
            if (driver_->Count() >= 2) return nullptr;
            FileSystemDriver* d = driver_;
            driver_ = nullptr;
            ReleaseDriver(d);
        }
        writable_ = false;
        // -2 means that no binding was tried yet. Any other result is kept, so a binding is not
        // repeated on each reopening; without one the block device's path stays in use.
        if (raw_number_ == -2) {
            std::string raw;
            // The binding redirects the path under the platform root itself.
            raw_number_ = RawDevice::BindRawDevice(device_path_, &raw);
            if (raw_number_ >= 0) device_path_ = raw;
        }
        fd_ = open(Platform::Path(device_path_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return nullptr;
        AfterOpen();
        DeviceControl& control = DeviceControl::Current();
        int query_fd = fd_;
        if (raw_number_ >= 0)
            query_fd = open(Platform::Path(block_device_).c_str(), O_RDONLY | O_CLOEXEC);
        uint32_t size = query_fd < 0 ? 0 : control.SectorSize(query_fd, block_device_);
        // A power of two shares no bit with its predecessor: 2048 & 2047 is 0 and passes, while
        // 1536 & 1535 is 1024 and falls back to 512. A size of 0 from a failed query falls back
        // too, which also keeps the division below valid.
        if (size < kMinSector || size > kMaxSector || (size & (size - 1)) != 0) size = kMinSector;
        SetSectorSize(size);
        // Rounds down, so an incomplete sector at the end is not addressable. A medium of 1474560
        // bytes with 512-byte sectors has 2880 sectors, and the last one is 2879.
        const uint64_t sectors =
            (query_fd < 0 ? 0 : control.MediumBytes(query_fd, block_device_)) / size;
        if (query_fd != fd_ && query_fd >= 0) close(query_fd);
        if (sectors == 0) {
            // No medium (or an empty one): nothing to probe.
            CloseDevice();
            return nullptr;
        }
        SetLastSector(sectors - 1);
    }
    // A driver that survived to this point belongs to the medium still in the drive, so it is used
    // again without a probe. When the read or the probe fails, the driver stays null and the next
    // call probes again.
    if (!driver_) {
        AlignedBuffer first = NewSectorBuffer(SectorSize());
        if (!first || !ReadSector(0, first.get())) return nullptr;
        try {
            driver_ = ProbeDriver(0, SectorCount(), first.get());
        } catch (const Common::Error&) {
            driver_ = nullptr;
        }
        if (!driver_) return nullptr;
    }
    try {
        return driver_->OpenDirectory(path);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

// Only flushes: driver and descriptor stay, so directories that are open keep working.
void LinuxMountManager::GenericHandler::Dismount() {
    Processor::ScopedLock lock(mutex_);
    if (!driver_) return;
    try {
        driver_->Flush();
    } catch (const Common::Error&) {
        // What stays dirty is written once more when the driver goes.
    }
}

FileSystemDriver* LinuxMountManager::GenericHandler::GenericProbe(uint64_t start, uint64_t count,
                                                                  const uint8_t* first_sector) {
    FileSystemDriver* d = FileSystemDriver::Open(this, start, count, first_sector);
    // This reference is the handler's own, the one that OpenPath allows for when it counts users
    // and that ReleaseDriver gives back.
    if (d) AddRefDriver(d);
    return d;
}

FileSystemDriver* LinuxMountManager::GenericHandler::ProbeDriver(uint64_t start, uint64_t count,
                                                                 uint8_t* first_sector) {
    return GenericProbe(start, count, first_sector);
}

Common::Error LinuxMountManager::GenericHandler::TransferSectors(int mode, uint64_t first,
                                                                 void* buffer, uint64_t count) {
    using namespace Processor::Err;
    Processor::ScopedLock lock(mutex_);
    if (mode != kRead && mode != kWrite) return Common::Error(COMMON_HERE, NotSupported);
    if (fd_ < 0) return Common::Error(COMMON_HERE, NotReady);
    // A driver of the old medium must not reach the new one. Once closed, the device answers
    // NotReady until OpenPath opens it again.
    if (MediaChanged()) {
        CloseDevice();
        return Common::Error(COMMON_HERE, NotReady);
    }
    const uint64_t size = SectorSize();
    // Compared by subtraction because first + count could overflow. With 2880 sectors, first 2879
    // passes for a count of 1 (limit 2879) and fails for 2 (limit 2878). Testing count first keeps
    // the subtraction from wrapping.
    if (count > SectorCount() || first > SectorCount() - count)
        return Common::Error(COMMON_HERE, SeekError);
    if (mode == kWrite && !writable_) {
        // The writable descriptor is opened before the old one is closed, so a write-protected
        // medium stays readable after the refusal.
        const int rw = open(Platform::Path(device_path_).c_str(), O_RDWR | O_CLOEXEC);
        if (rw < 0) return Common::Error(COMMON_HERE, ReadOnly);
        close(fd_);
        fd_ = rw;
        writable_ = true;
    }
    if (count > uint64_t(SIZE_MAX) / size) return Common::Error(COMMON_HERE, SeekError);
    const size_t bytes = size_t(count * size);
    if (lseek(fd_, off_t(first * size), SEEK_SET) < 0) return Common::Error(COMMON_HERE, SeekError);
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // read and write may move fewer bytes than asked, so the loop goes on from where they stopped.
    // An error or the end of the data leaves done short and is reported below, though part of the
    // transfer may already have happened.
    while (done < bytes) {
        const ssize_t n =
            mode == kRead ? read(fd_, p + done, bytes - done) : write(fd_, p + done, bytes - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done != bytes) return Common::Error(COMMON_HERE, mode == kRead ? ReadError : WriteError);
    return Common::Error();
}

// Floppy drives.

LinuxMountManager::FloppyHandler::FloppyHandler(std::string device_path)
    : GenericHandler(device_path), block_path_(std::move(device_path)) {}

bool LinuxMountManager::FloppyHandler::MediaChanged() {
    return DeviceControl::Current().FloppyChanged(Descriptor(), DevicePath());
}

bool LinuxMountManager::FloppyHandler::GeometryOfBootSector(const uint8_t* sector,
                                                            FloppyGeometry* out) {
    const uint32_t per_track = Processor::Bytes::GetLe16(sector + 24);
    const uint32_t heads = Processor::Bytes::GetLe16(sector + 26);
    if (per_track < 1 || per_track > 63 || heads < 1 || heads > 2) return false;
    uint64_t total = Processor::Bytes::GetLe16(sector + 19);
    // FAT keeps the sector count in a 16-bit field and uses the 32-bit one when the first is 0.
    // Both being 0 is refused, which also keeps total - 1 from wrapping.
    if (total == 0) total = Processor::Bytes::GetLe32(sector + 32);
    if (total == 0) return false;
    out->sectors = per_track;
    out->heads = heads;
    // Rounds up to whole tracks: 2880 sectors at 18 per track and 2 heads give 2879 / 18 = 159,
    // 159 / 2 = 79, plus 1 = 80 tracks.
    out->tracks = uint32_t((total - 1) / per_track / heads + 1);
    out->size = out->sectors * out->heads * out->tracks;
    return true;
}

// The geometry is an extra: whether it can be read or set or not, the driver found is returned.
// The drive is asked under block_path_, since DevicePath() may name a raw device by now, and it is
// set only when the geometry differs.
FileSystemDriver* LinuxMountManager::FloppyHandler::ProbeDriver(uint64_t start, uint64_t count,
                                                                uint8_t* first_sector) {
    FileSystemDriver* d = GenericProbe(start, count, first_sector);
    FloppyGeometry wanted;
    if (!d || !GeometryOfBootSector(first_sector, &wanted)) return d;
    DeviceControl& control = DeviceControl::Current();
    FloppyGeometry current;
    if (!control.GetFloppyGeometry(Descriptor(), block_path_, &current)) return d;
    if (!(current == wanted)) control.SetFloppyGeometry(block_path_, wanted);
    return d;
}

// Removable block devices.

bool LinuxMountManager::RemovableHandler::MediaChanged() {
    return DeviceControl::Current().CdMediaChanged(Descriptor(), DevicePath()) > 0;
}

void LinuxMountManager::RemovableHandler::AfterOpen() {
    DeviceControl::Current().DoorUnlock(Descriptor(), DevicePath());
}

namespace {

bool IsExtended(uint8_t type) {
    return type == 0x05 || type == 0x0f;
}

}  // namespace

bool LinuxMountManager::RemovableHandler::ChoosePartition(const uint8_t* sector, uint64_t* start,
                                                          uint64_t* length) {
    if (Processor::Bytes::GetLe16(sector + 510) != 0xaa55) return false;
    // The four 16-byte entries start at byte 446, so entry 1 is at 462. Within an entry the type
    // is at byte 4, the start sector at 8 and the length at 12.
    const auto entry = [](const uint8_t* table, int i) { return table + 446 + 16 * i; };
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = entry(sector, i);
        const uint32_t n = Processor::Bytes::GetLe32(e + 12);
        if (e[4] != 0 && !IsExtended(e[4]) && n != 0) {
            *start = Processor::Bytes::GetLe32(e + 8);
            *length = n;
            // The first usable entry decides: when it does not fit the medium the answer is false
            // and later entries are not tried.
            return *start < SectorCount() && *length <= SectorCount() - *start;
        }
    }
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = entry(sector, i);
        if (!IsExtended(e[4]) || Processor::Bytes::GetLe32(e + 12) == 0) continue;
        // The start of a logical drive counts from the sector of the table that lists it: a table
        // at 2048 with an entry start of 63 gives sector 2111. Only this first table is read;
        // extended entries inside it are skipped, not followed.
        const uint64_t extended = Processor::Bytes::GetLe32(e + 8);
        if (extended == 0 || extended >= SectorCount()) return false;
        AlignedBuffer table = NewSectorBuffer(SectorSize());
        if (!table || !ReadSector(extended, table.get())) return false;
        if (Processor::Bytes::GetLe16(table.get() + 510) != 0xaa55) return false;
        for (int j = 0; j < 4; ++j) {
            const uint8_t* l = entry(table.get(), j);
            const uint32_t n = Processor::Bytes::GetLe32(l + 12);
            if (l[4] == 0 || IsExtended(l[4]) || n == 0) continue;
            *start = extended + Processor::Bytes::GetLe32(l + 8);
            *length = n;
            return *start < SectorCount() && *length <= SectorCount() - *start;
        }
        return false;
    }
    return false;
}

FileSystemDriver* LinuxMountManager::RemovableHandler::ProbeDriver(uint64_t start, uint64_t count,
                                                                   uint8_t* first_sector) {
    // The whole medium comes first, for sticks formatted without a partition table. Otherwise the
    // partition's first sector replaces the medium's in the caller's buffer, which must therefore
    // be writable and one sector long.
    if (FileSystemDriver* d = GenericProbe(start, count, first_sector)) return d;
    uint64_t part_start = 0, part_length = 0;
    if (!ChoosePartition(first_sector, &part_start, &part_length)) return nullptr;
    if (!ReadSector(part_start, first_sector)) return nullptr;
    return GenericProbe(part_start, part_length, first_sector);
}
