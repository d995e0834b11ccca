#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

#include "file/mount/volume/removable_handlers.h"
#include "file/posix_dir.h"
#include "processor/platform.h"

LinuxMountManager::CDROMHandler::CDROMHandler(std::string device_path)
    : device_path_(std::move(device_path)) {
    mutex_.Init();
}

LinuxMountManager::CDROMHandler::~CDROMHandler() {
    Dismount();
    Processor::ScopedLock lock(mutex_);
    if (state_ == 0 && !mount_directory_.empty()) rmdir(mount_directory_.c_str());
}

unsigned long LinuxMountManager::CDROMHandler::MountFlags() {
    // Rock Ridge carries set-user-id bits and device nodes: neither counts.
    return MS_MGC_VAL | MS_SILENT | MS_RDONLY | MS_NOSUID | MS_NODEV;
}

uint32_t LinuxMountManager::CDROMHandler::MountState() const {
    Processor::ScopedLock lock(mutex_);
    return state_;
}

std::string LinuxMountManager::CDROMHandler::MountDirectory() const {
    Processor::ScopedLock lock(mutex_);
    return mount_directory_;
}

std::string LinuxMountManager::CDROMHandler::MountedType() const {
    Processor::ScopedLock lock(mutex_);
    return state_ == 1 ? type_ : std::string();
}

bool LinuxMountManager::CDROMHandler::Unmount() {
    if (DeviceControl::Current().Unmount(mount_directory_, MNT_FORCE | MNT_DETACH) != 0 &&
        errno != ENOENT && errno != EINVAL) {
        state_ = 2;
        return false;
    }
    state_ = 0;
    type_.clear();
    return true;
}

rio_dir* LinuxMountManager::CDROMHandler::MountCD(const char16_t* path) {
    Processor::ScopedLock lock(mutex_);
    std::vector<std::u16string> parts;
    if (!MountManager::SplitDrivePath(path, &parts)) return nullptr;
    DeviceControl& control = DeviceControl::Current();
    for (;;) {
        if (state_ == 0) {
            if (mount_directory_.empty()) {
                std::string templ = Platform::Path("/mnt/cd_XXXXXX");
                if (!mkdtemp(templ.data())) return nullptr;
                mount_directory_ = templ;
            }
            if (fd_ < 0) {
                fd_ = open(Platform::Path(device_path_).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd_ < 0) return nullptr;
                // Opening must not close the tray, and the door stays unlocked.
                control.CdClearOptions(fd_, device_path_);
            }
            (void)control.CdMediaChanged(fd_, device_path_);
            const std::string node = Platform::Path(device_path_);
            const unsigned long flags = MountFlags();
            if (control.Mount(node, mount_directory_, "udf", flags, "utf8") == 0) {
                type_ = "udf";
            } else if (control.Mount(node, mount_directory_, "iso9660", flags, "utf8") == 0) {
                type_ = "iso9660";
            } else {
                return nullptr;
            }
            state_ = 1;
        }
        if (state_ == 1) {
            if (control.CdMediaChanged(fd_, device_path_) > 0) {
                state_ = 2;
            } else {
                std::u16string full(mount_directory_.begin(), mount_directory_.end());
                if (!(path[0] == u'/' && path[1] == 0)) full += path;
                return GetCurrentPosixDir()->OpenDirectory(full.c_str());
            }
        }
        if (state_ == 2 && !Unmount()) return nullptr;
    }
}

void LinuxMountManager::CDROMHandler::Dismount() {
    Processor::ScopedLock lock(mutex_);
    if (state_ != 0) Unmount();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
