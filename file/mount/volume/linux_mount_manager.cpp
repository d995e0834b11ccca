/*
 * Serves a volume on the first Mount call: the file system is recognised, then either a built-in
 * driver is opened or the kernel mounts a leased partition on a fresh directory. Later calls reuse
 * that result and only open the path, through the driver or through the local file system.
 * ReleaseKernelMount undoes a kernel mount, and try_lock, DropDriver and the destructor go through
 * it. The state is kept under mutex_, which these methods take again while they already hold it,
 * so it has to be recursive.
 */
#include "file/mount/volume/linux_mount_manager.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "file/filesys/driver.h"
#include "file/filesys/probe/driver_probe.h"
#include "file/posix_dir.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "resizer/fs_operation.h"
#include "storage/volume_local_dir.h"

namespace {

enum Slot : uint32_t { kFat, kNtfs, kExt2 };

void Note(const std::string& text) {
    Processor::Trace::dispatch(4, 0, 0, Processor::String::FromUtf8(text.c_str()));
}

}  // namespace

// Null also means that the kernel is not asked: Mount's default branch skips such a type, and
// KernelMount refuses a null name.
const char* LinuxMountManager::KernelFileSystemName(uint32_t type) {
    switch (type) {
        case resizer::kFsReiserFS:
            return "reiserfs";
        case resizer::kFsJFS:
            return "jfs";
        case resizer::kFsExt3:
            return "ext3";
        case resizer::kFsExt2:
            return "ext2";
        case resizer::kFsXFS:
            return "xfs";
        default:
            return nullptr;
    }
}

unsigned long LinuxMountManager::MountFlags() {
    return MS_MGC_VAL | MS_SILENT | MS_NOSUID | MS_NODEV;
}

VolumeMountManager::VolHandler* LinuxMountManager::CreateVolumeHandler() {
    return new LinuxMixedVolHandler;
}

using Mixed = LinuxMountManager::LinuxMixedVolHandler;

Mixed::~LinuxMixedVolHandler() {
    Processor::ScopedLock lock(mutex_);
    detached_ = true;
    // DropDriver fails when the unmount or the base's drop fails, so kernel_mounted_ is tested as
    // well: it is still set only if the kernel mount stayed.
    if (!DropDriver() && kernel_mounted_) {
        // Busy at the very end: detach the mount lazily rather than leave
        // it to a handler that no longer exists.
        umount2(mount_directory_.c_str(), MNT_DETACH);
        // The lazy detach has already taken the mount off the tree, so the directory can be
        // removed and the lease given back although files may still be open.
        kernel_mounted_ = false;
        mounted_ = 0;
        rmdir(mount_directory_.c_str());
        KernelPartitions::Return(&lease_);
    }
}

bool Mixed::KernelMounted() const {
    Processor::ScopedLock lock(mutex_);
    return kernel_mounted_;
}
// True for a built-in driver as well as for a kernel mount; KernelMounted tells the two apart.
bool Mixed::Mounted() const {
    Processor::ScopedLock lock(mutex_);
    return mounted_ == 1;
}
uint32_t Mixed::FileSystemType() const {
    Processor::ScopedLock lock(mutex_);
    return type_;
}
// The name is not cleared on unmount or after a failed mount, so it is meaningful only while
// KernelMounted is true.
std::string Mixed::MountDirectory() const {
    Processor::ScopedLock lock(mutex_);
    return mount_directory_;
}
std::string Mixed::NodePath() const {
    Processor::ScopedLock lock(mutex_);
    return lease_.node;
}

bool Mixed::try_lock() {
    Processor::ScopedLock lock(mutex_);
    // The kernel mount goes first, so that the volume is not locked while the kernel can still
    // write to it. If the base then refuses the lock, the next Mount call mounts again.
    if (!ReleaseKernelMount()) return false;
    return VolHandler::try_lock();
}

bool Mixed::DropDriver() {
    Processor::ScopedLock lock(mutex_);
    const bool unmounted = ReleaseKernelMount();
    // The driver is dropped even when the unmount failed; success needs both.
    const bool dropped = VolHandler::DropDriver();
    if (!unmounted || !dropped) return false;
    mounted_ = 0;
    return true;
}

void Mixed::Dismount() {
    Processor::ScopedLock lock(mutex_);
    if (kernel_mounted_) return;
    VolHandler::Dismount();
}

uint32_t Mixed::RecogniseType() {
    if (type_known_) return type_;
    resizer::VolumeInfo info;
    info.disk = attached_;
    info.sectorSize = attached_ ? attached_->SectorSize() : 0;
    info.firstSector = sector_offset();
    info.partitionSectors = VolumeSectors();
    info.allowedTypes = LinuxMountManager::kCandidateTypes;
    // A recogniser that found its type may still report a later check of
    // the volume; the type is what counts here.
    resizer::RecognizeFileSystem(info);
    // A number outside the known types is stored as kFsNone, which leads Mount to no driver and no
    // kernel name.
    type_ = info.type < resizer::kFsTypeCount ? info.type : resizer::kFsNone;
    type_known_ = true;
    return type_;
}

