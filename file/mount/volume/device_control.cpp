/*
 * Sends drive requests as ioctls on the caller's descriptor and reports a refusal as false, 0 or
 * -1. Callers reach it through Current, which reads one process-wide atomic pointer; while that is
 * null, a function-local static object answers. Install swaps the pointer, so a replacement can
 * override single requests and inherit the others from here.
 */
#include "file/mount/volume/device_control.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "processor/platform.h"

namespace {

constexpr unsigned long kScsiDoorUnlock = 0x5381;

std::atomic<DeviceControl*> installed{nullptr};

DeviceControl& Kernel() {
    static DeviceControl kernel;
    return kernel;
}

}  // namespace

bool DeviceControl::GetFloppyGeometry(int fd, const std::string&, FloppyGeometry* out) {
    floppy_struct s{};
    if (ioctl(fd, FDGETPRM, &s) != 0) return false;
    out->size = s.size;
    out->sectors = s.sect;
    out->heads = s.head;
    out->tracks = s.track;
    return true;
}

bool DeviceControl::SetFloppyGeometry(const std::string& node, const FloppyGeometry& g) {
    const int fd = open(Platform::Path(node).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    floppy_struct s{};
    // The current parameters are read first because floppy_struct also holds fields such as gap,
    // rate and stretch that FloppyGeometry does not carry; sending a zeroed struct would overwrite
    // them.
    if (ioctl(fd, FDGETPRM, &s) != 0) {
        close(fd);
        return false;
    }
    s.size = g.size;
    s.sect = g.sectors;
    s.head = g.heads;
    s.track = g.tracks;
    const bool ok = ioctl(fd, FDSETPRM, &s) == 0;
    close(fd);
    return ok;
}

bool DeviceControl::FloppyChanged(int fd, const std::string&) {
    floppy_drive_struct s{};
    if (ioctl(fd, FDPOLLDRVSTAT, &s) != 0) return false;
    return (s.flags & FD_DISK_CHANGED) != 0;
}

// A refused ioctl gives -1, so a test for non-zero would take a failure for a changed medium.
int DeviceControl::CdMediaChanged(int fd, const std::string&) {
    return ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT);
}

void DeviceControl::CdClearOptions(int fd, const std::string&) {
    (void)ioctl(fd, CDROM_CLEAR_OPTIONS, CDO_AUTO_CLOSE | CDO_LOCK);
}

void DeviceControl::DoorUnlock(int fd, const std::string&) {
    (void)ioctl(fd, kScsiDoorUnlock, 0);
}

uint32_t DeviceControl::SectorSize(int fd, const std::string&) {
    int size = 0;
    if (ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return 0;
    return uint32_t(size);
}

uint64_t DeviceControl::MediumBytes(int fd, const std::string&) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return st.st_size > 0 ? uint64_t(st.st_size) : 0;
    uint64_t bytes = 0;
    if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    return 0;
}

int DeviceControl::Mount(const std::string& source, const std::string& target, const char* type,
                         unsigned long flags, const char* data) {
    return mount(source.c_str(), target.c_str(), type, flags, data);
}

int DeviceControl::Unmount(const std::string& target, int flags) {
    return umount2(target.c_str(), flags);
}

DeviceControl& DeviceControl::Current() {
    DeviceControl* c = installed.load(std::memory_order_acquire);
    return c ? *c : Kernel();
}

// Null stands for the kernel's object, so the answer can be passed back as it is to restore the
// former state. A replaced object must outlive callers that got it from Current before the swap.
DeviceControl* DeviceControl::Install(DeviceControl* control) {
    return installed.exchange(control, std::memory_order_acq_rel);
}
