// The system calls a tape drive is driven with, behind one small interface
// so that tests can put a file-backed drive in place of the Linux SCSI tape
// driver. The real side opens the node under the platform root, always
// close-on-exec, and passes the st requests (MTIOCTOP, MTIOCPOS, MTIOCGET)
// straight to ioctl(2). Every call answers as the system call does: -1 with
// errno set on failure.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace backupmedia {

class TapeDevice {
public:
    virtual ~TapeDevice() = default;
    virtual int Open(const char* path, bool write) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual ssize_t Read(int fd, void* buffer, size_t length) = 0;
    virtual ssize_t Write(int fd, const void* buffer, size_t length) = 0;
    virtual int Close(int fd) = 0;
};

// The device in use: the system's unless a test set another.
TapeDevice& CurrentTapeDevice();
// Null restores the system's device.
void SetTapeDeviceForTests(TapeDevice* device);

}  // namespace backupmedia