FileSystemDriver* Mixed::OpenBuiltIn(uint32_t slot) {
    const FileSys::ProbeOrder& all = FileSys::BuiltInDrivers();
    FileSys::ProbeOrder one;
    if (slot == kFat) one.fat = all.fat;
    if (slot == kNtfs) one.ntfs = all.ntfs;
    if (slot == kExt2) one.ext2 = all.ext2;
    // The device belongs to this method until a driver comes back: it is deleted when the probe
    // throws or finds nothing, and is otherwise left to the driver.
    Fdisk::SimpleDisk* device = NewDriverDevice();
    FileSystemDriver* d = nullptr;
    try {
        d = FileSys::ProbeWith(one, device, 0, VolumeSectors(), nullptr);
    } catch (...) {
        delete device;
        throw;
    }
    if (!d) delete device;
    return d;
}

rio_dir* Mixed::Mount(const char16_t* path) {
    Processor::ScopedLock lock(mutex_);
    if (detached_) return nullptr;
    std::vector<std::u16string> parts;
    if (!MountManager::SplitDrivePath(path, &parts)) return nullptr;
    const uint32_t type = RecogniseType();

    if (!driver_ && mounted_ == 0) {
        const uint32_t key = error_tag();
        if (key && FindVolumeLocalDriver(key)) {
            // The volume table's driver already writes this volume: neither
            // a kernel mount nor a second driver may write it too.
            if (OpenDriver()) mounted_ = 1;
        } else {
            FileSystemDriver* d = nullptr;
            switch (type) {
                case resizer::kFsExt3:
                case resizer::kFsExt2:
                    // The built-in ext2 driver is opened only after the kernel mount failed, so
                    // the two never serve the volume together.
                    if (!KernelMount(KernelFileSystemName(type))) d = OpenBuiltIn(kExt2);
                    break;
                case resizer::kFsNTFS:
                    d = OpenBuiltIn(kNtfs);
                    break;
                case resizer::kFsFAT16:
                case resizer::kFsFAT32:
                    d = OpenBuiltIn(kFat);
                    break;
                default:
                    if (const char* name = KernelFileSystemName(type)) KernelMount(name);
                    break;
            }
            if (d) {
                KeepDriver(d);
                mounted_ = 1;
                kernel_mounted_ = false;
            }
        }
    }
    // A failed attempt leaves mounted_ at 0, so the next call tries again, without recognising the
    // type a second time.
    if (mounted_ != 1) return nullptr;
    if (kernel_mounted_) {
        // The directory is widened byte by byte, which keeps an ASCII path intact.
        std::u16string full(mount_directory_.begin(), mount_directory_.end());
        full += path;
        return GetCurrentPosixDir()->OpenDirectory(full.c_str());
    }
    return driver_ ? driver_->OpenDirectory(path) : nullptr;
}

bool Mixed::KernelMount(const char* name) {
    std::string device;
    uint64_t offset = 0, length = 0;
    if (!name || !DeviceRange(&device, &offset, &length)) return false;

    // mkdtemp replaces the six X's and creates the directory, so from here on each failure path
    // has to remove it again.
    std::string templ = Platform::Path("/mnt/volume_XXXXXX");
    if (!mkdtemp(templ.data())) return false;
    mount_directory_ = templ;

    std::string why;
    if (!KernelPartitions::Acquire(device, offset, length, &lease_, &why)) {
        Note("Volume mount: no partition for " + device + ": " + why);
        rmdir(mount_directory_.c_str());
        return false;
    }
    const std::string& node = lease_.node;
    struct stat st {};
    // A new partition's node may appear late: the waits of 10, 20, 30, 40 and 50 ms add up to at
    // most 150 ms. If it is still missing, mount fails and the clean-up below runs.
    for (int wait_ms = 10; wait_ms <= 50 && stat(node.c_str(), &st) != 0; wait_ms += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));

    if (mount(node.c_str(), mount_directory_.c_str(), name, MountFlags(), "") == 0) {
        kernel_mounted_ = true;
        mounted_ = 1;
        return true;
    }
    KernelPartitions::Return(&lease_);
    rmdir(mount_directory_.c_str());
    return false;
}

bool Mixed::ReleaseKernelMount() {
    Processor::ScopedLock lock(mutex_);
    if (!kernel_mounted_) return true;
    // ENOENT and EINVAL mean that nothing is mounted there any more, so the clean-up goes on.
    // Another error, such as EBUSY, returns before any state changes, and the call can be
    // repeated.
    if (mounted_ == 1 && umount(mount_directory_.c_str()) != 0 && errno != ENOENT &&
        errno != EINVAL)
        return false;
    mounted_ = 0;
    kernel_mounted_ = false;
    rmdir(mount_directory_.c_str());
    if (!KernelPartitions::Return(&lease_))
        Note("Volume mount: the partition " + lease_.node + " could not be removed");
    return true;
}
