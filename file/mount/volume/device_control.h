// The kernel requests of floppy, removable and CD-ROM drives, behind one
// interface so that machines without such drives can answer them with a
// stand-in. Every request names both the open descriptor and the node path
// it was opened from (host form, before the platform root).
#pragma once

#include <cstdint>
#include <string>

struct FloppyGeometry {
    uint32_t size = 0;  // sectors
    uint32_t sectors = 0;
    uint32_t heads = 0;
    uint32_t tracks = 0;
    friend bool operator==(const FloppyGeometry&, const FloppyGeometry&) = default;
};

class DeviceControl {
public:
    virtual ~DeviceControl() = default;

    // FDGETPRM on an open descriptor; false when refused.
    virtual bool GetFloppyGeometry(int fd, const std::string& node, FloppyGeometry* out);
    // FDSETPRM: opens the node itself (non-blocking) and closes it again.
    virtual bool SetFloppyGeometry(const std::string& node, const FloppyGeometry& geometry);
    // FDPOLLDRVSTAT flags bit 0x10.
    virtual bool FloppyChanged(int fd, const std::string& node);
    // CDROM_MEDIA_CHANGED with CDSL_CURRENT: above 0 when the medium changed.
    virtual int CdMediaChanged(int fd, const std::string& node);
    // CDROM_CLEAR_OPTIONS with CDO_AUTO_CLOSE | CDO_LOCK.
    virtual void CdClearOptions(int fd, const std::string& node);
    // SCSI_IOCTL_DOORUNLOCK.
    virtual void DoorUnlock(int fd, const std::string& node);
    // BLKSSZGET; 0 when refused.
    virtual uint32_t SectorSize(int fd, const std::string& node);
    // The medium's size in bytes: BLKGETSIZE64 of a block device, the
    // length of a regular file; 0 when unknown (no medium).
    virtual uint64_t MediumBytes(int fd, const std::string& node);

    // mount(2) and umount2(2); 0 or -1 with errno set. Paths are real
    // paths (already under the platform root).
    virtual int Mount(const std::string& source, const std::string& target, const char* type,
                      unsigned long flags, const char* data);
    virtual int Unmount(const std::string& target, int flags);

    // The implementation in use: the kernel's unless one was installed.
    static DeviceControl& Current();
    // Installs an implementation (not owned; null restores the kernel's)
    // and answers the previous one.
    static DeviceControl* Install(DeviceControl* control);
};
